/*
 * Builds the list of steps that the installation screen runs, and the roles-installer mode that
 * polls its progress from the registry. Before any step is built, ShowInstallation confines writes
 * to the instance's directories, clears files left by killed runs, moves the navigator into the
 * instance's resume file and moves the log. The steps then copy package binaries, create the width
 * links, write registry records, set permissions, run post-install work and apply the medium's
 * updates, in that order. Each step tied to an unfinished navigator record is followed by a
 * markStep that saves the record as complete, so a resumed run builds only the steps still owed.
 * The InstallerProcess lives in a run-context slot that the screen controller reaches through
 * installProcessObj.
 */
#include "install/installerprocess.h"
#include "install/postinstall_agents.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "install/mediumupdates.h"
#include "install/copysteps.h"
#include "install/recordinputs.h"
#include "installmodel/answers.h"
#include "install/installscreens.h"
#include "installmodel/passwords.h"
#include "installmodel/permissions.h"
#include "install/postinstall.h"
#include "installmodel/runcatalogue.h"
#include "installmodel/services.h"
#include "media/binaryinfo.h"
#include "media/filehandler.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "registry/pkgregistry.h"
#include "wizard/controller.h"
#include "wizard/wizard.h"
#include "wizard/xmlhandler.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// The run's installer process: a part of the run context.
struct RunInstallerProcess {
    // Owned through the run context. setInstallProcessObj replaces it, and hasInstallProcessObj
    // reports whether it is set.
    std::shared_ptr<InstallerProcess> process;
};
// Returns a reference to the pointer itself, so assigning through it changes the process for the
// whole run.
std::shared_ptr<InstallerProcess>& processSlot() { return runContext().part<RunInstallerProcess>().process; }

// The width-linked top directories of an install tree.
const std::vector<std::string> WIDTH_LINKED_DIRS = {"Base", "AppAgent", "MediaAgent", "lndbDataAgent"};

// Returns an empty string when the input is missing, blank or the literal text "None"; otherwise
// returns the value untrimmed. For example, "   " and "None" both give "", and " /opt " gives "
// /opt ".
std::string requireText(const char* field) {
    auto v = inputs().text(field);
    if (!v || trim(*v).empty() || *v == "None") return {};
    return *v;
}

// Tries three sources in order: the typed instance input, a valid "instance" text input, then the
// navigator's answer attribute. The exception thrown when all three fail propagates out of every
// step and helper that calls this.
std::string instanceOfRun() {
    if (auto i = inputs().instance()) return *i;
    if (auto i = inputs().text("instance"); i && isValidInstanceName(*i)) return *i;
    if (hasInstallNavigator())
        if (auto i = installNavigator().getAttribute(NAV_ATTR_ANSWER, "instance"); i && isValidInstanceName(*i))
            return *i;
    throw std::runtime_error("The instance being installed is not known");
}

// True when `dir` is a real directory of the running user that the instance's
// change history (this run's, or the earlier runs' kept in Installer/Access)
// records as created by an install and not deleted since.
bool madeByTheInstall(const std::string& dir, const std::string& instance) {
    // lstat does not follow a link, so a link named `dir` fails the S_ISDIR test. A directory
    // owned by another user is rejected by the effective-uid check.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // History keys are directory paths with a trailing slash.
    const std::string name = dir + "/";
    // "<time>c;<time>u;...": the earlier runs' events, then this run's.
    std::string history;
    // An invalid name or a registry error leaves the earlier runs' history empty; only this run's
    // events are then used.
    if (isValidInstanceName(instance)) {
        try {
            history = UnixRegistryHelper(instance).getRegistry("Installer/Access", name).value_or("");
        } catch (const std::exception&) {
        }
    }
    // This run's events are appended last, so the final character reflects the most recent event.
    // For example, "t1c;t2d" gives false, and "t1c;t2d;t3c" gives true.
    const auto now = NLLL().history();
    if (auto it = now.find(name); it != now.end()) history += ";" + it->second;
    // An empty history holds no 'c', so the left operand fails first and back() is never reached
    // on an empty string.
    return history.find('c') != std::string::npos && history.back() != 'd';
}

// A step that marks an install record complete and saves the navigator.
Command markStep(xml::Element* record) {
    // Holds a raw pointer into the navigator's tree, so the navigator must outlive the step. The
    // attribute is set in memory before the save, and a failed save becomes the step's failure.
    return Command(
        "saveProgress",
        [record](const Values&) -> Value {
            record->set(NAV_ATTR_COMPLETE, NAV_TRUE);
            if (auto r = installNavigator().updateXml(); !r)
                return taskFailure(fmt::format("Could not save the install progress: {}", r.error));
            return taskSuccess();
        },
        {}, "INSTALLATION_SAVING_PROGRESS");
}

// Wraps a bool-returning operation as a step.
Command boolStep(std::string name, std::function<bool()> fn, std::string message, std::string failure = {}) {
    // An empty `failure` text produces the plain taskFailure rather than one carrying a message.
    return Command(
        std::move(name),
        [fn = std::move(fn), failure = std::move(failure)](const Values&) -> Value {
            if (fn()) return taskSuccess();
            return failure.empty() ? taskFailure() : taskFailure(failure);
        },
        {}, std::move(message));
}

}  // namespace

// Reads every field from the run's inputs when called. instanceOfRun throws if the instance is
// unknown.
TransferSettings transferSettingsOfRun() {
    TransferSettings s;
    s.installDir = requireText("installDir");
    s.instance = instanceOfRun();
    s.registryRoot = facts().NLREG;
    s.logDir = requireText("logDir");
    s.clientHostName = requireText("clientHostName");
    // The release and build of the install (the answers'), else the medium's.
    s.version = requireText("release");
    s.build = requireText("build");
    // A single try covers both lookups, so an exception while reading the version also skips the
    // build lookup and leaves the build empty.
    try {
        if (s.version.empty()) s.version = installMedia().getOrvaneVersion();
        if (s.build.empty()) s.build = installMedia().getOrvaneBuild();
    } catch (const std::exception& e) {
        getLog().warning("The medium's version is not known: {}", e.what());
    }
    s.oemId = requireText("oemId");
    // Brand details are read only for a non-empty OEM id. A read error is logged and leaves the
    // list empty.
    if (!s.oemId.empty()) {
        try {
            if (auto details = installMedia().getDetailsForOEM(s.oemId))
                for (const auto& [name, value] : *details) s.brandDetails.emplace_back(name, value);
        } catch (const std::exception& e) {
            getLog().warning("Cannot read the details of brand {}: {}", s.oemId, e.what());
        }
    }
    // The script comes from the process's brandScriptName if it is set. Otherwise the loop takes
    // the last BRAND_SSCRIPT pair, with no break, so a later pair wins. Failing both, the service
    // settings' script is used.
    std::optional<std::string> script;
    if (hasInstallProcessObj()) script = installProcessObj().brandScriptName;
    if (!script || script->empty())
        for (const auto& [name, value] : s.brandDetails)
            if (name == "BRAND_SSCRIPT") script = value;
    s.serviceScript = script && !script->empty() ? *script : serviceSettings().serviceScript;
    s.installUser = getInstalledUserName();
    return s;
}

