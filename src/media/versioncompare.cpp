/*
 * Turns version texts into numbers or fields that can be ranked, then uses those rankings to place
 * an installed instance against the install medium. Texts are split on "." or "_", and every
 * numeric field goes through toNumber, which throws VersionFormatError for anything that is not
 * all digits. compareField and compareDotted fall back to plain text order when a field is not
 * numeric. compareMediaAndInstanceVersion reads the instance's records through UpdatesRegistry and
 * checks them in a fixed order: product version, then service-pack transaction id, then update
 * level or maintenance release. It returns at the first difference.
 */
#include "media/versioncompare.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <filesystem>

#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "media/installmedia.h"
#include "registry/libregistry.h"

namespace dzv {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A whole-string decimal number (digits only, surrounding blanks allowed).
long long toNumber(std::string_view text, std::string_view what, std::string_view whole) {
    // Blanks are trimmed first, so " 12 " gives 12.
    std::string t = trim(text);
    long long value = 0;
    // from_chars reports out_of_range for a value above the long long range, so an overlong digit
    // run also throws rather than wrapping.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || !isDigits(t) || ec != std::errc() || end != t.data() + t.size())
        throw VersionFormatError(
            fmt::format("{} '{}' has a field that is not a number: '{}'", what, whole, t));
    return value;
}

// Maps any ordered type onto the header's 0/1/2 codes; it is used for strings, sizes, numbers and
// whole vectors.
template <class T>
int threeWay(const T& a, const T& b) {
    if (a == b) return VERSION_EQUAL;
    return a > b ? VERSION_HIGHER : VERSION_LOWER;
}

// Text compare of two fields, numerically when both are numbers.
int compareField(std::string_view a, std::string_view b) {
    // Both fields must be non-empty digit runs; "10" against "9a" falls to plain text order, where
    // "10" is lower.
    if (!a.empty() && !b.empty() && isDigits(a) && isDigits(b)) {
        // Leading zeros do not count; a longer number is the higher one.
        auto strip = [](std::string_view s) {
            size_t nz = s.find_first_not_of('0');
            return nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
        };
        // "007" becomes "7" and "000" becomes "0", so "007" equals "7" and "100" beats "80" by
        // length before any character is compared.
        std::string_view x = strip(a), y = strip(b);
        if (x.size() != y.size()) return x.size() > y.size() ? VERSION_HIGHER : VERSION_LOWER;
        return threeWay(x, y);
    }
    return threeWay(a, b);
}

// Dotted texts field by field; a prefix is lower.
int compareDotted(std::string_view a, std::string_view b) {
    // "11.0" against "11.0.0" ties on both shared fields, and the count 2 < 3 makes the shorter
    // one lower.
    auto fa = split(a, "."), fb = split(b, ".");
    for (size_t i = 0; i < fa.size() && i < fb.size(); ++i)
        if (int r = compareField(fa[i], fb[i])) return r;
    return threeWay(fa.size(), fb.size());
}

struct ReleaseBuild {
    std::string release;
    std::string build;
};

// "11.0.0 (BUILD80)": open is 7, "BUILD" is found at 8, the build starts at 13 and ends before ")"
// at 15, giving ("11.0.0", "80"). A missing ")" takes the rest of the text.
ReleaseBuild splitReleaseBuild(std::string_view v) {
    size_t open = v.find('(');
    size_t tag = open == std::string_view::npos ? open : v.find("BUILD", open);
    if (tag == std::string_view::npos)
        throw VersionFormatError(fmt::format("Release '{}' has no '(BUILD...)' part", v));
    size_t close = v.find(')', tag);
    std::string_view build =
        v.substr(tag + 5, close == std::string_view::npos ? std::string_view::npos : close - tag - 5);
    return {trim(v.substr(0, open)), trim(build)};
}

// "SP20a_5" -> ("20a", "5"): the service-pack part lower-cased without "sp".
std::pair<std::string, std::string> splitTransactionId(std::string_view tid) {
    // Exactly one "_" is required; "SP20a_5" splits into "SP20a" and "5", and the first part is
    // lower-cased before "sp" is removed.
    auto parts = split(tid, "_");
    if (parts.size() != 2)
        throw VersionFormatError(fmt::format("Transaction id '{}' is not of the form SP<n>_<n>", tid));
    return {replaceAll(toLower(parts[0]), "sp", ""), parts[1]};
}

// A missing record, a blank value and the text "None" all count as no value.
bool isNoneText(const std::optional<std::string>& v) { return !v || trim(*v).empty() || trim(*v) == "None"; }

}  // namespace

std::vector<long long> versionTuple(std::string_view v) {
    std::vector<long long> out;
    // Every field must be numeric, so "10.x" throws instead of giving a partial tuple.
    for (const auto& field : split(v, ".")) out.push_back(toNumber(field, "Version", v));
    return out;
}

