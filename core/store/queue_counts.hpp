#pragma once
// The outbox's and the jobs' counts of entries waiting and failed, kept by triggers in the same
// transaction as every write of an entry. The sync status shows them after every sale, and a shop
// long offline (or never signed in) keeps every change it makes waiting: counting them each time
// grew with the queue, a core's worth of work beside the till after a few weeks offline.

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/store/store.hpp"

namespace pos {

// At open: where the counts or any of their triggers are missing (a store made before them, or
// whose queue was made again), makes them all again and counts the entries the store holds, in
// one transaction.
StoreResult<void> keep_queue_counts(Connection& c);

// (pending, failed) of the queue "outbox" or "jobs", from the kept counts.
StoreResult<std::pair<std::int64_t, std::int64_t>> kept_queue_counts(Connection& c, std::string_view queue);

}  // namespace pos