namespace {

// The packages' binaries, each marked with its package's lane.
std::vector<LanedBinary> binariesOf(const std::vector<std::string>& packages) {
    // The packages' files and the medium's root files for the installer
    // directory, destinations in the install directory.
    BinaryInfo info(runCatalogueContext(), packages);
    // Holds the packages' files and the root files of the installer directory, in one list.
    std::vector<BinaryEntry> all = info.getAllBinariesList();
    if (all.empty())
        getLog().info("There are no binaries for selected package(s) to copy. Please check if BinaryInfo.xml is valid");
    std::vector<LanedBinary> out;
    // Every entry starts with an empty lane and is labelled only when the alignment below
    // succeeds.
    for (auto& e : all) out.push_back({std::move(e), {}});
    // The list holds each package's files in turn: mark them with their package.
    std::size_t pos = 0;
    for (const auto& p : packages) {
        for (const auto& e : info.getBinariesForPkg(p)) {
            const std::string tail = e.destination.substr(std::min(e.destination.size(),
                                                                   std::strlen(INSTALL_HOME_PLACEHOLDER)));
            // Compares only the part of the destination after the placeholder's length; the
            // std::min keeps substr in range for short destinations. A single mismatch, or running
            // past the end, clears every lane.
            if (pos >= out.size() || !endsWith(out[pos].entry.destination, tail)) {
                for (auto& b : out) b.lane.clear();  // not as expected: one after another
                return out;
            }
            out[pos++].lane = p;
        }
    }
    return out;
}

// What a copy that was killed leaves beside a destination named `name`: the
// temporary file of a copy (".<name>." and up to nine digits) and the staging
// directory of an archive (".<name>.tmp-<process id>-" and six letters or digits).
bool isInterruptedCopyLeftover(const std::string& entry, const std::string& name, bool directory) {
    // Example for a file named "lib.so": ".lib.so.12345" matches, but ".lib.so.1234567890" does
    // not, because it has ten digits.
    const std::string head = "." + name + ".";
    if (!startsWith(entry, head)) return false;
    std::string rest = entry.substr(head.size());
    auto digits = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // A file leftover needs one to nine digits after the head, and nothing else.
    if (!directory) return digits(rest) && rest.size() <= 9;
    if (!startsWith(rest, "tmp-")) return false;
    rest = rest.substr(4);
    auto dash = rest.find('-');
    if (dash == std::string::npos) return false;
    const std::string pid = rest.substr(0, dash);
    // A staging directory carrying this process's own id is kept, because it belongs to the copy
    // that is running now. Example: ".data.tmp-4242-a1B2c3" matches only when 4242 is not this
    // process.
    if (!digits(pid) || pid == std::to_string(::getpid())) return false;
    const std::string_view tail = std::string_view(rest).substr(dash + 1);
    // The cast to unsigned char keeps isalnum defined for bytes above 127.
    return tail.size() == 6 && std::all_of(tail.begin(), tail.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c));
           });
}

// Removes the leftovers of an earlier, killed copy beside the destinations.
// Like the copy's own clean-up of these, the removal is not a change of the
// instance: the change list does not record it (the killed run's list, which
// would have held their creation, was lost with it). Through the walk below
// the instance's trees: never follows a planted link.
bool removeInterruptedCopyLeftovers(const std::vector<LanedBinary>& binaries) {
    // Grouping the destinations' base names by directory means each directory is listed once,
    // however many destinations it holds.
    std::map<std::string, std::set<std::string>> namesByDir;
    for (const auto& b : binaries)
        namesByDir[dirName(b.entry.destination)].insert(baseName(b.entry.destination));
    for (const auto& [dir, names] : namesByDir) {
        // A destination directory that does not exist yet, or is a link, is skipped.
        if (!isDirNoFollow(dir)) continue;
        std::error_code ec;
        // Uses the error_code overloads, so an unreadable directory ends its own walk quietly
        // instead of throwing.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            if (entry.empty() || entry[0] != '.') continue;
            const std::string path = it->path().string();
            const bool directory = isDirNoFollow(path);
            // Only directories and regular files are candidates; links, devices and other types
            // stay.
            if (!directory && !isRegularFileNoFollow(path)) continue;
            for (const auto& name : names) {
                if (!isInterruptedCopyLeftover(entry, name, directory)) continue;
                FsResult r = directory ? beneath::removeTree(path) : beneath::unlink(path);
                if (!r) {
                    getLog().error("Unable to remove {} left by an interrupted copy: {}", path, r.error);
                    // The first failed removal stops the whole walk. Directories not yet visited
                    // keep their leftovers.
                    return false;
                }
                getLog().info("Removed {} left by an interrupted copy", path);
                // One matching name is enough; other names are not tested against an entry that is
                // already gone.
                break;
            }
        }
    }
    return true;
}

// The temporary files of whole-file replacements (".<name>.tmp-<process id>")
// that a killed run left below `root`: removed through the walk below the
// instance's trees. Unless `locked` (this run holds the lock of the instance's
// resume file, so no other run of this program works on the instance), a file
// whose process still runs is kept; a killed run's process id may have been
// taken by another program since. Not recorded as changes, as above. A
// removal that fails (a planted link refused) is returned.
FsResult removeStaleReplacementFiles(const std::string& root, bool locked) {
    // A root that is not a directory, including a link, is a success with nothing walked.
    if (!isDirNoFollow(root)) return {};
    std::error_code ec;
    // directory_options::none does not descend through linked directories.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isAtomicTempName(name)) continue;
        const std::string path = it->path().string();
        if (!isRegularFileNoFollow(path)) continue;
        // The process id is the text after the last ".tmp-". For example, ".conf.tmp-812" gives
        // 812.
        auto pid = parseInt(name.substr(name.rfind(".tmp-") + 5));
        // Names with a non-numeric, non-positive or own process id are left alone.
        if (!pid || *pid <= 0 || *pid == ::getpid()) continue;
        // kill with signal 0 sends nothing. A return of 0 or EPERM shows that a process with that
        // id exists; ESRCH lets the file be removed.
        if (!locked && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM)) continue;  // still running
        // The first failed unlink ends the walk and is returned to the caller.
        if (FsResult r = beneath::unlink(path); !r) return r;
        getLog().info("Removed {} left by an interrupted run", path);
    }
    return {};
}

