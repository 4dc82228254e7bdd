// Whole-file replacement that a crash can never leave half-written.
//
// The new content goes to ".<name>.tmp-<pid>" in the target's directory, is
// fsynced, renamed over the target, and the directory is fsynced. An existing
// target keeps its owner, group and the bits of its mode that `keepMask`
// allows (a file that must not stay readable by others narrows with 0660); a
// new file gets `newMode`. The content is never in a file with more bits.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace dzv {

struct WriteResult {
    bool ok = true;
    std::string error;  // strerror-based text naming the path when !ok
    explicit operator bool() const { return ok; }
};

WriteResult writeFileAtomic(const std::string& path, std::string_view content, mode_t newMode = 0644,
                            mode_t keepMask = 07777);

// Whole file as bytes; nullopt when it cannot be opened.
std::optional<std::string> readFile(const std::string& path);

// True for the temporary names writeFileAtomic uses (".<name>.tmp-<digits>"):
// directory listings must skip them.
bool isAtomicTempName(std::string_view fileName);

}  // namespace dzv
