#pragma once
// Starting this program again in place (after a restore was arranged): the same executable with
// the argument vector it was started with.
#include <functional>
#include <string>

namespace pos {

// Replaces the running program; gives the system's error text only when it could not.
using Relauncher = std::function<std::string()>;

// The relauncher `relaunch_program` uses; an empty one restores the real one. For tests.
void set_relauncher(Relauncher r);

// Runs the relauncher; returns only when the program could not be started again.
std::string relaunch_program();

}  // namespace pos
