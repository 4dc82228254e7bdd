/*
 * Loads a package catalogue XML and answers questions about it. The catalogue is read from the
 * media root, or else from the install directory, and a ROM variant can replace it. Elements whose
 * package id is not plain decimal are removed, then pkginfo elements are indexed by (id, binary
 * set) and pkg elements by id. The constructor then builds menu and install ranks, per-package
 * properties for the selected binary sets, and the custom id list, in that order. Menu listing,
 * depth-first requirement resolution with cycle detection, roles-group filtering, custom XML
 * export and refreshing of the installed catalogue all read that state. One helper per run context
 * sits behind a mutex and is stored by setPkgHelper or initializePkgHelper.
 */
#include "media/packages.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "foundation/atomicfile.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/platforminfo.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "registry/libregistry.h"

namespace dzv {

namespace {

// This is the same id as pkg::NETWORK_STORAGER_SERVER. updatePackageInformation removes its
// elements from the installed catalogue rather than copying them in.
constexpr const char* NETWORK_STORAGE_SERVER_PKG = "1307";
// Each subkey under this key names an installed package, apart from the two names that
// getInstalledPkgIds skips.
constexpr const char* SUBSYSTEMS_KEY = "Installer/Subsystems";

// This is a linear scan, and it is used for every membership test on a StringList in this file.
bool contains(const StringList& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Keeps the order of first occurrence and drops later duplicates. For example, adding "a", "b",
// "a" yields {"a", "b"}.
void addOnce(StringList& list, const std::string& item) {
    if (!contains(list, item)) list.push_back(item);
}

// Renders a list for log lines in Python list form. For example, {"1002", "1101"} gives "['1002',
// '1101']", and an empty list gives "[]".
std::string pyList(const StringList& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "'" + items[i] + "'";
    }
    return out + "]";
}

// Only the exact strings "1" and "True" count as true here; "true" or "yes" do not.
bool showsChildNodes(std::string_view value) { return value == "1" || value == "True"; }

// Carries the cycle path so that getRequiredPkgList can report it in out.cycle. resolve rethrows
// it past its generic catch, which would otherwise swallow it.
class CycleError : public std::runtime_error {
public:
    CycleError(std::string message, StringList cycle)
        : std::runtime_error(std::move(message)), cycle(std::move(cycle)) {}
    StringList cycle;
};

// A function-local static is built on first call, so the mutex exists before any caller can reach
// the slot.
std::mutex& helperMutex() {
    static std::mutex m;
    return m;
}
// The run's catalogue: a part of the run context.
struct RunCatalogueSlot {
    // This stays empty until setPkgHelper stores a helper, and pkgHelper throws while it is empty.
    std::shared_ptr<PkgXMLHelper> helper;
};
// The slot belongs to the current run context, so each run has its own catalogue. Every caller
// below holds helperMutex() while touching it.
std::shared_ptr<PkgXMLHelper>& helperSlot() { return runContext().part<RunCatalogueSlot>().helper; }

}  // namespace

// ---------------------------------------------------------------------------
// Free functions

std::vector<std::string> BinarySetSelection::sets() const {
    // A list takes precedence over a single set. With neither, the result is empty, so
    // buildProperties loops zero times and the catalogue ends up with no properties.
    if (list_) return *list_;
    if (single_) return {*single_};
    return {};
}

// For a list {"a", "b"} this gives "['a', 'b']", for a single "x" it gives "x", and with no
// selection it gives "None".
std::string BinarySetSelection::describe() const {
    if (list_) return pyList(*list_);
    return single_.value_or("None");
}

bool isPlainName(std::string_view name) { return isValidKeyName(name); }

// Rejects empty and absolute paths, any ".." part, and control characters. Empty and "." parts are
// skipped, but at least one real name must remain. For example, "a//./b" is accepted, while "./."
// and "a/../b" are rejected.
bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    bool anyName = false;
    for (const auto& part : split(path, "/")) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7f) return false;
        anyName = true;
    }
    return anyName;
}

bool isManagementServerDbPackage(std::string_view pkgId) {
    auto n = parseInt(pkgId);
    // The isDigits check rejects any form other than plain digits, even when parseInt yields a
    // number in range. 851 to 861 is the HMDB..APPSTUDIODB block of packageids.h.
    return n && isDigits(pkgId) && *n >= 851 && *n <= 861;
}

// A missing or unreadable file gives an empty list, which excludedByCustomList treats as no
// restriction. Lines are trimmed, blank lines are skipped, and duplicates are dropped in
// first-seen order.
StringList readCustomPkgIdsFile(const std::string& path) {
    StringList ids;
    auto text = readFile(path);
    if (!text) return ids;
    for (const auto& line : split(*text, "\n")) {
        auto id = trim(line);
        if (!id.empty()) addOnce(ids, id);
    }
    return ids;
}

// ---------------------------------------------------------------------------
// Construction

