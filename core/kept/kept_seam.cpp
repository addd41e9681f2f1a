// The kept engine's answers to the store's seam (core/store/kept_seam.hpp): the store names no
// figure, this file names those the store's own machinery must meet (the indexes they replace, the
// search they fold after a sale's movements).
#include "core/store/kept_seam.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/kept/background_runs.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_left_out.hpp"
#include "core/kept/kept_local_time.hpp"
#include "core/kept/kept_objects.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/kept/order_keys.hpp"
#include "core/kept/packed_ids.hpp"
#include "core/kept/sale_return_keys.hpp"
#include "core/stock/count_settles.hpp"

namespace pos {

StoreResult<bool> kept_objects_at_open(Connection& c) {
  auto learned = make_new_store_learning_kept_objects(c);
  if (!learned) return std::unexpected(learned.error());
  // A new store's objects are recorded once made.
  if (auto r = put_away_unknown_kept_objects(c); !r) return std::unexpected(r.error());
  return *learned;
}

StoreResult<void> open_kept(Connection& c, const KeptStepWatch* watch) {
  if (auto r = create_kept_builds_table(c); !r) return r;
  return kept::open_kept_figures(c, watch);
}

int register_kept_functions(sqlite3* db) {
  // The engine's own: whether a statement is a background run's that keeps its rows' per-row work
  // itself; the business's local day, hour and kept periods; the short forms of times and ids kept
  // indexes hold; the kept copies of texts holding ids, packed.
  for (int (*own)(sqlite3*) : {register_run_functions, register_local_time_functions, register_order_key_functions,
                               register_packed_id_functions}) {
    if (const int rc = own(db); rc != SQLITE_OK) return rc;
  }
  for (const kept::Figure& f : kept::kept_figures()) {
    if (!f.functions) continue;
    if (const int rc = f.functions(db); rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

StoreResult<void> finish_kept_work_of(Connection& c, std::string_view table) {
  // What the movements' triggers wrote for their search waits to be folded in.
  if (table == "cloud_stock_adjustments") return fold_movement_search(c);
  return {};
}

bool index_kept_figure_drops(std::string_view index) {
  // The returns' index is the kept keys' to drop, once they are read off it; so are the movements'
  // by what they name.
  return index == kSaleReturnsIndexBefore || movement_index_before_keys(index);
}

std::string_view index_standing_in(std::string_view index) { return movement_index_standing_in(index); }

bool index_shape_kept(std::string_view index, std::string_view made) { return movement_index_shape_kept(index, made); }

bool is_kept_table(std::string_view table) {
  return std::ranges::find(kept_table_names(), table) != kept_table_names().end() || is_put_away_table(table);
}

StoreResult<void> forget_kept_marks_of_movements(Connection& c) {
  if (auto r = c.execute("DELETE FROM meta WHERE key LIKE ?1", {counts_settled_key("") + "%"}); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = c.execute(fmt::format("DELETE FROM {}", kCountRechecksTable)); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace pos
