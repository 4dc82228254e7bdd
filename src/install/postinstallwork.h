// The small helpers that post-install's modules share: answers, registry
// values, the installed packages, directories, running programs and links.
// Internal to install/postinstall*.cpp.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/process.h"
#include "foundation/utils.h"
#include "installmodel/answers.h"
#include "installmodel/services.h"

namespace dzv::postinstallwork {

// Something stands at the path (also a dangling link).
bool anythingAt(const std::string& path);
bool writable(const std::string& path);
bool patched(const std::string& flag);
AnswerValue answer(const std::string& name);
std::optional<std::string> answerStr(const std::string& name);
// A list answer, or a comma-separated text, as trimmed package ids.
std::vector<std::string> answerIds(const std::string& name);
bool hasItem(const std::vector<std::string>& list, const std::string& item);
std::optional<InstanceDirs> instanceDirs();
std::optional<std::string> registryValue(const std::string& key, const std::string& name);
std::vector<std::string> installedPackages();
bool packageInstalled(const std::string& pkg);
std::string dBaseHome(const InstanceDirs& d);
bool perTypeMode();
// A path from the answers or the registry that the installer will create:
// absolute, normalised and not a system directory.
std::optional<std::string> creatableDir(const std::string& path);
// Makes a directory when missing; false (logged) on failure.
bool makeDir(const std::string& path);
bool makeDirFromAnswer(const std::string& field);

bool succeeded(const CommandResult& o);
std::string codeOf(const CommandResult& o);

// Package scripts run with the script time limit, the product's tools with the tool time limit.
RunOptions scriptRun(bool independent = false);
CommandResult run(const std::vector<std::string>& argv, const RunOptions& how = scriptRun());
RunOptions toolRun();
RunOptions inDir(const std::string& dir, bool independent = false);
// The argument vector of a shell script run through <install>/ksh when that exists.
std::vector<std::string> throughKsh(const InstanceDirs& d, const std::string& script,
                                    const std::vector<std::string>& args);
std::string platformName();
std::optional<std::string> brandScriptName();
std::string homeDir();
// Removes a link or file; false (logged) on failure.
bool removePath(const std::string& path);
bool linkPath(const std::string& target, const std::string& link);
// Copies a program to a command directory with mode 0755.
bool copyTool(const std::string& src, const std::string& dest);
bool callHook(const std::function<bool(const std::string&)>& hook, const std::string& what,
              const std::string& arg);

}  // namespace dzv::postinstallwork