// The copy of the packages' binaries: the leftovers of a killed copy go
// first, then the copy steps.
void addPackageCopySteps(std::vector<Command>& steps, const std::vector<std::string>& packages) {
    // The binary list is computed once, while the steps are built, and copied into the leftovers
    // step. That step runs before the copy steps that follow it.
    auto laned = binariesOf(packages);
    steps.push_back(Command(
        "removeInterruptedCopyLeftovers",
        [laned](const Values&) -> Value {
            if (!removeInterruptedCopyLeftovers(laned))
                return taskFailure("Could not remove what an interrupted copy left behind");
            return taskSuccess();
        },
        {}, "INSTALLATION_COPY_MESSAGE"));
    // Passes the function itself, not its result.
    addCopySteps(steps, std::move(laned), transferSettingsOfRun);
}

// An unreadable registry and a missing list both give an empty list.
std::vector<std::string> installedPackagesOf(const std::string& instance) {
    try {
        return UnixRegistryHelper(instance).getListOfInstalledPackages().value_or(std::vector<std::string>{});
    } catch (const std::exception&) {
        return {};
    }
}

// Transaction ids of the medium in the ledger.
bool recordTransactionIds() {
    // SPTranID and RevisionId are always written. HighestUpdTranID is added only when configuring
    // a staged instance.
    InstallMedia& m = installMedia();
    std::vector<TransactionEntry> entries = {{"SPTranID", m.getServicePackTransactionID(), std::nullopt},
                                             {"RevisionId", m.getMediaRevisionId(), std::nullopt}};
    if (runState().CONFIGURE_STAGED_INSTANCE)
        entries.push_back({"HighestUpdTranID", m.getHighestUpdateTransactionID(), std::nullopt});
    return UpdatesRegistry(instanceOfRun()).setTransactionID(entries);
}

// sCUName and the cumulative-update records of the medium.
bool createCURegistry() {
    InstallMedia& m = installMedia();
    UpdatesRegistry reg(instanceOfRun());
    // A friendly name ("Feature Release 20") holds blanks: it is written as a
    // plain value of the transactions key, not as a ledger entry.
    if (auto cu = m.getCumulativeMediaName(); cu && !cu->empty())
        reg.setRegistry("UpdateBinTransactions", "sCUName", *cu);
    else
        reg.deleteRegistry("UpdateBinTransactions", "sCUName");
    // Without an OS id for the selected binary set, a media location or CumulativeMedia.xml, the
    // function returns true and writes no cumulative-update records.
    auto osId = pkgHelper().getUpdateOSIDForBinarySetID(pkgHelper().binarySetSelection().id());
    if (!osId || !facts().MEDIA_LOCATION) return true;
    const std::string file = *facts().MEDIA_LOCATION + "/" + *osId + "/CumulativeMedia.xml";
    if (!fs::exists(file)) return true;
    auto doc = xml::parseFile(file);
    // An unparsable file is the only failure; absent attributes just skip a hotfix.
    if (!doc) {
        getLog().error("Unable to read {}: {}", file, doc.error);
        return false;
    }
    std::map<std::string, std::vector<std::string>> byPackage;
    for (auto* h : doc.root->findall(".//UpdatePatches_CumulativeUpdatePack/Hotfix")) {
        auto name = h->get("hotfixName");
        auto pkgs = h->get("pkgList");
        if (!name || !pkgs) continue;
        // pkgList is comma-separated and trimmed. Example: hotfixName="H1", pkgList="1002, 1101"
        // gives 1002→{H1} and 1101→{H1}.
        for (auto& p : split(*pkgs, ",")) {
            std::string id = trim(p);
            if (!id.empty()) byPackage[id].push_back(*name);
        }
    }
    // An empty map writes nothing, so records already stored stay as they are.
    if (!byPackage.empty()) reg.setCURegistry(byPackage);
    return true;
}

// Returns true whether or not the medium knows its version; only an exception from the registry
// write escapes.
bool setProductVersion() {
    std::string v;
    try {
        v = installMedia().getProductVersion();
    } catch (const std::exception&) {
        return true;  // the medium does not know it
    }
    UnixRegistryHelper(instanceOfRun()).setRegistry("", "sProductVersion", v);
    return true;
}

// The loose updates of the medium are installed by the update installer
// (through the run's hook) once the packages are in place.
Value looseUpdatesStep(const std::vector<std::string>&) {
    auto& p = installProcessObj();
    // Without loose updates, or without a path to them, the step succeeds doing nothing.
    if (!p.looseUpdatesExist || !p.looseUpdatesPath) return taskSuccess();
    auto& hook = mediumUpdateHooks().installUpdates;
    if (!hook)
        return taskFailure(fmt::format("The medium carries updates in {}; installing updates is not available in this build",
                                       *p.looseUpdatesPath));
    const bool noDb = isTrue(inputs().get("doNotPatchDB"));
    // The second flag is set for a new instance or when doNotPatchDB is true, and the third
    // follows doNotPatchDB alone.
    if (!hook(*p.looseUpdatesPath, runState().NEW_INSTANCE || noDb, noDb))
        return taskFailure(fmt::format("Installing the updates of the medium ({}) failed. Please check the log files.",
                                       *p.looseUpdatesPath));
    return taskSuccess();
}

// Records of the navigator's installBinaries node.
struct InstallRecords {
    // The single pointers hold the last unfinished record with their tag. The vectors below keep
    // every unfinished record in document order.
    xml::Element* copyPkg = nullptr;
    xml::Element* createSymLink = nullptr;
    xml::Element* setPermissions = nullptr;
    std::vector<xml::Element*> registry;
    std::vector<xml::Element*> pkgpostinstall;
};

// A record with no completion attribute counts as unfinished.
bool unfinished(const xml::Element* e) { return e->get(NAV_ATTR_COMPLETE, NAV_FALSE) == NAV_FALSE; }

InstallRecords collectRecords() {
    InstallRecords r;
    // Without an installBinaries node, no copy, link, permission, registry or post-install steps
    // are built.
    xml::Element* bins = installNavigator().findNode("installBinaries");
    if (!bins) return r;
    for (xml::Element* e : bins->children()) {
        // Skipping completed records is how a resumed run leaves out the work it has already done.
        if (!unfinished(e)) continue;
        const std::string& t = e->tag();
        if (t == "copyPkg")
            r.copyPkg = e;  // the last unfinished one
        else if (t == "createSymLink")
            r.createSymLink = e;
        else if (t == "setPermissions")
            r.setPermissions = e;
        else if (t == "registry")
            r.registry.push_back(e);
        else if (t == "pkgpostinstall")
            r.pkgpostinstall.push_back(e);
    }
    return r;
}

}  // namespace

