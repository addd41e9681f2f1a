/*
 * Sees to it that two indexes over the stock movements exist, at once when there are no movements
 * and otherwise through a background build. Opening checks by name what is there and at most
 * starts the build, whose runs then call back with rowid ranges until one reaches the end.
 */
#include "core/kept/movement_indexes.hpp"

#include <string>

#include "core/kept/kept_builds.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/stock/count_settles.hpp"

namespace pos {
namespace {

StoreResult<void> make_movement_indexes(Connection& c) {
  return c.execute_batch(std::string(kMovementChangeIndex) + count_movements_index_sql());
}

}  // namespace

StoreResult<bool> movement_index_made(Connection& c, std::string_view name) {
  auto n = c.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = ?1", {std::string(name)});
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

StoreResult<void> create_movement_indexes(Connection& c) {
  if (auto r = c.execute_batch("DROP INDEX IF EXISTS cloud_stock_adjustments_by_change_desc;"); !r) return r;
  bool missing = false;
  for (const auto name : {kMovementsByChangeIndex, kCountMovementsIndex}) {
    auto made = movement_index_made(c, name);
    if (!made) return std::unexpected(made.error());
    // One missing index is enough to go on, as both are made together.
    missing = missing || !*made;
  }
  if (!missing) return {};
  auto state = kept_build_state(c, kMovementIndexesBuild);
  if (!state) return std::unexpected(state.error());
  // Under way since an earlier start: it goes on from its mark.
  if (!state->whole) return {};
  // Over no movements they cost nothing; a build over none would be whole at once without them.
  auto last = c.query_int("SELECT coalesce(max(rowid), 0) FROM cloud_stock_adjustments");
  if (!last) return std::unexpected(last.error());
  if (*last == 0) return make_movement_indexes(c);
  return start_kept_build(c, kMovementIndexesBuild);
}

StoreResult<void> run_movement_indexes_build(Connection& c, std::int64_t, std::int64_t to) {
  // Read afresh in each run, so movements added since the build began count too: with a last rowid
  // of 1200, a run to 1000 makes nothing and one to 1200 makes both.
  auto last = c.query_int("SELECT coalesce(max(rowid), 0) FROM cloud_stock_adjustments");
  if (!last) return std::unexpected(last.error());
  if (to < *last) return {};
  return make_movement_indexes(c);
}

}  // namespace pos
