// Readers of the group and passwd files, and the lookups that use the
// system's database when it answers and these readers otherwise.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/strutil.h"

namespace dzv {

namespace {

// The text is trimmed before parsing, so " 1000 " gives 1000. Negative or unparsable text gives
// nullopt, which makes both parsers drop the whole line.
std::optional<long long> parseId(const std::string& s) {
    auto v = parseInt(trim(s));
    if (!v || *v < 0) return std::nullopt;
    return v;
}

// Splits on "\n" and trims each line. Only lines longer than minLength reach fn; with minLength 3,
// "a::" (three characters) never reaches it.
template <class Entry, class Fn>
void eachLine(std::string_view text, std::size_t minLength, Fn&& fn) {
    for (const auto& raw : split(text, "\n")) {
        std::string line = trim(raw);
        if (line.size() <= minLength) continue;  // blank and short lines are skipped, reading goes on
        fn(line);
    }
}

}  // namespace

// A line is kept only when it splits into exactly four colon fields and the third holds a
// non-negative gid. Members are the non-empty trimmed names of the comma-separated fourth field.
// An input where no line qualifies gives nullopt, the same as an empty one.
std::optional<Group> Group::parse(std::string_view text) {
    Group g;
    eachLine<GroupEntry>(text, 3, [&](const std::string& line) {
        auto f = split(line, ":");
        if (f.size() != 4) return;
        auto gid = parseId(f[2]);
        if (!gid) return;
        GroupEntry e{f[0], f[1], *gid, {}};
        for (const auto& m : split(f[3], ",")) {
            std::string name = trim(m);
            if (!name.empty()) e.gr_mem.push_back(name);
        }
        g.entries_.push_back(std::move(e));
        // The maps hold indexes rather than pointers because a later push_back may reallocate
        // entries_. emplace keeps the first entry for a repeated gid or name, so a later duplicate
        // is never returned by the lookups.
        std::size_t i = g.entries_.size() - 1;
        g.byId_.emplace(g.entries_[i].gr_gid, i);
        g.byName_.emplace(g.entries_[i].gr_name, i);
    });
    if (g.entries_.empty()) return std::nullopt;
    return g;
}

// Gives nullopt both when the file cannot be opened and when no line in it is usable.
std::optional<Group> Group::read(const std::string& path) {
    auto text = readFile(path);
    if (!text) return std::nullopt;
    return parse(*text);
}

std::optional<GroupEntry> Group::getgrgid(long long gid) const {
    auto it = byId_.find(gid);
    if (it == byId_.end()) return std::nullopt;
    return entries_[it->second];
}

std::optional<GroupEntry> Group::getgrnam(const std::string& name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) return std::nullopt;
    return entries_[it->second];
}

// Uses the same scheme as Group::parse for passwd lines. A line needs exactly seven fields, and
// both the uid and the gid must parse as non-negative; otherwise it is dropped.
std::optional<User> User::parse(std::string_view text) {
    User u;
    eachLine<PasswdEntry>(text, 6, [&](const std::string& line) {
        auto f = split(line, ":");
        if (f.size() != 7) return;
        auto uid = parseId(f[2]);
        auto gid = parseId(f[3]);
        if (!uid || !gid) return;
        u.entries_.push_back(PasswdEntry{f[0], f[1], *uid, *gid, f[4], f[5], f[6]});
        std::size_t i = u.entries_.size() - 1;
        u.byId_.emplace(u.entries_[i].pw_uid, i);
        u.byName_.emplace(u.entries_[i].pw_name, i);
    });
    if (u.entries_.empty()) return std::nullopt;
    return u;
}

std::optional<User> User::read(const std::string& path) {
    auto text = readFile(path);
    if (!text) return std::nullopt;
    return parse(*text);
}

std::optional<PasswdEntry> User::getpwuid(long long uid) const {
    auto it = byId_.find(uid);
    if (it == byId_.end()) return std::nullopt;
    return entries_[it->second];
}

std::optional<PasswdEntry> User::getpwnam(const std::string& name) const {
    auto it = byName_.find(name);
    if (it == byName_.end()) return std::nullopt;
    return entries_[it->second];
}

// ---- Lookups ---------------------------------------------------------------