// ---- process-wide object ---------------------------------------------------------

InstallerProcess& installProcessObj() {
    auto& slot = processSlot();
    // Throws until setInstallProcessObj has stored a process.
    if (!slot) throw std::logic_error("no installer process");
    return *slot;
}
bool hasInstallProcessObj() { return processSlot() != nullptr; }
// The unique_ptr converts into the slot's shared_ptr and takes ownership.
void setInstallProcessObj(std::unique_ptr<InstallerProcess> process) { processSlot() = std::move(process); }

InstallerProcess::InstallerProcess() = default;

// ---- small steps -------------------------------------------------------------------

void InstallerProcess::setPackagesToUpdate(const std::vector<std::string>& pkgs) {
    // Writes straight into the run state; no registry or navigator record changes.
    runState().PACKAGES_TO_UPDATE = pkgs;
}
void InstallerProcess::disableServicePackFlag() { runState().SERVICEPACK_INSTALL = false; }
void InstallerProcess::enableServicePackFlag() { runState().SERVICEPACK_INSTALL = true; }

// Writes the orvane_vm file in the install directory, using the settings read at call time.
bool InstallerProcess::createOrvanevmFile() {
    TransferSettings s = transferSettingsOfRun();
    return createvmfile(stripSlashes(s.installDir) + "/orvane_vm", s);
}

Value InstallerProcess::createSymLink(xml::Element* record, std::optional<std::string> bits) {
    const std::string home = stripSlashes(requireText("installDir"));
    if (home.empty()) return taskFailure("Installation directory is not specified");
    // Width order: machine width first, then an AIX 64-bit host with binary set "6" and no custom
    // package gives 32 (only when `bits` is absent), then INSTALL32ON64 gives 32, then an explicit
    // `bits` decides last. Example: bits "64" with INSTALL32ON64 gives 64.
    bool is64 = facts().is_64_machine;
    if (!bits && !runState().CUSTOM_PACKAGE && facts().is_aix && is64 &&
        pkgHelper().binarySetSelection().id() == "6") {
        getLog().info("Setting systems bits to 32 for AIX platfrom with binary set id 6");
        is64 = false;
    }
    if (runState().INSTALL32ON64) {
        getLog().info("Unlock 32 file exists. Linking to 32 bit");
        is64 = false;
    }
    if (bits == "32") is64 = false;
    if (bits == "64") is64 = true;
    const std::string width = is64 ? "64" : "32";
    for (const auto& name : WIDTH_LINKED_DIRS) {
        const std::string link = home + "/" + name;
        const std::string sibling = name + width;
        // An existing link is left as it is, wherever it points.
        if (isLink(link)) continue;
        if (isDirNoFollow(home + "/" + sibling)) {
            // A real directory where the link belongs has its entries moved into the sibling, for
            // example Base64. Entries already present in the sibling are skipped and then deleted
            // with the directory by the rmtree below.
            if (isDirNoFollow(link)) {
                // Files put there before the links existed (configuration written
                // by the screens) move into the sibling; the binaries already in
                // the sibling win.
                std::error_code ec;
                for (fs::directory_iterator it(link, ec), end; !ec && it != end; it.increment(ec)) {
                    const std::string to = home + "/" + sibling + "/" + it->path().filename().string();
                    if (existsNoFollow(to)) continue;
                    if (auto r = guarded::move(it->path().string(), to); !r)
                        return taskFailure(fmt::format("Unable to move {} to {}: {}", it->path().string(), to, r.error));
                    getLog().info("Moved {} to {}", it->path().string(), to);
                }
                if (auto r = guarded::rmtree(link); !r)
                    return taskFailure(fmt::format("Unable to remove {}: {}", link, r.error));
            }
            // The target is relative, for example "Base64", so the link resolves inside the
            // install directory.
            if (auto r = guarded::symlink(sibling, link); !r)
                return taskFailure(fmt::format("Unable to link {} to {}: {}", link, sibling, r.error));
        } else if (isDirNoFollow(link)) {
            // A directory this install made before any package brought the
            // sibling (the job results directory of an instance of the core
            // package alone) becomes the sibling, whole; anyone else's stays
            // and the step fails.
            if (madeByTheInstall(link, inputs().instance().value_or(requireText("instance")))) {
                // Reached only when no sibling exists. A name with neither a sibling nor a
                // directory is left without a link and does not fail the step.
                if (auto r = guarded::move(link, home + "/" + sibling); !r)
                    return taskFailure(fmt::format("Unable to move {} to {}: {}", link, home + "/" + sibling, r.error));
                if (auto r = guarded::symlink(sibling, link); !r)
                    return taskFailure(fmt::format("Unable to link {} to {}: {}", link, sibling, r.error));
                getLog().info("Moved {} to {} and linked it there", link, home + "/" + sibling);
                continue;
            }
            // A directory not shown by the change history as made by an install is left untouched
            // and fails the step.
            std::string msg = fmt::format("{} directory exists and is not a link. This should be a link to {}", link,
                                          home + "/" + sibling);
            getLog().error(msg);
            return taskFailure(msg);
        }
    }
    // The record is marked complete in memory only once every name has passed. Saving it is left
    // to the markStep that follows.
    if (record) record->set(NAV_ATTR_COMPLETE, NAV_TRUE);
    return taskSuccess();
}

Value InstallerProcess::updateGroupAndPermission() {
    // Does nothing unless the override is set and file-type permissions are off.
    if (!overrideUnixGroupAndPerm || runState().ENABLE_FILETYPE_PERMISSIONS) return taskSuccess();
    // Missing parts default to 7. For example, group "5" with no other permission gives "757".
    const std::string perms = fmt::format("7{}{}", overrideGroupPerm.value_or("7"), overrideOtherPerm.value_or("7"));
    const std::string group = overrideGroupName.value_or("");
    // The values go to the Base registry key and are mirrored into the answers, so later steps
    // that read the inputs see them.
    UnixRegistryHelper reg(instanceOfRun());
    reg.setRegistry("Base", "sPermissions", perms);
    reg.setRegistry("Base", "sOrvaneGroup", group);
    inputs().set("userPermissions", answerText(perms));
    inputs().set("unixGroup", answerText(group));
    getLog().info(
        "Override Group and Permissions flag is set. Updated Group Name:{}. Updated Permissions:{}.", group, perms);
    return taskSuccess();
}

