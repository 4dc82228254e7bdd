// Feeds arbitrary bytes to the two readers of the password module: the
// installer's encrypted form (hexadecimal) and the masking of logged
// documents. The first byte chooses the reader.
//  - installDecrypt accepts exactly the hexadecimal texts of even length, and
//    encrypting its result gives the same text back (in lower case);
//  - a masked document keeps no secret-named attribute longer than one
//    character unmasked, and parses exactly when the input is well-formed.
#include <stdlib.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "foundation/logger.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "fuzzrundir.h"
#include "installmodel/passwords.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Test-only cipher settings; the log goes to the run's own directory.
    ::setenv("NL_INSTALL_KEY", "FuzzOnlyInstallKey-0123456789abc", 1);
    ::setenv("NL_INSTALL_COUNTER", "fffffffffffffffffffffffffffffff0", 1);
    dzv::fuzz::quietLog();
    return 0;
}

namespace {

bool isEvenHex(std::string_view s) {
    if (s.size() % 2) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        dzv::PasswordResult clear = dzv::installDecrypt(text);
        if (clear.ok != isEvenHex(text)) std::abort();
        if (clear.ok) {
            dzv::PasswordResult again = dzv::installEncrypt(*clear.value);
            if (!again.ok || *again.value != dzv::toLower(text)) std::abort();
        }
        dzv::clearRegisteredSecretValues();
    } else {
        auto root = dzv::replacePwdInTheXML(text, true);
        if ((root != nullptr) != dzv::xml::isWellFormed(text)) std::abort();
        if (root) {
            root->walk([](dzv::xml::Element& e) {
                for (const auto& [name, value] : e.attributes())
                    if (dzv::isSecretName(name) && characters(dzv::trim(value)) > 1 &&
                        value != dzv::SECRET_MASK)
                        std::abort();
                return true;
            });
        }
    }
    return 0;
}
