// The products' search index gives exactly the rows the plain LIKE search gives, hands them out in
// the products page's name order, and follows every write of the products table: inserts, edits,
// pulls, deletions, renumbered keys and a store made before it.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/catalog/product_search.hpp"
#include "core/catalog/scan_codes.hpp"
#include "core/kept/product_search.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/time/list_bounds.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

constexpr std::string_view kSearchLike =
    "business_id = ?1 AND (json_extract(data, '$.name') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.sku') LIKE ?2 "
    "ESCAPE '\\' OR json_extract(data, '$.barcode') LIKE ?2 ESCAPE '\\')";

class ProductSearchIndex : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const char* rows = R"([
      {"id":"a","business_id":"b1","name":"50% off_deal"},
      {"id":"b","business_id":"b1","name":"50 off deal"},
      {"id":"c","business_id":"b1","name":"Back\\slash tea"},
      {"id":"d","business_id":"b1","name":"Café crème"},
      {"id":"e","business_id":"b1","name":"CAFÉ CRÈME"},
      {"id":"f","business_id":"b1","name":"Über Tee"},
      {"id":"g","business_id":"b1","name":"über tee"},
      {"id":"h","business_id":"b1","name":"GREEN TEA","sku":"SKU-abc"},
      {"id":"i","business_id":"b1","name":"tea_time","barcode":"0123456789"},
      {"id":"j","business_id":"b1","name":"teaXtime","sku":12345},
      {"id":"k","business_id":"b1","name":"Say \"hi\" mug"},
      {"id":"l","business_id":"b1"},
      {"id":"m","business_id":"b1","name":"  spaced  out  "},
      {"id":"z","business_id":"b2","name":"Green tea elsewhere"}
    ])";
    for (const Json& row : Json::parse(rows)) ASSERT_TRUE(upsert_row(conn(), "cloud_products", row).has_value());
  }
  // The search's tables and triggers gone, as in a store made before them: the next open starts
  // its build in the background.
  void drop_the_search_for_its_build() {
    ASSERT_TRUE(conn()
                    .execute_batch("DROP TABLE product_search; DROP TABLE product_short_search; DROP TABLE "
                                   "product_search_entries; DROP TRIGGER product_search_insert; "
                                   "DROP TRIGGER product_search_update; DROP TRIGGER product_search_delete;")
                    .has_value());
    ASSERT_NO_FATAL_FAILURE(reopen());
  }
  std::vector<std::string> found(std::string_view search, bool indexed) {
    WhereClause w = where_business("b1");
    const std::string like = add_param(w, list_search_pattern(search));
    (void)like;
    std::string sql(kSearchLike);
    if (indexed) {
      if (auto match = product_search_match(search)) sql += " AND " + product_search_condition(add_param(w, *match));
    }
    std::vector<std::string> ids;
    for (const Json& row : UNWRAP(select_rows(conn(), "cloud_products", sql, w.params, "id", 1000, 0))) {
      ids.push_back(row["id"]);
    }
    return ids;
  }
  // Each search as the program reads it now (the store's own condition, on whatever the store holds
  // at the time: the index, or the LIKE alone while it is made) finds what the LIKE alone finds.
  void expect_found_as_like(std::initializer_list<const char*> searches, std::string_view when) {
    for (const char* search : searches) {
      WhereClause w = where_business("b1");
      (void)add_param(w, list_search_pattern(search));
      std::string sql(kSearchLike);
      if (auto match = product_search_match(search)) {
        sql += " AND " + UNWRAP(product_search_condition(conn(), add_param(w, *match)));
      }
      std::vector<std::string> ids;
      for (const Json& row : UNWRAP(select_rows(conn(), "cloud_products", sql, w.params, "id", 1000, 0))) {
        ids.push_back(row["id"]);
      }
      EXPECT_EQ(ids, found(search, false)) << when << ": " << search;
    }
  }
  // The index in step with the products: one entry each, of a product there, the entries' keys in
  // the name order of the products page (business, name ignoring ASCII case, id), and both indexes
  // agreeing with the texts of their entries' products (their check reads every text again).
  void expect_in_step(std::string_view when) {
    auto& c = conn();
    EXPECT_EQ(UNWRAP(c.query_texts("SELECT p.id FROM product_search_entries e JOIN cloud_products p ON p.rowid = "
                                   "e.product_rowid ORDER BY e.key")),
              UNWRAP(c.query_texts("SELECT id FROM cloud_products ORDER BY business_id, "
                                   "json_extract(data, '$.name') COLLATE NOCASE, id")))
        << when;
    EXPECT_EQ(*c.query_int("SELECT count(*) FROM product_search_entries e JOIN cloud_products p ON p.rowid = "
                           "e.product_rowid"),
              *c.query_int("SELECT count(*) FROM cloud_products"))
        << when;
    EXPECT_EQ(*c.query_int("SELECT count(*) FROM product_search_entries"),
              *c.query_int("SELECT count(*) FROM cloud_products"))
        << when;
    for (const std::string index : {"product_search", "product_short_search"}) {
      auto check = c.execute(fmt::format("INSERT INTO {0}({0}, rank) VALUES ('integrity-check', 1)", index));
      EXPECT_TRUE(check.has_value()) << when << ": " << index << ": " << (check ? "" : check.error().text);
    }
  }
  // A page of a search by name, as the products page reads it through the index and as the plain
  // LIKE query ordered by name ignoring ASCII case, then id, gives it.
  std::pair<std::vector<std::string>, std::vector<std::string>> page(std::string_view search, std::uint64_t limit,
                                                                     std::uint64_t offset) {
    WhereClause w = where_business("b1");
    (void)add_param(w, list_search_pattern(search));
    w.sql = kSearchLike;
    std::pair<std::vector<std::string>, std::vector<std::string>> ids;
    const auto match = product_search_by_name(search);
    EXPECT_TRUE(match.has_value()) << search;
    if (!match) return ids;
    for (const Json& row : UNWRAP(products_found_by_name(conn(), *match, w, limit, offset))) {
      ids.first.push_back(row["id"]);
    }
    for (const Json& row : UNWRAP(select_rows(conn(), "cloud_products", w.sql, w.params,
                                              "json_extract(data, '$.name') COLLATE NOCASE, id", limit, offset))) {
      ids.second.push_back(row["id"]);
    }
    return ids;
  }
  // Every search of `searches` gives the plain query's rows in its order: whole, and in pages of
  // two from several starts.
  void expect_pages(const std::vector<std::string>& searches, std::string_view when) {
    for (const auto& search : searches) {
      const auto whole = page(search, 1000, 0);
      EXPECT_EQ(whole.first, whole.second) << when << ": " << search;
      for (std::uint64_t offset : {0, 1, 3}) {
        const auto part = page(search, 2, offset);
        EXPECT_EQ(part.first, part.second) << when << ": " << search << " from " << offset;
      }
    }
  }
};

