#include "installmodel/permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/runcatalogue.h"
#include "media/binaryinfo.h"
#include "media/installmedia.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "foundation/runcontext.h"
#include "installmodel/permissions_detail.h"

namespace fs = std::filesystem;

namespace dzv {

PermissionSettings& permissionSettings() { return runContext().part<PermissionSettings>(); }

using namespace permissions_detail;

namespace {

std::mutex& loggerMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<UnixInstallLogger>& permissionsLoggerSlot() {
    static std::shared_ptr<UnixInstallLogger> slot;
    return slot;
}

void applyModeFromMatrix(const std::string& path, NLFileType type) {
    auto ut = runState().nlInstInstallUserType ? nlInstallUserTypeFromName(*runState().nlInstInstallUserType)
                                               : std::nullopt;
    if (!ut) return;
    if (auto m = matrixMode(*ut, type)) chmodSilent(path, *m);
}

}  // namespace

// ---- Classification --------------------------------------------------------

NLFileType identifyFileType(const std::string& path) {
    auto inList = [](const StringList& l, const std::string& e) {
        return std::find(l.begin(), l.end(), e) != l.end();
    };
    std::string base = baseName(path);
    auto dot = base.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : base.substr(dot + 1);
    if (!ext.empty()) {
        if (inList(TEXT_FILE_EXTENSIONS, ext)) return NLFileType::TEXT;
        if (inList(LIBRARY_FILE_EXTENSIONS, ext)) return NLFileType::LIBRARY;
    }
    if (contains(base, ".so.")) return NLFileType::LIBRARY;
    if (!ext.empty()) {
        if (inList(EXECUTABLE_FILE_EXTENSIONS, ext)) return NLFileType::EXECUTABLE;
        if (inList(TEXTSCRIPT_FILE_EXTENSIONS, ext)) return NLFileType::TEXTSCRIPT;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        char buf[3];
        if (fd.valid() && ::read(fd.get(), buf, 3) == 3 && std::string_view(buf, 3) == "#!/")
            return NLFileType::TEXTSCRIPT;
    }
    return NLFileType::TEXT;
}

NLFileType getNLFileType(const std::string& path) {
    const auto& recorded = runState().installedBinariesFileType;
    for (const std::string& key : {path, normalPath(path)}) {
        auto it = recorded.find(key);
        if (it != recorded.end())
            if (auto t = nlFileTypeFromValue(it->second.first)) return *t;
    }
    bool mac = facts().is_darwin, laptop = laptopConfig();
    if (auto ld = logDir()) {
        if (isUnder(path, normalPath(*ld)) || isUnder(path, resolved(*ld))) {
            if (!mac) return NLFileType::LOGFILE;
            return laptop ? NLFileType::MAC_LOG_FILES_LAPTOP : NLFileType::MAC_LOG_FILES;
        }
    }
    const std::string& nlreg = facts().NLREG;
    if (!nlreg.empty() && (isUnder(path, normalPath(nlreg)) || isUnder(path, resolved(nlreg)))) {
        if (!mac) return NLFileType::REGISTRY;
        return laptop ? NLFileType::MAC_REG_FILES_LAPTOP : NLFileType::MAC_REG_FILES;
    }
    std::string base = baseName(path);
    if (const auto* t = CUSTOM_FILE_TYPES.find(base)) return *t;
    NLFileType t = identifyFileType(path);
    if (t != NLFileType::TEXT) return t;
    auto dot = base.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : base.substr(dot + 1);
    bool textExt = !ext.empty() && std::find(TEXT_FILE_EXTENSIONS.begin(), TEXT_FILE_EXTENSIONS.end(), ext) !=
                                       TEXT_FILE_EXTENSIONS.end();
    std::string dirName = toLower(baseName(parentDir(path)));
    if (!textExt && (dirName == "bin" || dirName == "bin64" || dirName == "bin32"))
        return NLFileType::EXECUTABLE;
    if (runState().nlInstInstallUserType == std::optional<std::string>("ROOT_NLGROUP"))
        if (auto jr = jobResultsDir(); jr && contains(path, *jr)) return NLFileType::LOGFILE;
    return NLFileType::TEXT;
}

NLFileType getNLDirectoryType(const std::string& path, const std::string& tempDir) {
    if (!facts().is_darwin) return NLFileType::DIRECTORY;
    bool laptop = laptopConfig();
    auto under = [&](const std::optional<std::string>& d) {
        return d && !d->empty() && (isUnder(path, normalPath(*d)) || isUnder(path, resolved(*d)));
    };
    if (under(logDir())) return laptop ? NLFileType::MAC_LOG_DIR_LAPTOP : NLFileType::MAC_LOG_DIR;
    if (under(tempDir)) return laptop ? NLFileType::MAC_TEMPDIR_LAPTOP : NLFileType::MAC_TEMPDIR;
    if (under(installDir())) return laptop ? NLFileType::MAC_INSTALL_DIR_LAPTOP : NLFileType::MAC_INSTALL_DIR;
    if (under(facts().NLREG)) return laptop ? NLFileType::MAC_REG_DIR_LAPTOP : NLFileType::MAC_REG_DIR;
    return NLFileType::DIRECTORY;
}

std::optional<mode_t> matrixMode(NLInstallUserType userType, NLFileType fileType) {
    auto it = FILE_PERMISSIONS_MATRIX.find(userType);
    if (it == FILE_PERMISSIONS_MATRIX.end()) return std::nullopt;
    const auto* m = it->second.find(nlFileTypeValue(fileType));
    if (!m) return std::nullopt;
    return parseMode(*m);
}

// ---- Lists of paths --------------------------------------------------------

std::string instanceRegistryPath() {
    const auto& inst = inputs().instance();
    if (!inst) return {};
    return instanceRegistryDir(*inst);
}

std::string instanceTempDir() {
    if (auto t = reg("Base", "dORVANETEMPDIR")) return *t;
    if (auto a = answer("appDataDir")) return *a + "/Base/Temp";
    if (auto i = installDir()) return *i + "/Base/Temp";
    return {};
}

std::vector<std::string> getAllNLExlcudeFileList() {
    std::vector<std::string> out;
    auto add = [&](const std::string& p) {
        if (!p.empty()) out.push_back(resolved(p));
    };
    auto addIfExists = [&](const std::optional<std::string>& p) {
        if (p && !p->empty() && existsNoFollow(*p)) add(*p);
    };
    auto inst = installDir();
    auto jr = jobResultsDir();

    if (auto pd = reg("AppAgent", "sPRODUCTIONDATADIR"))
        add(*pd);
    else if (inst)
        add(*inst + "/ProductionData");

    if (auto pm = reg("MediaAgent", "sPseudoMountStagingFolder"))
        addIfExists(pm);
    else if (jr)
        addIfExists(*jr + "/PseudoMount");

    if (jr) {
        add(*jr + "/StubCache");
        if (!inst || !isUnder(resolved(*jr), resolved(*inst))) add(*jr + "/FileShareAutoMount");
    }
    if (inst && isDir(*inst))
        for (const auto& d : findAllSubDirsWithName(*inst, "FileShareAutoMount")) add(d);

    long long dontTouch = 0;
    if (auto v = reg("Installer", "dontTouchJobResultsDir")) {
        if (auto n = parseInt(*v))
            dontTouch = *n;
        else
            getLog().error("Invalid value in registry Installer/dontTouchJobResultsDir {}", *v);
    }
    for (const auto& m : machineKeys()) {
        std::string key = "Machines/" + m;
        addIfExists(reg(key, "dFSINDEXCACHE"));
        if (auto mjr = reg(key, "dJOBRESULTSDIR")) {
            if (dontTouch > 0)
                add(*mjr);
            else
                for (const auto& sub : JOBRESULT_EXCLUDESUBDIRS_FOR_PERMISSIONS) add(*mjr + "/" + sub);
        }
    }

    addIfExists(reg("SoftwareCache", "dHOME"));
    if (inst) {
        addIfExists(*inst + "/MediaAgent/SnapVolumeMounts");
        addIfExists(*inst + "/MediaAgent/AutoMounts");
    }
    if (!runState().HMDB_INSTALL) addIfExists(reg("HubMaster", "sHMDBDATAPATH"));
    if (jr && inputs().instance() && isPackageInstalled("1301", *inputs().instance())) add(*jr + "/3dfs");
    addIfExists(reg("CDR", "dSnapMountDir"));
    if (auto r3 = reg("3Dfs", "s3dfsRootDir")) addIfExists(*r3 + "/3dfs");

    if (inst && isDir(*inst)) {
        std::error_code ec;
        for (fs::directory_iterator it(*inst, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (it->is_regular_file(sec) && !it->is_symlink(sec) &&
                startsWith(it->path().filename().string(), "qsessions."))
                add(it->path().string());
        }
    }

    std::optional<std::string> certBase = reg("Base", "sConfigDir");
    if (!certBase) certBase = reg("Base", "dBASEHOME");
    if (!certBase && inst) certBase = *inst + "/Base";
    if (certBase) addIfExists(*certBase + "/certificates");

    std::optional<std::string> baseDir = reg("Base", "dBASEHOME");
    if (!baseDir && inst) baseDir = *inst + "/Base";
    if (baseDir && isDir(*baseDir)) {
        std::error_code ec;
        for (fs::directory_iterator it(*baseDir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            if (it->is_directory(sec) && !it->is_symlink(sec) &&
                endsWith(it->path().filename().string(), ".app"))
                add(it->path().string());
        }
    }

    for (const auto& d : EXCLUDE_SYS_DIRS) out.push_back(normalPath(d));
    for (const auto& d : permissionSettings().systemDirs) out.push_back(normalPath(d));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> getAllNLDirForPermissions() {
    std::vector<std::string> out;
    std::string regDir = instanceRegistryPath();
    if (!regDir.empty() && isDir(regDir)) out.push_back(regDir);
    auto inst = installDir();
    if (inst && !isTrue(answerValue("isSILClient"))) out.push_back(*inst);
    if (auto ld = logDir()) {
        // The tree above Log_Files holds the instance's logs; a log directory
        // named otherwise is taken alone, never its parent.
        std::string l = normalPath(*ld);
        out.push_back(baseName(l) == "Log_Files" ? parentDir(l) : l);
    }
    const auto& rs = runState();
    if (rs.PKG_INSTALL || rs.UPGRADE_TYPE != 0) {
        std::string instRes = inst ? resolved(*inst) : std::string();
        auto addOutside = [&](const std::optional<std::string>& p) {
            if (!p || p->empty()) return;
            if (!instRes.empty() && isUnder(resolved(*p), instRes)) return;
            out.push_back(*p);
        };
        if (!perTypeMode())
            for (const auto& m : machineKeys()) addOutside(reg("Machines/" + m, "dJOBRESULTSDIR"));
        addOutside(reg("DataClassification", "dCacheRootDir"));
        addOutside(answer("cdrCacheDir"));
        for (auto v : {reg("HotspotSnapshotAgent", "sSNAPPART"), reg("FileSystemAgent", "sNLBFSNAPPART")}) {
            if (v && (endsWith(normalPath(*v), "NLSBF/cache") || endsWith(normalPath(*v), "NLBF/cache")))
                v = parentDir(*v);
            addOutside(v);
        }
        addOutside(reg("Db2Agent", "sDB2_ARCHIVE_PATH"));
        addOutside(reg("Db2Agent", "sDB2_AUDIT_ERROR_PATH"));
        addOutside(reg("Db2Agent", "sDB2_RETRIEVE_PATH"));
    }
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const auto& p : out)
        if (seen.insert(normalPath(p)).second) unique.push_back(p);
    return unique;
}

// ---- Log -------------------------------------------------------------------

UnixInstallLogger& getFilePermissionsLogger() {
    if (runState().CUSTOM_PACKAGE) return getLog();
    std::lock_guard<std::mutex> lock(loggerMutex());
    auto& slot = permissionsLoggerSlot();
    if (!slot) {
        auto ld = logDir();
        if (!ld) return getLog();
        slot = std::make_shared<UnixInstallLogger>(*ld, std::string("nlfilePermisions.log"),
                                                   std::string("DEBUG"), false);
    }
    return *slot;
}

void resetFilePermissionsLogger() {
    std::lock_guard<std::mutex> lock(loggerMutex());
    permissionsLoggerSlot().reset();
}

// ---- Creating files with their modes ----------------------------------------

bool nlMakeDirs(const std::string& path, std::optional<std::string> applyPermissionsFromPath) {
    if (isDir(path)) {
        getLog().debug("Directory {} alread exists", path);
        return true;
    }
    auto fail = [&](const std::string& err) {
        getLog().error("Failed to create directory with error [{}]", err);
        throw std::runtime_error(fmt::format("Failed to create directory with error [{}]", err));
    };
    if (!perTypeMode()) {
        auto r = guarded::makedirs(path);
        if (!r) fail(r.error);
        return true;
    }
    std::string target = normalPath(fs::absolute(path).string());
    std::string from = applyPermissionsFromPath ? *applyPermissionsFromPath : installDir().value_or("");
    from = from.empty() ? from : normalPath(from);
    std::vector<std::string> chain;
    for (std::string p = target; p != "/" && !isDir(p); p = parentDir(p)) chain.push_back(p);
    std::reverse(chain.begin(), chain.end());
    for (const auto& p : chain) {
        auto r = guarded::mkdir(p);
        if (!r && !isDir(p)) fail(r.error);
        if (!from.empty() && isUnder(p, from)) applyPermissionOnFile(p, NLFileType::DIRECTORY);
    }
    applyPermissionOnFile(target, NLFileType::DIRECTORY);
    return true;
}

bool nlCopyFile(const std::string& src, const std::string& dest, TransferReport& report,
                std::optional<NLFileType> type, bool isExtraFile) {
    if (!CopyFile(src, dest)) {
        getLog().error("Failed to copy {} to {}", src, dest);
        return false;
    }
    std::string target = isDir(dest) ? normalPath(dest) + "/" + baseName(src) : dest;
    NLFileType t = type ? *type : identifyFileType(target);
    if (perTypeMode()) {
        report.fileTypes[normalPath(target)] = {typeValue(t), isExtraFile};
    } else {
        applyModeFromMatrix(target, t);
    }
    return true;
}

namespace {

void writeWhole(const std::string& path, std::string_view content) {
    auto r = guarded::writeFileAtomic(path, content, 0644);
    if (!r) throw std::runtime_error(fmt::format("Could not write {}: {}", path, r.error));
}

void afterWrite(const std::string& path, TransferReport& report, NLFileType type, bool special,
                bool applyInGlobalMode) {
    if (perTypeMode())
        report.fileTypes[normalPath(path)] = {typeValue(type), special};
    else if (applyInGlobalMode)
        applyPermissionOnFile(path, type);
}

}  // namespace

void stringToFile(const std::string& path, std::string_view content, TransferReport& report, NLFileType type,
                  bool special) {
    writeWhole(path, content);
    afterWrite(path, report, type, special, true);
}

void stringListToFile(const std::string& path, const std::vector<std::string>& lines, TransferReport& report,
                      NLFileType type, bool special) {
    std::string text;
    for (const auto& l : lines) text += l;
    writeWhole(path, text);
    afterWrite(path, report, type, special, true);
}

void writeETObjectToFile(const std::string& path, const xml::Element& root, TransferReport& report,
                         NLFileType type, bool special) {
    std::string err = xml::writeFile(root, path, xml::SerializeOptions{true});
    if (!err.empty()) throw std::runtime_error(fmt::format("Could not write {}: {}", path, err));
    afterWrite(path, report, type, special, false);
}

}  // namespace dzv
