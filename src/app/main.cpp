#include <csignal>

#include "app/deploy.h"

int main(int argc, char** argv) {
    // A reader that went away (a program's standard input, a closed console pipe) is a
    // write error to report, never the end of the installer. Programs started from here get
    // the default action back (see runCommand).
    std::signal(SIGPIPE, SIG_IGN);
    return dzv::dodazivevaMain(argc, argv);
}
