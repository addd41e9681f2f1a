#pragma once
// What the program does from start to end: data directory, logging, the fatal-error hook, the
// setup hook, the shell's loop, and the "quit" backup at the end.
namespace pos {

// Runs the program under the headless shell on standard input and output; gives the exit code.
int app_run();

}  // namespace pos
