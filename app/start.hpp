#pragma once
// What the program does from start to end: data directory, logging, the fatal-error hook, the
// setup hook, the shell's loop, and the "quit" backup at the end.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/dispatch/command_fn.hpp"

namespace pos {

class CredentialStore;
class HttpClient;
class ProgramShell;

// Builds the shell the program runs under; the reason when it cannot be built.
using ShellMaker = std::expected<std::unique_ptr<ProgramShell>, std::string> (*)();

// What a test program changes in the program it runs (to make a command or a scheme fail on
// purpose); the shipped program changes nothing.
struct ProgramHooks {
  CommandOverride commands = nullptr;
  // Called once the shell and the program's own schemes exist, before the first line is read.
  void (*on_start)(AppHandle& handle) = nullptr;
  // Where the session is kept (given the data directory) and the cloud calls' HTTP client, in
  // place of the system's; none keeps the real ones.
  std::shared_ptr<CredentialStore> (*credentials)(const std::filesystem::path& data_dir) = nullptr;
  std::shared_ptr<HttpClient> (*make_http)() = nullptr;
  // The shell; none: the headless shell on standard input and output.
  ShellMaker make_shell = nullptr;
};

// Runs the program under the hooks' shell (the headless one on standard input and output unless
// they name another); gives the exit code.
int app_run(const ProgramHooks& hooks = {});

}  // namespace pos
