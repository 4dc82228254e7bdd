// The platform identifiers of the run: from the environment the launcher sets,
// or, for an existing instance, from that instance's registry.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace dzv {

struct Platform {
    std::string PACKPLAT_ID;  // compatible platform id  (PACKPLAT_ID / sCompatPlatformID)
    std::string PLATFORM_ID;  // mapped (driver) platform id (PLATFORM_ID / sMappedPlatformID)
    std::string REALPLAT_ID;  // real (client) platform id (REALPLAT_ID / sRealPlatformID)
    std::string BinarySetID;  // BINARYSET_ID / sBinarySetID
    std::string UpdateOSID;   // UPDATEOS_ID / sUpdateOSID
    std::string PFBits;       // PLATFORM_BIT / Installer/Machines/<client>/Subsystems/NLOvNull nBITS
};

// The process-wide platform object (empty values until initializePlatform()).
Platform& platform();

// The platform of the run is filled in by initializePlatform() of registry/instances.h
// (from the environment, or from an instance's registry).

// NL_OSINFO = "PlatformType;SubType;Type;Version;OSBuild;OSName;ProcessorType" as a map;
// nullopt (with a message on standard output) when it is missing or short.
std::optional<std::map<std::string, std::string>> detectOSInfo();

}  // namespace dzv
