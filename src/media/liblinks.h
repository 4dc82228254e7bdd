// The library links and the package removal tool links that follow the copy
// of certain files.
#pragma once

#include <string>

namespace dzv {

// ---- Links -------------------------------------------------------------------

bool LinkLibODBC(const std::string& installedFile);
bool LinkLibtirpc(const std::string& installedFile);
bool LinkLibssh2(const std::string& installedFile);
bool createSymLinkForNLPKGRM(const std::string& installedFile, const std::string& installDir);

}  // namespace dzv
