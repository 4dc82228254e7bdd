// Guarded file access: the installer's own versions of the file operations it
// uses (namespace `guarded`), each recording what it created, updated or
// deleted in the process-wide change list `NLLL()`; the access lists read from
// ac.xml that decide which paths may get a new mode/owner or may be deleted
// during an uninstall; and undo of the paths a run created.
//
// Every other module creates, copies, moves and removes files through
// `guarded::...` so that the change list knows every path the run made; a
// rollback trusts that list (undoCreated()).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dzv {

// ---- Results ---------------------------------------------------------------

struct FsResult {
    bool ok = true;
    bool skipped = false;  // a permission change left out by the path filter (ok stays true)
    int errnum = 0;        // errno of the failed system call
    std::string error;     // "<strerror>: <path>" when !ok
    explicit operator bool() const { return ok; }
};

// An owned file descriptor, closed on destruction.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.release()) {}
    FileDescriptor& operator=(FileDescriptor&& o) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

struct OpenResult {
    FsResult result;
    FileDescriptor fd;
    explicit operator bool() const { return result.ok; }
};

// ---- Change list -----------------------------------------------------------

struct ChangeRecord {
    std::string path;  // directories end in "/"
    double time = 0;   // seconds since the epoch, with fraction
};

enum class ChangeKind { Created, Updated, Deleted };

class NL_LiveList {
public:
    // Appends (path, now) to the list of that kind and extends the path's history.
    // An empty path records nothing.
    void update(const std::string& path, ChangeKind kind = ChangeKind::Updated);
    NL_LiveList& operator+=(const std::string& path);  // created
    NL_LiveList& operator%=(const std::string& path);  // updated
    NL_LiveList& operator-=(const std::string& path);  // deleted

    std::vector<ChangeRecord> created() const;
    std::vector<ChangeRecord> updated() const;
    std::vector<ChangeRecord> deleted() const;
    // path -> "<time %.6f><c|u|d>;..." one entry per event
    std::map<std::string, std::string> history() const;

    // True when disabled, or when the path (or the path followed by "/") has a history.
    bool contains(const std::string& path) const;
    // Number of paths with a history.
    std::size_t size() const;
    // An entry of the created list (negative counts from the end); nullopt when out of range.
    std::optional<ChangeRecord> at(long long index) const;
    // Creation time of a path in the created list.
    std::optional<double> creationTime(const std::string& path) const;
    // "[Live List:<n> created;<n> updated;<n> deteted]"
    std::string toString() const;
    // The record as JSON text, indent 2.
    std::string dump() const;

    void disable();
    bool disabled() const;

    // Writes the record under the rotating set of saved documents; returns the new
    // document's UUID, nullopt (logged) when it could not be written.
    std::optional<std::string> save();
    // Merges the history into the instance registry through the registry committer
    // (see AccessHooks); every failure is ignored. Returns the UUID.
    std::string commit(const std::string& uuid);
    // End of run: unless disabled, commit(save()) and log "installuuid: %s".
    void exit();

    // Paths this run brought into existence, newest first: created paths whose
    // first recorded event is their creation (a path that existed before the run
    // and was deleted and made again is not listed), each listed once.
    std::vector<std::string> createdPaths() const;

    // Empties the list and enables it again (tests and fresh starts only).
    void reset();

private:
    mutable std::mutex mu_;
    std::vector<ChangeRecord> created_, updated_, deleted_;
    std::map<std::string, std::string> history_;
    bool disabled_ = false;
};

// The process-wide change list.
NL_LiveList& NLLL();

// ---- Undo of created paths -------------------------------------------------

struct UndoReport {
    std::vector<std::string> removed;  // removed, in removal order
    std::vector<std::string> refused;  // system directories, short paths, non-empty directories, failures
};

// Removes the paths the list records as created by this run, newest first:
// files and links are unlinked, directories removed only when empty. Never
// removes a system directory or a path with fewer than two components. Each
// removal and refusal is logged; removals are recorded as deletions. Paths in
// `keep` (for example the log the run is writing) stay, and so do their
// directories.
UndoReport undoCreated(NL_LiveList& list = NLLL(), const std::vector<std::string>& keep = {});

// True for "/" and the excluded system directories (compared without trailing "/").
bool isSystemDirectory(std::string_view path);

// ---- Saved documents rotation ----------------------------------------------

// Opens the rotation of saved change documents in `dir` (created when missing):
// draws a fresh UUID, reads nllog.ini (MAX_LOG_NUM, default 8; UUID, oldest
// first), appends the new UUID when the maximum is at least 1 and deletes the
// oldest documents beyond the maximum. The destructor writes nllog.ini back.
class RotateLog {
public:
    explicit RotateLog(std::string dir);
    ~RotateLog();
    RotateLog(const RotateLog&) = delete;
    RotateLog& operator=(const RotateLog&) = delete;
    const std::string& uuid() const { return uuid_; }
    std::string documentPath() const { return dir_ + "/" + uuid_; }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    std::string dir_, uuid_, error_;
    long long max_ = 8;
    std::vector<std::string> kept_;
    bool ok_ = true;
};

