/*
 * Works out which installed packages an uninstall removes. listedPackages gives the numeric ids
 * the user is offered. selectPackages starts from the chosen ids, or from all listed ones, and
 * refuses the choice when a listed package that stays directly requires a candidate. It then drops
 * database packages and adds hidden packages reached through requires_, unless a staying listed
 * package requires them directly. Refusals come back in the selection's outcome, while success
 * fills selected, hiddenSelected and allPackages.
 */
#include "uninstall/selection.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "foundation/constants.h"
#include "media/packages.h"

namespace dzv {

namespace {

bool allDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool contains(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

const PackageFacts* factsOf(const PackageFactsTable& t, const std::string& id) {
    auto it = t.find(id);
    return it == t.end() ? nullptr : &it->second;
}

std::string displayName(const PackageFactsTable& t, const std::string& id) {
    const PackageFacts* f = factsOf(t, id);
    return f && !f->displayName.empty() ? f->displayName : id;
}

bool requires_(const PackageFactsTable& t, const std::string& q, const std::string& p) {
    const PackageFacts* f = factsOf(t, q);
    return f && contains(f->requires_, p);
}

}  // namespace

// Only numeric, non-database ids are offered: those without facts, those shown to the user, and
// those on the override list.
std::vector<std::string> listedPackages(const std::vector<std::string>& installed, const PackageFactsTable& facts) {
    std::vector<std::string> out;
    for (const auto& id : installed) {
        if (!allDigits(id) || isManagementServerDbPackage(id)) continue;
        const PackageFacts* f = factsOf(facts, id);
        if (!f || f->showToUser || contains(OVERRIDE_UNINSTALLABLE_PACKAGES, id)) out.push_back(id);
    }
    return out;
}

PackageSelection selectPackages(const std::vector<std::string>& installed, const PackageFactsTable& facts,
                                const std::vector<std::string>& chosen, const std::string& requiresText,
                                const std::string& dependenciesText) {
    PackageSelection s;
    s.listed = listedPackages(installed, facts);
    std::vector<std::string> candidates;
    // Chosen ids only need to be installed, not listed. Duplicates keep their first position.
    if (chosen.empty()) {
        candidates = s.listed;
    } else {
        for (const auto& id : chosen) {
            if (!contains(installed, id)) {
                s.outcome = Outcome::refuse(fmt::format("Package {} is not installed", id));
                return s;
            }
            if (!contains(candidates, id)) candidates.push_back(id);
        }
    }
    // A listed package that stays may not lose a package it requires.
    for (const auto& p : candidates)
        for (const auto& q : s.listed)
            if (!contains(candidates, q) && requires_(facts, q, p)) {
                // The message is "<q> <requiresText> <p> <dependenciesText>", using display names
                // when the facts give one.
                s.outcome = Outcome::refuse(fmt::format("{} {} {} {}", displayName(facts, q), requiresText,
                                                        displayName(facts, p), dependenciesText));
                return s;
            }
    // Database packages go with the package that uses them, never on their own.
    std::erase_if(candidates, [](const std::string& id) { return isManagementServerDbPackage(id); });
    // Hidden packages required by what goes (transitively) go along, unless a
    // listed package that stays requires them too.
    std::vector<std::string> hidden;
    // Hidden means there are facts marked not shown, the id is not offered through the override
    // list, and it is not a database package.
    for (const auto& id : installed) {
        const PackageFacts* f = factsOf(facts, id);
        if (f && !f->showToUser && !contains(s.listed, id) && !isManagementServerDbPackage(id)) hidden.push_back(id);
    }
    std::set<std::string> seen(candidates.begin(), candidates.end());
    std::vector<std::string> work = candidates;
    // This is a depth-first worklist; seen stops cycles and repeats. Only direct requirements of
    // listed packages that stay keep a hidden package, and a kept one's own requirements are not
    // followed from it.
    while (!work.empty()) {
        const std::string p = work.back();
        work.pop_back();
        const PackageFacts* f = factsOf(facts, p);
        if (!f) continue;
        for (const auto& h : f->requires_) {
            if (!contains(hidden, h) || seen.count(h)) continue;
            bool keptByOther = false;
            for (const auto& q : s.listed)
                if (!contains(candidates, q) && requires_(facts, q, h)) keptByOther = true;
            if (keptByOther) continue;
            seen.insert(h);
            s.hiddenSelected.push_back(h);
            work.push_back(h);
        }
    }
    s.selected = candidates;
    for (const auto& h : s.hiddenSelected)
        if (!contains(s.selected, h)) s.selected.push_back(h);
    // True only when every numeric, non-database installed id ends up selected.
    s.allPackages = true;
    for (const auto& id : installed)
        if (allDigits(id) && !isManagementServerDbPackage(id) && !contains(s.selected, id)) s.allPackages = false;
    return s;
}

}  // namespace dzv