Value InstallerProcess::configureWebServer() {
    // Runs only when the web-server package is installed. Client and host default to empty, and
    // the ports are fixed at 80 and 5000.
    if (!isPackageInstalled(WEB_SERVER_PKG, instanceOfRun())) return taskSuccess();
    auto client = inputs().text("clientName");
    auto host = inputs().text("clientHostName");
    inputs().set("webSrvClientName", answerText(client.value_or("")));
    inputs().set("webSrvHostName", answerText(host.value_or("")));
    inputs().set("apachePort", answerText("80"));
    inputs().set("webSrvPort", answerText("5000"));
    return taskSuccess();
}

Value InstallerProcess::createGUITimestampFile() {
    const std::string home = stripSlashes(requireText("installDir"));
    // Skipped when the install directory is empty, when package "1118" is not installed, or when
    // there is no GUI directory.
    if (home.empty() || !isPackageInstalled("1118", instanceOfRun())) return taskSuccess();
    if (!isDirNoFollow(home + "/GUI")) return taskSuccess();
    const auto now = wallSeconds();
    // Writes the current wall-clock seconds as decimal text, atomically, with mode 0644.
    if (auto r = guarded::writeFileAtomic(home + "/GUI/Timestamp.txt", std::to_string(now), 0644); !r)
        return taskFailure(fmt::format("Unable to write {}: {}", home + "/GUI/Timestamp.txt", r.error));
    return taskSuccess();
}

Value InstallerProcess::deleteStaleDirectories() {
    const std::string home = stripSlashes(requireText("installDir"));
    if (home.empty()) return taskSuccess();
    // A failed removal is only logged, and the step still succeeds.
    for (const auto& rel : STALE_DIRECTORIES) {
        const std::string p = home + "/" + rel;
        if (!existsNoFollow(p)) continue;
        if (auto r = guarded::rmtree(p); !r) getLog().warning("Unable to remove {}: {}", p, r.error);
    }
    return taskSuccess();
}

// ---- the installation ----------------------------------------------------------------

void InstallerProcess::removeInterruptedRunLeftovers() {
    const bool resumed = runState().IS_RESUME_INSTALL;
    const std::string regDir = instanceRegistryDir(instanceOfRun());
    const std::string installDir = stripSlashes(requireText("installDir"));
    // Only absolute paths are protected, so a relative or empty answer is left out.
    for (const std::string& dir : {installDir, stripSlashes(requireText("jobResultsDir"))})
        if (startsWith(dir, "/")) beneath::protectTree(dir);
    beneath::protectTree(regDir);
    // A fresh run scans only the registry directory (the second root is empty). A resumed run with
    // an absolute install directory also scans that, and passes locked=true so live-looking
    // process ids are ignored. A failure throws.
    for (const std::string& root : {regDir, resumed && startsWith(installDir, "/") ? installDir : std::string()})
        if (FsResult r = removeStaleReplacementFiles(root, resumed); !r)
            throw std::runtime_error(fmt::format("Unable to remove what an interrupted run left: {}", r.error));
}

