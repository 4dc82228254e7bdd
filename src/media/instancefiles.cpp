// Templates, the instance environment file, the brand and detect scripts and
// the staged registry transfer (see instancefiles.h).
#include "media/instancefiles.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "media/archives.h"
#include "registry/libregistry.h"
#include "media/transferio.h"

namespace dzv {

using namespace transferio;

// ---- Instance files ----------------------------------------------------------

bool replacetmplstrings(const std::string& templatePath, const TransferSettings& settings,
                        TransferReport& report) {
    // Only a path ending in ".tmpl" counts as a template. Any other path returns false before
    // anything is read. The output path is the template path minus those five characters, so
    // "conf/app.sh.tmpl" is written as "conf/app.sh".
    if (!endsWith(templatePath, ".tmpl")) return false;
    auto text = readWholeFile(templatePath);
    if (!text) {
        getLog().error("Unable to read template {}", templatePath);
        return false;
    }
    const std::string home = stripSlashes(settings.installDir);
    // An empty registryRoot falls back to facts().NLREG. createvmfile and
    // transformAndCopyRegistryFiles use the same fallback, so all three resolve the same registry
    // location.
    const std::string reg = settings.registryRoot.empty() ? facts().NLREG : settings.registryRoot;
    // @@INSDIR@@ and @@ORVDIR@@ both become the install directory without trailing slashes.
    // @@BASEDIR@@ appends "/Base" to it. The tokens are replaced one after another in this order,
    // so text inserted by an earlier token is still searched for the later ones.
    const std::vector<std::pair<std::string, std::string>> tokens = {
        {"@@NLREG@@", reg},           {"@@INSTANCE@@", settings.instance}, {"@@BUILD@@", settings.build},
        {"@@VERSION@@", settings.version}, {"@@INSDIR@@", home},          {"@@ORVDIR@@", home},
        {"@@LOGDIR@@", settings.logDir}, {"@@BASEDIR@@", home + "/Base"}, {"@@SSCRIPT@@", settings.serviceScript}};
    const std::string outPath = templatePath.substr(0, templatePath.size() - 5);
    const bool mongo = baseName(outPath) == MONGODB_CONF_FILENAME;
    std::string result;
    std::size_t start = 0;
    // Each line keeps its own '\n', so the output has exactly the template's line structure. A
    // last line without a line feed is taken as it is and ends the loop.
    while (start < text->size()) {
        auto end = text->find('\n', start);
        std::string line = text->substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        for (const auto& [token, value] : tokens) line = replaceAll(std::move(line), token, value);
        if (mongo && contains(line, "bindIp:"))
            line = replaceAll(std::move(line), "127.0.0.1", "localhost, " + settings.clientHostName);
        result += line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The output is always replaced atomically with mode 0755. The template file itself is left in
    // place.
    FsResult r = guarded::writeFileAtomic(outPath, result, 0755);
    if (!r) {
        getLog().error("Unable to write {}: {}", outPath, fsError(r));
        return false;
    }
    // fileTypes is keyed by output path, so producing the same output again overwrites its entry
    // rather than adding one.
    report.fileTypes[outPath] = {"TEXTEXEC", false};
    return true;
}

std::optional<std::string> shellAssignments(const std::vector<std::pair<std::string, std::string>>& values,
                                            const std::string& path) {
    std::string text;
    for (const auto& [name, value] : values) {
        // Any value containing a character that stays special inside double quotes ($, `, \, ") or
        // a control character fails the whole call, and no partial text is returned. So a value of
        // "a b" is written as NAME="a b"; export NAME, while a value of "a$b" is refused.
        if (hasControlChar(value) || value.find('"') != std::string::npos || value.find('\\') != std::string::npos ||
            value.find('$') != std::string::npos || value.find('`') != std::string::npos) {
            getLog().error("Refusing to write {}: the value of {} cannot be quoted", path, name);
            return std::nullopt;
        }
        // Lines follow the order of the input, and a repeated name produces a repeated line.
        text += fmt::format("{}=\"{}\"; export {}\n", name, value, name);
    }
    return text;
}

bool createvmfile(const std::string& path, const TransferSettings& settings) {
    const std::string reg = settings.registryRoot.empty() ? facts().NLREG : settings.registryRoot;
    // ORVANE_VM and ORVANE_INST both receive the instance name.
    auto text = shellAssignments({{"ORVANE_VM", settings.instance},
                                  {"ORVANE_INST", settings.instance},
                                  {"NLREG", reg},
                                  {"ORVANE_USER", settings.installUser}},
                                 path);
    // The values are checked before any directory is created, so a refused value leaves the file
    // system untouched.
    if (!text) return false;
    if (FsResult r = guarded::makedirs(dirName(path)); !r) {
        getLog().error("Unable to create {}: {}", dirName(path), fsError(r));
        return false;
    }
    // The environment file is written with mode 0644 and is not executable.
    FsResult r = guarded::writeFileAtomic(path, *text, 0644);
    if (!r) getLog().error("Unable to write {}: {}", path, fsError(r));
    return r.ok;
}

// ---- Brand and detect scripts ----------------------------------------------------

// A copy of `src` at `dest` with the given mode (atomic replacement).
static bool installCopy(const std::string& src, const std::string& dest, std::optional<mode_t> mode) {
    // The mode is applied only after the copy succeeds. With no mode, the copy keeps whatever mode
    // guarded::copy gives it.
    FsResult r = guarded::copy(src, dest);
    if (r && mode) r = guarded::chmod(dest, *mode);
    if (!r) getLog().error("Unable to copy {} to {}: {}", src, dest, fsError(r));
    return r.ok;
}

static bool writableDirectory(const std::string& dir) {
    // A symlink to a directory is rejected because isDirNoFollow does not follow links. access()
    // checks writability against the real user id.
    return isDirNoFollow(dir) && ::access(dir.c_str(), W_OK) == 0;
}

bool copyBrandFiles(const std::string& brandName, const TransferSettings& settings) {
    // The brand's own name is always first. For the listed brand names, or for OEM id "119", each
    // entry of NLLT_BRAND_NAMES is appended once, with no duplicates.
    std::vector<std::string> names{brandName};
    if (inList(NLLT_BRAND_NAMES, brandName) || settings.oemId == "119")
        for (const auto& n : NLLT_BRAND_NAMES)
            if (!inList(names, n)) names.push_back(n);
    const std::string base = joinPath(stripSlashes(settings.installDir), "Base");
    const std::string script = base + "/Orvane";
    const std::string sysDir = stripSlashes(facts().USR_BIN_LOCATION);
    // Whether to install into the system directory is decided once, before the loop, and holds for
    // every name.
    const bool toSystem = facts().IS_ROOT_USER && writableDirectory(sysDir);
    bool ok = true;
    for (const auto& name : names) {
        // A rejected name only marks the result false. The remaining names are still installed.
        if (!isValidKeyName(name)) {
            getLog().error("Refusing to install the service script as '{}': not a plain file name", name);
            ok = false;
            continue;
        }
        // The name "Orvane" is skipped here because Base/Orvane is the source script itself.
        if (!runState().IS_SIL_CLIENT && name != "Orvane" &&
            !installCopy(script, base + "/" + name, std::nullopt))
            ok = false;
        // Copies in the system command directory are always given mode 0755.
        if (toSystem && !installCopy(script, sysDir + "/" + name, 0755)) ok = false;
    }
    return ok;
}

bool updateDetectScript(const std::string& dodazivevaPath, const TransferSettings& settings) {
    const std::string installer = joinPath(stripSlashes(settings.installDir), "installer");
    const std::string dtct = installer + "/dtct";
    // On a SIL client, installer/dtct is not regenerated. An existing non-empty one is still
    // copied to the detect directory below.
    if (!runState().IS_SIL_CLIENT) {
        auto text = readWholeFile(dodazivevaPath);
        if (!text) {
            getLog().error("Unable to read {}", dodazivevaPath);
            return false;
        }
        std::string out;
        // Only the marker is cut off, so "#DTCT echo hi" contributes " echo hi", keeping its
        // leading space.
        for (const auto& line : split(*text, "\n"))
            if (startsWith(line, "#DTCT")) out += line.substr(5) + "\n";
        // The result of makedirs is not checked. A failure shows up as the write failure that
        // follows.
        guarded::makedirs(installer);
        if (FsResult r = guarded::writeFileAtomic(dtct, out, 0755); !r) {
            getLog().error("Unable to write {}: {}", dtct, fsError(r));
            return false;
        }
        // An empty dtct is still written, but it never replaces installer/detect.
        if (!out.empty() && !installCopy(dtct, installer + "/detect", 0755)) return false;
    }
    struct stat st {};
    // A missing, non-regular or empty dtct ends the function with true. Nothing is copied, and
    // this is not treated as an error.
    if (::stat(dtct.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return true;
    std::string dir;
    // The super-user installs into settings.systemDetectDir. Any other user installs into
    // settings.userHome, or HOME when that is empty, and that directory is created with mode 0755
    // if it is missing.
    if (facts().IS_ROOT_USER) {
        dir = settings.systemDetectDir;
    } else {
        dir = !settings.userHome.empty() ? settings.userHome : facts().HOME;
        if (!dir.empty() && !isDirNoFollow(dir)) guarded::makedirs(dir, 0755);
    }
    const std::string target = joinPath(stripSlashes(dir), "detect");
    // When no directory could be determined, the code also takes this warning path.
    if (dir.empty() || !guarded::copy(dtct, target) || !guarded::chmod(target, 0755))
        getLog().warning("Unable to update {}; it may reside on a read-only system.", target);
    return true;
}

// ---- Staged registry transfer ------------------------------------------------------

namespace {

// Fills the "<INSTANCE>" and "<PKGID>" placeholders of a registry path pattern. pkgId defaults to
// empty, which leaves patterns without "<PKGID>" unchanged.
std::string registryFile(const char* pattern, const std::string& instance, const std::string& pkgId = "") {
    return replaceAll(replaceAll(pattern, "<INSTANCE>", instance), "<PKGID>", pkgId);
}

// Replaces every occurrence of `from` by `to` in the file, when it exists.
bool replaceInFile(const std::string& path, const std::string& from, const std::string& to) {
    // A missing or non-regular file counts as success, so callers can pass optional ledgers
    // without checking them first.
    if (!isRegularFile(path)) return true;
    auto text = readWholeFile(path);
    if (!text) {
        getLog().error("Unable to read {}", path);
        return false;
    }
    std::string changed = replaceAll(*text, from, to);
    // Unchanged text is not rewritten, which avoids the atomic rewrite resetting the file's mode
    // to 0644.
    if (changed == *text) return true;
    FsResult r = guarded::writeFileAtomic(path, changed, 0644);
    if (!r) getLog().error("Unable to write {}: {}", path, fsError(r));
    return r.ok;
}

// Copies a registry file of the image to the same place in the real registry.
bool copyRegistryFile(const std::string& from, const std::string& to) {
    // The whole file is held in memory and written atomically with mode 0644. The parent directory
    // is created first, and that step's result is not checked.
    auto text = readWholeFile(from);
    if (!text) {
        getLog().error("Unable to read {}", from);
        return false;
    }
    guarded::makedirs(dirName(to));
    FsResult r = guarded::writeFileAtomic(to, *text, 0644);
    if (!r)
        getLog().error("Unable to copy {} to {}: {}", from, to, fsError(r));
    else
        getLog().info("Copied {} to {}", from, to);
    return r.ok;
}

}  // namespace

bool transformAndCopyRegistryFiles(const std::vector<std::string>& pkgIDs,
                                   const std::vector<std::string>& installedUpdates,
                                   const TransferSettings& settings) {
    const std::string home = stripSlashes(settings.installDir);
    const std::string realRoot =
        stripSlashes(settings.registryRoot.empty() ? facts().NLREG : settings.registryRoot);
    // The instance name and target directory are validated before any path built from them is read
    // or written.
    if (!isValidInstanceName(settings.instance) || !acceptableTargetDir(home)) {
        getLog().error("Refusing to transfer the registry of instance '{}' below '{}'",
                                   settings.instance, settings.installDir);
        return false;
    }
    // image() resolves below the install directory and real() below the registry root. The same
    // pattern therefore names matching relative paths in both trees.
    auto image = [&](const char* pattern, const std::string& pkg = "") {
        return home + "/" + registryFile(pattern, settings.instance, pkg);
    };
    auto real = [&](const char* pattern, const std::string& pkg = "") {
        return realRoot + "/" + registryFile(pattern, settings.instance, pkg);
    };

    // The image's ledgers name the directory it was staged in.
    std::string staging;
    // An unreadable or blank staging record leaves staging empty. That skips the rewrite, but the
    // transaction ledger copy below still runs.
    if (auto text = readWholeFile(image(STAGING_DIRECTORY_FILE))) staging = trim(*text);
    if (staging.empty()) {
        getLog().info("No staging directory is recorded in {}", image(STAGING_DIRECTORY_FILE));
    } else if (stripSlashes(staging) != home) {
        bool ok = replaceInFile(image(TRANSACTION_ID_FILE), staging, home);
        const std::string updates = home + "/Updates";
        if (isDirNoFollow(updates))
            for (const auto& name : entriesOf(updates))
                if (isDirNoFollow(updates + "/" + name))
                    for (const char* file : {"updPrevBinTransactions", "updCheckSums", "skippedFilesList"})
                        ok = replaceInFile(updates + "/" + name + "/" + file, staging, home) && ok;
        if (!ok) return false;
    }
    // If the transaction ledger cannot be copied, the transfer stops before any package record is
    // handled.
    if (!copyRegistryFile(image(TRANSACTION_ID_FILE), real(TRANSACTION_ID_FILE))) return false;

    for (const auto& pkg : pkgIDs) {
        // An invalid package id aborts the rest of the transfer. Packages earlier in the list have
        // already been copied.
        if (!isValidPackageId(pkg)) {
            getLog().error("Refusing to transfer the update records of package '{}'", pkg);
            return false;
        }
        // Update and cumulative records that are missing from the image are skipped without error.
        for (const char* pattern : {UPDATES_REGISTRY_FILE, CUMULATIVE_UPDATES_REGISTRY_FILE})
            if (isRegularFile(image(pattern, pkg)) &&
                !copyRegistryFile(image(pattern, pkg), real(pattern, pkg)))
                return false;
        const std::string packs = image(CUPACK_UPDATES_REGISTRY_FILE, pkg);
        if (!isRegularFile(packs)) continue;
        auto text = readWholeFile(packs);
        if (!text) {
            getLog().error("Unable to read {}", packs);
            return false;
        }
        bool allInstalled = true;
        for (const auto& line : split(*text, "\n")) {
            // The update name is the trimmed text before "Required", or the whole trimmed line
            // when "Required" is absent. For example, "UPD7 Required" gives "UPD7", and blank
            // lines are ignored.
            std::string update = trim(line.substr(0, line.find("Required")));
            if (!update.empty() && !inList(installedUpdates, update)) allInstalled = false;
        }
        // A single update that is not installed skips only this package's pack records. Later
        // packages are still processed.
        if (!allInstalled) {
            getLog().info("Not copying file = {}", packs);
            continue;
        }
        if (!copyRegistryFile(packs, real(CUPACK_UPDATES_REGISTRY_FILE, pkg))) return false;
    }
    return true;
}

}  // namespace dzv
