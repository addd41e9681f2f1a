#pragma once
// Two indexes of the stock movements a store of an older version lacks: the movements by change
// (the list's change sorts, catalogue_pages.hpp) and this till's count movements (the count
// settles, count_settles.hpp). Each is one CREATE INDEX over every movement's document, seconds on
// a large store, so it is not made while such a store opens: the open registers the build
// "movement indexes" (kept_builds.hpp) and its last run makes both. SQLite makes an index in one
// statement, so that run holds the store's lock for as long as the index takes (half a second
// at 200,000 movements); the runs before it only move the mark. Until an index is there its
// readers take the plans they take without it, with the same answers. A store without movements
// gets them at open.
#include <cstdint>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

inline constexpr std::string_view kMovementIndexesBuild = "movement indexes";

// Makes the two indexes where there are no movements, else starts their build where one is
// missing and the build is not under way; drops the index an older store holds beside them.
StoreResult<void> create_movement_indexes(Connection& c);

// The build's run: both indexes once it reaches the movements' last rowid.
StoreResult<void> run_movement_indexes_build(Connection& c, std::int64_t from, std::int64_t to);

// Whether the index `name` is in the store, read in the caller's transaction.
StoreResult<bool> movement_index_made(Connection& c, std::string_view name);

}  // namespace pos
