// RecordPlan: the registry changes of a package as data, checked against the
// store before any is made and applied in order (values, removed lines,
// directories, native packages).

#include "registry/pkgregistry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "foundation/access.h"
#include "foundation/beneath.h"
#include "foundation/constants.h"
#include "foundation/logger.h"
#include "foundation/runstate.h"
#include "foundation/secrets.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "registry/pkgregistry_detail.h"

namespace dzv {

using namespace pkgregistry_detail;

// ---- RecordPlan ---------------------------------------------------------------

void RecordPlan::add(RecordStep::Kind kind, const std::string& key, RegistryEntry entry) {
    // Join the latest step of this key when nothing else touched the key since.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
        // Only value and line-removal steps of the same key are considered; directory and
        // native-package steps are passed over. A same-key step of another kind ends the search,
        // so set(K,a,1), setIfMissing(K,b,2), set(K,a,3) leaves three steps and their order is
        // kept.
        if (it->key != key ||
            (it->kind != RecordStep::Kind::SetValues && it->kind != RecordStep::Kind::SetIfMissing &&
             it->kind != RecordStep::Kind::RemoveLines))
            continue;
        if (it->kind != kind) break;
        // A name already in the joined step keeps its place and takes the later value, so
        // set(K,a,1).set(K,a,2) stores a single entry a=2.
        for (auto& v : it->values)
            if (v.name == entry.name) {
                v.value = std::move(entry.value);
                return;
            }
        it->values.push_back(std::move(entry));
        return;
    }
    // No joinable step was found, so the entry opens a new step at the end of the plan.
    RecordStep step;
    step.kind = kind;
    step.key = key;
    step.values.push_back(std::move(entry));
    steps_.push_back(std::move(step));
}

RecordPlan& RecordPlan::set(const std::string& key, const std::string& name, const std::string& value) {
    add(RecordStep::Kind::SetValues, key, {name, value});
    return *this;
}

// The number is stored as its decimal text, e.g. -5 becomes "-5".
RecordPlan& RecordPlan::set(const std::string& key, const std::string& name, long long value) {
    return set(key, name, std::to_string(value));
}

RecordPlan& RecordPlan::setIfMissing(const std::string& key, const std::string& name,
                                     const std::string& value) {
    add(RecordStep::Kind::SetIfMissing, key, {name, value});
    return *this;
}

// Line removals are never merged. Each one is a separate step, and it stops later set() calls on
// the same key from joining value steps made before it.
RecordPlan& RecordPlan::removeLines(const std::string& key, const std::string& text) {
    RecordStep step;
    step.kind = RecordStep::Kind::RemoveLines;
    step.key = key;
    step.text = text;
    steps_.push_back(std::move(step));
    return *this;
}

// Directory and native-package steps carry no key; the path or id is held in text.
RecordPlan& RecordPlan::makeDirectory(const std::string& dir) {
    RecordStep step;
    step.kind = RecordStep::Kind::MakeDirectory;
    step.text = dir;
    steps_.push_back(std::move(step));
    return *this;
}

RecordPlan& RecordPlan::addNativePackage(const std::string& npkgId) {
    RecordStep step;
    step.kind = RecordStep::Kind::AddNativePackage;
    step.text = npkgId;
    steps_.push_back(std::move(step));
    return *this;
}

// Value entries from the other plan go through add(), so they merge into this plan's matching
// steps. Every other kind is copied as it stands, in order.
RecordPlan& RecordPlan::append(const RecordPlan& other) {
    for (const auto& s : other.steps_) {
        if (s.kind == RecordStep::Kind::SetValues || s.kind == RecordStep::Kind::SetIfMissing)
            for (const auto& v : s.values) add(s.kind, s.key, v);
        else
            steps_.push_back(s);
    }
    return *this;
}

// This replays the plan alone, without the store. SetValues always overwrites, SetIfMissing fills
// only an absent or empty value, and a removal on the key clears a value already set. For example,
// set(K,a,"") then setIfMissing(K,a,"x") gives "x", but set(K,a,"y") first gives "y".
std::optional<std::string> RecordPlan::value(const std::string& key, const std::string& name) const {
    std::optional<std::string> out;
    for (const auto& s : steps_) {
        if (s.key != key) continue;
        if (s.kind == RecordStep::Kind::RemoveLines) {
            if (out && (contains(name, s.text) || contains(*out, s.text))) out.reset();
            continue;
        }
        if (s.kind != RecordStep::Kind::SetValues && s.kind != RecordStep::Kind::SetIfMissing) continue;
        for (const auto& v : s.values)
            if (v.name == name && (s.kind == RecordStep::Kind::SetValues || !out || out->empty()))
                out = v.value;
    }
    return out;
}

// Entries come out in step order, one pair each, with the key repeated. SetIfMissing entries are
// included whether or not the store already has them.
std::vector<std::pair<std::string, RegistryEntry>> RecordPlan::values() const {
    std::vector<std::pair<std::string, RegistryEntry>> out;
    for (const auto& s : steps_)
        if (s.kind == RecordStep::Kind::SetValues || s.kind == RecordStep::Kind::SetIfMissing)
            for (const auto& v : s.values) out.emplace_back(s.key, v);
    return out;
}

