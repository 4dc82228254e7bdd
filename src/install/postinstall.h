// Post-install configuration: fitting installed packages to the machine.
//
// Once a package's files are in place and its registry record is written,
// postinstall() registers its services, makes its working directories, writes
// its configuration files and loads its drivers. The package scripts
// (handlePackageScripts) then run for every installed package in every kind of
// run (package install, service-pack install, update install and removal,
// package removal, upgrade); the run-state flags (runState()) tell each script
// which kind of run this is.
//
// Every function works on the answers' instance (inputs(), else the run
// state's SETUP_INSTANCE; see currentInstanceDirs()). Programs are run from
// argument vectors through the installer's runners, with a time limit from
// postInstallSettings(). Package ids that become path components are checked
// (digits only) before use.
//
// Results: the step operations answer true on success and false for a failure
// that stops the run; everything else is only logged. Operations whose caller
// shows a message answer an Outcome carrying it (an English reason, logged).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/outcome.h"

namespace dzv {

namespace xml {
class Element;
}

// ---- Settings and seams ---------------------------------------------------------

struct DatabaseQueryResult {
    bool ok = false;
    std::string error;
};

struct PostInstallSettings {
    // Package scripts and product tools (driver tool, set-up programs).
    std::chrono::milliseconds scriptTimeout{2 * 60 * 60 * 1000};
    // Short tools (firewall and desktop helpers, database server start and stop).
    std::chrono::milliseconds toolTimeout{10 * 60 * 1000};
    // The user's home directory (desktop entry, shell profiles); "" means $HOME.
    std::string homeDir;
    // Paths the console links use on macOS and elsewhere (tests point them elsewhere).
    std::string usrSbinConsole = "/usr/sbin/console";
    std::string markerTmpDir = "/tmp";  // where nlpkgdd_unlock_zorbitdeletion may be

    // Operations of other modules that this one calls; the program connects
    // every one at start-up (app/wiring). A missing one fails its step.
    // Installs the service control script under the brand's names.
    std::function<bool(const std::string& brandName)> copyBrandFiles;
    // Refreshes the detect script from the installer's own start script.
    std::function<bool(const std::string& dodazivevaPath)> updateDetectScript;
    // Firewall configuration of the management-server database for the web console.
    std::function<bool()> configureWebConsoleFirewall;
    // Runs one statement in a database of the management-server database engine.
    std::function<DatabaseQueryResult(const std::string& database, const std::string& statement)>
        runDatabaseQuery;
};
// Process-wide; tests replace the seams and shorten the limits.
PostInstallSettings& postInstallSettings();

// ---- Per-package configuration -------------------------------------------------------

// Configures one newly installed package (services, directories, files,
// drivers) by the package's rules, then makes its sub-system directories and,
// when `node` is given, sets its "stepComplete" to "True". Failure (with the
// reason) stops the install; the services already registered stay.
Outcome postinstall(const std::string& pkgid, xml::Element* node = nullptr);

// Makes the package's sub-system directories under the install directory when
// missing (1002: AppAgent/FileSystemAgent; 1020, 1135, 1174: Reports; 1604:
// MongoDB/Data). False when one cannot be made or the id is not a package id.
bool createSubSysDirectories(const std::string& pkgid);
// The same for every installed package of the instance; false when one fails.
bool createSubSysDirectoriesOfInstalledPackages();

// ---- Package scripts --------------------------------------------------------------

// Runs the package scripts of the instance for the kind of run; then, except in
// a package removal, the certificate import. False when a script whose failure
// stops the run failed (the packages after it are not handled), unless
// `uninstallAllPkgs`, where script failures are ignored.
bool handlePackageScripts(bool uninstallAllPkgs = false);

// The web console's scripts for the kind of run; false for the first one that
// cannot run or fails in a service-pack install or package upgrade.
bool runWebConsoleScripts();

// The cache server of the web console (<install>/Redis): (ok, output).
std::pair<bool, std::string> stopRedisServer();
std::pair<bool, std::string> startRedisServer();
// Stop, then start; ok only when both are.
std::pair<bool, std::string> restartRedisServer();

// After the Java runtime was replaced in an upgrade: runs the certificate
// import script; a failure sets IMPORT_CERT_SCRIPT_FAILED (and the push job's
// status). Always true.
bool invokeImportCertScript();

// ---- Drivers --------------------------------------------------------------------

struct DriverOutcome {
    bool ok = true;
    bool driverError = false;  // adding a replaced driver failed
};
// Loads, refreshes or unloads the drivers of the installed packages (super-user
// only); results are logged. Always true.
bool driverOperations();
// The same for one package's drivers: (ok, driverError).
DriverOutcome handleDriverOperation(const std::string& pkgId);
// A copied driver file is marked in the run state by updateDriverBinaryInfo()
// (media/binaryinfo.h).

// ---- Files -----------------------------------------------------------------------

// Copies the files of <install>/Base/NlMultiDestFileConfig.xml to their further
// destinations for the installed packages. False when an archive cannot be
// unpacked or a listed source is missing.
bool CopyFilesForMultipleDestinations();

// Places the product's tools in the system's command directory (the brand's
// scripts, nlpkgrm, nlpkgcheck, nlpkgchg). False when a tool cannot be copied.
bool copyUSRFiles();
// Removes the tools from the old command directories (super-user only). Always true.
bool removeUSRFiles();
// The console's desktop entry and links, and the console command (super-user).
// False when the console command cannot be copied.
bool linkLaunchBrowser();
// Puts the instance's environment file and Base into the user's shell profiles
// (~/.profile, ~/.bash_profile). Always true.
bool updateUserProfile();

// ---- Databases -----------------------------------------------------------------------

// Creates the document database's administrator (package 1604) and stores its
// access value in the registry. Success when 1604 is not installed.
bool configureMongoDB();
// Loads the event message tables into the management-server database when the
// installed tables were replaced. False when the statement fails.
bool prePopultaEvents();

}  // namespace dzv