std::vector<long long> newVersion(std::string_view v) {
    auto fields = split(v, ".");
    // A four-character third field such as "2001" in "11.80.2001.0" becomes "200", and its last
    // two characters "01" replace or add the fourth field, giving {11, 80, 200, 1}. "11.80.2001"
    // also gives {11, 80, 200, 1}.
    if (fields.size() >= 3 && fields[2].size() == 4) {
        std::string third = fields[2];
        std::string hotfix = third.substr(2);
        fields[2] = third.substr(0, 2) + "0";
        if (fields.size() >= 4)
            fields[3] = hotfix;
        else
            fields.push_back(hotfix);
    }
    std::vector<long long> out;
    for (const auto& field : fields) out.push_back(toNumber(field, "Product version", v));
    return out;
}

int compareSP(std::string_view ver1SP, std::string_view ver2SP) {
    // Drops letters and "!" and keeps the rest as the number: "20a" gives 20. A text with only
    // letters leaves "", which toNumber refuses.
    auto major = [](std::string_view sp) {
        std::string rest;
        for (char c : sp)
            if (!isAsciiLetter(c) && c != '!') rest += c;
        return toNumber(rest, "Service pack", sp);
    };
    // Keeps only the non-digit characters other than "!": "20a" gives "a" and "20" gives "", and
    // "" sorts below "a".
    auto minor = [](std::string_view sp) {
        std::string rest;
        for (char c : sp)
            if (!std::isdigit(static_cast<unsigned char>(c)) && c != '!') rest += c;
        return rest;
    };
    if (int r = threeWay(major(ver1SP), major(ver2SP))) return r;
    return threeWay(minor(ver1SP), minor(ver2SP));
}

int compareTransactionIDs(std::string_view ver1, std::string_view ver2) {
    getLog().debug("Transaction ver1:{} Transaction Ver2:{}", ver1, ver2);
    // Two "SP0_0" ids, in any letter case, are equal without being parsed.
    if (toLower(ver1) == "sp0_0" && toLower(ver2) == "sp0_0") return VERSION_EQUAL;
    auto [sp1, n1] = splitTransactionId(ver1);
    auto [sp2, n2] = splitTransactionId(ver2);
    if (int r = compareSP(sp1, sp2)) return r;
    // The part after "_" decides only when the feature releases tie, and it is compared as a
    // number, so "_10" beats "_9".
    return threeWay(toNumber(n1, "Transaction id", ver1), toNumber(n2, "Transaction id", ver2));
}

int compareVersions(std::string_view ver1, std::string_view ver2) {
    ReleaseBuild a = splitReleaseBuild(ver1), b = splitReleaseBuild(ver2);
    if (int r = compareDotted(a.release, b.release)) return r;
    // Only runs when the dotted releases are equal.
    return compareField(a.build, b.build);
}

std::optional<std::string> convertSPNumberToSPString(std::string_view number) {
    long long n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    // The text must be digits only and must fit in a long long, otherwise it is logged and refused
    // before the numeric overload runs.
    if (number.empty() || !isDigits(number) || ec != std::errc() || end != number.data() + number.size()) {
        getLog().error("Arg number = {} is not a digit ", number);
        return std::nullopt;
    }
    return convertSPNumberToSPString(n);
}

std::optional<std::string> convertSPNumberToSPString(long long number) {
    if (number < 0) {
        getLog().error("Arg number = {} is not a digit ", number);
        return std::nullopt;
    }
    // The last decimal digit is the refresh letter's position: 201 gives major 20 and minor 1, so
    // "20a"; 200 gives "20".
    long long minor = number % 10;
    long long major = (number - minor) / 10;
    if (minor == 0) return std::to_string(major);
    return std::to_string(major) + static_cast<char>('a' + minor - 1);
}

TransactionTuple mapTIDToTuple(std::string_view tid) {
    auto [sp, number] = splitTransactionId(tid);
    TransactionTuple out;
    // A trailing letter becomes a second key field: "7a" gives {7, 1}, while "20" gives {20}. The
    // shorter vector sorts first, so SP20 comes before SP20a.
    if (!sp.empty() && isAsciiLetter(sp.back())) {
        out.servicePack = {
            toNumber(std::string_view(sp).substr(0, sp.size() - 1), "Transaction id", tid),
            static_cast<long long>(std::tolower(static_cast<unsigned char>(sp.back())) - 'a' + 1)};
    } else {
        out.servicePack = {toNumber(sp, "Transaction id", tid)};
    }
    out.number = toNumber(number, "Transaction id", tid);
    return out;
}

int compareMediaAndInstanceVersion(const std::string& instance) {
    return compareMediaAndInstanceVersion(instance, installMedia());
}

