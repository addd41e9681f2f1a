/*
 * Matches answers from the front end with the backend code waiting for them. A requester calls
 * `expect` and gets a future for its id; the reply command looks up the shell's registry and calls
 * `deliver`, which fulfils the promise. One mutex guards the map of ids, and an entry is erased as
 * it is answered, so a repeated answer finds no waiter.
 */
#include "app/bridge/bridge_replies.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/bridge/shell_states.hpp"

namespace pos {

std::future<BridgeAnswer> PendingReplies::expect(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto& slot = pending_[id];
  // Assigning a fresh promise destroys an earlier unanswered one under this id; its future then
  // fails with broken_promise instead of waiting forever.
  slot = std::promise<BridgeAnswer>();
  return slot.get_future();
}

bool PendingReplies::deliver(std::uint64_t id, BridgeAnswer answer) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return false;
  auto promise = std::move(it->second);
  pending_.erase(it);
  promise.set_value(std::move(answer));
  return true;
}

std::size_t PendingReplies::waiting() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

void manage_pending_replies(const Shell& shell, std::shared_ptr<PendingReplies> replies) {
  ShellStates<PendingReplies>::manage(shell, std::move(replies));
}

std::shared_ptr<PendingReplies> pending_replies(const Shell& shell) { return ShellStates<PendingReplies>::get(shell); }

CommandResult cmd_bridge_reply(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs& args) {
  // The dispatch has read the three keys by the table: an unsigned 64-bit id, a flag, any value.
  const auto id = args.at(0).get<std::uint64_t>();
  const bool ok = args.at(1).get<bool>();
  if (auto replies = pending_replies(handle.shell())) replies->deliver(id, BridgeAnswer{ok, args.at(2)});
  return command_ok(Json(nullptr));
}

}  // namespace pos