TEST_F(ProductSearchIndex, FindsExactlyWhatTheLikeFinds) {
  enum Index { kNone, kTrigrams, kShort };
  struct Case {
    std::string search;
    std::vector<std::string> ids;  // what both must give
    Index index;                   // the index that answers it
  };
  const std::vector<Case> cases = {
      {"tea", {"c", "h", "i", "j"}, kTrigrams},
      {"TEA", {"c", "h", "i", "j"}, kTrigrams},
      {"Tee", {"f", "g"}, kTrigrams},
      {"50%", {"a", "b"}, kShort},  // "%" is dropped: "50" is too short for trigrams
      {"50% off", {"b"}, kTrigrams},  // the search's "%" is dropped, not matched
      {"off_", {"a"}, kTrigrams},       // "_" is a real underscore
      {"a_t", {"i"}, kTrigrams},
      {"%", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "m"}, kNone},
      {"_", {"a", "i"}, kShort},
      {"\\", {"c"}, kShort},
      {"k\\s", {"c"}, kTrigrams},
      {"café", {"d"}, kTrigrams},  // LIKE folds only ASCII letters: É is not é
      {"CAFÉ", {"e"}, kTrigrams},
      {"caf", {"d", "e"}, kTrigrams},
      {"über", {"g"}, kTrigrams},
      {"ÜBER", {"f"}, kTrigrams},
      {"é c", {"d"}, kTrigrams},
      {"sku-ABC", {"h"}, kTrigrams},
      {"2345", {"i", "j"}, kTrigrams},  // a barcode and a numeric SKU
      {"\"hi\"", {"k"}, kTrigrams},
      {"  spaced  ", {"m"}, kTrigrams},
      {"ab", {"h"}, kShort},
      {"%%tea%%", {"c", "h", "i", "j"}, kTrigrams},
      {"elsewhere", {}, kTrigrams},
      {"nothing like it", {}, kTrigrams},
      {"é", {"d"}, kShort},
      {"É", {"e"}, kShort},
      {"ÜB", {"f"}, kShort},
      {"Ü", {"f"}, kShort},
      {"\"", {"k"}, kShort},
      {"\" ", {"k"}, kShort},  // trimmed to the quote
      {"T", {"c", "f", "g", "h", "i", "j", "m"}, kShort},
      {"9", {"i"}, kShort},
      {"e ", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "m"}, kShort},  // trimmed to "e"
      {"n t", {"h"}, kTrigrams},
      {"%a%b%", {"h"}, kShort},
      {" %", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "m"}, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(product_search_match(c.search).has_value(), c.index == kTrigrams) << c.search;
    const auto by_name = product_search_by_name(c.search);
    EXPECT_EQ(by_name ? by_name->index : "", c.index == kTrigrams ? "product_search"
                                              : c.index == kShort  ? "product_short_search"
                                                                   : "")
        << c.search;
    const auto plain = found(c.search, false);
    EXPECT_EQ(plain, c.ids) << c.search;
    EXPECT_EQ(found(c.search, true), plain) << c.search;
    if (by_name) {
      const auto whole = page(c.search, 1000, 0);
      EXPECT_EQ(whole.first, whole.second) << c.search;
    }
  }
}

TEST_F(ProductSearchIndex, FollowsEveryWriteOfTheProducts) {
  auto& c = conn();
  // An edit, a pull that replaces a row, a deletion and a new row.
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "h"}, {"business_id", "b1"}, {"name", "Oolong"}}).has_value());
  ASSERT_TRUE(c.execute("DELETE FROM cloud_products WHERE id = 'c'").has_value());
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "n"}, {"business_id", "b1"}, {"name", "Mint tea"}}).has_value());
  ASSERT_TRUE(c.execute("UPDATE cloud_products SET data = json_set(data, '$.name', 'Chai tea') WHERE id = 'b'").has_value());
  EXPECT_EQ(found("tea", true), (std::vector<std::string>{"b", "i", "j", "n"}));
  EXPECT_EQ(found("oolong", true), (std::vector<std::string>{"h"}));
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM product_search"), *c.query_int("SELECT count(*) FROM cloud_products"));

  // The selling units' SKUs follow their product the same way: only text SKUs of object units.
  const auto unit_codes = [&](const std::string& code) {
    return *conn().query_int("SELECT count(*) FROM product_unit_codes u JOIN cloud_products p ON p.rowid = "
                             "u.product_rowid WHERE u.code = ?1",
                             {code});
  };
  ASSERT_TRUE(upsert_row(c, "cloud_products",
                         Json::parse(R"({"id":"u","business_id":"b1","name":"Cans",
                                         "selling_units":[{"sku":"BOX-6"},{"sku":6},"loose",{"name":"Tray"}]})"))
                  .has_value());
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json::parse(R"({"id":"v","business_id":"b1","selling_units":"BOX-6"})"))
                  .has_value());
  EXPECT_EQ(unit_codes("BOX-6"), 1);
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM product_unit_codes"), 1);
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json::parse(R"({"id":"u","business_id":"b1","selling_units":[{"sku":"BOX-12"}]})"))
                  .has_value());
  EXPECT_EQ(unit_codes("BOX-6"), 0);
  EXPECT_EQ(unit_codes("BOX-12"), 1);
  ASSERT_TRUE(c.execute("DELETE FROM cloud_products WHERE id IN ('u', 'v')").has_value());
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM product_unit_codes"), 0);

  // A store made before the index gets it, with every product it holds, when it is opened.
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json::parse(R"({"id":"w","business_id":"b1","name":"Bottles",
                                                             "selling_units":[{"sku":"CRATE-24"}]})"))
                  .has_value());
  ASSERT_TRUE(c.execute_batch("DROP TABLE product_search; DROP TABLE product_search_entries; "
                              "DROP VIEW product_search_place; DROP VIEW product_search_slot; "
                              "DROP VIEW product_search_spread; DROP VIEW product_search_widen; DROP VIEW product_search_after; "
                              "DROP TRIGGER product_search_insert; "
                              "DROP TRIGGER product_search_update; DROP TRIGGER product_search_delete; "
                              "DROP TABLE product_unit_codes; DROP TRIGGER product_unit_codes_insert; "
                              "DROP TRIGGER product_unit_codes_update; DROP TRIGGER product_unit_codes_delete;")
                  .has_value());
  ASSERT_NO_FATAL_FAILURE(reopen());
  advance_kept_builds_by(1000, 0);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM product_search"), 15);
  EXPECT_EQ(unit_codes("CRATE-24"), 1);
  EXPECT_EQ(found("tea", true), (std::vector<std::string>{"b", "i", "j", "n"}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "o"}, {"business_id", "b1"}, {"name", "Rooibos tea"}})
                  .has_value());
  EXPECT_EQ(found("rooibos", true), (std::vector<std::string>{"o"}));
}

