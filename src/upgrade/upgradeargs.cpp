/*
 * Turns the `upgrade`/`recover` command line into UpgradeArgs. parseUpgradeArgs walks the
 * arguments once, records the options and consumes their values, and keeps two instance
 * candidates. It passes the preferred candidate to instanceFromText, which normalizes it to
 * "Instance" plus three digits. If that gives nothing, it asks the supplied getEnv for ORVANE_INST
 * and normalizes that text the same way.
 */
#include "upgrade/upgradeargs.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace dzv::upgrade {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> instanceFromText(const std::string& text) {
    // A bare number of one to three digits is zero-padded: "7" gives "Instance007". "1234" is too
    // long for this branch, and the search below finds no "Instance" in it, so it gives nullopt.
    if (!text.empty() && text.size() <= 3 && std::all_of(text.begin(), text.end(), isDigit)) {
        int n = 0;
        std::from_chars(text.data(), text.data() + text.size(), n);
        return fmt::format("Instance{:03d}", n);
    }
    const std::string word = "Instance";
    // Each occurrence is tried in turn, so "/InstanceX/Instance012" still gives "Instance012". A
    // fourth digit rejects a match, so "Instance0123" gives nothing.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        std::size_t d = at + word.size();
        // Later occurrences start further right, so if this one lacks room for three digits, none
        // of them can have it.
        if (d + 3 > text.size()) break;
        if (isDigit(text[d]) && isDigit(text[d + 1]) && isDigit(text[d + 2]) &&
            (d + 3 == text.size() || !isDigit(text[d + 3]))) {
            return text.substr(at, word.size() + 3);
        }
    }
    return std::nullopt;
}

UpgradeArgs parseUpgradeArgs(const std::vector<std::string>& args,
                             const std::function<std::optional<std::string>(const std::string&)>& getEnv) {
    UpgradeArgs out;
    std::optional<std::string> withInstance;  // first argument containing "Instance"
    std::optional<std::string> firstPlain;    // first argument that is neither option nor value
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-svc") {
            out.configureStaged = true;
        } else if (a == "-jobid") {
            out.pushJob = true;
            // A trailing -jobid still sets pushJob but leaves jobId empty. Consumed values of
            // -jobid and -p never become instance candidates.
            if (i + 1 < args.size()) out.jobId = args[++i];
        } else if (a == "-p") {
            if (i + 1 < args.size()) out.answerFile = args[++i];
        } else {
            if (!withInstance && a.find("Instance") != std::string::npos) withInstance = a;
            if (!firstPlain) firstPlain = a;
        }
    }
    // An argument containing "Instance" wins even when a plain argument came before it.
    std::optional<std::string> candidate = withInstance ? withInstance : firstPlain;
    if (candidate) out.instance = instanceFromText(*candidate);
    // The environment is consulted whenever the candidate was absent or did not normalize, and
    // only if a getEnv function was supplied.
    if (!out.instance && getEnv) {
        if (auto env = getEnv("ORVANE_INST")) out.instance = instanceFromText(*env);
    }
    return out;
}

}  // namespace dzv::upgrade
