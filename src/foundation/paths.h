// Path text and file-system look-ups shared by every layer. The look-ups never
// throw: a path that cannot be examined reads as absent.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace dzv {

// "a" + "b" = "a/b" without doubling the separator; an empty part adds
// nothing ("a" + "" = "a", "" + "b" = "b").
std::string joinPath(std::string_view a, std::string_view b);
// `dir` as a directory followed by `name`: "a" + "b" = "a/b", "a/" + "b" =
// "a/b", and "a" + "" = "a/"; an empty `dir` gives `name` alone.
std::string appendToDir(std::string_view dir, std::string_view name);
// `file` itself when it is absolute, else appendToDir(dir, file).
std::string joinUnlessAbsolute(std::string_view dir, std::string_view file);

// Following a link at the path.
bool pathExists(const std::string& path);
bool isDir(const std::string& path);
bool isRegularFile(const std::string& path);
// The path itself, not what a link there points to (a dangling link exists).
bool existsNoFollow(const std::string& path);
bool isDirNoFollow(const std::string& path);
bool isRegularFileNoFollow(const std::string& path);
bool isLink(const std::string& path);

// Names of a directory's entries, sorted; empty when it cannot be listed.
std::vector<std::string> listDir(const std::string& dir);

// True when `child` equals `parent` or lies below it (whole components, after
// lexical normalization; a trailing "/" of the parent does not count).
bool isSameOrBelow(const std::filesystem::path& child, const std::filesystem::path& parent);

}  // namespace dzv
