// Archives of the medium: their names, member lists and unpacking.
//
// Archives never reach outside their target directory: every member name and
// hard-link target is checked before anything is written (relative, no "..",
// no member below a symbolic link of the same archive), extraction refuses to
// write through links, and a bad member fails the step naming the archive and
// the member. An archive is unpacked whole into a working directory inside
// the target before its members move into place.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/transferreport.h"
#include "media/transfersettings.h"

namespace dzv {

// ---- Names -------------------------------------------------------------------

// Ends in ".tgz", ".tar" or ".tar.gz".
bool isArchiveName(std::string_view path);
// The path with ".nltarinfo" appended.
std::string getTarInfoFileName(const std::string& path);
// That name when the path is an archive name and the tar information file
// exists as a file.
std::optional<std::string> getSaveTarInfoFilePath(const std::string& path);
// A member name or hard-link target that may be written below a target
// directory: not empty, relative, without a ".." component.
bool isSafeMemberName(std::string_view name);
// The member name as a relative path: "./" prefixes, "." components, repeated
// and trailing "/" removed ("" for the target directory itself).
std::string normalizeMemberName(std::string_view name);

// ---- Archives ----------------------------------------------------------------

// The member names in archive order; nullopt when the archive cannot be read
// (zip archives give nullopt as well).
std::optional<std::vector<std::string>> getTarMemberList(const std::string& path);

struct ExtractResult {
    bool ok = true;
    std::string error;  // names the archive and, for a refused member, the member
    std::vector<std::string> members;
    explicit operator bool() const { return ok; }
};

// Unpacks an archive (plain or compressed, read once) below `destDir`
// (created when missing); records each created or changed path. Every member
// is checked and the whole archive unpacked into a working directory inside
// the target before anything there changes, so a refused member or a damaged
// archive leaves the target as it was. A member "./" (the target itself) is
// listed but never re-created or re-moded.
ExtractResult unpackArchive(const std::string& archive, const std::string& destDir);

// Unpacks an archive as an install does: once the whole archive has been read
// without fault, removes the previous members unless the archive overwrites,
// moves the new ones into place, writes the tar information file when a
// checksum is given and queues the archive for deletion at the end of the
// run in `report` (the caller applies it, applyToRun). False on a refused
// member, a damaged archive or a failed write.
bool extractTarFile(const std::string& tarFilePath, const std::optional<std::string>& outputDir,
                    const std::optional<std::string>& tarFileCheckSum, const TransferSettings& settings,
                    TransferReport& report);
// extractTarFile for an archive whose bytes are read from `source` (for
// example the medium's file), as if they lay at `tarFilePath`: the previous
// members beside `tarFilePath` are replaced, its tar information file is
// written and it is queued for deletion (a queued path that was never
// written is simply not there to delete).
// `turn` is awaited once the archive has been read whole. The archive is
// queued in `report`, never straight in the run state.
bool extractTarFileFrom(const std::string& source, const std::string& tarFilePath,
                        const std::optional<std::string>& outputDir, const std::optional<std::string>& tarFileCheckSum,
                        const TransferSettings& settings, TransferReport& report, const LandingTurn& turn = {});
// Removes the files and directory trees beside the archive that bear its
// member names (never the archive's own directory).
bool removeTarMembers(const std::string& tarFilePath);
// Unpacked member path -> file type (nullopt: unknown), from the archive's
// "filetypes.txt" when file-type permissions are enabled.
std::map<std::string, std::optional<std::string>> extractFileTypesFromTar(const std::string& tarFilePath,
                                                                          const TransferSettings& settings);

}  // namespace dzv
