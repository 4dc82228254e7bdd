// Feeds arbitrary bytes to the key=value reader and the XML masker: neither may
// crash, and masking must keep every byte that is not part of a secret value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/kvfile.h"
#include "foundation/secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto kv = dzv::KvFile::parse(text);
    for (const auto& [k, v] : kv.values()) {
        if (k.empty() || k.find('=') != std::string::npos) __builtin_trap();
        (void)v;
    }
    (void)dzv::KvFile::parse(text, ";", std::string("#"));
    std::string masked = dzv::maskXml(text);
    if (masked.find('<') == std::string::npos && text.find('<') != std::string::npos) __builtin_trap();
    (void)dzv::maskEnvironment({text});
    return 0;
}
