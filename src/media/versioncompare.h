// Version and level comparison: product versions, feature releases (service
// packs), transaction ids, releases with builds, and the decision whether the
// install medium is higher, equal or lower than an installed instance.
//
// Three-way results: 0 the first argument equals the second, 1 it is higher,
// 2 it is lower. Numeric fields always compare as numbers ("SP10" is higher
// than "SP9", release "11.0.0" higher than "9.0.0", build 100 higher than 80).
// A text of the wrong form throws VersionFormatError naming it; only
// convertSPNumberToSPString answers "no" instead.
#pragma once

#include <compare>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dzv {

class InstallMedia;

class VersionFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int VERSION_EQUAL = 0;
inline constexpr int VERSION_HIGHER = 1;
inline constexpr int VERSION_LOWER = 2;

// "10.11" -> {10, 11}. Vectors compare field by field; a prefix is lower.
std::vector<long long> versionTuple(std::string_view v);

// A product version as numbers; the older form with a four-character third
// field carries a hot-fix level: "11.80.2001.0" -> {11, 80, 200, 1}.
std::vector<long long> newVersion(std::string_view v);

// Two feature releases without "SP" ("20", "7a"): the number decides, then
// the refresh letter ("" below "a" below "b").
int compareSP(std::string_view ver1SP, std::string_view ver2SP);

// Two transaction ids ("SP20a_5", "SP0_0"): feature release first, then the
// number after "_".
int compareTransactionIDs(std::string_view ver1, std::string_view ver2);

// Two releases with build ("11.0.0 (BUILD80)"): the dotted release field by
// field, then the build number.
int compareVersions(std::string_view ver1, std::string_view ver2);

// A feature-release number (ten times the feature release plus the refresh
// letter's position) as feature release text: 200 -> "20", 201 -> "20a".
// nullopt, with a logged error, when `number` is not all digits.
std::optional<std::string> convertSPNumberToSPString(std::string_view number);
std::optional<std::string> convertSPNumberToSPString(long long number);

// A transaction id as an ordering key: "SP7a_6774" -> {{7, 1}, 6774},
// "SP20_5" -> {{20}, 5}; SP20 sorts before SP20a.
struct TransactionTuple {
    std::vector<long long> servicePack;
    long long number = 0;
    auto operator<=>(const TransactionTuple&) const = default;
    bool operator==(const TransactionTuple&) const = default;
};
TransactionTuple mapTIDToTuple(std::string_view tid);

// How the instance's installed level relates to the medium's: one of
// INSTALLED_SP_HIGHER_THAN_MEDIA_SP ... INSTALLED_HPK_HIGHER_THAN_MEDIA_HPK.
// The medium is installMedia() unless given.
int compareMediaAndInstanceVersion(const std::string& instance);
int compareMediaAndInstanceVersion(const std::string& instance, const InstallMedia& media);

}  // namespace dzv
