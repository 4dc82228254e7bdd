// Feeds arbitrary bytes to the message-file reader, the escape decoder and the
// placeholder filler: none may crash, and every parsed key is non-empty.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/localization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [key, value] : dzv::parseLanguageFile(text)) {
        if (key.empty()) __builtin_trap();
        (void)value;
    }
    (void)dzv::decodeEscapes(text);
    (void)dzv::fillPlaceholders(text, {"a", "%s", ""});
    (void)dzv::fillPlaceholders(text, {});
    return 0;
}
