// Helpers shared by the sources of the package records (not for other modules).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/strutil.h"
#include "registry/pkgregistry.h"

namespace dzv::pkgregistry_detail {

using Names = std::vector<std::string>;

// Machines/<client>[/<sub>]; an empty client name would address the Machines key itself.
inline std::string machinesKey(const PackageRecordInputs& in, std::string_view sub = {}) {
    if (trim(in.clientName).empty()) throw RegistryError("the client name is empty");
    std::string key = "Machines/" + in.clientName;
    return sub.empty() ? key : key + "/" + std::string(sub);
}

}  // namespace dzv::pkgregistry_detail
