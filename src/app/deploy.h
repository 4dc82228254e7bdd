// The program: the Deploy run (sub-command dispatch) and the start-up that
// precedes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/argparse.h"

namespace dzv {

// Constructing a Deploy runs the whole command line: it parses the
// sub-command, runs it (and its finishing sequence) and records the exit
// status; nothing is left to do but to return exitStatus() from main.
class Deploy {
public:
    explicit Deploy(std::vector<std::string> argv);

    // EXIT_OK, EXIT_FAILED, EXIT_OPTION_ERROR or EXIT_ABORTED (see processExitStatus
    // for the shell's view).
    int exitStatus() const { return status_; }

private:
    void run();
    // Parses the words behind the sub-command; prints help (exit 0) or the
    // usage error (exit 2) and ends the run when asked.
    ParsedArgs parseOrExit(const ArgParser& parser, const std::vector<std::string>& words) const;

    void install();
    void upgrade();
    void recover();
    void uninstall();
    void cleanup();
    void installupdates();
    void removeupdates();
    void nlpkgchg();
    void custompackage();
    void restartservices();
    void checkcrc();
    void show_nldb();

    std::vector<std::string> argv_;
    std::vector<std::string> args_;  // the words behind the sub-command
    std::string command_;
    int status_ = 0;
};

// The status as the shell sees it: -1 becomes 255.
int processExitStatus(int status);

// The program: start-up, then one Deploy run; returns the process exit status.
int dodazivevaMain(int argc, char** argv);

}  // namespace dzv
