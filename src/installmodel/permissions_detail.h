// Helpers shared by the sources of the permissions module (not for other modules).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installmodel/permissions.h"
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include "foundation/access.h"
#include "foundation/atomicfile.h"
#include "foundation/localization.h"
#include "foundation/logger.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "foundation/runstate.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "foundation/xmltree.h"
#include "installmodel/answers.h"
#include "installmodel/runcatalogue.h"
#include "media/binaryinfo.h"
#include "media/installmedia.h"
#include "registry/instances.h"
#include "registry/libregistry.h"
#include "foundation/runcontext.h"


namespace dzv::permissions_detail {

namespace fs = std::filesystem;

// ---- Small helpers ----------------------------------------------------------

// An answers field as text; nullopt for unknown fields, none, "" and "None".
inline std::optional<std::string> answer(const std::string& name) {
    try {
        auto v = inputs().text(name);
        if (v && !v->empty() && *v != "None") return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

inline AnswerValue answerValue(const std::string& name) {
    try {
        return inputs().get(name);
    } catch (const std::exception&) {
        return answerNone();
    }
}

// A value of the answers' instance registry; nullopt without instance, for a
// missing value and for "" / "None".
inline std::optional<std::string> reg(const std::string& key, const std::string& name) {
    const auto& inst = inputs().instance();
    if (!inst) return std::nullopt;
    try {
        UnixRegistryHelper r(*inst);
        auto v = r.getRegistry(key, name);
        if (v) {
            std::string t = trim(*v);
            if (!t.empty() && t != "None") return t;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

inline void regSet(const std::string& key, const std::string& name, const std::string& value) {
    const auto& inst = inputs().instance();
    if (!inst) return;
    UnixRegistryHelper(*inst).setRegistry(key, name, value);
}

inline bool perTypeMode() {
    return runState().ENABLE_FILETYPE_PERMISSIONS > 0 || isTrue(answerValue("fileTypePermissionsEnabled"));
}

inline bool laptopConfig() { return answer("configLaptop") == std::optional<std::string>("Y"); }

inline std::string parentDir(const std::string& path) {
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto pos = p.find_last_of('/');
    if (pos == std::string::npos) return ".";
    return pos == 0 ? "/" : p.substr(0, pos);
}

// Absolute and lexically normal, without trailing "/".
inline std::string normalPath(const std::string& path) {
    if (path.empty()) return path;
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The path with every link resolved (the part that exists), normalised.
inline std::string resolved(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return normalPath(path);
    return normalPath(p.string());
}

inline bool isUnder(const std::string& path, const std::string& dir) {
    if (dir.empty()) return false;
    if (dir == "/") return !path.empty() && path[0] == '/';
    return path == dir || (path.size() > dir.size() && startsWith(path, dir) && path[dir.size()] == '/');
}

inline std::string octalText(mode_t m) { return fmt::format("{:o}", static_cast<unsigned>(m)); }

// Octal digits ("775", "0775") as a mode; nullopt for anything else.
inline std::optional<mode_t> parseMode(std::string_view text) {
    std::string t = trim(text);
    if (t.empty() || t.size() > 4) return std::nullopt;
    auto v = parseIntBase(t, 8);
    if (!v || *v < 0 || *v > 07777) return std::nullopt;
    return static_cast<mode_t>(*v);
}

inline bool isSystemDir(const std::string& resolvedPath) {
    if (resolvedPath == "/" || isSystemDirectory(resolvedPath)) return true;
    for (const auto& d : permissionSettings().systemDirs)
        if (normalPath(d) == resolvedPath) return true;
    return false;
}

inline std::optional<std::string> installDir() {
    auto d = answer("installDir");
    if (!d) d = reg("Base", "dORVANEHOME");
    return d;
}

inline std::optional<std::string> logDir() { return answer("logDir"); }

inline std::optional<std::string> jobResultsDir() { return answer("jobResultsDir"); }

// Machine keys under Machines of the instance registry.
inline std::vector<std::string> machineKeys() {
    std::vector<std::string> out;
    const auto& inst = inputs().instance();
    if (!inst) return out;
    try {
        UnixRegistryHelper r(*inst);
        auto names = r.getRegistrySubkeys("Machines");
        if (!names) return out;
        for (const auto& n : *names)
            if (n != REGISTRY_VALUES_FILE && isValidKeyName(n) && isDir(r.keyDir("Machines/" + n)))
                out.push_back(n);
    } catch (const std::exception&) {
    }
    return out;
}

inline std::vector<std::string> installedPackages() {
    const auto& inst = inputs().instance();
    if (!inst) return {};
    try {
        auto pkgs = UnixRegistryHelper(*inst).getListOfInstalledPackages();
        if (pkgs) return *pkgs;
    } catch (const std::exception&) {
    }
    return {};
}

inline std::vector<std::string> selectedPackages() {
    std::vector<std::string> out;
    if (auto l = asList(answerValue("pkgsSelectedForInstall"))) out = *l;
    if (auto t = answer("userSelectedPackages"))
        for (auto& p : split(*t, ",")) {
            std::string s = trim(p);
            if (!s.empty() && s != "None") out.push_back(s);
        }
    return out;
}

// The install user's primary group id.
inline std::optional<unsigned> primaryGroupOf(const std::string& user) {
    auto pw = pwd::getpwnam(user);
    if (!pw) return std::nullopt;
    return static_cast<unsigned>(pw->pw_gid);
}

inline std::optional<unsigned> groupId(const std::string& name) {
    auto g = grp::getgrnam(name);
    if (!g) return std::nullopt;
    return static_cast<unsigned>(g->gr_gid);
}

inline UnixInstallLogger& plog() { return getFilePermissionsLogger(); }

inline std::string typeValue(NLFileType t) { return std::string(nlFileTypeValue(t)); }

}  // namespace dzv::permissions_detail