// Names met in their order between two others each take the middle of the gap left: forty of them
// (as a shop's "Item p1", "Item p15", "Item p158", ... nest) fit between two neighbours without
// renumbering any entry while the build places them, a run each, though renumbering takes each
// entry out of both indexes and puts it back. A store whose key trigger took the narrower steps
// gets this one when it is opened, its keys as they were.
TEST_F(ProductSearchIndex, NamesBetweenTwoNeighboursFitWithoutRenumbering) {
  const auto keys = [&] {
    return UNWRAP(conn().query_texts(
        "SELECT p.id || '=' || e.key FROM product_search_entries e JOIN cloud_products p ON p.rowid = "
        "e.product_rowid WHERE p.business_id = 'b9' ORDER BY e.key"));
  };
  const auto add = [&](const std::string& id, const std::string& name) {
    ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", id}, {"business_id", "b9"}, {"name", name}}));
  };
  add("first", "Aa");
  add("last", "Zz");
  std::vector<std::string> names = {"Aa"};
  for (int k = 0; k < 40; ++k) {
    const std::string name = fmt::format("B{:02}", k);
    ASSERT_NO_FATAL_FAILURE(add(fmt::format("n{:02}", k), name));
    names.push_back(name);
  }
  names.push_back("Zz");
  ASSERT_NO_FATAL_FAILURE(drop_the_search_for_its_build());
  // A run of one rowid each: the fixture's products, then "Aa" and "Zz", then the forty.
  for (int run = 0; run < 100 && !UNWRAP(kept_build_state(conn(), kProductSearchBuild)).whole; ++run) {
    const auto before = keys();
    ASSERT_NO_FATAL_FAILURE(advance_kept_builds_by(1, 1));
    auto after = keys();
    ASSERT_GE(after.size(), before.size());
    if (before.size() < 2) continue;
    // The new entry's alone added: every other key as it was.
    std::erase_if(after, [&](const std::string& e) { return std::ranges::find(before, e) == before.end(); });
    ASSERT_EQ(after, before) << "renumbered at run " << run;
  }
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kProductSearchBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT json_extract(p.data, '$.name') FROM product_search_entries e JOIN "
                                      "cloud_products p ON p.rowid = e.product_rowid WHERE p.business_id = 'b9' "
                                      "ORDER BY e.key")),
            names);

  // The key trigger as a store of the narrower steps holds it.
  auto sql = UNWRAP(conn().query_texts("SELECT sql FROM sqlite_master WHERE name = 'product_search_slot_entry'"));
  ASSERT_EQ(sql.size(), 1U);
  std::string narrow = sql[0];
  for (const char* wide : {"WHEN new.next IS NULL AND new.prev < 6917529027641081856 THEN new.prev + 70368744177664 ",
                           "WHEN new.prev IS NULL AND new.next > 2305843009213693952 THEN new.next - 70368744177664 "}) {
    for (auto at = narrow.find(wide); at != std::string::npos; at = narrow.find(wide)) {
      narrow.erase(at, std::string_view(wide).size());
    }
  }
  ASSERT_EQ(narrow.find("70368744177664"), std::string::npos);
  ASSERT_TRUE(conn().execute_batch("DROP TRIGGER product_search_slot_entry; " + narrow + ";"));
  const auto kept = keys();
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_search_slot_entry' AND "
                              "instr(sql, 'new.prev + 70368744177664') > 0"),
            1);
  EXPECT_EQ(keys(), kept);
  add("mid", "M");
  EXPECT_EQ(keys().size(), kept.size() + 1);
}

// Names that arrive one after another into one place, as an import of numbered products makes
// them ("Item 1000", then "Item 10000", "Item 10001", ... between it and "Item 1001"): each range
// renumbered leaves room for as many again, so the renumbering stays a few entries a write where
// it grew with the catalogue (33 a write at 5,000 such names, some 150 at 100,000).
TEST_F(ProductSearchIndex, NamesArrivingInOnePlaceRenumberAFewEntriesAWrite) {
  constexpr int kNames = 5000;
  ASSERT_TRUE(conn().execute_batch(
      "CREATE TEMP TABLE renumbered (n INTEGER); INSERT INTO renumbered VALUES (0);"
      "CREATE TEMP TRIGGER count_renumbered AFTER UPDATE OF key ON product_search_entries "
      "BEGIN UPDATE renumbered SET n = n + 1; END;"));
  UNWRAP(conn().execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
      "INSERT INTO cloud_products (id, business_id, data) "
      "SELECT 'q' || i, 'b1', json_object('id', 'q' || i, 'business_id', 'b1', 'name', 'Item ' || i) FROM n",
      {std::int64_t{kNames}}));
  // Each entry renumbered is written twice (through its negative key).
  const std::int64_t moved = UNWRAP(conn().query_int("SELECT n FROM renumbered")) / 2;
  EXPECT_LT(moved, 12 * kNames) << moved << " entries renumbered for " << kNames << " names";
  expect_in_step("after the numbered names");
  expect_found_as_like({"Item 1000", "tem 4", "m 2999"}, "after the numbered names");

  // A store whose range trigger bounds every size at one in eight gets this one at its next open,
  // its keys as they were.
  auto sql = UNWRAP(conn().query_texts("SELECT sql FROM sqlite_master WHERE name = 'product_search_widen_range'"));
  ASSERT_EQ(sql.size(), 1U);
  std::string older = sql[0];
  for (const auto& [now, before] : {std::pair<std::string, std::string>{
                                        "CASE WHEN w.i < 10 THEN max(w.most * 1.6, 1 << (w.i - 2)) ELSE w.most * 1.6 END",
                                        "w.most * 1.6"},
                                    {"+ 1 >\n   w.most)", "+ 1 >\n   max(w.most, 1 << (w.i - 3)))"}}) {
    const auto at = older.find(now);
    ASSERT_NE(at, std::string::npos) << now;
    older.replace(at, now.size(), before);
  }
  ASSERT_TRUE(conn().execute_batch("DROP TRIGGER product_search_widen_range; " + older + ";"));
  const auto keys = UNWRAP(conn().query_texts("SELECT CAST(key AS TEXT) FROM product_search_entries ORDER BY key"));
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT sql FROM sqlite_master WHERE name = 'product_search_widen_range'")),
            sql);
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT CAST(key AS TEXT) FROM product_search_entries ORDER BY key")), keys);
}

