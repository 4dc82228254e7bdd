// Reads arbitrary bytes as every registry line format and checks that what the
// writers make of it reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "registry/libregistry.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    // General values: parse, write, parse again gives the same entries.
    auto values = dzv::parseValues(text);
    for (const auto& e : values) check(!e.name.empty() && e.name.find('\n') == std::string::npos);
    check(dzv::parseValues(dzv::formatValues(values)) == values);
    check(dzv::parseValuesLines(text).size() >= values.size());

    // A value either is refused or is stored so that it reads back unchanged.
    try {
        std::string stored = dzv::checkedRegistryValue("sName", text);
        auto back = dzv::parseValues(dzv::formatValues({{"sName", stored}}));
        check(back.size() == 1 && back[0].value == stored);
    } catch (const dzv::RegistryError&) {
    }

    // Update records, their mapping and the repaired form.
    for (const auto& line : dzv::registryLines(text)) {
        auto rec = dzv::parseUpdateRecordLine(line);
        (void)dzv::formatUpdateRecordLine(rec.update, rec.requiredBy);
    }
    auto mapping = dzv::parseUpdateMapping(text);
    for (const auto& [name, entry] : mapping) check(entry.count >= 1);

    // Binary transactions ledger: parse, write, parse again.
    auto ledger = dzv::parseTransactions(text);
    check(dzv::parseTransactions(dzv::formatTransactions(ledger)) == ledger);

    // Name checks never fail on any input.
    (void)dzv::isValidInstanceName(text);
    (void)dzv::isValidPackageId(text);
    (void)dzv::isValidKeyName(text);
    (void)dzv::isValidRegistryWord(text);
    return 0;
}
