/*
 * Marks, per thread, which command is running and whether a paged read or a write's read-back is
 * under way, and reports requests to one process-wide watcher. Each guard saves the previous mark
 * when built and puts it back when destroyed, so scopes nest but must end in reverse order on the
 * thread that began them. `hold` gathers keys for the innermost command and `answered_done`
 * forgets them; a command destroyed without it leaves them held.
 */
#include "cloud/client/running_command.hpp"

#include <atomic>

#include "cloud/client/unconfirmed_writes.hpp"

namespace pos {
namespace {
thread_local RunningCommand* running_command_here = nullptr;
thread_local bool paged_read_here = false;
thread_local bool write_read_back_here = false;
// Incremented before use, so the first command gets 1 and 0 stays free to mean "no command", as
// `id_for` uses it.
std::atomic<std::uint64_t> running_command_serials{0};
CommandSendWatch& command_send_watch() {
  static CommandSendWatch watch;
  return watch;
}
}  // namespace

RunningCommand::RunningCommand(std::string_view name, std::optional<std::string> business)
    : name_(name), business_(std::move(business)), serial_(++running_command_serials), outer_(running_command_here) {
  running_command_here = this;
}

RunningCommand::~RunningCommand() { running_command_here = outer_; }

void RunningCommand::answered_done() {
  // `held_` has plain pointers, so each `UnconfirmedWrites` must outlive the command.
  for (auto& [writes, key] : held_) writes->forget(key);
  held_.clear();
}

const RunningCommand* RunningCommand::current() { return running_command_here; }

bool RunningCommand::hold(UnconfirmedWrites& writes, std::string key) {
  RunningCommand* run = running_command_here;
  if (!run) return false;
  run->held_.emplace_back(&writes, std::move(key));
  return true;
}

OutsideCommand::OutsideCommand() : outer_(running_command_here) { running_command_here = nullptr; }
OutsideCommand::~OutsideCommand() { running_command_here = outer_; }

PagedRead::PagedRead() : outer_(paged_read_here) { paged_read_here = true; }
PagedRead::~PagedRead() { paged_read_here = outer_; }
bool PagedRead::active() { return paged_read_here; }

WriteReadBack::WriteReadBack() : outer_(write_read_back_here) { write_read_back_here = true; }
WriteReadBack::~WriteReadBack() { write_read_back_here = outer_; }

void watch_command_sends(CommandSendWatch watch) { command_send_watch() = std::move(watch); }

void note_command_send(std::string_view method, std::string_view url, bool writes) {
  const RunningCommand* run = running_command_here;
  const CommandSendWatch& watch = command_send_watch();
  if (!run || !watch) return;
  // A `WriteReadBack` does not clear an outer paged mark, so both are tested: paged alone gives
  // true, paged within a read-back false.
  watch(CommandSend{run->name(), std::string(method), std::string(url), writes,
                    paged_read_here && !write_read_back_here});
}

}  // namespace pos
