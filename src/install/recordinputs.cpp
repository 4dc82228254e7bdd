/*
 * Builds the package records' inputs for this run. Plain values are copied when the function is
 * called. They come from the run's answers, the platform table, host facts, the install media's
 * brand details for the chosen OEM id and the run state. The callbacks capture nothing from the
 * call and reach the live run only when they are invoked. The client password goes through a slot
 * in the run context, and that slot is read each time the password callback runs, so a generator
 * installed after the inputs were built is still used. Answer lookups go through answerText and
 * answerFlag, which turn unknown names and conversion errors into an absent value or false instead
 * of throwing.
 */
#include "install/recordinputs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "foundation/access.h"
#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/platforminfo.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/runcontext.h"
#include "installmodel/answers.h"
#include "media/installmedia.h"
#include "media/packages.h"
#include "registry/instances.h"

namespace dzv {

// ---- Inputs of the run ---------------------------------------------------------------

namespace {
// The source's slot in the run context.
struct ClientPasswordSource {
    // Empty until a generator is installed; the makeClientPassword callback checks it on every
    // call.
    std::function<std::optional<std::string>()> source;
};
}  // namespace

// Returns a reference into the run context's part, so callers install a generator by assigning to
// it.
std::function<std::optional<std::string>()>& clientPasswordSource() {
    return runContext().part<ClientPasswordSource>().source;
}

namespace {

// Names that are neither table fields nor set would make Answers::text throw out_of_range, so they
// return nullopt first. A None value also comes back as nullopt through Answers::text, and any
// exception raised while converting is swallowed into nullopt.
std::optional<std::string> answerText(Answers& a, const std::string& name) {
    if (!Answers::isField(name) && !a.isSet(name)) return std::nullopt;
    try {
        return a.text(name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A bool is returned as is. Text is true only when its trimmed lower-case form is "1", "true" or
// "yes" (" Yes " gives true, "on" gives false). An integer is true when non-zero. None, other
// types, unknown names and exceptions all give false.
bool answerFlag(Answers& a, const std::string& name) {
    if (!Answers::isField(name) && !a.isSet(name)) return false;
    try {
        AnswerValue v = a.get(name);
        if (isBool(v)) return std::get<bool>(v);
        if (auto s = asString(v)) {
            std::string t = toLower(trim(*s));
            return t == "1" || t == "true" || t == "yes";
        }
        if (auto n = asInt(v)) return *n != 0;
    } catch (const std::exception&) {
    }
    return false;
}

// A path that cannot be stat'ed gives nullopt. When getpwuid_r fails (including ERANGE, if the
// 16384-byte scratch buffer is too small) or finds no entry, the numeric uid is returned as text,
// for example "1001", instead of a name.
std::optional<std::string> ownerOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* res = nullptr;
    if (getpwuid_r(st.st_uid, &pw, buf.data(), buf.size(), &res) != 0 || !res)
        return std::to_string(st.st_uid);
    return std::string(res->pw_name);
}

}  // namespace

PackageRecordInputs packageRecordInputsFromRun() {
    PackageRecordInputs in;
    Answers& a = inputs();
    // Missing, None or failing answers become an empty string here, while fields such as
    // appDataDir use answerText directly so that unset stays distinguishable as nullopt.
    auto text = [&](const char* name) { return answerText(a, name).value_or(""); };
    // Instance precedence: the answers' own instance, then the run state's SETUP_INSTANCE, then
    // DEFAULT_REGISTRY_INSTANCE.
    in.instance = a.instance().value_or(runState().SETUP_INSTANCE.value_or(DEFAULT_REGISTRY_INSTANCE));
    in.installDir = text("installDir");
    in.appDataDir = answerText(a, "appDataDir");
    in.clientName = text("clientName");
    in.hostName = text("clientHostName");
    in.jobResultsDir = text("jobResultsDir");
    in.indexCacheDir = text("indexCacheDir");
    in.logDir = text("logDir");
    in.version = text("version");
    in.unixGroup = text("unixGroup");
    in.permissions = text("userPermissions");
    in.oemId = text("oemId");
    in.preferredIPFamily = text("preferredIPFamily");
    in.nldPort = text("nldPort");
    in.configLaptop = text("configLaptop");
    in.hideApps = answerFlag(a, "hideApps");
    in.registrationAuthType = answerText(a, "nRegistrationAuthType");
    in.isSILServer = answerFlag(a, "isSILServer");
    in.isSILClient = answerFlag(a, "isSILClient");
    in.silExportPath = answerText(a, "silExportPath");
    in.silMountPath = answerText(a, "silMountPath");
    in.brandInsSubDirName = text("brandInsSubDirName");
    in.cdrCacheDir = text("cdrCacheDir");
    in.cdrCacheDirSize = text("cdrCacheDirSize");
    in.db2ArchivePath = text("db2ArchivePath");
    in.db2AuditErrorPath = text("db2AuditErrorPath");
    in.db2RetrievePath = text("db2RetrievePath");
    in.cassandraVersion = text("cassandraVersion");
    in.databaseInstallDir = text("postGresInstallDir");
    in.jumpStartDirSol10Up6 = text("jumpStartDir_SOL10UP6");
    in.webServerHost = text("webSrvHostName");
    in.webServerPort = text("webSrvPort");
    in.apachePort = text("apachePort");
    // dm2_cache_dir is the answer WebCacheDirController::process sets from the web cache directory
    // screen.
    in.webCacheDir = text("dm2_cache_dir");
    // These three maps are copied straight from Answers members; they do not go through the field
    // table or get().
    in.lndbmap = a.lndbmap;
    in.lndocmap = a.lndocmap;
    in.lndmmap = a.lndmmap;
    in.dominoVersion = text("dominoVersion");
    in.autoRegister = answerFlag(a, "autoRegister");
    in.launchProcessManager = answerFlag(a, "launchProcessManager");

    const Platform& pf = platform();
    in.binarySetId = pf.BinarySetID;
    in.realPlatformId = pf.REALPLAT_ID;
    in.mappedPlatformId = pf.PLATFORM_ID;
    in.compatPlatformId = pf.PACKPLAT_ID;
    in.updateOsId = pf.UpdateOSID;
    // A non-empty PFBits from the platform table wins; otherwise the host fact picks "64" or "32".
    in.bits = !pf.PFBits.empty() ? pf.PFBits : (facts().is_64_machine ? "64" : "32");

    const RunFacts& f = facts();
    in.isLinux = f.is_linux;
    in.isLinux64 = f.is_linux_64;
    in.isAix = f.is_aix;
    in.isSolaris = f.is_solaris;
    // True only for Solaris hosts that are not flagged as Solaris 11.
    in.isSolarisBefore511 = f.is_solaris && !f.is_solaris11;
    in.isHpux = f.is_hp;
    in.isDarwin = f.is_darwin;

    // A missing detail set or a missing BRAND_PRODUCT key leaves brandProduct at its default. An
    // exception from the media lookup is logged as a warning and also leaves it unset, so the
    // build continues.
    try {
        if (auto details = installMedia().getDetailsForOEM(in.oemId))
            if (const auto* product = details->find("BRAND_PRODUCT")) in.brandProduct = *product;
    } catch (const std::exception& e) {
        getLog().warning(std::string("No brand details for the package records: ") + e.what());
    }
    const std::string& npkg = runState().NPKGID;
    // Both an empty NPKGID and "0" leave nativePackageId unset.
    if (!npkg.empty() && npkg != "0") in.nativePackageId = npkg;

    // The lookup happens when the callback is called. It gives nullopt when no package helper
    // exists yet or when the id has no properties.
    in.packageName = [](const std::string& id) -> std::optional<std::string> {
        if (!hasPkgHelper()) return std::nullopt;
        if (const auto* props = pkgHelper().properties(id)) return props->Name;
        return std::nullopt;
    };
    in.now = [] { return wallSeconds(); };
    // The slot is read on every call, so a generator installed later is used; an empty slot yields
    // nullopt.
    in.makeClientPassword = [] {
        auto& source = clientPasswordSource();
        return source ? source() : std::nullopt;
    };
    in.makeDirectory = [](const std::string& dir) { return static_cast<bool>(guarded::makedirs(dir)); };
    // Scans upward from start through 65535 and returns the first port not in use. With start 8400
    // busy and 8401 free, the result is 8401. If no port is free, or start exceeds 65535, start
    // itself is returned unchanged.
    in.firstFreePort = [](int start) {
        for (int port = start; port <= 65535; ++port)
            if (!isPortNumberInUse(port)) return port;
        return start;
    };
    in.fileOwner = ownerOf;
    in.addUserToGroup = [](const std::string& user, const std::string& group) {
        // Success means the chgrpmem command reported ok within 60 seconds.
        return runCommand({"chgrpmem", "-m", "+", user, group}, std::chrono::seconds(60)).ok();
    };
    // Returns an empty string on success, otherwise the error text. The 07777 mask keeps the
    // existing permission, setuid, setgid and sticky bits and adds only group write, so 0755
    // becomes 0775.
    in.makeGroupWritable = [](const std::string& dir) -> std::string {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return std::string(std::strerror(errno));
        auto r = guarded::chmod(dir, (st.st_mode & 07777) | S_IWGRP);
        return r ? std::string() : r.error;
    };
    return in;
}

}  // namespace dzv
