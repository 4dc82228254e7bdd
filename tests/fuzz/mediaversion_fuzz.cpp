// Feeds arbitrary bytes to the medium's version-file and branding readers and
// to the version comparisons. Bad input may only end in MediaError or
// VersionFormatError; every comparison that answers must be consistent (a
// text equals itself, swapping the arguments swaps higher and lower).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "fuzzrundir.h"
#include "media/versioncompare.h"
#include "media/installmedia.h"

namespace {

int swapped(int r) { return r == 0 ? 0 : 3 - r; }

template <class F>
void checkThreeWay(F compare, const std::string& a, const std::string& b) {
    int ab = -1, ba = -1, aa = -1;
    try {
        ab = compare(a, b);
        ba = compare(b, a);
        aa = compare(a, a);
    } catch (const dzv::VersionFormatError&) {
        return;
    }
    if (ab < 0 || ab > 2 || ba != swapped(ab) || aa != 0) std::abort();
}

template <class F>
void quietly(F f) {
    try {
        f();
    } catch (const dzv::MediaError&) {
    } catch (const dzv::VersionFormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dzv::fuzz::quietLog();
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The version file and everything derived from it.
    dzv::InstallMedia media = dzv::InstallMedia::fromVersionText(text);
    for (const auto& [k, v] : media.versionMap())
        if (k.empty() || k.find('=') != std::string::npos || k[0] == '#') std::abort();
    quietly([&] { (void)media.getSPVersion(); });
    quietly([&] { (void)media.getServicePackTransactionID(); });
    quietly([&] { (void)media.getCumulativeMediaName(); });
    quietly([&] {
        // A product version that reads back has four fields.
        if (dzv::newVersion(media.getProductVersion()).size() != 4) std::abort();
    });
    quietly([&] {
        std::string mv = media.getMediaVersion();
        checkThreeWay([](auto& a, auto& b) { return dzv::compareVersions(a, b); }, mv, mv);
    });

    // Branding documents and installed branding files.
    std::string error;
    if (auto brands = dzv::parseBrandingText(text, &error))
        for (const auto& [id, details] : *brands)
            if (id < 0) std::abort();
    quietly([&] {
        auto installed = dzv::parseInstalledBrandingText(text);
        for (const auto& name : installed.details.keys())
            if (!dzv::startsWith(name, "BRAND_")) std::abort();
    });

    // Comparisons on the first lines of the input, pairwise.
    std::vector<std::string> lines = dzv::split(text, "\n");
    if (lines.size() > 4) lines.resize(4);
    for (const auto& a : lines) {
        quietly([&] { (void)dzv::normaliseFeatureRelease(a); });
        quietly([&] { (void)dzv::mapTIDToTuple(a); });
        quietly([&] { (void)dzv::versionTuple(a); });
        (void)dzv::convertSPNumberToSPString(a);
        for (const auto& b : lines) {
            checkThreeWay([](auto& x, auto& y) { return dzv::compareSP(x, y); }, a, b);
            checkThreeWay([](auto& x, auto& y) { return dzv::compareTransactionIDs(x, y); }, a, b);
            checkThreeWay([](auto& x, auto& y) { return dzv::compareVersions(x, y); }, a, b);
        }
    }
    return 0;
}