// A sale moves the stock figure of each product it sells: such an update leaves the index entries
// as they are, while a change of what they hold redoes them.
TEST_F(ProductSearchIndex, RedoesItsEntriesOnlyWhenWhatTheyHoldChanged) {
  auto& c = conn();
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json::parse(R"({"id":"u","business_id":"b1","name":"Cans","sku":"CN-1",
                                                             "selling_units":[{"sku":"BOX-6"}]})"))
                  .has_value());
  // Every write of the document sets its kept list row's time figure (one change); one of a member
  // the row reads also writes that row again (a delete and an insert) and its class in the
  // products' kept counts (two changes). None are entries of the search's.
  constexpr std::int64_t kKeptRowWrites = 5, kKeptTimeWrites = 1;
  const auto writes = [&](const std::string& sql, std::int64_t kept) {
    const auto before = *c.query_int("SELECT total_changes()");
    EXPECT_TRUE(c.execute(sql).has_value()) << sql;
    return *c.query_int("SELECT total_changes()") - before - kept;
  };
  const auto unit_codes = [&](const std::string& code) {
    return *c.query_int("SELECT count(*) FROM product_unit_codes WHERE code = ?1", {code});
  };
  struct Case {
    std::string sql;
    bool redone;
    std::int64_t kept = kKeptRowWrites;
  };
  const std::vector<Case> cases = {
      {"UPDATE cloud_products SET data = json_set(data, '$.stock', 7) WHERE id = 'u'", false},
      {"UPDATE cloud_products SET data = json_set(data, '$.price', 2.5, '$.stock', 6) WHERE id = 'u'", false},
      {"UPDATE cloud_products SET data = json_set(data, '$.sku', 'CN-2') WHERE id = 'u'", true},
      {"UPDATE cloud_products SET data = json_set(data, '$.barcode', '999') WHERE id = 'u'", true},
      {"UPDATE cloud_products SET data = json_set(data, '$.selling_units', json('[{\"sku\":\"BOX-12\"}]')) "
       "WHERE id = 'u'",
       true, kKeptTimeWrites},
      {"UPDATE cloud_products SET data = json_set(data, '$.name', 'Tins', '$.selling_units', null) WHERE id = 'u'",
       true},
  };
  for (const Case& k : cases) EXPECT_EQ(writes(k.sql, k.kept) > 1, k.redone) << k.sql;
  EXPECT_EQ(found("tins", true), (std::vector<std::string>{"u"}));
  EXPECT_EQ(found("cans", true), (std::vector<std::string>{}));
  EXPECT_EQ(unit_codes("BOX-6") + unit_codes("BOX-12"), 0);
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM product_search"), *c.query_int("SELECT count(*) FROM cloud_products"));

  // A store whose update triggers had no condition, or ran on a write of any column (the local
  // stock figure's too), and which had no local stock column, gets the new ones when it is opened.
  // Written in that form with the store closed, as the program before left it.
  unlock();
  store_.reset();
  {
    auto older_db = open_database(dir_.path() / "pos.sqlite", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(older_db.has_value()) << older_db.error().text;
    Connection older(*older_db);
    ASSERT_TRUE(older.execute_batch(
                    "DROP TRIGGER product_search_update; CREATE TRIGGER product_search_update AFTER UPDATE "
                    "ON cloud_products BEGIN DELETE FROM product_search WHERE rowid = old.rowid; "
                    "INSERT INTO product_search(rowid, name, sku, barcode) SELECT new.rowid, "
                    "json_extract(new.data, '$.name'), json_extract(new.data, '$.sku'), "
                    "json_extract(new.data, '$.barcode') WHERE json_valid(new.data); END;"
                    "DROP TRIGGER product_unit_codes_update; CREATE TRIGGER product_unit_codes_update "
                    "AFTER UPDATE ON cloud_products WHEN json_extract(old.data, '$.selling_units') IS NOT "
                    "json_extract(new.data, '$.selling_units') BEGIN DELETE FROM product_unit_codes WHERE "
                    "product_rowid = old.rowid; END;"
                    "DROP TABLE product_list_rows; DROP TRIGGER product_list_rows_insert; DROP TRIGGER "
                    "product_list_rows_update; DROP TRIGGER product_list_rows_delete; DROP TRIGGER "
                    "product_list_rows_stock; DROP TRIGGER product_list_rows_time;"
                    "ALTER TABLE cloud_products DROP COLUMN local_stock;")
                    .has_value());
  }
  auto again = open_store(dir_.path());
  ASSERT_TRUE(again.has_value()) << again.error().text;
  store_ = std::move(*again);
  // The kept list rows made again in the background, run to their end.
  unlock();
  while (true) {
    auto step = advance_kept_builds(*store_, 1000);
    ASSERT_TRUE(step.has_value());
    if (step->name.empty()) break;
  }
  auto& reopened = conn();
  EXPECT_EQ(*reopened.query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                                "('product_search_update', 'product_unit_codes_update') AND "
                                "instr(sql, 'AFTER UPDATE OF business_id, id, data ON cloud_products WHEN ') > 0"),
            2);
  EXPECT_EQ(*reopened.query_int("SELECT count(*) FROM pragma_table_info('cloud_products') WHERE name = 'local_stock'"),
            1);
  const auto before = *reopened.query_int("SELECT total_changes()");
  ASSERT_TRUE(reopened.execute("UPDATE cloud_products SET data = json_set(data, '$.stock', 1) WHERE id = 'u'").has_value());
  EXPECT_EQ(*reopened.query_int("SELECT total_changes()") - before, 1 + kKeptRowWrites);
  EXPECT_EQ(found("tins", true), (std::vector<std::string>{"u"}));
}

// A store whose search index was numbered by the products' rowids, with its own copy of the texts
// and the triggers that kept it, gets the keyed index when it is opened, and the old triggers give
// way to the new ones.
TEST_F(ProductSearchIndex, AStoreIndexedByRowidGetsTheKeysWhenOpened) {
  auto& c = conn();
  ASSERT_TRUE(c.execute_batch(
      "DROP TABLE product_search; DROP TABLE product_search_entries; DROP VIEW product_search_place; "
      "DROP VIEW product_search_after; DROP VIEW product_search_slot; DROP VIEW product_search_widen; "
      "DROP VIEW product_search_spread; DROP TRIGGER product_search_insert; DROP TRIGGER product_search_update; "
      "DROP TRIGGER product_search_delete;"
      "CREATE VIRTUAL TABLE product_search USING fts5(name, sku, barcode, tokenize = 'trigram');"
      "INSERT INTO product_search(rowid, name, sku, barcode) SELECT rowid, json_extract(data, '$.name'), "
      "json_extract(data, '$.sku'), json_extract(data, '$.barcode') FROM cloud_products;"
      "CREATE TRIGGER product_search_insert AFTER INSERT ON cloud_products BEGIN "
      "INSERT INTO product_search(rowid, name, sku, barcode) SELECT new.rowid, json_extract(new.data, '$.name'), "
      "json_extract(new.data, '$.sku'), json_extract(new.data, '$.barcode') WHERE json_valid(new.data); END;"
      "CREATE TRIGGER product_search_delete AFTER DELETE ON cloud_products BEGIN "
      "DELETE FROM product_search WHERE rowid = old.rowid; END;"
      "CREATE TRIGGER product_search_update AFTER UPDATE ON cloud_products WHEN json_extract(old.data, '$.name') IS "
      "NOT json_extract(new.data, '$.name') BEGIN DELETE FROM product_search WHERE rowid = old.rowid; "
      "INSERT INTO product_search(rowid, name, sku, barcode) SELECT new.rowid, json_extract(new.data, '$.name'), "
      "json_extract(new.data, '$.sku'), json_extract(new.data, '$.barcode') WHERE json_valid(new.data); END;"));
  ASSERT_NO_FATAL_FAILURE(reopen());
  advance_kept_builds_by(1000, 0);
  expect_in_step("opened");
  expect_pages({"tea", "caf", "über", "2345"}, "opened");
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "n"}, {"business_id", "b1"}, {"name", "Mint tea"}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "h"}, {"business_id", "b1"}, {"name", "Oolong"}}));
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_products WHERE id = 'c'"));
  expect_in_step("written after");
  expect_pages({"tea", "oolong"}, "written after");
  EXPECT_EQ(page("tea", 10, 0).first, (std::vector<std::string>{"n", "i", "j"}));
}

