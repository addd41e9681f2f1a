#include "core/kept/product_pick_lists.hpp"

#include <string>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"

namespace pos {
namespace {

// (business, tag, count) of one product's document `doc` of business `business` (columns of new
// or old in a trigger, of p when filling): the text tags of a product still offered for sale.
std::string tag_rows(std::string_view business, std::string_view doc, std::string_view source,
                     std::string_view also = "") {
  return fmt::format(
      "SELECT {0} AS b, t.value AS tag, count(*) AS c FROM {2}json_each({1}, '$.tags') t WHERE {0} IS NOT NULL{3} AND "
      "coalesce(json_extract({1}, '$.is_deleted'), 0) = 0 AND json_extract({1}, '$.deleted_at') IS NULL AND "
      "coalesce(json_extract({1}, '$.is_active'), 1) = 1 AND coalesce(json_extract({1}, '$.not_for_sale'), 0) = 0 AND "
      "typeof(t.value) = 'text' GROUP BY {0}, t.value",
      business, doc, source, also);
}

// (business, key, value, count) of one product's features: object elements with a text key that
// is not blank once trimmed; trim() renders a number value as its text.
std::string feature_rows(std::string_view business, std::string_view doc, std::string_view source,
                         std::string_view also = "") {
  return fmt::format(
      "SELECT {0} AS b, trim(json_extract(f.value, '$.key')) AS k, trim(coalesce(json_extract(f.value, '$.value'), "
      "'')) AS v, count(*) AS c FROM {2}json_each({1}, '$.features') f WHERE {0} IS NOT NULL{3} AND "
      "json_type({1}, '$.features') = 'array' AND CASE WHEN f.type = 'object' THEN json_type(f.value, '$.key') END = "
      "'text' AND trim(json_extract(f.value, '$.key')) <> '' GROUP BY {0}, k, v",
      business, doc, source, also);
}

// The product of `row` ("new" or "old") is counted in the lists: while they are made in the
// background, only those the build has passed are; the build counts the others as it reaches them.
std::string pick_lists_passed(std::string_view row) {
  return fmt::format(" AND NOT EXISTS (SELECT 1 FROM kept_builds WHERE name = '{}' AND whole = 0 AND mark < {}.rowid)",
                     kProductPickListsBuild, row);
}

std::string add_rows(std::string_view row) {
  const std::string b = fmt::format("{}.business_id", row), d = fmt::format("{}.data", row);
  const std::string passed = pick_lists_passed(row);
  return fmt::format(
      "INSERT INTO {0} (business_id, tag, n) SELECT b, tag, c FROM ({1}) WHERE true "
      "ON CONFLICT (business_id, tag) DO UPDATE SET n = n + excluded.n;"
      "INSERT INTO {2} (business_id, key, value, n) SELECT b, k, v, c FROM ({3}) WHERE true "
      "ON CONFLICT (business_id, key, value) DO UPDATE SET n = n + excluded.n;",
      kProductTagCounts, tag_rows(b, d, "", passed), kProductFeatureCounts, feature_rows(b, d, "", passed));
}

// The counts a product gave are taken back, and what falls to nothing leaves the lists.
std::string remove_rows(std::string_view row) {
  const std::string b = fmt::format("{}.business_id", row), d = fmt::format("{}.data", row);
  const std::string passed = pick_lists_passed(row);
  return fmt::format(
      "UPDATE {0} SET n = n - x.c FROM ({1}) AS x WHERE {0}.business_id = x.b AND {0}.tag = x.tag;"
      "DELETE FROM {0} WHERE business_id = {4} AND n <= 0 AND tag IN (SELECT tag FROM ({1}));"
      "UPDATE {2} SET n = n - x.c FROM ({3}) AS x WHERE {2}.business_id = x.b AND {2}.key = x.k AND {2}.value = x.v;"
      "DELETE FROM {2} WHERE business_id = {4} AND n <= 0 AND (key, value) IN (SELECT k, v FROM ({3}));",
      kProductTagCounts, tag_rows(b, d, "", passed), kProductFeatureCounts, feature_rows(b, d, "", passed), b);
}

// The counts of the products `where` picks (over p), by business and tag, and by business, key
// and value.
// The products as the build's runs read them: by rowid alone. With the business's index open to
// it, SQLite walked every product of the business for each run's range (the range a filter), so
// a catalogue's runs cost the square of its size (100,000 products: some 250 a second).
constexpr std::string_view kProductsByRowid = "cloud_products p NOT INDEXED, ";

std::string tag_sums(std::string_view where, std::string_view source = "cloud_products p, ") {
  return fmt::format("SELECT b, tag, sum(c) AS c FROM ({}) GROUP BY b, tag",
                     tag_rows("p.business_id", "p.data", source, fmt::format(" AND {}", where)));
}
std::string feature_sums(std::string_view where, std::string_view source = "cloud_products p, ") {
  return fmt::format("SELECT b, k, v, sum(c) AS c FROM ({}) GROUP BY b, k, v",
                     feature_rows("p.business_id", "p.data", source, fmt::format(" AND {}", where)));
}

// The lists' rows of business ?1 with a count above 0: the kept ones, and while the build is not
// whole, those of the products past its mark from their documents.
StoreResult<std::string> kept_or_counted(Connection& c, std::string_view kept, std::string_view columns,
                                         std::string (*sums)(std::string_view, std::string_view)) {
  auto build = kept_build_state(c, kProductPickListsBuild);
  if (!build) return std::unexpected(build.error());
  if (build->whole) return fmt::format("SELECT {}, n FROM {} WHERE business_id = ?1 AND n > 0", columns, kept);
  const std::string rest = sums(fmt::format("p.business_id = ?1 AND p.rowid > {}", build->mark), "cloud_products p, ");
  return fmt::format(
      "SELECT {0}, sum(n) AS n FROM (SELECT {0}, n FROM {1} WHERE business_id = ?1 UNION ALL SELECT * FROM (SELECT "
      "{2} FROM ({3}))) GROUP BY {0} HAVING sum(n) > 0",
      columns, kept, columns == "tag" ? "tag, c" : "k, v, c", rest);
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
  // Untyped keys: a tag or value is kept as the documents give it, compared as they compare.
  if (auto r = c.execute_batch(fmt::format(
          "CREATE TABLE IF NOT EXISTS {0} (business_id NOT NULL, tag NOT NULL, n INTEGER NOT NULL, "
          "PRIMARY KEY (business_id, tag)) WITHOUT ROWID;"
          "CREATE TABLE IF NOT EXISTS {1} (business_id NOT NULL, key NOT NULL, value NOT NULL, n INTEGER NOT NULL, "
          "PRIMARY KEY (business_id, key, value)) WITHOUT ROWID;"
          "CREATE TRIGGER IF NOT EXISTS product_pick_lists_insert AFTER INSERT ON cloud_products BEGIN {2} END;"
          "CREATE TRIGGER IF NOT EXISTS product_pick_lists_delete AFTER DELETE ON cloud_products BEGIN {3} END;"
          "CREATE TRIGGER IF NOT EXISTS product_pick_lists_update AFTER UPDATE OF business_id, data ON cloud_products "
          "WHEN {6} BEGIN {4}{5} END;",
          kProductTagCounts, kProductFeatureCounts, add_rows("new"), remove_rows("old"), remove_rows("old"),
          add_rows("new"), kPickListsChanged));
      !r) {
    return r;
  }
  if (*had == 0) {
    // A store made before the lists: every product's share in the background.
    if (auto r = start_kept_build(c, kProductPickListsBuild); !r) return r;
  }
  return tx->commit();
}

std::string product_pick_lists_run_sql(std::int64_t from, std::int64_t to) {
  // The triggers count nothing past the mark, so a run adds its products' shares.
  const std::string range = fmt::format("p.rowid > {} AND p.rowid <= {}", from, to);
  return fmt::format(
      "INSERT INTO {0} (business_id, tag, n) SELECT b, tag, c FROM ({1}) WHERE true ON CONFLICT (business_id, tag) DO "
      "UPDATE SET n = n + excluded.n;"
      "INSERT INTO {2} (business_id, key, value, n) SELECT b, k, v, c FROM ({3}) WHERE true ON CONFLICT (business_id, "
      "key, value) DO UPDATE SET n = n + excluded.n;",
      kProductTagCounts, tag_sums(range, kProductsByRowid), kProductFeatureCounts,
      feature_sums(range, kProductsByRowid));
}

StoreResult<void> run_product_pick_lists_build(Connection& c, std::int64_t from, std::int64_t to) {
  return c.execute_batch(product_pick_lists_run_sql(from, to));
}

StoreResult<std::string> product_tag_counts_sql(Connection& c) {
  return kept_or_counted(c, kProductTagCounts, "tag", tag_sums);
}

StoreResult<std::string> product_feature_counts_sql(Connection& c) {
  return kept_or_counted(c, kProductFeatureCounts, "key, value", feature_sums);
}

}  // namespace pos
