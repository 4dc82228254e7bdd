// Reads arbitrary bytes as a package catalogue (pkg.xml) and as a binary list
// (BinaryInfo.xml). Whatever the input, reading never crashes or hangs
// (requirement cycles included), every package id the catalogue keeps is a
// plain id, a reduced catalogue is well-formed, and every binary entry stays
// inside the binary set's directory and the install directory.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/clock.h"
#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "fuzzrundir.h"
#include "media/binaryinfo.h"
#include "media/packages.h"

namespace {

constexpr const char* FIXED_CATALOGUE =
    "<NLPackages><PackageInfoList><pkginfo binarySetId=\"17\" pkgID=\"1002\"/></PackageInfoList>"
    "<PkgList><pkg id=\"1002\"/></PkgList><ProcessorInfoList><procinfo id=\"17\" Name=\"lx\">"
    "<Processor Name=\"x86_64\"/></procinfo></ProcessorInfoList></NLPackages>";

// Plain writes: the fuzzer needs speed, not durability.
void put(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The system clock without its pauses: the retries of a broken binary list
// must not slow the fuzzer down.
class NoPauseClock : public dzv::Clock {
public:
    WallTime wallNow() override { return dzv::systemClock()->wallNow(); }
    SteadyTime steadyNow() override { return dzv::systemClock()->steadyNow(); }
    void sleepFor(std::chrono::nanoseconds) override {}
};

struct Dirs {
    std::string root, catalogue, binaries;
    Dirs() : root(dzv::fuzz::runDir()), catalogue(root + "/c"), binaries(root + "/b") {
        ::mkdir(catalogue.c_str(), 0755);
        ::mkdir(binaries.c_str(), 0755);
        ::mkdir((binaries + "/lx").c_str(), 0755);
        put(binaries + "/pkg.xml", FIXED_CATALOGUE);
        dzv::fuzz::quietLog();
        dzv::setRunClock(std::make_shared<NoPauseClock>());
    }
};

const Dirs& dirs() {
    static Dirs d;
    return d;
}

dzv::CatalogueContext context(const std::string& media) {
    dzv::CatalogueContext c;
    c.mediaRoot = media;
    c.installDir = dirs().root + "/no-such-home";
    c.hostBinarySetId = "17";
    c.switchDir = dirs().root + "/no-switches";
    c.installedPackages = [] { return dzv::StringList{"1002"}; };
    return c;
}

void catalogue() {
    std::unique_ptr<dzv::PkgXMLHelper> cat;
    try {
        cat = std::make_unique<dzv::PkgXMLHelper>(context(dirs().catalogue),
                                                  dzv::BinarySetSelection(dzv::StringList{"17", "29"}));
    } catch (const dzv::CatalogueError&) {
        return;
    }
    // Every package id the catalogue kept is a plain id (a bad one is left out when read),
    // and the required list of a package holds the package.
    dzv::StringList ids;
    for (auto* pkg : cat->document().findall("PkgList/pkg")) {
        auto id = pkg->get("id");
        if (!id) continue;
        if (!dzv::isDigits(*id)) std::abort();
        ids.push_back(*id);
    }
    for (auto* info : cat->document().findall("PackageInfoList/pkginfo"))
        for (const char* req : {"RequiresHard", "RequiresSoft"})
            for (auto* r : info->findall(req))
                if (auto id = r->get("pkgID"); id && !dzv::isDigits(*id)) std::abort();
    (void)cat->getPkgMenuList();
    for (const auto& id : ids) {
        auto r = cat->getRequiredPkgList(id);
        if (r.ok() && !r.packages.contains(id)) std::abort();
        if (!r.ok() && !r.packages.empty()) std::abort();
    }
    (void)cat->getInstallablePkgs(ids);
    (void)cat->sortPackagesWithDependency(ids);
    (void)cat->getAvailableRolesGroup();
    (void)cat->getplatformInfo();
    try {
        (void)cat->getRootFiles();
    } catch (const dzv::CatalogueError&) {
    }
    dzv::OrderedMap<dzv::StringList> groups;
    for (const auto& [id, g] : cat->allRolesGroups()) groups.set(id, g.PackageIDs);
    auto text = cat->createCustomXML({"17"}, ids, groups);
    if (text && !text->empty() && !dzv::xml::isWellFormed(*text)) std::abort();
}

void binaryList() {
    try {
        dzv::BinaryInfo bi(context(dirs().binaries), {"1002", "1101"});
        const std::string home = dirs().root + "/no-such-home/";
        for (const auto& e : bi.getAllBinariesList()) {
            if (e.destination.rfind(home, 0) != 0) std::abort();
            if (e.destination.find("/../") != std::string::npos) std::abort();
            if (e.checksum != dzv::ROOT_FILE_CHECKSUM && (e.source.rfind(dirs().binaries + "/lx/", 0) != 0 ||
                                                          e.source.find("/../") != std::string::npos))
                std::abort();
        }
    } catch (const dzv::CatalogueError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    put(dirs().catalogue + "/pkg.xml", text);
    catalogue();
    put(dirs().binaries + "/lx/BinaryInfo.xml", text);
    binaryList();
    return 0;
}
