// The small file helpers that the transfer modules of media/ share (status
// without following links, textual path checks, archive handles, whole-file
// reading). Internal to those modules: nothing outside media/ includes this.
#pragma once

#include <archive.h>
#include <sys/stat.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/access.h"
#include "foundation/constants.h"

namespace dzv::transferio {

// Bytes per read and write when files are copied, compressed or unpacked.
constexpr std::size_t IO_BUFFER_SIZE = std::size_t{1} << 20;

bool lstatOk(const std::string& path, struct stat* st = nullptr);
bool inList(const StringList& list, std::string_view name);
// The absolute, normalised form of an absolute path ("." and ".." resolved
// textually); "" for a relative path.
std::string normalizeAbsolute(const std::string& path);
// True when every directory level of `base`/`rel` below `base`, except the
// last component, is a real directory (not a link): removing or reading the
// path can then never reach outside `base`.
bool noLinkBetween(const std::string& base, const std::string& rel);
// A directory that the installer may unpack into, remove from or record as
// the target of an archive: absolute, normalised, not a system directory.
bool acceptableTargetDir(const std::string& dir);
std::string fsError(const FsResult& r);
// Records a path the installer is about to create or change.
void recordChange(const std::string& path, bool existed);

struct ArchiveReader {
    struct archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
    std::string error() const { return archive_error_string(a) ? archive_error_string(a) : "unknown error"; }
};

struct ArchiveWriter {
    struct archive* a;
    explicit ArchiveWriter(struct archive* w) : a(w) {}
    ~ArchiveWriter() { archive_write_free(a); }
    std::string error() const { return archive_error_string(a) ? archive_error_string(a) : "unknown error"; }
};

bool openForReading(ArchiveReader& r, const std::string& path);
std::optional<std::string> readWholeFile(const std::string& path);
// Text lines with trailing white space stripped.
std::vector<std::string> strippedLines(const std::string& text);
bool hasControlChar(std::string_view s);
// The names in a directory, without "." and "..".
std::vector<std::string> entriesOf(const std::string& dir);

}  // namespace dzv::transferio