// Throws before returning any step when the navigator is absent or when any part of the prologue
// fails.
std::vector<Command> InstallerProcess::ShowInstallation(xml::Element* node) {
    if (!hasInstallNavigator()) throw std::runtime_error("No xml obj found");
    XMLHandler& nav = installNavigator();
    RunState& rs = runState();

    // A resumed install of an instance that was new when it started is still
    // a new instance, whatever its registry holds by now.
    if (rs.IS_RESUME_INSTALL)
        if (xml::Element* inst = nav.findNode("instance"); inst && inst->get(NAV_ATTR_EXISTING, "") == NAV_FALSE) {
            // Decided from the navigator's instance record, which keeps what was true when the
            // install first started.
            rs.NEW_INSTANCE = true;
            keepInstanceOnceBaseRecordsWritten();
        }

    // Prologue. The instance's directories are trees that other users may
    // write (the install group, owners of parent directories): every write
    // below them from here on goes through the walk that stays inside them.
    const std::string instance = instanceOfRun();
    const std::string regDir = instanceRegistryDir(instance);
    for (const char* field : {"installDir", "jobResultsDir"})
        if (const std::string dir = requireText(field); startsWith(dir, "/")) beneath::protectTree(dir);
    beneath::protectTree(regDir);
    // The registry directory is created after protectTree, so its creation already goes through
    // the guarded walk.
    if (auto r = guarded::makedirs(regDir); !r)
        throw std::runtime_error(fmt::format("Unable to create {}: {}", regDir, r.error));
    // The installation screen stays open in the resume file until the
    // installation has finished, so a resumed run comes back to it.
    if (node) node->set(NAV_ATTR_COMPLETE, NAV_FALSE);
    // Clearing leftovers comes before the resume file move and the log move, which both write into
    // the instance's trees.
    removeInterruptedRunLeftovers();
    // The resume file comes before any directory of the instance: a run
    // killed once the log directory is made resumes with that directory
    // rather than taking it for another instance's.
    if (auto r = nav.moveToResumeFile(instance); !r) throw std::runtime_error(r.error);
    const std::string logDir = requireText("logDir");
    // Paths are compared with slashes stripped, so "/var/log/" and "/var/log" count as the same
    // place and no move happens.
    if (!logDir.empty() && stripSlashes(getLog().logLocation()) != stripSlashes(logDir)) {
        getLog().info("Log file is moved into {}", logDir);
        if (FsResult r = getLog().moveLog(logDir); !r) {
            std::string msg = fmt::format("Unable to move the log into {}: {}", logDir, r.error);
            // The message is stored for the console before the throw, because the log may not be
            // writable.
            runState().CONSOLE_ERR_MSG = msg;
            throw std::runtime_error(msg);
        }
    }
    // The install-directory check comes after the log move, so a missing directory is still
    // reported in the moved log.
    if (requireText("installDir").empty()) throw std::runtime_error("Installation directory is not specified");
    setNLInstallUserTypeInfo();

    std::vector<Command> steps;

    // The result decides both the existing-instance sequence and whether the package sequence
    // below is built at all.
    const bool onlySP = isTrue(inputs().get("installOnlySP"));

    // What this build cannot do is refused before anything is touched: the
    // services of an existing instance stay up, nothing is copied in vain.
    if (looseUpdatesExist && !mediumUpdateHooks().installUpdates)
        steps.push_back(Command(
            "looseUpdates",
            [](const Values&) -> Value { return looseUpdatesStep({}); }, {}, "INSTALLING_UPDATE"));
    // Unconditional failing steps go near the front. The loose-updates step appears either here,
    // when there is no hook, or after the package steps, when there is one; the two conditions
    // exclude each other.
    if (!rs.NEW_INSTANCE && (isSILServer || isSILClient || isHigherMedia.value_or(false)))
        steps.push_back(Command(
            "servicePackInstall",
            [](const Values&) -> Value {
                return taskFailure(
                    "Installing a newer feature release on an existing instance is not available in this build");
            },
            {}, "INSTALLATION_COPY_MESSAGE"));

    if (!rs.NEW_INSTANCE) {
        // The same feature release: the medium's level is recorded again and
        // the new packages (if any) follow.
        steps.push_back(boolStep("stopServices", [] { return stopServices(); }, "STOP_SERVICES"));
        // Set while the list is built, not when a step runs. With onlySP false, the
        // disableServicePackFlag step clears it again before the copy, so the flag is true only
        // for the steps in between.
        rs.SERVICEPACK_INSTALL = true;
        steps.push_back(boolStep("recordTransactionIds", recordTransactionIds, "UPDATING_TRANSACTION_IDS"));
        // Only the service-pack sequence runs, and services are restarted at its end. A new
        // instance with onlySP gets just the refusal, update and epilogue steps.
        if (onlySP) {
            steps.push_back(boolStep("setPermissions", [] { return setPermissions(); },
                                     "INSTALLATION_SETTING_PERMISSION"));
            steps.push_back(boolStep("handlePackageScripts", [] { return handlePackageScripts(); },
                                     "PACKAGE_SCRIPT_MESSAGE", "A package script failed. Please check the log files."));
            steps.push_back(boolStep("driverOperations", driverOperations, "PACKAGE_SCRIPT_MESSAGE"));
            steps.push_back(Command(
                "deleteStaleDirectories", [this](const Values&) { return deleteStaleDirectories(); }, {},
                "INSTALLATION_POST_MESSAGE"));
            steps.push_back(boolStep("startServices", [] { return startServices(); }, "START_SERVICES",
                                     "Failed to start services. Please check the log files."));
        }
    }

    if (!onlySP) {
        steps.push_back(Command(
            "disableServicePackFlag",
            [this](const Values&) -> Value {
                disableServicePackFlag();
                return taskSuccess();
            },
            {}, "INSTALLATION_COPY_MESSAGE"));
        // Records are read once, while the list is built; a record completed later is still in
        // this list.
        InstallRecords rec = collectRecords();
        std::vector<std::string> newPackages;
        if (rec.copyPkg) {
            // Id is comma-separated, and entries that fail isValidPackageId are dropped.
            for (auto& p : split(rec.copyPkg->get("Id", ""), ",")) {
                std::string id = trim(p);
                if (isValidPackageId(id)) newPackages.push_back(id);
            }
            // The installed packages' binaries are listed too: the copy skips
            // those whose checksum and transaction id are unchanged.
            std::vector<std::string> all = installedPackagesOf(instance);
            for (const auto& p : newPackages)
                if (std::find(all.begin(), all.end(), p) == all.end()) all.push_back(p);
            addPackageCopySteps(steps, all);
            // The branding files and the installer's placeholder, whether or
            // not the binary list carried the installer's own script.
            steps.push_back(boolStep(
                "createInstallerFiles",
                [] {
                    // The report is applied to the run even when creation failed, so partial
                    // writes are recorded.
                    TransferReport written;
                    const bool ok = createInstallerFiles(transferSettingsOfRun(), written);
                    applyToRun(written);
                    return ok;
                },
                "INSTALLATION_COPY_MESSAGE", "Could not write the installed branding files"));
        }
        // The link step and its markStep come before the transaction and package updates below.
        if (rec.createSymLink) {
            xml::Element* r = rec.createSymLink;
            steps.push_back(Command(
                "createSymLink", [this, r](const Values&) { return createSymLink(r); }, {},
                "INSTALLATION_SYMBOLIC_MESSAGE"));
            steps.push_back(markStep(r));
        }
        // The copy record is marked complete only after the transaction ids and the package
        // catalogue are written, so a run killed before that redoes the copy.
        if (rec.copyPkg) {
            xml::Element* r = rec.copyPkg;
            steps.push_back(boolStep("recordTransactionIds", recordTransactionIds, "UPDATING_TRANSACTION_IDS"));
            steps.push_back(boolStep(
                "updatePackageInformation",
                [newPackages] {
                    // The catalogue was read before the install directory was chosen.
                    PkgXMLHelper catalogue(runCatalogueContext(), pkgHelper().binarySetSelection());
                    bool ok = catalogue.updatePackageInformation(newPackages);
                    // Placing `&& ok` last makes the binary update run even when the catalogue
                    // update failed.
                    ok = BinaryInfo(runCatalogueContext(), newPackages).updateBinaryInformation(newPackages) && ok;
                    return ok;
                },
                "UPDATE_PACKAGE_INFORMATION", "Could not record the installed packages' catalogue"));
            steps.push_back(markStep(r));
        }
        // P4, P5.
        steps.push_back(Command(
            "updateGroupAndPermission", [this](const Values&) { return updateGroupAndPermission(); }, {},
            "INSTALLATION_SETTING_PERMISSION"));
        steps.push_back(boolStep(
            "applianceNodePermissions",
            [] {
                // The result is ignored, so this step always succeeds.
                updateMonolithNodePermission();
                return true;
            },
            "INSTALLATION_SETTING_PERMISSION"));
        if (rec.setPermissions) {
            steps.push_back(boolStep("setFilePermissionsOnInstallDir", setFilePermissionsOnInstallDir,
                                     "INSTALLATION_SETTING_PERMISSION"));
            steps.push_back(markStep(rec.setPermissions));
        }
        // P6: the package records.
        for (xml::Element* r : rec.registry) {
            // One createRegistry step, followed by its markStep, for each unfinished registry
            // record.
            const std::string pkg = r->get("Id", "");
            steps.push_back(Command(
                "createRegistry",
                [pkg, r](const Values&) -> Value {
                    UnixRegistryHelper reg(instanceOfRun());
                    PackageRegistry records(reg, packageRecordInputsFromRun());
                    // A failed package record fails the step before the product version and
                    // cumulative updates are written.
                    if (auto res = records.createRegistry(pkg); !res) return taskFailure(res.message);
                    records.updateRegistryInSP();
                    // The result is ignored. A cumulative-update failure below fails the step
                    // after the package record has already been written.
                    setProductVersion();
                    if (!createCURegistry()) return taskFailure("Could not record the cumulative updates");
                    (void)r;
                    return taskSuccess();
                },
                {}, "INSTALLATION_REG_MESSAGE"));
            steps.push_back(markStep(r));
        }
        // P7.
        steps.push_back(boolStep("configureMongoDB", configureMongoDB, "INSTALLATION_POST_MESSAGE",
                                 "Could not configure the document database"));
        // Checks only the newly copied packages, not those installed before this run.
        if (std::find(newPackages.begin(), newPackages.end(), SAP_ARCHIVE_PKG) != newPackages.end())
            steps.push_back(Command(
                "configureObjectLink",
                [](const Values&) -> Value {
                    Outcome res = configureObjectLink();
                    return res.ok ? taskSuccess() : taskFailure(res.message);
                },
                {}, "CONFIGURE_SAP_ARCHIVE"));
        // P8.
        for (xml::Element* r : rec.pkgpostinstall) {
            // Each post-install step fails with the package's message, or with the plain failure
            // when the message is empty.
            const std::string pkg = r->get("Id", "");
            steps.push_back(Command(
                "postinstall",
                [pkg](const Values&) -> Value {
                    Outcome res = postinstall(pkg);
                    if (res.ok) return taskSuccess();
                    return res.message.empty() ? taskFailure() : taskFailure(res.message);
                },
                {}, "INSTALLATION_POST_MESSAGE"));
            steps.push_back(markStep(r));
        }
        // P9.
        steps.push_back(boolStep("CopyFilesForMultipleDestinations", CopyFilesForMultipleDestinations,
                                 "INSTALLATION_POST_MESSAGE", "Could not copy files to their destinations"));
        steps.push_back(Command(
            "createGUITimestampFile", [this](const Values&) { return createGUITimestampFile(); }, {},
            "INSTALLATION_POST_MESSAGE"));
        steps.push_back(Command(
            "configureWebServer", [this](const Values&) { return configureWebServer(); }, {},
            "INSTALLATION_POST_MESSAGE"));
        steps.push_back(boolStep("handlePackageScripts", [] { return handlePackageScripts(); }, "PACKAGE_SCRIPT_MESSAGE",
                                 "A package script failed. Please check the log files."));
    }

    // The medium's updates, once every package is in place and configured.
    if (looseUpdatesExist && mediumUpdateHooks().installUpdates)
        steps.push_back(Command(
            "looseUpdates", [](const Values&) -> Value { return looseUpdatesStep({}); }, {}, "INSTALLING_UPDATE"));

    // Epilogue: the unpacked archives are removed (their members stay).
    steps.push_back(Command(
        "deleteUnpackedArchives",
        [](const Values&) -> Value {
            // The copy has ended: no other thread touches the list any more.
            std::vector<std::string> list;
            // Swapping takes the contents and leaves the run's list empty.
            list.swap(runState().TAR_FILES_DELETE_LIST);
            // Archives that an interrupted earlier run of this install unpacked:
            // the copy skipped them this time, their tar information is there.
            std::vector<std::string> archives;
            try {
                // A failure here only logs a warning; the swapped list is still processed.
                for (const auto& b :
                     BinaryInfo(runCatalogueContext(), installedPackagesOf(instanceOfRun())).getAllBinariesList())
                    if (isArchiveName(b.destination)) archives.push_back(b.destination);
            } catch (const std::exception& e) {
                getLog().warning("Cannot list the installed archives: {}", e.what());
            }
            const auto& keep = DONOT_DELETE_TAR_FILES_LIST;
            // An archive is added only if it is not already listed, still exists, has saved tar
            // information and its base name is not in the keep list.
            for (const auto& p : archives)
                if (std::find(list.begin(), list.end(), p) == list.end() && existsNoFollow(p) &&
                    getSaveTarInfoFilePath(p) && std::find(keep.begin(), keep.end(), baseName(p)) == keep.end())
                    list.push_back(p);
            const std::string home = stripSlashes(requireText("installDir"));
            for (const auto& p : list) {
                // Only paths under the install directory are removed. A failed removal is logged
                // and the rest continue.
                if (!startsWith(p, home + "/") || !existsNoFollow(p)) continue;
                if (auto r = guarded::remove(p); !r)
                    getLog().warning("Unable to remove the unpacked archive {}: {}", p, r.error);
            }
            // The old encryption tool, file or directory; its ledger line goes
            // only once it is gone.
            const std::string nlsim = home + "/Base/" + LEGACY_ENCRYPTION_TOOL;
            if (existsNoFollow(nlsim)) {
                // Uses rmtree for a directory and remove for a file.
                FsResult r = isDirNoFollow(nlsim) ? guarded::rmtree(nlsim) : guarded::remove(nlsim);
                // Checks the path again after a reported success; the ledger line is kept unless
                // the path is really gone.
                if (!r || existsNoFollow(nlsim)) {
                    getLog().warning("Unable to remove {}: {}", nlsim,
                                    r.error.empty() ? std::string("it is still there") : r.error);
                } else {
                    UpdatesRegistry(instanceOfRun()).deleteRegistry("UpdateBinTransactions", "/nlsim");
                }
            }
            // Always succeeds; every failure above is only logged.
            return taskSuccess();
        },
        {}, "INSTALLATION_COPY_MESSAGE"));
    return steps;
}

