// Removal of files, archives with their members, and directory trees.
#pragma once

#include <string>
#include <vector>

namespace dzv {

// ---- Removal -----------------------------------------------------------------

// Removes a file, an archive with its members, or a directory tree; never a
// system directory. A missing target succeeds.
bool removeFile(const std::string& target, bool removeTarFileMembers = true);
// Empties a directory except the excluded names; false when the path is
// missing or a file, else whether anything was kept.
bool removeDir(const std::string& dirname, const std::vector<std::string>& excludeFiles = {});

}  // namespace dzv
