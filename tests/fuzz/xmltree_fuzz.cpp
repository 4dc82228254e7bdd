// Parses arbitrary bytes; whatever parses must serialise to text that parses
// again into the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/xmltree.h"

namespace {

bool sameTree(const dzv::xml::Element& a, const dzv::xml::Element& b) {
    // Attributes compare in order, and tail text is compared along with tag, text and child count.
    if (a.tag() != b.tag() || a.attributes() != b.attributes() || a.text() != b.text() || a.tail() != b.tail() ||
        a.childCount() != b.childCount())
        return false;
    for (std::size_t i = 0; i < a.childCount(); ++i)
        if (!sameTree(*a.child(i), *b.child(i))) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = dzv::xml::parseString(text);
    if (!first) return 0;
    (void)first.root->findall("a/*/b");
    std::string out = dzv::xml::toString(*first.root);
    auto second = dzv::xml::parseString(out);
    // A tree that parsed must serialise to text that parses again into an identical tree.
    if (!second || !sameTree(*first.root, *second.root)) std::abort();
    auto copy = first.root->clone();
    // Indenting adds whitespace text, so the indented clone only has to stay parseable and is not
    // compared with the original.
    dzv::xml::indentTree(*copy);
    if (!dzv::xml::parseString(dzv::xml::toString(*copy))) std::abort();
    return 0;
}
