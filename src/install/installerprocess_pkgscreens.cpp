/*
 * Checks the answers of the package screens (mail server agent partitions, DB2 and snapshot
 * directories, replication cache, SAP, jump start, Cassandra, the archive object server), stores
 * each accepted answer in the answers, and records it on the screen's navigator node before saving
 * the install document. Each check refuses with a localized message and changes nothing, or
 * accepts and records. The system probes (LVM and udev tools, free space, ports in use, object
 * store credentials) are called only through packageScreenProbes, one set per run context. The
 * mail server partitions live in one numbered map per agent type and are mirrored on their nodes
 * as "partition<n>" attributes. restorePackageScreenAnswers reads the recorded answers back for a
 * resumed run and registers the decrypted passwords for masking again.
 */
#include "install/installerprocess_pkgscreens.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "install/installscreens.h"
#include "install/objectstore.h"
#include "installmodel/answers.h"
#include "installmodel/passwords.h"
#include "registry/instances.h"
#include "wizard/xmlhandler.h"
#include "foundation/runcontext.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// True when any byte is below 0x20 or is DEL; the cast to unsigned char lets UTF-8 bytes above
// 0x7f pass, so only tabs, line breaks and other controls are refused.
bool hasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A lone "/" is kept: "/opt/a//" becomes "/opt/a", "//" becomes "/", and "/" stays "/".
std::string stripTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// A plain, normalised absolute path outside the system directories: such an
// answer may become a directory the installer creates and a registry value.
bool isPlainAbsolutePath(const std::string& dir) {
    // Relative paths and paths holding a control character are refused first.
    if (!startsWith(dir, "/") || hasControl(dir)) return false;
    // Comparing with the normalised form refuses ".", ".." and doubled slashes: "/opt/../etc"
    // normalises to "/etc" and "/opt//a" to "/opt/a", so neither matches. Callers pass paths
    // already stripped of trailing slashes, so the normal form is stripped the same way before
    // comparing.
    if (stripTrailingSlashes(fs::path(dir).lexically_normal().string()) != dir) return false;
    return !isSystemDirectory(dir);
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool isDirectory(const std::string& dir) {
    std::error_code ec;
    return fs::is_directory(dir, ec);
}

// The nearest existing ancestor of a path (the path itself when it exists).
std::string existingAncestor(std::string path) {
    // Walks up the parents until one exists: "/data/new/cache" with only "/data" present gives
    // "/data". This lets free space be measured for a directory not created yet. A path with no
    // existing parent, or an empty path, ends at "/".
    std::error_code ec;
    while (!path.empty() && path != "/" && !fs::exists(path, ec)) path = fs::path(path).parent_path().string();
    return path.empty() ? std::string("/") : path;
}

// The whole text must be consumed: "8080x" and "+80" give nullopt, and a value too large for int
// gives nullopt through the error code. "-1" parses to -1 and is left for the range check to
// refuse.
std::optional<int> parsePort(const std::string& text) {
    int port = 0;
    const char* b = text.data();
    const char* e = b + text.size();
    auto [p, ec] = std::from_chars(b, e, port);
    if (ec != std::errc() || p != e) return std::nullopt;
    return port;
}

// The port checks of the object server's screens: given, a number in range, free.
ScreenResult checkPort(const std::string& given) {
    // Checks run in order: blank gives the no-port message, a non-number or a value outside
    // 1..PORT_HIGH_RANGE_NUMBER gives the range message ("0" fails here), and only a number in
    // range is probed for use.
    const std::string t = trim(given);
    if (t.empty()) return ScreenResult::refuse(getLocalizedString("NO_PORT_NUM_ERR_MSG"));
    auto port = parsePort(t);
    if (!port || *port < 1 || *port > PORT_HIGH_RANGE_NUMBER)
        return ScreenResult::refuse(formatLocalizedString("PORT_RANGE_ERR_MSG", {t}));
    if (packageScreenProbes().portInUse(*port))
        return ScreenResult::refuse(formatLocalizedString("PORT_NUM_IN_USE", {t}));
    return ScreenResult::accept();
}

// Any type other than the document and DM types, unknown strings included, selects the database
// map.
DominoMap& answerMapOf(const std::string& type) {
    Answers& a = inputs();
    if (type == DOMINO_TYPE_DOC) return a.lndocmap;
    if (type == DOMINO_TYPE_DM) return a.lndmmap;
    return a.lndbmap;
}

// Every partition of an agent on its screen's node ("partition<n>" = home, name, data), so a
// resumed run gets them all back: the partition screen's node holds one answer, the last typed.
constexpr std::string_view PARTITION_ATTR = "partition";

// Accepts only "partition" followed by one or more digits: "partition07" gives 7, while
// "partition" and "partition2a" give nullopt. The bound is checked before each multiply, so n
// stays far below int overflow.
std::optional<int> partitionNumberOf(const std::string& attr) {
    if (attr.size() <= PARTITION_ATTR.size() || attr.compare(0, PARTITION_ATTR.size(), PARTITION_ATTR) != 0)
        return std::nullopt;
    int n = 0;
    for (char c : attr.substr(PARTITION_ATTR.size())) {
        if (c < '0' || c > '9' || n > 100000) return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return n;
}

// Rewrites the node's partition attributes from the map: every old "partition<n>" is removed, the
// other attributes are put back in their order, then one attribute is written per map entry. A
// partition dropped from the map therefore disappears from the node. Example: entry 2 with home
// /opt/b, partition p2 and data /d2 becomes partition2 holding those three joined by the field
// separator.
void recordDominoPartitions(xml::Element* node, const DominoMap& map) {
    if (!node) return;
    std::vector<xml::Element::Attribute> kept;
    for (const auto& attr : node->attributes())
        if (!partitionNumberOf(attr.first)) kept.push_back(attr);
    node->clearAttributes();
    for (auto& [name, value] : kept) node->set(name, std::move(value));
    for (const auto& [n, p] : map)
        node->set(fmt::format("{}{}", PARTITION_ATTR, n), join(std::vector<std::string>{p.home, p.partition, p.data}, INPUT_FIELD_VALUE_SEP));
}

// The partition screens' nodes of an agent type in the install document.
std::vector<xml::Element*> dominoInputNodes(const std::string& agentType) {
    // Nodes without lnAgentType count as the database type; the list is empty when there is no
    // install navigator.
    std::vector<xml::Element*> nodes;
    if (!hasInstallNavigator()) return nodes;
    for (xml::Element* n : installNavigator().root().iter())
        if (n->tag() == "DominoInput" && n->get("lnAgentType", DOMINO_TYPE_DB) == agentType) nodes.push_back(n);
    return nodes;
}

// nullptr when the screens run without silent arguments; the type selects a map the same way
// answerMapOf does.
const DominoMap* silentMapOf(const std::string& type) {
    const auto& args = installScreensMode().args;
    if (!args) return nullptr;
    if (type == DOMINO_TYPE_DOC) return &args->lndocmap;
    if (type == DOMINO_TYPE_DM) return &args->lndmmap;
    return &args->lndbmap;
}

// The first failing check is returned: the home must be a plain absolute existing directory, the
// partition name must be non-blank without control characters, and the data directory is checked
// like the home. Messages show the trimmed, stripped path.
ScreenResult checkDominoPartition(const DominoInstance& p) {
    const std::string home = stripTrailingSlashes(trim(p.home));
    const std::string data = stripTrailingSlashes(trim(p.data));
    if (!isPlainAbsolutePath(home) || !isDirectory(home))
        return ScreenResult::refuse(formatLocalizedString("DOMINO_HOME_NOT_VALID", {home}));
    if (trim(p.partition).empty() || hasControl(p.partition))
        return ScreenResult::refuse(getLocalizedString("DOMINO_PARTITION_EMPTY"));
    if (!isPlainAbsolutePath(data) || !isDirectory(data))
        return ScreenResult::refuse(formatLocalizedString("DOMINO_DATA_NOT_VALID", {data}));
    return ScreenResult::accept();
}

std::string joinValues(const std::vector<std::string>& values) { return join(values, INPUT_FIELD_VALUE_SEP); }

// The installer's encrypted form of a typed password (registered for masking first).
std::optional<std::string> protect(const std::string& clear) {
    // The clear text is registered for masking before encryption, so it is masked even when
    // encryption fails; nullopt when the result is an error or carries no value.
    registerSecretValue(clear);
    auto enc = installEncrypt(clear);
    if (!enc || !enc.value) return std::nullopt;
    return *enc.value;
}

}  // namespace

// Each path probe answers true as soon as one listed path exists; a path that cannot be checked
// counts as absent.
PackageScreenProbes defaultPackageScreenProbes() {
    PackageScreenProbes p;
    auto anyExists = [](std::initializer_list<const char*> paths) {
        for (const char* path : paths) {
            std::error_code ec;
            if (fs::exists(path, ec)) return true;
        }
        return false;
    };
    p.hasLvm = [anyExists] { return anyExists({"/sbin/lvm", "/usr/sbin/lvm", "/usr/bin/lvm"}); };
    p.hasUdev = [anyExists] { return anyExists({"/sbin/udevadm", "/usr/sbin/udevadm", "/usr/bin/udevadm", "/bin/udevadm"}); };
    // Free space is asked of the nearest existing ancestor, so a path that does not exist yet
    // still gets a figure.
    p.freeMegabytes = [](const std::string& path) { return getFreeSpace(existingAncestor(path)); };
    p.portInUse = [](int port) { return isPortNumberInUse(port); };
    p.verifyObjectStore = [](const std::string& user, const std::string& password, const std::string& host) {
        return verifyObjectStoreCredentials(user, password, host);
    };
    return p;
}

// One Holder per run context, built from the defaults on first use; the returned reference is
// mutable, so a caller may replace a probe for the rest of the run.
PackageScreenProbes& packageScreenProbes() {
    struct Holder {
        PackageScreenProbes probes = defaultPackageScreenProbes();
    };
    return runContext().part<Holder>().probes;
}

// The answer is set on the node even without a navigator; a failed save is only logged, and the
// caller still accepts the screen.
void recordPackageScreenAnswer(xml::Element* node, const std::string& answer) {
    if (node) node->set(NAV_ATTR_ANSWER, answer);
    if (hasInstallNavigator()) {
        auto saved = installNavigator().updateXml();
        if (!saved) getLog().error("Cannot save the install document: " + saved.error);
    }
}

// ---- mail server agents -----------------------------------------------------------

ScreenResult PackageScreenMethods::DominoInputController(const std::string& agentType,
                                                         const DominoInstance& partition,
                                                         std::optional<int>& number, xml::Element* node) {
    // A refused partition leaves the map and node untouched; the stored copy is trimmed and
    // stripped of trailing slashes.
    if (auto r = checkDominoPartition(partition); !r) return r;
    DominoInstance clean{stripTrailingSlashes(trim(partition.home)), trim(partition.partition),
                         stripTrailingSlashes(trim(partition.data))};
    DominoMap& map = answerMapOf(agentType);
    // With no number given, the next after the highest is taken and handed back through `number`:
    // map {1, 3} gives 4, an empty map gives 1. A given number overwrites that entry.
    if (!number) number = map.empty() ? 1 : map.rbegin()->first + 1;
    map[*number] = clean;
    // dominoHomeDir follows the home of the last partition recorded.
    inputs().set("dominoHomeDir", answerText(clean.home));
    recordDominoPartitions(node, map);
    recordPackageScreenAnswer(node, joinValues({clean.home, clean.partition, clean.data}));
    return ScreenResult::accept();
}

// Every given partition is checked before the map is cleared, so one bad entry refuses the screen
// and keeps the previous answers.
ScreenResult PackageScreenMethods::DominoInputControllerSilent(const std::string& agentType, xml::Element* node) {
    const DominoMap* given = silentMapOf(agentType);
    if (!given || given->empty()) return ScreenResult::refuse(getLocalizedString("DOMINO_PARTITION_EMPTY"));
    for (const auto& [n, p] : *given)
        if (auto r = checkDominoPartition(p); !r) return r;
    DominoMap& map = answerMapOf(agentType);
    map.clear();
    // Entries keep their own numbers and are recorded in ascending order on the same node, so its
    // answer attribute ends with the highest-numbered partition while all of them stay as
    // partition attributes.
    for (const auto& [n, p] : *given) {
        std::optional<int> number = n;
        if (auto r = DominoInputController(agentType, p, number, node); !r) return r;
    }
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::DominoAskAddAnotherPartiiton(bool another, xml::Element* node) {
    // The answer is stored as "yes" or "No" exactly, and restorePackageScreenAnswers copies it
    // back verbatim.
    const std::string answer = another ? "yes" : "No";
    inputs().set("addAnotherDominoPartition", answerText(answer));
    recordPackageScreenAnswer(node, answer);
    return ScreenResult::accept();
}

// 0 when the agent type has no partition yet.
int PackageScreenMethods::lastDominoPartition(const std::string& agentType) const {
    const DominoMap& map = answerMapOf(agentType);
    return map.empty() ? 0 : map.rbegin()->first;
}

void PackageScreenMethods::dropDominoPartitionsAfter(const std::string& agentType, int number) {
    DominoMap& map = answerMapOf(agentType);
    // Keeps numbers up to `number`: map {1, 2, 3} with number 1 keeps only 1. Every partition node
    // of the type is rewritten so a resumed run does not bring the dropped ones back.
    map.erase(map.upper_bound(number), map.end());
    for (xml::Element* n : dominoInputNodes(agentType)) recordDominoPartitions(n, map);
}

// ---- DB2 ------------------------------------------------------------------------------

ScreenResult PackageScreenMethods::Db2SharedDirectoryInput(bool shared, xml::Element* node) {
    // The member flag chooses which empty-path message DB2InputController shows, so this screen
    // must be answered first.
    isDB2SharedLogDirectory = shared;
    inputs().set("isDB2SharedLogDirectory", answerText(shared ? "1" : "0"));
    recordPackageScreenAnswer(node, shared ? "1" : "0");
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::DB2InputController(const std::string& archive, const std::string& auditError,
                                                      const std::string& retrieve, xml::Element* node) {
    // Order matters: index 0 is the archive path, 1 the audit/error path, 2 the retrieve path, as
    // stored below.
    std::vector<std::string> paths = {stripTrailingSlashes(trim(archive)), stripTrailingSlashes(trim(auditError)),
                                      stripTrailingSlashes(trim(retrieve))};
    // All three paths are checked before any directory is created, so a bad third path leaves
    // nothing created.
    for (const auto& p : paths) {
        if (p.empty())
            return ScreenResult::refuse(
                getLocalizedString(isDB2SharedLogDirectory ? "DB2_NO_SHARED_PATH" : "DB2_NO_INPUT_PATH"));
        if (!isPlainAbsolutePath(p)) return ScreenResult::refuse(formatLocalizedString("ABSOLUTE_PATH_ERR", {p}));
    }
    for (const auto& p : paths) {
        if (isDirectory(p)) continue;
        // A failure here can leave the directories created for earlier paths in place.
        if (auto made = guarded::makedirs(p); !made) {
            getLog().error("Cannot create the DB2 directory {}: {}", p, made.error);
            return ScreenResult::refuse(formatLocalizedString("DB2_CONFIG_ERR", {p}));
        }
    }
    Answers& a = inputs();
    a.set("db2ArchivePath", answerText(paths[0]));
    a.set("db2AuditErrorPath", answerText(paths[1]));
    a.set("db2RetrievePath", answerText(paths[2]));
    recordPackageScreenAnswer(node, joinValues(paths));
    return ScreenResult::accept();
}

// ---- replication ------------------------------------------------------------------------

ScreenResult PackageScreenMethods::CheckLVM(bool goOn, xml::Element* node) {
    // Refusing keeps the screen; only an accepted screen records "yes".
    if (!goOn) return ScreenResult::refuse(getLocalizedString("CHECK_LVM_REFUSED"));
    recordPackageScreenAnswer(node, "yes");
    return ScreenResult::accept();
}

// Same as the LVM check: only going on is recorded.
ScreenResult PackageScreenMethods::CheckUDEV(bool goOn, xml::Element* node) {
    if (!goOn) return ScreenResult::refuse(getLocalizedString("CHECK_UDEV_REFUSED"));
    recordPackageScreenAnswer(node, "yes");
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::HeadCDRInputController(int cdrType, xml::Element* node) {
    // Any value other than the three types is refused, with the screen title as the message.
    if (cdrType != CDR_TYPE_SOURCE && cdrType != CDR_TYPE_DESTINATION && cdrType != CDR_TYPE_SOURCE_AND_DESTINATION)
        return ScreenResult::refuse(getLocalizedString("CDR_TYPE_TITLE"));
    // Destination and source-and-destination both count as destination.
    isCDRTypeDestination = cdrType != CDR_TYPE_SOURCE;
    inputs().set("cdrType", answerText(std::to_string(cdrType)));
    recordPackageScreenAnswer(node, std::to_string(cdrType));
    return ScreenResult::accept();
}

// Reads cdrType from the answers, so an unanswered type gets the larger source minimum.
long long PackageScreenMethods::minimumCdrCacheSize() const {
    // A destination keeps the smaller cache; a source (or both) the larger one.
    const auto type = inputs().text("cdrType");
    return type && *type == std::to_string(CDR_TYPE_DESTINATION) ? DEST_CDR_CACHE_SIZE : CDR_CACHE_SIZE;
}

ScreenResult PackageScreenMethods::CDRCacheDirectoryInput(const std::string& dir, xml::Element* node) {
    const std::string d = stripTrailingSlashes(trim(dir));
    if (d.empty()) return ScreenResult::refuse(getLocalizedString("CDRCACHE_EMPTYDIR_ERR"));
    if (!isPlainAbsolutePath(d)) return ScreenResult::refuse(formatLocalizedString("ABSOLUTE_PATH_ERR", {d}));
    const long long required = minimumCdrCacheSize();
    // The directory need not exist: the probe measures its nearest existing ancestor. Unknown free
    // space is refused and shown as 0.
    const auto free = packageScreenProbes().freeMegabytes(d);
    if (!free || *free < required)
        return ScreenResult::refuse(formatLocalizedString(
            "CDRCACHE_LESSSPACE_ERR", {d, std::to_string(free.value_or(0)), std::to_string(required)}));
    // Kept for the size screen as a fallback when a later probe fails.
    CDRCacheDirSpace = *free;
    inputs().set("cdrCacheDir", answerText(d));
    recordPackageScreenAnswer(node, d);
    return ScreenResult::accept();
}

// The whole text must be an integer; "-5" parses but falls below the minimum.
ScreenResult PackageScreenMethods::CDRCacheSizeInput(const std::string& sizeMb, xml::Element* node) {
    const std::string t = trim(sizeMb);
    if (t.empty()) return ScreenResult::refuse(getLocalizedString("CDR_SIZE_NO_INPUT"));
    long long size = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), size);
    if (ec != std::errc() || p != t.data() + t.size())
        return ScreenResult::refuse(getLocalizedString("CDR_SIZE_NO_INPUT"));
    const long long minimum = minimumCdrCacheSize();
    if (size < minimum) return ScreenResult::refuse(formatLocalizedString("CDR_LESS_SIZE_ERR", {std::to_string(minimum)}));
    // The free space is probed again at the recorded directory; the figure saved by the directory
    // screen is used only when no directory is recorded or the probe fails. Example: 5000 free and
    // 6000 typed is refused with 5000 shown.
    long long available = CDRCacheDirSpace;
    if (auto dir = inputs().text("cdrCacheDir"))
        if (auto free = packageScreenProbes().freeMegabytes(*dir)) available = *free;
    if (size > available)
        return ScreenResult::refuse(formatLocalizedString("CDR_SIZE_AVAIL_ERR", {std::to_string(available)}));
    inputs().set("cdrCacheDirSize", answerText(std::to_string(size)));
    recordPackageScreenAnswer(node, std::to_string(size));
    return ScreenResult::accept();
}

// ---- snapshot, account, SAP, jump start, Cassandra ---------------------------------------

ScreenResult PackageScreenMethods::NLSBFSnapPartitionInput(const std::string& dir, xml::Element* node) {
    // Blanks get their own message before the generic path check, and a missing directory is
    // created.
    const std::string d = stripTrailingSlashes(trim(dir));
    if (d.empty()) return ScreenResult::refuse(getLocalizedString("NLSBF_SNAP_EMPTY_DIR"));
    if (!startsWith(d, "/")) return ScreenResult::refuse(formatLocalizedString("ABSOLUTE_PATH_ERR", {d}));
    if (d.find(' ') != std::string::npos || d.find('\t') != std::string::npos)
        return ScreenResult::refuse(getLocalizedString("SPACE_DIRNAME_ERROR"));
    if (!isPlainAbsolutePath(d)) return ScreenResult::refuse(formatLocalizedString("ABSOLUTE_PATH_ERR", {d}));
    if (!isDirectory(d)) {
        if (auto made = guarded::makedirs(d); !made) {
            getLog().error("Cannot create the snapshot partition {}: {}", d, made.error);
            return ScreenResult::refuse(formatLocalizedString("NLSBF_CONFIG_ERR", {d}));
        }
    }
    inputs().set("NLSBFSnapPartition", answerText(d));
    recordPackageScreenAnswer(node, d);
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::TASLoginInput(const std::string& user, const std::string& password,
                                                 xml::Element* node) {
    // The password is not trimmed. The answers get the clear password, while the node records only
    // "user" and the encrypted form joined by the field separator.
    const std::string u = trim(user);
    if (u.empty() || hasControl(u)) return ScreenResult::refuse(getLocalizedString("TAS_USER_EMPTY_ERR"));
    if (password.empty()) return ScreenResult::refuse(getLocalizedString("TAS_PWD_EMPTY_ERR"));
    if (hasControl(password)) return ScreenResult::refuse(getLocalizedString("TAS_PWD_EMPTY_ERR"));
    auto enc = protect(password);
    if (!enc) return ScreenResult::refuse(getLocalizedString("PG_ENCRYPT_ERR"));
    Answers& a = inputs();
    a.set("tsaUser", answerText(u));
    a.set("tsaPasswd", answerText(password));
    recordPackageScreenAnswer(node, joinValues({u, *enc}));
    return ScreenResult::accept();
}

// The configuration path may be a file or a directory; it only has to exist.
ScreenResult PackageScreenMethods::SAPMaxDBConfigPath(const std::string& path, xml::Element* node) {
    const std::string p = stripTrailingSlashes(trim(path));
    if (p.empty()) return ScreenResult::refuse(getLocalizedString("SAPMAX_NO_PATH_ERR"));
    std::error_code ec;
    if (!isPlainAbsolutePath(p) || !fs::exists(p, ec))
        return ScreenResult::refuse(formatLocalizedString("SAPMAX_CONFIG_ERR", {p}));
    inputs().set("sapMAXDBConfigPath", answerText(p));
    recordPackageScreenAnswer(node, p);
    return ScreenResult::accept();
}

// Existence is checked before the path form, so a non-plain but existing path gets the not-set
// message.
ScreenResult PackageScreenMethods::SAPExeDirectory(const std::string& dir, xml::Element* node) {
    const std::string d = stripTrailingSlashes(trim(dir));
    if (d.empty()) return ScreenResult::refuse(getLocalizedString("SAPEXE_NOPATH_ERR"));
    if (!isDirectory(d)) return ScreenResult::refuse(formatLocalizedString("SAPEXE_DIR_NOT_EXISTS_ERR", {d}));
    if (!isPlainAbsolutePath(d)) return ScreenResult::refuse(formatLocalizedString("SAPEXE_DIR_NOT_SET_ERR", {d}));
    inputs().set("sapExeDir", answerText(d));
    recordPackageScreenAnswer(node, d);
    return ScreenResult::accept();
}

// The directory must exist and hold a .cdtoc file.
ScreenResult PackageScreenMethods::JumpStartDirectory(const std::string& dir, xml::Element* node) {
    const std::string d = stripTrailingSlashes(trim(dir));
    if (d.empty()) return ScreenResult::refuse(getLocalizedString("JPS_DIR_ERR"));
    if (!isPlainAbsolutePath(d)) return ScreenResult::refuse(formatLocalizedString("ABSOLUTE_PATH_ERR", {d}));
    if (!isDirectory(d)) return ScreenResult::refuse(formatLocalizedString("DIR_NOT_EXISTS", {d}));
    // The release of the image: PRODVERS of its table of contents.
    const std::string toc = d + "/.cdtoc";
    std::ifstream in(toc);
    if (!in) return ScreenResult::refuse(formatLocalizedString("JPS_REL_FILE_MISSING", {toc}));
    // Every PRODVERS line is read and the last one wins; 9 is the length of "PRODVERS=". Without
    // such a line the release stays empty and is refused.
    std::string line, release;
    while (std::getline(in, line))
        if (startsWith(trim(line), "PRODVERS=")) release = trim(trim(line).substr(9));
    if (release != "10") return ScreenResult::refuse(formatLocalizedString("JPS_REL_ERR", {release}));
    jumpStartDirectoryType = 1;
    inputs().set("jumpStartDir_SOL10UP6", answerText(d));
    recordPackageScreenAnswer(node, d);
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::CassandraVersionController(const std::string& version, xml::Element* node) {
    // The trimmed version must match one supported major version exactly.
    const std::string v = trim(version);
    if (v.empty()) return ScreenResult::refuse(getLocalizedString("CASSANDRA_ERR_VERSION_EMPTY"));
    if (std::find(SUPPORTED_CASSANDRA_MAJOR_VERSIONS.begin(), SUPPORTED_CASSANDRA_MAJOR_VERSIONS.end(), v) ==
        SUPPORTED_CASSANDRA_MAJOR_VERSIONS.end())
        return ScreenResult::refuse(formatLocalizedString("UNSUPPORTED_CASSANDRA_VERSION", {v}));
    Answers& a = inputs();
    // The agent's configuration script runs when the version is new to the instance.
    const auto current = a.registryValue("Cassandra", "nCassandraMajorVersion");
    // The flag is only raised here, never cleared: a missing registry value or a different version
    // both set it.
    if (!current || trim(*current) != v) runState().NEED_CONFIG_CASSANDRA = true;
    a.set("cassandraVersion", answerText(v));
    recordPackageScreenAnswer(node, v);
    return ScreenResult::accept();
}

// ---- archive object server -------------------------------------------------------------

ScreenResult PackageScreenMethods::postGresThirdPartyInstallDir(const std::string& dir, xml::Element* node) {
    // Blank, non-plain and missing directories share one message.
    const std::string d = stripTrailingSlashes(trim(dir));
    if (d.empty() || !isPlainAbsolutePath(d) || !isDirectory(d))
        return ScreenResult::refuse(formatLocalizedString("PG_INSTALLDIR_ERR", {d}));
    inputs().set("postGresInstallDir", answerText(d));
    recordPackageScreenAnswer(node, d);
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::postGresPort(const std::string& port, xml::Element* node) {
    // The trimmed port is what gets stored and recorded.
    if (auto r = checkPort(port); !r) return r;
    inputs().set("pgDBPort", answerText(trim(port)));
    recordPackageScreenAnswer(node, trim(port));
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::postGresPassword(const std::string& password, const std::string& confirm,
                                                    xml::Element* node) {
    // The password is not trimmed, and the confirmation must match it byte for byte.
    if (password.empty() || hasControl(password)) return ScreenResult::refuse(getLocalizedString("PG_PWD_ERR"));
    if (password != confirm) return ScreenResult::refuse(getLocalizedString("PWD_CONFIRM_NOT_MATCH"));
    auto enc = protect(password);
    if (!enc) return ScreenResult::refuse(getLocalizedString("PG_ENCRYPT_ERR"));
    // The environment is changed for the rest of the process; the navigator records only the
    // encrypted form.
    inputs().set("pgsuperUserPasswd", answerText(password));
    // The commands the installer starts for the database read the password from
    // their environment (never from their arguments).
    ::setenv("PGPASSWORD", password.c_str(), 1);
    ::setenv("PGUSER", "postgres", 1);
    recordPackageScreenAnswer(node, *enc);
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::edgeCredentialAndEdgePoint(const std::string& user, const std::string& password,
                                                              const std::string& confirm, const std::string& endpoint,
                                                              bool fromAnswerFile, xml::Element* node) {
    // The user and endpoint are trimmed; the password is kept as given.
    const std::string u = trim(user), e = trim(endpoint);
    if (u.empty() || hasControl(u)) return ScreenResult::refuse(getLocalizedString("EDGE_CONFIG_USER_ERR"));
    if (password.empty()) return ScreenResult::refuse(getLocalizedString("EDGE_CONFIG_PWD_ERR"));
    if (e.empty() || !isValidEndpointHost(e))
        return ScreenResult::refuse(getLocalizedString("EDGE_CONFIG_ENDPOINT_ERR"));
    std::string clear = password;
    // From an answer file the password arrives encrypted and the confirmation is not compared.
    if (fromAnswerFile) {
        // A push job carries the stored form; a hand-written answer file the installer's form.
        PasswordResult r = runState().IS_PUSH_PACKAGE_JOB ? decryptPassword(password) : installDecrypt(password);
        if (!r || !r.value) {
            getLog().error("Unable to decrypt edge password with error {}", r.error);
            return ScreenResult::refuse(getLocalizedString("EDGE_CONFIG_PASSWD_DECRYPT_ERR"));
        }
        clear = *r.value;
    } else if (password != confirm) {
        return ScreenResult::refuse(getLocalizedString("PWD_CONFIRM_NOT_MATCH"));
    }
    // Control characters are checked on the clear text, after any decryption.
    if (hasControl(clear)) return ScreenResult::refuse(getLocalizedString("EDGE_CONFIG_PWD_ERR"));
    // Encrypting before the credential probe registers the secret for masking even when the probe
    // refuses.
    auto enc = protect(clear);
    if (!enc) return ScreenResult::refuse(getLocalizedString("PG_ENCRYPT_ERR"));
    // The probe gets the clear password, and its own message is shown on refusal.
    auto [ok, message] = packageScreenProbes().verifyObjectStore(u, clear, e);
    if (!ok) return ScreenResult::refuse(message);
    Answers& a = inputs();
    a.set("edgeUser", answerText(u));
    // The answers hold the installer's form; the object server's configuration
    // decrypts it once when it is written.
    a.set("edgePwd", answerText(*enc));
    // Both keys hold the same encrypted form.
    a.set("edgeEncPwd", answerText(*enc));
    a.set("edgeEndpoint", answerText(e));
    edgePwdDecrypted = false;
    // The node records user, encrypted password and endpoint in that order;
    // restorePackageScreenAnswers expects exactly three parts.
    recordPackageScreenAnswer(node, joinValues({u, *enc, e}));
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::tomCatWebServicePort(const std::string& port, xml::Element* node) {
    if (auto r = checkPort(port); !r) return r;
    inputs().set("tomCatWebServicePort", answerText(trim(port)));
    recordPackageScreenAnswer(node, trim(port));
    return ScreenResult::accept();
}

ScreenResult PackageScreenMethods::tomCatWebServiceURL(const std::string& url, xml::Element* node) {
    // Only blanks, spaces and control characters are refused; the URL form is not checked further.
    const std::string u = trim(url);
    if (u.empty() || hasControl(u) || u.find(' ') != std::string::npos)
        return ScreenResult::refuse(getLocalizedString("TOMCAT_URL_EMPTY_ERR"));
    inputs().set("tomCatWebServiceURL", answerText(u));
    recordPackageScreenAnswer(node, u);
    return ScreenResult::accept();
}

// The directory is not created here; free space is measured at its nearest existing ancestor
// against CONTENT_STORE_CACHE_SIZE.
ScreenResult PackageScreenMethods::contentStoreCache(const std::string& dir, xml::Element* node) {
    const std::string d = stripTrailingSlashes(trim(dir));
    if (d.empty()) return ScreenResult::refuse(getLocalizedString("CONTENT_STOR_EMPTY_DIR"));
    if (!isPlainAbsolutePath(d)) return ScreenResult::refuse(formatLocalizedString("ABSOLUTE_PATH_ERR", {d}));
    const auto free = packageScreenProbes().freeMegabytes(d);
    if (!free || *free < CONTENT_STORE_CACHE_SIZE)
        return ScreenResult::refuse(formatLocalizedString(
            "CONTENT_STORE_SIZE_ERR", {d, std::to_string(free.value_or(0)), std::to_string(CONTENT_STORE_CACHE_SIZE)}));
    inputs().set("contentStoreCacheDir", answerText(d));
    recordPackageScreenAnswer(node, d);
    return ScreenResult::accept();
}

// ---- resume ---------------------------------------------------------------------------

void PackageScreenMethods::restorePackageScreenAnswers() {
    // Nothing is restored without an install navigator.
    if (!hasInstallNavigator()) return;
    XMLHandler& nav = installNavigator();
    Answers& a = inputs();
    // A node with an empty answer counts as unanswered, so it never overwrites an answer with an
    // empty value.
    auto answerOf = [&](const char* key) -> std::optional<std::string> {
        const xml::Element* n = nav.findNode(key);
        if (!n) return std::nullopt;
        std::string v = n->get(NAV_ATTR_ANSWER, "");
        if (v.empty()) return std::nullopt;
        return v;
    };
    // A decrypted password is registered for masking before it goes back into the answers.
    auto clearOf = [](const std::string& enc) -> std::optional<std::string> {
        auto r = installDecrypt(enc);
        if (!r || !r.value) return std::nullopt;
        registerSecretValue(*r.value);
        return *r.value;
    };
    // The nodes without an Id are not read back with the answers of the document.
    const std::pair<const char*, const char*> single[] = {
        {"NLSBFSnapPartitionInput", "NLSBFSnapPartition"}, {"SAPMaxDBConfigPath", "sapMAXDBConfigPath"},
        {"SAPExeDirectory", "sapExeDir"}, {"JumpStartDirectory", "jumpStartDir_SOL10UP6"},
        {"postGresThirdPartyInstallDir", "postGresInstallDir"}, {"postGresPort", "pgDBPort"},
        {"tomCatWebServicePort", "tomCatWebServicePort"}, {"tomCatWebServiceURL", "tomCatWebServiceURL"},
        {"contentStoreCache", "contentStoreCacheDir"}, {"Db2SharedDirectoryInput", "isDB2SharedLogDirectory"},
        {"DominoAskAnotherPartition", "addAnotherDominoPartition"}};
    // The recorded answers are copied back as they are, without the screens' checks.
    for (const auto& [key, field] : single)
        if (auto v = answerOf(key)) a.set(field, answerText(*v));
    // For each partition node, its "partition<n>" attributes win; an attribute not holding exactly
    // three fields is skipped.
    for (xml::Element* n : nav.root().iter()) {
        if (n->tag() != "DominoInput") continue;
        bool numbered = false;
        for (const auto& [name, value] : n->attributes()) {
            auto number = partitionNumberOf(name);
            if (!number) continue;
            auto parts = split(value, INPUT_FIELD_VALUE_SEP);
            if (parts.size() != 3) continue;
            answerMapOf(n->get("lnAgentType", DOMINO_TYPE_DB))[*number] = DominoInstance{parts[0], parts[1], parts[2]};
            a.set("dominoHomeDir", answerText(parts[0]));
            numbered = true;
        }
        if (numbered) continue;
        // A node without partition attributes falls back to its answer attribute.
        auto parts = split(n->get(NAV_ATTR_ANSWER, ""), INPUT_FIELD_VALUE_SEP);
        if (parts.size() != 3) continue;
        DominoMap& map = answerMapOf(n->get("lnAgentType", DOMINO_TYPE_DB));
        bool known = false;
        for (const auto& [num, p] : map) known = known || (p.home == parts[0] && p.partition == parts[1]);
        // It is appended after the highest number unless a partition with the same home and name
        // is already known. Example: map {1: /opt/a, p1} skips /opt/a, p1, /d and adds /opt/b, p2,
        // /d as 2.
        if (!known) map[map.empty() ? 1 : map.rbegin()->first + 1] = DominoInstance{parts[0], parts[1], parts[2]};
        // dominoHomeDir ends with the home of the last such node in document order.
        a.set("dominoHomeDir", answerText(parts[0]));
    }
    // edgePwd gets the encrypted form back; decryption here only registers the clear text for
    // masking.
    if (auto v = answerOf("edgeCredentialAndEdgePoint")) {
        auto parts = split(*v, INPUT_FIELD_VALUE_SEP);
        if (parts.size() == 3) {
            a.set("edgeUser", answerText(parts[0]));
            a.set("edgePwd", answerText(parts[1]));
            a.set("edgeEndpoint", answerText(parts[2]));
            if (auto clear = installDecrypt(parts[1]); clear && clear.value) registerSecretValue(*clear.value);
        }
    }
    // As on the screen, anything other than the source type counts as destination.
    if (auto v = answerOf("HeadCDRInput")) isCDRTypeDestination = *v != std::to_string(CDR_TYPE_SOURCE);
    if (auto v = answerOf("Db2SharedDirectoryInput")) isDB2SharedLogDirectory = *v == "1";
    if (auto v = answerOf("TASLoginInput")) {
        auto parts = split(*v, INPUT_FIELD_VALUE_SEP);
        if (parts.size() == 2) {
            a.set("tsaUser", answerText(parts[0]));
            // The user is restored even when the password cannot be decrypted; tsaPasswd then
            // keeps its previous value.
            if (auto clear = clearOf(parts[1])) a.set("tsaPasswd", answerText(*clear));
        }
    }
    if (auto v = answerOf("postGresPassword")) {
        // The environment the database commands read is set again as the screen did.
        if (auto clear = clearOf(*v)) {
            a.set("pgsuperUserPasswd", answerText(*clear));
            ::setenv("PGPASSWORD", clear->c_str(), 1);
            ::setenv("PGUSER", "postgres", 1);
        }
    }
    // edgeEncPwd mirrors whatever edgePwd now holds, whether from this node or from earlier
    // answers.
    if (auto v = a.text("edgePwd"); v && !v->empty()) a.set("edgeEncPwd", answerText(*v));
    if (auto v = answerOf("cassandraVersion")) {
        const auto current = a.registryValue("Cassandra", "nCassandraMajorVersion");
        // The same rule as the Cassandra screen, against the current registry value.
        if (!current || trim(*current) != *v) runState().NEED_CONFIG_CASSANDRA = true;
        a.set("cassandraVersion", answerText(*v));
    }
}

}  // namespace dzv