// ---- roles-installer mode ----------------------------------------------------------------

namespace {

double nowSeconds() { return wallSecondsFraction(); }

// Six decimal places. For example, 12.5 gives "12.500000".
std::string secondsText(double t) { return fmt::format("{:.6f}", t); }

}  // namespace

// Both parameters are ignored. Unlike ShowInstallation, no trees are protected and no leftovers
// are cleared.
std::vector<Command> InstallerProcess::ShowRomInstallation(xml::Element*, bool) {
    if (!hasInstallNavigator()) throw std::runtime_error("No xml obj found");
    const std::string instance = instanceOfRun();
    const std::string regDir = instanceRegistryDir(instance);
    if (auto r = guarded::makedirs(regDir); !r)
        throw std::runtime_error(fmt::format("Unable to create {}: {}", regDir, r.error));
    if (auto r = installNavigator().moveToResumeFile(instance); !r) throw std::runtime_error(r.error);
    UnixRegistryHelper reg(instance);
    // Resets status, previous status and percentage to "0", and starts the clock now.
    reg.setRegistryValues(NLREG_ROLES_MANAGER, {{"nRolesProgressPrevStatus", "0"},
                                                {"nRolesProgressStatus", "0"},
                                                {"nRolesProgressPercentage", "0"},
                                                {"nRolesProgressStartTime", secondsText(nowSeconds())}});
    // Returns a single step that reads the progress from the registry.
    return {Command(
        "refreshRomInstallStatus", [this](const Values&) { return refreshRomInstallStatus(); }, {},
        "ROM_TRIGGER_HM")};
}

