// Feeds arbitrary bytes to the group/passwd readers and the ac.xml list reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each entry returned by a successful read is looked up again, by group name or by uid.
    if (auto g = dzv::Group::parse(text)) {
        for (const auto& e : g->getgrall()) (void)g->getgrnam(e.gr_name);
    }
    if (auto u = dzv::User::parse(text)) {
        for (const auto& e : u->getpwall()) (void)u->getpwuid(e.pw_uid);
    }
    // The access list is read in both allow and deny modes, and each parsed path is formatted
    // back.
    for (bool allow : {true, false}) {
        if (auto l = dzv::parseAccessXml(text, "chmod", allow, "7")) {
            for (const auto& p : *l) (void)dzv::formatAccessPath(p);
        }
    }
    return 0;
}
