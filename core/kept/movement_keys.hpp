#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The stock movements' keys the movements list's change sorts and the stock count settles walk,
// kept in two narrow tables beside the documents in place of two indexes on them:
// - movement_change_keys: per movement of a business with an id, its change as the change sorts
//   order it, its id as its shaped key (order_keys.hpp), its rowid and the day its time begins with
//   as a number, keyed in the sorts' order (business, change, id), the business by the small number
//   movement_key_shops gives it;
// - stock_count_keys: per count movement (kStockCountMark), its rowid, the business's number, the
//   till that counted, the product and the time as the documents hold them, with an index in the
//   settles' order (business, till, product, time).
// An index on the documents is made in one statement that reads every movement, which held the
// store's lock for seconds on a big shop, so a store without these tables gets them empty with
// their triggers on and filled in the background (kept_builds.hpp) a run of rowids at a time;
// until the build is whole the sorts and the settles read the documents, with the same answers.
// The change keys of a build begun so are made after its runs, in their own order
// (`KeptSortedRows`: a run's keys fell each on a page of its own), movement_change_keys_reach
// saying how far.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/kept/kept_numbers_of.hpp"
#include "core/store/list_dates.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kMovementKeysBuild = "movement keys";
inline constexpr std::string_view kMovementChangeKeys = "movement_change_keys";
inline constexpr std::string_view kMovementKeyShops = "movement_key_shops";
inline constexpr std::string_view kStockCountKeys = "stock_count_keys";
inline constexpr std::string_view kMovementChangeKeysReach = "movement_change_keys_reach";
// The movements a chunk of the sorted change keys reads (`movement_change_keys_sorted`).
inline constexpr std::int64_t kChangeKeysChunk = 500'000;

// The businesses of the keys by the small number the keys name them by; the number of the business
// bound as ?1 (NULL for one without movements kept) is kept::number_of_bound_sql(kMovementShopNumbers).
inline constexpr kept::NumberedColumn kMovementShopColumns[] = {{"business_id", "TEXT NOT NULL"}};
inline constexpr kept::NumbersTable kMovementShopNumbers{kMovementKeyShops, "shop", kMovementShopColumns};

// The day of a movement's stored time `{0}` as the change keys hold it: its number of days from
// 1970-01-01 when the time is a text beginning with a day of the calendar ("YYYY-MM-DD", as the
// figures by day read it), so the numbers compare as those texts do, in two bytes where the digits
// YYYYMMDD took four; else NULL (a text of a day the calendar has not, "2026-02-30", is read from
// its document as a time of no day is).
inline constexpr std::string_view kMovementKeyDay =
    "CASE WHEN typeof({0}) = 'text' AND {0} GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' AND "
    "date(julianday(substr({0}, 1, 10))) = substr({0}, 1, 10) THEN CAST(julianday(substr({0}, 1, 10)) - 2440587.5 AS INTEGER) END";

// " AND ..." over the change keys: the movements of a list's period (`sides`, as the list's date
// filter gives them), answering as that filter does over the documents' times. A key of a day
// between the bounds' days is settled by its day; one on a bound's own day, or without a day, by
// its document's time. Binds the bounds' texts after `w`'s parameters.
std::string movement_keys_period_sql(const LocalTimeSides& sides, WhereClause& w);

// Creates the tables and their triggers where any is missing (the build begun over the
// movements already here), and drops the indexes they replace where a store still has them.
StoreResult<void> create_movement_keys(Connection& c);

// The build's run: the keys of the movements of rowids in (from, to].
StoreResult<void> run_movement_keys_build(Connection& c, std::int64_t from, std::int64_t to);

// Whether the keys hold every movement, read in the caller's transaction.
StoreResult<bool> movement_keys_whole(Connection& c);

struct KeptSortedRows;
// The change keys made in their order after the build's runs.
const KeptSortedRows& movement_change_keys_sorted();

}  // namespace pos
