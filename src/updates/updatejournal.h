// The journal of one update run on one update, and the file operations that
// patching and removal share.
//
// Before the first installed file changes, an install writes the update's
// description and file map into its update directory
// (<install dir>/Updates/<update>/) and then the marker "installing" holding
// this journal: every file the run will touch, whether it and its backup
// existed, and the ledger values it had. A removal writes "removing" the same
// way. Each installed file the run replaces is first linked (or copied) into
// the save directory <install dir>/Updates/<update>.save/, new content is
// written to a temporary name beside the file and renamed into place. The
// marker is removed last, after the records. A later update or removal run
// first finishes or rolls back every update that still carries a marker
// (recoverInterruptedRuns), so a crash at any moment leaves either the state
// before the run or the state after it.
//
// Every path is reached with the safe walk (foundation/beneath.h); every
// operation asks the fault table (FsOp::Copy for a content write or a backup
// link, FsOp::Rename, FsOp::Unlink, FsOp::AtomicWrite for the marker).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/outcome.h"

namespace dzv {
class UpdatesRegistry;
}

namespace dzv::updates {

inline constexpr const char* UPDATES_DIR = "Updates";
inline constexpr const char* INSTALLING_MARKER = "installing";
inline constexpr const char* REMOVING_MARKER = "removing";
inline constexpr const char* SAVE_SUFFIX = ".save";
// Bookkeeping files of an update directory.
inline constexpr const char* PREV_TRANSACTIONS_FILE = "updPrevBinTransactions";
inline constexpr const char* SKIPPED_FILES_FILE = "skippedFilesList";
inline constexpr const char* CHECKSUMS_FILE = "updCheckSums";
// Keys of the files the update added (there was no file to back up).
inline constexpr const char* ADDED_FILES_FILE = "updAddedFiles";
// Directory levels made for added files (relative to the install directory,
// deepest first): a removal removes them again when they are empty.
inline constexpr const char* ADDED_DIRS_FILE = "updAddedDirs";
// The ledger lines of the patched files as they stood before the update.
inline constexpr const char* PREV_LEDGER_LINES_FILE = "updPrevLedgerLines";
inline constexpr const char* UPDATE_INI_FILE = "update.ini";
inline constexpr const char* UPDATE_MAP_FILE = "UpdateFileInstallMap.xml";

// ---- Names and paths ----------------------------------------------------------

// An update name used as a directory name: [A-Za-z0-9._#-]+, not "." or "..".
bool isSafeUpdateName(std::string_view name);
// A relative path of a file map: not empty, not absolute, no "." or ".."
// component, no empty component, no control character.
bool isSafeRelativePath(std::string_view rel);
// `base`/`rel` when `rel` passes isSafeRelativePath, else nullopt.
std::optional<std::string> joinConfined(const std::string& base, std::string_view rel);
// The part of the absolute, normalised `path` below the absolute `base`
// (no ".." allowed anywhere), or nullopt when it is not strictly below it.
std::optional<std::string> relativeBelow(const std::string& base, const std::string& path);

std::string updatesRoot(const std::string& installDir);
std::string updateDirectory(const std::string& installDir, const std::string& update);
std::string saveDirectory(const std::string& installDir, const std::string& update);

// ---- The journal ----------------------------------------------------------------

struct JournalFile {
    std::string key;                          // ledger key
    std::string rel;                          // path relative to the install directory
    bool existed = false;                     // the installed file was there when the run began
    bool backupExisted = false;               // its backup was there before the run (kept)
    std::optional<std::string> prevTid;       // ledger before the run
    std::optional<std::string> prevChecksum;
    std::vector<std::string> madeDirs;        // directory levels the file's install made (deepest first)
    std::optional<std::string> prevLine;      // the ledger line as it stood, byte for byte
};

struct Journal {
    std::string operation;  // "install" or "remove"
    // "files"; "records" once every file is in place; "committed" once the
    // records are written (only the clean-up is left).
    std::string phase;
    std::string update;
    std::string stepTime;
    std::vector<std::string> packages;
    bool rootExisted = false;  // <install dir>/Updates
    bool updateDirExisted = false;
    bool saveDirExisted = false;
    bool removeWhole = false;  // a removal for every package of the update
    bool keepBackups = true;   // an install whose backups stay (not a maintenance pack update)
    std::vector<JournalFile> files;
    // Bookkeeping files of the update directory as they were (nullopt: absent).
    std::vector<std::pair<std::string, std::optional<std::string>>> bookkeeping;
};

std::string formatJournal(const Journal& j);
std::optional<Journal> parseJournal(std::string_view text);
// Writes the marker atomically (the journal's operation names it).
Outcome writeMarker(const std::string& installDir, const Journal& j);
Outcome removeMarker(const std::string& installDir, const Journal& j);
std::string markerPath(const std::string& installDir, const Journal& j);

// ---- File operations --------------------------------------------------------------

bool existsNoFollow(const std::string& path);
// Makes `to` (which must not exist) the same file as `from`: a hard link, or a
// copy (temporary name, then rename) when the file system or the owner refuses
// the link. Missing parents of `to` are made.
Outcome linkOrCopy(const std::string& from, const std::string& to);
// Writes `src` (decompressed when `gunzip`) to a temporary name beside `dest`,
// then renames it over `dest`; the new file gets `mode`. The checksum of the
// content written is left in `crc` when it is not null.
Outcome replaceFrom(const std::string& src, const std::string& dest, bool gunzip, mode_t mode,
                    std::string* crc = nullptr);
// Puts `from` in place of `to` without losing `from`: a link (or copy) to a
// temporary name beside `to`, renamed over it.
Outcome restoreFrom(const std::string& from, const std::string& to);
// Removes a file or link; a missing one is fine.
Outcome removeIfPresent(const std::string& path);
// The temporary name replaceFrom and restoreFrom use beside `dest`.
std::string temporaryNameFor(const std::string& dest);
// Removes empty directories from `dir` up to (not including) `stop`.
void pruneEmptyDirs(const std::string& dir, const std::string& stop);
// The directory levels above `path` below `base` that do not exist (relative, deepest first).
std::vector<std::string> missingLevels(const std::string& base, const std::string& path);
// Removes each listed level (relative to `base`) that is empty.
void removeEmptyLevels(const std::string& base, const std::vector<std::string>& rels);

// ---- The ledger --------------------------------------------------------------------

// Puts the ledger lines of the journal's files back as they were before the
// run (the saved line text when there is one): keys that had no line lose theirs.
Outcome restoreLedger(UpdatesRegistry& registry, const std::vector<JournalFile>& files);
// The first ledger line of each key (text as it stands), from the ledger text.
std::map<std::string, std::string> ledgerLines(const std::string& ledgerText);

// ---- Recovery ------------------------------------------------------------------------

struct RecoveryHooks {
    // Drops what an interrupted install recorded (history entry, update
    // records) for the journal's packages. May be empty.
    std::function<Outcome(const Journal&)> undoInstallRecords;
    // Drops an update's records for a removal being finished (records first,
    // then the history entry). May be empty.
    std::function<Outcome(const Journal&)> finishRemovalRecords;
};

// Rolls back an install, or a removal still in its file phase, from the
// journal; used by the runs themselves on a failure and by recovery.
Outcome rollBackInstall(const std::string& installDir, const Journal& j, UpdatesRegistry* registry);
// Finishes an install whose records are written: the save copies, then the marker.
Outcome finishInstall(const std::string& installDir, const Journal& j);
Outcome rollBackRemoval(const std::string& installDir, const Journal& j);
// Finishes a removal whose files are all back: ledger, records (hook), the
// backups (whole removal), the save copies, then the marker.
Outcome finishRemoval(const std::string& installDir, const Journal& j, UpdatesRegistry* registry,
                      const RecoveryHooks& hooks);

// Finishes or rolls back every update of the instance that still carries a
// marker. Run first by every update or removal run.
Outcome recoverInterruptedRuns(const std::string& installDir, UpdatesRegistry* registry,
                               const RecoveryHooks& hooks = {});

}  // namespace dzv::updates
