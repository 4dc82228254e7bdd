// Tar information files ("<archive>.nltarinfo": the directory an archive was
// unpacked into, the archive's checksum, then the member names in archive
// order): reading and writing them, and removing, packing again or copying
// the members they list. Member lists read back pass the same name check as
// archive members before anything is removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dzv {

// ---- Tar information files ---------------------------------------------------

struct TarInfo {
    std::string extractedPath;
    std::string checksum;
    std::vector<std::string> members;
};

// The parts of a tar information file's text: trailing white space is
// stripped from every line; blank member lines are skipped.
TarInfo parseTarInfo(std::string_view text);
// The whole file (as parseTarInfo); nullopt when it is missing or unreadable.
std::optional<TarInfo> getTarDetailsFromInfoFile(const std::string& infoPath);
std::optional<std::string> getTarCheckSumFromInfoFile(const std::string& infoPath);
std::optional<std::string> getTarExtractedPathFromInfoFile(const std::string& infoPath);
// Writes the tar information file of `tarFilePath` (named after
// `originalTarFilePath` when given) from the archive's member list; the path
// written, nullopt when the archive cannot be listed or a value is refused.
std::optional<std::string> saveNLTarInfoFile(const std::string& tarFilePath, const std::string& extractedPath,
                                             const std::string& checksum,
                                             const std::optional<std::string>& originalTarFilePath = std::nullopt);
// Writes a tar information file from its parts (atomic; lines must not hold
// control characters).
bool writeTarInfoFile(const std::string& infoPath, const TarInfo& info);

// Removes every listed member that exists below the recorded directory and is
// not a directory. False when a listed name is unsafe (nothing is removed).
bool removeTarMembersUsingInfoFile(const std::string& infoPath);
// Packs the listed members found below `sourceDir` into `destTarFilePath`
// (".gz": gzip-compressed, no plain tar left behind).
bool createTarUsingInfoFile(const std::string& infoPath, const std::string& sourceDir,
                            const std::string& destTarFilePath, bool ignoreNonExistingFiles = false);
// Copies the listed regular files from `srcDir` (default: the recorded
// directory) to `destDir`, keeping their relative paths.
bool copyUsingTarInfoFile(const std::string& infoPath, const std::string& destDir,
                          const std::optional<std::string>& srcDir = std::nullopt,
                          bool ignoreNonExistingFiles = false);

}  // namespace dzv
