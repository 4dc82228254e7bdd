#include "foundation/utils.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "foundation/constants.h"
#include "foundation/strutil.h"

namespace fs = std::filesystem;

namespace dzv {

// ---- Instances -------------------------------------------------------------

bool isValidInstanceName(const std::string& name) {
    return name.size() == 11 && startsWith(name, "Instance") && isDigits(std::string_view(name).substr(8));
}

std::string instancesRoot() { return facts().NLREG + "/Orvane"; }

std::string instanceRegistryDir(const std::string& instance) { return instancesRoot() + "/" + instance; }

std::optional<std::vector<std::string>> getInstalledInstances() {
    std::error_code ec;
    if (facts().NLREG.empty() || !fs::exists(facts().NLREG, ec)) return std::nullopt;
    fs::directory_iterator it(instancesRoot(), ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        std::string name = it->path().filename().string();
        if (!isValidInstanceName(name)) continue;
        std::error_code dec;
        if (!it->is_directory(dec)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<NewInstance> getNewInstance(int start) {
    for (int n = std::max(start, 1); n <= 998; ++n) {
        std::string name = fmt::format("Instance{:03d}", n);
        std::error_code ec;
        if (!fs::exists(instanceRegistryDir(name), ec) && !ec) return NewInstance{name, std::to_string(n)};
    }
    return std::nullopt;
}

}  // namespace dzv