// Random version-4 UUID in canonical text form.
std::string newUuid4();

// ---- Access lists ----------------------------------------------------------

// One list of ac.xml: the paths whose operation attribute ("chmod" or "delete")
// equals "1" (allow, "whitelist") or "0" (deny, "blacklist"), for binary set
// "any" or the environment's BINARYSET_ID. Read and formatted on first use;
// a missing or unreadable ac.xml throws std::runtime_error then.
class NL_AccessControl {
public:
    NL_AccessControl(std::string op, bool allow);
    const std::string& op() const { return op_; }
    const std::string& type() const { return type_; }
    std::size_t size();
    const std::vector<std::string>& rawlist();
    const std::vector<std::string>& list();
    std::vector<std::string> list_slash_asterisk();
    // The list holds the path or the path with "/", or an entry "<prefix>/*" has
    // the path at or below <prefix>.
    bool contains(const std::string& path);
    // Forget the loaded lists (tests).
    void reset();

private:
    void load();
    std::string op_, type_;
    bool allow_;
    std::recursive_mutex mu_;
    bool loaded_ = false;
    std::vector<std::string> raw_, list_;
};

NL_AccessControl& NLWL();  // allow, chmod
NL_AccessControl& NLBL();  // deny, chmod
NL_AccessControl& NLWD();  // allow, delete
NL_AccessControl& NLBD();  // deny, delete

// The `path` of every File element below a root child whose binarySetId is "any"
// or `binarySetId`, whose `op` attribute equals "1" (allow) or "0". nullopt when
// the text is not well-formed XML.
std::optional<std::vector<std::string>> parseAccessXml(std::string_view xml, std::string_view op, bool allow,
                                                       std::string_view binarySetId);

// Fills the {name} placeholders of an ac.xml path (see AccessHooks).
std::string formatAccessPath(const std::string& raw);

// The path filter around a mode/owner change ("chmod") or a removal ("delete").
// True when the operation may run on `path`.
bool pathFilterAllows(const std::string& path, std::string_view op = "chmod");

// ---- Settings and hooks ----------------------------------------------------

// Fixed paths (settable for tests) and the links to modules that build on this one.
struct AccessSettings {
    std::string tmpAcXml = "/tmp/ac.xml";
    std::string defaultAcXml = "resources/config/ac.xml";  // relative: under the current directory
    std::string unlockSwitch = "/tmp/nlpkgadd_unlock_nonlac";
    std::string groupFile = "/etc/group";
    std::string passwdFile = "/etc/passwd";
    // Directory of saved change documents; empty: "/var/log/.ovsetup/ac" for the
    // super-user (or with NL_USE_ROOT_REG), else var/log/.ovsetup/ac in the home directory.
    std::string changeListDir;
    // Shared temporary directories: files created there get O_EXCL|O_NOFOLLOW.
    std::vector<std::string> sharedTmpDirs = {"/tmp", "/var/tmp"};
};
AccessSettings& accessSettings();

struct AccessHooks {
    // An answers attribute by name (nullopt when not set).
    std::function<std::optional<std::string>(const std::string&)> answer;
    // A registry value of the instance: (key path, value name).
    std::function<std::optional<std::string>(const std::string&, const std::string&)> registryValue;
    // Merges the change history into the instance registry key Installer/Access.
    std::function<void(const std::map<std::string, std::string>&)> commitHistory;
};
AccessHooks& accessHooks();

// Forgets cached decisions (debug level, user database choice) and loaded lists.
void resetAccessCaches();

// The module's debug message: to the install log at debug level with "[NLAC] ",
// only when `level` (0..3) is at most the module's debug level.
void nlacLog(int level, std::string_view msg);

// Absolute, normalised path; the parent directory resolved through links, the
// last component kept as it is (a link is the link, not its target).
std::string resolvePath(const std::string& path);

// Archives may hold only regular files, directories, hard links and symbolic
// links: the reason a member of another type (libarchive's AE_IF* value) is
// refused, nullopt when it is allowed.
std::optional<std::string> archiveMemberTypeProblem(unsigned fileType, bool hardLink);

// ---- Guarded operations ----------------------------------------------------