// A store made before the index gets it in the background, the products it holds entered a run
// of rowids at a time, here with names that fall in the order opposite to the rowids: until it is
// whole a search and a look-up of a unit's code find what the LIKE over every product finds, with
// products written on both sides of the build's mark; stopped part way and begun again it ends in
// step with the products, as a build at once does.
TEST_F(ProductSearchIndex, AStoreMadeBeforeTheIndexGetsItInTheBackground) {
  for (int k = 0; k < 60; ++k) {
    Json row = {{"id", fmt::format("r{:02}", k)}, {"business_id", "b1"}, {"name", fmt::format("Tea {:02}", 59 - k)}};
    if (k % 7 == 0) row["selling_units"] = Json::array({Json{{"sku", fmt::format("BOX-{}", k)}}});
    if (k % 5 == 0) row["sku"] = fmt::format("SKU-{}", k);
    ASSERT_TRUE(upsert_row(conn(), "cloud_products", row).has_value());
  }
  const auto older_form = [&] {
    ASSERT_TRUE(conn()
                    .execute_batch("DROP TABLE product_search; DROP TABLE product_short_search; DROP TABLE "
                                   "product_search_entries; DROP TRIGGER product_search_insert; "
                                   "DROP TRIGGER product_search_update; DROP TRIGGER product_search_delete; "
                                   "DROP TABLE product_unit_codes; DROP TRIGGER product_unit_codes_insert; "
                                   "DROP TRIGGER product_unit_codes_update; DROP TRIGGER product_unit_codes_delete;")
                    .has_value());
    ASSERT_NO_FATAL_FAILURE(reopen());
  };
  // The search as the program reads it now, against the LIKE alone; the product behind each unit
  // code, against the one the units' documents name.
  const auto expect_found = [&](std::string_view when) {
    expect_found_as_like({"tea", "TEA 0", "a 5", "sku-2", "café", "über", "no such"}, when);
    for (int k = 0; k < 70; k += 7) {
      const auto code = fmt::format("BOX-{}", k);
      const auto product = UNWRAP(product_for_code(conn(), "b1", code));
      const auto expected = UNWRAP(conn().query_texts(
          "SELECT p.id FROM cloud_products p, json_each(json_extract(p.data, '$.selling_units')) u WHERE "
          "json_extract(u.value, '$.sku') = ?1 ORDER BY p.id LIMIT 1",
          {code}));
      EXPECT_EQ(product ? std::vector<std::string>{(*product)["id"].get<std::string>()} : std::vector<std::string>{},
                expected)
          << when << ": " << code;
    }
  };
  const auto mark = [&] { return UNWRAP(kept_build_state(conn(), kProductSearchBuild)); };

  older_form();
  EXPECT_FALSE(mark().whole);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM product_search_entries"), 0);
  expect_found("none made");

  advance_kept_builds_by(20, 2);
  EXPECT_EQ(mark().mark, 40);
  expect_found("part made");
  // Renamed, added and deleted on both sides of the mark while it is made.
  for (const char* id : {"r03", "r50"}) {
    ASSERT_TRUE(upsert_row(conn(), "cloud_products",
                           Json{{"id", id}, {"business_id", "b1"}, {"name", fmt::format("Renamed tea {}", id)},
                                {"selling_units", Json::array({Json{{"sku", "BOX-0"}}})}})
                    .has_value());
  }
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "n"}, {"business_id", "b1"}, {"name", "Mint tea"}}));
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_products WHERE id IN ('r10', 'r55')"));
  expect_found("written while made");

  // Stopped part way; the next start goes on from the mark.
  advance_kept_builds_by(10, 1);
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_EQ(mark().mark, 50);
  advance_kept_builds_by(16, 0);
  EXPECT_TRUE(mark().whole);
  expect_in_step("made in the background");
  expect_found("whole");
  expect_pages({"tea", "caf", "a 5", "über"}, "made in the background");
  const auto unit_codes = [&] {
    return UNWRAP(conn().query_texts(
        "SELECT code || ' ' || product_rowid FROM product_unit_codes ORDER BY product_rowid, code"));
  };
  const auto resumed = unit_codes();

  // The same as a build at once over the same products.
  older_form();
  advance_kept_builds_by(100000, 0);
  expect_in_step("made at once");
  EXPECT_EQ(unit_codes(), resumed);
}

// A store whose entries held their own copy of the texts, its trigram index each entry's sizes
// beside it (and its triggers writing both): opened, it drops them and makes the narrower form in
// the background; meanwhile, stopped part way and started again, a search finds what the LIKE
// finds, and once whole the entries hold no texts, no sizes are kept, and every page and write
// after it is in step with the products.
TEST_F(ProductSearchIndex, AStoreWhoseEntriesHeldTheTextsGetsTheNarrowerFormInTheBackground) {
  for (int k = 0; k < 40; ++k) {
    ASSERT_TRUE(upsert_row(conn(), "cloud_products",
                           Json{{"id", fmt::format("r{:02}", k)}, {"business_id", "b1"},
                                {"name", fmt::format("Tea {:02}", 39 - k)}, {"sku", fmt::format("SKU-{}", k % 4)}})
                    .has_value());
  }
  ASSERT_TRUE(conn()
                  .execute_batch(
                      "DROP TABLE product_search; DROP TABLE product_short_search; DROP VIEW product_search_texts; "
                      "DROP TABLE product_search_entries;"
                      "DROP TRIGGER product_search_insert; DROP TRIGGER product_search_update; "
                      "DROP TRIGGER product_search_delete; DROP TRIGGER product_search_slot_entry; "
                      "DROP TRIGGER product_search_spread_entries;"
                      "CREATE TABLE product_search_entries (key INTEGER PRIMARY KEY, product_rowid INTEGER NOT NULL "
                      "UNIQUE, name, sku, barcode);"
                      "INSERT INTO product_search_entries SELECT row_number() OVER (ORDER BY business_id, "
                      "json_extract(data, '$.name') COLLATE NOCASE, id) << 32, rowid, json_extract(data, '$.name'), "
                      "json_extract(data, '$.sku'), json_extract(data, '$.barcode') FROM cloud_products;"
                      "CREATE VIRTUAL TABLE product_search USING fts5(name, sku, barcode, content = "
                      "'product_search_entries', content_rowid = 'key', tokenize = 'trigram');"
                      "CREATE VIRTUAL TABLE product_short_search USING fts5(name, sku, barcode, content = "
                      "'product_search_entries', content_rowid = 'key', tokenize = 'product_grams', detail = none, "
                      "columnsize = 0);"
                      "INSERT INTO product_search(product_search) VALUES ('rebuild');"
                      "INSERT INTO product_short_search(product_short_search) VALUES ('rebuild');"
                      // The older form's own writes of a new product: its entry with its texts, last.
                      "CREATE TRIGGER product_search_insert AFTER INSERT ON cloud_products WHEN json_valid(new.data) "
                      "BEGIN INSERT INTO product_search_entries(key, product_rowid, name, sku, barcode) VALUES "
                      "((SELECT max(key) FROM product_search_entries) + 1, new.rowid, json_extract(new.data, '$.name'), "
                      "json_extract(new.data, '$.sku'), json_extract(new.data, '$.barcode')); END;"
                      "CREATE TRIGGER product_search_delete AFTER DELETE ON cloud_products BEGIN "
                      "DELETE FROM product_search_entries WHERE product_rowid = old.rowid; END;")
                  .has_value());
  ASSERT_GT(*conn().query_int("SELECT count(*) FROM product_search_docsize"), 50);
  const auto mark = [&] { return UNWRAP(kept_build_state(conn(), kProductSearchBuild)); };
  const auto expect_found = [&](std::string_view when) {
    expect_found_as_like({"tea", "TEA 0", "a 3", "sku-2", "café", "über", "no such"}, when);
  };

  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_FALSE(mark().whole);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM product_search_entries"), 0);
  expect_found("none made");
  advance_kept_builds_by(20, 1);
  expect_found("part made");
  // Renamed, added and deleted on both sides of the mark while it is made.
  for (const char* id : {"r02", "r35", "d"}) {
    ASSERT_TRUE(upsert_row(conn(), "cloud_products",
                           Json{{"id", id}, {"business_id", "b1"}, {"name", fmt::format("Renamed tea {}", id)}})
                    .has_value());
  }
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "n"}, {"business_id", "b1"}, {"name", "Mint tea"}}));
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_products WHERE id IN ('r05', 'r30', 'e')"));
  expect_found("written while made");
  // Stopped part way; the next start goes on from the mark.
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_FALSE(mark().whole);
  advance_kept_builds_by(100000, 0);
  EXPECT_TRUE(mark().whole);
  expect_in_step("made in the background");
  expect_found("whole");
  expect_pages({"tea", "caf", "a 3", "sku-1", "über"}, "made in the background");
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT name FROM pragma_table_info('product_search_entries') ORDER BY cid")),
            (std::vector<std::string>{"key", "product_rowid"}));
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_search_docsize'"), 0);
  // Written after: the texts the indexes took out are the documents' as they were.
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "r10"}, {"business_id", "b1"}, {"name", "Oolong"}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "o"}, {"business_id", "b1"}, {"name", "Tea 00 bis"}}));
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_products WHERE id IN ('r11', 'h')"));
  expect_in_step("written after");
  expect_pages({"tea", "oolong", "sku", "a 0"}, "written after");
}

