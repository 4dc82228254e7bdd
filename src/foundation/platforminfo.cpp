#include "foundation/platforminfo.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "foundation/logger.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"

namespace dzv {

namespace {

std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

Platform& platform() {
    static Platform p;
    return p;
}

const Platform& initialize(const std::optional<std::string>& instance) {
    Platform p;
    if (!instance) {
        p.PACKPLAT_ID = envOrEmpty("PACKPLAT_ID");
        p.PLATFORM_ID = envOrEmpty("PLATFORM_ID");
        p.REALPLAT_ID = envOrEmpty("REALPLAT_ID");
        p.BinarySetID = envOrEmpty("BINARYSET_ID");
        p.UpdateOSID = envOrEmpty("UPDATEOS_ID");
        p.PFBits = envOrEmpty("PLATFORM_BIT");
    } else {
        auto top = [&](const char* name) {
            return readInstanceRegistryValue(*instance, "", name).value_or("");
        };
        p.PACKPLAT_ID = top("sCompatPlatformID");
        p.PLATFORM_ID = top("sMappedPlatformID");
        p.REALPLAT_ID = top("sRealPlatformID");
        p.BinarySetID = top("sBinarySetID");
        p.UpdateOSID = top("sUpdateOSID");
        std::string client = top("sPhysicalNodeName");
        if (!client.empty())
            p.PFBits = readInstanceRegistryValue(
                           *instance, "Installer/Machines/" + client + "/Subsystems/NLOvNull", "nBITS")
                           .value_or("");
    }
    platform() = p;
    getLog().info(fmt::format("[Platform ID] Client:{} Driver:{} Compatible:{} BinarySet:{} Directory:{}",
                              p.REALPLAT_ID, p.PLATFORM_ID, p.PACKPLAT_ID, p.BinarySetID, p.UpdateOSID));
    return platform();
}

std::optional<std::map<std::string, std::string>> detectOSInfo() {
    static const char* const names[] = {"PlatformType", "SubType", "Type",         "Version",
                                        "OSBuild",      "OSName",  "ProcessorType"};
    const char* raw = std::getenv("NL_OSINFO");
    std::string problem;
    if (raw == nullptr) {
        problem = "NL_OSINFO is not set";
    } else {
        auto fields = split(raw, ";");
        if (fields.size() < 7) {
            problem = fmt::format("NL_OSINFO has {} fields, expected 7", fields.size());
        } else {
            std::map<std::string, std::string> info;
            for (size_t i = 0; i < 7; ++i) info[names[i]] = fields[i];
            return info;
        }
    }
    std::fputs(fmt::format("Exception raised in detectOSInfo : {}\n", problem).c_str(), stdout);
    return std::nullopt;
}

}  // namespace dzv
