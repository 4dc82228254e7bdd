// The program's wiring: every hook table of the installer's modules is
// connected here, once, at start-up, and checked: a hook that nothing
// connects stops the program before any work starts, naming the hook, rather
// than being skipped when its step comes.
#pragma once

#include <string>
#include <vector>

namespace dzv {

// Connects every hook of every hook table to the program's implementations.
void connectHooks();

// The hooks that are not connected, each as "<table>.<hook>", in table order.
std::vector<std::string> unconnectedHooks();

// Throws std::runtime_error naming every unconnected hook.
void requireHooksConnected();

}  // namespace dzv
