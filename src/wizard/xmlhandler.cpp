/*
 * Keeps the installer's navigator XML document in memory and on disk, and walks it to choose the
 * next action. The constructor parses a template; createNewInstanceXml or useExistingInstanceXml
 * then ties the document to a working file guarded by a NavigatorFileLock, and only after that
 * does updateXml write anything. moveXMLFile and its two wrappers move the working file and its
 * lock, and close drops the lock and refuses later saves or moves. The walk functions share the
 * current_ node: they move it, and every removal of a subtree first pulls it back out of that
 * subtree. One process-wide slot holds the install navigator, and the ROM status recorder sits in
 * the run context behind a mutex.
 */
#include "wizard/xmlhandler.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include <algorithm>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/runcontext.h"

namespace dzv {

namespace {

// Owner read and write only. Used for lock files and for every navigator file written here.
constexpr mode_t NAV_FILE_MODE = 0600;

// Gives "." when there is no slash and "/" for a name directly under the root. For example,
// "/a/b.xml" gives "/a" and "/x" gives "/".
std::string dirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path without a slash is returned whole, and a trailing slash gives an empty name.
std::string baseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Navigator files hold answers: take group and other access away, without
// following a link planted at the path.
void restrictMode(const std::string& path) {
    beneath::Location loc = beneath::locate(path);
    if (!loc) return;
    // O_NOFOLLOW makes the open fail on a symbolic link at the leaf, so a link's target never has
    // its mode changed. Every failure here is ignored.
    int fd = ::openat(loc.dirfd(), loc.leaf(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // Acts only on regular files with some group or other bit set. The 07700 mask keeps the owner
    // and special bits, so 0644 becomes 0600.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 07700);
    ::close(fd);
}

// Flushes the directory's entries so a rename or a new file in it reaches the disk. Errors are
// ignored.
void syncDir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

NavResult failure(std::string message) {
    NavResult r;
    r.ok = false;
    r.error = std::move(message);
    return r;
}

std::string inUseMessage(const std::string& path) {
    return fmt::format("Instance xml {} already in use", path);
}

// Every element below `from` (not `from` itself), a parent before its
// children; iterative, so no document shape can exhaust the stack.
std::vector<xml::Element*> descendants(const xml::Element* from) {
    // Uses an explicit stack of (element, next child index) pairs. Each step emits the next child
    // and pushes it, which gives preorder. For a root with children A (holding a1) and B, the
    // result is A, a1, B.
    std::vector<xml::Element*> out;
    std::vector<std::pair<const xml::Element*, std::size_t>> stack;
    stack.emplace_back(from, 0);
    while (!stack.empty()) {
        const xml::Element* e = stack.back().first;
        std::size_t i = stack.back().second;
        if (i >= e->childCount()) {
            stack.pop_back();
            continue;
        }
        stack.back().second = i + 1;
        xml::Element* c = e->child(i);
        out.push_back(c);
        stack.emplace_back(c, 0);
    }
    return out;
}

// Counts ancestors, so the document element has depth 0.
std::size_t depthOf(const xml::Element* e) {
    std::size_t d = 0;
    for (; e && e->parent(); e = e->parent()) ++d;
    return d;
}

// Counts the element itself as level 1, so a leaf gives 1 and an element with children gives 2.
// appendTag uses it with depthOf.
std::size_t heightOf(const xml::Element& e) {
    std::size_t h = 0;
    std::vector<std::pair<const xml::Element*, std::size_t>> stack{{&e, 1}};
    while (!stack.empty()) {
        auto [n, level] = stack.back();
        stack.pop_back();
        h = std::max(h, level);
        for (std::size_t i = 0; i < n->childCount(); ++i) stack.emplace_back(n->child(i), level + 1);
    }
    return h;
}

bool isTrueAttr(const xml::Element& e, const char* name) { return e.get(name, "") == NAV_TRUE; }
bool isFalseAttr(const xml::Element& e, const char* name) { return e.get(name, "") == NAV_FALSE; }

// Order does not matter: the attribute lists are copies that get sorted, so neither element
// changes. Lists of different sizes are rejected before any sort.
bool sameAttributes(const xml::Element& a, const xml::Element& b) {
    auto x = a.attributes();
    auto y = b.attributes();
    if (x.size() != y.size()) return false;
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    return x == y;
}

std::mutex& recorderMutex() {
    static std::mutex m;
    return m;
}

// The recorder's slot in the run context.
struct RomStatusRecorder {
    std::function<void(const std::string&)> record;
};

// The recorder is kept in the run context's RomStatusRecorder part, not in a file-level global.
std::function<void(const std::string&)>& romRecorder() { return runContext().part<RomStatusRecorder>().record; }

// Copies the recorder under the lock and calls it after the lock is released. A recorder that
// calls setRomStatusRecorder or hasRomStatusRecorder therefore does not block on this
// non-recursive mutex.
void recordRomStatus(const std::string& status) {
    std::function<void(const std::string&)> r;
    {
        std::lock_guard lk(recorderMutex());
        r = romRecorder();
    }
    if (r) {
        r(status);
    } else {
        getLog().debug("Roles installer status {} (no recorder installed)", status);
    }
}

// Holds the process-wide navigator that installNavigator returns and setInstallNavigator replaces.
std::unique_ptr<XMLHandler>& navigatorSlot() {
    static std::unique_ptr<XMLHandler> slot;
    return slot;
}

}  // namespace

// ---- NavigatorFileLock ---------------------------------------------------------

std::string NavigatorFileLock::lockPathFor(const std::string& navigatorPath) {
    std::string dir = dirOf(navigatorPath);
    // The lock file is a hidden sibling: "/var/x/nav.xml" gives "/var/x/.nav.xml.lock". The "/"
    // directory is dropped so that "/nav.xml" gives "/.nav.xml.lock" rather than a double slash.
    return (dir == "/" ? "" : dir) + "/." + baseOf(navigatorPath) + ".lock";
}

// Returns null when another holder has the lock, or after eight rounds that each lost a race with
// a release. Open errors and lock errors other than EINTR throw std::system_error.
std::unique_ptr<NavigatorFileLock> NavigatorFileLock::tryAcquire(const std::string& navigatorPath) {
    const std::string lp = lockPathFor(navigatorPath);
    // A holder removes the lock file while releasing; a contender that opened
    // the removed file retries with the new one. Bounded.
    for (int attempt = 0; attempt < 8; ++attempt) {
        OpenResult opened = beneath::open(lp, O_RDWR | O_CREAT | O_NOFOLLOW, NAV_FILE_MODE);
        // An error number of 0 is replaced by EPERM, so the exception always carries a nonzero
        // code.
        if (!opened)
            throw std::system_error(opened.result.errnum ? opened.result.errnum : EPERM, std::generic_category(),
                                    "cannot open lock file " + opened.result.error);
        int fd = opened.fd.release();
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int e = errno;
            ::close(fd);
            // Another holder has the lock: gives up at once rather than waiting.
            if (e == EWOULDBLOCK) return nullptr;
            if (e == EINTR) continue;
            throw std::system_error(e, std::generic_category(), "cannot lock " + lp);
        }
        struct stat held {
        }, named{};
        // The lock counts only if the locked descriptor is still the file named by the lock path.
        // If a holder unlinked the file between our open and flock, the device or inode differs,
        // or stat fails, so the descriptor is closed and the loop opens a fresh file.
        if (::fstat(fd, &held) == 0 && ::stat(lp.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return std::unique_ptr<NavigatorFileLock>(new NavigatorFileLock(lp, fd));
        ::close(fd);
    }
    return nullptr;
}

// Unlinking comes before close. A contender that gets the flock after the close then finds the
// path gone or replaced and retries, so it never trusts the old inode.
NavigatorFileLock::~NavigatorFileLock() {
    if (fd_ >= 0) {
        (void)beneath::unlink(lockPath_);  // while still held, see tryAcquire
        ::close(fd_);
    }
}

// ---- XMLHandler: construction and files -----------------------------------------------

XMLHandler::XMLHandler(std::optional<std::string> inputFile) {
    // Without an input file the template location is used. Both locations start at the template,
    // and working_ stays false until a working file exists, so saves cannot overwrite the
    // template.
    templateLocation_ = inputFile ? *inputFile : facts().INSTALLTEMPLATEXMLLOCATION;
    xmlFileLocation_ = templateLocation_;
    if (!isRegularFile(templateLocation_)) {
        if (inputFile) throw NavigatorError("Input XML Files provided doesn't exists");
        throw NavigatorError(fmt::format("Navigator template {} doesn't exist", templateLocation_));
    }
    auto parsed = xml::parseFile(templateLocation_);
    if (!parsed)
        throw NavigatorError(fmt::format("Navigator document {} is not a valid XML document: {}",
                                         templateLocation_, parsed.error));
    // Both failures above throw NavigatorError, so a constructed handler always holds a parsed
    // document.
    adopt(std::move(parsed.root));
}

XMLHandler::~XMLHandler() = default;

// Replacing the document frees the old tree, so current_ is reset to the new document element and
// never points into the old one.
void XMLHandler::adopt(std::unique_ptr<xml::Element> doc) {
    doc_ = std::move(doc);
    current_ = doc_.get();
}

NavResult XMLHandler::writeTo(const std::string& path) const {
    xml::SerializeOptions opts;
    opts.declaration = true;
    // Writes the whole document with an XML declaration. restrictMode then clears group and other
    // bits on the result.
    auto w = writeFileAtomic(path, xml::toString(*doc_, opts), NAV_FILE_MODE);
    if (!w) {
        getLog().error("Failed to save the navigator document: {}", w.error);
        return failure(w.error);
    }
    restrictMode(path);
    NavResult r;
    r.path = path;
    return r;
}

NavResult XMLHandler::createNewInstanceXml() {
    return createNewInstanceXml(wallSeconds());
}

// The path comes from the epoch seconds. Two runs in the same second get the same path, and the
// lock makes the second fail with the "already in use" message.
NavResult XMLHandler::createNewInstanceXml(std::int64_t epochSeconds) {
    const std::string path = navigatorWorkingPath(epochSeconds);
    std::unique_ptr<NavigatorFileLock> lock;
    try {
        lock = NavigatorFileLock::tryAcquire(path);
    } catch (const std::system_error& e) {
        return failure(fmt::format("Cannot create the navigator file {}: {}", path, e.what()));
    }
    // The lock is taken before the template copy is written, so the copy never overwrites a file
    // another run holds.
    if (!lock) return failure(inUseMessage(path));
    auto content = readFile(templateLocation_);
    if (!content) return failure(fmt::format("Cannot read the navigator template {}", templateLocation_));
    auto w = writeFileAtomic(path, *content, NAV_FILE_MODE);
    if (!w) return failure(fmt::format("Cannot create the navigator file: {}", w.error));
    restrictMode(path);
    // Handler state changes only after the copy is written. After any earlier failure the handler
    // is unchanged, and the local lock is released when it goes out of scope.
    lock_ = std::move(lock);
    xmlFileLocation_ = path;
    working_ = true;
    closed_ = false;
    getLog().info("Navigator working file {} created", path);
    NavResult r;
    r.path = path;
    return r;
}

NavResult XMLHandler::useExistingInstanceXml(const std::string& path) {
    if (!isRegularFile(path)) return failure(fmt::format("Instance xml {} doesn't exist", path));
    // A file without write access is reported as in use.
    if (::access(path.c_str(), W_OK) != 0) return failure(inUseMessage(path));
    std::unique_ptr<NavigatorFileLock> lock;
    // A file whose lock this handler already holds is not locked again: flock on a second
    // descriptor would conflict with our own lock and fail.
    const bool alreadyOurs = lock_ && lock_->lockPath() == NavigatorFileLock::lockPathFor(path);
    if (!alreadyOurs) {
        try {
            lock = NavigatorFileLock::tryAcquire(path);
        } catch (const std::system_error& e) {
            getLog().warning("Cannot lock {}: {}", path, e.what());
            return failure(inUseMessage(path));
        }
        if (!lock) return failure(inUseMessage(path));
    }
    // Parsing comes after locking. On a parse error the old document and lock stay, and the newly
    // taken lock is released.
    auto parsed = xml::parseFile(path);
    if (!parsed)
        return failure(fmt::format("Instance xml {} is not a valid XML document: {}", path, parsed.error));
    adopt(std::move(parsed.root));
    if (lock) lock_ = std::move(lock);
    restrictMode(path);
    xmlFileLocation_ = path;
    working_ = true;
    closed_ = false;
    getLog().info("Using the existing navigator document {}", path);
    // Answers are masked in the debug dump.
    getLog().debug("Navigator document: {}", maskNavigatorXml(*doc_));
    NavResult r;
    r.path = path;
    return r;
}

// Replaces only the document. The file location, working_ and the lock are untouched, so later
// saves go to the working file already in use, if there is one.
NavResult XMLHandler::useUpgradeXmlString(std::string_view text) {
    auto parsed = xml::parseString(text);
    if (!parsed)
        return failure(fmt::format("The navigator document is not a valid XML document: {}", parsed.error));
    adopt(std::move(parsed.root));
    return {};
}

NavResult XMLHandler::moveXMLFile(const std::string& newPath) {
    if (closed_) return failure(fmt::format("The navigator file {} is closed", xmlFileLocation_));
    // Moving to the working file's own path is just a save in place.
    if (working_ && newPath == xmlFileLocation_) {
        auto r = updateXml();
        r.path = newPath;
        return r;
    }
    std::unique_ptr<NavigatorFileLock> lock;
    try {
        lock = NavigatorFileLock::tryAcquire(newPath);
    } catch (const std::system_error& e) {
        return failure(fmt::format("Cannot move the navigator file to {}: {}", newPath, e.what()));
    }
    if (!lock) return failure(inUseMessage(newPath));

    // A navigator file that appears where none was is this run's: a rollback
    // of the instance may remove it again.
    struct stat before {};
    const bool existed = ::lstat(newPath.c_str(), &before) == 0;
    if (!existed) NLLL().update(newPath, ChangeKind::Created);

    // Not working yet: the template is left alone and the document is written to the new path.
    if (!working_) {
        // Nothing to move yet: the template stays where it is and the document
        // becomes a working file at the new place.
        auto w = writeTo(newPath);
        if (!w) return w;
    } else {
        // Saves first so the rename carries up-to-date content.
        if (auto s = updateXml(); !s) return s;
        if (FsResult moved = beneath::rename(xmlFileLocation_, newPath); !moved) {
            // rename cannot cross file systems and reports EXDEV. Any other error ends the move
            // with the old file in place.
            if (moved.errnum != EXDEV)
                return failure(fmt::format("Cannot move {} to {}: {}", xmlFileLocation_, newPath, moved.error));
            // Another file system: write the saved document there, then drop the old file.
            auto w = writeTo(newPath);
            if (!w) return w;
            (void)beneath::unlink(xmlFileLocation_);
        }
        restrictMode(newPath);
        // Both directories are synced so the new name and the removal of the old one reach the
        // disk.
        syncDir(dirOf(newPath));
        syncDir(dirOf(xmlFileLocation_));
    }
    // Logged before xmlFileLocation_ is overwritten below, so the old path still appears in the
    // message.
    getLog().info("Navigator file moved from {} to {}", xmlFileLocation_, newPath);
    // Replacing lock_ destroys the old lock, which unlinks the old lock file.
    lock_ = std::move(lock);
    xmlFileLocation_ = newPath;
    working_ = true;
    NavResult r;
    r.path = newPath;
    return r;
}

NavResult XMLHandler::moveToResumeFile(const std::string& instance) {
    auto path = navigatorResumePath(instance);
    // navigatorResumePath rejects the name, so there is no path to move to.
    if (!path) return failure(fmt::format("Invalid instance name {}", instance));
    return moveXMLFile(*path);
}

NavResult XMLHandler::moveToInstallRecord(const std::string& installerDir) {
    const std::string dest = navigatorRecordPath(installerDir);
    // Keeps an earlier record, unless it is the file being worked on. The record is renamed to
    // "<dest>.<pid>", for example ".../name.4321", before the move would replace it.
    if (!(working_ && dest == xmlFileLocation_)) {
        struct stat st {};
        if (::lstat(dest.c_str(), &st) == 0) {
            std::string aside = fmt::format("{}.{}", dest, ::getpid());
            if (FsResult moved = beneath::rename(dest, aside); !moved)
                return failure(fmt::format("Cannot move {} aside: {}", dest, moved.error));
            getLog().info("Earlier install record moved to {}", aside);
        }
    }
    return moveXMLFile(dest);
}

// After close, saves fail. Before a working file exists, nothing is written and an empty result is
// returned.
NavResult XMLHandler::updateXml() {
    if (closed_) {
        getLog().debug("Navigator save after close of {} ignored", xmlFileLocation_);
        return failure(fmt::format("The navigator file {} is closed", xmlFileLocation_));
    }
    if (!working_) return {};
    return writeTo(xmlFileLocation_);
}

// Releases the lock, which removes the lock file. The navigator file stays on disk, but later
// saves and moves fail.
void XMLHandler::close() {
    lock_.reset();
    closed_ = true;
}

// ---- the tree -------------------------------------------------------------------------

void XMLHandler::requireNode(const xml::Element* node, const char* what) const {
    // Throws std::invalid_argument for null, or for an element outside this document, such as one
    // kept from a replaced tree.
    if (!node || !doc_->isAncestorOf(node))
        throw std::invalid_argument(fmt::format("{}: the node is not part of the navigator document", what));
}

void XMLHandler::setCurrentNode(xml::Element* node) {
    requireNode(node, "setCurrentNode");
    current_ = node;
}

xml::Element* XMLHandler::parentOf(const xml::Element* node) const {
    // Null for the document element or for a foreign node, which ends the bubble-up walk in
    // getNextAction.
    if (!node || node == doc_.get() || !doc_->isAncestorOf(node)) return nullptr;
    return node->parent();
}

void XMLHandler::retreatCurrentFrom(const xml::Element* doomed) {
    // Called before a subtree is detached. If current_ lies inside the subtree, it moves to the
    // subtree's parent, so it never points at a freed element.
    if (doomed->isAncestorOf(current_)) current_ = doomed->parent();
}

// ---- walk ---------------------------------------------------------------------------------

xml::Element* XMLHandler::searchBelow(xml::Element* from) const {
    // Visits in preorder, so a parent's skip is known before its children are seen. An
    // instexisting element is a condition: unless its parent's existing attribute equals its
    // value, the element and everything below it are skipped. The condition element itself is
    // never returned. The first element with show true, complete false and an action wins, and its
    // ROM status is recorded.
    std::unordered_set<const xml::Element*> skipped;
    for (xml::Element* n : descendants(from)) {
        const xml::Element* parent = n->parent();
        if (skipped.count(parent)) {
            skipped.insert(n);
            continue;
        }
        if (n->tag() == NAV_TAG_INSTEXISTING) {
            auto existing = parent->get(NAV_ATTR_EXISTING);
            auto value = n->get(NAV_ATTR_VALUE);
            if (!existing || !value || *existing != *value) skipped.insert(n);
            continue;
        }
        if (isTrueAttr(*n, NAV_ATTR_SHOW) && isFalseAttr(*n, NAV_ATTR_COMPLETE) && n->has(NAV_ATTR_ACTION)) {
            if (auto rom = n->get(NAV_ATTR_ROM_STATUS)) recordRomStatus(*rom);
            return n;
        }
    }
    return nullptr;
}

std::optional<std::string> XMLHandler::getNextAction() {
    if (xml::Element* found = searchBelow(current_)) {
        current_ = found;
        // A leaf is marked complete as soon as it is chosen. A node with children stays incomplete
        // until the walk bubbles out of it.
        if (found->childCount() == 0) found->set(NAV_ATTR_COMPLETE, NAV_TRUE);
        return found->get(NAV_ATTR_ACTION);
    }
    // Bubble up: leave the current node complete and look below its parent.
    // Each round moves one level up, so the loop ends at the document element.
    for (std::size_t guard = 0; guard <= xml::MAX_DEPTH * 2; ++guard) {
        // Only elements that already carry the complete attribute get it set; no new attribute is
        // added.
        if (current_->has(NAV_ATTR_COMPLETE)) current_->set(NAV_ATTR_COMPLETE, NAV_TRUE);
        xml::Element* parent = parentOf(current_);
        if (!parent) return std::nullopt;
        current_ = parent;
        if (xml::Element* found = searchBelow(current_)) {
            current_ = found;
            return found->get(NAV_ATTR_ACTION);
        }
    }
    throw std::runtime_error("navigator walk: document nested too deep");
}

// Ignores actions and instexisting conditions, and takes the first shown, incomplete element below
// current_. When none is found, current_ is unchanged.
xml::Element* XMLHandler::getNextUnfinished() {
    for (xml::Element* n : descendants(current_)) {
        if (isTrueAttr(*n, NAV_ATTR_SHOW) && isFalseAttr(*n, NAV_ATTR_COMPLETE)) {
            current_ = n;
            return n;
        }
    }
    return nullptr;
}

// "Below" means document order: every element from node to the end of the document is reset, not
// only node's subtree. For siblings A, B and C with node B, the reset covers B, its children and
// C, but not A. The save result is ignored.
void XMLHandler::setBelowNodeAsIncomplete(xml::Element* node) {
    requireNode(node, "setBelowNodeAsIncomplete");
    bool reached = node == doc_.get();
    if (reached && doc_->has(NAV_ATTR_COMPLETE)) doc_->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    for (xml::Element* n : descendants(doc_.get())) {
        if (n == node) reached = true;
        if (reached && n->has(NAV_ATTR_COMPLETE)) n->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    }
    updateXml();
    current_ = node;
}

// node itself is untouched. An excepted element keeps its state, but its own descendants are still
// marked, because the list is flat.
void XMLHandler::skipAllChildNodes(xml::Element* node, const std::vector<std::string>& exceptList) {
    requireNode(node, "skipAllChildNodes");
    for (xml::Element* n : descendants(node)) {
        if (std::find(exceptList.begin(), exceptList.end(), n->tag()) != exceptList.end()) continue;
        if (n->has(NAV_ATTR_COMPLETE)) n->set(NAV_ATTR_COMPLETE, NAV_TRUE);
    }
}

// ---- lookup and answers -----------------------------------------------------------------------

xml::Element* XMLHandler::findNode(std::string_view key, const xml::Element* parent) const {
    // Returns the first match in preorder below parent, excluding parent itself, and searches from
    // the document element when parent is null.
    for (xml::Element* n : descendants(parent ? parent : doc_.get()))
        if (n->tag() == key) return n;
    return nullptr;
}

std::optional<std::string> XMLHandler::getAttribute(std::string_view name,
                                                    std::optional<std::string_view> key) const {
    const xml::Element* node = key ? findNode(*key) : current_;
    if (!node) return std::nullopt;
    return node->get(name);
}

// complete is set false so the walk stops at the node again. Returns null when no element has the
// tag.
xml::Element* XMLHandler::recommendNode(std::string_view key, std::string answer) {
    xml::Element* node = findNode(key);
    if (!node) return nullptr;
    node->set(NAV_ATTR_ANSWER, std::move(answer));
    node->set(NAV_ATTR_RECOMMENDED, NAV_TRUE);
    node->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    return node;
}

xml::Element* XMLHandler::unrecommendNode(std::string_view key) {
    xml::Element* node = findNode(key);
    if (!node) return nullptr;
    node->set(NAV_ATTR_ANSWER, "");
    node->set(NAV_ATTR_RECOMMENDED, NAV_FALSE);
    node->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    return node;
}

bool XMLHandler::isCurrentNodeRecommended() const { return isNodeRecommended(current_); }

bool XMLHandler::isNodeRecommended(std::string_view key) const { return isNodeRecommended(findNode(key)); }

bool XMLHandler::isNodeRecommended(const xml::Element* node) const {
    return node != nullptr && isTrueAttr(*node, NAV_ATTR_RECOMMENDED);
}

// Two passes: every key is first resolved to the first direct child with that tag. A missing child
// throws before any attribute changes, so the document is left untouched.
void XMLHandler::dumpValueInXmlNode(xml::Element* parent, const NodeSettings& settings) {
    requireNode(parent, "dumpValueInXmlNode");
    std::vector<xml::Element*> targets;
    for (const auto& [key, attrs] : settings) {
        xml::Element* target = nullptr;
        for (std::size_t i = 0; i < parent->childCount() && !target; ++i)
            if (parent->child(i)->tag() == key) target = parent->child(i);
        if (!target)
            throw std::invalid_argument(
                fmt::format("navigator node <{}> has no child <{}>", parent->tag(), key));
        targets.push_back(target);
    }
    for (std::size_t i = 0; i < settings.size(); ++i)
        for (const auto& [name, value] : settings[i].second) targets[i]->set(name, value);
}

// ---- building the document ----------------------------------------------------------------------

std::unique_ptr<xml::Element> XMLHandler::createXMLTag(const TagDescription& description) {
    auto e = std::make_unique<xml::Element>(description.tag);
    for (const auto& [name, value] : description.attributes) e->set(name, value);
    return e;
}

xml::Element* XMLHandler::appendTag(xml::Element* parent, std::unique_ptr<xml::Element> child,
                                    bool uniqueChilds) {
    requireNode(parent, "appendTag");
    if (!child) throw std::invalid_argument("appendTag: no element to append");
    // With the parent at depth d and the child's height h, the deepest new element lands at depth
    // d+h, which must stay below MAX_DEPTH. For example, a parent at depth 3 and a child of height
    // 2 gives 5.
    if (depthOf(parent) + heightOf(*child) >= xml::MAX_DEPTH)
        throw std::invalid_argument("appendTag: the navigator document would be nested too deep");
    // Drops every existing child with the same tag and the same attribute set, in any order, so
    // repeated appends do not pile up duplicates.
    if (uniqueChilds) {
        for (xml::Element* c : parent->children()) {
            if (c->tag() == child->tag() && sameAttributes(*c, *child)) {
                retreatCurrentFrom(c);
                parent->detach(c);
            }
        }
    }
    return parent->append(std::move(child));
}

void XMLHandler::removeChildTag(xml::Element* parent) {
    requireNode(parent, "removeChildTag");
    // current_ is pulled out of every child before the children are freed.
    for (xml::Element* c : parent->children()) retreatCurrentFrom(c);
    parent->clearChildren();
}

std::string XMLHandler::getXMLAsString(const xml::Element* node) const {
    return xml::toString(node ? *node : *doc_);
}

std::string XMLHandler::getMaskedXmlString(const xml::Element* node) const {
    return maskNavigatorXml(node ? *node : *doc_);
}

// ---- free functions ------------------------------------------------------------------------------

std::string maskNavigatorXml(const xml::Element& node) {
    // Works on a clone, so the live document keeps its answers. An answer is masked whole when the
    // tag or the id attribute is a secret name. Otherwise, for multi-field answers, names and
    // values are paired by position, and values beyond the shorter list stay as they are. The text
    // then passes through maskXml and the registered-secret masking.
    auto copy = node.clone();
    for (xml::Element* e : copy->iter()) {
        auto answer = e->get(NAV_ATTR_ANSWER);
        if (!answer || answer->empty()) continue;
        auto id = e->get(NAV_ATTR_ID);
        if (isSecretName(e->tag()) || (id && isSecretName(*id))) {
            e->set(NAV_ATTR_ANSWER, SECRET_MASK);
            continue;
        }
        if (auto fields = e->get(NAV_ATTR_INPUT_ID_LIST)) {
            auto names = split(*fields, INPUT_FIELD_NAME_SEP);
            auto values = split(*answer, INPUT_FIELD_VALUE_SEP);
            bool changed = false;
            for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
                if (isSecretName(trim(names[i])) && !values[i].empty()) {
                    values[i] = SECRET_MASK;
                    changed = true;
                }
            }
            if (changed) e->set(NAV_ATTR_ANSWER, join(values, INPUT_FIELD_VALUE_SEP));
        }
    }
    return maskRegisteredSecrets(maskXml(xml::toString(*copy)));
}

std::string navigatorWorkingPath(std::int64_t epochSeconds) {
    // Every "%s" in the configured location becomes the seconds value.
    return replaceAll(facts().INSTALLXMLLOCATION, "%s", std::to_string(epochSeconds));
}

std::optional<std::string> navigatorResumePath(const std::string& instance) {
    if (!isValidInstanceName(instance)) return std::nullopt;
    return instanceRegistryDir(instance) + "/" + NAV_INSTANCE_XML_NAME;
}

// Trailing slashes are trimmed: "/opt/x/" gives "/opt/x/" plus the name, and "/" gives "/" plus
// the name.
std::string navigatorRecordPath(const std::string& installerDir) {
    std::string dir = installerDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return (dir == "/" ? "" : dir) + "/" + NAV_INSTANCE_XML_NAME;
}

// True when the file was removed or was already absent. False for an invalid instance name or any
// other unlink error.
bool removeResumeFile(const std::string& instance) {
    auto path = navigatorResumePath(instance);
    if (!path) return false;
    FsResult gone = beneath::unlink(*path);
    if (gone) {
        getLog().info("Removed the resume file {}", *path);
        return true;
    }
    if (gone.errnum == ENOENT) return true;
    getLog().error("Cannot remove the resume file {}: {}", *path, gone.error);
    return false;
}

// An empty function removes the recorder, and recordRomStatus then only logs.
void setRomStatusRecorder(std::function<void(const std::string&)> recorder) {
    std::lock_guard lk(recorderMutex());
    romRecorder() = std::move(recorder);
}

bool hasRomStatusRecorder() {
    std::lock_guard lk(recorderMutex());
    return static_cast<bool>(romRecorder());
}

XMLHandler& installNavigator() {
    // Throws std::logic_error before setInstallNavigator has run. The reference is valid until the
    // slot is replaced.
    auto& slot = navigatorSlot();
    if (!slot) throw std::logic_error("the install navigator has not been created");
    return *slot;
}

bool hasInstallNavigator() { return navigatorSlot() != nullptr; }

// Replacing the slot destroys the previous handler, and with it that handler's file lock.
void setInstallNavigator(std::unique_ptr<XMLHandler> navigator) { navigatorSlot() = std::move(navigator); }

}  // namespace dzv