PkgXMLHelper::PkgXMLHelper(CatalogueContext context, BinarySetSelection simBinarySetId)
    : ctx_(std::move(context)), selection_(std::move(simBinarySetId)) {
    // When no selection is given, the host's own binary set is used.
    if (selection_.isNone()) selection_ = BinarySetSelection(ctx_.hostBinarySetId);
    // The order matters. load fills doc_ and the indexes, buildRanks reads doc_, and
    // buildProperties needs both menuRank and pkgElements_. A CatalogueError thrown by load leaves
    // the constructor, so no helper is created.
    load();
    buildRanks();
    buildProperties();
    getcustomPkgInfoPkgIDs();
}

PkgXMLHelper::~PkgXMLHelper() = default;

void PkgXMLHelper::load() {
    // An empty path means there is no candidate at that location.
    std::string mediumXml = ctx_.mediaRoot ? appendToDir(*ctx_.mediaRoot, PKG_XML_FILENAME) : std::string();
    std::string installedXml =
        ctx_.installDir ? appendToDir(appendToDir(*ctx_.installDir, INSTALLER_SUBDIR), PKG_XML_FILENAME)
                        : std::string();
    // The medium catalogue is preferred. The installed one is used only when mediumCatalogueOnly
    // is false.
    if (!mediumXml.empty() && isRegularFile(mediumXml))
        pkgXmlPath_ = mediumXml;
    else if (!ctx_.mediumCatalogueOnly && !installedXml.empty() && isRegularFile(installedXml))
        pkgXmlPath_ = installedXml;
    else {
        getLog().error(MSG_NO_PKG_XML);
        throw CatalogueError(MSG_NO_PKG_XML);
    }
    // The ROM variant replaces whichever path was chosen, including the installed one, but only if
    // mediaRoot is set and the ROM file exists.
    if (ctx_.rom && ctx_.mediaRoot) {
        std::string romXml = appendToDir(*ctx_.mediaRoot, ROM_PKG_XML_FILENAME);
        if (isRegularFile(romXml)) pkgXmlPath_ = romXml;
    }
    getLog().info("Reading package catalogue {}", pkgXmlPath_);

    // Builds the exception for the caller to throw. For parse errors the reason is logged only
    // inside the combined message, since logReason is false there.
    auto fail = [](const std::string& reason, bool logReason) -> CatalogueError {
        if (logReason) getLog().error(reason);
        std::string message = MSG_INVALID_PKG_XML + reason;
        getLog().error(message);
        return CatalogueError(message);
    };
    auto parsed = xml::parseFile(pkgXmlPath_);
    if (!parsed) throw fail(parsed.error, false);
    doc_ = std::move(parsed.root);
    if (!doc_ || doc_->tag().empty()) throw fail(MSG_NO_ROOT_NODE, true);
    auto* infoList = doc_->find("PackageInfoList");
    if (!infoList || infoList->findall("pkginfo").empty()) throw fail(MSG_NO_PACKAGEINFOLIST, true);
    auto* pkgList = doc_->find("PkgList");
    if (!pkgList || pkgList->findall("pkg").empty()) throw fail(MSG_NO_PKGLIST, true);

    // This runs before indexing so that pkginfoIndex_ and pkgElements_ never hold a malformed id.
    dropBadPackageIds();

    for (auto* info : infoList->findall("pkginfo")) {
        auto id = info->get("pkgID");
        if (!id) continue;
        // A missing binarySetId is keyed as "". Several pkginfo elements may share one key, and
        // they are kept in document order.
        pkginfoIndex_[{*id, info->get("binarySetId", "")}].push_back(info);
    }
    for (auto* pkg : pkgList->findall("pkg")) {
        auto id = pkg->get("id");
        // The first pkg element with a given id wins, and later duplicates are ignored.
        if (id && !pkgElements_.count(*id)) pkgElements_[*id] = pkg;
    }
}

// Package ids of the medium are plain decimal ids: an element that gives another id
// (blanks, a list, a sign) is left out of the catalogue, so no later lookup, path or
// registry key ever sees it.
void PkgXMLHelper::dropBadPackageIds() {
    // Each entry pairs an element path with the attribute on it that carries a package id.
    struct Where {
        const char* path;
        const char* attribute;
    };
    for (const Where& w : {Where{"PkgList/pkg", "id"}, Where{"PackageInfoList/pkginfo", "pkgID"},
                           Where{"PackageInfoList/pkginfo/RequiresHard", "pkgID"},
                           Where{"PackageInfoList/pkginfo/RequiresSoft", "pkgID"},
                           Where{"RolesGroups/RolesGroup/Package", "id"}}) {
        for (auto* e : doc_->findall(w.path)) {
            auto id = e->get(w.attribute);
            // An element that lacks the attribute is kept.
            if (!id || isValidPackageId(*id)) continue;
            getLog().error("Ignoring {} with {} {:?} in {}: a package id has only digits", w.path,
                                       w.attribute, *id, pkgXmlPath_);
            // The whole element is removed. For a RequiresHard or RequiresSoft element, this means
            // the requirement is never followed.
            e->parent()->detach(e);
        }
    }
}

