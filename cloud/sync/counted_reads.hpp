#pragma once
// The pull of a table the cloud keeps no version of, whose rows are only ever added (and some
// removed): the cloud's exact count of the rows against those held here that the cloud has too
// says how many this till lacks, so years of history are not read at every pull.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/registry.hpp"
#include "core/store/store.hpp"
#include "core/util/clock.hpp"

namespace pos {

// Whether a whole business's pull of `table` goes by the counts.
bool pulled_by_counts(const MirrorTable& table);

// Whether rows of `table` can go from the cloud (a payment taken back, a bill's lines written
// again): its ids are read at each pull to say which went, since one gone and one added leave the
// count as it was.
bool rows_can_go(const MirrorTable& table);

// The condition (on the mirror table, `?1` the business id) of the rows of the business held here.
// `alias` names the table in the statement, when it has one.
std::string rows_of_business_condition(const MirrorTable& table, std::string_view alias = {});

// How many rows of the business held here the cloud has too: those held less those whose insert
// waits to be sent. Movements of `products` only when given.
StoreResult<std::int64_t> rows_held_from_cloud(Connection& c, const MirrorTable& table, const std::string& business_id,
                                               const std::vector<std::string>* products = nullptr);

// Of `ids` (rows the cloud gave), how many the held count above leaves out: not held here, or
// held with their insert still waiting (one whose answer was lost).
StoreResult<std::int64_t> rows_found_not_counted(Connection& c, const MirrorTable& table,
                                                 const std::set<std::string>& ids);

// Counts can hide a missing row (one held here that the cloud lacks evens out one this till
// lacks), so a whole business's pull reads every row by key now and then:
// when none was read so since `every` before `now`, or the time kept is after `now` (the clock was
// set back). The time is kept in the store, so a restart does not put it off or bring it on.
StoreResult<bool> whole_read_due(Connection& c, const MirrorTable& table, const std::string& business_id,
                                 TimePoint now, std::chrono::seconds every);
StoreResult<void> note_whole_read(Connection& c, const MirrorTable& table, const std::string& business_id,
                                  TimePoint at);

}  // namespace pos
