// The change list, its saved documents, undo of created paths, and the module's
// settings, logging and path helpers.
#include "foundation/access.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "foundation/access_detail.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/kvfile.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "foundation/runcontext.h"

namespace dzv {

namespace fs = std::filesystem;
using namespace access_detail;

// ---- Settings, hooks, logging ----------------------------------------------

AccessSettings& accessSettings() { return runContext().access; }

AccessHooks& accessHooks() { return runContext().accessHooks; }

namespace {

// Cached debug level; -1 means not read yet, and resetAccessCaches sets it back to -1.
std::atomic<int> g_debugLevel{-1};

// The HOME fact wins over the environment; with neither set the result is empty.
std::string homeDir() {
    if (!facts().HOME.empty()) return facts().HOME;
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

// Reads the level once. It tries the first line of the nldbg file under home, then the
// Installer/nNLACDebugLevel registry value through the access hook, else uses 0. Numbers are
// clamped to 0..3, so 7 becomes 3 and -2 becomes 0. The result stays cached until
// resetAccessCaches.
int debugLevel() {
    int lvl = g_debugLevel.load();
    if (lvl >= 0) return lvl;
    lvl = 0;
    bool found = false;
    if (auto text = readFile(homeDir() + "/nldbg")) {
        auto lines = split(*text, "\n");
        if (!lines.empty()) {
            if (auto v = parseInt(trim(lines[0]))) {
                lvl = static_cast<int>(std::clamp<long long>(*v, 0, 3));
                found = true;
            }
        }
    }
    // The registry is asked only when the file gave no number; anything the hook throws is
    // swallowed, so working out the level never throws.
    if (!found && accessHooks().registryValue) {
        try {
            if (auto v = accessHooks().registryValue("Installer", "nNLACDebugLevel"))
                if (auto n = parseInt(trim(*v))) lvl = static_cast<int>(std::clamp<long long>(*n, 0, 3));
        } catch (...) {
        }
    }
    g_debugLevel.store(lvl);
    return lvl;
}

}  // namespace

// Messages above the cached level are dropped; level 0 passes at every level. With NL_UNIT_TEST=Y
// lines go to stdout, and if the logger throws they fall back to stdout too.
void nlacLog(int level, std::string_view msg) {
    if (level > debugLevel()) return;
    std::string line = "[NLAC] " + std::string(msg);
    const char* unit = std::getenv("NL_UNIT_TEST");
    if (unit && std::string_view(unit) == "Y") {
        std::cout << line << std::endl;
        return;
    }
    try {
        getLog().debug(line);
    } catch (...) {
        std::cout << line << std::endl;
    }
}

// Clears the cached debug level, the four lists NLWL, NLBL, NLWD and NLBD, and the file user
// database choice, so the next use reads them afresh.
void resetAccessCaches() {
    g_debugLevel.store(-1);
    NLWL().reset();
    NLBL().reset();
    NLWD().reset();
    NLBD().reset();
    setUseFileUserDatabase(std::nullopt);
}

// ---- Path helpers ----------------------------------------------------------

namespace access_detail {

// Wall-clock seconds with a nanosecond fraction; these values become the timestamps of change
// records and history events.
double nowSeconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Uses lstat, so a symbolic link is stamped itself rather than its target. A path that cannot be
// stat'ed gives exists=false with the other fields at their defaults.
Stamp stampOf(const std::string& path) {
    Stamp s;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.isDir = S_ISDIR(st.st_mode);
    s.mtime = st.st_mtim;
    s.ino = st.st_ino;
    s.dev = st.st_dev;
    return s;
}

// The before-stamp is taken now, so add must run before the change it is meant to detect; paths_
// and before_ stay index-aligned.
void ChangeTracker::add(const std::string& p) {
    paths_.push_back(p);
    before_.push_back(stampOf(p));
}

void ChangeTracker::addAll(const std::vector<std::string>& paths) {
    for (const auto& p : paths) add(p);
}

// Compares each path's current stamp with its before-stamp. A path that appeared is reported as
// created, one that vanished as deleted. The same path with a different inode, device or mtime is
// reported as updated. Directory keys get a trailing slash (except "/"), judged by the current
// state, or by the before-state when the path is gone.
void ChangeTracker::record() const {
    auto& ll = NLLL();
    for (std::size_t i = 0; i < paths_.size(); ++i) {
        const Stamp& b = before_[i];
        Stamp a = stampOf(paths_[i]);
        bool dir = a.exists ? a.isDir : b.isDir;
        std::string key = paths_[i];
        if (dir && key != "/") key += "/";
        if (!b.exists && a.exists) {
            ll.update(key, ChangeKind::Created);
        } else if (b.exists && !a.exists) {
            ll.update(key, ChangeKind::Deleted);
        } else if (b.exists && a.exists) {
            // A directory that stays a directory only changed its entries; those are recorded themselves.
            if (a.isDir && b.isDir && a.ino == b.ino && a.dev == b.dev) continue;
            if (a.ino != b.ino || a.dev != b.dev || a.mtime.tv_sec != b.mtime.tv_sec ||
                a.mtime.tv_nsec != b.mtime.tv_nsec)
                ll.update(key, ChangeKind::Updated);
        }
    }
}

// The error text reads "<strerror>: <path>", and the operation is logged at level 0, which passes
// at every debug level.
FsResult fail(std::string_view op, int err, const std::string& path) {
    FsResult r;
    r.ok = false;
    r.errnum = err;
    r.error = std::string(std::strerror(err)) + ": " + path;
    nlacLog(0, std::string(op) + " failed with error #" + std::to_string(err) + ": " + std::strerror(err));
    return r;
}

// Formats arguments as a quoted tuple: {"a","b"} gives ('a', 'b'), a single argument gets a
// trailing comma as ('a',), and none gives ().
std::string argsText(const std::vector<std::string>& args) {
    std::string s = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += "'" + args[i] + "'";
    }
    if (args.size() == 1) s += ",";
    return s + ")";
}

// Purely textual: a relative path is prefixed with the current directory, and empty and "." parts
// are dropped. ".." removes the previous part but never climbs above the root, and links are not
// resolved. Example: "a/../b/./c" with /tmp as the current directory gives /tmp/b/c.
std::string normalizeAbsolute(const std::string& path) {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        std::error_code ec;
        std::string cwd = fs::current_path(ec).string();
        abs = cwd + "/" + abs;
    }
    std::vector<std::string> parts;
    for (auto& c : split(abs, "/")) {
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(c);
    }
    if (parts.empty()) return "/";
    std::string out;
    for (auto& c : parts) out += "/" + c;
    return out;
}

// An error ends the walk quietly and returns the entries listed so far; links to directories are
// not descended into.
std::vector<std::string> listTree(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(it->path().string());
    return out;
}

// p is compared textually against each normalised shared temp dir, so it must already be
// normalised; it matches the dir itself or anything below it.
bool isUnderSharedTmp(const std::string& p) {
    for (const auto& t : accessSettings().sharedTmpDirs) {
        if (t.empty()) continue;
        std::string base = t == "/" ? t : normalizeAbsolute(t);
        if (p == base || startsWith(p, base + "/")) return true;
    }
    return false;
}

bool isSharedTmpRoot(const std::string& p) {
    for (const auto& t : accessSettings().sharedTmpDirs)
        if (!t.empty() && normalizeAbsolute(t) == p) return true;
    return false;
}

// A switch file counts only when it is a regular file, not a link, owned by root or by the
// effective user.
bool switchFilePresent(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    return st.st_uid == 0 || st.st_uid == ::geteuid();
}

}  // namespace access_detail

