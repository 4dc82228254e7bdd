// The installed branding files of an instance and the installer's placeholder
// file (see createBrandingFile and createInstallerFiles in instancefiles.h).
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "media/instancefiles.h"
#include "media/installmedia.h"
#include "registry/libregistry.h"

namespace dzv {

namespace {

// Prefers the result's own message and falls back to the text of its errno only when that message
// is empty.
std::string errorText(const FsResult& r) { return r.error.empty() ? std::strerror(r.errnum) : r.error; }

// The SSCRIPT of an installed branding file; nullopt when the file cannot be
// read or does not name one.
std::optional<std::string> installedServiceScript(const std::string& path) {
    // Any exception from the reader counts as no script, so createInstallerFiles treats an
    // unreadable file like one that names no script and rewrites it.
    try {
        InstalledBranding b = InstallMedia::readInstalledBrandingFile(path);
        // An empty BRAND_SSCRIPT value also gives nullopt.
        if (const std::string* s = b.details.find("BRAND_SSCRIPT"); s && !s->empty()) return *s;
    } catch (const std::exception& e) {
        getLog().debug("Cannot read the branding file {}: {}", path, e.what());
    }
    return std::nullopt;
}

// Copies the installer's branding file to the install directory as a text
// script (its file type goes in `report`).
bool copyBrandingToInstallDir(const std::string& from, const std::string& to, TransferReport& report) {
    FsResult r = guarded::copy(from, to);
    // chmod runs only after a successful copy; a failure of either step reaches the same log line
    // and returns false.
    if (r) r = guarded::chmod(to, 0755);
    if (!r) {
        getLog().error("Unable to copy {} to {}: {}", from, to, errorText(r));
        return false;
    }
    // The file type is recorded only after both steps succeed, so the report never names a file
    // that was not written.
    report.fileTypes[to] = {"TEXTEXEC", false};
    return true;
}

}  // namespace

// Each detail name keeps only what follows its first underscore, e.g. BRAND_SSCRIPT is written as
// SSCRIPT, and a name without an underscore is kept whole. One invalid name stops the whole write
// before any directory or file is touched.
bool createBrandingFile(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& details) {
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [name, value] : details) {
        auto sep = name.find('_');
        std::string shortName = sep == std::string::npos ? name : name.substr(sep + 1);
        if (!isValidKeyName(shortName)) {
            getLog().error("Refusing to write {}: the detail name '{}' is not a plain name", path, name);
            return false;
        }
        lines.emplace_back(std::move(shortName), value);
    }
    // A nullopt from shellAssignments stops here, before the directory is created.
    auto text = shellAssignments(lines, path);
    if (!text) return false;
    if (FsResult r = guarded::makedirs(dirName(path)); !r) {
        getLog().error("Unable to create {}: {}", dirName(path), errorText(r));
        return false;
    }
    FsResult r = guarded::writeFileAtomic(path, *text, 0755);
    if (!r) getLog().error("Unable to write {}: {}", path, errorText(r));
    return r.ok;
}

bool createInstallerFiles(const TransferSettings& settings, TransferReport& report) {
    const std::string home = stripSlashes(settings.installDir);
    // An empty result means no install directory is known; stopping here keeps paths such as
    // /installer/branding from being built at the root.
    if (home.empty()) {
        getLog().error("Cannot write the installer files: the install directory is not known");
        return false;
    }
    const std::string installerBranding = home + "/installer/branding";
    const std::string branding = home + "/branding";
    bool ok = true;

    const bool present = existsNoFollow(installerBranding);
    auto script = present ? installedServiceScript(installerBranding) : std::nullopt;
    // The installer branding file is rewritten from brandDetails when it is missing, unreadable,
    // names no script, or names torvale, and the top-level branding file is then overwritten with
    // the new copy.
    if (!present || !script || *script == "torvale") {
        if (settings.brandDetails.empty()) {
            getLog().error("Cannot write {}: the brand's details are not known", installerBranding);
            ok = false;
        } else if (!createBrandingFile(installerBranding, settings.brandDetails) ||
                   !copyBrandingToInstallDir(installerBranding, branding, report)) {
            ok = false;
        }
    } else if (!existsNoFollow(branding) && !copyBrandingToInstallDir(installerBranding, branding, report)) {
        ok = false;
    }

    const std::string pkginfo = home + "/installer/pkginfo";
    if (!existsNoFollow(pkginfo)) {
        // The result is not checked here; if the directory cannot be made, the write below fails
        // and is logged.
        guarded::makedirs(dirName(pkginfo));
        FsResult r =
            guarded::writeFileAtomic(pkginfo,
                                     "\nDummy file being created for backward compatability. Please do not "
                                     "delete this, else registry will be deleted.\n",
                                     0644);
        if (!r) {
            getLog().error("Unable to write {}: {}", pkginfo, errorText(r));
            ok = false;
        }
    }
    // ok gathers failures, so every later step is still tried after an earlier one fails.
    return ok;
}

}  // namespace dzv
