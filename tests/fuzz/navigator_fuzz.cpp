// Reads arbitrary bytes as a navigator document and walks it. Whatever parses
// must walk to its end without touching a screen twice, never yield a screen
// inside an instance group that does not match, and survive re-opening,
// skipping, lookups, building and masking.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "fuzzrundir.h"
#include "wizard/xmlhandler.h"

namespace {

// True when an instance group between `node` and the document element does not
// match its parent's `existing`.
bool inOtherGroup(const dzv::xml::Element* node) {
    for (const dzv::xml::Element* e = node; e && e->parent(); e = e->parent()) {
        if (e->tag() != dzv::NAV_TAG_INSTEXISTING) continue;
        auto existing = e->parent()->get(dzv::NAV_ATTR_EXISTING);
        auto value = e->get(dzv::NAV_ATTR_VALUE);
        if (!existing || !value || *existing != *value) return true;
    }
    return false;
}

std::size_t countNodes(dzv::xml::Element& root) { return root.iter().size(); }

dzv::XMLHandler& navigator() {
    // The constructor needs a readable document; the fuzzer swaps in its input.
    static dzv::XMLHandler* nav = [] {
        const std::string path = dzv::fuzz::runDir() + "/navigator.xml";
        std::ofstream(path) << "<install/>";
        auto* n = new dzv::XMLHandler(path);
        return n;
    }();
    return *nav;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The walk reports roles-installer states; nothing to record here, and the log is quiet.
    static bool quiet = [] {
        dzv::setRomStatusRecorder([](const std::string&) {});
        dzv::fuzz::quietLog();
        return true;
    }();
    (void)quiet;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    dzv::XMLHandler& nav = navigator();
    if (!nav.useUpgradeXmlString(text)) return 0;

    const std::size_t nodes = countNodes(nav.root());
    std::set<const dzv::xml::Element*> seen;
    std::size_t steps = 0;
    while (auto action = nav.getNextAction()) {
        const dzv::xml::Element* cur = nav.currentNode();
        if (cur->get(dzv::NAV_ATTR_ACTION) != *action || cur->get(dzv::NAV_ATTR_SHOW) != "True") std::abort();
        if (inOtherGroup(cur)) std::abort();
        if (!seen.insert(cur).second) std::abort();  // a screen is never yielded twice
        if (++steps > nodes) std::abort();
    }

    // Re-open from the first screen and walk again: the same bound holds.
    if (!seen.empty()) {
        nav.setBelowNodeAsIncomplete(const_cast<dzv::xml::Element*>(*seen.begin()));
        steps = 0;
        while (nav.getNextAction())
            if (++steps > nodes) std::abort();
    }
    nav.setCurrentNode(&nav.root());
    while (dzv::xml::Element* n = nav.getNextUnfinished()) {
        n->set(dzv::NAV_ATTR_COMPLETE, "True");
        if (++steps > 3 * nodes) std::abort();
    }

    if (nav.root().childCount() > 0) {
        dzv::xml::Element* first = nav.root().child(0);
        nav.skipAllChildNodes(first, {"instance"});
        nav.recommendNode(first->tag(), "x");
        nav.appendTag(first, dzv::XMLHandler::createXMLTag({"PkgAnswers", {{"Id", "1"}}}), true);
        nav.setCurrentNode(first);
        nav.removeChildTag(nav.parentOf(first) ? nav.parentOf(first) : first);
        (void)nav.getNextAction();
    }
    std::string out = nav.getXMLAsString();
    if (!dzv::xml::isWellFormed(out)) std::abort();
    (void)nav.getMaskedXmlString();
    return 0;
}
