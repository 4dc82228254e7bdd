// The main of every unit-test program. Before any test runs, the system's
// command directories of the run point into a directory of the program's own:
// a test that walks a whole install as root (post-install copies the console
// and the package tools there) must never write into the machine's /usr.
// Fixtures snapshot the run context after this, so the redirection holds for
// every test; a test that sets its own directories still may.
#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/constants.h"
#include "install/postinstall.h"
#include "support/testsupport.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int status = 0;
    {
        dzv::test::TempDir system;
        auto& f = dzv::facts();
        f.USR_BIN_LOCATION = system / "usr/bin";
        f.USR_SBIN_LOCATION = system / "usr/sbin";
        std::filesystem::create_directories(f.USR_BIN_LOCATION);
        std::filesystem::create_directories(f.USR_SBIN_LOCATION);
        dzv::postInstallSettings().usrSbinConsole = f.USR_SBIN_LOCATION + "/console";
        status = RUN_ALL_TESTS();
    }
    return status;
}
