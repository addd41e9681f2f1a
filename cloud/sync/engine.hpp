#pragma once
// The sync engine: rounds that push the outbox, pull the mirror tables and run the queued jobs,
// the status the front end shows, and the loop that runs rounds as connectivity allows.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/client/cloud_client.hpp"
#include "cloud/sync/connectivity.hpp"
#include "cloud/sync/pull.hpp"
#include "cloud/sync/push.hpp"
#include "cloud/sync/sync_status.hpp"
#include "core/runtime/channels.hpp"
#include "core/store/store.hpp"

namespace pos {

struct PullSummary {
  std::vector<std::string> changed;  // tables with rows written, in the order their pulls ended
  std::vector<std::string> refused;  // answered 403 or 404
  std::vector<std::pair<std::string, std::string>> failures;
  std::uint64_t tables = 0;
  std::uint64_t rows = 0;
  std::uint64_t written = 0;
  double seconds = 0;
  bool offline = false;
  bool session_ended = false;
};

struct JobsSummary {
  std::int64_t done = 0;
  std::int64_t failed = 0;
  bool offline = false;
  bool session_ended = false;
};

struct RoundKind {
  enum class Kind { Push, Pull, Jobs };
  Kind kind = Kind::Push;
  PullScope scope;  // Pull only
  static RoundKind push() { return {Kind::Push, {}}; }
  static RoundKind pull(PullScope s) { return {Kind::Pull, std::move(s)}; }
  static RoundKind jobs() { return {Kind::Jobs, {}}; }
};

using RoundOutcome = std::variant<PushSummary, PullSummary, JobsSummary>;
bool outcome_session_ended(const RoundOutcome& o);
bool outcome_offline(const RoundOutcome& o);

// The loop's one stored wake-up: a wake while the loop is busy ends its next wait at once.
class LoopWaker {
 public:
  enum class Woke { Timer, Asked, Connectivity, Stopped };
  void wake(bool asked);
  // Waits `d` on the process clock, or until woken or `stop`.
  Woke wait(std::stop_token stop, std::chrono::nanoseconds d);

 private:
  std::mutex m_;
  std::stop_source* current_ = nullptr;
  bool pending_ = false;
  bool asked_ = false;
};

struct SyncTuning {
  PushLimits push;
  PullOptions pull;
  int pull_parallel = 6;
  std::int64_t jobs_per_round = 20;
  // A whole business's pull counts the rows of the tables the cloud keeps no version of (movements,
  // ledger rows, payments) and reads only those this till lacks; each such table is read whole by
  // key once in this while, so a row the counts hid still comes and one removed still goes.
  std::chrono::seconds counted_whole_every{std::chrono::hours(24)};
};

struct SyncEngine {
  std::shared_ptr<Store> store;
  std::shared_ptr<CloudClient> client;
  std::shared_ptr<ConnectivityWatch> connectivity;
  std::filesystem::path data_dir;
  std::shared_ptr<Watch<SyncStatus>> status = std::make_shared<Watch<SyncStatus>>(SyncStatus{});
  std::shared_ptr<Broadcast<std::vector<std::string>>> data_changed =
      std::make_shared<Broadcast<std::vector<std::string>>>(64);
  LoopWaker sync_request;
  std::atomic<bool> sync_asked{false};
  // Rounds in a row whose push the cloud asked to send again later; the loop waits longer for each.
  std::atomic<int> push_retry_streak{0};
  std::mutex round_lock;
  SyncTuning tuning;

  std::mutex business_mutex;
  std::optional<std::string> business;
};

std::shared_ptr<SyncEngine> make_sync_engine(std::shared_ptr<Store> store, std::shared_ptr<CloudClient> client,
                                             std::filesystem::path data_dir);

// Status writes. Extras left empty keep their field; a present extra sets it (also to none).
struct StatusExtras {
  std::optional<bool> syncing;
  std::optional<std::optional<std::string>> last_error;
  std::optional<std::optional<std::string>> last_synced_at;
  std::optional<std::optional<std::string>> business_id;
};
void publish_sync_status(SyncEngine& engine, const StatusExtras& extras = {});
// Copies online and offlineSince; notifies only when one of them changed.
void publish_connectivity(SyncEngine& engine, const Connectivity& c);
void request_sync(SyncEngine& engine);
void refresh_sync_status(SyncEngine& engine, std::optional<std::string> business_id);
void mark_reachable(SyncEngine& engine, bool reached);
std::optional<std::string> sync_business_id(SyncEngine& engine);

// One step of a round with a valid token.
CloudResult<RoundOutcome> run_round_kind(SyncEngine& engine, std::string_view token, const RoundKind& kind);
// The same with a token made valid first, renewing the session once when the cloud refuses it.
CloudResult<RoundOutcome> sync_with_token(SyncEngine& engine, const RoundKind& kind);
// One whole round under the round lock.
CloudResult<void> run_sync_cycle(SyncEngine& engine, bool full);
// The user-level tables pulled at once; the ids of the local businesses the signed-in user owns or
// holds a member row of, by name.
CloudResult<std::vector<std::string>> pull_business_list(SyncEngine& engine);

// What the loop starts beside itself (forwarders, connectivity watcher, photo cache).
using SyncCompanions = std::function<void(const std::shared_ptr<SyncEngine>&)>;
// The loop's body; returns only when `stop` is requested.
void run_sync_loop(std::shared_ptr<SyncEngine> engine, std::optional<std::string> business_id,
                   const SyncCompanions& start_companions, std::stop_token stop);

// The loop's wait after a pass: while entries wait, 2 s, doubled for each round in a row whose push
// was asked to retry later (429 asks to slow down, 5xx is busy), up to 60 s.
std::chrono::seconds sync_wait(bool online, std::int64_t pending, int retry_streak = 0);

}  // namespace pos