// Realpath is tried on ancestors from the longest down to the first component. The first one that
// resolves replaces that prefix, and the remaining parts are appended as written. Example: with
// /var linking to /private/var, /var/log/x gives /private/var/log/x. When no ancestor resolves,
// the normalised path is returned.
std::string resolvePath(const std::string& path) {
    std::string norm = normalizeAbsolute(path);
    if (norm == "/") return norm;
    // Resolve the longest existing ancestor; the last component stays as it is.
    auto parts = split(norm.substr(1), "/");
    for (std::size_t n = parts.size() - 1; n > 0; --n) {
        std::string anc;
        for (std::size_t i = 0; i < n; ++i) anc += "/" + parts[i];
        char buf[PATH_MAX];
        if (::realpath(anc.c_str(), buf) == nullptr) continue;
        std::string out = buf;
        if (out == "/") out.clear();
        for (std::size_t i = n; i < parts.size(); ++i) out += "/" + parts[i];
        return out;
    }
    return norm;
}

// ---- Change list -----------------------------------------------------------

namespace {

// Single letters stored in history strings; the final return covers values outside the enum.
char kindLetter(ChangeKind k) {
    switch (k) {
        case ChangeKind::Created:
            return 'c';
        case ChangeKind::Updated:
            return 'u';
        case ChangeKind::Deleted:
            return 'd';
    }
    return 'u';
}

// Each record becomes a two-element [path, time] array.
nlohmann::ordered_json recordsJson(const std::vector<ChangeRecord>& v) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& r : v) arr.push_back(nlohmann::ordered_json::array({r.path, r.time}));
    return arr;
}

