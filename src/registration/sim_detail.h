// Helpers shared by the sources of the client setup request (not for other modules).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/answervalue.h"
#include "foundation/strutil.h"
#include "foundation/xmltree.h"
#include "registration/sim.h"

namespace dzv::sim_detail {

using xml::Element;

// Tag given to the root element of every setup request built from this header's users, including
// the fail-over input and the management server information file.
inline constexpr const char* ROOT_TAG = "NLInstallManager_ClientSetup";
inline constexpr const char* PREIMAGE_NAME = "PreImageModeFile.xml";
inline constexpr const char* DECLARATION = R"(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>)";

// Exact, case-sensitive match of id against each entry; an empty list gives false.
inline bool contains(const SimStrings& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Builds a detached element that owns its tag and attributes; callers attach it with append or
// appendIf.
inline std::unique_ptr<Element> elem(std::string tag, std::vector<Element::Attribute> attrs = {}) {
    return std::make_unique<Element>(std::move(tag), std::move(attrs));
}

// Builders such as patchInformationNode return null when they fail, and this drops that child
// instead of appending an empty slot.
inline void appendIf(Element& parent, std::unique_ptr<Element> child) {
    if (child) parent.append(std::move(child));
}

// Package ids of a text ("1002,1101" or "1002 1101") or a list answer.
inline SimStrings idList(const AnswerValue& v) {
    // Both commas and blanks separate ids, and empty pieces are dropped, so "1002, 1101" and "1002
    // 1101" each give ["1002", "1101"].
    SimStrings out;
    auto add = [&](const std::string& text) {
        for (auto& part : split(text, ","))
            for (auto& word : splitWords(part))
                if (!word.empty()) out.push_back(word);
    };
    // A list answer has each item split the same way, so one item may still carry several ids.
    if (auto l = asList(v))
        for (const auto& s : *l) add(s);
    else
        add(toText(v));
    return out;
}

// Attribute text of an answer: none "", false "0", true "1".
inline std::string attrText(const AnswerValue& v) {
    if (auto b = asBool(v)) return *b ? "1" : "0";
    return toText(v);
}

// Checked in the order bool, integer, string. Any nonzero integer is true. Strings are trimmed and
// lowercased first, so " Yes " counts as true. Other strings and other kinds of answer are false.
inline bool answerIsTrue(const AnswerValue& v) {
    if (auto b = asBool(v)) return *b;
    if (auto i = asInt(v)) return *i != 0;
    if (auto s = asString(v)) {
        auto t = toLower(trim(*s));
        return t == "1" || t == "true" || t == "yes" || t == "y";
    }
    return false;
}

// Gives an empty string both when no environment source is set and when the variable is unset, so
// callers cannot tell the two apart.
inline std::string envText(const std::string& name) {
    auto& src = simSources();
    if (!src.env) return {};
    return src.env(name).value_or("");
}

// (host, port) of one server list entry: "[host]:port", "[host]", "host:port", "host".
inline std::pair<std::string, std::string> splitHostPort(const std::string& entry) {
    // A bracketed host must come first, so colons inside the brackets never count as the port
    // separator.
    if (startsWith(entry, "[")) {
        auto close = entry.find(']');
        if (close != std::string::npos) {
            std::string host = entry.substr(1, close - 1);
            std::string rest = entry.substr(close + 1);
            // Anything after "]" other than ":port" falls back to 8403. For example, "[::1]:9000"
            // gives ("::1", "9000") and "[::1]" gives ("::1", "8403").
            return {host, startsWith(rest, ":") ? rest.substr(1) : std::string("8403")};
        }
    }
    auto colon = entry.find(':');
    // Only a single colon is read as host:port. "srv:81" gives ("srv", "81"), while an entry with
    // two or more colons, such as "fe80::1", is kept whole with port 8403.
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos)
        return {entry.substr(0, colon), entry.substr(colon + 1)};
    return {entry, "8403"};
}

}  // namespace dzv::sim_detail
