#include "core/kept/product_pick_lists.hpp"

#include <string>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_sums.hpp"

namespace pos {
namespace {

// The tags' figure, the features' beside it (`with`), as the kept figures declare them.
StoreResult<const kept::Figure*> pick_lists_figure() { return kept::declared_figure(kProductTagCounts); }

// The counts of the products `where` picks (over p) from their documents, by the list `f`'s keys:
// business and tag, or business, key and value.
std::string pick_list_sums(const kept::Figure& f, std::string_view where) {
  const std::string rows = kept::sums_rows_sql(f.sides[0], "p", "cloud_products p, ", fmt::format(" AND {}", where));
  return f.keys.size() == 2 ? fmt::format("SELECT b, tag, sum(c) AS c FROM ({}) GROUP BY b, tag", rows)
                            : fmt::format("SELECT b, k, v, sum(c) AS c FROM ({}) GROUP BY b, k, v", rows);
}

// The lists' rows of business ?1 with a count above 0: the kept ones, and while the build is not
// whole, those of the products past its mark from their documents.
StoreResult<std::string> kept_or_counted(Connection& c, bool features) {
  auto tags = pick_lists_figure();
  if (!tags) return std::unexpected(tags.error());
  const kept::Figure& f = features ? *(*tags)->with : **tags;
  const std::string_view columns = features ? "key, value" : "tag";
  auto build = kept_build_state(c, kProductPickListsBuild);
  if (!build) return std::unexpected(build.error());
  if (build->whole) return fmt::format("SELECT {}, n FROM {} WHERE business_id = ?1 AND n > 0", columns, f.name);
  const std::string rest = pick_list_sums(f, fmt::format("p.business_id = ?1 AND p.rowid > {}", build->mark));
  return fmt::format(
      "SELECT {0}, sum(n) AS n FROM (SELECT {0}, n FROM {1} WHERE business_id = ?1 UNION ALL SELECT * FROM (SELECT "
      "{2} FROM ({3}))) GROUP BY {0} HAVING sum(n) > 0",
      columns, f.name, features ? "k, v, c" : "tag, c", rest);
}

// An update takes a product's counts back and gives them again only when a member they are read
// from changed: a write of any other member (a tax given to every product by the owner change,
// a price) cost as much as the rest of the product's write. A member's JSON text the same, all
// read from it is the same. (Text that is not JSON is left to the counts' own reads, as before.)
constexpr std::string_view kPickListsChanged =
    "old.business_id IS NOT new.business_id OR CASE WHEN json_valid(old.data) AND json_valid(new.data) THEN "
    "old.data -> '$.tags' IS NOT new.data -> '$.tags' OR old.data -> '$.features' IS NOT new.data -> '$.features' OR "
    "old.data -> '$.is_deleted' IS NOT new.data -> '$.is_deleted' OR old.data -> '$.deleted_at' IS NOT new.data -> "
    "'$.deleted_at' OR old.data -> '$.is_active' IS NOT new.data -> '$.is_active' OR old.data -> '$.not_for_sale' IS "
    "NOT new.data -> '$.not_for_sale' ELSE old.data IS NOT new.data END";

}  // namespace

StoreResult<void> create_product_pick_lists(Connection& c) {
  auto figure = pick_lists_figure();
  if (!figure) return std::unexpected(figure.error());
  const kept::Figure& tags = **figure;
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = ?1", {std::string(kProductTagCounts)});
  if (!had) return std::unexpected(had.error());
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (*had == 0) {
    // Triggers of a form before the build, should any be left, give way to these.
    if (auto r = c.execute_batch("DROP TRIGGER IF EXISTS product_pick_lists_insert;"
                                 "DROP TRIGGER IF EXISTS product_pick_lists_delete;"
                                 "DROP TRIGGER IF EXISTS product_pick_lists_update;");
        !r) {
      return r;
    }
  }
  // A store whose update trigger ran on every write of a product's document gets this one.
  auto unconditional = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'product_pick_lists_update' AND "
      "instr(sql, ?1) = 0",
      {std::string(kPickListsChanged)});
  if (!unconditional) return std::unexpected(unconditional.error());
  if (*unconditional > 0) {
    if (auto r = c.execute_batch("DROP TRIGGER product_pick_lists_update;"); !r) return r;
  }
  if (auto r = c.execute_batch(fmt::format(
          "{0};{1};"
          "CREATE TRIGGER IF NOT EXISTS product_pick_lists_insert AFTER INSERT ON cloud_products BEGIN {2} END;"
          "CREATE TRIGGER IF NOT EXISTS product_pick_lists_delete AFTER DELETE ON cloud_products BEGIN {3} END;"
          "CREATE TRIGGER IF NOT EXISTS product_pick_lists_update AFTER UPDATE OF {4} ON cloud_products "
          "WHEN {5} BEGIN {3}{2} END;",
          tags.table_sql, tags.with->table_sql, kept::sums_moves_sql(tags, "new", 1),
          kept::sums_moves_sql(tags, "old", -1), tags.sides[0].update_of, kPickListsChanged));
      !r) {
    return r;
  }
  if (*had == 0) {
    // A store made before the lists: every product's share in the background.
    if (auto r = start_kept_build(c, kProductPickListsBuild); !r) return r;
  }
  return tx->commit();
}

std::string product_pick_lists_run_sql() {
  // The triggers count nothing past the mark, so a run adds its products' shares.
  auto tags = pick_lists_figure();
  if (!tags) return {};
  const kept::Figure& features = *(*tags)->with;
  return kept::sums_rows_run_sql(**tags, (*tags)->sides[0]) + kept::sums_rows_run_sql(features, features.sides[0]);
}

StoreResult<void> run_product_pick_lists_build(Connection& c, std::int64_t from, std::int64_t to) {
  auto tags = pick_lists_figure();
  if (!tags) return std::unexpected(tags.error());
  return kept::run_sums_sides(c, **tags, from, to);
}

StoreResult<std::string> product_tag_counts_sql(Connection& c) { return kept_or_counted(c, false); }

StoreResult<std::string> product_feature_counts_sql(Connection& c) { return kept_or_counted(c, true); }

}  // namespace pos