// JSON with indent 2 and the separators "," and ":" (no blank after the colon).
void writeCompactIndented(const nlohmann::ordered_json& j, int depth, std::string& out) {
    // Scalars and keys use nlohmann's own dump with ASCII escaping on and invalid UTF-8 replaced,
    // so the output never throws on bad bytes.
    auto scalar = [](const nlohmann::ordered_json& v) {
        return v.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    };
    // Example: at depth 0, {"created":[]} is written as "{", a newline, two spaces plus
    // "created":[], a newline, then "}".
    std::string pad((depth + 1) * 2, ' '), closePad(depth * 2, ' ');
    if (j.is_array()) {
        if (j.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& e : j) {
            if (!first) out += ",\n";
            first = false;
            out += pad;
            writeCompactIndented(e, depth + 1, out);
        }
        out += "\n" + closePad + "]";
    } else if (j.is_object()) {
        if (j.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out += ",\n";
            first = false;
            out += pad + scalar(nlohmann::ordered_json(it.key())) + ":";
            writeCompactIndented(it.value(), depth + 1, out);
        }
        out += "\n" + closePad + "}";
    } else {
        out += scalar(j);
    }
}

// A configured directory wins. Otherwise root runs, or runs with NL_USE_ROOT_REG set, use
// /var/log/.ovsetup/ac, and other runs use the same path under home.
std::string changeListDirectory() {
    const auto& s = accessSettings();
    if (!s.changeListDir.empty()) return s.changeListDir;
    if (facts().IS_ROOT_USER || std::getenv("NL_USE_ROOT_REG") != nullptr) return "/var/log/.ovsetup/ac";
    return homeDir() + "/var/log/.ovsetup/ac";
}

// (time, letter) pairs of a history string.
std::vector<std::pair<double, char>> historyEvents(const std::string& h) {
    std::vector<std::pair<double, char>> out;
    for (const auto& e : split(h, ";")) {
        if (e.size() < 2) continue;
        char letter = e.back();
        out.emplace_back(std::strtod(e.substr(0, e.size() - 1).c_str(), nullptr), letter);
    }
    return out;
}

}  // namespace

// A function-local static: one change list per process, built on first use.
NL_LiveList& NLLL() {
    static NL_LiveList ll;
    return ll;
}

