/*
 * Reads an install medium's version file, derives version strings from it, finds the highest
 * update level carried by cumulative update packs and loose updates, and builds the branding maps.
 * The constructor sets the medium root, calls parseBrandingXML, which fills all_ from the branding
 * file and then picks offered_, and then reads the version file only when no instance name is
 * given and the root is a directory. Every version getter goes through versionValue or
 * versionValueOpt on version_. The update-level functions read "name=value" descriptors under each
 * pack's or update's Config directory. The shared medium sits in the run context behind a mutex,
 * while customOemId is a separate static that parseBrandingXML sets.
 */
#include "media/installmedia.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "foundation/atomicfile.h"
#include "foundation/kvfile.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/runcontext.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"

namespace dzv {

namespace fs = std::filesystem;

namespace {

// An unset variable gives nullopt, but a variable set to "" gives an empty string, so callers must
// also test for empty.
std::optional<std::string> envValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// A whole-string decimal number (digits only) or MediaError naming `what`.
long long toNumber(std::string_view text, std::string_view what) {
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars accepts a leading '-', so isDigits is what rejects "-5". An out-of-range
    // value sets ec, so "99999999999999999999" also throws.
    if (text.empty() || !isDigits(text) || ec != std::errc() || end != text.data() + text.size())
        throw MediaError(fmt::format("{} '{}' is not a number", what, text));
    return value;
}

// "name=value" lines of a pack or update descriptor, in file order (name and
// value trimmed); nullopt when the file cannot be read.
std::optional<std::vector<std::pair<std::string, std::string>>> readDescriptor(const std::string& path) {
    // A missing path or a directory gives nullopt, which callers treat as "no descriptor" rather
    // than as an error.
    if (!isRegularFile(path)) return std::nullopt;
    auto text = readFile(path);
    if (!text) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    // Only the first '=' splits, so a value may itself hold '='. Lines without '=' are dropped,
    // and duplicate names are all kept in file order.
    for (const auto& line : split(*text, "\n")) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        out.emplace_back(trim(std::string_view(line).substr(0, eq)),
                         trim(std::string_view(line).substr(eq + 1)));
    }
    return out;
}

// Names are compared exactly, brackets included (for example "[CUVersion]"). For a duplicated name
// the first line wins.
std::optional<std::string> descriptorValue(const std::vector<std::pair<std::string, std::string>>& lines,
                                           std::string_view name) {
    for (const auto& [n, v] : lines)
        if (n == name) return v;
    return std::nullopt;
}

std::string cuDescriptorPath(const std::string& cuDirectory) {
    return cuDirectory + "/Config/" + CU_CONFIG_INI_FILE_NAME;
}

// An installed branding line is cut at its first ";" outside double quotes
// (the end of the assignment), so that a quoted value may itself hold ";".
std::string cutAtStatementEnd(const std::string& line) {
    // Example: 'NAME="a;b"; export NAME' becomes 'NAME="a;b"'. With an unbalanced quote no ';'
    // after it is seen, so the whole line is kept.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ';' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

std::string stripDoubleQuotes(std::string_view v) {
    // Every leading and trailing quote is removed, not just one pair: '""x""' gives "x". A value
    // of only quotes, or an empty one, gives "".
    size_t b = v.find_first_not_of('"');
    if (b == std::string_view::npos) return {};
    size_t e = v.find_last_not_of('"');
    return std::string(v.substr(b, e - b + 1));
}

std::string formatLevels(const std::vector<UpdateLevel>& levels) {
    std::vector<std::string> parts;
    // Example output: "[(200, 4011), (0, 0)]", used only in the debug log.
    for (const auto& [sp, tid] : levels) parts.push_back(fmt::format("({}, {})", sp, tid));
    return "[" + join(parts, ", ") + "]";
}

std::optional<long long> parseOemId(std::string_view text) {
    // Surrounding whitespace is allowed. A sign, an inner space or an overflowing value gives
    // nullopt instead of throwing.
    std::string t = trim(text);
    if (t.empty() || !isDigits(t)) return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return value;
}

std::mutex& mediaMutex() {
    // Serialises the creation and replacement of the run's medium in installMedia and
    // setInstallMedia.
    static std::mutex m;
    return m;
}

// The run's medium: a part of the run context.
struct RunMedium {
    std::shared_ptr<InstallMedia> media;
};
// Returns a reference into the run context, so assigning it replaces the medium for everything
// that later calls installMedia().
std::shared_ptr<InstallMedia>& mediaSlot() { return runContext().part<RunMedium>().media; }

}  // namespace

// ---- Descriptor forms ----------------------------------------------------------

std::string normaliseFeatureRelease(std::string_view text, bool stripSp) {
    std::string t = toLower(trim(text));
    // replaceAll removes every "sp", not only a prefix, so "SP20" and "20sp" both become "20".
    if (stripSp) t = replaceAll(t, "sp", "");
    if (t.empty()) return "0";
    // A plain number gains a zero refresh digit ("20" gives "200"). Only exactly "0" is kept
    // unchanged.
    if (isDigits(t)) return t == "0" ? "0" : t + "0";
    const char last = t.back();
    const std::string_view digits = std::string_view(t).substr(0, t.size() - 1);
    // Example: "20c" has last 'c' and digits "20", so it gives "20" + "3" = "203". Both "c" and
    // "a20" throw.
    if (last < 'a' || last > 'z' || digits.empty() || !isDigits(digits))
        throw MediaError(fmt::format("Feature release '{}' is not valid", trim(text)));
    // A letter such as 'j' would give position 10, which is two digits.
    if (last > 'i')
        throw MediaError(fmt::format("Feature release '{}' has a refresh letter beyond 'i'", trim(text)));
    return std::string(digits) + std::to_string(last - 'a' + 1);
}

std::map<std::string, std::string> parseVersionText(std::string_view text) {
    return KvFile::parse(text).values();
}

std::optional<BrandMap> parseBrandingText(std::string_view text, std::string* error) {
    // A null `error` is allowed; the reason is then discarded.
    auto doc = xml::parseString(text);
    if (!doc) {
        if (error) *error = doc.error;
        return std::nullopt;
    }
    BrandMap brands;
    for (const xml::Element* oem : doc.root->findall("OEMInfo")) {
        // A single OEMInfo with a bad Id fails the whole document, not just that brand.
        auto id = parseOemId(oem->get("Id", ""));
        if (!id) {
            if (error) *error = fmt::format("OEMInfo Id '{}' is not a number", oem->get("Id", ""));
            return std::nullopt;
        }
        BrandDetails details;
        // Details are the element's children, tag to text. A later OEMInfo with the same Id
        // replaces the earlier one.
        for (const xml::Element* d : oem->children()) details.set(d->tag(), d->text());
        brands[*id] = std::move(details);
    }
    return brands;
}

InstalledBranding parseInstalledBrandingText(std::string_view text) {
    InstalledBranding out;
    for (const auto& raw : split(text, "\n")) {
        std::string line = trim(raw);
        // Blank lines, '#' comments and any line starting with "EULA" are skipped before the ';'
        // cut.
        if (line.empty() || startsWith(line, "#") || startsWith(line, "EULA")) continue;
        line = cutAtStatementEnd(line);
        size_t eq = line.find('=');
        std::string name =
            eq == std::string::npos ? std::string() : trim(std::string_view(line).substr(0, eq));
        // A line without '=' also lands here, because its name is left empty.
        if (name.empty()) throw MediaError(fmt::format("Branding line '{}' has no name=value form", line));
        std::string value = stripDoubleQuotes(trim(std::string_view(line).substr(eq + 1)));
        // A non-numeric OI_ID leaves oemId empty, but the value is still stored as BRAND_OI_ID
        // below.
        if (name == "OI_ID") out.oemId = parseOemId(value);
        out.details.set("BRAND_" + name, value);
    }
    return out;
}

// ---- Construction --------------------------------------------------------------

InstallMedia::InstallMedia(std::optional<std::string> instance) : instance_(std::move(instance)) {
    // The root must be set before parseBrandingXML, which looks for the custom and .oem files
    // under it. With an instance name the root stays empty, so every brand is offered.
    if (!instance_) mediaRoot_ = facts().MEDIA_LOCATION;
    parseBrandingXML();
    if (instance_) return;
    // A missing root leaves version_ empty, so every later versionValue call throws MediaError.
    if (!mediaRoot_ || !isDir(*mediaRoot_)) {
        getLog().error("Provided DVD location doesnt exist");
        return;
    }
    readVersionFile();
}

InstallMedia InstallMedia::fromVersionText(std::string_view versionText) {
    // The private NoFiles constructor leaves the root, instance and brand maps empty, and reads no
    // files.
    InstallMedia media{NoFiles{}};
    media.version_ = parseVersionText(versionText);
    return media;
}

void InstallMedia::readVersionFile() {
    const std::string path = *mediaRoot_ + "/" + MEDIA_VERSION_FILE;
    auto kv = KvFile::load(path);
    // A load failure is logged, not thrown, and leaves version_ empty.
    if (!kv) {
        getLog().error("Could not read the version file {}", path);
        return;
    }
    version_ = kv->values();
    if (version_.empty()) getLog().error("The version file {} has no entries", path);
}

std::optional<std::string> InstallMedia::mediumPath(std::string_view rel) const {
    // Without a root there is no path, so callers treat the file as absent.
    if (!mediaRoot_) return std::nullopt;
    return *mediaRoot_ + "/" + std::string(rel);
}

// ---- Version entries -------------------------------------------------------------

const std::string& InstallMedia::versionValue(const std::string& key) const {
    auto it = version_.find(key);
    if (it == version_.end()) throw MediaError(fmt::format("The medium's version file has no {} entry", key));
    return it->second;
}

std::optional<std::string> InstallMedia::versionValueOpt(const std::string& key) const {
    auto it = version_.find(key);
    if (it == version_.end()) return std::nullopt;
    return it->second;
}

// The getters from here through getOrvaneServicePack throw MediaError when their entry is missing.
std::string InstallMedia::getOrvaneVersion() const { return versionValue("VERSION"); }
std::string InstallMedia::getOrvaneBuild() const { return versionValue("BUILD"); }
std::string InstallMedia::getMediaRevisionId() const { return versionValue("RevisionNumber"); }
std::string InstallMedia::getTargetOS() const { return versionValue("TargetOS"); }
std::string InstallMedia::getOrvaneServicePack() const { return versionValue("ServicePack"); }
std::optional<std::string> InstallMedia::getCumulativeMediaName() const {
    return versionValueOpt("FriendlySPName");
}

std::string InstallMedia::getMediaVersion() const {
    // VERSION "11.0.0" and BUILD "BUILD80" give "11.0.0(BUILD80)".
    return fmt::format("{}({})", getOrvaneVersion(), getOrvaneBuild());
}

std::string InstallMedia::getSPVersion() const {
    auto sp = versionValueOpt("ServicePack");
    // A missing or empty ServicePack gives "0.0" without touching the other entries.
    if (!sp || sp->empty()) return "0.0";
    if (isDigits(*sp)) return *sp + ".0";
    // Validates the form; the refresh letter's position is the last digit.
    std::string number = normaliseFeatureRelease(*sp, false);
    // Example: "20b" normalises to "202". With sp->size()-1 = 2 this is "20" + "." + "2", giving
    // "20.2". "SP20" throws here, because stripSp is false.
    return fmt::format("{}.{}", sp->substr(0, sp->size() - 1), number.substr(sp->size() - 1));
}

std::string InstallMedia::getProductVersion() const {
    const std::string& version = getOrvaneVersion();
    // The release is the text before the first '.', or the whole VERSION when it has no dot.
    std::string release = version.substr(0, version.find('.'));
    const std::string& buildTag = getOrvaneBuild();
    size_t b = buildTag.find("BUILD");
    if (b == std::string::npos)
        throw MediaError(fmt::format("BUILD value '{}' has no build number", buildTag));
    // b + 5 skips the letters "BUILD": "BUILD80" gives "80".
    std::string build = buildTag.substr(b + 5);
    // Both become fields of a dotted version that is compared field by field.
    toNumber(release, "Release of VERSION");
    toNumber(build, "Build number of BUILD");
    std::string sp;
    if (auto value = versionValueOpt("ServicePack")) {
        sp = normaliseFeatureRelease(*value, false);
    } else {
        getLog().info("Not a feature release media. Setting feature release to 0");
        sp = "0";
    }
    return fmt::format("{}.{}.{}.0", release, build, sp);
}

std::string InstallMedia::getServicePackTransactionID() const {
    std::string tranId = versionValueOpt("SPTranID").value_or("");
    // ServicePack is required here and throws when missing, while a missing SPTranID gives "0":
    // ServicePack 20 with no SPTranID gives "SP20_0".
    return fmt::format("SP{}_{}", getOrvaneServicePack(), tranId.empty() ? "0" : tranId);
}

std::string InstallMedia::getFeatureReleaseVersion() const {
    const std::string& version = getOrvaneVersion();
    std::string release = version.substr(0, version.find('.'));
    std::string pack = "0";
    auto osid = envValue("UPDATEOS_ID");
    // Unlike highestFromMedium, no default OS id is used: without a non-empty UPDATEOS_ID, or
    // without a root, the pack number stays "0".
    if (osid && !osid->empty() && mediaRoot_) {
        std::string loose = *mediaRoot_ + "/" + *osid + "/" + LOOSE_UPDATES_DIR;
        if (isDir(loose))
            if (auto cu = getLatestCUFolder(loose)) pack = getMediaHPKNum(*cu);
    }
    return fmt::format("{}.{}.{}", release, getOrvaneServicePack(), pack);
}

std::string InstallMedia::getSPLUNumber(const std::optional<std::string>& updateOSID,
                                        const std::optional<std::string>& updatesDir) const {
    std::string product = getProductVersion();
    std::string rest = product.substr(product.find('.') + 1);
    std::string tranId = versionValueOpt("SPTranID").value_or("");
    // Calls highestFromMedium directly, so the value staged in the version file is never used
    // here.
    return fmt::format("{}.{}.{}", rest, tranId.empty() ? "0" : tranId,
                       highestFromMedium(updateOSID, updatesDir));
}

// ---- Update levels ------------------------------------------------------------------

std::string InstallMedia::getMediaHPKNum(const std::string& hpkdir) const {
    auto lines = readDescriptor(cuDescriptorPath(hpkdir));
    // "0" both when the descriptor cannot be read and when it has no [CUVersion].
    if (!lines) return "0";
    return descriptorValue(*lines, "[CUVersion]").value_or("0");
}

std::string InstallMedia::getMediaCUTransactionID(const std::string& cuDirectory) const {
    std::string version = "0", tranId = "0";
    if (auto lines = readDescriptor(cuDescriptorPath(cuDirectory))) {
        version = descriptorValue(*lines, "[CUVersion]").value_or("0");
        tranId = descriptorValue(*lines, "[CUTransactionID]").value_or("0");
    }
    // Example: [CUVersion]=3 and [CUTransactionID]=5012 give "3_5012".
    return version + "_" + tranId;
}

UpdateLevel InstallMedia::getCUTransactionID(const std::string& cuDirectory) const {
    const std::string path = cuDescriptorPath(cuDirectory);
    auto lines = readDescriptor(path);
    if (!lines) return {0, 0};
    try {
        // A missing [ActiveSP] becomes "" and then "0". With the default stripSp, "SP20a" gives
        // 201.
        long long sp = toNumber(normaliseFeatureRelease(descriptorValue(*lines, "[ActiveSP]").value_or("")),
                                "Feature release");
        auto tid = descriptorValue(*lines, "[CUTransactionID]");
        return {sp, tid ? toNumber(*tid, "Transaction id") : 0};
    } catch (const MediaError& e) {
        // Rethrown with the descriptor path in front, so the log names the offending file.
        throw MediaError(fmt::format("{}: {}", path, e.what()));
    }
}

UpdateLevel InstallMedia::getHighestTranIDFromLooseUpdates(const std::string& updatesDir) const {
    UpdateLevel best{0, 0};
    std::error_code ec;
    fs::directory_iterator it(updatesDir, ec);
    // An unreadable or missing directory gives (0, 0) rather than an error.
    if (ec) return best;
    for (const auto& entry : it) {
        const std::string ini = entry.path().string() + "/Config/update.ini";
        // Entries without Config/update.ini, including plain files, are skipped.
        if (!isRegularFile(ini)) continue;
        auto text = readFile(ini);
        if (!text) continue;
        std::optional<std::string> tranId, servicePack;
        bool hotfix = false;
        std::optional<std::string> maxMediaTranId;
        for (const auto& line : split(*text, "\n")) {
            // When a line has no '=', npos + 1 wraps to 0, so the whole trimmed line is returned.
            auto after = [&] { return trim(std::string_view(line).substr(line.find('=') + 1)); };
            // Matching is by substring, and "[MaxMediaTransactionID]=" does not hold
            // "[TransactionID]=". A later TransactionID line overwrites an earlier one, while
            // servicePack keeps the first ActiveSP or ServicePackHotFix line.
            if (contains(line, "[TransactionID]="))
                tranId = after();
            else if (contains(line, "[MaxMediaTransactionID]="))
                maxMediaTranId = after();
            else if (contains(line, "IsHotFix]"))
                hotfix = line.find('=') != std::string::npos && iequals(after(), "yes");
            else if ((contains(line, "[ActiveSP]") || contains(line, "[ServicePackHotFix]")) && !servicePack)
                servicePack = line.find('=') != std::string::npos ? after() : std::string();
        }
        (void)hotfix;  // read, but it changes nothing in the level
        (void)maxMediaTranId;
        // A missing value stays 0, so an update with neither contributes (0, 0).
        UpdateLevel level{0, 0};
        try {
            if (servicePack) level.first = toNumber(normaliseFeatureRelease(*servicePack), "Feature release");
            if (tranId) level.second = toNumber(*tranId, "Transaction id");
        } catch (const MediaError& e) {
            throw MediaError(fmt::format("{}: {}", ini, e.what()));
        }
        // Pair comparison puts the feature release first: (201, 5) beats (200, 9999).
        if (level > best) best = level;
    }
    return best;
}

std::string InstallMedia::highestFromMedium(const std::optional<std::string>& updateOSID,
                                            const std::optional<std::string>& updatesDir) const {
    std::string dir;
    // An explicit updatesDir bypasses both the OS id and the root.
    if (updatesDir) {
        dir = *updatesDir;
    } else {
        if (!mediaRoot_) return "0.0";
        // The argument wins, then UPDATEOS_ID, then the default. An empty argument or variable
        // falls back to the default on the next line.
        std::string osid = updateOSID.value_or(envValue("UPDATEOS_ID").value_or(DEFAULT_UPDATE_OS_ID));
        if (osid.empty()) osid = DEFAULT_UPDATE_OS_ID;
        dir = *mediaRoot_ + "/" + osid + "/" + LOOSE_UPDATES_DIR;
    }
    std::vector<UpdateLevel> candidates;
    if (isDir(dir)) {
        // With a latest pack, its own level and its Updates subdirectory are both candidates;
        // otherwise only dir/Updates is. A missing dir leaves no candidates, giving "0.0".
        if (auto cu = getLatestCUFolder(dir)) {
            candidates.push_back(getCUTransactionID(*cu));
            candidates.push_back(getHighestTranIDFromLooseUpdates(*cu + "/Updates"));
        } else {
            candidates.push_back(getHighestTranIDFromLooseUpdates(dir + "/Updates"));
        }
    }
    getLog().debug("All transaction ids of updates:" + formatLevels(candidates));
    std::string result = "0.0";
    if (!candidates.empty()) {
        // Example: candidates (200, 4011) and (201, 5) give "201.5".
        UpdateLevel best = *std::max_element(candidates.begin(), candidates.end());
        result = fmt::format("{}.{}", best.first, best.second);
    }
    getLog().info("Highest Update Transaction ID:" + result);
    return result;
}

std::string InstallMedia::getHighestUpdateTransactionID(const std::optional<std::string>& updateOSID,
                                                        const std::optional<std::string>& updatesDir) const {
    // For a staged instance the stored entry is returned and the medium is not scanned; both
    // arguments are ignored.
    if (runState().CONFIGURE_STAGED_INSTANCE) {
        auto v = versionValueOpt("HighestUpdateTransactionID");
        return v && !v->empty() ? *v : "0.0";
    }
    return highestFromMedium(updateOSID, updatesDir);
}

// ---- Branding ---------------------------------------------------------------------------

bool InstallMedia::IsAllBrandDVD() const {
    auto oem = mediumPath(MEDIA_OEM_FILE);
    // Also true when there is no root, since mediumPath then gives nullopt.
    return !oem || !isRegularFile(*oem);
}

std::optional<BrandDetails> InstallMedia::getDetailsForOEM(long long oemid) const {
    // Only offered brands are found; a brand in all_ but not offered gives nullopt.
    auto it = offered_.find(oemid);
    if (it == offered_.end()) return std::nullopt;
    return it->second;
}

std::optional<BrandDetails> InstallMedia::getDetailsForOEM(std::string_view oemid) const {
    auto id = parseOemId(oemid);
    if (!id) return std::nullopt;
    return getDetailsForOEM(*id);
}

std::pair<std::optional<long long>, std::optional<BrandDetails>> InstallMedia::readCustomOemFile(
    const std::string& path) const {
    auto doc = xml::parseFile(path);
    // Takes the OEMInfo found from the document element, and the log below names either the parse
    // error or the missing element.
    const xml::Element* oem = doc ? doc.root->find("OEMInfo") : nullptr;
    if (!oem) {
        getLog().error("Failed to parse custom branding XML file with error {}. Please check if "
                        "custom OEMInfo.xml file is valid",
                        doc ? std::string("no OEMInfo element") : doc.error);
        return {std::nullopt, std::nullopt};
    }
    const std::string idText = oem->get("Id", "");
    auto id = parseOemId(idText);
    // The id must also be a brand of the branding file, not just a number.
    if (!id || !all_.count(*id)) {
        getLog().error("custom OEMInfo.xml file [{}] contains an invalid OEMID [{}] and will not be used",
                        path, idText);
        return {std::nullopt, std::nullopt};
    }
    BrandDetails details;
    for (const xml::Element* d : oem->children()) {
        // Collection stops at the first child with empty text. The details gathered so far then
        // usually fall short of the count check below.
        if (d->text().empty()) {
            getLog().debug("Missing information for tag {} from {}", d->tag(), path);
            break;
        }
        details.set(d->tag(), d->text());
    }
    // Fewer details than BRANDING_PROPERTIES_COUNT are rejected; extra details are accepted.
    if (details.size() < static_cast<size_t>(BRANDING_PROPERTIES_COUNT)) {
        getLog().error("custom OEMInfo.xml file {} does not contain all branding details for "
                        "OEMInfo.xml id {}. Please check and add missing information",
                        path, *id);
        return {std::nullopt, std::nullopt};
    }
    return {id, std::move(details)};
}

InstalledBranding InstallMedia::readInstalledBrandingFile(const std::string& path) {
    if (!isRegularFile(path)) throw MediaError(fmt::format("Branding file {} is not a regular file", path));
    auto text = readFile(path);
    if (!text) throw MediaError(fmt::format("Branding file {} could not be read", path));
    return parseInstalledBrandingText(*text);
}

void InstallMedia::updateInstalledBrandingInfo(std::optional<long long> oemid,
                                               const std::string& brandingFile) {
    try {
        // Every exception is caught below and logged, leaving offered_ as it was. A missing id or
        // file silently does nothing.
        if (!oemid || !isRegularFile(brandingFile)) return;
        InstalledBranding installed = readInstalledBrandingFile(brandingFile);
        if (installed.details.empty()) return;
        const int upgrade = runState().UPGRADE_TYPE;
        // On an upgrade that is not a repair, the brand starts from the branding file's details
        // and takes only the three install-specific values from the installed file. all_.at throws
        // std::out_of_range for an unknown id, which the handler below logs.
        if (upgrade != 0 && upgrade != UPGRADE_TYPE_REPAIR) {
            BrandDetails merged = all_.at(*oemid);
            for (const char* name : {"BRAND_INSSUBDIR", "BRAND_SSCRIPT", "BRAND_ORVGROUP"})
                merged.set(name, installed.details.at(name));
            offered_[*oemid] = std::move(merged);
        } else {
            // On a fresh install or a repair, the installed details replace the offered entry
            // wholesale.
            offered_[*oemid] = std::move(installed.details);
        }
    } catch (const std::exception& e) {
        getLog().error("Excpetion while reading installed branding file [{}]", brandingFile);
        getLog().debug(e.what());
    }
}

void InstallMedia::parseBrandingXML() {
    // Order: all_ from the branding file, then the staged instance's brand, then offered_ is
    // chosen. With no root every brand is offered; otherwise a custom file, then .oem, and else
    // all brands.
    all_.clear();
    offered_.clear();
    const std::string& brandingTxt = facts().BRANDING_INFO_TXT;
    std::string error;
    std::optional<BrandMap> parsed;
    // An empty path is not read; the failure message is recorded for the debug log instead.
    if (auto text = brandingTxt.empty() ? std::nullopt : readFile(brandingTxt))
        parsed = parseBrandingText(*text, &error);
    else
        error = fmt::format("cannot read {}", brandingTxt);
    if (parsed) {
        all_ = std::move(*parsed);
    } else {
        getLog().error("Failed to parse branding XML file. Please check if it is valid");
        getLog().debug(error);
    }

    if (runState().CONFIGURE_STAGED_INSTANCE) {
        if (auto staged = mediumPath(INSTALLED_BRANDING_FILE); staged && isRegularFile(*staged)) {
            try {
                InstalledBranding b = readInstalledBrandingFile(*staged);
                // The staged brand replaces or adds one entry under its OI_ID; without a numeric
                // OI_ID it is ignored.
                if (b.oemId) all_[*b.oemId] = std::move(b.details);
            } catch (const MediaError& e) {
                getLog().error("Excpetion while reading installed branding file [{}]", *staged);
                getLog().debug(e.what());
            }
        }
    }

    if (!mediaRoot_) {
        offered_ = all_;
        return;
    }

    // A custom brand: NL_CUSTOM_OEM_PATH (the file or its directory), else the medium's file.
    std::optional<std::string> customFile;
    const auto& customPath = facts().CUSTOM_OEM_PATH;
    if (customPath && !customPath->empty()) {
        // A path ending in the file name is used as it stands; any other path is taken as its
        // directory.
        std::string candidate = endsWith(*customPath, CUSTOM_OEM_FILENAME)
                                    ? *customPath
                                    : *customPath + "/" + CUSTOM_OEM_FILENAME;
        if (isRegularFile(candidate)) customFile = candidate;
    }
    if (!customFile) {
        std::string onMedium = *mediaRoot_ + "/" + CUSTOM_OEM_FILENAME;
        if (isRegularFile(onMedium)) customFile = onMedium;
    }
    // An accepted file makes it the only offered brand and records its path. A rejected one clears
    // the path and falls through to .oem.
    if (customFile) {
        auto [id, details] = readCustomOemFile(*customFile);
        if (id && details) {
            offered_ = {{*id, std::move(*details)}};
            customOemId() = *id;
            facts().CUSTOM_OEM_PATH = *customFile;
            return;
        }
        facts().CUSTOM_OEM_PATH = std::string();
    }

    // A single-brand medium.
    const std::string oemFile = *mediaRoot_ + "/" + MEDIA_OEM_FILE;
    if (isRegularFile(oemFile)) {
        std::string content = trim(readFile(oemFile).value_or(""));
        size_t eq = content.find('=');
        // The id is the text after the first '=' of the .oem content; without '=' it is empty.
        std::string idText = eq == std::string::npos ? std::string() : trim(content.substr(eq + 1));
        long long id = DEFAULT_OEMID;
        // An empty id keeps DEFAULT_OEMID silently, while an unknown or non-numeric id falls back
        // to it with an info message.
        if (!idText.empty()) {
            auto parsedId = parseOemId(idText);
            if (parsedId && all_.count(*parsedId)) {
                id = *parsedId;
            } else {
                getLog().info("OEM ID provided is not supported. NeroLith OEM is being installed.");
            }
        }
        offered_.clear();
        // If even this id is not in all_, offered_ stays empty, but customOemId is still set
        // below.
        if (auto it = all_.find(id); it != all_.end())
            offered_[id] = it->second;
        else
            getLog().error("Brand {} is not described by the branding file", id);
        customOemId() = id;
        return;
    }

    // The medium offers every brand, so no single brand is recorded.
    customOemId().reset();
    offered_ = all_;
}

// ---- Process-wide objects -------------------------------------------------------------

InstallMedia& installMedia() {
    std::lock_guard<std::mutex> lock(mediaMutex());
    auto& slot = mediaSlot();
    // Built lazily on the first call. The returned reference stays valid after the lock is
    // released, until setInstallMedia replaces the object.
    if (!slot) slot = std::make_unique<InstallMedia>();
    return *slot;
}

void setInstallMedia(std::unique_ptr<InstallMedia> media) {
    std::lock_guard<std::mutex> lock(mediaMutex());
    // Null leaves the slot empty, so the next installMedia() builds a new object from facts().
    mediaSlot() = std::move(media);
}

std::optional<long long>& customOemId() {
    // A plain static kept outside the run context and not guarded by mediaMutex; parseBrandingXML
    // writes it on every medium construction.
    static std::optional<long long> id;
    return id;
}

}  // namespace dzv
