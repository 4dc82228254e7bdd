#pragma once

namespace dzv {

// The program: start-up, then one Deploy run; returns the process exit status.
int dodazivevaMain(int argc, char** argv);

}  // namespace dzv