// Empty paths are ignored. The time is taken before locking. The record joins the list of its
// kind, and "<time to six decimals><letter>" is appended to the path's history, with ";" between
// events.
void NL_LiveList::update(const std::string& path, ChangeKind kind) {
    if (path.empty()) return;
    double t = nowSeconds();
    std::lock_guard lk(mu_);
    ChangeRecord rec{path, t};
    switch (kind) {
        case ChangeKind::Created:
            created_.push_back(rec);
            break;
        case ChangeKind::Updated:
            updated_.push_back(rec);
            break;
        case ChangeKind::Deleted:
            deleted_.push_back(rec);
            break;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f%c", t, kindLetter(kind));
    std::string& h = history_[path];
    if (!h.empty()) h += ";";
    h += buf;
}

// Shorthands: += records a creation, %= an update, -= a deletion.
NL_LiveList& NL_LiveList::operator+=(const std::string& path) {
    update(path, ChangeKind::Created);
    return *this;
}
NL_LiveList& NL_LiveList::operator%=(const std::string& path) {
    update(path, ChangeKind::Updated);
    return *this;
}
NL_LiveList& NL_LiveList::operator-=(const std::string& path) {
    update(path, ChangeKind::Deleted);
    return *this;
}

// Each getter returns a copy made under the lock, so callers can iterate without holding it.
std::vector<ChangeRecord> NL_LiveList::created() const {
    std::lock_guard lk(mu_);
    return created_;
}
std::vector<ChangeRecord> NL_LiveList::updated() const {
    std::lock_guard lk(mu_);
    return updated_;
}
std::vector<ChangeRecord> NL_LiveList::deleted() const {
    std::lock_guard lk(mu_);
    return deleted_;
}
std::map<std::string, std::string> NL_LiveList::history() const {
    std::lock_guard lk(mu_);
    return history_;
}

// A disabled list reports every path as present. Otherwise the path matches with or without a
// trailing slash. Misses are logged at level 2.
bool NL_LiveList::contains(const std::string& path) const {
    {
        std::lock_guard lk(mu_);
        if (disabled_) return true;
        if (history_.count(path) || history_.count(path + "/")) return true;
    }
    nlacLog(2, path + " is not in Livelist.");
    return false;
}

// Counts distinct paths in the history, not events.
std::size_t NL_LiveList::size() const {
    std::lock_guard lk(mu_);
    return history_.size();
}

// Indexes created records only. Negative indices count from the end, so -1 is the latest. Anything
// out of range gives nullopt.
std::optional<ChangeRecord> NL_LiveList::at(long long index) const {
    std::lock_guard lk(mu_);
    long long n = static_cast<long long>(created_.size());
    if (index < 0) index += n;
    if (index < 0 || index >= n) return std::nullopt;
    return created_[static_cast<std::size_t>(index)];
}

// The first creation record of exactly this string; a directory must be asked for with its
// trailing slash.
std::optional<double> NL_LiveList::creationTime(const std::string& path) const {
    std::lock_guard lk(mu_);
    for (const auto& r : created_)
        if (r.path == path) return r.time;
    return std::nullopt;
}

std::string NL_LiveList::toString() const {
    std::lock_guard lk(mu_);
    return "[Live List:" + std::to_string(created_.size()) + " created;" + std::to_string(updated_.size()) +
           " updated;" + std::to_string(deleted_.size()) + " deteted]";
}

namespace {
nlohmann::ordered_json dbJson(const std::vector<ChangeRecord>& c, const std::vector<ChangeRecord>& u,
                              const std::vector<ChangeRecord>& d,
                              const std::map<std::string, std::string>& h) {
    nlohmann::ordered_json db = nlohmann::ordered_json::object();
    db["created"] = recordsJson(c);
    db["updated"] = recordsJson(u);
    db["deleted"] = recordsJson(d);
    auto hist = nlohmann::ordered_json::object();
    for (const auto& [k, v] : h) hist[k] = v;
    db["history"] = hist;
    return db;
}
}  // namespace

// Standard nlohmann indentation, unlike the compact separators that save() writes.
std::string NL_LiveList::dump() const {
    std::lock_guard lk(mu_);
    return dbJson(created_, updated_, deleted_, history_)
        .dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

// Once disabled, exit() saves nothing and contains() answers true for every path; reset() clears
// the flag.
void NL_LiveList::disable() {
    std::lock_guard lk(mu_);
    disabled_ = true;
}

bool NL_LiveList::disabled() const {
    std::lock_guard lk(mu_);
    return disabled_;
}

// Serialises under the lock, then writes outside it to a document named after RotateLog's uuid.
// Returns that uuid, or nullopt when the directory or the write fails. RotateLog's destructor
// rewrites nllog.ini when rot leaves scope.
std::optional<std::string> NL_LiveList::save() {
    std::string text;
    {
        std::lock_guard lk(mu_);
        writeCompactIndented(dbJson(created_, updated_, deleted_, history_), 0, text);
    }
    RotateLog rot(changeListDirectory());
    if (!rot.ok()) {
        nlacLog(0, "Could not save the change list: " + rot.error());
        return std::nullopt;
    }
    auto w = dzv::writeFileAtomic(rot.documentPath(), text, 0644);
    if (!w) {
        nlacLog(0, "Could not save the change list: " + w.error);
        return std::nullopt;
    }
    return rot.uuid();
}

// The history goes to the commitHistory hook when one is connected. Anything it throws is
// swallowed, and the uuid comes back unchanged for the log line.
std::string NL_LiveList::commit(const std::string& uuid) {
    auto& hook = accessHooks().commitHistory;
    if (hook) {
        try {
            hook(history());
        } catch (...) {
        }
    }
    return uuid;
}

// Nothing is saved when disabled, and the hook runs only after a successful save.
void NL_LiveList::exit() {
    if (disabled()) return;
    auto uuid = save();
    if (!uuid) return;
    nlacLog(0, "installuuid: " + commit(*uuid));
}

// Returns the keys whose earliest event, in file or directory form, is a creation, latest-created
// first with duplicates dropped. On equal times a non-creation event wins. Example: history
// "5.000000u;6.000000c" on /x leaves /x out, since /x existed before this run created it.
std::vector<std::string> NL_LiveList::createdPaths() const {
    std::vector<ChangeRecord> created;
    std::map<std::string, std::string> hist;
    {
        std::lock_guard lk(mu_);
        created = created_;
        hist = history_;
    }
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
        const std::string& key = it->path;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        std::string bare = key.size() > 1 && key.back() == '/' ? key.substr(0, key.size() - 1) : key;
        // The earliest event on the path in either form (file or directory) must be its creation.
        std::optional<std::pair<double, char>> first;
        for (const std::string& k : {bare, bare + "/"}) {
            auto h = hist.find(k);
            if (h == hist.end()) continue;
            for (const auto& ev : historyEvents(h->second)) {
                if (!first || ev.first < first->first || (ev.first == first->first && ev.second != 'c'))
                    first = ev;
            }
        }
        if (first && first->second == 'c') out.push_back(key);
    }
    return out;
}

void NL_LiveList::reset() {
    std::lock_guard lk(mu_);
    created_.clear();
    updated_.clear();
    deleted_.clear();
    history_.clear();
    disabled_ = false;
}

// ---- Undo ------------------------------------------------------------------

bool isSystemDirectory(std::string_view path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p == "/") return true;
    return std::find(EXCLUDE_SYS_DIRS.begin(), EXCLUDE_SYS_DIRS.end(), p) != EXCLUDE_SYS_DIRS.end();
}

