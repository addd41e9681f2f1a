#include "cloud/sync/engine.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/auth/session.hpp"
#include "cloud/client/running_command.hpp"
#include "cloud/sync/counted_reads.hpp"
#include "cloud/sync/held_stock_pull.hpp"
#include "cloud/sync/images.hpp"
#include "cloud/sync/jobs.hpp"
#include "core/books/business_access.hpp"
#include "cloud/sync/pull_figures.hpp"
#include "cloud/sync/stock_arrivals.hpp"
#include "core/purchasing/po_receipt_sums.hpp"
#include "core/till/registers.hpp"
#include "core/stock/adjustments.hpp"
#include "core/books/local_business.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/store/pulled_versions.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kEngine = "pos_cloud::engine";
constexpr std::string_view kPull = "pos_cloud::pull";
constexpr std::string_view kJobs = "pos_cloud::jobs";
constexpr std::string_view kSignInAgain = "The session has ended. Sign in again when you are online.";

CloudError store_err(const StoreError& e) { return CloudError::store(e); }

// While a pull runs, a delete made here goes on the versions it stored over (core/store/pulled_versions.hpp);
// once it has stored every table it read, or ended, the versions here are trusted again.
struct VersionsPulledOver {
  Store& store;
  ~VersionsPulledOver() {
    auto g = lock_db(store);
    if (auto r = forget_versions_pulled_over(*g); !r) log_warn(kPull, "pulled versions not forgotten: {}", r.error().text);
  }
};