// The trigram index keeps no places: a product holding each of a search's trigrams, but not as one
// run, is a candidate the LIKE then leaves out, through the products page's walk by name too.
TEST_F(ProductSearchIndex, TrigramsThatLieApartAreLeftToTheLike) {
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "n"}, {"business_id", "b1"}, {"name", "Qxz"},
                                                        {"sku", "xzw"}, {"barcode", "qx zw"}})
                  .has_value());
  const auto match = product_search_match("qxzw");
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM product_search WHERE product_search MATCH ?1", {*match}), 1);
  EXPECT_EQ(found("qxzw", true), std::vector<std::string>{});
  EXPECT_EQ(page("qxzw", 10, 0).first, std::vector<std::string>{});
  EXPECT_EQ(found("qxz", true), std::vector<std::string>{"n"});
  EXPECT_EQ(page("xzw", 10, 0).first, std::vector<std::string>{"n"});
}

// A store whose trigram index kept each trigram's column and place: opened, both indexes and the
// entries are made again in the background in the form without them, a search finding what the
// LIKE finds meanwhile and after.
TEST_F(ProductSearchIndex, AStoreWhoseTrigramsKeptTheirPlacesGetsTheNarrowerFormInTheBackground) {
  for (int k = 0; k < 30; ++k) {
    ASSERT_TRUE(upsert_row(conn(), "cloud_products",
                           Json{{"id", fmt::format("r{:02}", k)}, {"business_id", "b1"},
                                {"name", fmt::format("Tea {:02}", 29 - k)}, {"sku", fmt::format("SKU-{}", k % 3)}})
                    .has_value());
  }
  ASSERT_TRUE(conn()
                  .execute_batch("DROP TABLE product_search; CREATE VIRTUAL TABLE product_search USING fts5(name, sku, "
                                 "barcode, content = 'product_search_texts', content_rowid = 'key', tokenize = "
                                 "'trigram', columnsize = 0);"
                                 "INSERT INTO product_search(product_search) VALUES ('rebuild');")
                  .has_value());
  const auto mark = [&] { return UNWRAP(kept_build_state(conn(), kProductSearchBuild)); };
  const auto expect_found = [&](std::string_view when) {
    expect_found_as_like({"tea", "TEA 0", "a 2", "sku-1", "café", "über", "no such"}, when);
  };
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_FALSE(mark().whole);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM product_search_entries"), 0);
  expect_found("none made");
  advance_kept_builds_by(15, 1);
  expect_found("part made");
  advance_kept_builds_by(100000, 0);
  EXPECT_TRUE(mark().whole);
  expect_in_step("made in the background");
  expect_found("whole");
  expect_pages({"tea", "caf", "a 2", "sku-1", "über"}, "made in the background");
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sqlite_master WHERE name = 'product_search' AND "
                              "instr(sql, 'detail = none') > 0"),
            1);
  // Opened again, the form is kept as it is.
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_TRUE(mark().whole);
  expect_in_step("opened again");
}

// The build's runs leave each index in segments of their own: once it is whole, steps of their own
// merge both into one, a search finding what the LIKE finds after each; stopped part way, the next
// start goes on. A store whose build was whole before these steps (no mark of them) is merged once
// too; one with no products at its build (the fixture's) takes no step for the products written
// after.
TEST_F(ProductSearchIndex, TheBuildsSegmentsAreMergedInStepsOnceItIsWhole) {
  const auto segments = [&](std::string_view index) {
    return *conn().query_int(fmt::format("SELECT count(DISTINCT segid) FROM {}_idx", index));
  };
  const auto merge_steps = [&](int most) {
    unlock();
    int steps = 0;
    for (; steps < most; ++steps) {
      auto step = advance_kept_builds(*store_, 100000);
      EXPECT_TRUE(step.has_value()) << step.error().text;
      if (!step || step->name.empty()) break;
      EXPECT_EQ(step->name, kProductSearchBuild);
      EXPECT_TRUE(step->dropped);
    }
    return steps;
  };
  const auto expect_found = [&](std::string_view when) {
    expect_found_as_like({"tea", "TEA 0", "qx", "zz", "a 1", "café", "über", "no such"}, when);
  };
  EXPECT_EQ(merge_steps(5), 0) << "no products at the build";

  // Long names of many distinct trigrams, so the indexes take more than one step to merge.
  const auto name_of = [](int k) {
    std::string name = fmt::format("Tea {:03} ", k);
    for (unsigned x = static_cast<unsigned>(k) * 2654435761u + 1; name.size() < 240; x = x * 1103515245u + 12345u) {
      name += static_cast<char>('a' + (x >> 16) % 26);
      if ((x >> 8) % 7 == 0) name += ' ';
    }
    return name;
  };
  for (int k = 0; k < 300; ++k) {
    ASSERT_TRUE(upsert_row(conn(), "cloud_products",
                           Json{{"id", fmt::format("r{:03}", k)}, {"business_id", "b1"}, {"name", name_of(299 - k)}})
                    .has_value());
  }
  ASSERT_NO_FATAL_FAILURE(drop_the_search_for_its_build());
  // The build in runs of 30 rowids: a segment a run in each index.
  for (int run = 0; run < 40 && !UNWRAP(kept_build_state(conn(), kProductSearchBuild)).whole; ++run) {
    advance_kept_builds_by(30, 1);
  }
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kProductSearchBuild)).whole);
  for (const auto index : {"product_search", "product_short_search"}) ASSERT_GT(segments(index), 1) << index;
  expect_found("whole, not merged");

  EXPECT_EQ(merge_steps(1), 1);
  expect_in_step("one step merged");
  expect_found("one step merged");
  ASSERT_GT(segments("product_search") + segments("product_short_search"), 2) << "merged in one step";
  // Stopped part way; the next start goes on.
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_GT(merge_steps(100), 0);
  EXPECT_EQ(merge_steps(5), 0) << "merged";
  for (const auto index : {"product_search", "product_short_search"}) EXPECT_EQ(segments(index), 1) << index;
  expect_in_step("merged");
  expect_found("merged");
  expect_pages({"tea", "tea 01", "qx"}, "merged");

  // A store whose build was whole before the merge steps came, written since in transactions of
  // their own: merged at its next start.
  ASSERT_TRUE(conn().execute("DELETE FROM meta WHERE key = 'product_search_merge'").has_value());
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(upsert_row(conn(), "cloud_products",
                           Json{{"id", fmt::format("r{:03}", k * 40)}, {"business_id", "b1"}, {"name", name_of(k)}})
                    .has_value());
  }
  EXPECT_GT(segments("product_search"), 1);
  ASSERT_NO_FATAL_FAILURE(reopen());
  EXPECT_GT(merge_steps(100), 0);
  for (const auto index : {"product_search", "product_short_search"}) EXPECT_EQ(segments(index), 1) << index;
  expect_in_step("merged at the next start");
  expect_found("merged at the next start");
  // Written after: the index in step, no step more.
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "n"}, {"business_id", "b1"}, {"name", "Mint tea"}}));
  EXPECT_EQ(merge_steps(5), 0);
  expect_in_step("written after");
}