// Walks createdPaths() latest first, so entries made inside a created directory are tried before
// the directory itself. Each refusal is logged and listed in the report. Paths already gone are
// skipped silently. Every removal is recorded as a deletion in the list.
UndoReport undoCreated(NL_LiveList& list, const std::vector<std::string>& keep) {
    UndoReport rep;
    auto refuse = [&](const std::string& p, const std::string& why) {
        rep.refused.push_back(p);
        getLog().info("Not removing " + p + ": " + why);
    };
    for (const std::string& key : list.createdPaths()) {
        bool wantDir = key.size() > 1 && key.back() == '/';
        std::string p = wantDir ? key.substr(0, key.size() - 1) : key;
        if (p.empty() || p[0] != '/' || normalizeAbsolute(p) != p) {
            refuse(key, "not a normalised absolute path");
            continue;
        }
        if (isSystemDirectory(p)) {
            refuse(key, "system directory");
            continue;
        }
        // Fewer than two slashes means a top-level path such as /opt.
        if (std::count(p.begin(), p.end(), '/') < 2) {
            refuse(key, "fewer than two path components");
            continue;
        }
        if (std::find(keep.begin(), keep.end(), p) != keep.end()) {
            refuse(key, "kept");
            continue;
        }
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) continue;  // already gone
        bool isDir = S_ISDIR(st.st_mode);
        // A key with a trailing slash was recorded as a directory; a file now in its place, or the
        // reverse, is left alone.
        if (isDir != wantDir) {
            refuse(key, "it is no longer what this run created");
            continue;
        }
        // Never through a link planted on the way (the walk of protected trees).
        FsResult gone = isDir ? beneath::rmdir(p) : beneath::unlink(p);
        if (!gone) {
            int err = gone.errnum;
            // An error text starting with "Refusing" is reported as it stands; other errors by
            // their errno text, with ENOTEMPTY or EEXIST read as a directory that is not empty.
            if (gone.error.rfind("Refusing", 0) == 0) {
                refuse(key, gone.error);
                continue;
            }
            refuse(key, err == ENOTEMPTY || err == EEXIST ? std::string("directory not empty")
                                                          : std::string(std::strerror(err)));
            continue;
        }
        list.update(key, ChangeKind::Deleted);
        rep.removed.push_back(key);
        getLog().info("Removed " + key + " created by this run");
    }
    return rep;
}