int compareMediaAndInstanceVersion(const std::string& instance, const InstallMedia& media) {
    // Every record read below comes from this instance's registry, and the medium's values come
    // from `media`.
    UpdatesRegistry reg(instance);
    auto installedProduct = reg.getRegistry("", "sProductVersion");
    std::string mediaProduct = media.getProductVersion();
    getLog().info("Installed Product version:{}\t Media product version:{}",
                              installedProduct.value_or("None"), mediaProduct);
    if (!installedProduct)
        throw VersionFormatError(fmt::format("{} records no product version (sProductVersion)", instance));
    // A different product version decides alone; the SP results are returned without looking at
    // transaction ids.
    int product = threeWay(newVersion(*installedProduct), newVersion(mediaProduct));
    if (product == VERSION_HIGHER) {
        getLog().info("Installed feature release version is higher than media version");
        return INSTALLED_SP_HIGHER_THAN_MEDIA_SP;
    }
    if (product == VERSION_LOWER) {
        getLog().info("Installed feature release version is less than media version");
        return INSTALLED_SP_LOWER_THAN_MEDIA_SP;
    }
    getLog().info("Installed feature release version is same as media version");

    std::string mediaSpTid = media.getServicePackTransactionID();
    auto installedSpTid = reg.getTransactionID("SPTranID")["SPTranID"];
    getLog().info("Media SP Transaction ID:{}\t Installed SP Transaction ID:{}", mediaSpTid,
                              installedSpTid.value_or("None"));
    // An instance with no recorded service-pack transaction id counts as lower than the medium.
    if (isNoneText(installedSpTid)) {
        getLog().info("Installed recut version is None");
        return INSTALLED_RECUT_LOWER_THAN_MEDIA_RECUT;
    }
    int recut = compareTransactionIDs(*installedSpTid, mediaSpTid);
    if (recut == VERSION_HIGHER) {
        getLog().info("Installed recut version is higher than media recut version");
        return INSTALLED_RECUT_HIGHER_THAN_MEDIA_RECUT;
    }
    if (recut == VERSION_LOWER) {
        getLog().info("Installed recut version is less than media recut version");
        return INSTALLED_RECUT_LOWER_THAN_MEDIA_RECUT;
    }
    getLog().info("Installed recut version is same as media recut version");

    // Configuring a staged instance compares the highest update levels as numeric tuples, so
    // "1.10" beats "1.9". Only a medium that is strictly newer yields
    // MEDIA_HAS_UPDATES_FOR_SAME_RECUT_MEDIA.
    if (runState().CONFIGURE_STAGED_INSTANCE) {
        auto installedUpd = reg.getTransactionID("HighestUpdTranID")["HighestUpdTranID"];
        // An instance that never recorded an update level has none: the lowest level.
        std::string installedLevel = isNoneText(installedUpd) ? std::string("0.0") : trim(*installedUpd);
        std::string mediaLevel = media.getHighestUpdateTransactionID();
        getLog().info("installedUpdTranID = {}", installedLevel);
        getLog().info("mediaUpdTranID = {}", mediaLevel);
        if (versionTuple(mediaLevel) > versionTuple(installedLevel)) {
            getLog().info("Media has newer hotfixes than the installed instance");
            return MEDIA_HAS_UPDATES_FOR_SAME_RECUT_MEDIA;
        }
        return INSTALLED_RECUT_SAME_AS_MEDIA_RECUT;
    }
    // With the ROM fact set, the maintenance-release check below is skipped.
    if (facts().ROM) return INSTALLED_RECUT_SAME_AS_MEDIA_RECUT;

    auto installedCu = reg.getTransactionID(CUPACK_TRANID_REG)[CUPACK_TRANID_REG];
    if (isNoneText(installedCu)) {
        getLog().info("There is no maintenance release installed yet.");
        return INSTALLED_RECUT_SAME_AS_MEDIA_RECUT;
    }
    // When no maintenance-release folder is found, the medium stands at "0_0", so any installed
    // maintenance release with a higher id reports as higher.
    std::string mediaCu = "0_0";
    auto osid = reg.getRegistry("", "sUpdateOSID");
    // The medium's maintenance level is read from the latest folder under <media
    // root>/<sUpdateOSID>/LOOSE_UPDATES_DIR. This happens only when the medium has a root, the
    // instance records an OS id and that directory exists.
    if (media.mediaRoot() && osid && !osid->empty()) {
        std::string loose = *media.mediaRoot() + "/" + *osid + "/" + LOOSE_UPDATES_DIR;
        std::error_code ec;
        if (std::filesystem::is_directory(loose, ec))
            if (auto cu = getLatestCUFolder(loose)) mediaCu = media.getMediaCUTransactionID(*cu);
    }
    getLog().info("Media CU Transaction ID:{}\t Installed CU Transaction ID:{}", mediaCu, *installedCu);
    // Only an installed level above the medium's changes the result; equal or lower maintenance
    // levels still report the same recut.
    if (compareTransactionIDs(*installedCu, mediaCu) == VERSION_HIGHER) {
        getLog().info(
            "Installed maintenance release version is higher than media maintenance release version.");
        return INSTALLED_HPK_HIGHER_THAN_MEDIA_HPK;
    }
    return INSTALLED_RECUT_SAME_AS_MEDIA_RECUT;
}

}  // namespace dzv
