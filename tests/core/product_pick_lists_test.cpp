// The catalogue's kept pick lists (tags of the products offered for sale, the features' keys and
// values) against the products themselves: after every write, rewrite, move to another business,
// deletion, pull, emptying and a store from before the lists, each kept count equals the count
// read from every product's document, and the field values read from the kept rows equal the
// distinct pairs read from the documents. Random documents whose members come in every shape a
// document may give them.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/product_pick_lists.hpp"
#include "core/lists/catalogue_summaries.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

class ProductPickListsTest : public StoreTest {
 protected:
  std::mt19937 rng{4242};
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  Json any_of(std::initializer_list<Json> choices) { return *(choices.begin() + pick(static_cast<int>(choices.size()))); }

  Json tags() {
    return any_of({Json::array({"tea", "hot", "tea"}), Json::array(), "solo", Json{{"x", "tea"}, {"y", 3}},
                   Json::array({1, "Tea", nullptr, true, Json::array({"nested"}), " hot"}), Json::array({"çay"}),
                   nullptr, Json::array({"hot"})});
  }
  Json feature() {
    return any_of({Json{{"key", "Colour"}, {"value", "Red"}}, Json{{"key", " Colour "}, {"value", " Red "}},
                   Json{{"key", "Size"}, {"value", 12}}, Json{{"key", "Size"}}, Json{{"key", ""}, {"value", "x"}},
                   Json{{"key", "  "}}, "Colour", Json{{"key", 5}, {"value", "y"}},
                   Json{{"key", "Size"}, {"value", nullptr}}, Json{{"key", "Wt"}, {"value", 1.5}},
                   Json{{"key", "Obj"}, {"value", {{"a", 1}}}}, Json{{"key", "colour"}, {"value", "red"}}});
  }

  Json product(int n) {
    Json p = {{"id", fmt::format("p{}", n)}, {"business_id", pick(4) == 0 ? "b2" : "b1"}, {"name", "x"}};
    if (pick(5) > 0) p["tags"] = tags();
    if (pick(4) == 0) p["is_deleted"] = any_of({0, 1, true, false, "yes"});
    if (pick(5) == 0) p["deleted_at"] = any_of({nullptr, "2026-01-02T00:00:00Z"});
    if (pick(4) == 0) p["is_active"] = any_of({0, 1, true, false});
    if (pick(5) == 0) p["not_for_sale"] = any_of({0, 1, true});
    switch (pick(5)) {
      case 0: break;
      case 1: p["features"] = Json{{"key", "Colour"}, {"value", "Red"}}; break;
      default: {
        Json f = Json::array();
        for (int k = pick(4); k > 0; --k) f.push_back(feature());
        p["features"] = f;
      }
    }
    return p;
  }

  using Rows = std::set<std::tuple<std::string, std::string, std::string, std::int64_t>>;

  Rows rows(const std::string& sql) {
    Rows out;
    auto st = UNWRAP(conn().prepare(sql));
    while (UNWRAP(st.step())) {
      out.emplace(UNWRAP(st.text(0)), UNWRAP(st.text(1)), UNWRAP(st.text(2)), UNWRAP(st.int64(3)));
    }
    return out;
  }