// ---- Rotation of saved documents --------------------------------------------

std::string newUuid4() {
    // Sixteen bytes come from getrandom, retried on EINTR and on short reads; any other failure
    // throws. The version and variant bits are then set for a random (version 4) UUID. The text is
    // 36 characters, with dashes before bytes 4, 6, 8 and 10.
    unsigned char b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += hex[b[i] >> 4];
        s += hex[b[i] & 0x0F];
    }
    return s;
}

namespace {
// Names read back from nllog.ini become paths: only plain file names are used.
bool plainFileName(const std::string& n) {
    // Example: "../x" and "a/b" are rejected, so the unlink in RotateLog stays inside its
    // directory.
    if (n.empty() || n == "." || n == "..") return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}
}  // namespace

// Creates the directory and a new uuid, then loads MAX_LOG_NUM and the UUID list from nllog.ini.
// The new uuid is appended, and the oldest documents are unlinked until at most MAX_LOG_NUM
// remain. Example: max 3 with a,b,c kept unlinks a and keeps b,c,new. With max 0 or less every
// listed document is removed.
RotateLog::RotateLog(std::string dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) {
        ok_ = false;
        error_ = ec.message() + ": " + dir_;
        return;
    }
    uuid_ = newUuid4();
    if (auto ini = KvFile::load(dir_ + "/nllog.ini")) {
        if (auto m = ini->get("MAX_LOG_NUM"))
            if (auto v = parseInt(*m)) max_ = *v;
        if (auto u = ini->get("UUID"))
            for (auto& n : split(*u, ",")) {
                std::string name = trim(n);
                if (plainFileName(name)) kept_.push_back(name);
            }
    }
    if (max_ >= 1) kept_.push_back(uuid_);
    std::size_t limit = max_ > 0 ? static_cast<std::size_t>(max_) : 0;
    while (kept_.size() > limit) {
        ::unlink((dir_ + "/" + kept_.front()).c_str());
        kept_.erase(kept_.begin());
    }
}

// Only a constructor that succeeded writes back, and the UUID line is left out when max is 0 or
// less.
RotateLog::~RotateLog() {
    if (!ok_) return;
    std::string text = "MAX_LOG_NUM=" + std::to_string(max_) + "\n";
    if (max_ > 0) text += "UUID=" + join(kept_, ",") + "\n";
    auto w = dzv::writeFileAtomic(dir_ + "/nllog.ini", text, 0644);
    if (!w) nlacLog(0, "Could not write nllog.ini: " + w.error);
}

}  // namespace dzv
