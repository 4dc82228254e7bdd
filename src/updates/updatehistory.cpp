/*
 * Keeps the update history XML: a root UpdatePatchesHistory element holding Step elements, each
 * with time, Date and an optional expired attribute, and one child per category whose "updates"
 * attribute is a comma list of "name:pkg pkg" entries. The constructor loads or creates the tree
 * and, once per process, marks entries whose installed update.ini names AppStoreBin with
 * APPSTORE_MARKER. Every query goes through stepGroups, which merges the database records in
 * dbUpdatesInfo with the XML steps, newest first; the listing functions flatten those groups and
 * filter them by origin. Each mutation ends in write, which rewrites the whole file. expireUpdates
 * marks old steps expired and deletes the backups of their updates.
 */
#include "updates/updatehistory.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "foundation/clock.h"
#include "foundation/beneath.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runcontext.h"
#include "foundation/strutil.h"

namespace dzv {

namespace {

constexpr const char* ROOT_TAG = "UpdatePatchesHistory";
constexpr const char* STEP_TAG = "Step";
// The four category children, in the order that marking, removal and the diagnostic listing visit
// them; typeOfCategory maps each name back to its update type.
constexpr const char* CATEGORIES[] = {"official", "friendly", "hotFix", "hotFixFriendly"};

// Process-wide: the app-store marking runs once per process.
struct HistoryProcessState {
    // Set after the first constructor has run markAppStoreUpdates, so later UpdateHistory objects
    // in the same process skip the marking and its write.
    bool TRANSFORMED_UPDATE_HISTORY_XML = false;
};
HistoryProcessState& historyState() { return runContext().part<HistoryProcessState>(); }

// Trims each comma-separated entry and drops empty ones, so "a:1 , ,b:2" gives {"a:1","b:2"} and
// an empty attribute gives no entries.
std::vector<std::string> splitEntries(const std::string& list) {
    std::vector<std::string> out;
    for (auto& e : split(list, ",")) {
        std::string t = trim(e);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

// Removes one trailing marker; a name without it comes back unchanged.
std::string stripMarker(std::string name) {
    if (endsWith(name, APPSTORE_MARKER)) name.resize(name.size() - std::string_view(APPSTORE_MARKER).size());
    return name;
}

// Only the name part before the first colon loses its marker; the ":packages" part is kept as it
// is.
std::string stripEntryMarker(const std::string& entry) {
    auto colon = entry.find(':');
    std::string name = colon == std::string::npos ? entry : entry.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : entry.substr(colon);
    return stripMarker(name) + rest;
}

// Any string that is not one of the first three names falls to HotFixFriendly.
int typeOfCategory(std::string_view cat) {
    if (cat == "official") return updateType::Official;
    if (cat == "friendly") return updateType::Friendly;
    if (cat == "hotFix") return updateType::HotFix;
    return updateType::HotFixFriendly;
}

// Higher sequence number first; entries without a number keep their order last.
void sortBySequence(std::vector<std::string>& entries, int type) {
    // Entries whose number has no sequence for this type count as -1, so they sort after every
    // number of zero or more; stable_sort keeps equal entries in their listed order.
    std::stable_sort(entries.begin(), entries.end(), [type](const std::string& a, const std::string& b) {
        auto sa = sequenceNumber(updateNumberOf(stripMarker(entryName(a))), type);
        auto sb = sequenceNumber(updateNumberOf(stripMarker(entryName(b))), type);
        return sa.value_or(-1) > sb.value_or(-1);
    });
}

// Accepts only text that parses entirely as a finite double: "1234.5" passes, while "12abc",
// "inf", "nan" and blank text give nullopt, and stod's exceptions for no digits or out of range
// are caught.
std::optional<double> parseTime(std::string_view text) {
    std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    try {
        size_t used = 0;
        double v = std::stod(t, &used);
        if (used != t.size() || !std::isfinite(v)) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// floor rather than truncation, so -0.5 gives -1; steps and database records are compared and
// keyed by these whole seconds.
long long wholeSeconds(double t) { return static_cast<long long>(std::floor(t)); }

// Local-time "YYYY-MM-DD HH:MM:SS", the form stored in a step's Date attribute.
std::string localDate(long long seconds) {
    std::time_t tt = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Only the value "1", after trimming, marks a step expired; a missing or other value means not
// expired.
bool isExpiredStep(const xml::Element& step) { return trim(step.get("expired", "")) == "1"; }

// APPSTORE_UPDATE keeps only marked entries and strips their marker; REGULAR_UPDATE keeps only
// unmarked entries verbatim; any other origin keeps every entry, stripping markers only when
// allowAll is set.
std::vector<std::string> applyOrigin(std::vector<std::string> entries, int origin, bool allowAll) {
    std::vector<std::string> out;
    for (auto& e : entries) {
        bool asu = endsWith(entryName(e), APPSTORE_MARKER);
        if (origin == APPSTORE_UPDATE) {
            if (asu) out.push_back(stripEntryMarker(e));
        } else if (origin == REGULAR_UPDATE) {
            if (!asu) out.push_back(e);
        } else if (allowAll) {
            out.push_back(stripEntryMarker(e));
        } else {
            out.push_back(e);
        }
    }
    return out;
}

}  // namespace

// ---- entries and numbers ----------------------------------------------------------

std::string HistoryEntry::text() const { return name + ":" + join(packages, " "); }

// After trimming, a colon is required and may not come first; the name is trimmed and the packages
// split on whitespace, so "abc" gives nullopt and "abc:" gives name abc with no packages.
std::optional<HistoryEntry> parseHistoryEntry(std::string_view entry) {
    std::string t = trim(entry);
    auto colon = t.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    HistoryEntry e;
    e.name = trim(t.substr(0, colon));
    e.packages = splitWords(t.substr(colon + 1));
    if (e.name.empty()) return std::nullopt;
    return e;
}

// The trimmed text before the first colon, or the whole trimmed entry when there is no colon.
std::string entryName(std::string_view entry) {
    auto colon = entry.find(':');
    return trim(colon == std::string_view::npos ? entry : entry.substr(0, colon));
}

// Twelve significant digits, with ".0" added when there is neither point nor exponent: 1700000000
// gives "1700000000.0" and 1700000000.5 gives "1700000000.5". Steps are found by comparing this
// text literally.
std::string formatStepTime(double unixTime) {
    std::string s = fmt::format("{:.12g}", unixTime);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

double currentStepTime() { return wallSecondsFraction(); }

std::optional<std::string> categoryOfType(int t) {
    switch (t) {
        case updateType::Official: return std::string("official");
        case updateType::Friendly: return std::string("friendly");
        case updateType::HotFix: return std::string("hotFix");
        case updateType::HotFixFriendly: return std::string("hotFixFriendly");
        default: return std::nullopt;
    }
}

// The marker is removed wherever it occurs, then the number is split on "-": Official parses the
// whole number, Friendly takes the second piece, HotFix the third, and HotFixFriendly the second,
// falling back to the third. For "12-3-4", Friendly gives 3 and HotFix gives 4.
std::optional<long long> sequenceNumber(std::string_view updateNumber, int type) {
    std::string n = replaceAll(std::string(updateNumber), APPSTORE_MARKER, "");
    auto pieces = split(n, "-");
    auto piece = [&](size_t i) -> std::optional<long long> {
        if (i >= pieces.size()) return std::nullopt;
        return parseInt(trim(pieces[i]));
    };
    switch (type) {
        case updateType::Official: return parseInt(trim(n));
        case updateType::Friendly: return piece(1);
        case updateType::HotFix: return piece(2);
        case updateType::HotFixFriendly: {
            if (auto s = piece(1)) return s;
            return piece(2);
        }
        default: return std::nullopt;
    }
}

// A name with fewer than three "_" fields is returned whole; otherwise everything after the second
// "_" is kept, so "A_B_12-3" gives "12-3" and "A_B_C_D" gives "C_D".
std::string updateNumberOf(std::string_view updateName) {
    auto f = split(updateName, "_");
    if (f.size() < 3) return std::string(updateName);
    // The number is everything after the second "_" (numbers never hold "_", but keep it whole).
    auto first = updateName.find('_');
    auto second = updateName.find('_', first + 1);
    return std::string(updateName.substr(second + 1));
}

// Only the first line holding "ContentType]" decides: its trimmed value after the first "=" must
// equal AppStoreBin. An unreadable file, no such line, or no "=" on it gives false.
bool isAppStoreUpdate(const std::string& iniFile) {
    std::ifstream in(iniFile);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!contains(line, "ContentType]")) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) return false;
        return trim(line.substr(eq + 1)) == "AppStoreBin";
    }
    return false;
}

// One to 255 ASCII letters, digits, '.', '_' or '-', and neither "." nor "..", so the name can
// hold no separator and stays a single component below Updates.
bool isSafeUpdateDirName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

// ---- UpdateHistory ----------------------------------------------------------------

std::string UpdateHistory::pathFor(const std::string& installDir, bool staging) {
    // Staging uses installDir/installer, otherwise installDir/Base.
    return joinPath(joinPath(installDir, staging ? "installer" : "Base"), UPDATE_HISTORY_FILE);
}

// An existing file that fails to parse or has another root tag throws; a missing file starts an
// empty tree. The first construction in a process always writes, through markAppStoreUpdates, even
// when nothing was marked.
UpdateHistory::UpdateHistory(std::string installDir, bool staging)
    : installDir_(std::move(installDir)), xmlFile_(pathFor(installDir_, staging)) {
    if (pathExists(xmlFile_)) {
        auto parsed = xml::parseFile(xmlFile_);
        if (!parsed) throw UpdateHistoryError(fmt::format("Cannot read the update history {}: {}", xmlFile_, parsed.error));
        if (parsed.root->tag() != ROOT_TAG)
            throw UpdateHistoryError(fmt::format("{} is not an update history (root element {})", xmlFile_,
                                                 parsed.root->tag()));
        root_ = std::move(parsed.root);
    } else {
        root_ = std::make_unique<xml::Element>(ROOT_TAG);
    }
    if (!historyState().TRANSFORMED_UPDATE_HISTORY_XML) {
        markAppStoreUpdates();
        historyState().TRANSFORMED_UPDATE_HISTORY_XML = true;
    }
}

// Entries that do not parse, are already marked, or have a name that is not a safe directory name
// stay as they are. A category with entries is rewritten even when nothing changed, which also
// drops its empty entries.
void UpdateHistory::markAppStoreUpdates() {
    for (xml::Element* step : root_->findall(STEP_TAG)) {
        for (const char* cat : CATEGORIES) {
            xml::Element* c = step->find(cat);
            if (!c) continue;
            auto entries = splitEntries(c->get("updates", ""));
            if (entries.empty()) continue;
            for (auto& e : entries) {
                auto parsed = parseHistoryEntry(e);
                if (!parsed || endsWith(parsed->name, APPSTORE_MARKER) || !isSafeUpdateDirName(parsed->name)) continue;
                std::string ini = joinPath(joinPath(joinPath(installDir_, "Updates"), parsed->name), "update.ini");
                if (isAppStoreUpdate(ini)) {
                    parsed->name += APPSTORE_MARKER;
                    e = parsed->text();
                }
            }
            c->set("updates", join(entries, ","));
        }
    }
    write();
}

void UpdateHistory::write() {
    // Attributes in ASCII order, no declaration, no indentation.
    for (xml::Element* e : root_->iter()) {
        auto attrs = e->attributes();
        std::sort(attrs.begin(), attrs.end());
        e->clearAttributes();
        for (auto& [k, v] : attrs) e->set(k, v);
        // Clearing text and tail drops any indentation read from the file, so the output carries
        // no whitespace between elements.
        e->setText("");
        e->setTail("");
    }
    std::string dir = dirName(xmlFile_);
    if (!isDir(dir)) {
        // A missing parent directory is created through beneath::makedirs before writing; failure
        // to create it or to write throws.
        if (FsResult r = beneath::makedirs(dir); !r)
            throw UpdateHistoryError(fmt::format("Cannot create {}: {}", dir, r.error));
    }
    std::string err = xml::writeFile(*root_, xmlFile_);
    if (!err.empty()) throw UpdateHistoryError(fmt::format("Cannot write the update history: {}", err));
}

// A missing name only logs; an unknown type or an unparsable entry throws before the tree changes.
// The entry joins the step whose time text equals unixTime exactly, so callers must pass the same
// text each time. Duplicates are not checked.
void UpdateHistory::updateXMLForInstalledUpdate(const std::optional<std::string>& updateName, int type,
                                                const std::string& unixTime, int origin) {
    if (!updateName) {
        getLog().info("updateName = None, skipping update of {}", xmlFile_);
        return;
    }
    auto cat = categoryOfType(type);
    if (!cat) throw UpdateHistoryError(fmt::format("Unknown update type = {}", type));
    auto parsed = parseHistoryEntry(*updateName);
    if (!parsed) throw UpdateHistoryError(fmt::format("Not an update history entry: {}", *updateName));
    xml::Element* step = nullptr;
    for (xml::Element* s : root_->findall(STEP_TAG)) {
        if (s->get("time", "") == unixTime) {
            step = s;
            break;
        }
    }
    if (!step) {
        auto t = parseTime(unixTime);
        if (!t) throw UpdateHistoryError(fmt::format("Not a step time: {}", unixTime));
        // A new step gets its Date from the floored time and all four category children with empty
        // lists.
        step = root_->appendNew(STEP_TAG, {{"Date", localDate(wholeSeconds(*t))}, {"time", unixTime}});
        for (const char* c : CATEGORIES) step->appendNew(c, {{"updates", ""}});
    }
    xml::Element* c = step->find(*cat);
    // Steps written without this category get it created on demand.
    if (!c) c = step->appendNew(*cat, {{"updates", ""}});
    if (origin == APPSTORE_UPDATE && !endsWith(parsed->name, APPSTORE_MARKER)) parsed->name += APPSTORE_MARKER;
    std::string list = c->get("updates", "");
    c->set("updates", list.empty() ? parsed->text() : list + "," + parsed->text());
    write();
}

std::vector<UpdateHistory::Group> UpdateHistory::stepGroups(const std::string& stepTime, bool backTrack,
                                                            bool excludeFriendly, bool excludeHotFixFriendly,
                                                            int filterExpire, bool diagnosticOnly,
                                                            bool withDatabase) const {
    // filterExpire 0 takes every step, 1 only steps that are not expired, and 2 only expired ones;
    // it applies to XML steps only, never to database records.
    if (filterExpire < 0 || filterExpire > 2)
        throw UpdateHistoryError(fmt::format("Invalid argument for filterExpireUpdates {}", filterExpire));
    const bool all = stepTime == ALL_TIME_STEPS;
    double from = 0;
    if (!all) {
        auto t = parseTime(stepTime);
        if (!t) throw UpdateHistoryError(fmt::format("Not a step time: {}", stepTime));
        from = *t;
    }
    std::vector<Group> groups;

    // Database records, grouped by whole seconds.
    if (withDatabase && !dbUpdatesInfo.empty()) {
        std::map<long long, Group> byTime;
        std::vector<long long> order;
        for (const auto& [patch, rec] : dbUpdatesInfo) {
            if (diagnosticOnly && !startsWith(patch, "PreRelease-") && !contains(patch, "-HotFix-")) continue;
            auto t = parseTime(rec.upd_steptime);
            if (!t) continue;
            long long sec = wholeSeconds(*t);
            if (!all && sec < wholeSeconds(from)) continue;
            auto [it, made] = byTime.try_emplace(sec);
            if (made) order.push_back(sec);
            it->second.time = static_cast<double>(sec);
            it->second.database = true;
            it->second.entries.push_back(patch + ":" + rec.upd_pkgid);
        }
        for (long long sec : order) groups.push_back(byTime[sec]);
    }

    for (const xml::Element* step : root_->findall(STEP_TAG)) {
        std::string timeText = step->get("time", "");
        // Without diagnosticOnly or backTrack, only the step whose time text equals stepTime is
        // taken; with backTrack, steps at or after the start are taken, and diagnosticOnly ignores
        // the start time.
        if (!diagnosticOnly && !backTrack && timeText != stepTime) continue;
        bool expired = isExpiredStep(*step);
        if (filterExpire == 1 && expired) continue;
        if (filterExpire == 2 && !expired) continue;
        auto t = parseTime(timeText);
        if (!t) continue;
        if (!all && !diagnosticOnly && *t < from) continue;
        Group g;
        g.time = *t;
        auto add = [&](const char* cat) {
            const xml::Element* c = step->find(cat);
            if (!c) return;
            auto entries = splitEntries(c->get("updates", ""));
            sortBySequence(entries, typeOfCategory(cat));
            g.entries.insert(g.entries.end(), entries.begin(), entries.end());
        };
        // Within a group the order is friendly, hotFixFriendly, hotFix, official, each category
        // sorted by sequence; diagnostic mode never adds official and adds hotFix only from steps
        // that are not expired.
        if (!excludeFriendly) add("friendly");
        if (!excludeHotFixFriendly) add("hotFixFriendly");
        if (diagnosticOnly) {
            if (!expired) add("hotFix");
        } else {
            add("hotFix");
            add("official");
        }
        groups.push_back(std::move(g));
    }
    // Newest first; equal times keep their order (database groups came first).
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.time > b.time; });
    return groups;
}

// One flat list, newest group first and database records included; applyOrigin runs with allowAll,
// so the other origins get every entry with its marker stripped.
std::vector<std::string> UpdateHistory::getUpdatesListBasedOnStepTime(const std::string& stepTime, int origin,
                                                                      bool backTrack, bool excludeFriendly,
                                                                      bool excludeHotFixFriendly,
                                                                      int filterExpire) const {
    std::vector<std::string> all;
    for (auto& g : stepGroups(stepTime, backTrack, excludeFriendly, excludeHotFixFriendly, filterExpire, false, true))
        all.insert(all.end(), g.entries.begin(), g.entries.end());
    return applyOrigin(std::move(all), origin, true);
}

// Every step and database record regardless of time, in diagnostic selection; unlike the general
// listing, the other origins keep their markers.
std::vector<std::string> UpdateHistory::getDiagnosticUpdates(int origin) const {
    std::vector<std::string> all;
    for (auto& g : stepGroups(ALL_TIME_STEPS, true, false, false, 0, true, true))
        all.insert(all.end(), g.entries.begin(), g.entries.end());
    return applyOrigin(std::move(all), origin, false);
}

// Keys are whole seconds in ascending order. A step counts only when its own listing, matched on
// its time text and without database records, keeps an entry for the origin, and its value is the
// step's Date. Every database record is then added regardless of origin or expiry, replacing a
// step of the same second with a computed date.
std::map<long long, std::string> UpdateHistory::getAvailableSteps(int origin, bool excludeExpired) const {
    std::map<long long, std::string> out;
    for (const xml::Element* step : root_->findall(STEP_TAG)) {
        if (excludeExpired && isExpiredStep(*step)) continue;
        std::string timeText = step->get("time", "");
        auto t = parseTime(timeText);
        if (!t) continue;
        // The listing of the step alone, without the database records.
        std::vector<std::string> listed;
        for (auto& g : stepGroups(timeText, false, false, false, 0, false, false))
            listed.insert(listed.end(), g.entries.begin(), g.entries.end());
        if (!applyOrigin(std::move(listed), origin, true).empty()) out[wholeSeconds(*t)] = step->get("Date", "");
    }
    for (const auto& [patch, rec] : dbUpdatesInfo) {
        auto t = parseTime(rec.upd_steptime);
        if (t) out[wholeSeconds(*t)] = localDate(wholeSeconds(*t));
    }
    return out;
}

std::optional<long long> UpdateHistory::getLatestTimeStep(int origin, bool excludeExpired) const {
    auto steps = getAvailableSteps(origin, excludeExpired);
    if (steps.empty()) return std::nullopt;
    // The map is ordered by time, so its last key is the newest step.
    return steps.rbegin()->first;
}

std::optional<long long> UpdateHistory::getEarliestTimeStep(int origin, bool excludeExpired) const {
    auto steps = getAvailableSteps(origin, excludeExpired);
    if (steps.empty()) return std::nullopt;
    // The first key is the oldest step.
    return steps.begin()->first;
}

// Names from expired steps, without packages or marker; database records pass the expiry filter
// and are included as well.
std::vector<std::string> UpdateHistory::getExpiredUpdates() const {
    std::vector<std::string> out;
    for (auto& e : getUpdatesListBasedOnStepTime(ALL_TIME_STEPS, ALL_UPDATES, true, false, false, 2))
        out.push_back(stripMarker(entryName(e)));
    return out;
}

// Only the first step whose floored time equals timeStep is expired. Its hotFix and then official
// entries, each sorted by sequence and with markers stripped, are returned; friendly categories
// are not. When no step matches, nothing is written and the result is empty.
std::vector<std::string> UpdateHistory::expireTimeStep(long long timeStep) {
    std::vector<std::string> out;
    for (xml::Element* step : root_->findall(STEP_TAG)) {
        auto t = parseTime(step->get("time", ""));
        if (!t || wholeSeconds(*t) != timeStep) continue;
        step->set("expired", "1");
        for (const char* cat : {"hotFix", "official"}) {
            const xml::Element* c = step->find(cat);
            if (!c) continue;
            auto entries = splitEntries(c->get("updates", ""));
            sortBySequence(entries, typeOfCategory(cat));
            for (auto& e : entries) out.push_back(stripEntryMarker(e));
        }
        write();
        break;
    }
    return out;
}

// Keeps the order of the default listing and returns the full entries whose name exactly equals
// one of the given names; names absent from the history are dropped, and a name listed in several
// steps appears once per step.
std::vector<std::string> UpdateHistory::sortUpdates(const std::vector<std::string>& names) const {
    if (names.empty()) {
        getLog().error("No updates specified to sort");
        return {};
    }
    std::set<std::string> wanted(names.begin(), names.end());
    std::vector<std::string> out;
    for (auto& e : getUpdatesListBasedOnStepTime())
        if (wanted.count(entryName(e))) out.push_back(e);
    return out;
}

// A missing list logs and returns empty; an empty list matches nothing. Each entry is narrowed to
// the wanted packages, and entries left with none are dropped.
std::vector<std::string> UpdateHistory::getAllUpdatesForPackage(
    const std::optional<std::vector<std::string>>& pkgIDs) const {
    if (!pkgIDs) {
        getLog().info("No package supplied to get updates");
        return {};
    }
    std::set<std::string> wanted(pkgIDs->begin(), pkgIDs->end());
    std::vector<std::string> out;
    for (auto& e : getUpdatesListBasedOnStepTime()) {
        auto parsed = parseHistoryEntry(e);
        if (!parsed) continue;
        std::vector<std::string> keep;
        for (auto& p : parsed->packages)
            if (wanted.count(p)) keep.push_back(p);
        if (keep.empty()) continue;
        parsed->packages = keep;
        out.push_back(parsed->text());
    }
    return out;
}

// One space-joined package string for each listed entry whose name matches exactly.
std::vector<std::string> UpdateHistory::getAllPackagesForUpdate(const std::string& updateName) const {
    std::vector<std::string> out;
    for (auto& e : getUpdatesListBasedOnStepTime()) {
        auto parsed = parseHistoryEntry(e);
        if (parsed && parsed->name == updateName) out.push_back(join(parsed->packages, " "));
    }
    return out;
}

// For app-store origin the marked name is searched. Listed packages are removed from matching
// entries, entries left with no packages are dropped, and unparsable entries are kept.
void UpdateHistory::removeFromUpdatesHistoryXML(const std::string& updateName, const std::vector<std::string>& pkgIDs,
                                                int origin) {
    std::string searched = origin == APPSTORE_UPDATE ? updateName + APPSTORE_MARKER : updateName;
    std::set<std::string> drop(pkgIDs.begin(), pkgIDs.end());
    for (xml::Element* step : root_->findall(STEP_TAG)) {
        bool anyLeft = false;
        for (const char* cat : CATEGORIES) {
            xml::Element* c = step->find(cat);
            if (!c) continue;
            auto entries = splitEntries(c->get("updates", ""));
            std::vector<std::string> kept;
            for (auto& e : entries) {
                auto parsed = parseHistoryEntry(e);
                if (!parsed || parsed->name != searched) {
                    kept.push_back(e);
                    continue;
                }
                std::vector<std::string> rest;
                for (auto& p : parsed->packages)
                    if (!drop.count(p)) rest.push_back(p);
                if (rest.empty()) continue;
                parsed->packages = rest;
                kept.push_back(parsed->text());
            }
            if (kept != entries) c->set("updates", join(kept, ","));
            if (!kept.empty()) anyLeft = true;
        }
        // A step whose categories all end up empty is removed, including a step that was already
        // empty before this call.
        if (!anyLeft) root_->detach(step);
    }
    // The file is written and the removal logged even when nothing matched.
    write();
    getLog().info("The following update was removed: {}, from {} for the following packages: {}", updateName,
                  xmlFile_, join(pkgIDs, " "));
}

// Reads the file on disk, not the tree held in memory. All four keys are always present, left
// empty when the file is missing; names lose their packages and markers, and expired steps and
// repeated names are included.
std::map<std::string, std::vector<std::string>> UpdateHistory::getListOfDiagUpdatesFromUpdatesHistoryXML() const {
    std::map<std::string, std::vector<std::string>> out;
    for (const char* cat : CATEGORIES) out[cat];
    if (!pathExists(xmlFile_)) return out;
    auto parsed = xml::parseFile(xmlFile_);
    if (!parsed) throw UpdateHistoryError(fmt::format("Cannot read the update history {}: {}", xmlFile_, parsed.error));
    for (const xml::Element* step : parsed.root->findall(STEP_TAG)) {
        for (const char* cat : CATEGORIES) {
            const xml::Element* c = step->find(cat);
            if (!c) continue;
            for (auto& e : splitEntries(c->get("updates", ""))) out[cat].push_back(stripMarker(entryName(e)));
        }
    }
    return out;
}

// ---- expiry -----------------------------------------------------------------------

void expireUpdates(UpdateHistory& history, const std::string& installDir, long long timeStep) {
    std::vector<std::string> names;
    for (const auto& [sec, date] : history.getAvailableSteps(ALL_UPDATES, false)) {
        if (sec > timeStep) continue;
        for (auto& e : history.expireTimeStep(sec)) names.push_back(entryName(e));
    }
    const std::string updatesDir = joinPath(installDir, "Updates");
    for (const auto& name : names) {
        // Prerelease updates, in any letter case, and names that are not one safe directory name
        // keep their backups.
        if (icontains(name, "prerelease")) continue;
        if (!isSafeUpdateDirName(name)) {
            getLog().warning("Not expiring the backup of update {}: not a valid directory name", name);
            continue;
        }
        std::string dir = joinPath(updatesDir, name);
        // A symbolic link in place of the update folder is not followed, and that update is
        // skipped.
        if (!isDirNoFollow(dir)) continue;
        for (const auto& entry : listDir(dir)) {
            // update.ini and the file map stay, so the update's description and its map can still
            // be read after its backup files are gone.
            if (entry == "update.ini" || entry == "UpdateFileInstallMap.xml") continue;
            std::string p = joinPath(dir, entry);
            // Subdirectories are removed whole and every other entry is unlinked, all through
            // beneath; a failure is only logged and the remaining entries are still tried.
            FsResult r = isDirNoFollow(p) ? beneath::removeTree(p) : beneath::unlink(p);
            if (!r) getLog().warning("Cannot remove {} of the expired update {}: {}", p, name, r.error);
        }
        // Logged even when some removals failed.
        getLog().info("Expired the backup of update {}", name);
    }
}

}  // namespace dzv
