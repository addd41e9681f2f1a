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

}  // namespace

std::string product_pick_lists_run_sql() {
  // The triggers count nothing past the mark, so a run adds its products' shares.
  auto tags = pick_lists_figure();
  if (!tags) return {};
  const kept::Figure& features = *(*tags)->with;
  return kept::sums_rows_run_sql(**tags, (*tags)->sides[0]) + kept::sums_rows_run_sql(features, features.sides[0]);
}

StoreResult<std::string> product_tag_counts_sql(Connection& c) { return kept_or_counted(c, false); }

StoreResult<std::string> product_feature_counts_sql(Connection& c) { return kept_or_counted(c, true); }

}  // namespace pos
