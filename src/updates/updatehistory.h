// The update history of an instance: <install dir>/Base/updatehistory.xml
// (<install dir>/installer/updatehistory.xml while a custom package is staged).
//
// Every update run is one Step keyed by the run's start time; a step holds the
// entries "<update name>[#ASU]:<package ids>" of its updates in four kinds
// (official, friendly, hotFix, hotFixFriendly). The history decides the
// removal order (newest step first, diagnostic kinds before official ones),
// the points in time a user can roll back to and which updates are expired.
// The file is always replaced whole and atomically.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/constants.h"
#include "foundation/xmltree.h"

namespace dzv {

inline constexpr const char* UPDATE_HISTORY_FILE = "updatehistory.xml";
inline constexpr const char* APPSTORE_MARKER = "#ASU";
inline constexpr const char* ALL_TIME_STEPS = "allTimeSteps";

// One history entry: "<name>:<package ids separated by blanks>".
struct HistoryEntry {
    std::string name;                   // may end with "#ASU"
    std::vector<std::string> packages;
    std::string text() const;           // back to "<name>:<ids>"
};
// Nullopt for an entry without a colon or without a name.
std::optional<HistoryEntry> parseHistoryEntry(std::string_view entry);
// The name part of an entry ("a:1 2" -> "a"); the whole text without a colon.
std::string entryName(std::string_view entry);

// The step time as written in the file: twelve significant digits, trailing
// zeros of the fraction dropped, at least one fractional digit.
std::string formatStepTime(double unixTime);
// The start time of a run, now.
double currentStepTime();

// The category element of a kind; nullopt for an unknown kind.
std::optional<std::string> categoryOfType(int updateType);
// The sequence number of an update number for its kind ("#ASU" removed);
// nullopt when the piece is not an integer.
std::optional<long long> sequenceNumber(std::string_view updateNumber, int updateType);
// The update number of a name: its third "_" field; the name when it has fewer.
std::string updateNumberOf(std::string_view updateName);

// True when the file exists and its first line containing "ContentType]" has
// the value "AppStoreBin" after the first "=".
bool isAppStoreUpdate(const std::string& iniFile);

// One PatchDBPatches row of a management-server database.
struct DBPatchRecord {
    std::string upd_name;
    std::string upd_pkgid;
    std::string upd_steptime;
    std::string upd_aliasname;
    std::string upd_patchedObjects;
    std::string upd_expired;
};

class UpdateHistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UpdateHistory {
public:
    // Opens the history of the instance installed in `installDir`; `staging`
    // selects the installer directory's copy. A file that cannot be parsed
    // throws UpdateHistoryError. The first opening in a process marks app-store
    // entries and writes the file back (creating an empty history).
    explicit UpdateHistory(std::string installDir, bool staging = false);

    static std::string pathFor(const std::string& installDir, bool staging = false);
    const std::string& xmlFile() const { return xmlFile_; }

    // Records "<name>:<ids>" of `updateName` in the step of `unixTime` (made
    // when missing); nullopt only logs. Throws UpdateHistoryError for an
    // unknown kind or a failed write.
    void updateXMLForInstalledUpdate(const std::optional<std::string>& updateName, int updateType,
                                     const std::string& unixTime, int updateOrigin = REGULAR_UPDATE);

    // Entries in removal order (newest step first; friendly, hotfix-friendly,
    // hotfix, official; higher sequence number first inside a kind).
    std::vector<std::string> getUpdatesListBasedOnStepTime(const std::string& stepTime = ALL_TIME_STEPS,
                                                           int updateOrigin = ALL_UPDATES, bool backTrack = true,
                                                           bool excludeFriendlyUpdates = false,
                                                           bool excludeHotFixFriendlyUpdates = false,
                                                           int filterExpireUpdates = 0) const;
    std::vector<std::string> getDiagnosticUpdates(int updateOrigin = REGULAR_UPDATE) const;
    // Whole seconds -> Date text of the steps that hold entries of the origin.
    std::map<long long, std::string> getAvailableSteps(int updateOrigin = REGULAR_UPDATE,
                                                       bool excludeExpiredSteps = true) const;
    std::optional<long long> getLatestTimeStep(int updateOrigin = REGULAR_UPDATE,
                                               bool excludeExpiredSteps = true) const;
    std::optional<long long> getEarliestTimeStep(int updateOrigin = REGULAR_UPDATE,
                                                 bool excludeExpiredSteps = true) const;
    std::vector<std::string> getExpiredUpdates() const;
    // Marks the step of that whole second expired; its official and hotfix
    // entries (markers removed).
    std::vector<std::string> expireTimeStep(long long timeStep);
    std::vector<std::string> sortUpdates(const std::vector<std::string>& updateNames) const;
    std::vector<std::string> getAllUpdatesForPackage(const std::optional<std::vector<std::string>>& pkgIDs) const;
    std::vector<std::string> getAllPackagesForUpdate(const std::string& updateName) const;
    void removeFromUpdatesHistoryXML(const std::string& updateName, const std::vector<std::string>& pkgIDs,
                                     int updateOrigin = REGULAR_UPDATE);
    // Read from disk each time: "official", "friendly", "hotFix", "hotFixFriendly"
    // -> names (marker removed, oldest step first).
    std::map<std::string, std::vector<std::string>> getListOfDiagUpdatesFromUpdatesHistoryXML() const;

    // Database updates (patch name -> record), filled by callers.
    std::map<std::string, DBPatchRecord> dbUpdatesInfo;

    // The document in memory (tests and the journal).
    const xml::Element& root() const { return *root_; }

private:
    struct Group {
        double time = 0;
        bool database = false;
        std::vector<std::string> entries;
    };
    void write();
    void markAppStoreUpdates();
    std::vector<Group> stepGroups(const std::string& stepTime, bool backTrack, bool excludeFriendly,
                                  bool excludeHotFixFriendly, int filterExpire, bool diagnosticOnly,
                                  bool withDatabase) const;

    std::string installDir_;
    std::string xmlFile_;
    std::unique_ptr<xml::Element> root_;
};

// The expiry of the binary copier: every step at or before `timeStep` (whole
// seconds) is expired, and the update directories of their official and
// hotfix updates (not pre-release ones) keep only update.ini and the file map.
void expireUpdates(UpdateHistory& history, const std::string& installDir, long long timeStep);

// An update name that may stand as one directory name below <install dir>/Updates.
bool isSafeUpdateDirName(std::string_view name);

}  // namespace dzv
