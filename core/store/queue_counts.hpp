#pragma once
// The outbox's and the jobs' counts of entries waiting and failed, kept by triggers in the same
// transaction as every write of an entry. The sync status shows them after every sale, and a shop
// long offline (or never signed in) keeps every change it makes waiting: counting them each time
// grew with the queue, a core's worth of work beside the till after a few weeks offline.

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/store/store.hpp"

struct sqlite3;

namespace pos {

// The background builds (kept_builds.hpp) that count a queue's entries where the counts were
// missing, a run of entry ids at a time.
inline constexpr std::string_view kOutboxCountsBuild = "outbox counts";
inline constexpr std::string_view kJobCountsBuild = "job counts";

// At open: where the counts or any of their triggers are missing (a store made before them, or
// whose queue was made again), makes them all again at zero and starts the two builds, which
// count the entries the store holds in the background.
StoreResult<void> keep_queue_counts(Connection& c);
StoreResult<void> run_outbox_counts_build(Connection& c, std::int64_t from, std::int64_t to);
StoreResult<void> run_job_counts_build(Connection& c, std::int64_t from, std::int64_t to);

// The triggers' functions, on every connection that opens the store.
int register_queue_counts_functions(sqlite3* db);
// A transaction's entries counted once, at its commit (`Tx` calls these): at its begin, before its
// COMMIT, and at its end either way.
void queue_counts_at_begin(Connection& c);
StoreResult<void> queue_counts_at_commit(Connection& c);
void queue_counts_at_end(Connection& c);

// (pending, failed) of the queue "outbox" or "jobs", from the kept counts (and, while they are
// being made, the entries the build has not reached).
StoreResult<std::pair<std::int64_t, std::int64_t>> kept_queue_counts(Connection& c, std::string_view queue);

}  // namespace pos
