/*
 * Builds the printable form of a Value, recursing into lists.
 */
#include "wizard/core.h"

namespace dzv {

std::string Value::toText() const {
    if (isNone()) return "None";
    if (isBool()) return boolean() ? "True" : "False";
    if (isInt()) return std::to_string(integer());
    if (isText()) return text();
    std::string out = "(";
    bool first = true;
    for (const auto& item : list()) {
        if (!first) out += ", ";
        first = false;
        out += item.isText() ? "'" + item.text() + "'" : item.toText();
    }
    // A one-element list keeps a trailing comma, so a list holding the text a prints as ('a',).
    if (list().size() == 1) out += ",";
    return out + ")";
}

}  // namespace dzv