// Every step is checked before applyRecordPlan makes any change. keyDir is called only for what it
// does with the key, and its result is unused.
void checkRecordPlan(const RecordPlan& plan, const UnixRegistryHelper& registry) {
    for (const auto& s : plan.steps()) {
        switch (s.kind) {
            case RecordStep::Kind::SetValues:
            case RecordStep::Kind::SetIfMissing:
                registry.keyDir(s.key);
                for (const auto& v : s.values) {
                    if (!isValidRegistryWord(v.name))
                        throw RegistryError(
                            fmt::format("invalid registry value name [{}] in key [{}]", v.name, s.key));
                    checkedRegistryValue(v.name, v.value);
                }
                break;
            case RecordStep::Kind::RemoveLines:
                registry.keyDir(s.key);
                if (s.text.empty())
                    throw RegistryError("empty text for a registry line removal in key " + s.key);
                break;
            case RecordStep::Kind::MakeDirectory:
                // A directory must be absolute and free of control bytes (below 0x20 or 0x7f). So
                // "data" and "/opt/x\n" are both rejected.
                if (s.text.empty() || s.text.front() != '/' ||
                    std::any_of(s.text.begin(), s.text.end(),
                                [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
                    throw RegistryError(fmt::format("invalid directory [{}]", s.text));
                break;
            case RecordStep::Kind::AddNativePackage:
                if (!isValidRegistryWord(s.text))
                    throw RegistryError(fmt::format("invalid native package id [{}]", s.text));
                break;
        }
    }
}

// Because the whole plan is checked first, a bad step late in the plan stops the run before the
// first write. Steps then run in plan order, and if a later one throws, the earlier ones stay
// applied.
void applyRecordPlan(const RecordPlan& plan, UnixRegistryHelper& registry, const PackageRecordInputs& in) {
    checkRecordPlan(plan, registry);
    for (const auto& s : plan.steps()) {
        switch (s.kind) {
            case RecordStep::Kind::SetValues:
                registry.setRegistryValues(s.key, s.values);
                break;
            // The store is read now. A value that is absent or only whitespace counts as missing,
            // the missing ones go in one write, and nothing is written when none are missing.
            case RecordStep::Kind::SetIfMissing: {
                std::vector<RegistryEntry> missing;
                for (const auto& v : s.values) {
                    auto cur = registry.getRegistry(s.key, v.name);
                    if (!cur || trim(*cur).empty()) missing.push_back(v);
                }
                if (!missing.empty()) registry.setRegistryValues(s.key, missing);
                break;
            }
            case RecordStep::Kind::RemoveLines:
                registry.deleteRegistry(s.key, s.text);
                break;
            case RecordStep::Kind::MakeDirectory: {
                // A caller-supplied makeDirectory hook wins. Otherwise create_directories is used,
                // which reports no error for a directory that already exists.
                bool ok = in.makeDirectory ? in.makeDirectory(s.text) : [&] {
                    std::error_code ec;
                    std::filesystem::create_directories(s.text, ec);
                    return !ec;
                }();
                if (!ok) throw std::runtime_error("Failed to create directory " + s.text);
                break;
            }
            case RecordStep::Kind::AddNativePackage:
                NativePackageIndex(registry.registryRoot()).add(s.text, registry.instance());
                break;
        }
    }
}

// "sLPfoo" gives "foo" and "xMainEntry" gives "MainEntry". "sLNcore" drops the type letter and
// then "LN", giving <installDir>/Base/libcore.so. A one-character name is used whole as its body.
std::string libraryValue(const std::string& name, const PackageRecordInputs& in) {
    std::string body = name.size() > 1 ? name.substr(1) : name;  // without the type letter
    std::string upper = toUpper(name);
    bool entry = startsWith(name, "sLP") || endsWith(upper, "ENTRY") || endsWith(upper, "ENTRYPOINT");
    if (entry) return startsWith(name, "sLP") ? name.substr(3) : body;
    std::string stem = body;
    // A prefix is dropped only when something follows it, so "LN" alone stays "LN". Only the first
    // prefix that matches is removed.
    for (const char* p : {"LN", "ln", "LE", "LM"})
        if (startsWith(stem, p) && stem.size() > 2) {
            stem = stem.substr(2);
            break;
        }
    // The HP-UX flag is tested before the Darwin flag.
    const char* suffix = in.isHpux ? ".sl" : in.isDarwin ? ".dylib" : ".so";
    return in.installDir + "/Base/lib" + stem + suffix;
}

// True for the two named base packages, or for an id that parses as an integer listed in
// NLPKG_INDEPENDENT. Any other id gives false.
bool endsRollback(std::string_view pkgid) {
    if (pkgid == BASE0_PKG || pkgid == FILESYSTEM_CORE_PKG) return true;
    auto n = parseInt(pkgid);
    return n && std::find(NLPKG_INDEPENDENT.begin(), NLPKG_INDEPENDENT.end(), *n) != NLPKG_INDEPENDENT.end();
}

}  // namespace dzv
