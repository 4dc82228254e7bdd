// Values that travel through the wizard framework: what a screen hands to its
// controller's processing and what a task returns to the command executor.
//
// A Value is none, a truth value, an integer, a text or a list (a "tuple") of
// values. Task results follow a contract written in these terms (see
// command.h): (true, "pb", message, percentage) is a progress report, a list
// whose first element is false a failure with a message, the value false a
// failure without one, anything else success.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace dzv {

class Value {
public:
    using List = std::vector<Value>;

    Value() = default;
    Value(std::nullopt_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(List l) : v_(std::move(l)) {}
    // A list ("tuple"): Value::tuple({false, "message"}).
    static Value tuple(std::initializer_list<Value> items) { return Value(List(items)); }

    bool isNone() const { return std::holds_alternative<std::monostate>(v_); }
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isInt() const { return std::holds_alternative<std::int64_t>(v_); }
    bool isText() const { return std::holds_alternative<std::string>(v_); }
    bool isList() const { return std::holds_alternative<List>(v_); }

    // Typed access; the wrong kind throws std::bad_variant_access.
    bool boolean() const { return std::get<bool>(v_); }
    std::int64_t integer() const { return std::get<std::int64_t>(v_); }
    const std::string& text() const { return std::get<std::string>(v_); }
    const List& list() const { return std::get<List>(v_); }

    // True only for the truth value false (not for 0, "" or none).
    bool isFalse() const { return isBool() && !boolean(); }
    // True only for the truth value true.
    bool isTrue() const { return isBool() && boolean(); }

    // Printable form: none "None", truth values "True"/"False", integers in
    // decimal, texts as they are, lists as "(a, b)" with texts quoted.
    std::string toText() const;

    bool operator==(const Value&) const = default;

private:
    std::variant<std::monostate, bool, std::int64_t, std::string, List> v_;
};

using Values = std::vector<Value>;

// A failure of the framework's registries (unknown view, controller or main window).
class WizardRegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace dzv
