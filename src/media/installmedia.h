// What an install medium says about itself: release, build, feature release
// and transaction ids (the "version" file), the update levels its loose
// updates and cumulative update packs carry, and the brands it offers.
//
// One object, installMedia(), serves the run; every other module asks it
// rather than reading the medium's descriptors itself. Runs that work on an
// installed instance construct their own object with the instance name, which
// reads the branding only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/constants.h"

namespace dzv {

// A medium descriptor that lacks a required entry or carries a value of the
// wrong form. The message names the file or the entry.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One brand's details, detail name -> text, in the order the file gives them.
using BrandDetails = OrderedMap<std::string>;
// OEM id -> details, ordered by id.
using BrandMap = std::map<long long, BrandDetails>;
// (feature release number, transaction id) of an update or pack; compared
// feature release first.
using UpdateLevel = std::pair<long long, long long>;

// The update OS id used when neither the caller nor UPDATEOS_ID names one.
inline constexpr const char* DEFAULT_UPDATE_OS_ID = "dwn-x8664";
inline constexpr const char* MEDIA_VERSION_FILE = "version";
inline constexpr const char* MEDIA_OEM_FILE = ".oem";
inline constexpr const char* LOOSE_UPDATES_DIR = "LooseUpdates";
inline constexpr const char* CU_INSTALL_MAP_FILE = "CumulativeUpdatePackInstallMap.xml";

// ---- Descriptor forms (pure functions, no file access) ---------------------

// A feature release ("20", "20a", "SP20" where `stripSp`) as its number text:
// "" -> "0", "0" -> "0", "20" -> "200", "20a" -> "201", "20b" -> "202".
// MediaError for anything else: other characters, a letter without digits
// before it, or a letter after "i" (its position would not fit the one-digit
// refresh field and the number would collide with the next feature release).
std::string normaliseFeatureRelease(std::string_view text, bool stripSp = true);

// The version file's entries (key=value lines, '#' comments).
std::map<std::string, std::string> parseVersionText(std::string_view text);

// The brands of a branding document (element children OEMInfo of the
// document element). nullopt, with the reason in `error`, when the text is
// not well-formed or an Id is not an integer.
std::optional<BrandMap> parseBrandingText(std::string_view text, std::string* error = nullptr);

struct InstalledBranding {
    std::optional<long long> oemId;  // from OI_ID
    BrandDetails details;            // "BRAND_<name>" -> value
};
// An installed branding file ("NAME=\"value\"; export NAME" lines). Throws
// MediaError naming the line for a line without "=" or without a name.
InstalledBranding parseInstalledBrandingText(std::string_view text);

// ---- The medium ---------------------------------------------------------------

class InstallMedia {
public:
    // With an instance name: reads the branding only. Without: the medium root
    // is facts().MEDIA_LOCATION; reads the branding and the version file.
    explicit InstallMedia(std::optional<std::string> instance = std::nullopt);

    // An object with the given version entries and no medium root, branding
    // or files (for checks of the version forms).
    static InstallMedia fromVersionText(std::string_view versionText);

    const std::optional<std::string>& mediaRoot() const { return mediaRoot_; }
    const std::optional<std::string>& instance() const { return instance_; }
    const std::map<std::string, std::string>& versionMap() const { return version_; }

    // ---- version entries (MediaError when the entry is missing) ----
    std::string getOrvaneVersion() const;
    std::string getOrvaneBuild() const;
    std::string getMediaRevisionId() const;
    std::string getTargetOS() const;
    std::string getOrvaneServicePack() const;
    std::optional<std::string> getCumulativeMediaName() const;

    // ---- derived versions ----
    // "11.0.0(BUILD80)"
    std::string getMediaVersion() const;
    // "20.0", "20.1" for 20a; "0.0" without a feature release.
    std::string getSPVersion() const;
    // "11.80.200.0": release, build number, feature release number, "0".
    std::string getProductVersion() const;
    // "SP20_4011" ("0" for a missing or empty SPTranID).
    std::string getServicePackTransactionID() const;
    // "11.20.3": release, feature release, number of the pack in use (or "0").
    std::string getFeatureReleaseVersion() const;
    // Release of native packages: "80.200.0.4011.200.1234".
    std::string getSPLUNumber(const std::optional<std::string>& updateOSID,
                              const std::optional<std::string>& updatesDir = std::nullopt) const;

    // ---- update levels ----
    // [CUVersion] of the pack in `hpkdir`; "0" when absent.
    std::string getMediaHPKNum(const std::string& hpkdir) const;
    // "[CUVersion]_[CUTransactionID]" of the pack, each "0" when absent.
    std::string getMediaCUTransactionID(const std::string& cuDirectory) const;
    // (normalised [ActiveSP], [CUTransactionID]); (0, 0) without a descriptor.
    UpdateLevel getCUTransactionID(const std::string& cuDirectory) const;
    // The highest level of the updates in `updatesDir`; (0, 0) when none.
    UpdateLevel getHighestTranIDFromLooseUpdates(const std::string& updatesDir) const;
    // "<feature release>.<transaction id>" of the highest update level of the
    // medium; "0.0" when none.
    std::string getHighestUpdateTransactionID(
        const std::optional<std::string>& updateOSID = std::nullopt,
        const std::optional<std::string>& updatesDir = std::nullopt) const;

    // ---- branding ----
    bool IsAllBrandDVD() const;
    // The brands offered in this run.
    const BrandMap& getAvailableOEMs() const { return offered_; }
    // Every brand of branding.txt (after a staged instance's branding).
    const BrandMap& getAllOEMs() const { return all_; }
    // Details of one offered brand; nullopt for an id not offered (or not a number).
    std::optional<BrandDetails> getDetailsForOEM(long long oemid) const;
    std::optional<BrandDetails> getDetailsForOEM(std::string_view oemid) const;
    // (OEM id, details) of an acceptable custom branding file, else (none, none).
    std::pair<std::optional<long long>, std::optional<BrandDetails>> readCustomOemFile(
        const std::string& path) const;
    // (OEM id, details) of an installed branding file; MediaError when it
    // cannot be read or has a bad line.
    static InstalledBranding readInstalledBrandingFile(const std::string& path);
    // Merges an installed instance's branding into the offered brands.
    void updateInstalledBrandingInfo(std::optional<long long> oemid, const std::string& brandingFile);
    // Builds the brand maps; sets customOemId() and facts().CUSTOM_OEM_PATH.
    void parseBrandingXML();

private:
    struct NoFiles {};
    explicit InstallMedia(NoFiles) {}

    const std::string& versionValue(const std::string& key) const;
    std::optional<std::string> versionValueOpt(const std::string& key) const;
    void readVersionFile();
    // Step 2 of the highest update level: the medium's packs and loose updates.
    std::string highestFromMedium(const std::optional<std::string>& updateOSID,
                                  const std::optional<std::string>& updatesDir) const;
    std::optional<std::string> mediumPath(std::string_view rel) const;

    std::optional<std::string> mediaRoot_;
    std::optional<std::string> instance_;
    std::map<std::string, std::string> version_;
    BrandMap all_;
    BrandMap offered_;
};

// The process-wide medium, built on first use from facts() and the run state.
InstallMedia& installMedia();
// Replaces the process-wide medium (a run that changed the medium root; tests).
// Null makes the next installMedia() build a new one.
void setInstallMedia(std::unique_ptr<InstallMedia> media);

// The brand chosen by a custom branding file or the medium's .oem file; none
// when every brand is offered.
std::optional<long long>& customOemId();

}  // namespace dzv
