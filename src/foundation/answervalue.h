// One value of an answer: a silent-install setting, a dialog decision or a
// default. The kinds are told apart on purpose: the boolean true and the text
// "True" are different values (a screen is shown in a silent run only when its
// entry is the boolean true), and "none" (not given) is neither false nor "".
// DominoMap is the structured answer naming an agent's mail server instances.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dzv {

using AnswerList = std::vector<std::string>;
// monostate: none (not given); bool; integer; text; list of texts.
using AnswerValue = std::variant<std::monostate, bool, long long, std::string, AnswerList>;

inline bool isNone(const AnswerValue& v) { return std::holds_alternative<std::monostate>(v); }
inline bool isBool(const AnswerValue& v) { return std::holds_alternative<bool>(v); }
inline bool isInt(const AnswerValue& v) { return std::holds_alternative<long long>(v); }
inline bool isString(const AnswerValue& v) { return std::holds_alternative<std::string>(v); }
inline bool isList(const AnswerValue& v) { return std::holds_alternative<AnswerList>(v); }

// True only for the boolean true (not for "True", 1 or a non-empty list).
inline bool isTrue(const AnswerValue& v) {
    const bool* b = std::get_if<bool>(&v);
    return b != nullptr && *b;
}

// The held value of one kind, or nullopt when the value is of another kind.
inline std::optional<bool> asBool(const AnswerValue& v) {
    if (const bool* b = std::get_if<bool>(&v)) return *b;
    return std::nullopt;
}
inline std::optional<long long> asInt(const AnswerValue& v) {
    if (const long long* i = std::get_if<long long>(&v)) return *i;
    return std::nullopt;
}
inline std::optional<std::string> asString(const AnswerValue& v) {
    if (const std::string* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}
inline std::optional<AnswerList> asList(const AnswerValue& v) {
    if (const AnswerList* l = std::get_if<AnswerList>(&v)) return *l;
    return std::nullopt;
}

// Text form for logs and documents: none -> "", true/false -> "True"/"False",
// integers in decimal, lists joined with ",".
inline std::string toText(const AnswerValue& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(long long i) const { return std::to_string(i); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const AnswerList& l) const {
            std::string out;
            for (std::size_t i = 0; i < l.size(); ++i) {
                if (i) out += ',';
                out += l[i];
            }
            return out;
        }
    };
    return std::visit(Visitor{}, v);
}

// Makers that keep a string literal from turning into a bool.
inline AnswerValue answerNone() { return AnswerValue{}; }
inline AnswerValue answerBool(bool b) { return AnswerValue{b}; }
inline AnswerValue answerInt(long long i) { return AnswerValue{i}; }
inline AnswerValue answerText(std::string s) { return AnswerValue{std::move(s)}; }
inline AnswerValue answerList(AnswerList l) { return AnswerValue{std::move(l)}; }

// One Domino instance of an agent: home (binary path), partition, data path.
struct DominoInstance {
    std::string home;
    std::string partition;
    std::string data;
    bool operator==(const DominoInstance&) const = default;
};
// Domino instances numbered from 1.
using DominoMap = std::map<int, DominoInstance>;

}  // namespace dzv
