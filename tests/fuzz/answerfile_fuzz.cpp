// Feeds arbitrary bytes to the answer-file reader: it must either give a
// record or refuse the file with AnswerFileError, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/logger.h"
#include "fuzzrundir.h"
#include "installmodel/silentxml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dzv::fuzz::quietLog();  // the reader logs what it refuses
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        dzv::SilentInstallArgs args = dzv::SilentXMLParser::parseText(text);
        (void)args.maskedForLog();
    } catch (const dzv::AnswerFileError&) {
    }
    return 0;
}