  // What the lists must hold, read from every product as the pick lists were read before they
  // were kept.
  void expect_agree(const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(rows(fmt::format("SELECT business_id, tag, '', n FROM {} WHERE n > 0", kProductTagCounts)),
              rows("SELECT p.business_id, t.value, '', count(*) FROM cloud_products p, json_each(p.data, '$.tags') t WHERE p.business_id IS NOT NULL AND "
                   "coalesce(json_extract(p.data, '$.is_deleted'), 0) = 0 AND json_extract(p.data, '$.deleted_at') IS "
                   "NULL AND coalesce(json_extract(p.data, '$.is_active'), 1) = 1 AND "
                   "coalesce(json_extract(p.data, '$.not_for_sale'), 0) = 0 AND typeof(t.value) = 'text' "
                   "GROUP BY p.business_id, t.value"));
    EXPECT_EQ(rows(fmt::format("SELECT business_id, key, value, n FROM {} WHERE n > 0", kProductFeatureCounts)),
              rows("SELECT p.business_id, trim(json_extract(f.value, '$.key')) AS k, "
                   "trim(coalesce(json_extract(f.value, '$.value'), '')) AS v, count(*) FROM cloud_products p, "
                   "json_each(p.data, '$.features') f WHERE json_type(p.data, '$.features') = 'array' AND CASE WHEN f.type = 'object' "
                   "THEN json_type(f.value, '$.key') END = 'text' AND trim(json_extract(f.value, '$.key')) <> '' "
                   "GROUP BY p.business_id, k, v"));
    // Nothing falls to nothing or below and stays.
    EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT (SELECT count(*) FROM {} WHERE n <= 0) + (SELECT "
                                                  "count(*) FROM {} WHERE n <= 0)",
                                                  kProductTagCounts, kProductFeatureCounts))),
              0);
    // The field values as the catalogue offers them: each key's distinct values in order.
    ProductFieldValues expected;
    for (const auto& [business, key, value, n] : rows(
             "SELECT DISTINCT p.business_id, trim(json_extract(f.value, '$.key')), trim(coalesce(json_extract(f.value, "
             "'$.value'), '')), 1 FROM cloud_products p, json_each(p.data, '$.features') f "
             " WHERE p.business_id = 'b1' AND json_type(p.data, '$.features') = 'array' AND CASE "
             "WHEN f.type = 'object' THEN json_type(f.value, '$.key') END = 'text' AND trim(json_extract(f.value, "
             "'$.key')) <> ''")) {
      auto& values = expected[key];
      if (!value.empty()) values.push_back(value);
    }
    EXPECT_EQ(UNWRAP(query_product_field_values(conn(), "b1")), expected);
  }

  // What the catalogue reads, whole or not: the first business's tags and their counts, and its
  // field values, against every product's document.
  void expect_reads_agree(const std::string& step) {
    SCOPED_TRACE(step);
    Rows tags;
    auto st = UNWRAP(conn().prepare(fmt::format("SELECT tag, n FROM ({}) ORDER BY n DESC, tag",
                                                UNWRAP(product_tag_counts_sql(conn())))));
    UNWRAP(st.bind(1, std::string("b1")));
    while (UNWRAP(st.step())) tags.emplace("b1", UNWRAP(st.text(0)), "", UNWRAP(st.int64(1)));
    EXPECT_EQ(tags,
              rows("SELECT p.business_id, t.value, '', count(*) FROM cloud_products p, json_each(p.data, '$.tags') t "
                   "WHERE p.business_id = 'b1' AND coalesce(json_extract(p.data, '$.is_deleted'), 0) = 0 AND "
                   "json_extract(p.data, '$.deleted_at') IS NULL AND coalesce(json_extract(p.data, '$.is_active'), 1) "
                   "= 1 AND coalesce(json_extract(p.data, '$.not_for_sale'), 0) = 0 AND typeof(t.value) = 'text' "
                   "GROUP BY p.business_id, t.value"));
    ProductFieldValues expected;
    for (const auto& [business, key, value, n] : rows(
             "SELECT DISTINCT p.business_id, trim(json_extract(f.value, '$.key')), trim(coalesce(json_extract(f.value, "
             "'$.value'), '')), 1 FROM cloud_products p, json_each(p.data, '$.features') f "
             " WHERE p.business_id = 'b1' AND json_type(p.data, '$.features') = 'array' AND CASE "
             "WHEN f.type = 'object' THEN json_type(f.value, '$.key') END = 'text' AND trim(json_extract(f.value, "
             "'$.key')) <> ''")) {
      auto& values = expected[key];
      if (!value.empty()) values.push_back(value);
    }
    EXPECT_EQ(UNWRAP(query_product_field_values(conn(), "b1")), expected);
  }

  std::vector<Json> products;
  void write_products(int from, int to) {
    for (int n = from; n < to; ++n) {
      products.push_back(product(n));
      UNWRAP(upsert_row(conn(), "cloud_products", products.back()));
    }
  }
};

TEST_F(ProductPickListsTest, KeptCountsFollowEveryWriteOfTheProducts) {
  write_products(0, 80);
  expect_agree("written");

  // Rewritten with new tags, flags and features, some moved to the other business.
  for (int round = 0; round < 3; ++round) {
    for (Json& p : products) {
      if (pick(2) == 0) continue;
      const std::string id = p["id"];
      p = product(0);
      p["id"] = id;
      UNWRAP(upsert_row(conn(), "cloud_products", p));
    }
    expect_agree(fmt::format("rewritten {}", round));
  }

  // A sale's stock figure is no write of the lists', and leaves them as they are.
  UNWRAP(conn().execute("UPDATE cloud_products SET local_stock = '4' WHERE id = 'p1'"));
  expect_agree("stock moved");

  for (int n = 0; n < 80; n += 3) {
    UNWRAP(conn().execute("DELETE FROM cloud_products WHERE id = ?1", {products[static_cast<std::size_t>(n)]["id"].get<std::string>()}));
  }
  expect_agree("deleted");

  // A pull writes what the cloud holds; a rebuild empties the table and pulls it again.
  UNWRAP(apply_cloud_rows(conn(), "cloud_products", products));
  expect_agree("pulled");
  UNWRAP(conn().execute("DELETE FROM cloud_products"));
  EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM {}", kProductTagCounts))), 0);
  EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM {}", kProductFeatureCounts))), 0);
  UNWRAP(apply_cloud_rows(conn(), "cloud_products", products));
  expect_agree("rebuilt");
}

