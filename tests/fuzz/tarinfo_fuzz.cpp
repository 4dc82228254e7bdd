// Tar information file reader: any text parses without crashing, every line
// read back has no trailing white space, and a member name that passes the
// safety check can never lead outside its directory once normalised.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/strutil.h"
#include "media/filehandler.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool endsInSpace(const std::string& s) { return !s.empty() && std::isspace(static_cast<unsigned char>(s.back())); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    dzv::TarInfo info = dzv::parseTarInfo(text);
    check(!endsInSpace(info.extractedPath) && !endsInSpace(info.checksum));
    for (const auto& m : info.members) {
        check(!m.empty() && !endsInSpace(m) && m.find('\n') == std::string::npos);
        if (!dzv::isSafeMemberName(m)) continue;
        std::string rel = dzv::normalizeMemberName(m);
        check(rel.empty() || rel.front() != '/');
        if (rel.empty()) continue;
        for (const auto& part : dzv::split(rel, "/")) check(part != ".." && part != "." && !part.empty());
    }
    return 0;
}