namespace {

// g_mu guards the three flags below, and the first-lookup probes run while holding it.
std::mutex g_mu;
// When set, this value decides both group and user lookups and overrides the probes.
std::optional<bool> g_forced;      // set by tests
std::optional<bool> g_groupFiles;  // decided on first group lookup
std::optional<bool> g_userFiles;   // decided on first user lookup

// Null string pointers in the system record become empty strings. gr_mem is copied up to its null
// terminator.
GroupEntry fromSystem(const struct group& g) {
    GroupEntry e{
        g.gr_name ? g.gr_name : "", g.gr_passwd ? g.gr_passwd : "", static_cast<long long>(g.gr_gid), {}};
    for (char** m = g.gr_mem; m && *m; ++m) e.gr_mem.emplace_back(*m);
    return e;
}

PasswdEntry fromSystem(const struct passwd& p) {
    return PasswdEntry{p.pw_name ? p.pw_name : "",       p.pw_passwd ? p.pw_passwd : "",
                       static_cast<long long>(p.pw_uid), static_cast<long long>(p.pw_gid),
                       p.pw_gecos ? p.pw_gecos : "",     p.pw_dir ? p.pw_dir : "",
                       p.pw_shell ? p.pw_shell : ""};
}

// Calls a reentrant lookup (getgrgid_r and kin), growing the buffer while it says
// ERANGE, and converts the record before the buffer it points into goes away.
template <class Rec, class Lookup>
auto lookupEntry(Lookup lookup) -> std::optional<decltype(fromSystem(std::declval<const Rec&>()))> {
    // Starts at 16384 bytes and doubles on each ERANGE, for eight attempts in all, so the last try
    // uses 16384 * 128 = 2097152 bytes. If the eighth attempt also says ERANGE, the loop ends with
    // nullopt.
    std::vector<char> buf(16384);
    for (int tries = 0; tries < 8; ++tries) {
        Rec rec{};
        Rec* res = nullptr;
        int rc = lookup(&rec, buf.data(), buf.size(), &res);
        if (rc == ERANGE) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // Any other non-zero code, or success with a null result (no such entry), gives nullopt,
        // so errors and absence look the same.
        if (rc != 0 || !res) return std::nullopt;
        return fromSystem(rec);
    }
    return std::nullopt;
}

std::optional<GroupEntry> sysGrgid(long long gid) {
    // A negative id would wrap when cast to gid_t, so it is refused before any call.
    if (gid < 0) return std::nullopt;
    return lookupEntry<struct group>([gid](struct group* g, char* b, size_t n, struct group** r) {
        return ::getgrgid_r(static_cast<gid_t>(gid), g, b, n, r);
    });
}

std::optional<GroupEntry> sysGrnam(const std::string& name) {
    // name is captured by reference; that holds because lookupEntry calls the lambda before
    // sysGrnam returns.
    return lookupEntry<struct group>([&name](struct group* g, char* b, size_t n, struct group** r) {
        return ::getgrnam_r(name.c_str(), g, b, n, r);
    });
}

std::optional<PasswdEntry> sysPwuid(long long uid) {
    if (uid < 0) return std::nullopt;
    return lookupEntry<struct passwd>([uid](struct passwd* p, char* b, size_t n, struct passwd** r) {
        return ::getpwuid_r(static_cast<uid_t>(uid), p, b, n, r);
    });
}

std::optional<PasswdEntry> sysPwnam(const std::string& name) {
    return lookupEntry<struct passwd>([&name](struct passwd* p, char* b, size_t n, struct passwd** r) {
        return ::getpwnam_r(name.c_str(), p, b, n, r);
    });
}

// Decides once whether group lookups read the file: if the system cannot answer for gid 0, files
// are used. The result stays until setUseFileUserDatabase clears it, even if the system starts
// answering later.
bool groupFiles() {
    std::lock_guard lk(g_mu);
    if (g_forced) return *g_forced;
    if (!g_groupFiles) g_groupFiles = !sysGrgid(0).has_value();
    return *g_groupFiles;
}

bool userFiles() {
    std::lock_guard lk(g_mu);
    if (g_forced) return *g_forced;
    if (!g_userFiles) g_userFiles = !sysPwuid(0).has_value();
    return *g_userFiles;
}

// The files are read anew for each lookup: they are small, and a group or user
// made during the run must be found afterwards.
std::optional<Group> groupFile() { return Group::read(accessSettings().groupFile); }
std::optional<User> userFile() { return User::read(accessSettings().passwdFile); }

}  // namespace

// true or false forces both lookups to that choice, and nullopt returns to probing. Clearing the
// cached decisions makes the next lookup probe again.
void setUseFileUserDatabase(std::optional<bool> useFiles) {
    std::lock_guard lk(g_mu);
    g_forced = useFiles;
    g_groupFiles.reset();
    g_userFiles.reset();
}

namespace grp {
// In file mode a missing, unreadable or empty group file gives nullopt, just as an unknown gid
// does.
std::optional<GroupEntry> getgrgid(long long gid) {
    if (!groupFiles()) return sysGrgid(gid);
    auto g = groupFile();
    return g ? g->getgrgid(gid) : std::nullopt;
}
std::optional<GroupEntry> getgrnam(const std::string& name) {
    if (!groupFiles()) return sysGrnam(name);
    auto g = groupFile();
    return g ? g->getgrnam(name) : std::nullopt;
}
std::vector<GroupEntry> getgrall() {
    if (!groupFiles()) {
        std::vector<GroupEntry> out;
        // The lock is held from setgrent to endgrent, so two calls cannot interleave on the
        // cursor, and each listing starts from the beginning.
        static std::mutex enumMu;  // the enumeration calls share one cursor
        std::lock_guard lk(enumMu);
        ::setgrent();
        while (struct group* g = ::getgrent()) out.push_back(fromSystem(*g));
        ::endgrent();
        return out;
    }
    auto g = groupFile();
    return g ? g->getgrall() : std::vector<GroupEntry>{};
}
}  // namespace grp

namespace pwd {
// Uses the same selection as grp::getgrgid. The user decision is made separately, by probing uid 0
// in userFiles.
std::optional<PasswdEntry> getpwuid(long long uid) {
    if (!userFiles()) return sysPwuid(uid);
    auto u = userFile();
    return u ? u->getpwuid(uid) : std::nullopt;
}
std::optional<PasswdEntry> getpwnam(const std::string& name) {
    if (!userFiles()) return sysPwnam(name);
    auto u = userFile();
    return u ? u->getpwnam(name) : std::nullopt;
}
// Mirrors grp::getgrall, with the passwd enumeration calls under their own lock.
std::vector<PasswdEntry> getpwall() {
    if (!userFiles()) {
        std::vector<PasswdEntry> out;
        static std::mutex enumMu;
        std::lock_guard lk(enumMu);
        ::setpwent();
        while (struct passwd* p = ::getpwent()) out.push_back(fromSystem(*p));
        ::endpwent();
        return out;
    }
    auto u = userFile();
    return u ? u->getpwall() : std::vector<PasswdEntry>{};
}
}  // namespace pwd

}  // namespace dzv