CloudResult<PullSummary> pull_step(SyncEngine& engine, std::string_view token, const PullScope& scope) {
  const VersionsPulledOver pulled_over{*engine.store};
  const auto started = std::chrono::steady_clock::now();
  std::vector<PullTarget> targets;
  for (const auto& t : mirror_tables()) {
    if (auto target = pull_target(t, scope)) targets.push_back(std::move(*target));
  }
  // The orders a changes pull brings name the stock they hold, read after them.
  for (auto& target : targets) {
    if (scope.kind == PullScope::Kind::Changes && target.table->name == "cloud_webshop_orders") target.report_ids = true;
  }
  // The stock figures (products' and batches') come after the movements behind them, and only once
  // those came whole: a figure here that holds a movement this till has not got would be counted
  // from, and the movement put right again by the settle when it came.
  std::vector<PullTarget> figures;
  if (scope.kind == PullScope::Kind::Business &&
      std::ranges::any_of(targets, [](const PullTarget& t) { return t.table->name == "cloud_stock_adjustments"; })) {
    for (auto it = targets.begin(); it != targets.end();) {
      if (it->table->name == "cloud_products" || it->table->name == "cloud_product_inventory") {
        figures.push_back(std::move(*it));
        it = targets.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The tables the cloud keeps no version of, whose rows are only added (movements, ledger rows,
  // payments, lines), are counted: the whole business's pull runs after every sale, and reading
  // years of them each time would be the largest read a till makes. Each is read whole after the
  // counts only when its net is due. A table this pull alone reads from a cursor is read whole, from
  // no cursor, on the same day's turn: a write the cloud makes without a new stamp (a procedure of
  // its own) is never past the cursor.
  if (scope.kind == PullScope::Kind::Business) {
    auto g = lock_db(*engine.store);
    // The figures too: batches go by a cursor of their own, read after the movements.
    std::vector<PullTarget*> every;
    for (auto& target : targets) every.push_back(&target);
    for (auto& target : figures) every.push_back(&target);
    for (PullTarget* each : every) {
      PullTarget& target = *each;
      const bool counted = pulled_by_counts(*target.table);
      if (!counted && !(target.table->business_cursor && !target.table->incremental)) continue;
      auto due = whole_read_due(*g, *target.table, scope.id, clock().now(), engine.tuning.counted_whole_every);
      if (!due) return std::unexpected(store_err(due.error()));
      if (counted) {
        target.counted = true;
        target.net = *due;
      } else if (*due) {
        if (auto r = meta_delete(*g, cursor_key(target.table->name, target.business)); !r) {
          return std::unexpected(store_err(r.error()));
        }
      }
    }
  }
  std::optional<StockArrivals> arrivals;
  if (scope.kind != PullScope::Kind::First) {
    auto g = lock_db(*engine.store);
    // A changes pull reads the movements behind each page of products before storing it, so only a
    // whole business's pull can leave figures the pull did not bring.
    auto before = stock_arrivals_before_pull(*g, scope.id, scope.kind == PullScope::Kind::Business);
    if (!before) return std::unexpected(store_err(before.error()));
    arrivals = std::move(*before);
    for (auto& target : targets) target.arrivals = &*arrivals;
    for (auto& target : figures) target.arrivals = &*arrivals;
  }
  std::atomic<bool> network_lost{false};
  std::atomic<std::size_t> next{0};
  std::mutex m;
  std::vector<std::pair<const PullTarget*, TablePullOutcome>> outcomes;
  // Stage by stage (`pull_stage`): a row another till named is stored before the rows naming it are
  // read, so the version held here of a named row is never newer than the writes read after it. A
  // delete made on a version that came with a naming whose write this pull missed is then refused
  // by the confirm the other till sends after that write (cloud/sync/push.cpp).
  std::ranges::stable_sort(targets, {}, [](const PullTarget& t) { return pull_stage(*t.table); });
  for (std::size_t from = 0; from < targets.size();) {
    const std::size_t stage = pull_stage(*targets[from].table);
    std::size_t to = from;
    while (to < targets.size() && pull_stage(*targets[to].table) == stage) ++to;
    next = from;
    auto worker = [&] {
      for (std::size_t i = next++; i < to; i = next++) {
        auto o = pull_table(targets[i], scope, network_lost, *engine.store, *engine.client, token, engine.tuning.pull);
        std::lock_guard lock(m);
        outcomes.emplace_back(&targets[i], std::move(o));
      }
    };
    {
      std::vector<std::jthread> pool;
      const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(1, engine.tuning.pull_parallel)), to - from);
      for (std::size_t i = 0; i < n; ++i) pool.emplace_back(worker);
    }
    from = to;
  }
  const auto cut = [&](std::string_view point) {
    return scope.kind != PullScope::Kind::First && engine.tuning.pull.cut && engine.tuning.pull.cut(point);
  };
  if (cut("tables")) return std::unexpected(CloudError::other("the pull was cut short"));
  if (!figures.empty()) {
    // Movements this till may not read are behind no figure it could count from.
    const bool movements_came = std::ranges::any_of(outcomes, [](const auto& o) {
      return o.first->table->name == "cloud_stock_adjustments" && (o.second.kind == TablePullOutcome::Kind::Pulled ||
                                                                    o.second.kind == TablePullOutcome::Kind::Refused);
    });
    for (const auto& target : figures) {
      if (!movements_came) break;
      outcomes.emplace_back(&target, pull_table(target, scope, network_lost, *engine.store, *engine.client, token,
                                                engine.tuning.pull));
    }
  }
  if (cut("figures")) return std::unexpected(CloudError::other("the pull was cut short"));
  // An order changed on another till comes with the changes, but the stock it holds (its
  // reservations and their batches) does not: an edit made on it before then would give back or
  // take from a stale copy of what it holds. The held stock of the orders this pull brought comes
  // now too, and only theirs.
  HeldStockPull held_stock;
  if (scope.kind == PullScope::Kind::Changes && !network_lost.load()) {
    // The movements come with the products' pages: where the products did not come, the batches
    // wait for them (the next pull brings both).
    const bool products_came = std::ranges::none_of(outcomes, [](const auto& o) {
      return o.first->table->name == "cloud_products" && o.second.kind != TablePullOutcome::Kind::Pulled;
    });
    for (const auto& [target, o] : outcomes) {
      if (target->table->name != "cloud_webshop_orders" || o.kind != TablePullOutcome::Kind::Pulled || o.written == 0) {
        continue;
      }
      held_stock = pull_held_stock(o.ids, scope.id, network_lost, *engine.store, *engine.client, token,
                                   engine.tuning.pull, 100, products_came);
      break;
    }
    for (std::size_t i = 0; i < held_stock.targets.size(); ++i) {
      outcomes.emplace_back(&held_stock.targets[i], std::move(held_stock.outcomes[i]));
    }
  }
  PullSummary sum;
  sum.tables = targets.size() + figures.size();
  using K = TablePullOutcome::Kind;
  for (const auto& [target, o] : outcomes) {
    const std::string name(target->table->name);
    switch (o.kind) {
      case K::Pulled:
        // Also a counted read the counts sent to the whole: the net is done.
        if (scope.kind == PullScope::Kind::Business && (target->counted || target->table->business_cursor) && o.whole) {
          auto g = lock_db(*engine.store);
          if (auto r = note_whole_read(*g, *target->table, scope.id, clock().now()); !r) {
            return std::unexpected(store_err(r.error()));
          }
        }
        sum.rows += o.rows;
        sum.written += o.written;
        if (o.written > 0 && std::ranges::find(sum.changed, name) == sum.changed.end()) sum.changed.push_back(name);
        if (pulled_from_cursor(*target->table, scope.kind == PullScope::Kind::Business) && o.server_time) {
          auto g = lock_db(*engine.store);
          if (auto r = meta_set(*g, cursor_key(name, target->business), cursor_from_server_time(*o.server_time)); !r) {
            return std::unexpected(store_err(r.error()));
          }
        }
        break;
      case K::Refused:
        sum.refused.push_back(name);
        break;
      case K::SignedOut:
        sum.session_ended = true;
        break;
      case K::Offline:
        break;
      case K::Failed:
        log_warn(kPull, "pull failed: {} table={}", o.error, name);
        sum.failures.emplace_back(name, o.error);
        break;
    }
  }
  // Another till's movements that came down may have moved stock before a count of this till that
  // had not seen them: put right here, and sent on with the next push. Also after a pull that
  // brought none: what came with an earlier pull whose settle never ran (the program stopped
  // between the two) is still past the settle's mark.
  for (const auto& [target, o] : outcomes) {
    if (o.kind != K::Pulled || !target->business || target->table->name != "cloud_stock_adjustments") {
      continue;
    }
    // A few thousand movements a transaction, so the till never waits long behind a first pull's
    // many; each transaction moves the settle's mark with its corrections. A count that cannot be
    // put right now stays as it is and is tried after the next pull; the pull itself went through.
    constexpr std::int64_t kSettleBatch = 2000;
    int corrections = 0;
    for (;;) {
      auto g = lock_db(*engine.store);
      auto tx = Tx::begin(*g);
      if (!tx) return std::unexpected(store_err(tx.error()));
      auto settled = settle_stock_counts(*tx, *target->business, kSettleBatch);
      if (!settled) {
        log_warn(kPull, "stock counts not put right: {}", settled.error().text);
        break;
      }
      if (auto c = tx->commit(); !c) return std::unexpected(store_err(c.error()));
      corrections += settled->corrections;
      if (settled->done) break;
    }
    if (corrections > 0) log_info(kPull, "stock counts put right movements={}", corrections);
  }
  // A step that puts rows right from what the pull brought, in a transaction of its own: refused,
  // it is logged and the pull stands; what it changed is named with the pull's tables.
  const auto settle_step = [&](auto work, std::string_view table, std::string_view failed,
                               std::string_view done) -> std::optional<CloudError> {
    auto g = lock_db(*engine.store);
    auto tx = Tx::begin(*g);
    if (!tx) return store_err(tx.error());
    auto settled = work(*tx);
    if (!settled) {
      log_warn(kPull, "{}: {}", failed, settled.error().text);
      return std::nullopt;
    }
    if (auto c = tx->commit(); !c) return store_err(c.error());
    if (*settled > 0) {
      log_info(kPull, "{} count={}", done, static_cast<std::int64_t>(*settled));
      if (std::ranges::find(sum.changed, std::string(table)) == sum.changed.end()) sum.changed.emplace_back(table);
    }
    return std::nullopt;
  };
  if (scope.kind == PullScope::Kind::Business && !network_lost.load()) {
    // An order received on two tills between syncs: each wrote it from its own copy, while the
    // receipts of both came down. The order takes what its receipts add up to, and the cloud's
    // copy with the next push.
    if (auto e = settle_step([&](Tx& tx) { return settle_order_receipts(tx, scope.id); }, "cloud_purchase_orders",
                             "received orders not added up", "received orders added up from their receipts")) {
      return std::unexpected(std::move(*e));
    }
    // A sale another till booked on the session this till last closed, after its count: the
    // session's figures take it in, and the cloud's copy with the next push.
    if (auto e = settle_step([&](Tx& tx) { return settle_closed_session(tx, scope.id); }, "cloud_register_sessions",
                             "closed register session not worked out again",
                             "closed register session takes in a sale booked on it after its count")) {
      return std::unexpected(std::move(*e));
    }
  }
  // With a table of payment rows pulled whole, the bills and invoices the pull touched take the
  // figures those rows give (and send them on where the cloud's copy says otherwise).
  for (const auto& paid : paid_figures_tables()) {
    const bool whole = std::ranges::any_of(outcomes, [&](const auto& o) {
      return o.first->table->name == paid.payments && o.second.kind == K::Pulled;
    });
    if (!whole) continue;
    // A few hundred rows a transaction, so the till never waits long behind a first pull's many.
    constexpr std::size_t kRefigureBatch = 200;
    std::int64_t changed = 0;
    for (;;) {
      auto g = lock_db(*engine.store);
      auto tx = Tx::begin(*g);
      if (!tx) return std::unexpected(store_err(tx.error()));
      auto done = refigure_pulled_rows(*tx, paid, kRefigureBatch);
      if (!done) return std::unexpected(store_err(done.error()));
      if (auto c = tx->commit(); !c) return std::unexpected(store_err(c.error()));
      changed += done->changed;
      if (done->seen < static_cast<std::int64_t>(kRefigureBatch)) break;
    }
    if (changed > 0 && std::ranges::find(sum.changed, std::string(paid.table)) == sum.changed.end()) {
      sum.changed.emplace_back(paid.table);
    }
  }
  sum.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  sum.offline = network_lost.load();
  if (sum.offline) {
    log_warn(kPull, "pull stopped: the network went rows={}", sum.rows);
  } else {
    log_info(kPull, "pull done what={} tables={} rows={} written={} failed={} seconds={:.3f}", scope_text(scope),
             sum.tables, sum.rows, sum.written, sum.failures.size(), sum.seconds);
  }
  return sum;
}

CloudResult<JobsSummary> jobs_step(SyncEngine& engine, std::string_view token) {
  std::vector<JobRow> jobs;
  {
    auto g = lock_db(*engine.store);
    auto j = pending_jobs(*g, engine.tuning.jobs_per_round);
    if (!j) return std::unexpected(store_err(j.error()));
    jobs = std::move(*j);
  }
  JobsSummary sum;
  for (const auto& job : jobs) {
    {
      // A job withdrawn since the page was read (its record deleted meanwhile) is not sent; one
      // taken is marked, so a withdrawal from now on knows it may reach the cloud.
      auto g = lock_db(*engine.store);
      auto tx = Tx::begin(*g);
      if (!tx) return std::unexpected(store_err(tx.error()));
      auto taken = hand_job_to_runner(*g, job.id);
      if (!taken) return std::unexpected(store_err(taken.error()));
      if (auto committed = tx->commit(); !committed) return std::unexpected(store_err(committed.error()));
      if (!*taken) continue;
    }
    const auto outcome = run_job(*engine.client, *engine.store, token, job);
    using K = JobOutcome::Kind;
    if (outcome.kind == K::SignedOut) {
      sum.session_ended = true;
      break;
    }
    if (outcome.kind == K::Offline) {
      sum.offline = true;
      break;
    }
    auto g = lock_db(*engine.store);
    StoreResult<void> r;
    if (outcome.kind == K::Done) {
      r = mark_job_done(*g, job.id);
      if (r) ++sum.done;
    } else if (outcome.kind == K::Failed) {
      log_warn(kJobs, "the cloud refused a job: {} kind={}", outcome.text, job.kind);
      r = mark_job_failed(*g, job.id, outcome.text);
      if (r) ++sum.failed;
    } else {
      r = job_attempt_failed(*g, job.id, outcome.text);
    }
    if (!r) return std::unexpected(store_err(r.error()));
  }
  if (sum.done + sum.failed > 0) log_info(kJobs, "jobs run done={} failed={}", sum.done, sum.failed);
  return sum;
}

void send_changes(SyncEngine& engine, std::vector<std::string> tables) { engine.data_changed->send(std::move(tables)); }

}  // namespace

bool outcome_session_ended(const RoundOutcome& o) {
  return std::visit([](const auto& s) { return s.session_ended; }, o);
}
bool outcome_offline(const RoundOutcome& o) {
  return std::visit([](const auto& s) { return s.offline; }, o);
}

void LoopWaker::wake(bool asked) {
  std::lock_guard lock(m_);
  asked_ = asked_ || asked;
  if (current_) {
    current_->request_stop();
  } else {
    pending_ = true;
  }
}

LoopWaker::Woke LoopWaker::wait(std::stop_token stop, std::chrono::nanoseconds d) {
  std::stop_source woken;
  {
    std::lock_guard lock(m_);
    if (pending_) {
      pending_ = false;
      return std::exchange(asked_, false) ? Woke::Asked : Woke::Connectivity;
    }
    current_ = &woken;
  }
  std::stop_callback forward(stop, [&] { woken.request_stop(); });
  const bool reached = clock().wait_for(woken.get_token(), d);
  std::lock_guard lock(m_);
  current_ = nullptr;
  if (stop.stop_requested()) return Woke::Stopped;
  if (reached && !woken.stop_requested()) return Woke::Timer;
  pending_ = false;
  return std::exchange(asked_, false) ? Woke::Asked : Woke::Connectivity;
}

std::shared_ptr<SyncEngine> make_sync_engine(std::shared_ptr<Store> store, std::shared_ptr<CloudClient> client,
                                             std::filesystem::path data_dir) {
  auto e = std::make_shared<SyncEngine>();
  e->connectivity = new_connectivity_watch(client->base_url, client->anon_key, client->http);
  e->store = std::move(store);
  e->client = std::move(client);
  e->data_dir = std::move(data_dir);
  return e;
}

void publish_sync_status(SyncEngine& engine, const StatusExtras& extras) {
  std::pair<std::int64_t, std::int64_t> outbox{0, 0}, jobs{0, 0};
  {
    // On a reader: the status is published after every sale, and the till's next commit must not
    // wait behind its counts.
    auto g = read_db(*engine.store);
    if (auto c = outbox_counts(*g)) outbox = *c;
    if (auto c = job_counts(*g)) jobs = *c;
  }
  const auto conn = connectivity_snapshot(*engine.connectivity);
  const bool signed_in = has_session(*engine.client);
  engine.status->modify([&](SyncStatus& s) {
    s.pending = outbox.first;
    s.failed = outbox.second;
    s.jobs_pending = jobs.first;
    s.jobs_failed = jobs.second;
    s.online = conn.online;
    s.offline_since = conn.offline_since;
    s.signed_in = signed_in;
    if (extras.syncing) s.syncing = *extras.syncing;
    if (extras.last_error) s.last_error = *extras.last_error;
    if (extras.last_synced_at) s.last_synced_at = *extras.last_synced_at;
    if (extras.business_id) s.business_id = *extras.business_id;
  });
}

void publish_connectivity(SyncEngine& engine, const Connectivity& c) {
  const auto now = engine.status->get();
  if (now.online == c.online && now.offline_since == c.offline_since) return;
  engine.status->modify([&](SyncStatus& s) {
    s.online = c.online;
    s.offline_since = c.offline_since;
  });
}

void request_sync(SyncEngine& engine) {
  engine.sync_asked.store(true);
  engine.sync_request.wake(true);
}

void refresh_sync_status(SyncEngine& engine, std::optional<std::string> business_id) {
  {
    std::lock_guard lock(engine.business_mutex);
    engine.business = business_id;
  }
  publish_sync_status(engine, StatusExtras{.business_id = business_id});
  request_sync(engine);
}

void mark_reachable(SyncEngine& engine, bool reached) {
  if (reached) {
    set_connectivity(*engine.connectivity, true);
  } else if (has_session(*engine.client)) {
    set_connectivity(*engine.connectivity, false);
  }
}

std::optional<std::string> sync_business_id(SyncEngine& engine) {
  std::lock_guard lock(engine.business_mutex);
  return engine.business;
}

CloudResult<RoundOutcome> run_round_kind(SyncEngine& engine, std::string_view token, const RoundKind& kind) {
  switch (kind.kind) {
    case RoundKind::Kind::Push: {
      auto r = push_outbox(*engine.client, *engine.store, token, engine.tuning.push);
      if (!r) return std::unexpected(r.error());
      return RoundOutcome{std::move(*r)};
    }
    case RoundKind::Kind::Pull: {
      auto r = pull_step(engine, token, kind.scope);
      if (!r) return std::unexpected(r.error());
      return RoundOutcome{std::move(*r)};
    }
    case RoundKind::Kind::Jobs: {
      auto r = jobs_step(engine, token);
      if (!r) return std::unexpected(r.error());
      return RoundOutcome{std::move(*r)};
    }
  }
  return std::unexpected(CloudError::other("unknown round step"));
}

CloudResult<RoundOutcome> sync_with_token(SyncEngine& engine, const RoundKind& kind) {
  auto token = valid_access_token(*engine.client);
  if (!token) return std::unexpected(token.error());
  auto first = run_round_kind(engine, *token, kind);
  if (!first || !outcome_session_ended(*first)) return first;
  auto tokens = current_tokens(*engine.client);
  if (!tokens) return std::unexpected(CloudError::session_ended());
  auto renewed = refresh_session(*engine.client, *tokens);
  if (!renewed) return std::unexpected(renewed.error());
  auto second = run_round_kind(engine, renewed->access_token, kind);
  if (!second) return second;
  if (outcome_session_ended(*second)) return std::unexpected(CloudError::session_ended());
  return second;
}

CloudResult<void> run_sync_cycle(SyncEngine& engine, bool full) {
  // A round a command asks for is the sync's own work, not the command's.
  const OutsideCommand sync_work;
  std::lock_guard round(engine.round_lock);
  if (!has_session(*engine.client)) return {};
  publish_sync_status(engine, StatusExtras{.syncing = true});

  auto body = [&]() -> CloudResult<void> {
    std::vector<std::string> changed;
    auto push = sync_with_token(engine, RoundKind::push());
    if (!push) return std::unexpected(push.error());
    const auto& ps = std::get<PushSummary>(*push);
    // A push that sent nothing learned nothing of the cloud: taking it for a reply would mark an
    // offline till online until the pull after it fails.
    if (ps.offline || ps.pushed + ps.failed > 0 || ps.retry_later) mark_reachable(engine, !ps.offline);
    if (ps.offline) return std::unexpected(CloudError::unreachable());
    if (ps.retry_later) {
      ++engine.push_retry_streak;
    } else {
      engine.push_retry_streak = 0;
    }
    if (ps.pushed > 0) changed.push_back("outbox");
    const std::int64_t pushed = ps.pushed;

    if (full) {
      if (auto tokens = current_tokens(*engine.client)) {
        auto pull = sync_with_token(engine, RoundKind::pull(PullScope::first(session_user_id(*tokens))));
        if (!pull) return std::unexpected(pull.error());
        const auto& s = std::get<PullSummary>(*pull);
        changed.insert(changed.end(), s.changed.begin(), s.changed.end());
        if (s.offline) return std::unexpected(CloudError::unreachable());
      }
    }

    auto business = sync_business_id(engine);
    if (business) {
      auto g = lock_db(*engine.store);
      // A business kept only on this computer pulls nothing; a failing test counts as not local.
      if (auto local = is_local_business(*g, *business); local && *local) business.reset();
    }
    if (business) {
      // A push the cloud refused part of took the refused rows back as the cloud holds them, but
      // not what the cloud holds beside them (the stock another till's edit of an order now holds):
      // the whole business comes, so the next step on them is made on the cloud's copy.
      auto scope = (full || pushed > 0 || ps.refused > 0) ? PullScope::business(*business)
                                                          : PullScope::changes(*business);
      auto pull = sync_with_token(engine, RoundKind::pull(std::move(scope)));
      if (!pull) return std::unexpected(pull.error());
      const auto& s = std::get<PullSummary>(*pull);
      mark_reachable(engine, !s.offline);
      changed.insert(changed.end(), s.changed.begin(), s.changed.end());
      if (s.offline) return std::unexpected(CloudError::unreachable());
    }

    auto jobs = sync_with_token(engine, RoundKind::jobs());
    if (!jobs) return std::unexpected(jobs.error());
    const auto& js = std::get<JobsSummary>(*jobs);
    if (js.offline) {
      mark_reachable(engine, false);
      return std::unexpected(CloudError::unreachable());
    }
    if (js.done + js.failed > 0) changed.push_back("jobs");

    if (auto b = sync_business_id(engine)) {
      cache_logo_image(*engine.client, *engine.store, engine.data_dir, *b);
      cache_signature_images(*engine.client, *engine.store, engine.data_dir, *b);
    }
    if (!changed.empty()) send_changes(engine, std::move(changed));
    return {};
  };

  auto result = body();
  if (result) {
    publish_sync_status(engine, StatusExtras{.syncing = false,
                                             .last_error = std::optional<std::string>(),
                                             .last_synced_at = std::optional<std::string>(now_text())});
  } else if (result.error().kind == CloudError::Kind::Unreachable) {
    publish_sync_status(engine, StatusExtras{.syncing = false});
  } else {
    publish_sync_status(engine, StatusExtras{.syncing = false,
                                             .last_error = std::optional<std::string>(cloud_error_message(result.error()))});
  }
  return result;
}

CloudResult<std::vector<std::string>> pull_business_list(SyncEngine& engine) {
  const OutsideCommand sync_work;
  std::lock_guard round(engine.round_lock);
  auto tokens = current_tokens(*engine.client);
  if (!tokens) return std::unexpected(CloudError::session_ended());
  auto pull = sync_with_token(engine, RoundKind::pull(PullScope::first(session_user_id(*tokens))));
  if (!pull) return std::unexpected(pull.error());
  const auto& s = std::get<PullSummary>(*pull);
  mark_reachable(engine, !s.offline);
  if (s.offline) return std::unexpected(CloudError::unreachable());
  send_changes(engine, s.changed);
  std::vector<std::string> ids;
  {
    // Only the user's own: this computer may also keep the businesses of whoever signed in before.
    auto g = lock_db(*engine.store);
    auto mine = businesses_of_user(*g, session_user_id(*tokens), kEveryRow);
    if (!mine) return std::unexpected(store_err(mine.error()));
    ids = std::move(*mine);
  }
  publish_sync_status(engine, StatusExtras{.last_synced_at = std::optional<std::string>(now_text())});
  return ids;
}

std::chrono::seconds sync_wait(bool online, std::int64_t pending, int retry_streak) {
  if (!online) return std::chrono::seconds(30);
  if (pending <= 0) return std::chrono::seconds(15);
  const int doublings = std::clamp(retry_streak, 0, 5);
  return std::min(std::chrono::seconds(60), std::chrono::seconds(2) * (1 << doublings));
}

void run_sync_loop(std::shared_ptr<SyncEngine> engine, std::optional<std::string> business_id,
                   const SyncCompanions& start_companions, std::stop_token stop) {
  if (business_id) refresh_sync_status(*engine, business_id);
  // Connectivity flips end the loop's wait early, also those that happen during a round.
  on_connectivity_flip(*engine->connectivity, [weak = std::weak_ptr<SyncEngine>(engine)](bool) {
    if (auto e = weak.lock()) e->sync_request.wake(false);
  });
  if (start_companions) start_companions(engine);

  auto last_full_round = clock().now() - std::chrono::seconds(3600);
  bool was_online = false;
  while (!stop.stop_requested()) {
    const auto conn = connectivity_snapshot(*engine->connectivity);
    const bool online = conn.online;
    publish_connectivity(*engine, conn);
    if (online) {
      const bool asked = engine->sync_asked.exchange(false);
      const bool full = asked || clock().now() - last_full_round > std::chrono::seconds(300) || !was_online;
      auto r = run_sync_cycle(*engine, full);
      if (r) {
        if (full && has_session(*engine->client)) last_full_round = clock().now();
      } else if (r.error().kind == CloudError::Kind::Unreachable) {
        if (asked) engine->sync_asked.store(true);
      } else if (r.error().kind == CloudError::Kind::SessionEnded) {
        log_warn(kEngine, "the session ended; the app must sign in again");
        publish_sync_status(*engine, StatusExtras{.last_error = std::optional<std::string>(std::string(kSignInAgain))});
      } else {
        log_warn(kEngine, "sync round failed: {}", cloud_error_message(r.error()));
      }
    } else {
      publish_sync_status(*engine);
    }
    was_online = online;
    // The wait asks only whether anything waits: counting a long offline shop's outbox after every
    // sale cost more than the sale.
    std::int64_t pending = 0;
    {
      auto g = read_db(*engine->store);
      if (auto any = outbox_has_pending(*g)) pending = *any ? 1 : 0;
    }
    const auto woke = engine->sync_request.wait(stop, sync_wait(online, pending, engine->push_retry_streak.load()));
    if (woke == LoopWaker::Woke::Stopped) break;
    if (woke == LoopWaker::Woke::Asked) log_info(kEngine, "sync asked for");
  }
  // The loop renews the session while the program runs and ends as it quits, after its last
  // renewal: a renewal the credential store refused is kept now, or the next start finds a
  // refresh token the cloud has rotated away and is signed out.
  keep_held_session(*engine->client);
}

}  // namespace pos
