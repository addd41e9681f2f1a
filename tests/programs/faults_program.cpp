// The program with commands and schemes made to fail on purpose: the tests that drive it show that
// a failure inside one call is answered and the program goes on, and that a fatal error reaches
// the log file before the program ends. Built for the tests only.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/shell.hpp"
#include "app/start.hpp"
#include "core/util/log.hpp"

namespace {

using namespace pos;

CommandResult throws_a_std_exception(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  throw std::runtime_error("broke on purpose");
}

CommandResult throws_something_else(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) { throw 42; }

// An exception nobody catches, on a thread of its own: the program ends. The log file's queue is
// filled first (with the console silenced), so the failure's line waits behind many others and
// reaches the file only if the program waits for its writer before it ends.
CommandResult ends_the_program(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  if (!std::freopen("/dev/null", "w", stderr)) return command_error("stderr");
  for (int i = 0; i < 20000; ++i) log_warn("faults", "a line before the failure {}", i);
  std::thread([] { throw std::runtime_error("a worker thread broke on purpose"); }).detach();
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return command_ok(Json(nullptr));
}

CommandFn failing_commands(std::string_view name) {
  if (name == "settings") return &throws_a_std_exception;       // a task
  if (name == "update_status") return &throws_a_std_exception;  // answered at once, on the reading thread
  if (name == "sync_status") return &throws_something_else;
  if (name == "needs_attention") return &ends_the_program;
  return nullptr;
}

void failing_schemes(AppHandle& handle) {
  // "boom" fails in its handler; "later" in the work its handler hands to the runtime.
  handle.shell().register_scheme("boom", [](const SchemeRequest&, SchemeResponder) {
    throw std::runtime_error("the scheme broke on purpose");
  });
  Runtime* runtime = &handle.runtime();
  handle.shell().register_scheme("later", [runtime](const SchemeRequest&, SchemeResponder respond) {
    runtime->post([respond] { throw std::runtime_error("the scheme's work broke on purpose"); });
  });
}

}  // namespace

int main() { return pos::app_run(pos::ProgramHooks{&failing_commands, &failing_schemes}); }