void PkgXMLHelper::buildRanks() {
    // Ids from the fixed table are numbered first, then ids from PkgList in document order, with
    // numbering continuing. For example, table {"1002", "1101"} with pkg ids 1101 and 1200 gives
    // 1002→1, 1101→2, 1200→3. A duplicate id does not use up a number.
    auto rank = [this](const StringList& table, std::map<std::string, int>& out) {
        int next = 1;
        for (const auto& id : table)
            if (out.emplace(id, next).second) ++next;
        for (auto* pkg : doc_->findall("PkgList/pkg")) {
            auto id = pkg->get("id");
            if (id && out.emplace(*id, next).second) ++next;
        }
    };
    rank(PKG_MENU_ORDER, menuRank_);
    rank(PKG_DEPENDENCY_OREDER, installRank_);
}

void PkgXMLHelper::buildProperties() {
    std::map<std::string, PackageProperties> built;
    const auto infos = doc_->findall("PackageInfoList/pkginfo");
    // Each pkginfo whose binarySetId equals the current set becomes the properties of its id. A
    // missing binarySetId compares as "".
    for (const auto& set : selection_.sets()) {
        bool any = false;
        for (auto* info : infos) {
            if (info->get("binarySetId", "") != set) continue;
            any = true;
            auto id = info->get("pkgID");
            if (!id) {
                getLog().error("PkdID attribute does not exists, something wrong");
                continue;
            }
            // A non-root install keeps only ids listed in nonRootPackages.
            if (!ctx_.isRoot && !contains(ctx_.nonRootPackages, *id)) {
                getLog().info("Package {} is not supported for non-root user, skipping addition to "
                                "installable packages",
                                *id);
                continue;
            }
            PackageProperties p;
            p.pkgID = *id;
            // With no pkg element for the id, DisplayName, Name and showToUser stay empty.
            if (auto it = pkgElements_.find(*id); it != pkgElements_.end()) {
                p.DisplayName = it->second->get("DisplayName", "");
                p.Name = it->second->get("Name", "");
                p.showToUser = it->second->get("ShowToUser", "");
            }
            p.Allowupgrade = info->get("Allowupgrade", "");
            p.Deprecated = info->get("Deprecated", "");
            p.Reboot = info->get("Reboot", "");
            p.SpaceReqd = info->get("SpaceReqd", "");
            p.binarySetId = set;
            // Unlike the other attributes, which default to "", a missing NeedsUserInput reads as
            // "False".
            p.NeedsUserInput = info->get("NeedsUserInput", "False");
            for (auto* r : info->findall("RequiresHard"))
                if (auto rid = r->get("pkgID")) addOnce(p.RequiresHard, *rid);
            for (auto* r : info->findall("RequiresSoft"))
                if (auto rid = r->get("pkgID")) addOnce(p.RequiresSoft, *rid);
            // An id is ranked 0 only when it is in neither PKG_MENU_ORDER nor PkgList.
            p.order = menuRank(*id).value_or(0);
            built[*id] = std::move(p);  // with a list, the last binary set wins
        }
        // The first set with no pkginfo at all ends the loop. Later sets in a list are not read,
        // while properties from earlier sets are kept.
        if (!any) {
            getLog().info("There are no packages for binary set {}", set);
            break;
        }
    }
    std::vector<PackageProperties> ordered;
    for (auto& [id, p] : built) ordered.push_back(std::move(p));
    // Ranked ids come before unranked ones. Because built is a std::map, unranked ids keep lexical
    // id order through the stable sort.
    std::stable_sort(ordered.begin(), ordered.end(), [this](const auto& a, const auto& b) {
        auto ra = menuRank(a.pkgID), rb = menuRank(b.pkgID);
        if (ra && rb) return *ra < *rb;
        return ra.has_value() && !rb.has_value();
    });
    for (auto& p : ordered) {
        const std::string id = p.pkgID;
        // Properties are inserted in menu-rank order.
        properties_.set(id, std::move(p));
    }
}

std::optional<int> PkgXMLHelper::menuRank(std::string_view pkgId) const {
    // std::map<std::string, int> uses a non-transparent comparator, so the view has to be copied
    // into a string for the lookup.
    auto it = menuRank_.find(std::string(pkgId));
    if (it == menuRank_.end()) return std::nullopt;
    return it->second;
}