namespace guarded {

// open(2) with O_CLOEXEC. Under a shared temporary directory a creating open
// gets O_EXCL|O_NOFOLLOW and a writing open O_NOFOLLOW.
OpenResult open(const std::string& path, int flags, mode_t mode = 0644);
FsResult mkdir(const std::string& path, mode_t mode = 0755);
// Creates the directory and its missing parents; each created level is recorded.
FsResult makedirs(const std::string& path, mode_t mode = 0755, bool existOk = true);
FsResult remove(const std::string& path);  // a file or link
FsResult unlink(const std::string& path);
FsResult symlink(const std::string& target, const std::string& linkPath);
// Content and mode (copy), plus times (copy2), content only (copyfile). An
// existing directory as destination receives the source's name (not copyfile).
// The new file is written beside the destination and renamed over it.
FsResult copy(const std::string& src, const std::string& dst);
FsResult copy2(const std::string& src, const std::string& dst);
FsResult copyfile(const std::string& src, const std::string& dst);
// Removes a tree without following links; a link as the top is refused.
FsResult rmtree(const std::string& path);
// Renames (copy and remove across file systems); an existing directory as
// destination receives the source's name.
FsResult move(const std::string& src, const std::string& dst);
// Copies a tree to a new directory. symlinks=true copies links as links;
// otherwise their targets are copied (link cycles are refused).
FsResult copytree(const std::string& src, const std::string& dst, bool symlinks = false);
// Whole-file replacement through writeFileAtomic (see foundation/atomicfile.h
// for `keepMask`).
FsResult writeFileAtomic(const std::string& path, std::string_view content, mode_t newMode = 0644,
                         mode_t keepMask = 07777);
// Extracts a tar archive below destDir; members with absolute names, ".." or
// links leaving the tree fail the extraction before anything is written.
FsResult extractall(const std::string& archive, const std::string& destDir);

// Mode and owner changes through the path filter, never through a link
// (a link's own mode is left alone; its owner is changed on the link itself).
FsResult chmod(const std::string& path, mode_t mode);
FsResult chown(const std::string& path, uid_t uid, gid_t gid);
// The same over a tree; links are never followed. dirMode/fileMode nullopt: unchanged.
FsResult chmodTree(const std::string& root, std::optional<mode_t> dirMode, std::optional<mode_t> fileMode);
FsResult chownTree(const std::string& root, uid_t uid, gid_t gid);

}  // namespace guarded

// ---- Group and user readers ------------------------------------------------

struct GroupEntry {
    std::string gr_name;
    std::string gr_passwd;
    long long gr_gid = 0;
    std::vector<std::string> gr_mem;
};

struct PasswdEntry {
    std::string pw_name;
    std::string pw_passwd;
    long long pw_uid = 0;
    long long pw_gid = 0;
    std::string pw_gecos;
    std::string pw_dir;
    std::string pw_shell;
};

// Reader of a group file. Lines (trimmed) longer than 3 characters of the form
// name:passwd:gid:members; other lines and malformed ones are skipped; the first
// entry for an id and the first for a name win.
class Group {
public:
    // nullopt when the file cannot be read or holds no entry.
    static std::optional<Group> read(const std::string& path);
    static std::optional<Group> parse(std::string_view text);
    std::optional<GroupEntry> getgrgid(long long gid) const;
    std::optional<GroupEntry> getgrnam(const std::string& name) const;
    const std::vector<GroupEntry>& getgrall() const { return entries_; }

private:
    std::vector<GroupEntry> entries_;
    std::map<long long, std::size_t> byId_;
    std::map<std::string, std::size_t> byName_;
};

// Reader of a passwd file: name:passwd:uid:gid:gecos:dir:shell, lines longer than 6 characters.
class User {
public:
    static std::optional<User> read(const std::string& path);
    static std::optional<User> parse(std::string_view text);
    std::optional<PasswdEntry> getpwuid(long long uid) const;
    std::optional<PasswdEntry> getpwnam(const std::string& name) const;
    const std::vector<PasswdEntry>& getpwall() const { return entries_; }

private:
    std::vector<PasswdEntry> entries_;
    std::map<long long, std::size_t> byId_;
    std::map<std::string, std::size_t> byName_;
};

// The lookups other modules call: the system database when it answers for id 0,
// else the file readers (decided once). nullopt: no such group/user.
namespace grp {
std::optional<GroupEntry> getgrgid(long long gid);
std::optional<GroupEntry> getgrnam(const std::string& name);
std::vector<GroupEntry> getgrall();
}  // namespace grp
namespace pwd {
std::optional<PasswdEntry> getpwuid(long long uid);
std::optional<PasswdEntry> getpwnam(const std::string& name);
std::vector<PasswdEntry> getpwall();
}  // namespace pwd
// Tests: force the file readers (true) or the system database (false); nullopt decides again.
void setUseFileUserDatabase(std::optional<bool> useFiles);

}  // namespace dzv
