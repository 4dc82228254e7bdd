// A temporary directory of one fuzzing process (under $TMPDIR, else /tmp), made
// with mkdtemp on first use and removed with everything in it when the process
// exits. Parallel runs never share files.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/logger.h"

namespace dzv::fuzz {

inline const std::string& runDir() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string* dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string path = std::string(base && *base ? base : "/tmp") + "/dzv-fuzz-XXXXXX";
        if (!::mkdtemp(path.data())) std::abort();
        auto* d = new std::string(path);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(runDir(), ec);
        });
        return d;
    }();
    return *dir;
}

// The process-wide log, at CRITICAL level, in the run's directory.
inline void quietLog() {
    static const bool done = [] {
        std::filesystem::create_directory(runDir() + "/logs");
        dzv::setLog(std::make_shared<dzv::UnixInstallLogger>(runDir() + "/logs", std::string("install.log"),
                                                             std::string("CRITICAL"), false));
        return true;
    }();
    (void)done;
}

}  // namespace dzv::fuzz
