/*
 * Builds the list of binary entries to install for a set of packages from two XML files: the
 * package catalogue and the binary list. It also keeps installed copies of both files under the
 * install directory. The constructor picks the catalogue from the medium, or else from the
 * installed copy, and reads the binary set's directory name and processor names from it. It then
 * chooses the binary list path, and document() parses that list lazily and caches it.
 * getBinariesForPkg validates each binary's paths, and getAllBinariesList adds the fixed root
 * files and replaces the placeholder. updateBinaryInformation merges fresh package elements from
 * the medium into the installed list, with retries.
 */
#include "media/binaryinfo.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/clock.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"

namespace dzv {

namespace {

std::string fileName(std::string_view path) {
    // Gives the text after the last '/' and the whole string when there is none; "a/b/" gives "".
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string firstComponent(std::string_view path) {
    // Skips empty and "." parts: "./hp/x" gives "hp", and an empty path gives "".
    for (const auto& part : split(path, "/"))
        if (!part.empty() && part != ".") return part;
    return {};
}

// "OvHomeDir/<relative path>" with a relative path that stays below it.
bool isInstallDestination(std::string_view dst) {
    const std::string_view home = INSTALL_HOME_PLACEHOLDER;
    // Requires the placeholder, then '/', then at least one more character. A bare placeholder,
    // the placeholder plus "/" alone, or the placeholder followed directly by other text is
    // rejected.
    if (dst.size() <= home.size() + 1 || dst.substr(0, home.size()) != home || dst[home.size()] != '/')
        return false;
    return isSafeRelativePath(dst.substr(home.size() + 1));
}

struct RootFile {
    const char* name;
    const char* fileType;
};
// These medium-root files go to the installer subdirectory with these file types;
// getAllBinariesList appends them after the package entries.
constexpr RootFile ROOT_FILES[] = {
    {"detect", "TEXTEXEC"}, {"version", "TEXT"}, {"silent_install", "TEXTEXEC"}, {"nlpkgadd", "TEXTEXEC"}};

}  // namespace

BinaryInfo::BinaryInfo(CatalogueContext context, StringList pkglist, std::optional<std::string> binarySetId)
    : ctx_(std::move(context)), pkglist_(std::move(pkglist)) {
    // A missing or empty id falls back to the host's binary set.
    binarySetId_ = binarySetId && !binarySetId->empty() ? *binarySetId : ctx_.hostBinarySetId;
    const std::string mediumXml =
        ctx_.mediaRoot ? appendToDir(*ctx_.mediaRoot, PKG_XML_FILENAME) : std::string();
    const std::string installedXml =
        ctx_.installDir ? appendToDir(appendToDir(*ctx_.installDir, INSTALLER_SUBDIR), PKG_XML_FILENAME)
                        : std::string();
    // The medium's catalogue is preferred. With neither file present, construction throws.
    if (!mediumXml.empty() && isRegularFile(mediumXml))
        pkgXmlPath_ = mediumXml;
    else if (!installedXml.empty() && isRegularFile(installedXml))
        pkgXmlPath_ = installedXml;
    else {
        getLog().error(MSG_NO_PKG_XML);
        throw CatalogueError(MSG_NO_PKG_XML);
    }
    auto parsed = xml::parseFile(pkgXmlPath_);
    if (!parsed) {
        std::string message = MSG_INVALID_PKG_XML + parsed.error;
        getLog().error(message);
        throw CatalogueError(message);
    }
    // Only the first procinfo with a matching id is used. Its Name must be a plain name because it
    // becomes a directory under the media root. Children without a Name attribute are skipped.
    for (auto* proc : parsed.root->findall("ProcessorInfoList/procinfo")) {
        if (proc->get("id", "") != binarySetId_) continue;
        std::string name = proc->get("Name", "");
        if (!isPlainName(name))
            throw CatalogueError(
                fmt::format("Binary set {} names the directory '{}' in {}, which is not a plain "
                            "directory name",
                            binarySetId_, name, pkgXmlPath_));
        updateOsId_ = name;
        for (auto* child : proc->children())
            if (auto n = child->get("Name")) processors_.push_back(*n);
        break;
    }
    // A set that is not described only logs a warning. The empty directory name then makes
    // mediumBinaryInfoPath empty unless this is a shared install client.
    if (updateOsId_.empty())
        getLog().warning("Binary set {} is not described in {}", binarySetId_, pkgXmlPath_);

    binaryInfoPath_ = mediumBinaryInfoPath();
    // The path falls back to the installed list. With no install directory, the unusable medium
    // path is kept, and document() reports the failure.
    if (binaryInfoPath_.empty() || !isRegularFile(binaryInfoPath_)) {
        if (ctx_.installDir)
            binaryInfoPath_ =
                appendToDir(appendToDir(*ctx_.installDir, INSTALLER_SUBDIR), BINARY_INFO_FILENAME);
    }
    getLog().info("Binary list of binary set {} ({}): {}", binarySetId_, updateOsId_, binaryInfoPath_);
}

BinaryInfo::~BinaryInfo() = default;

std::string BinaryInfo::mediumBinaryInfoPath() const {
    if (!ctx_.mediaRoot) return {};
    // A shared install client keeps its binary list at the media root, not per binary set.
    if (ctx_.sharedInstallClient) return appendToDir(*ctx_.mediaRoot, BINARY_INFO_FILENAME);
    if (updateOsId_.empty()) return {};
    return appendToDir(appendToDir(*ctx_.mediaRoot, updateOsId_), BINARY_INFO_FILENAME);
}

const xml::Element& BinaryInfo::document() {
    // A failed parse throws without caching, so the next call parses again.
    if (doc_) return *doc_;
    auto parsed = xml::parseFile(binaryInfoPath_);
    if (!parsed) {
        std::string message =
            fmt::format("Could not read the binary list {} : {}", binaryInfoPath_, parsed.error);
        getLog().error(message);
        throw CatalogueError(message);
    }
    doc_ = std::move(parsed.root);
    return *doc_;
}

std::vector<xml::Element*> BinaryInfo::binaryInfoSections(const xml::Element& root) const {
    // A root that is itself a Binary_Info element is the only section.
    if (root.tag() == "Binary_Info") return {const_cast<xml::Element*>(&root)};
    return root.findall("Binary_Info");
}

std::vector<BinaryEntry> BinaryInfo::getBinariesForPkg(const std::string& pkgid) {
    const auto& root = document();
    auto all = binaryInfoSections(root);
    std::vector<xml::Element*> sections;
    // Sections are chosen in this order of preference: those named after one of the processors,
    // then unnamed ones, and last the first section alone. The first matching pkgID in that order
    // wins.
    for (auto* s : all)
        if (auto n = s->get("Name");
            n && std::find(processors_.begin(), processors_.end(), *n) != processors_.end())
            sections.push_back(s);
    if (sections.empty())
        for (auto* s : all)
            if (!s->has("Name")) sections.push_back(s);
    if (sections.empty() && !all.empty()) sections.push_back(all.front());

    const xml::Element* package = nullptr;
    for (auto* s : sections) {
        for (auto* p : s->findall("Package"))
            if (p->get("pkgID", "") == pkgid) {
                package = p;
                break;
            }
        if (package) break;
    }
    const std::string platformName = updateOsId_.empty() ? binarySetId_ : updateOsId_;
    std::vector<BinaryEntry> entries;
    // A missing package still refreshes the installer copies and gives an empty list.
    if (!package) {
        getLog().warning("Package {} is not available for {}", pkgid, platformName);
        ensureInstallerCopies();
        return entries;
    }
    // Sources resolve under the binary set's directory on the medium; with no media root, the base
    // is relative.
    const std::string base = appendToDir(ctx_.mediaRoot.value_or(std::string()), updateOsId_);
    for (auto* b : package->findall("Binary")) {
        // Only binaries whose InstallFlag is exactly "Install" are taken.
        if (b->get("InstallFlag", "") != "Install") continue;
        const std::string src = b->get("SourcePath", "");
        const std::string dst = b->get("InstallToPath", "");
        // Invalid paths throw, failing the whole package rather than skipping one binary.
        if (!isSafeRelativePath(src))
            throw CatalogueError(
                fmt::format("Binary list {}: package {} names the source '{}', which is not a "
                            "relative path inside the binary set's directory",
                            binaryInfoPath_, pkgid, src));
        if (!isInstallDestination(dst))
            throw CatalogueError(
                fmt::format("Binary list {}: package {} names the destination '{}', which does not "
                            "lie inside {}",
                            binaryInfoPath_, pkgid, dst, INSTALL_HOME_PLACEHOLDER));
        // On HP-UX, driver binaries are kept only when their source's first directory is the real
        // platform id.
        if (ctx_.isHpux && b->get("IsDriverBinary", "") == "True" &&
            firstComponent(src) != ctx_.realPlatformId)
            continue;
        const std::string name = fileName(dst);
        if (std::find(SKIP_OVERWRITING_FILES.begin(), SKIP_OVERWRITING_FILES.end(), name) !=
                SKIP_OVERWRITING_FILES.end() &&
            ctx_.installDir) {
            // Example: install directory /opt/app and the placeholder plus /Base/x give
            // /opt/app/Base/x. An existing file there skips the entry completely, so it is neither
            // copied nor recorded.
            std::string installed = *ctx_.installDir + dst.substr(std::strlen(INSTALL_HOME_PLACEHOLDER));
            if (isRegularFile(installed)) {
                getLog().info("Skipping {} as it exists already and part of skip list", installed);
                continue;
            }
        }
        BinaryEntry e{appendToDir(base, src), dst, b->get("UncompressedChecksum", ""),
                      b->get("TransactionID"), b->get("FileType", "")};
        // Exact duplicate entries are dropped by a linear search, so the first occurrence keeps
        // its place.
        if (std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(std::move(e));
    }
    if (entries.empty())
        getLog().warning("No binaries are available for platform:{} and package:{}", platformName, pkgid);
    ensureInstallerCopies();
    return entries;
}

void BinaryInfo::ensureInstallerCopies() {
    // Copies are made only into an absolute, existing install directory. A missing source, a
    // source that is the target, or an existing target is skipped, so no copy ever overwrites.
    if (!ctx_.installDir || ctx_.installDir->empty() || ctx_.installDir->front() != '/' ||
        !isDir(*ctx_.installDir))
        return;
    const std::string installer = appendToDir(*ctx_.installDir, INSTALLER_SUBDIR);
    if (auto made = guarded::makedirs(installer); !made) {
        getLog().warning("Could not create {}: {}", installer, made.error);
        return;
    }
    for (const auto& [source, name] :
         {std::pair{pkgXmlPath_, PKG_XML_FILENAME}, std::pair{binaryInfoPath_, BINARY_INFO_FILENAME}}) {
        const std::string target = appendToDir(installer, name);
        if (source.empty() || source == target || isRegularFile(target)) continue;
        auto content = readFile(source);
        if (!content) continue;
        if (auto w = guarded::writeFileAtomic(target, *content, 0644); !w)
            getLog().warning("Could not copy {} to {}: {}", source, target, w.error);
        else
            getLog().info("Copied {} to {}", source, target);
    }
}

std::string BinaryInfo::installDirChecked() const {
    if (!ctx_.installDir || ctx_.installDir->empty() || ctx_.installDir->front() != '/')
        throw CatalogueError(fmt::format("The install directory '{}' is not an absolute path",
                                         ctx_.installDir.value_or(std::string())));
    std::string home = *ctx_.installDir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home != "/" && !isSafeRelativePath(home.substr(1)))
        throw CatalogueError(fmt::format("The install directory '{}' is not a normalised path", home));
    return home;
}

std::vector<BinaryEntry> BinaryInfo::getAllBinariesList() {
    const std::string home = installDirChecked();
    std::vector<BinaryEntry> all;
    for (const auto& pkg : pkglist_) {
        auto entries = getBinariesForPkg(pkg);
        all.insert(all.end(), entries.begin(), entries.end());
    }
    const std::string root = ctx_.mediaRoot.value_or(std::string());
    const std::string installerDest = std::string(INSTALL_HOME_PLACEHOLDER) + "/" + INSTALLER_SUBDIR + "/";
    for (const auto& f : ROOT_FILES)
        all.push_back({appendToDir(root, f.name), installerDest + f.name, ROOT_FILE_CHECKSUM, std::nullopt,
                       f.fileType});
    // The ROM catalogue is added only when the medium has one.
    if (!root.empty() && isRegularFile(appendToDir(root, ROM_PKG_XML_FILENAME)))
        all.push_back({appendToDir(root, ROM_PKG_XML_FILENAME), installerDest + ROM_PKG_XML_FILENAME,
                       ROOT_FILE_CHECKSUM, std::nullopt, "TEXT"});
    const std::size_t placeholder = std::strlen(INSTALL_HOME_PLACEHOLDER);
    // A root install directory maps the placeholder to "", so "/x" results instead of "//x".
    for (auto& e : all) e.destination = (home == "/" ? "" : home) + e.destination.substr(placeholder);
    return all;
}

bool BinaryInfo::updateBinaryInformation(const StringList& packageIDs) {
    std::string home;
    try {
        // A bad install directory makes this return false instead of throwing.
        home = installDirChecked();
    } catch (const CatalogueError& e) {
        getLog().error(e.what());
        return false;
    }
    const std::string installed = appendToDir(appendToDir(home, INSTALLER_SUBDIR), BINARY_INFO_FILENAME);
    const std::string medium = mediumBinaryInfoPath();
    auto copyMedium = [&]() {
        auto content = medium.empty() ? std::nullopt : readFile(medium);
        if (!content) {
            getLog().error("Could not read the binary list of the media {}", medium);
            return false;
        }
        if (auto w = writeFileAtomic(installed, *content, 0644); !w) {
            getLog().error("Could not write {}: {}", installed, w.error);
            return false;
        }
        return true;
    };
    // Without an installed list, the medium's list is copied whole.
    if (!isRegularFile(installed)) return copyMedium();

    // The sleeps grow 1, 2, 3 … seconds between attempts, with none after the last attempt.
    int wait = 0;
    for (int attempt = 1; attempt <= BINARY_INFO_UPDATE_ATTEMPTS; ++attempt) {
        try {
            auto inst = xml::parseFile(installed);
            if (!inst) throw std::runtime_error(inst.error);
            auto med = xml::parseFile(medium);
            if (!med) throw std::runtime_error(med.error);
            auto medSections = binaryInfoSections(*med.root);
            for (auto* section : binaryInfoSections(*inst.root)) {
                const xml::Element* source = nullptr;
                for (auto* m : medSections)
                    if (m->get("Name") == section->get("Name")) {
                        source = m;
                        break;
                    }
                if (!source && !medSections.empty()) source = medSections.front();
                // Each package's old elements are removed, then the first fresh one is cloned in.
                // With no medium section, the packages are only removed.
                for (const auto& pkg : packageIDs) {
                    for (auto* old : section->findall("Package"))
                        if (old->get("pkgID", "") == pkg) section->detach(old);
                    if (!source) continue;
                    for (auto* fresh : source->findall("Package"))
                        if (fresh->get("pkgID", "") == pkg) {
                            section->append(fresh->clone());
                            break;
                        }
                }
            }
            // The tree is re-indented before it is written so that appended clones are laid out
            // like the rest.
            xml::indentTree(*inst.root, "  ");
            xml::SerializeOptions opts;
            opts.declaration = true;
            if (auto err = xml::writeFile(*inst.root, installed, opts); !err.empty())
                throw std::runtime_error(err);
            getLog().info("Updated {} for packages {}", installed, join(packageIDs, ","));
            return true;
        } catch (const std::exception& e) {
            getLog().warning("Failed to update BinaryInfo.xml {} with error : {}", installed, e.what());
            if (attempt < BINARY_INFO_UPDATE_ATTEMPTS) {
                ++wait;
                sleepFor(std::chrono::seconds(wait));
            }
        }
    }
    // After every attempt fails, the medium's list replaces the installed one.
    getLog().warning("Updating BinaryInfo.xml failed, using the latest from installation media");
    return copyMedium();
}

// ---- Driver files ------------------------------------------------------------

void updateDriverBinaryInfo(const std::string& fileName) {
    std::string name = baseName(fileName);
    auto& marks = runState().IS_DRIVER_BINARY_PATCHED;
    // Only the first not-yet-marked driver whose file prefix starts the name is marked, then the
    // loop stops. Drivers without a file list are skipped.
    for (const auto& driver : DRIVER_LIST) {
        if (marks[driver]) continue;
        const StringList* files = DRIVER_BINARY_LIST.find(driver);
        if (!files) continue;
        for (const auto& f : *files) {
            if (startsWith(name, f)) {
                marks[driver] = true;
                return;
            }
        }
    }
}

}  // namespace dzv
