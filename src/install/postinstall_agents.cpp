/*
 * Turns installer answers into configuration for two packages. The snapshot partition is made on
 * disk and recorded in the instance's registry. For the archive object server link,
 * configureObjectLink decrypts the edge password and rejects answers that hold control characters.
 * It then writes the 0600 properties file built by objectServerProperties, writes a settings file
 * to the run directory and hands it to the server's install script. Every failure comes back as a
 * refused Outcome with a reason.
 */
#include "install/postinstall_agents.h"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "foundation/access.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/process.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "install/installerprocess.h"
#include "install/postinstallwork.h"
#include "installmodel/answers.h"
#include "installmodel/passwords.h"
#include "registry/libregistry.h"

namespace fs = std::filesystem;

namespace dzv {

using namespace postinstallwork;

namespace {

// True for any byte below 0x20 or equal to 0x7f, so a tab or carriage return counts as well as a
// newline; each value ends up on one key=value line.
bool hasLineBreak(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// An absent answer reads as the empty string.
std::string text(const char* name) { return answerStr(name).value_or(""); }

}  // namespace

Outcome postinstallSnapshot(const InstanceDirs& d) {
    std::string part = text("NLSBFSnapPartition");
    // The answer wins; the registry value recorded earlier is only the fallback.
    if (part.empty()) part = registryValue("HotspotSnapshotAgent", "sSNAPPART").value_or("");
    // No partition from either source is not a failure: the step succeeds without making anything.
    if (part.empty()) {
        getLog().info("No snapshot partition was given for {}", d.instance);
        return {};
    }
    auto dir = creatableDir(part);
    if (!dir) return Outcome::refuse(fmt::format("The snapshot partition {} cannot be used", part));
    if (!makeDir(*dir)) return Outcome::refuse(fmt::format("Failed to create {}", *dir));
    // Registry errors arrive as exceptions and become a refusal carrying their message.
    try {
        UnixRegistryHelper reg(d.instance);
        reg.setRegistry("HotspotSnapshotAgent", "sSNAPPART", *dir);
    } catch (const std::exception& e) {
        return Outcome::refuse(e.what());
    }
    getLog().info("Snapshot partition {} configured", *dir);
    return {};
}

std::string objectServerProperties(const std::string& instance, const std::string& edgePassword) {
    // The management server's database values come from the registration read
    // reply; an install without one (decoupled) leaves them empty.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"version", text("version")},
        {"build", text("build")},
        {"Instance", instance},
        {"logFileName", "saparchive.log"},
        {"logLevel", "INFO"},
        {"port", text("tomCatWebServicePort")},
        {"HubMasterr", text("hmHostName")},
        {"HMDBInstance", ""},
        {"HMDB", "HubMastr"},
        {"HMDBUsr", ""},
        {"HMDBPwd", ""},
        {"logFileFolder", text("logDir")},
        {"edgeUser", text("edgeUser")},
        {"edgePwd", edgePassword},
        {"edgeEndpoint", text("edgeEndpoint")},
    };
    std::string out;
    // Pairs are written in vector order, one per line, e.g. {"logLevel","INFO"} becomes
    // "logLevel=INFO" and a newline; values are not screened here.
    for (const auto& [k, v] : values) out += k + "=" + v + "\n";
    return out;
}

Outcome configureObjectLink(bool updateConfig) {
    auto dirs = instanceDirs();
    if (!dirs) return Outcome::refuse("The instance to configure is not known");
    const InstanceDirs& d = *dirs;
    // The edge password is held in the installer's form and decrypted once here.
    std::string edgePwd;
    // Only a present, non-empty answer is decrypted; otherwise the properties file gets an empty
    // edgePwd value.
    if (auto enc = answerStr("edgePwd"); enc && !enc->empty()) {
        PasswordResult clear = installDecrypt(*enc);
        // Both a failed decryption and one that yields no value stop the step.
        if (!clear || !clear.value) {
            getLog().error("Unable to decrypt edge password with error {}", clear.error);
            return Outcome::refuse("Could not create object server properties file");
        }
        edgePwd = *clear.value;
        // The clear value is handed to registerSecretValue, and the install process object, when
        // there is one, records that the password was decrypted.
        registerSecretValue(edgePwd);
        if (hasInstallProcessObj()) installProcessObj().edgePwdDecrypted = true;
    }
    // These answers, placed into the two files, are screened before either file is written.
    for (const char* field : {"version", "build", "tomCatWebServicePort", "tomCatWebServiceURL", "logDir",
                              "edgeUser", "edgeEndpoint", "postGresInstallDir"}) {
        if (hasLineBreak(text(field))) {
            getLog().error("The answer {} holds a control character", field);
            return Outcome::refuse("Could not create object server properties file");
        }
    }
    // The password is screened separately, since it only exists in clear after decryption.
    if (hasLineBreak(edgePwd)) return Outcome::refuse("Could not create object server properties file");

    const std::string objDir = d.installDir + "/OBJSRV";
    if (!makeDir(objDir)) {
        getLog().error("Could not create object server properties file");
        return Outcome::refuse("Could not create object server properties file");
    }
    // Mode 0600 on the atomic write keeps the file, which holds the clear edge password, to its
    // owner.
    if (auto w = guarded::writeFileAtomic(objDir + "/saparchive.properties", objectServerProperties(d.instance, edgePwd),
                                          0600);
        !w) {
        getLog().error("Could not create object server properties file: {}", w.error);
        return Outcome::refuse("Could not create object server properties file");
    }

    std::string settings = fmt::format("INSTALLDIR={}\nTPINSTALLDIR={}\n", d.installDir, text("postGresInstallDir"));
    // An update (mode "2") leaves out WEBPORT and WEBURL, so its settings file holds only
    // INSTALLDIR and TPINSTALLDIR.
    if (!updateConfig)
        settings += fmt::format("WEBPORT={}\nWEBURL={}\n", text("tomCatWebServicePort"), text("tomCatWebServiceURL"));
    const std::string tmp = facts().RUNDIR + "/saparchive.tmp";
    if (auto w = guarded::writeFileAtomic(tmp, settings, 0600); !w)
        return Outcome::refuse(fmt::format("Could not write {}: {}", tmp, w.error));

    CommandSpec spec;
    spec.argv = {d.baseDir() + "/saparchive_install", updateConfig ? "2" : "1", tmp};
    spec.outputFile = text("logDir") + "/SAInstall.log";
    // The limit is a fixed 30 minutes, not a value from postInstallSettings().
    spec.timeout = std::chrono::minutes(30);
    CommandResult r = commandRunner()->run(spec);
    std::error_code ec;
    // The settings file is removed whatever the script's result; a removal error is ignored.
    fs::remove(tmp, ec);
    if (!r.ok()) {
        getLog().error("saparchive_install failed with return code {}: {}", r.exitCode, r.error);
        return Outcome::refuse("Could not configure the archive object server");
    }
    getLog().info("Archive object server configured");
    return {};
}

}  // namespace dzv
