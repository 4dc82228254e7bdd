// What the install screens of the instance, package and directory part
// share in their implementation: the installer process, the run's mode and
// the answer-file readers. For the screens' own source files only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/answervalue.h"
#include "foundation/strutil.h"
#include "foundation/utils.h"
#include "install/installerprocess.h"
#include "install/installscreens.h"
#include "installmodel/answers.h"
#include "installmodel/permissions.h"
#include "wizard/controller.h"

namespace dzv::installui_detail {

inline InstallerProcess& proc() { return installProcessObj(); }

inline bool isSilent() { return installScreensMode().silent; }

// The option index of the first value, when it is one.
inline std::optional<std::int64_t> indexValue(const Values& values, std::size_t i = 0) {
    if (i < values.size() && values[i].isInt()) return values[i].integer();
    return std::nullopt;
}

inline std::string textValue(const Values& values, std::size_t i = 0) {
    if (i < values.size() && values[i].isText()) return trim(values[i].text());
    return {};
}

// "1", "true", "yes", "y" in any letter case.
inline bool truthy(const std::optional<std::string>& v) {
    if (!v) return false;
    std::string t = toLower(trim(*v));
    return t == "1" || t == "true" || t == "yes" || t == "y";
}

// A silent setting that is a list (or one comma-separated text) as ids.
inline std::vector<std::string> silentList(const std::string& name) {
    AnswerValue v = silentValue(name);
    std::vector<std::string> out;
    if (auto list = asList(v)) {
        out = *list;
    } else if (!isNone(v)) {
        out = split(toText(v), ",");
    }
    std::vector<std::string> cleaned;
    for (auto& s : out)
        if (!trim(s).empty()) cleaned.push_back(trim(s));
    return cleaned;
}

inline std::vector<std::string> selectedDbPackages() { return user_selected_db_packages(proc().selectedPkgDetails); }

inline std::string productName() { return proc().brandProductName.value_or(""); }


}  // namespace dzv::installui_detail
