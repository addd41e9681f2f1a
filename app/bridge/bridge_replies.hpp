#pragma once
// The return path of requests the backend puts to the front end: a requester registers an id and
// waits; the front end answers with the `bridge_reply` command, which hands (ok, value) over.
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "app/dispatch/dispatch.hpp"
#include "core/json/json.hpp"

namespace pos {

class Shell;

struct BridgeAnswer {
  bool ok = false;
  Json value;
};

class PendingReplies {
 public:
  // Waits for the answer to `id` (a second call for the same id replaces the first waiter).
  std::future<BridgeAnswer> expect(std::uint64_t id);
  // Hands the answer to the waiter of `id` and forgets it; false when nobody waits for it. A
  // waiter that gave up (dropped its future) simply never reads it.
  bool deliver(std::uint64_t id, BridgeAnswer answer);
  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::promise<BridgeAnswer>> pending_;
};

// The registry registered with a shell by a requester that needs it; none until then.
void manage_pending_replies(const Shell& shell, std::shared_ptr<PendingReplies> replies);
std::shared_ptr<PendingReplies> pending_replies(const Shell& shell);

// `bridge_reply` {id, ok, value}: null in every case that gets past argument reading.
CommandResult cmd_bridge_reply(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