std::optional<int> PkgXMLHelper::installRank(std::string_view pkgId) const {
    auto it = installRank_.find(std::string(pkgId));
    if (it == installRank_.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------------------
// Installed packages and the package menu

StringList PkgXMLHelper::getInstalledPkgIds() const {
    // An injected callback takes precedence over the registry. Without one, and with no instance,
    // nothing counts as installed.
    if (ctx_.installedPackages) return ctx_.installedPackages();
    if (!ctx_.instance) return {};
    UnixRegistryHelper reg(*ctx_.instance);
    auto names = reg.getRegistrySubkeys(SUBSYSTEMS_KEY);
    StringList out;
    if (!names) return out;
    for (const auto& n : *names) {
        if (n == "NLOvNull" || n == REGISTRY_VALUES_FILE) continue;
        out.push_back(n);
    }
    return out;
}

bool PkgXMLHelper::unlocked(const std::string& pkgId) const {
    // An invalid id is never unlocked, so it never becomes part of a file path.
    if (!isValidPackageId(pkgId)) return false;
    // The switch is a file named by the prefix plus the id, inside switchDir.
    return featureSwitchOn(appendToDir(ctx_.switchDir, PKG_UNLOCK_SWITCH_PREFIX + pkgId));
}

bool PkgXMLHelper::excludedByCustomList(const std::string& pkgId) const {
    // An empty custom list means no restriction, so nothing is excluded.
    return !customPkgIds_.empty() && !contains(customPkgIds_, pkgId);
}

std::optional<PackageMenu> PkgXMLHelper::getPkgMenuList(const std::optional<StringList>& pkgIDs,
                                                        bool skipPkgsInMediaCheck) {
    try {
        StringList installed;
        // Already-installed packages are filtered only for a single-set selection that is not a
        // custom package.
        if (!selection_.isList() && !ctx_.customPackage) installed = getInstalledPkgIds();
        PackageMenu menu;
        for (const auto& [id, p] : properties_) {
            if (pkgIDs && !contains(*pkgIDs, id)) continue;
            // skipPkgsInMediaCheck bypasses the custom media list.
            if (!skipPkgsInMediaCheck && excludedByCustomList(id)) continue;
            if (isManagementServerDbPackage(id) && !ctx_.isRoot) {
                getLog().info(
                    "Not adding package {} to menu list as it is not supported on non-root install", id);
                continue;
            }
            // A ROM install hides packages that need user input, as well as the filesystem core
            // package.
            if (ctx_.rom && (iequals(p.NeedsUserInput, "true") || id == FILESYSTEM_CORE_PKG)) continue;
            // A package is shown when ShowToUser is "true" in any letter case, or when a switch
            // file unlocks it.
            if (!iequals(p.showToUser, "true") && !unlocked(id)) continue;
            if (!selection_.isList() && contains(installed, id)) continue;
            menu.set(id, MenuEntry{p.DisplayName, p.RequiresHard, p.RequiresSoft});
        }
        return menu;
    } catch (const std::exception& e) {
        getLog().error("Exception raised in getPkgMenuList : {}", e.what());
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Requirements

struct PkgXMLHelper::ResolveState {
    RequiredPackages result;
    // A requirement found on this stack closes a cycle.
    StringList stack;                // packages being resolved, outermost first
    // Shared across every id selected in one getRequiredPkgList call, so each package's
    // requirements are walked at most once.
    std::set<std::string> resolved;  // packages whose requirements were resolved once
};

// Collects the pkginfo elements of the id across every selected set, in set order.
std::vector<xml::Element*> PkgXMLHelper::pkginfoFor(const std::string& pkgId) const {
    std::vector<xml::Element*> out;
    for (const auto& set : selection_.sets()) {
        auto it = pkginfoIndex_.find({pkgId, set});
        if (it != pkginfoIndex_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

void PkgXMLHelper::resolve(const std::string& main, const std::string& sub, ResolveState& state) {
    // Once the selected package main is already in the result, there is nothing left to do for it.
    if (state.result.contains(main)) return;
    if (!state.resolved.insert(sub).second) return;
    state.stack.push_back(sub);
    // Soft requirements are followed only for a list selection.
    const bool followSoft = selection_.isList();
    try {
        for (auto* info : pkginfoFor(sub)) {
            std::vector<xml::Element*> reqs = info->findall("RequiresHard");
            if (followSoft) {
                auto soft = info->findall("RequiresSoft");
                reqs.insert(reqs.end(), soft.begin(), soft.end());
            }
            for (auto* req : reqs) {
                auto rid = req->get("pkgID");
                if (!rid) continue;
                // For example, with stack [A, B] and B requiring A, the cycle is [A, B, A].
                if (auto pos = std::find(state.stack.begin(), state.stack.end(), *rid);
                    pos != state.stack.end()) {
                    StringList cycle(pos, state.stack.end());
                    cycle.push_back(*rid);
                    throw CycleError(
                        fmt::format("Circular package requirements in pkg.xml: {}", join(cycle, " -> ")),
                        cycle);
                }
                // Requirements are resolved before they are recorded, so each package appears in
                // the result after the packages it requires.
                resolve(main, *rid, state);
                if (state.result.contains(*rid)) continue;
                const auto* props = properties_.find(*rid);
                // This throw is caught by the generic handler below. It is logged, the remaining
                // requirements of sub are skipped, and the caller receives no error.
                if (!props)
                    throw std::runtime_error(
                        fmt::format("package {} required by {} has no properties for binary set {}", *rid,
                                    sub, selection_.describe()));
                state.result.set(*rid, *props);
            }
            // Each third-party ID gets its description once. The description is "" when
            // ThirdPartyPackageList has no entry for that ID.
            for (auto* tp : info->findall("ThirdPartyPackage")) {
                auto tpId = tp->get("ID");
                if (!tpId || thirdParty_.count(*tpId)) continue;
                std::string desc;
                for (auto* d : doc_->findall("ThirdPartyPackageList/ThirdPartyPackageInfo"))
                    if (d->get("ID", "") == *tpId) {
                        desc = d->get("desc", "");
                        break;
                    }
                thirdParty_[*tpId] = desc;
            }
        }
    } catch (const CycleError&) {
        // No pop happens on this path, but the whole state is discarded by the caller.
        throw;
    } catch (const std::exception& e) {
        getLog().error("Exception in getSortedPkgListDependency : {}", e.what());
    }
    state.stack.pop_back();
}

// For example, " 1002, ,1101" becomes {"1002", "1101"}.
RequiredPkgList PkgXMLHelper::getRequiredPkgList(std::string_view pkgSelected,
                                                 const std::optional<std::string>& binarySetId) {
    StringList ids;
    for (const auto& part : split(pkgSelected, ",")) {
        auto id = trim(part);
        if (!id.empty()) ids.push_back(id);
    }
    return getRequiredPkgList(ids, binarySetId);
}

RequiredPkgList PkgXMLHelper::getRequiredPkgList(const StringList& pkgSelected,
                                                 const std::optional<std::string>& /*binarySetId*/) {
    RequiredPkgList out;
    try {
        ResolveState state;
        for (const auto& raw : pkgSelected) {
            std::string id = trim(raw);
            if (id.empty()) continue;
            resolve(id, id, state);
            // The selected package itself is added after its requirements. It is stored as nullopt
            // when it has no properties.
            if (!state.result.contains(id)) {
                const auto* props = properties_.find(id);
                state.result.set(id, props ? std::optional<PackageProperties>(*props) : std::nullopt);
            }
        }
        out.packages = std::move(state.result);
    } catch (const CycleError& e) {
        out.error = e.what();
        out.cycle = e.cycle;
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    if (!out.ok())
        getLog().error("Exception raised in packages::getRequiredPkgList:{}", out.error);
    return out;
}

RequiredPkgList PkgXMLHelper::getInstallablePkgs(std::string_view pkgSelected) {
    StringList ids;
    for (const auto& part : split(pkgSelected, ",")) {
        auto id = trim(part);
        if (!id.empty()) ids.push_back(id);
    }
    return getInstallablePkgs(ids);
}

RequiredPkgList PkgXMLHelper::getInstallablePkgs(const StringList& pkgSelected) {
    RequiredPkgList out;
    // For a single-set selection, packages that are already installed are dropped from the result.
    if (!selection_.isList()) {
        out = getRequiredPkgList(pkgSelected);
        if (!out.ok()) return out;
        StringList installed = ctx_.customPackage ? StringList{} : getInstalledPkgIds();
        RequiredPackages kept;
        for (const auto& [id, p] : out.packages)
            if (!contains(installed, id)) kept.set(id, p);
        out.packages = std::move(kept);
    } else {
        // The results for all sets are merged, keeping the first entry for each id. The first
        // failure is returned as it is.
        for (const auto& set : selection_.sets()) {
            auto part = getRequiredPkgList(pkgSelected, set);
            if (!part.ok()) return part;
            for (const auto& [id, p] : part.packages)
                if (!out.packages.contains(id)) out.packages.set(id, p);
        }
    }
    // This caches the result of the most recent call.
    installable_ = out.packages;
    return out;
}

StringList PkgXMLHelper::sortPackagesWithDependency(const StringList& packageList) const {
    StringList sorted = packageList;
    // Install-ranked ids come first. Unranked ids follow in their input order, because the sort is
    // stable.
    std::stable_sort(sorted.begin(), sorted.end(), [this](const auto& a, const auto& b) {
        auto ra = installRank(a), rb = installRank(b);
        if (ra && rb) return *ra < *rb;
        return ra.has_value() && !rb.has_value();
    });
    getLog().info("Order packages = {} ", pyList(sorted));
    return sorted;
}

StringList PkgXMLHelper::sortPackagesForMenu(const StringList& packageList) const {
    StringList sorted = packageList;
    std::stable_sort(sorted.begin(), sorted.end(), [this](const auto& a, const auto& b) {
        auto ra = menuRank(a), rb = menuRank(b);
        if (ra && rb) return *ra < *rb;
        return ra.has_value() && !rb.has_value();
    });
    return sorted;
}

// ---------------------------------------------------------------------------
// Binary sets

std::optional<std::string> PkgXMLHelper::getUpdateOSIDForBinarySetID(const std::string& binarySetID) {
    // Misses are cached as nullopt too, so each set is looked up in the document only once.
    if (auto it = updateOsIds_.find(binarySetID); it != updateOsIds_.end()) return it->second;
    std::optional<std::string> found;
    for (auto* proc : doc_->findall("ProcessorInfoList/procinfo")) {
        if (proc->get("id", "") != binarySetID) continue;
        auto name = proc->get("Name");
        // The first procinfo with a matching id decides the result, even when it has no Name.
        if (!name) break;
        // The name becomes a directory under mediaRoot in getplatformInfo, so it must be a plain
        // name.
        if (!isPlainName(*name)) {
            getLog().error(
                "Binary set {} names the directory '{}' in pkg.xml, which is not a plain directory name",
                binarySetID, *name);
            break;
        }
        found = *name;
        break;
    }
    updateOsIds_[binarySetID] = found;
    return found;
}

OrderedMap<std::string> PkgXMLHelper::getplatformInfo() {
    OrderedMap<std::string> out;
    // Maps DisplayName to set id, but only for sets whose binary info file exists on the media.
    for (auto* proc : doc_->findall("ProcessorInfoList/procinfo")) {
        std::string id = proc->get("id", "");
        auto updOs = getUpdateOSIDForBinarySetID(id);
        std::string binaryInfo = (updOs && ctx_.mediaRoot)
                                     ? appendToDir(appendToDir(*ctx_.mediaRoot, *updOs), BINARY_INFO_FILENAME)
                                     : std::string();
        if (binaryInfo.empty() || !isRegularFile(binaryInfo)) {
            getLog().debug("Binary set {} has no binaries on the media, skipping it", id);
            continue;
        }
        out.set(proc->get("DisplayName", ""), id);
    }
    return out;
}

bool PkgXMLHelper::getProcessorNamesForBinarySetId(const StringList& binarySetIdList) {
    // The result is false only without a document, and every constructed helper has one.
    if (!doc_) return false;
    for (auto* proc : doc_->findall("ProcessorInfoList/procinfo")) {
        std::string id = proc->get("id", "");
        if (!contains(binarySetIdList, id)) continue;
        auto updOs = getUpdateOSIDForBinarySetID(id);
        if (!updOs) continue;
        StringList names;
        for (auto* child : proc->children())
            if (auto n = child->get("Name")) names.push_back(*n);
        // The map is keyed by directory name, so two sets with the same Name overwrite one
        // another.
        processors_[*updOs] = names;
    }
    return true;
}

void PkgXMLHelper::updateSimBinarySetId(const std::optional<std::string>& binarySetID) {
    // An empty value or "None" is ignored. properties_ is not rebuilt here; only later lookups
    // through selection_ see the new set.
    if (!binarySetID || binarySetID->empty() || *binarySetID == "None") return;
    getLog().info("Updating nsimBinarySetId from {} to {}", selection_.describe(), *binarySetID);
    selection_ = BinarySetSelection(*binarySetID);
}

StringList PkgXMLHelper::getRootFiles() const {
    StringList out;
    for (auto* f : doc_->findall("RootFiles/File")) {
        auto val = f->get("val");
        if (!val) continue;
        // A name that is not plain throws, and the whole list is refused rather than the entry
        // being skipped.
        if (!isPlainName(*val))
            throw CatalogueError(fmt::format(
                "Root file '{}' of {} is not a plain file name of the media root", *val, pkgXmlPath_));
        out.push_back(*val);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Roles groups

RolesGroups PkgXMLHelper::getAvailableRolesGroup(bool forceRead) {
    // The result is cached until forceRead is passed.
    if (rolesGroupsRead_ && !forceRead) return availableRolesGroups_;
    availableRolesGroups_ = {};
    allRolesGroups_ = {};
    rolesGroupsRead_ = true;
    try {
        for (auto* group : doc_->findall("RolesGroups/RolesGroup")) {
            std::string id = group->get("id", "");
            RolesGroupInfo info;
            info.DisplayName = group->get("DisplayName", "");
            info.showChildNodes = group->get("showChildNodes", "0");
            for (auto* pkg : group->findall("Package"))
                if (auto pid = pkg->get("id")) info.PackageIDs.push_back(*pid);
            allRolesGroups_.set(id, info);

            RolesGroupInfo offered = info;
            offered.PackageIDs.clear();
            bool excluded = false;
            for (const auto& pid : info.PackageIDs) {
                // A package is unsupported when it has no properties or is excluded by the custom
                // media list.
                bool unsupported = !properties_.contains(pid) || excludedByCustomList(pid);
                if (!unsupported) {
                    offered.PackageIDs.push_back(pid);
                    continue;
                }
                getLog().info(
                    "The package {} is not supported on this platform or not included in the current media",
                    pid);
                // With showChildNodes, each unsupported package is dropped on its own. Without it,
                // a single unsupported package drops the whole group.
                if (showsChildNodes(info.showChildNodes)) {
                    getLog().info(
                        "Not adding unsupported package with id {} for roles group {} on this platform", pid,
                        id);
                } else {
                    getLog().info("Not adding roles group with id {} as all associated packages are not "
                                    "supported on this platform",
                                    id);
                    excluded = true;
                    break;
                }
            }
            if (excluded) continue;
            if (offered.PackageIDs.empty()) {
                getLog().info("Not adding roles group with id {} as none of its associated packages are "
                                "supported on this platform",
                                id);
                continue;
            }
            availableRolesGroups_.set(id, offered);
        }
    } catch (const std::exception& e) {
        getLog().error("Exception raised in getAvailableRolesGroup : {}", e.what());
    }
    return availableRolesGroups_;
}

std::optional<StringList> PkgXMLHelper::getPackagesListForRolesGroupsId(const std::string& id) {
    if (!rolesGroupsRead_) getAvailableRolesGroup();
    if (const auto* g = availableRolesGroups_.find(id)) return g->PackageIDs;
    return std::nullopt;
}

bool PkgXMLHelper::isNewHMRolesGrpAvailable() {
    if (!rolesGroupsRead_) getAvailableRolesGroup();
    for (const auto& id : HM_ROLES_GROUP_IDS)
        if (availableRolesGroups_.contains(id)) return true;
    return false;
}

RolesGroupInfo PkgXMLHelper::getRolesGroupsInfo(const std::string& id) {
    if (!rolesGroupsRead_) getAvailableRolesGroup();
    // The lookup covers all groups, including ones that were filtered out. An unknown id gives
    // empty fields.
    if (const auto* g = allRolesGroups_.find(id)) return *g;
    return RolesGroupInfo{"", "", {}};
}

// ---------------------------------------------------------------------------
// Custom media

StringList PkgXMLHelper::getcustomPkgInfoPkgIDs() {
    customPkgIds_.clear();
    if (ctx_.mediaRoot)
        customPkgIds_ = readCustomPkgIdsFile(appendToDir(*ctx_.mediaRoot, CUSTOM_PKGIDSINFO_FILENAME));
    if (!customPkgIds_.empty())
        getLog().info("Packages included in the media: {}", pyList(customPkgIds_));
    return customPkgIds_;
}

std::optional<std::string> PkgXMLHelper::createCustomXML(
    const StringList& binarySetIDs, const StringList& packageIDs,
    const OrderedMap<StringList>& selectedRolesGroupDict) {
    // With no binary sets the result is an empty string, not nullopt.
    if (binarySetIDs.empty()) return std::string();
    try {
        StringList required;
        for (const auto& set : binarySetIDs) {
            for (const auto& pid : packageIDs) {
                // The required ids form a union in first-seen order. Any resolution error ends in
                // the catch below and returns nullopt.
                auto r = getRequiredPkgList(StringList{pid}, set);
                if (!r.ok()) throw CatalogueError(r.error);
                for (const auto& [id, p] : r.packages) addOnce(required, id);
            }
        }
        // All edits go to a clone, so doc_ stays intact for later calls.
        auto copy = doc_->clone();
        auto removeWhere = [&](std::string_view path, const std::function<bool(xml::Element&)>& drop) {
            for (auto* e : copy->findall(path))
                if (drop(*e)) e->parent()->detach(e);
        };
        removeWhere("ProcessorInfoList/procinfo",
                    [&](xml::Element& e) { return !contains(binarySetIDs, e.get("id", "")); });
        StringList thirdParty;
        // A pkginfo is kept only when both its set and its id were requested. The third-party ids
        // of the kept elements are collected here.
        removeWhere("PackageInfoList/pkginfo", [&](xml::Element& e) {
            if (!contains(binarySetIDs, e.get("binarySetId", "")) || !contains(required, e.get("pkgID", "")))
                return true;
            for (auto* tp : e.findall("ThirdPartyPackage"))
                if (auto id = tp->get("ID")) addOnce(thirdParty, *id);
            return false;
        });
        removeWhere("PkgList/pkg", [&](xml::Element& e) { return !contains(required, e.get("id", "")); });
        // This step must run after the pkginfo pruning, which fills thirdParty.
        removeWhere("ThirdPartyPackageList/ThirdPartyPackageInfo",
                    [&](xml::Element& e) { return !contains(thirdParty, e.get("ID", "")); });
        // Only groups named in the dict are kept. With showChildNodes, packages in a group that
        // were not chosen are removed.
        removeWhere("RolesGroups/RolesGroup", [&](xml::Element& e) {
            const StringList* chosen = selectedRolesGroupDict.find(e.get("id", ""));
            if (!chosen) return true;
            if (showsChildNodes(e.get("showChildNodes", "0")))
                for (auto* pkg : e.findall("Package"))
                    if (!contains(*chosen, pkg->get("id", ""))) e.detach(pkg);
            return false;
        });
        xml::SerializeOptions opts;
        opts.declaration = true;
        return xml::toString(*copy, opts);
    } catch (const std::exception& e) {
        getLog().error("Unknown exception while creating custom XML: {}", e.what());
        return std::nullopt;
    }
}

// Copies the medium's elements for the given ids into the installed pkg.xml, keeping their
// positions where they already exist.
bool PkgXMLHelper::updatePackageInformation(const StringList& packageIDs) {
    if (!ctx_.installDir) {
        getLog().error("Cannot refresh the installed pkg.xml: the install directory is not known");
        return false;
    }
    const std::string path = appendToDir(appendToDir(*ctx_.installDir, INSTALLER_SUBDIR), PKG_XML_FILENAME);
    auto parsed = xml::parseFile(path);
    if (!parsed) {
        getLog().error("Cannot refresh the installed pkg.xml {}: {}", path, parsed.error);
        return false;
    }
    auto& installed = *parsed.root;
    auto* instPkgList = installed.find("PkgList");
    auto* instInfoList = installed.find("PackageInfoList");
    if (!instPkgList) instPkgList = installed.appendNew("PkgList");
    if (!instInfoList) instInfoList = installed.appendNew("PackageInfoList");
    const StringList sets = selection_.sets();

    for (const auto& id : packageIDs) {
        // Management server database packages are never written into the installed catalogue.
        if (isManagementServerDbPackage(id)) continue;
        if (id == NETWORK_STORAGE_SERVER_PKG) {
            for (auto* pkg : instPkgList->findall("pkg"))
                if (pkg->get("id", "") == id) instPkgList->detach(pkg);
            for (auto* info : instInfoList->findall("pkginfo"))
                if (info->get("pkgID", "") == id) instInfoList->detach(info);
            continue;
        }
        // The pkg element, in place or appended.
        if (auto it = pkgElements_.find(id); it != pkgElements_.end()) {
            std::optional<std::size_t> at;
            for (auto* pkg : instPkgList->findall("pkg"))
                if (pkg->get("id", "") == id) {
                    // The index is taken before any detach. Detaching later matches does not shift
                    // earlier children, so the position stays valid, and duplicates collapse into
                    // one element there.
                    if (!at) at = pkg->indexInParent();
                    instPkgList->detach(pkg);
                }
            if (at)
                instPkgList->insert(*at, it->second->clone());
            else
                instPkgList->append(it->second->clone());
        }
        // The pkginfo elements of the selected binary sets.
        for (const auto& set : sets) {
            auto src = pkginfoIndex_.find({id, set});
            if (src == pkginfoIndex_.end()) continue;
            std::optional<std::size_t> at;
            for (auto* info : instInfoList->findall("pkginfo"))
                if (info->get("pkgID", "") == id && info->get("binarySetId", "") == set) {
                    if (!at) at = info->indexInParent();
                    instInfoList->detach(info);
                }
            // When absent, the elements go at the end. Several pkginfo elements under one key are
            // inserted one after another.
            std::size_t pos = at.value_or(instInfoList->childCount());
            for (auto* info : src->second) instInfoList->insert(pos++, info->clone());
        }
    }
    xml::indentTree(installed, "  ");
    xml::SerializeOptions opts;
    opts.declaration = true;
    // writeFile returns the error text, which is empty on success.
    std::string err = xml::writeFile(installed, path, opts);
    if (!err.empty()) {
        getLog().error("Failed to write {}: {}", path, err);
        return false;
    }
    getLog().info("Updated {} for packages {}", path, pyList(packageIDs));
    return true;
}

// ---------------------------------------------------------------------------
// The process-wide catalogue

PkgXMLHelper& pkgHelper() {
    std::lock_guard lock(helperMutex());
    // Calling this before a helper is stored throws a logic_error.
    if (!helperSlot()) throw std::logic_error("the package catalogue is not initialised");
    return *helperSlot();
}

bool hasPkgHelper() {
    std::lock_guard lock(helperMutex());
    return helperSlot() != nullptr;
}

void setPkgHelper(std::unique_ptr<PkgXMLHelper> helper) {
    std::lock_guard lock(helperMutex());
    // The helper being replaced is destroyed here unless something else shares it, so references
    // obtained earlier from pkgHelper must not be used afterwards.
    helperSlot() = std::move(helper);
}

// An empty result means success. Only CatalogueError becomes text, other exceptions propagate, and
// on failure the previous helper stays in place.
std::string initializePkgHelper(CatalogueContext context, BinarySetSelection simBinarySetId) {
    try {
        setPkgHelper(std::make_unique<PkgXMLHelper>(std::move(context), std::move(simBinarySetId)));
        return {};
    } catch (const CatalogueError& e) {
        return e.what();
    }
}

}  // namespace dzv