Value InstallerProcess::refreshRomInstallStatus() {
    UnixRegistryHelper reg(instanceOfRun());
    auto value = [&](const char* name) { return trim(reg.getRegistry(NLREG_ROLES_MANAGER, name).value_or("")); };
    const std::string status = value("nRolesProgressStatus");
    // A status with no row fails with a localized message that carries the raw status.
    const RomStatus* row = romStatusByValue(status);
    if (!row) {
        getLog().error("Unregistered Roles Progress Status:{}", status);
        return taskFailure(formatLocalizedString("ROM_ERR_ROLES_STATUS", {status}));
    }
    // A row whose range is "ERR" marks a reported error.
    if (row->range == "ERR") return taskFailure(getLocalizedString(row->messageKey));
    if (row->name == "ROM_DONE") {
        std::string text = value("nRolesInstallExitCode");
        // An absent or unparsable exit code counts as QINSTALL_FAILED. Any code that is not a
        // success fails with its number and its name from QINSTALL_CODES.
        std::int64_t code = QINSTALL_FAILED;
        if (auto n = parseInt(text)) code = *n;
        if (!isInstallSuccessCode(code))
            return taskFailure(formatLocalizedString("ROM_ERR_FAILED_INSTALL",
                                                     {std::to_string(code), key(QINSTALL_CODES, code)}));
        // Success reports its percentage as the text "100", while other states pass an integer.
        return taskProgress(getLocalizedString(row->messageKey), "100");
    }
    const double now = nowSeconds();
    // An unparsable start time leaves `started` equal to `now`, so the elapsed time is zero and no
    // timeout fires.
    double started = now;
    try {
        started = std::stod(value("nRolesProgressStartTime"));
    } catch (const std::exception&) {
    }
    if (row->timeoutSeconds) {
        double limit = *row->timeoutSeconds;
        // An integer NL_ROM_TIMEOUT replaces the row's limit for every row that has one. A
        // non-integer value is ignored.
        if (const char* env = std::getenv("NL_ROM_TIMEOUT"))
            if (auto n = parseInt(trim(env))) limit = static_cast<double>(*n);
        if (now - started > limit) {
            const std::string key = row->timeoutMessageKey.value_or(row->messageKey);
            // The receive-files timeout message is formatted with the job id; the other timeout
            // messages are shown as they are.
            if (key == "ROM_ERR_TIMEOUT_RCV_FILES")
                return taskFailure(formatLocalizedString(key, {value("nInstallJobID")}));
            return taskFailure(getLocalizedString(key));
        }
    }
    // The range is "low:high" or a single number. For example, "20:40" gives 20 and 40, and "55"
    // gives 55 and 55. Unparsable parts fall back to 0 and to low.
    auto colon = row->range.find(':');
    const int low = static_cast<int>(parseInt(row->range.substr(0, colon)).value_or(0));
    const int high = colon == std::string::npos ? low
                                                : static_cast<int>(parseInt(row->range.substr(colon + 1)).value_or(low));
    int percent = low;
    std::vector<RegistryEntry> values;
    // A changed status restarts the timeout clock and reports the row's low value.
    if (status != value("nRolesProgressPrevStatus")) {
        values.push_back({"nRolesProgressPrevStatus", status});
        values.push_back({"nRolesProgressStartTime", secondsText(now)});
    } else {
        // An unchanged status adds one per call, raising a stored value below low to low first and
        // never going past high. Range 20:40: stored 25 gives 26, stored 40 stays 40, stored 10
        // gives 21.
        percent = static_cast<int>(parseInt(value("nRolesProgressPercentage")).value_or(low));
        if (percent < low) percent = low;
        if (percent < high) ++percent;
    }
    values.push_back({"nRolesProgressPercentage", std::to_string(percent)});
    // Only the changed values are written back to the roles-manager key.
    reg.setRegistryValues(NLREG_ROLES_MANAGER, values);
    return taskProgress(getLocalizedString(row->messageKey), percent);
}

// ---- the installation screen -----------------------------------------------------------

namespace {

// A screen that only runs its task: it shows progress and has no way back.
class ShowInstallationController : public InstallScreen {
public:
    ShowInstallationController() {
        ActionOnly = true;
        showProgress = true;
        noReturn = true;
        allowBack = false;
        stepName = "Installation";
    }
    std::unique_ptr<Render> render() override {
        return std::make_unique<Render>(getLocalizedString("INSTALLATION_PAGE_TITLE"));
    }
    // The step list is built only when the task runs, not when the screen is created; the ROM fact
    // chooses between the two modes.
    std::optional<TaskEntry> command() override {
        xml::Element* n = node;
        // Passes the screen's ActionOnly flag, which the constructor sets to true.
        const bool silent = ActionOnly;
        return TaskEntry(std::function<std::vector<Command>()>([n, silent] {
            return facts().ROM ? installProcessObj().ShowRomInstallation(n, silent)
                               : installProcessObj().ShowInstallation(n);
        }));
    }
    // No answers to check, so processing always succeeds.
    bool process(const Values&) override { return true; }
};

}  // namespace

// Registers the screen under the action name that the navigator returns for it.
void registerInstallationControllers(ControllerRegistry& registry) {
    registry.add<ShowInstallationController>("installui.ShowInstallation");
}

// ---- the wizard family ----------------------------------------------------------------

void runInstallWizardFamily() {
    registerInstallControllers();
    // Existing navigator, process and package helper objects are kept. Only missing ones are
    // created, the helper raising any initialization error as an exception.
    if (!hasInstallNavigator()) setInstallNavigator(std::make_unique<XMLHandler>());
    if (!hasInstallProcessObj()) setInstallProcessObj(std::make_unique<InstallerProcess>());
    if (!hasPkgHelper())
        if (std::string err = initializePkgHelper(runCatalogueContext()); !err.empty()) throw std::runtime_error(err);
    auto action = installNavigator().getNextAction();
    if (!action) throw std::runtime_error("The install navigator has no screen");
    auto first = controllerRegistry().create(*action);
    // Only install screens are initialized before the wizard starts.
    if (auto* s = dynamic_cast<InstallScreen*>(first.get())) s->initialize();
    WizardApplication app(first);
    // The run is silent only when both the run state and the screens' mode ask for it. Otherwise
    // the console view must be available, or the function throws before running.
    app.silent = runState().SILENT_INSTALL && installScreensMode().silent;
    if (!app.silent && !app.set_view("tui")) throw std::runtime_error("The console view is not available");
    app.run();
}

}  // namespace dzv
