// The install navigator: the state machine of the install wizard.
//
// Its state is one XML document of screen nodes in the order in which the
// wizard visits them. Every screen node names its controller (`action`), says
// whether it takes part in the walk (`showToUser`), whether it is complete
// (`stepComplete`) and holds its answer (`userAnswer`). The walk finds the
// next screen; earlier screens change the walk of later ones (skip a branch,
// pre-answer a screen, re-open everything after a changed answer). After each
// recorded answer the document is saved to the working file, which later
// becomes the resume file of an interrupted install and, at the end, the
// install record.
//
// Files: the template is read and never written. A working file is created
// from it once the brand is chosen, moved into the instance's registry folder
// when the installation starts (the resume file) and into the instance's
// installer directory when the install completes (the install record). Every
// save replaces the file whole and atomically, with mode 0600 (the document
// holds answers). While a navigator uses a file it holds an exclusive lock on
// the lock file beside it (".<name>.lock"), so a second run (root or not)
// cannot adopt the same document; the lock goes with the file when it moves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/xmltree.h"

namespace dzv {

// Attribute names and values of navigator documents.
inline constexpr const char* NAV_ATTR_ID = "Id";
inline constexpr const char* NAV_ATTR_ACTION = "action";
inline constexpr const char* NAV_ATTR_SHOW = "showToUser";
inline constexpr const char* NAV_ATTR_COMPLETE = "stepComplete";
inline constexpr const char* NAV_ATTR_ANSWER = "userAnswer";
inline constexpr const char* NAV_ATTR_RECOMMENDED = "recommended";
inline constexpr const char* NAV_ATTR_EXISTING = "existing";
inline constexpr const char* NAV_ATTR_VALUE = "value";
inline constexpr const char* NAV_ATTR_ROM_STATUS = "romStatus";
inline constexpr const char* NAV_ATTR_INPUT_ID_LIST = "inputidlist";
inline constexpr const char* NAV_TAG_INSTEXISTING = "instexisting";
inline constexpr const char* NAV_TAG_PHASE = "Phase";
inline constexpr const char* NAV_TRUE = "True";
inline constexpr const char* NAV_FALSE = "False";

// The file name of resume files and install records.
inline constexpr const char* NAV_INSTANCE_XML_NAME = "install.xml";

// A navigator file could not be read or parsed (constructor only; the other
// operations report expected failures in their result).
class NavigatorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Result of a file operation: ok, or the message to show. `path` is the file
// the operation produced (createNewInstanceXml, moveXMLFile).
struct NavResult {
    bool ok = true;
    std::string error;
    std::string path;
    explicit operator bool() const { return ok; }
};

// An exclusive, non-blocking flock(2) on ".<name>.lock" beside a navigator
// file, held until destruction. flock works the same for root, and the lock
// belongs to the open file description: a second open of the same file, in
// this process or another, is refused. The lock file is removed on release.
class NavigatorFileLock {
public:
    // Answers nullptr when another holder has the lock. Throws std::system_error
    // when the lock file cannot be created.
    static std::unique_ptr<NavigatorFileLock> tryAcquire(const std::string& navigatorPath);
    ~NavigatorFileLock();
    NavigatorFileLock(const NavigatorFileLock&) = delete;
    NavigatorFileLock& operator=(const NavigatorFileLock&) = delete;

    const std::string& lockPath() const { return lockPath_; }
    // The lock file's path for a navigator file.
    static std::string lockPathFor(const std::string& navigatorPath);

private:
    NavigatorFileLock(std::string lockPath, int fd) : lockPath_(std::move(lockPath)), fd_(fd) {}
    std::string lockPath_;
    int fd_ = -1;
};

// Description of a new element for createXMLTag: the element name and its
// attributes in order.
struct TagDescription {
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// dumpValueInXmlNode's settings: child key -> attributes to set, in order.
using NodeSettings = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

class XMLHandler {
public:
    // Loads the template (no file given) or the named file, read-only: saves
    // write nothing until a working file exists. Throws NavigatorError with
    // "Input XML Files provided doesn't exists" for a missing file and a
    // message naming the file and the parser's error for a malformed one.
    explicit XMLHandler(std::optional<std::string> inputFile = std::nullopt);
    ~XMLHandler();
    XMLHandler(const XMLHandler&) = delete;
    XMLHandler& operator=(const XMLHandler&) = delete;

    // ---- files ----
    // Copies the template to a new working file named with the current time in
    // seconds since the epoch (INSTALLXMLLOCATION), locks it and uses it for
    // every later save. The in-memory document is kept as it is.
    NavResult createNewInstanceXml();
    NavResult createNewInstanceXml(std::int64_t epochSeconds);
    // Adopts an earlier document (resume): locks it, parses it, makes the
    // document element the current node. Fails with "Instance xml <path>
    // already in use" when another holder has the file or it is not writable;
    // a malformed document fails with a message naming the file. On failure
    // the navigator is left as it was.
    NavResult useExistingInstanceXml(const std::string& path);
    // Replaces the document with one parsed from text; no file changes.
    NavResult useUpgradeXmlString(std::string_view text);
    // Saves, then moves the working file to newPath (locking it there) and
    // answers the new path. Without a working file yet, the document is written
    // to newPath as a new working file (the template is never moved).
    NavResult moveXMLFile(const std::string& newPath);
    // Moves the document into the instance's registry folder as its resume file.
    NavResult moveToResumeFile(const std::string& instance);
    // Moves the document into an installer directory as the install record; an
    // older record there is first renamed to "install.xml.<pid>".
    NavResult moveToInstallRecord(const std::string& installerDir);
    // Saves the whole document to the working file (atomically, mode 0600).
    // Writes nothing while there is no working file (answers ok); after close()
    // answers a failure, which callers at completion may ignore.
    NavResult updateXml();
    // Releases the working file; later saves fail harmlessly.
    void close();
    bool isClosed() const { return closed_; }