// A write of one member (the owner change gives every product its tax; a save may change a price
// alone) moves the counts only when the member is one they read, in whatever type it comes.
TEST_F(ProductPickListsTest, KeptCountsFollowWritesOfOneMember) {
  write_products(0, 80);
  const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
  const auto write_one = [&](const std::string& member, const Json& value) {
    for (int n = pick(3); n < 80; n += 1 + pick(4)) {
      const std::string id = fmt::format("p{}", n);
      UNWRAP(in_tx([&](Tx& tx) { return update_row(tx, ctx, "cloud_products", id, Json{{member, value}}); }));
    }
    expect_agree(fmt::format("{} written as {}", member, value.dump()));
  };
  for (int round = 0; round < 3; ++round) {
    write_one("tax_id", "t1");
    write_one("price", round);
    write_one("tags", tags());
    write_one("features", Json::array({feature(), feature()}));
    write_one("features", feature());
    write_one("is_deleted", any_of({0, 1, true, false, nullptr}));
    write_one("deleted_at", any_of({nullptr, "2026-01-02T00:00:00Z"}));
    write_one("is_active", any_of({0, 1, true, false}));
    write_one("not_for_sale", any_of({0, 1, true, nullptr}));
    // A tag list as text looks like the list it spells, yet is one tag.
    write_one("tags", "[\"tea\"]");
    write_one("tags", Json::array({"tea"}));
  }
}

// A store from before the lists gets them in the background: the catalogue reads what the
// documents give before any product is counted, part way, with products written on both sides of
// the build's mark, and after a stop and a new start; it ends with the counts of every product.
TEST_F(ProductPickListsTest, AStoreFromBeforeTheListsGetsThemInTheBackground) {
  write_products(0, 40);
  UNWRAP(conn().execute_batch(fmt::format("DROP TRIGGER product_pick_lists_insert; DROP TRIGGER "
                                          "product_pick_lists_update; DROP TRIGGER product_pick_lists_delete; "
                                          "DROP TABLE {}; DROP TABLE {};",
                                          kProductTagCounts, kProductFeatureCounts)));
  // Written while nothing kept them.
  write_products(40, 90);
  reopen();
  const auto build = [&] { return UNWRAP(kept_build_state(conn(), kProductPickListsBuild)); };
  EXPECT_FALSE(build().whole);
  expect_reads_agree("none counted");
  advance_kept_builds_by(30, 1);
  EXPECT_EQ(build().mark, 30);
  expect_reads_agree("part counted");
  // Rewritten, moved, deleted and added on both sides of the mark.
  for (const std::size_t k : {std::size_t{4}, std::size_t{29}, std::size_t{30}, std::size_t{70}}) {
    const std::string id = products[k]["id"];
    products[k] = product(0);
    products[k]["id"] = id;
    UNWRAP(upsert_row(conn(), "cloud_products", products[k]));
  }
  UNWRAP(conn().execute("DELETE FROM cloud_products WHERE id IN ('p10', 'p80')"));
  write_products(90, 95);
  expect_reads_agree("written while counted");
  // Stopped part way; the next start goes on from the mark.
  advance_kept_builds_by(20, 1);
  reopen();
  EXPECT_EQ(build().mark, 50);
  expect_reads_agree("reopened part way");
  advance_kept_builds_by(25, 0);
  EXPECT_TRUE(build().whole);
  expect_agree("whole");
  expect_reads_agree("whole");
  write_products(95, 100);
  expect_agree("written after");
}

// A run of the build reads the products of its rowids alone: through the business's index (the
// range left as a filter) each run walked the whole catalogue, and 100,000 products' build took
// hours.
TEST_F(ProductPickListsTest, ARunOfTheBuildReadsItsRangeOfProductsByRowid) {
  write_products(0, 40);
  const std::string sql = product_pick_lists_run_sql();
  int statements = 0;
  for (std::size_t at = sql.find("INSERT INTO"); at != std::string::npos; at = sql.find("INSERT INTO", at + 1)) {
    const std::string one = sql.substr(at, sql.find(';', at) - at);
    auto explain = UNWRAP(conn().prepare("EXPLAIN QUERY PLAN " + one));
    std::string plan;
    while (UNWRAP(explain.step())) plan += UNWRAP(explain.text(3)) + " | ";
    EXPECT_NE(plan.find("SEARCH p USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)"), std::string::npos) << plan;
    ++statements;
  }
  EXPECT_EQ(statements, 2);
}

}  // namespace
}  // namespace pos::test
