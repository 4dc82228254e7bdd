/*
 * Removes an installed instance's packages, or the whole instance, through UnInstallerProcess and
 * its Impl, which must be called in the order load, prepare, execute. load reads the instance's
 * answers, package list and catalogue. prepare picks the packages and refuses early through
 * Refusal, which it turns into an Outcome. execute then runs the removal as a chain of steps whose
 * failures collect in failed_ and are reported by finish, which throws. A whole-instance removal
 * sweeps only paths attributed to the installer's runs. A partial removal deletes the
 * BinaryInfo.xml files that no remaining package shares. runUninstallWizard drives either the
 * screens or a silent removal from stored answers.
 */
#include "uninstall/uninstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "install/postinstall.h"
#include "installmodel/answers.h"
#include "installmodel/services.h"
#include "media/nativepkg.h"
#include "media/packages.h"
#include "media/tarinfo.h"
#include "mssql/dbtool.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "uninstall/removalguard.h"
#include "uninstall/uninstallui.h"
#include "updates/updateremoval.h"

namespace fs = std::filesystem;

namespace dzv {

namespace {

// The per-run choice between the uninstall screens and a silent removal, with the answers the
// silent removal reads.
struct UninstallMode {
    bool silent = false;
    std::optional<SilentInstallArgs> args;
};
// The UninstallMode held in the run context; setUninstallScreensMode writes it and
// runUninstallWizard reads it.
UninstallMode& mode() { return runContext().part<UninstallMode>(); }

// Local date as year, month and day digits with no separators; it names the dated folder that the
// log moves to on a whole-instance removal.
std::string today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

bool contains(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

// The catalogue of the instance's installer copy (pkg.xml), read directly:
// the uninstall must still work once part of the install directory is gone.
PackageFactsTable readCatalogue(const std::string& pkgXml) {
    PackageFactsTable t;
    auto parsed = xml::parseFile(pkgXml);
    // A missing or unparsable catalogue gives an empty table, so every installed package is then
    // listed under its bare id.
    if (!parsed) return t;
    // Entries without an id are skipped. DisplayName defaults to the id and Name to empty.
    // ShowToUser is true only when the attribute is absent or reads true in any case, so "False"
    // or any other text hides the package.
    for (const xml::Element* p : parsed.root->findall("PkgList/pkg")) {
        auto id = p->get("id");
        if (!id) continue;
        PackageFacts& f = t[*id];
        f.displayName = p->get("DisplayName", *id);
        f.name = p->get("Name", "");
        f.showToUser = iequals(p->get("ShowToUser", "True"), "true");
    }
    // Hard requirements come from a second list, deduplicated per package; t[*id] also creates
    // default facts for an id that PkgList never named.
    for (const xml::Element* i : parsed.root->findall("PackageInfoList/pkginfo")) {
        auto id = i->get("pkgID");
        if (!id) continue;
        PackageFacts& f = t[*id];
        for (const xml::Element* r : i->findall("RequiresHard"))
            if (auto q = r->get("pkgID"); q && !contains(f.requires_, *q)) f.requires_.push_back(*q);
    }
    return t;
}

// Package id -> installed paths (placeholder kept) of the installer copy of BinaryInfo.xml.
std::map<std::string, std::vector<std::string>> readBinaryMap(const std::string& path) {
    std::map<std::string, std::vector<std::string>> m;
    auto parsed = xml::parseFile(path);
    // No file, or an unparsable one, gives an empty map, which deleteBinaries turns into a
    // refusal.
    if (!parsed) return m;
    // Paths are kept as written, with duplicates dropped per package; confineToInstallDir resolves
    // them where they are used.
    for (const xml::Element* p : parsed.root->findall("Binary_Info/Package")) {
        auto id = p->get("pkgID");
        if (!id) continue;
        auto& list = m[*id];
        for (const xml::Element* b : p->findall("Binary"))
            if (auto to = b->get("InstallToPath"); to && !contains(list, *to)) list.push_back(*to);
    }
    return m;
}

// A refusal before anything was removed (the message says why).
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

// The removal of one instance. Its registry helper is opened at construction, load fills in paths
// and facts, prepare fixes the selection, and execute performs the removal while failed_ gathers
// step failures for finish.
struct UnInstallerProcess::Impl {
    // reg_ is built from instance_, which is initialised first only because it is declared before
    // reg_; reordering those members would hand the helper an unset name.
    explicit Impl(std::string instance) : instance_(std::move(instance)), reg_(instance_) {}

    // Must run before prepare and execute, since both rely only on what it stores.
    void load() {
        Answers& in = initializeAnswers(instance_);
        // Normalised once here, because every later tree root, confinement and attribution check
        // starts from these two paths.
        installDir_ = normaliseRemovalPath(in.text("installDir").value_or(""));
        logDir_ = normaliseRemovalPath(in.text("logDir").value_or(""));
        clientName_ = in.text("clientName").value_or("");
        // Without an install directory nothing can be located. load is not wrapped the way prepare
        // is, so this Refusal reaches the caller as an exception.
        if (installDir_.empty()) fail(fmt::format("The install directory of {} is unknown", instance_));
        // No readable package list gives an empty list, and prepareOrThrow treats that as a
        // whole-instance removal.
        installed_ = reg_.getListOfInstalledPackages().value_or(std::vector<std::string>{});
        facts_ = readCatalogue(installDir_ + "/installer/pkg.xml");
        if (auto b = reg_.getRegistry("", "sProductName")) productName_ = *b;
    }

    // Only a Refusal becomes a refused Outcome; any other exception still leaves this call.
    Outcome prepare(const std::vector<std::string>& chosen, int choice) {
        try {
            prepareOrThrow(chosen, choice);
            return Outcome::accept();
        } catch (const Refusal& e) {
            return Outcome::refuse(e.what());
        }
    }

    void prepareOrThrow(const std::vector<std::string>& chosen, int choice) {
        const auto& installed = installed_;
        // Only choice 0 honours the chosen list. Every other choice passes an empty list, which
        // selectPackages reads as every listed package.
        PackageSelection sel = selectPackages(installed, facts_, choice == 0 ? chosen : std::vector<std::string>{},
                                              getLocalizedString("REQUIRES"),
                                              getLocalizedString("UNINSTALL_DEPENDENCIES"));
        // A chosen package that is not listed, or one that a staying package requires, ends the
        // preparation with selectPackages' message.
        if (!sel.outcome) fail(sel.outcome.message);
        selected_ = sel.selected;
        hiddenSelected_ = sel.hiddenSelected;
        // An instance with nothing installed counts as a whole-instance removal as well.
        all_ = sel.allPackages || installed.empty();
        // Kind of removal: a decoupled client (or one that cannot reach the
        // server) is removed locally; so is a removal of everything without asking.
        const bool chatter = reg_.getRegistry("Session", "nChatterFlag") == std::optional<std::string>("1");
        // Choice 2 is the local choice. Choice 0 is local only when the chatter flag is exactly
        // the text 1.
        const bool local = choice == 2 || chatter;
        if (chatter) getLog().info("Switching to local uninstall since, the HM is not reachable");
        getLog().info("User choice for localUninstall = {}, uninstallAllPackages = {}", local ? "True" : "False",
                      all_ ? "True" : "False");
        // A non-local removal is refused here, before anything has been touched.
        if (!local)
            fail(fmt::format("The removal of packages of {}, which is registered with a management server, needs "
                             "the server's consent, and asking the server is not available in this build. Remove "
                             "all packages locally instead (uninstall -instance {}, or the local choice).",
                             instance_, instance_));
        // Matched against the full installed list; see databasesOwnedBy for which rows qualify.
        databases_ = databasesOwnedBy(selected_, installed);
        getLog().info("Packages to uninstall from {}: {}{}", instance_, join(selected_, ","),
                      all_ ? " (all packages)" : "");
        // Only a whole-instance removal checks the data directories, and a non-empty one refuses
        // it through fail.
        if (all_) checkProductionData();
    }

    void execute() {
        const auto& installed = installed_;
        // roots_ bounds where removeConfinedFile and the sweeps may delete; the log directory
        // joins only when it is known.
        roots_ = {installDir_};
        if (!logDir_.empty()) roots_.push_back(logDir_);
        beneath::protectTree(installDir_);
        if (!logDir_.empty()) beneath::protectTree(logDir_);
        // Read before any registry key or BinaryInfo.xml entry can go, since attribution is built
        // from both.
        attributed_ = loadAttribution();
        step("Moving the log", [&] {
            if (!logDir_.empty() && fs::is_directory(instanceLogDir()))
                if (FsResult r = getLog().moveLog(instanceLogDir()); !r) getLog().warning("{}", r.error);
        });
        // Set before the stop is tried, so startServicesAgain still restarts them when the stop
        // step itself failed.
        servicesStopped_ = true;
        step("Stopping the services", [&] {
            if (!stopServices()) throw std::runtime_error("the services did not stop");
        });
        // The reverse of selectPackages' order, used for the marks, pre-remove, post-remove and
        // registry steps alike.
        const auto order = std::vector<std::string>(selected_.rbegin(), selected_.rend());
        // The updates of the packages that go (a whole instance takes them with its tree).
        if (!all_) removeUpdatesOf(order);
        for (const auto& p : order) step("Deleting the registration mark of " + p, [&] { deleteREG2HMKey(p); });
        // The packages' own scripts for their removal: a failure stops a removal of some
        // packages here (a removal of all packages ignores script failures).
        inputs().set("uninstallPackages", answerList(selected_));
        // The selection is put into the answers just before the scripts run.
        step("Running the package scripts", [&] {
            if (!handlePackageScripts(all_)) throw std::runtime_error("a package script failed");
        });
        // Any failure so far ends the removal here. finish restarts the services of a partial
        // removal and throws, so no pre- or post-remove runs after a failed script or stop.
        if (!failed_.empty()) finish();
        // Every pre-remove runs before any post-remove, and each pass goes in reverse selection
        // order.
        for (const auto& p : order) step("Pre-remove of " + p, [&] { preRemove(p); });
        for (const auto& p : order) step("Post-remove of " + p, [&] { postRemove(p); });
        if (!databases_.empty()) step("Dropping the databases", [&] { dropDatabases(); });
        // A whole instance leaves its files to the attributed sweep; a partial removal deletes
        // package files one by one.
        if (all_) {
            step("Cleaning the native package database", [&] { cleanupRpmdb(); });
            removeNonPackagedFiles();
        } else {
            // A missing BinaryInfo.xml makes deleteBinaries throw a Refusal out of execute at this
            // point.
            deleteBinaries(installed);
            // The database packages' registries go only when no step has failed so far, while the
            // removed packages' registries below go either way.
            if (failed_.empty())
                for (const auto& d : databases_)
                    step("Deleting the registry of " + d.pkgid, [&] { deletePackageRegistries(d.pkgid); });
            for (const auto& p : order) step("Deleting the registry of " + p, [&] { deletePackageRegistries(p); });
            // Only a partial removal restarts the instance before the final status is set.
            startServicesAgain();
        }
        finish();
    }

    // After a removal of some packages (or one that stopped early) the instance runs again.
    void startServicesAgain() {
        // Nothing happens when the services were never stopped or everything goes. Clearing the
        // flag first turns any second call into a no-op.
        if (!servicesStopped_ || all_) return;
        servicesStopped_ = false;
        step("Starting the services", [&] {
            if (!startServices()) throw std::runtime_error("the services did not start");
        });
    }

    // The end of the removal: a success only when no step failed.
    void finish() {
        // A failure restarts the services of a partial removal, marks the job failed and throws
        // with every failed step and the log path.
        if (!failed_.empty()) {
            startServicesAgain();
            runState().PUSH_JOB_STATUS = QUNINSTALL_FAILED;
            throw std::runtime_error(fmt::format("The uninstall of {} ended with failed steps: {}; see {}", instance_,
                                                 join(failed_, "; "), getLog().getLogFilePath()));
        }
        runState().PUSH_JOB_STATUS = QUNINSTALL_SUCCESS;
        getLog().info("Uninstall of {} completed successfully", instance_);
    }

    // ---- the removal's steps ----
    [[noreturn]] void fail(const std::string& message) {
        // Marks the job failed and throws Refusal. prepare turns it into an Outcome; inside a step
        // it is caught like any std::exception, and anywhere else it leaves execute.
        getLog().error("{}", message);
        runState().PUSH_JOB_STATUS = QUNINSTALL_FAILED;
        throw Refusal(message);
    }

    // A clean-up step: a failure is logged and named in the final status; the removal goes on.
    void step(const std::string& what, const std::function<void()>& fn) {
        try {
            // Any std::exception, Refusal included, is recorded as "what: message" and swallowed
            // so the next step still runs; finish reports them all.
            fn();
        } catch (const std::exception& e) {
            getLog().error("{} failed: {}", what, e.what());
            failed_.push_back(what + ": " + e.what());
        }
    }
    void noteFailures(const std::string& what, const SweepReport& r) {
        // Kept paths are only logged. All failed paths of one sweep become a single failed_ entry
        // and are each logged as errors.
        for (const auto& k : r.kept) getLog().info("Kept {} (not the instance's own)", k);
        if (!r.ok()) failed_.push_back(what + ": " + join(r.failed, "; "));
        for (const auto& f : r.failed) getLog().error("{}", f);
    }

    std::string instanceLogDir() const { return logDir_; }

    // What the installer's runs made (the change history kept in the registry).
    std::set<std::string> loadAttribution() {
        std::set<std::string> s;
        for (const auto& e : reg_.getRegistryValues("Installer/Access")) {
            std::string p = e.name;
            while (p.size() > 1 && p.back() == '/') p.pop_back();
            s.insert(p);
            // The first event of the path's history: "<time>C" when a run made it.
            const std::string first = e.value.substr(0, e.value.find(';'));
            // Example: a value "T1C;T2X" has "T1C" as its first event, which ends in C, so the
            // path was made by a run. A first event ending in another letter still leaves the path
            // attributed, but not as made by a run.
            if (!first.empty() && (first.back() == 'c' || first.back() == 'C')) createdByRun_.insert(p);
            // The full history is kept so that handOver can copy it unchanged to another instance.
            historyOf_[p] = e.value;
        }
        for (const auto& [pkg, list] : readBinaryMap(installDir_ + "/installer/BinaryInfo.xml"))
            for (const auto& entry : list)
                if (auto p = confineToInstallDir(installDir_, entry)) {
                    s.insert(*p);
                    // A template also attributes its rendered file: "conf.tmpl" adds "conf", 5
                    // being the length of ".tmpl".
                    if (endsWith(*p, ".tmpl")) s.insert(p->substr(0, p->size() - 5));
                    // An archive with an info file attributes that info file and every member
                    // under its extraction path.
                    if (auto info = getTarDetailsFromInfoFile(*p + ".nltarinfo")) {
                        s.insert(*p + ".nltarinfo");
                        for (const auto& m : info->members)
                            if (auto mp = confineToInstallDir(installDir_, info->extractedPath + "/" + m)) s.insert(*mp);
                    }
                }
        return s;
    }
    bool isAttributed(const std::string& path) const {
        // Attributed when recorded by loadAttribution, under one of the run-time folders below,
        // named like one of the listed files anywhere under the install directory, or under a log
        // directory whose last component is Log_Files.
        if (attributed_.count(path)) return true;
        // What the product's programs write at run time in their own folders.
        for (const char* sub : {"/Base/Temp", "/Base64/Temp", "/Base/locks", "/Base64/locks", "/installer"})
            if (isAtOrBelow(path, installDir_ + sub)) return true;
        const std::string name = fs::path(path).filename().string();
        for (const char* n : {"PreImageModeFile.xml", "updatehistory.xml", "startup_scripts", "Orvane.startup",
                              "nlcl.log", "orvane_vm", "ic.xml", "input.xml", "encpwd.txt"})
            if (name == n && isAtOrBelow(path, installDir_)) return true;
        // The instance's log directory (<log dir>/<brand>/Log_Files) holds the product's logs only.
        return !logDir_.empty() && fs::path(logDir_).filename() == "Log_Files" && isAtOrBelow(path, logDir_);
    }

    // A package's updates go before its files; a failure stops the removal
    // there (the package stays installed with its updates, as before).
    void removeUpdatesOf(const std::vector<std::string>& packages) {
        RunState& rs = runState();
        for (const auto& p : packages) {
            // Packages without installed updates are skipped without a removal call.
            if (UpdatesRegistry(instance_).getInstalledUpdatesForPkg(p).empty()) continue;
            getLog().info("Removing the updates of package {}", p);
            updates::SilentRemoval what;
            what.instance = instance_;
            what.packages = {p};
            // The update removal sets the job status itself, so this run's status is saved and
            // restored around it.
            const auto status = rs.PUSH_JOB_STATUS;
            Outcome o = updates::uninstallUpdatesSilently(what);
            rs.PUSH_JOB_STATUS = status;
            // The services are restarted first, because fail throws out of execute past finish.
            if (!o) {
                startServicesAgain();
                fail(fmt::format("The updates of package {} could not be removed: {}", p, o.message));
            }
        }
    }

    void dropDatabases() {
        // Names serve only the log; package ids are deduplicated for the drop call.
        std::vector<std::string> names, pkgs;
        for (const auto& d : databases_) {
            names.push_back(d.name);
            if (!contains(pkgs, d.pkgid)) pkgs.push_back(d.pkgid);
        }
        getLog().info("Start Removing Nerolith DBs: {}", join(names, ","));
        mssql::DropReport r = mssql::dropDatabasesOfPackages(reg_, pkgs);
        // Thrown so that the enclosing step records every failed drop.
        if (!r.ok()) throw std::runtime_error(join(r.failed, "; "));
        getLog().info("Done Removing Nerolith DBs");
    }

    // The data directories that must be empty before every package goes; each
    // counts only when it exists. Walks never follow links.
    std::vector<std::string> productionDataDirs() {
        std::vector<std::string> dirs;
        auto jobResultsOf = [&](const std::string& machine) {
            return reg_.getRegistry("Machines/" + machine, "dJOBRESULTSDIR").value_or("");
        };
        // This client's job results directory, or empty when there is no client name or no value.
        const std::string jr = clientName_.empty() ? std::string() : jobResultsOf(clientName_);
        // The registry's staging folder takes precedence over PseudoMount under the job results
        // directory.
        if (auto d = reg_.getRegistry("MediaAgent", "sPseudoMountStagingFolder"))
            dirs.push_back(*d);
        else if (!jr.empty())
            dirs.push_back(jr + "/PseudoMount");
        dirs.push_back(installDir_ + "/MediaAgent/SnapVolumeMounts");
        dirs.push_back(installDir_ + "/MediaAgent/AutoMounts");
        if (!jr.empty()) dirs.push_back(jr + "/3dfs/exports");
        if (auto root = reg_.getRegistry("3Dfs", "s3dfsRootDir"); root && !root->empty())
            dirs.push_back(*root + "/3dfs/exports");
        if (!jr.empty()) {
            dirs.push_back(jr + "/StubCache");
            // A job results directory inside the install directory gets its FileShareAutoMount
            // from the walk below instead.
            if (!isAtOrBelow(jr, installDir_)) dirs.push_back(jr + "/FileShareAutoMount");
        }
        // An error ends the walk quietly, keeping the directories found so far.
        std::error_code ec;
        for (fs::recursive_directory_iterator it(installDir_, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_symlink(ec)) continue;  // not followed (the iterator does not enter links)
            if (it->path().filename() == "FileShareAutoMount" && it->is_directory(ec)) dirs.push_back(it->path());
        }
        if (auto v = reg_.getRegistry("Installer", "dontTouchJobResultsDir")) {
            const std::string t = trim(*v);
            // Up to nine digits keeps std::stoi within int range. Example: " 1 " trims to "1" and
            // adds every machine's job results directory, "0" adds none, and "yes" is only logged.
            const bool number = !t.empty() && t.size() < 10 && std::all_of(t.begin(), t.end(), [](char c) {
                return c >= '0' && c <= '9';
            });
            if (!number) {
                getLog().info("Invalid value in registry Installer/dontTouchJobResultsDir {}", *v);
            } else if (std::stoi(t) > 0) {
                for (fs::directory_iterator it(reg_.keyDir("Machines"), ec), end; !ec && it != end; it.increment(ec))
                    if (it->is_directory(ec) && !it->is_symlink(ec))
                        if (auto d = jobResultsOf(it->path().filename().string()); !d.empty()) dirs.push_back(d);
            }
        }
        return dirs;
    }

    void checkProductionData() {
        const std::vector<std::string> dirs = productionDataDirs();
        std::vector<std::string> full;
        for (const auto& d : dirs) {
            std::error_code ec;
            // symlink_status leaves out missing paths and links to directories, so only real
            // directories are checked.
            if (!fs::is_directory(fs::symlink_status(d, ec))) continue;
            getLog().info("Checking if {} is empty or not", d);
            // With an error code, is_empty returns false on failure, so an unreadable directory
            // counts as full and refuses the removal.
            if (!fs::is_empty(d, ec)) {
                getLog().info("{} is not empty", d);
                full.push_back(d);
            }
        }
        if (!full.empty()) {
            getLog().info("{} directories are not empty. Its possible that data is not empty in these directories "
                          "to uninstall.",
                          join(full, ","));
            fail(getLocalizedString("PRODUCTION_DATA_NOT_EMPTY_ERR"));
        }
    }

    void deleteREG2HMKey(const std::string& p) {
        // Without a client name no key path can be formed; only the sREG2HM value of an existing
        // key goes.
        if (clientName_.empty()) return;
        const std::string key = "Installer/Machines/" + clientName_ + "/Subsystems/" + p;
        if (reg_.keyExists(key)) reg_.deleteRegistry(key, "sREG2HM");
    }

    void runTool(const std::vector<std::string>& argv, const std::string& failure) {
        // A missing program is skipped quietly, and a failed run is only logged, so neither ever
        // enters failed_.
        if (!fs::exists(argv.front())) return;
        CommandResult r = runBaseCommand(argv);
        if (!r.ok()) getLog().error("{}", failure);
    }

    void preRemove(const std::string& p) {
        getLog().info("Performing preRemoveOperations operations for package:{}", p);
        if (p == "1002") removeFromProfiles();
        // Driver work happens only as root; its result is logged and never thrown.
        if (facts().IS_ROOT_USER) {
            DriverOutcome d = handleDriverOperation(p);
            if (d.driverError)
                getLog().error("Error...Driver Unloading failed");
            else if (!d.ok)
                getLog().warning("Warning, some driver operations failed");
        }
        getLog().info("Ending preremove operations for package:{}", p);
    }

    void postRemove(const std::string& p) {
        getLog().info("Performing postRemoveOperations operations for package:{}", p);
        const std::string svc = installDir_ + "/Base/svc_ctrl";
        if (p == "1101") runTool({svc, "-focus", instance_, "-remove", "ClntMgrS"}, "Failed to remove ClntMgrS");
        if (p == "1301") runTool({svc, "-focus", instance_, "-remove", "NlMountd"}, "Failed to remove NlMountd");
        // Only as root and only when no other instance has the package; removeSystemFile still
        // keeps any file the install did not make.
        if (p == "1118" && facts().IS_ROOT_USER && !isPackageInstalledOnOtherInstances(p, instance_))
            for (const char* n : {"LaunchBrowser", "console"}) {
                removeSystemFile(facts().USR_BIN_LOCATION + "/" + n);
            }
        if (p == BASE0_PKG) removeStartupScripts();
        getLog().info("Ending postRemoveOperations operations for package:{}", p);
    }

    // A file outside the instance's trees (a command in the system's command
    // directory, a start-up record) goes only when one of the installer's runs
    // made it; one that was there before the install stays.
    void removeSystemFile(const std::string& path) {
        std::error_code ec;
        // symlink_status makes a dangling link count as present, so it is still checked and
        // removed.
        if (!fs::exists(fs::symlink_status(path, ec))) return;
        // A path with no "made by a run" record is left in place and only logged.
        if (!createdByRun_.count(normaliseRemovalPath(path))) {
            getLog().info("Kept {}: it was there before the install", path);
            return;
        }
        // A failed removal throws, so the enclosing step records it.
        if (FsResult r = guarded::remove(path); !r) throw std::runtime_error(r.error);
    }

    // A directory this instance's install made and another instance still
    // uses: the record that an installer run made it goes to that instance,
    // so that the last one to leave removes it.
    void handOver(const std::string& dir) {
        // For each other instance whose two registry paths, each split into key and value name at
        // its first slash, lie at or below dir, the dir's full history is written into that
        // instance's Installer/Access. This lets the instance's own loadAttribution later see the
        // dir as made by a run.
        auto others = getInstalledInstances();
        if (!others) return;
        for (const auto& other : *others) {
            if (other == instance_) continue;
            try {
                UnixRegistryHelper reg(other);
                for (const char* key : {"Base/dORVANEHOME", "EventManager/dEVLOGDIR"}) {
                    const std::string k(key);
                    auto v = reg.getRegistry(k.substr(0, k.find('/')), k.substr(k.find('/') + 1));
                    if (v && isAtOrBelow(*v, dir)) {
                        reg.setRegistry("Installer/Access", dir, historyOf_[dir]);
                        getLog().info("{} stays for {}", dir, other);
                        // One record per instance is enough, whichever of the two paths matched.
                        break;
                    }
                }
            } catch (const std::exception& e) {
                // A failure with one instance is only a warning, and the other instances are still
                // tried.
                getLog().warning("Could not hand {} over to {}: {}", dir, other, e.what());
            }
        }
    }

    // Unlike handOver, every other instance receives every kept file, without checking whether it
    // uses that file.
    void handOverSystemFiles() {
        auto others = getInstalledInstances();
        if (!others) return;
        std::vector<std::string> kept;
        for (const auto& p : createdByRun_) {
            // Paths inside this instance's trees have already been swept and are skipped.
            if (isAtOrBelow(p, installDir_) || (!logDir_.empty() && isAtOrBelow(p, logDir_))) continue;
            std::error_code ec;
            // Directories and paths that are already gone are skipped; only existing non-directory
            // files are handed over.
            if (fs::is_directory(fs::symlink_status(p, ec)) || !fs::exists(fs::symlink_status(p, ec))) continue;
            kept.push_back(p);
        }
        if (kept.empty()) return;
        for (const auto& other : *others) {
            if (other == instance_) continue;
            // No try block here, so an error writing one instance's registry ends the enclosing
            // step.
            UnixRegistryHelper reg(other);
            for (const auto& p : kept) {
                reg.setRegistry("Installer/Access", p, historyOf_[p]);
                getLog().info("{} stays for {}", p, other);
            }
        }
    }

    void removeFromProfiles() {
        // Only a non-root install edits the profiles of the user in HOME.
        if (facts().IS_ROOT_USER) return;
        const char* home = std::getenv("HOME");
        if (!home) return;
        const std::string vmLine = ". " + installDir_ + "/orvane_vm";
        const std::string pathLine = "export PATH=$PATH:" + installDir_ + "/Base";
        for (const char* name : {".profile", ".bash_profile"}) {
            const std::string profile = std::string(home) + "/" + name;
            auto text = readFile(profile);
            if (!text) continue;
            std::string out;
            std::istringstream lines(*text);
            bool changed = false;
            for (std::string line; std::getline(lines, line);) {
                const std::string t = trim(line);
                // Lines are compared trimmed, so indentation around the added lines does not stop
                // their removal.
                if (t == vmLine || t == pathLine) {
                    changed = true;
                    continue;
                }
                out += line + "\n";
            }
            if (!changed) continue;
            // The lines the install added ("\n. <vm>\n export ..."): a blank line before them goes too.
            while (out.size() >= 2 && out.substr(out.size() - 2) == "\n\n") out.pop_back();
            // The rebuild ends every line with a newline, so a file that had no final newline
            // loses that extra one again.
            if (text->back() != '\n' && !out.empty()) out.pop_back();
            // Written atomically with mode 0644; a failure throws into the enclosing step.
            if (FsResult r = guarded::writeFileAtomic(profile, out, 0644); !r) throw std::runtime_error(r.error);
        }
    }

    void removeStartupScripts() {
        const std::string unitDir = "/etc/systemd/system";
        // Start-up records and units are handled only for a root install.
        if (!facts().IS_ROOT_USER) return;
        const std::string list = installDir_ + "/Base/startup_scripts";
        if (auto text = readFile(list)) {
            std::istringstream in(*text);
            for (std::string line; std::getline(in, line);) {
                line = trim(line);
                // Only the start-up records the install wrote there.
                if (!startsWith(line, "/etc/") && !startsWith(line, "/usr/local/etc/")) continue;
                // Each listed path still needs its "made by a run" record before it goes.
                removeSystemFile(line);
            }
        }
        std::error_code ec;
        if (!fs::is_directory(unitDir, ec)) return;
        const std::string unit = unitDir + "/" + fmt::format("Orvane.{}.service", instance_);
        // The unit is disabled by its file name before its file is removed.
        if (fs::exists(fs::symlink_status(unit))) {
            CommandSpec spec;
            spec.argv = std::vector<std::string>{"systemctl", "disable", fs::path(unit).filename().string()};
            runCommand(spec);
            guarded::remove(unit);
            getLog().info("Removed service: {}", unit);
        }
    }

    void cleanupRpmdb() {
        // Skipped where native package database updates are unsupported or a staged instance is
        // being deconfigured; the dzv:: prefix calls the free function rather than this member.
        if (facts().is_rpmdb_update_supported && !runState().DECONFIGURE_STAGED_INSTANCE) dzv::cleanupRpmdb(instance_);
    }

    // Files of removed packages that no remaining package has, confined to the install directory.
    void deleteBinaries(const std::vector<std::string>& installed) {
        const auto map = readBinaryMap(installDir_ + "/installer/BinaryInfo.xml");
        // Without the map no file can be matched, so this Refusal leaves execute directly, since
        // no step wraps deleteBinaries.
        if (map.empty())
            fail(fmt::format("Unable to find \"BinaryInfo.xml\" at {}", installDir_ + "/installer"));
        // Every path of a package that stays is kept. Example: packages A and B both list lib/x,
        // and removing only A leaves lib/x in place.
        std::set<std::string> keep;
        for (const auto& p : installed)
            if (!contains(selected_, p))
                if (auto it = map.find(p); it != map.end()) keep.insert(it->second.begin(), it->second.end());
        std::set<std::string> done;
        std::vector<TransactionEntry> dropped;
        for (const auto& p : selected_) {
            auto it = map.find(p);
            if (it == map.end()) continue;
            for (const auto& entry : it->second) {
                if (keep.count(entry)) continue;
                // A path leading out of the install directory is refused, recorded, and the next
                // entry is tried.
                auto path = confineToInstallDir(installDir_, entry);
                if (!path) {
                    getLog().error("Refusing to delete {}: it leads out of {}", entry, installDir_);
                    failed_.push_back("Refused path " + entry);
                    continue;
                }
                // A path listed by two removed packages is deleted once only.
                if (!done.insert(*path).second) {
                    getLog().info("{} was already deleted for another package", *path);
                    continue;
                }
                deleteOne(*path);
                if (endsWith(*path, ".tmpl")) deleteOne(path->substr(0, path->size() - 5));
                // The path's update transaction record goes whether or not the file could be
                // deleted.
                reg_.deleteRegistry("UpdateBinTransactions", *path);
            }
            getLog().info("Deleted files for package {}", p);
        }
    }
    void deleteOne(const std::string& path) {
        struct stat st {};
        // An archive's members and its info file go before the archive itself.
        const bool archive = endsWith(path, ".tgz") || endsWith(path, ".tar") || endsWith(path, ".tar.gz");
        if (archive) {
            const std::string info = path + ".nltarinfo";
            if (auto t = getTarDetailsFromInfoFile(info)) {
                for (const auto& m : t->members) {
                    auto mp = confineToInstallDir(installDir_, t->extractedPath + "/" + m);
                    if (!mp) {
                        getLog().error("Refusing to delete member {} of {}", m, path);
                        failed_.push_back("Refused member " + m);
                        continue;
                    }
                    // lstat looks at a link rather than its target; absent members and directories
                    // are skipped.
                    if (::lstat(mp->c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                        if (Outcome o = removeConfinedFile(*mp, roots_); !o) {
                            getLog().error("{}", o.message);
                            failed_.push_back(o.message);
                        }
                }
                // A failed info-file removal is recorded without an error log line.
                if (Outcome o = removeConfinedFile(info, roots_); !o) failed_.push_back(o.message);
            }
        }
        // An absent path is only logged, not treated as a failure.
        if (::lstat(path.c_str(), &st) != 0) {
            getLog().info("Unable to find path {}", path);
            return;
        }
        // Directories are never removed here; only files and links are.
        if (S_ISDIR(st.st_mode)) {
            getLog().info("Attempting to remove a directory {}", path);
            return;
        }
        if (Outcome o = removeConfinedFile(path, roots_); !o) {
            getLog().error("Unable to delete {}: {}", path, o.message);
            failed_.push_back(o.message);
        }
    }

    void deletePackageRegistries(const std::string& p) {
        std::vector<std::string> keys = {"Installer/Subsystems/" + p, "Updates/" + p};
        if (!clientName_.empty()) keys.push_back("Installer/Machines/" + clientName_ + "/Subsystems/" + p);
        // The catalogue's Name gives the package's own key, except for 1002, and 1156 maps to
        // IndexGateway.
        if (auto it = facts_.find(p); it != facts_.end() && !it->second.name.empty() && p != "1002")
            keys.push_back(p == "1156" ? "IndexGateway" : it->second.name);
        for (const auto& k : keys) {
            if (!reg_.keyExists(k)) continue;
            // The key's whole directory goes; a failure is logged and recorded, and the other keys
            // are still tried.
            FsResult r = beneath::removeTree(reg_.keyDir(k));
            if (r) {
                getLog().info("Successfully deleted registry {}", k);
            } else {
                getLog().error("Unable to delete registry {}", k);
                failed_.push_back("registry " + k + ": " + r.error);
            }
        }
        if (p == "1301" || p == "1305")
            for (const char* v : {"sLNLIVEBROWSE", "sLPLIVEBROWSE", "sLNLiveBrowseServer", "sLNNlStatAnalysis"})
                reg_.deleteRegistry("Library", v);
    }

    // The final sweep of a whole instance. The registry goes last, so that a
    // removal killed on the way is listed still and can be run again.
    void removeNonPackagedFiles() {
        RunState& rs = runState();
        // The services of the instance in the service-control program.
        step("Removing the services", [&] {
            InstanceDirs dirs{instance_, installDir_, std::nullopt};
            const std::string svc = installDir_ + "/Base/svc_ctrl";
            // Each service in the instance's table is removed; failures stay silent because
            // runTool only logs them, here with empty text.
            if (auto rows = readServiceTable(dirs))
                for (const auto& row : *rows) runTool({svc, "-focus", instance_, "-remove", row.name}, "");
        });
        step("Removing the start-up records", [&] { removeStartupScripts(); });
        // The log: out of the instance's log directory, then that directory.
        std::string logParent;
        if (!logDir_.empty()) {
            // The brand folder above Log_Files, compared by components.
            logParent = fs::path(logDir_).filename() == "Log_Files" ? fs::path(logDir_).parent_path().string()
                                                                    : logDir_;
            step("Moving the log aside", [&] {
                const std::string dated = facts().LOGS_LOCATION + "/" + today();
                // The log moves to a dated folder under the logs location, and a failed move
                // throws into the step.
                if (FsResult r = getLog().moveLog(dated, std::string("uninstall")); !r) throw std::runtime_error(r.error);
                // With log retention set, the log directory is also copied beside the moved log; a
                // failed copy is only logged.
                if (rs.RETAINLOGS_AFTERUNINSTALL && fs::is_directory(logDir_))
                    if (FsResult r = guarded::copytree(logDir_, dated + "/" + instance_ + "-logs", true); !r)
                        getLog().error("Could not copy {} with error {}", logDir_, r.error);
            });
            // The parent becomes a root before its sweep, since the sweep must stay within roots_.
            roots_.push_back(logParent);
            // The sweep is given isAttributed as its test for each path.
            noteFailures("Removing the log directory",
                         sweepTree(logParent, roots_, [&](const std::string& p) { return isAttributed(p); }));
        }
        // A staged instance being deconfigured keeps its install directory.
        if (!rs.DECONFIGURE_STAGED_INSTANCE)
            noteFailures("Removing the install directory",
                         sweepTree(installDir_, roots_, [&](const std::string& p) { return isAttributed(p); }));
        // Directories the install made above its trees go when empty.
        for (const auto& dir : {fs::path(installDir_).parent_path().string(),
                                logParent.empty() ? std::string() : fs::path(logParent).parent_path().string()}) {
            // A parent goes only when attributed and, through removeEmptyDirectory, only when
            // empty; one that stays is handed to any instance still inside it.
            if (dir.empty() || !attributed_.count(dir)) continue;
            std::vector<std::string> parentRoots = {dir};
            if (Outcome o = removeEmptyDirectory(dir, parentRoots); !o) getLog().info("Kept {}: {}", dir, o.message);
            if (fs::exists(fs::symlink_status(dir))) handOver(dir);
        }
        // Job results directory of a non-standard place, when the install made it.
        if (!clientName_.empty())
            if (auto jr = reg_.getRegistry("Machines/" + clientName_, "dJOBRESULTSDIR");
                jr && attributed_.count(normaliseRemovalPath(*jr)) && !isAtOrBelow(*jr, installDir_)) {
                // Added to roots_ so the sweep may delete within it; only a job results directory
                // outside the install directory and made by the install is swept.
                roots_.push_back(normaliseRemovalPath(*jr));
                noteFailures("Removing the job results directory",
                             sweepTree(*jr, roots_, [&](const std::string& p) { return isAttributed(p); }));
            }
        if (!failed_.empty()) return;  // the instance stays listed: run the uninstall again
        // Last when the instance list cannot be read or holds only this instance.
        const bool last = [&] {
            auto inst = getInstalledInstances();
            return !inst || (inst->size() == 1 && inst->front() == instance_);
        }();
        // Every native package index entry whose value is this instance is removed.
        step("Removing the instance's native package ids", [&] {
            NativePackageIndex index;
            if (auto lines = index.entries())
                for (const auto& e : *lines)
                    if (e.value == instance_) index.remove(e.name);
        });
        if (!last) {
            // Commands and start-up records this instance's install made, kept for
            // the instances that stay: the record that an installer run made them
            // goes to those, so that the last one to leave removes them.
            step("Handing over the product's system files", [&] { handOverSystemFiles(); });
        }
        // The instance's registry goes after the sweeps, so a removal that stops earlier still
        // finds the instance listed.
        step("Removing the instance registry", [&] {
            const std::string dir = instanceRegistryDir(instance_);
            if (FsResult r = beneath::removeTree(dir); !r) throw std::runtime_error(r.error);
        });
        // Machine-wide removals follow only for the last instance and only when every earlier step
        // succeeded.
        if (!last || !failed_.empty()) return;
        getLog().info("Last instance on the machine");
        step("Removing the product's commands", [&] {
            // Commands are removed only as root, and each one only if an installer run made it.
            if (!facts().IS_ROOT_USER) return;
            for (const char* n : {"detect", "nlpkgrm", "nlpkgcheck", "nlpkgchg", "support"}) {
                removeSystemFile(facts().USR_BIN_LOCATION + "/" + n);
            }
        });
        step("Removing the desktop folder the install made", [&] {
            const char* home = std::getenv("HOME");
            if (!home || !*home) return;
            const std::string desktop = normaliseRemovalPath(std::string(home) + "/Desktop");
            // The desktop folder goes only when a run made it and it is empty.
            if (desktop.empty() || !createdByRun_.count(desktop)) return;
            const std::vector<std::string> roots = {desktop};
            if (Outcome o = removeEmptyDirectory(desktop, roots); !o) getLog().info("Kept {}: {}", desktop, o.message);
        });
        step("Removing the registry root", [&] {
            const std::string root = facts().NLREG;
            // An empty, protected or symlinked registry root is left alone.
            if (root.empty() || isProtectedSystemPath(root) || fs::is_symlink(root)) return;
            if (FsResult r = beneath::removeTree(root); !r) throw std::runtime_error(r.error);
        });
        step("Removing the change-list documents", [&] {
            // The ac directory sits beside the logs location, under the same parent.
            const std::string base = fs::path(facts().LOGS_LOCATION).parent_path().string();
            const std::string ac = base + "/ac";
            if (fs::is_directory(fs::symlink_status(ac)) && !isProtectedSystemPath(ac)) {
                NLLL().disable();
                if (FsResult r = beneath::removeTree(ac); !r) throw std::runtime_error(r.error);
            }
        });
        NLLL().disable();
    }

    std::string instance_;
    UnixRegistryHelper reg_;
    std::string installDir_, logDir_, clientName_;
    PackageFactsTable facts_;
    // Kept in selectPackages' order; execute walks it in reverse.
    std::vector<std::string> selected_;
    // Database rows to drop, from databasesOwnedBy at prepare time.
    std::vector<hmdef::DbDef> databases_;
    bool all_ = false;
    bool servicesStopped_ = false;
    // Deletion roots: the install and log directories, plus the log parent and job results
    // directory added during the sweep.
    std::vector<std::string> roots_;
    // Paths the installer's runs made or listed, from loadAttribution; the sweeps remove only
    // these and the run-time locations.
    std::set<std::string> attributed_;
    // One entry per failed step or path; any entry makes finish throw and keeps the instance
    // registry in place.
    std::vector<std::string> failed_;
    // Paths whose first recorded event is a creation by a run; only these may go outside the
    // instance's trees.
    std::set<std::string> createdByRun_;
    // Each attributed path's full Installer/Access value, copied unchanged when it is handed over.
    std::map<std::string, std::string> historyOf_;
    std::vector<std::string> installed_, hiddenSelected_;
    std::string productName_;
};

UnInstallerProcess::UnInstallerProcess(std::string instance) : impl_(std::make_unique<Impl>(std::move(instance))) {}
UnInstallerProcess::~UnInstallerProcess() = default;
void UnInstallerProcess::load() { impl_->load(); }
const std::string& UnInstallerProcess::instance() const { return impl_->instance_; }
// Computed from the stored package list and catalogue on each call, so it is meaningful only after
// load.
std::vector<std::string> UnInstallerProcess::listedPackages() const {
    return dzv::listedPackages(impl_->installed_, impl_->facts_);
}
std::string UnInstallerProcess::displayName(const std::string& pkg) const {
    auto it = impl_->facts_.find(pkg);
    // Falls back to the id for an unknown package or an empty display name.
    return it == impl_->facts_.end() || it->second.displayName.empty() ? pkg : it->second.displayName;
}
Outcome UnInstallerProcess::prepare(const std::vector<std::string>& chosen, int choice) {
    return impl_->prepare(chosen, choice);
}
const std::vector<std::string>& UnInstallerProcess::selectedPackages() const { return impl_->selected_; }
const std::vector<std::string>& UnInstallerProcess::hiddenSelected() const { return impl_->hiddenSelected_; }
void UnInstallerProcess::execute() { impl_->execute(); }

// A row qualifies when the package that uses it is being removed and its own package is installed;
// the current table is scanned first, then the legacy one.
std::vector<hmdef::DbDef> databasesOwnedBy(const std::vector<std::string>& removed,
                                           const std::vector<std::string>& installed) {
    std::vector<hmdef::DbDef> out;
    for (const auto* list : {&hmdef::NLDB(), &hmdef::NLDB_LEGACY()})
        for (const auto& row : *list)
            if (contains(removed, row.used_by_pkg) && contains(installed, row.pkgid)) out.push_back(row);
    return out;
}

// Also sets the run state's instance, and asks for every package of that instance to go.
SilentInstallArgs silentUninstallArgs(const std::string& instance) {
    runState().SETUP_INSTANCE = instance;
    SilentInstallArgs a;
    a.set("JobID", answerText("0"));
    a.set("instance", answerText(instance));
    a.set("pkgs", answerList({}));
    a.set("remove_all", answerBool(true));
    return a;
}

void setUninstallScreensMode(bool silent, const std::optional<SilentInstallArgs>& args) {
    mode() = UninstallMode{silent, args};
}

void runUninstallWizard() {
    const UninstallMode& m = mode();
    // Without silent mode or stored answers the screens run instead.
    if (!m.silent || !m.args) {
        runUninstallScreens();
        return;
    }
    const SilentInstallArgs& a = *m.args;
    std::string instance = a.text("instance").value_or("");
    // The answers' instance takes precedence; the run state's instance fills in only when the
    // answers name none.
    if (instance.empty() && runState().SETUP_INSTANCE) instance = *runState().SETUP_INSTANCE;
    // An invalid name marks the job failed and throws before anything is loaded.
    if (!isValidInstanceName(instance)) {
        runState().PUSH_JOB_STATUS = QUNINSTALL_FAILED;
        throw std::runtime_error(fmt::format("Invalid instance {} to uninstall", instance));
    }
    runState().SETUP_INSTANCE = instance;
    std::vector<std::string> pkgs = asList(a.get("pkgs")).value_or(AnswerList{});
    const bool removeAll = isTrue(a.get("remove_all"));
    // remove_all ignores any listed packages and passes choice 2, a local removal of everything.
    // Otherwise choice 0 is used, which prepare refuses unless the chatter flag is 1.
    if (removeAll) pkgs.clear();
    UnInstallerProcess process(instance);
    process.load();
    // A refused preparation becomes an exception here, so execute never runs after a refusal.
    if (Outcome o = process.prepare(pkgs, removeAll ? 2 : 0); !o) throw std::runtime_error(o.message);
    process.execute();
}

}  // namespace dzv