    // The working file (the template's path until a working file exists).
    const std::string& xmlFileLocation() const { return xmlFileLocation_; }
    bool hasWorkingFile() const { return working_; }

    // ---- the tree ----
    xml::Element& root() { return *doc_; }
    const xml::Element& root() const { return *doc_; }
    xml::Element* currentNode() const { return current_; }
    // Makes a node of this document the current node (std::invalid_argument otherwise).
    void setCurrentNode(xml::Element* node);
    // The parent of a node of this document; nullptr for the document element.
    xml::Element* parentOf(const xml::Element* node) const;

    // ---- walk ----
    // Moves to the next screen and answers its action; nullopt when no
    // actionable screen is left anywhere.
    std::optional<std::string> getNextAction();
    // The first node below the current one (document order) that is shown and
    // incomplete, whatever its action and group; it becomes current.
    xml::Element* getNextUnfinished();
    // Every node from `node` onward (document order) that has a completion mark
    // gets "False"; saves; `node` becomes current.
    void setBelowNodeAsIncomplete(xml::Element* node);
    // Every node below `node` whose key is not excepted and that has a
    // completion mark gets "True". No save.
    void skipAllChildNodes(xml::Element* node, const std::vector<std::string>& exceptList = {});

    // ---- lookup and answers ----
    // The first node below `parent` (the document element by default) named `key`.
    xml::Element* findNode(std::string_view key, const xml::Element* parent = nullptr) const;
    // The attribute of the node with that key (of the current node without a
    // key); nullopt when the node or the attribute is missing.
    std::optional<std::string> getAttribute(std::string_view name = NAV_ATTR_ANSWER,
                                            std::optional<std::string_view> key = std::nullopt) const;
    xml::Element* recommendNode(std::string_view key, std::string answer);
    xml::Element* unrecommendNode(std::string_view key);
    bool isCurrentNodeRecommended() const;
    bool isNodeRecommended(std::string_view key) const;
    bool isNodeRecommended(const xml::Element* node) const;
    // Sets attributes on direct children of `parent`. Every key must name a
    // direct child, else std::invalid_argument and nothing changes.
    void dumpValueInXmlNode(xml::Element* parent, const NodeSettings& settings);

    // ---- building the document ----
    static std::unique_ptr<xml::Element> createXMLTag(const TagDescription& description);
    // Appends `child` as the last child of `parent`; with uniqueChilds, first
    // removes every child of `parent` with the same name and the same
    // attributes. Answers the adopted element.
    xml::Element* appendTag(xml::Element* parent, std::unique_ptr<xml::Element> child,
                            bool uniqueChilds = false);
    void removeChildTag(xml::Element* parent);
    std::string getXMLAsString(const xml::Element* node = nullptr) const;
    // The same text with every answer of a secret-named screen or field masked;
    // use it whenever a document goes to the log.
    std::string getMaskedXmlString(const xml::Element* node = nullptr) const;

private:
    xml::Element* searchBelow(xml::Element* from) const;
    void requireNode(const xml::Element* node, const char* what) const;
    // Keeps currentNode valid before `doomed` (a direct child of its parent) is removed.
    void retreatCurrentFrom(const xml::Element* doomed);
    void adopt(std::unique_ptr<xml::Element> doc);
    NavResult writeTo(const std::string& path) const;

    std::unique_ptr<xml::Element> doc_;
    xml::Element* current_ = nullptr;
    std::string templateLocation_;  // the file loaded at construction
    std::string xmlFileLocation_;
    bool working_ = false;  // xmlFileLocation_ is a working file of ours
    bool closed_ = false;
    std::unique_ptr<NavigatorFileLock> lock_;
};

// Masks the answers of secret screens in a navigator (sub-)tree's text: a node
// whose key or Id is a secret name has its userAnswer masked; a node with an
// inputidlist has the values of its secret fields masked. Secret-named
// attributes and registered secret values are masked as everywhere.
std::string maskNavigatorXml(const xml::Element& node);

// ---- paths ----
// The working file's path for a creation time.
std::string navigatorWorkingPath(std::int64_t epochSeconds);
// <NLREG>/Orvane/<instance>/install.xml; nullopt for an invalid instance name.
std::optional<std::string> navigatorResumePath(const std::string& instance);
// <installerDir>/install.xml
std::string navigatorRecordPath(const std::string& installerDir);
// Removes an instance's resume file. Answers false for an invalid instance
// name or when the file exists and cannot be removed.
bool removeResumeFile(const std::string& instance);

// ---- roles-installer progress ----
// Called with a screen's romStatus when the walk moves to it. The services
// module installs the recorder that writes it to the registry; without one the
// status is only logged.
void setRomStatusRecorder(std::function<void(const std::string&)> recorder);
bool hasRomStatusRecorder();

// ---- the process-wide navigator ----
// Throws std::logic_error when none was created.
XMLHandler& installNavigator();
bool hasInstallNavigator();
// Installs (or with nullptr drops) the process-wide navigator.
void setInstallNavigator(std::unique_ptr<XMLHandler> navigator);

}  // namespace dzv