// A search of one or two characters meets a text's characters as LIKE reads them, malformed UTF-8
// included: an overlong form is its character, a stray continuation byte the character of its
// value, an overlong ASCII form or a cut-off sequence the replacement character.
TEST_F(ProductSearchIndex, ShortSearchesReadCharactersAsLikeDoes) {
  auto& c = conn();
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO cloud_products(id, business_id, updated_at, data) VALUES "
      "('o1', 'b1', '', '{\"name\":\"caf' || CAST(x'E083A9' AS TEXT) || '\"}'),"
      "('o2', 'b1', '', '{\"name\":\"x' || CAST(x'A9' AS TEXT) || 'y\"}'),"
      "('o3', 'b1', '', '{\"name\":\"n' || CAST(x'C080' AS TEXT) || 'n\"}'),"
      "('o4', 'b1', '', '{\"name\":\"a' || CAST(x'F4908080' AS TEXT) || '\"}'),"
      "('o5', 'b1', '', '{\"name\":\"Z' || CAST(x'C3' AS TEXT) || '\"}'),"
      "('o6', 'b1', '', '{\"name\":\"(c) ©\"}');"));
  expect_in_step("malformed");
  struct Case {
    std::string search;
    std::vector<std::string> holders;  // rows the plain LIKE must find among them
  };
  const std::vector<Case> cases = {
      {"é", {"o1"}},                     // the overlong é
      {"fé", {"o1"}},
      {"©", {"o2", "o6"}},               // the stray byte reads as U+00A9
      {"\xA9", {"o2", "o6"}},           // and so does the search's own
      {"x\xA9", {"o2"}},
      {"\xEF\xBF\xBD", {"o3", "o5"}},  // overlong NUL and the cut-off lead byte
      {"n\xEF\xBF\xBD", {"o3"}},
      {"\xC3", {"o3", "o5"}},           // a search's own cut-off lead byte
      {"\xF4\x90\x80\x80", {"o4"}},   // past U+10FFFF, read as it stands
      {"z", {"o5"}},
  };
  // The ids alone: such documents are not read as JSON.
  const auto ids = [&](const std::string& sql, const std::string& search, const std::string& match) {
    auto list = UNWRAP(c.query_texts(fmt::format(fmt::runtime(sql), kSearchLike), {"b1", list_search_pattern(search), match}));
    return list;
  };
  for (const Case& k : cases) {
    const auto query = product_search_by_name(k.search);
    ASSERT_TRUE(query && query->index == "product_short_search") << k.search;
    const auto indexed = ids("SELECT cloud_products.id FROM product_short_search s JOIN product_search_entries e ON "
                             "e.key = s.rowid JOIN cloud_products ON cloud_products.rowid = e.product_rowid WHERE "
                             "product_short_search MATCH ?3 AND {} ORDER BY s.rowid",
                             k.search, query->match);
    const auto plain = ids("SELECT id FROM cloud_products WHERE {} AND ?3 IS NOT NULL ORDER BY "
                           "json_extract(data, '$.name') COLLATE NOCASE, id",
                           k.search, query->match);
    for (const auto& id : k.holders) {
      EXPECT_NE(std::find(plain.begin(), plain.end(), id), plain.end()) << k.search << " " << id;
    }
    EXPECT_EQ(indexed, plain) << k.search;
  }
}

// A store whose keyed index came before the short-search index gets it, with every product's
// entry, when it is opened, and its triggers keep both from then on.
TEST_F(ProductSearchIndex, AStoreWithoutTheShortIndexGetsItWhenOpened) {
  auto& c = conn();
  // The triggers of such a store wrote the trigram index alone.
  for (const std::string trigger : {"product_search_update", "product_search_delete", "product_search_slot_entry",
                                    "product_search_spread_entries"}) {
    auto sql = UNWRAP(c.query_texts("SELECT sql FROM sqlite_master WHERE name = ?1", {trigger}));
    ASSERT_EQ(sql.size(), 1u);
    std::string old = sql.front();
    for (std::size_t at; (at = old.find("INSERT INTO product_short_search")) != std::string::npos;) {
      old.erase(at, old.find(';', at) + 1 - at);
    }
    ASSERT_TRUE(c.execute_batch(fmt::format("DROP TRIGGER {}; {};", trigger, old)).has_value()) << old;
  }
  ASSERT_TRUE(c.execute_batch("DROP TABLE product_short_search;").has_value());
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "n"}, {"business_id", "b1"}, {"name", "Mint tea"}}));
  ASSERT_NO_FATAL_FAILURE(reopen());
  expect_in_step("opened");
  expect_pages({"t", "ea", "é", "Ü", "4"}, "opened");
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "h"}, {"business_id", "b1"}, {"name", "Oolong"}}));
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_products WHERE id = 'c'"));
  expect_in_step("written after");
  expect_pages({"t", "ea", "oo", "g"}, "written after");
  EXPECT_EQ(page("oo", 10, 0).first, (std::vector<std::string>{"h"}));
}

// The index hands a search's matches out in the page's name order: a page read through it is the
// plain query's page, for texts with "%", "_", "\", accents, case, Thaana, and texts at the start
// or the end of a value, with equal names, names that are null or numbers and other businesses'
// products around; and stays so after edits, renames, deletions, pulls and renumbered keys.
TEST_F(ProductSearchIndex, PagesByNameAreThePlainQuerysPages) {
  auto& c = conn();
  const char* more = R"([
    {"id":"t1","business_id":"b1","name":"Green tea"},
    {"id":"t0","business_id":"b1","name":"GREEN TEA"},
    {"id":"t2","business_id":"b1","name":"green tea","sku":"TEA-2"},
    {"id":"t3","business_id":"b1","name":"Tea pot"},
    {"id":"t4","business_id":"b1","name":"Iced tea"},
    {"id":"t5","business_id":"b1","name":"ދިވެހި ސައި"},
    {"id":"t6","business_id":"b1","name":"ސައި ކޮޕި"},
    {"id":"t7","business_id":"b1","name":42,"sku":"tea-42"},
    {"id":"t8","business_id":"b1","sku":"tea-null"},
    {"id":"t9","business_id":"b0","name":"Green tea first business"},
    {"id":"ta","name":"Green tea no business"},
    {"id":"tb","business_id":"b1","name":"[tea] 100%_pure\\"}
  ])";
  for (const Json& row : Json::parse(more)) ASSERT_TRUE(upsert_row(c, "cloud_products", row).has_value());
  const std::vector<std::string> searches = {"tea", "TEA", "Tea", "a_t", "50% off", "off_", "k\\s", "café", "CAFÉ",
                                             "é c", "über", "ސައި", "ދިވެ", "Gre", "pot", "tea-", "sku-ABC", "2345",
                                             "\"hi\"", "0%_pu", "%_pu", "re\\", "] 1", "  spaced  ", "elsewhere",
                                             "t", "T", "ea", "é", "É", "ސ", "ސަ", "_", "\\", "%_", "\"", "4", "42",
                                             "] ", "ss", "q"};
  expect_in_step("written");
  expect_pages(searches, "written");

  // Edits, renames (into and out of the matches, across businesses), deletions and new rows.
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "h"}, {"business_id", "b1"}, {"name", "Oolong tea"}}));
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "t1"}, {"business_id", "b1"}, {"name", "Coffee"}}));
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "z"}, {"business_id", "b1"}, {"name", "Aardvark tea"}}));
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "t9"}, {"business_id", "b2"}, {"name", "Zz tea"}}));
  ASSERT_TRUE(c.execute("UPDATE cloud_products SET data = json_set(data, '$.sku', 'TEA-9') WHERE id = 'k'"));
  ASSERT_TRUE(c.execute("UPDATE cloud_products SET data = json_set(data, '$.stock', 3) WHERE id = 't2'"));
  ASSERT_TRUE(c.execute("DELETE FROM cloud_products WHERE id IN ('c', 't3')"));
  expect_in_step("edited");
  expect_pages(searches, "edited");

  // A pull: new rows, renamed rows and a row of another business.
  std::vector<Json> pulled;
  for (int i = 0; i < 40; ++i) {
    pulled.push_back(Json{{"id", fmt::format("p{}", i)},
                          {"business_id", i % 5 == 0 ? "b2" : "b1"},
                          {"name", fmt::format("{} tea {}", i % 3 == 0 ? "Black" : "white", (i * 7) % 40)},
                          {"updated_at", "2025-01-05T02:00:00Z"}});
  }
  pulled.push_back(Json{{"id", "t4"}, {"business_id", "b1"}, {"name", "Iced TEA"}, {"updated_at", "2025-01-05T02:00:00Z"}});
  pulled.push_back(Json{{"id", "t0"}, {"business_id", "b1"}, {"name", "tea"}, {"updated_at", "2025-01-05T02:00:00Z"}});
  ASSERT_TRUE(in_tx([&](Tx& tx) { return apply_cloud_rows(tx, "cloud_products", pulled); }));
  expect_in_step("pulled");
  expect_pages(searches, "pulled");

  // Keys one apart, as many writes into one gap leave them: every new place must renumber a range
  // first, at the start, inside and at the end of the order.
  ASSERT_TRUE(c.execute_batch(
      "DELETE FROM product_search_entries;"
      "INSERT INTO product_search_entries(key, product_rowid) SELECT row_number() OVER "
      "(ORDER BY business_id, json_extract(data, '$.name') COLLATE NOCASE, id), rowid FROM cloud_products;"
      "INSERT INTO product_search(product_search) VALUES ('rebuild');"
      "INSERT INTO product_short_search(product_short_search) VALUES ('rebuild');"));
  expect_in_step("packed");
  // The keys of the entries there before the new one.
  const auto keys = [&] {
    return UNWRAP(c.query_texts("SELECT group_concat(e.key) FROM product_search_entries e JOIN cloud_products p ON "
                                "p.rowid = e.product_rowid WHERE p.id <> 'n1'"));
  };
  const auto packed = keys();
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "n1"}, {"business_id", "b1"}, {"name", "Masala tea"}}));
  EXPECT_NE(keys(), packed);
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "n2"}, {"name", "A tea before everything"}}));
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "n3"}, {"business_id", "b9"}, {"name", "tea after all"}}));
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "t2"}, {"business_id", "b1"}, {"name", "Green tea 2"}}));
  expect_in_step("renumbered");
  expect_pages(searches, "renumbered");
  // Many names into one place, each after the last, then each before the last: the ranges
  // renumbered grow as the place fills.
  ASSERT_TRUE(in_tx([&](Tx& tx) -> StoreResult<void> {
    for (int i = 0; i < 300; ++i) {
      const std::string name = i < 150 ? fmt::format("Masala tea {:03}", i) : fmt::format("Masala tea {:03} x", 449 - i);
      auto r = upsert_row(tx, "cloud_products", Json{{"id", fmt::format("m{}", i)}, {"business_id", "b1"}, {"name", name}});
      if (!r) return std::unexpected(r.error());
    }
    return {};
  }));
  expect_in_step("filled");
  expect_pages(searches, "filled");
  EXPECT_EQ(page("masala", 1000, 0).first.size(), 301);
}

