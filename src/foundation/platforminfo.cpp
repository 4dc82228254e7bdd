/*
 * Reaches the platform of the run through the shared run context and splits the launcher's
 * NL_OSINFO variable into named fields.
 */
#include "foundation/platforminfo.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "foundation/strutil.h"
#include "foundation/runcontext.h"

namespace dzv {

Platform& platform() { return runContext().platform; }

std::optional<std::map<std::string, std::string>> detectOSInfo() {
    static const char* const names[] = {"PlatformType", "SubType", "Type",         "Version",
                                        "OSBuild",      "OSName",  "ProcessorType"};
    const char* raw = std::getenv("NL_OSINFO");
    std::string problem;
    if (raw == nullptr) {
        problem = "NL_OSINFO is not set";
    } else {
        // Fields are split on ";". More than seven are accepted and the extras ignored; the first
        // seven are mapped to names in order.
        auto fields = split(raw, ";");
        if (fields.size() < 7) {
            problem = fmt::format("NL_OSINFO has {} fields, expected 7", fields.size());
        } else {
            std::map<std::string, std::string> info;
            for (size_t i = 0; i < 7; ++i) info[names[i]] = fields[i];
            return info;
        }
    }
    // The failure goes to standard output, not the log; the caller only sees nullopt.
    std::fputs(fmt::format("Exception raised in detectOSInfo : {}\n", problem).c_str(), stdout);
    return std::nullopt;
}

}  // namespace dzv
