// The outcome of an operation whose failure is shown or logged: ok, or the
// message that says why not. Screens, post-install steps and registry records
// answer with it.
#pragma once

#include <string>
#include <utility>

namespace dzv {

struct Outcome {
    bool ok = true;
    std::string message;  // the reason when !ok
    explicit operator bool() const { return ok; }
    static Outcome accept() { return {}; }
    static Outcome refuse(std::string message) { return {false, std::move(message)}; }
};

}  // namespace dzv