// The build places its entries far apart (its runs' names go in between the runs' before); once it
// is whole they move to keys 32 apart in steps of their own, the order kept and the searches
// answering alike at every step, writes between the steps placed too. Close keys stay close
// through many writes into one place, which renumber a range around it, not every key.
TEST_F(ProductSearchIndex, TheBuildsKeysMoveCloseAndStayClose) {
  constexpr std::int64_t kClose = std::int64_t{1} << 40;
  const auto name_of = [](int k) { return fmt::format("{} tea {:03}", k % 2 == 0 ? "Green" : "black", (k * 37) % 1500); };
  for (int k = 0; k < 1500; ++k) {
    ASSERT_TRUE(upsert_row(conn(), "cloud_products",
                           Json{{"id", fmt::format("r{:03}", k)}, {"business_id", "b1"}, {"name", name_of(k)}}));
  }
  ASSERT_NO_FATAL_FAILURE(drop_the_search_for_its_build());
  for (int run = 0; run < 100 && !UNWRAP(kept_build_state(conn(), kProductSearchBuild)).whole; ++run) {
    ASSERT_NO_FATAL_FAILURE(advance_kept_builds_by(50, 1));
  }
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kProductSearchBuild)).whole);
  const auto wide = [&] {
    return *conn().query_int("SELECT count(*) FROM product_search_entries WHERE key >= ?1", {kClose});
  };
  EXPECT_EQ(wide(), *conn().query_int("SELECT count(*) FROM cloud_products"));
  const std::vector<std::string> searches = {"tea", "green tea 1", "k t", "ea 0", "g", "a 1", "Z"};
  expect_found_as_like({"tea", "green tea 1", "k t", "ea 0", "g", "no such"}, "built");

  // A step moves some, the rest wait; a write between two steps goes where its name places it.
  unlock();
  auto step = advance_kept_builds(*store_, 100000);
  ASSERT_TRUE(step.has_value()) << step.error().text;
  EXPECT_EQ(step->name, kProductSearchBuild);
  EXPECT_TRUE(step->dropped);
  const auto moved_first = wide();
  EXPECT_GT(moved_first, 0);
  EXPECT_LT(moved_first, 1514);
  expect_in_step("one step moved");
  expect_pages(searches, "one step moved");
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "n1"}, {"business_id", "b1"}, {"name", "Zz tea"}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "n2"}, {"business_id", "b1"}, {"name", "Black tea 5"}}));
  ASSERT_TRUE(upsert_row(conn(), "cloud_products", Json{{"id", "r001"}, {"business_id", "b1"}, {"name", "Aa tea"}}));
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_products WHERE id = 'r002'"));
  expect_in_step("written between steps");
  expect_pages(searches, "written between steps");

  ASSERT_NO_FATAL_FAILURE(advance_kept_builds_by(100000, 0));
  EXPECT_EQ(wide(), 0);
  const auto count = *conn().query_int("SELECT count(*) FROM product_search_entries");
  const auto span = [&] { return *conn().query_int("SELECT max(key) - min(key) FROM product_search_entries"); };
  EXPECT_LE(span(), 32 * count);
  for (const auto index : {"product_search", "product_short_search"}) {
    EXPECT_EQ(*conn().query_int(fmt::format("SELECT count(DISTINCT segid) FROM {}_idx", index)), 1) << index;
  }
  expect_in_step("moved");
  expect_pages(searches, "moved");

  // Five hundred names into one place, each before the last, then a hundred here and there.
  ASSERT_TRUE(in_tx([&](Tx& tx) -> StoreResult<void> {
    for (int i = 0; i < 600; ++i) {
      const std::string name =
          i < 500 ? fmt::format("Green tea 300 {:03}", 999 - i) : fmt::format("{} tea {:03} x", i % 2 ? "Green" : "black", (i * 7) % 1500);
      auto r = upsert_row(tx, "cloud_products", Json{{"id", fmt::format("m{}", i)}, {"business_id", "b1"}, {"name", name}});
      if (!r) return std::unexpected(r.error());
    }
    return {};
  }));
  EXPECT_EQ(wide(), 0);
  EXPECT_LE(span(), 32 * *conn().query_int("SELECT count(*) FROM product_search_entries"));
  expect_in_step("filled");
  expect_pages(searches, "filled");
  const auto nested = page("green tea 300 ", 1000, 0);
  EXPECT_EQ(nested.first, nested.second);
  EXPECT_GE(nested.first.size(), 500U);
}

}  // namespace
}  // namespace pos::test
