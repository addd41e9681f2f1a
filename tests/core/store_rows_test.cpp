/*
 * Exercises the functions that read, write and count JSON documents in SQLite tables, then the
 * builders of their WHERE conditions and two small helpers that work on documents alone. The
 * RowsTest cases get a connection from the fixture through conn(), fill tables mostly with
 * upsert_row, and plant states it would not write, such as damaged JSON or a NULL id, with raw
 * SQL. A result has two layers: has_value() tells whether the call worked, and the value inside
 * gives the answer, which may be "no change" or "no row". Several tests run two functions over the
 * same data and demand equal results, so a change to one of the pair has to be matched in the
 * other. Inside a test, later steps often rely on rows left by earlier ones.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using RowsTest = StoreTest;

TEST_F(RowsTest, UnregisteredTablesAreRefusedByEveryFunction) {
  auto& c = conn();
  // The names are near misses as well as strangers: a capital letter, a trailing space and a
  // missing final "s" must each be refused, so the lookup may not fold case, trim or match by
  // prefix. The refused name is repeated unchanged in the message.
  for (std::string name : {"outbox", "Cloud_products", "cloud_products ", "cloud_product", ""}) {
    const std::string msg = name + " is not a table this app keeps";
    auto g = get_row(c, name, "x");
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().text, msg);
    EXPECT_EQ(g.error().kind, StoreError::Kind::Message);
    EXPECT_EQ(upsert_row(c, name, Json{{"id", "x"}}).error().text, msg);
    EXPECT_EQ(delete_row_tx(c, name, "x").error().text, msg);
    EXPECT_EQ(select_rows(c, name, "", {}, "id", 10, 0).error().text, msg);
    EXPECT_EQ(select_row_texts(c, name, "", {}, "id", 10, 0).error().text, msg);
    EXPECT_EQ(first_row_by_id(c, name, "", {}).error().text, msg);
    EXPECT_EQ(count_rows(c, name, "", {}).error().text, msg);
  }
  // A name that would break out of the quotes never reaches SQL.
  auto evil = count_rows(c, "cloud_taxes\"; DROP TABLE meta; --", "", {});
  ASSERT_FALSE(evil.has_value());
  EXPECT_EQ(evil.error().kind, StoreError::Kind::Message);
  // A successful count shows that the table named in the injected DROP still exists.
  EXPECT_TRUE(c.query_int("SELECT count(*) FROM meta").has_value());
}

TEST_F(RowsTest, GetRowMissingAndDamaged) {
  auto& c = conn();
  // A missing row is a success that holds no row, so callers can tell "not there" from a failed
  // read.
  auto none = get_row(c, "cloud_taxes", "nope");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // Raw SQL is needed here because upsert_row serializes a parsed document and so could not store
  // the lone brace.
  ASSERT_TRUE(c.execute("INSERT INTO cloud_taxes (id, data) VALUES ('bad', '{')").has_value());
  auto bad = get_row(c, "cloud_taxes", "bad");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Json);
  // One damaged row fails the whole list instead of silently shortening it.
  ASSERT_TRUE(upsert_row(c, "cloud_taxes", Json{{"id", "good"}}).has_value());
  auto list = select_rows(c, "cloud_taxes", "", {}, "id", 50, 0);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().kind, StoreError::Kind::Json);
  // The same when the documents are passed on as text: no answer holds a text that is no JSON.
  EXPECT_FALSE(select_row_texts(c, "cloud_taxes", "", {}, "id", 50, 0).has_value());
  // The condition leaves the damaged row out of the selection, so the read succeeds. Damage
  // elsewhere in the table does not matter to it.
  auto good = select_row_texts(c, "cloud_taxes", "id = ?1", {"good"}, "id", 50, 0);
  ASSERT_TRUE(good.has_value()) << good.error().text;
  EXPECT_EQ(*good, (std::vector<std::string>{R"({"id":"good"})"}));
}

TEST_F(RowsTest, UpsertStoresSortedCompactTextAndReportsChanges) {
  auto& c = conn();
  // Keys are given out of order at both levels, so that the stored text shows sorting in the
  // nested object too.
  Json doc = {{"id", "p1"}, {"z", 1}, {"a", {{"y", 2}, {"b", 3}}}, {"business_id", "b1"}, {"updated_at", "u1"}};
  EXPECT_TRUE(*upsert_row(c, "cloud_products", doc));
  // The match is on the exact stored text, with sorted keys and no spaces, and on the two columns
  // filled from the document. Comparing parsed documents would miss a change of format, and with
  // it the "same document, no change" answer that follows.
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM cloud_products WHERE data = "
                         "'{\"a\":{\"b\":3,\"y\":2},\"business_id\":\"b1\",\"id\":\"p1\",\"updated_at\":\"u1\",\"z\":1}' "
                         "AND business_id = 'b1' AND updated_at = 'u1'"),
            1);
  // The same document again changes nothing, whatever order its keys were built in.
  Json same = Json::parse(R"({"z":1,"updated_at":"u1","business_id":"b1","a":{"y":2,"b":3},"id":"p1"})");
  EXPECT_FALSE(*upsert_row(c, "cloud_products", same));
  // Columns follow the document.
  doc.erase("business_id");
  // Dropping the field has to set the column to NULL. If the old "b1" stayed in the column, a
  // selection by business would still find a row whose document no longer names that business.
  EXPECT_TRUE(*upsert_row(c, "cloud_products", doc));
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM cloud_products WHERE business_id IS NULL"), 1);
  // A business belongs to itself.
  EXPECT_TRUE(*upsert_row(c, "businesses", Json{{"id", "b1"}, {"name", "Shop"}}));
  // The document has no business_id, so the column's "b1" can come only from the row's own id.
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM businesses WHERE business_id = 'b1'"), 1);

  // Three ways to lack a usable id: a number instead of a string, no id field, and a document that
  // is not an object. They share one message.
  for (const Json& bad : {Json{{"id", 7}}, Json{{"name", "x"}}, Json::array()}) {
    auto r = upsert_row(c, "cloud_products", bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "a cloud_products row without an id");
  }
}

// The rewrite of a row read in the transaction leaves the store as the upsert would, also when the
// row is not stored under the document's business, not stored at all, or already holds the text.
TEST_F(RowsTest, RewriteLeavesTheStoreAsTheUpsertWould) {
  auto& c = conn();
  // Folds both columns and the text into one string for comparison. A NULL column shows as "-",
  // and a row that is absent, or a failed query, as "none", so a p1 without updated_at reads "b1 -
  // {...}".
  const auto stored = [&](const std::string& id) {
    auto texts = c.query_texts("SELECT coalesce(business_id, '-') || ' ' || coalesce(updated_at, '-') || ' ' || data "
                               "FROM cloud_products WHERE id = ?1",
                               {id});
    return texts && !texts->empty() ? texts->front() : std::string("none");
  };
  // The starting rows differ in business: p1 already has the b1 used below, p2 belongs to b2 and
  // p3 to none. p4 is left out on purpose for the "not stored" case.
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "p1"}, {"business_id", "b1"}, {"stock", 5}}).has_value());
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "p2"}, {"business_id", "b2"}, {"stock", 5}}).has_value());
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "p3"}, {"stock", 5}}).has_value());
  struct Case {
    const char* what;
    Json doc;
    bool changed;
    std::string after;
  };
  // The cases share one table and depend on their order. "same text" reports no change only
  // because the case before it stored that document, and "no business now" removes the b1 that "no
  // business before" gave to p3.
  const std::vector<Case> cases = {
      {"same business", {{"id", "p1"}, {"business_id", "b1"}, {"stock", 4}, {"updated_at", "u2"}}, true,
       R"(b1 u2 {"business_id":"b1","id":"p1","stock":4,"updated_at":"u2"})"},
      {"same text", {{"id", "p1"}, {"business_id", "b1"}, {"stock", 4}, {"updated_at", "u2"}}, false,
       R"(b1 u2 {"business_id":"b1","id":"p1","stock":4,"updated_at":"u2"})"},
      {"another business", {{"id", "p2"}, {"business_id", "b1"}, {"stock", 4}}, true,
       R"(b1 - {"business_id":"b1","id":"p2","stock":4})"},
      {"no business before", {{"id", "p3"}, {"business_id", "b1"}, {"stock", 4}}, true,
       R"(b1 - {"business_id":"b1","id":"p3","stock":4})"},
      {"no business now", {{"id", "p3"}, {"stock", 3}}, true, R"(- - {"id":"p3","stock":3})"},
      {"not stored", {{"id", "p4"}, {"business_id", "b1"}, {"stock", 1}}, true,
       R"(b1 - {"business_id":"b1","id":"p4","stock":1})"},
  };
  for (const Case& k : cases) {
    // The function takes the document and its serialized text side by side, so the two must agree.
    // Here the text is dumped from the same document.
    auto r = rewrite_row_text(c, "cloud_products", k.doc, dump_json(k.doc));
    ASSERT_TRUE(r.has_value()) << k.what;
    EXPECT_EQ(*r, k.changed) << k.what;
    EXPECT_EQ(stored(json_string(k.doc, "id").value_or("")), k.after) << k.what;
  }
  // The id is required in the document even though a text is supplied, and the table name is
  // checked as in the other functions.
  EXPECT_EQ(rewrite_row_text(c, "cloud_products", Json{{"name", "x"}}, "{}").error().text,
            "a cloud_products row without an id");
  EXPECT_EQ(rewrite_row_text(c, "nope", Json{{"id", "x"}}, "{}").error().text, "nope is not a table this app keeps");
}

// Rows written together leave the table as the same rows written one at a time, in their order:
// a few bound one by one, and more than a statement binds, as one page.
TEST_F(RowsTest, RowTextsWrittenTogetherStoreAsTheRowsOneAtATime) {
  auto& c = conn();
  // Cuts the two-character "a-" or "b-" off each id, so "a-40-7" and "b-40-7" both read "40-7" and
  // the two lists can be compared directly. The other columns and the text stay in the comparison.
  const auto stored = [&](const std::string& prefix) {
    return *c.query_texts(
        "SELECT substr(id, 3) || ' ' || coalesce(business_id, '-') || ' ' || coalesce(updated_at, '-') || ' ' || data "
        "FROM cloud_taxes WHERE id GLOB ?1 || '*' ORDER BY id",
        {prefix});
  };
  for (const int rows : {1, 3, 40}) {
    SCOPED_TRACE(rows);
    // Each case's ids apart: "a-" written one at a time, "b-" together. The last two rows repeat
    // the first's id (the later wins) and the one before them has no business or time.
    std::vector<std::string> ids, businesses, times, texts;
    // The "a-" pass must run first: it leaves its count of changes in texts, and the "b-" pass
    // compares with it.
    for (const char* prefix : {"a-", "b-"}) {
      std::vector<RowTextKeys> keys;
      std::vector<std::string> docs;
      ids.clear();
      businesses.clear();
      times.clear();
      // The id, business and time strings are all complete before the next loop takes views of
      // them. Building keys while these vectors still grow could leave earlier views dangling when
      // the storage moves.
      for (int i = 0; i < rows; ++i) ids.push_back(prefix + std::to_string(rows) + "-" + std::to_string(i));
      // With 3 rows all three ids become "…-3-0"; with 40, rows 38 and 39 take the id of row 0.
      // The repeats carry different texts, so the test can see which one won.
      if (rows > 2) ids[rows - 1] = ids[rows - 2] = ids[0];
      for (int i = 0; i < rows; ++i) {
        businesses.push_back(i % 2 ? "b1" : "b2");
        // The remainder keeps the day to one digit, from 01 to 09: row 8 gets 2027-01-09 and row 9
        // starts again at 2027-01-01.
        times.push_back("2027-01-0" + std::to_string(1 + i % 9));
        // Doubled braces are fmt's escape for literal ones, giving {"rate":0} for the first row.
        // The text holds no id, business or time, so those columns have to come from the keys.
        docs.push_back(fmt::format(R"({{"rate":{}}})", i));
      }
      for (int i = 0; i < rows; ++i) {
        // For 40 rows this is row 37. For 3 rows it is row 0, whose id the next two rows reuse, so
        // its NULL business and time must be replaced by the values of the last row.
        const bool bare = rows > 2 && i == rows - 3;
        keys.push_back(RowTextKeys{ids[i], bare ? std::nullopt : std::optional<std::string_view>(businesses[i]),
                                   bare ? std::nullopt : std::optional<std::string_view>(times[i])});
      }
      if (std::string_view(prefix) == "a-") {
        std::int64_t changed = 0;
        for (int i = 0; i < rows; ++i) changed += *upsert_row_text(c, "cloud_taxes", keys[i], docs[i]) ? 1 : 0;
        texts = {std::to_string(changed)};
      } else {
        auto changed = upsert_row_texts(c, "cloud_taxes", keys, docs);
        ASSERT_TRUE(changed.has_value()) << changed.error().text;
        // The counts must agree as well as the contents, so a page with repeated ids may not
        // simply count the distinct rows it leaves behind.
        EXPECT_EQ(std::to_string(*changed), texts.front());
      }
    }
    const auto one_at_a_time = stored("a-" + std::to_string(rows) + "-");
    // Two ids are repeats, so 3 rows leave 1 and 40 leave 38. Without this check, two empty lists
    // would pass the comparison that follows.
    EXPECT_EQ(one_at_a_time.size(), static_cast<std::size_t>(rows > 2 ? rows - 2 : rows));
    EXPECT_EQ(stored("b-" + std::to_string(rows) + "-"), one_at_a_time);
  }
  // The same rows again change nothing.
  std::vector<std::string> docs = {R"({"id":"c-1"})", R"({"id":"c-2"})"};
  const std::vector<RowTextKeys> keys = {RowTextKeys{"c-1", "b1", std::nullopt}, RowTextKeys{"c-2", "b1", std::nullopt}};
  EXPECT_EQ(*upsert_row_texts(c, "cloud_taxes", keys, docs), 2);
  EXPECT_EQ(*upsert_row_texts(c, "cloud_taxes", keys, docs), 0);
  // Leaves two keys for one text. The call must refuse the uneven lists, since texts and keys are
  // paired by position.
  docs.pop_back();
  EXPECT_EQ(upsert_row_texts(c, "cloud_taxes", keys, docs).error().text, "every row's text needs its keys");
}

TEST_F(RowsTest, SelectOrderLimitOffsetAndCount) {
  auto& c = conn();
  // Ids go in from c4 down to c0, against the expected tie order, so insertion order cannot pass
  // for it. c4, c3 and c2 get rank 1; c1 and c0 get rank 2.
  for (int i = 0; i < 5; ++i) {
    // Equal sort values: only the row id can break the tie.
    ASSERT_TRUE(upsert_row(c, "cloud_customers",
                           Json{{"id", "c" + std::to_string(4 - i)}, {"business_id", "b"}, {"rank", i < 3 ? 1 : 2}}));
  }
  auto w = where_business("b");
  // The last two arguments are limit and offset. The full order is c2, c3, c4, c0, c1, so skipping
  // two and taking two gives c4 and c0, a page that crosses from one rank to the next.
  auto page2 = select_rows(c, "cloud_customers", w.sql, w.params, "json_extract(data, '$.rank')", 2, 2);
  ASSERT_TRUE(page2.has_value()) << page2.error().text;
  ASSERT_EQ(page2->size(), 2u);
  EXPECT_EQ(row_ids(*page2), (std::vector<std::string>{"c4", "c0"}));
  auto texts2 = select_row_texts(c, "cloud_customers", w.sql, w.params, "json_extract(data, '$.rank')", 2, 2);
  ASSERT_TRUE(texts2.has_value()) << texts2.error().text;
  // The text form must give the same rows in the same order as the parsed form, and each text must
  // equal the compact dump of its document.
  EXPECT_EQ(*texts2, (std::vector<std::string>{dump_json((*page2)[0]), dump_json((*page2)[1])}));
  // An empty condition means all rows, but an empty sort key has no such meaning and comes back as
  // an SQLite error.
  EXPECT_EQ(select_row_texts(c, "cloud_customers", "", {}, "", 10, 0).error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(select_row_texts(c, "outbox", "", {}, "id", 10, 0).error().text, "outbox is not a table this app keeps");
  auto texts = select_row_texts(c, "cloud_customers", w.sql, w.params, "json_extract(data, '$.rank')", 2, 2);
  ASSERT_TRUE(texts.has_value()) << texts.error().text;
  ASSERT_EQ(texts->size(), 2u);
  EXPECT_EQ(Json::parse((*texts)[0]), (*page2)[0]);
  EXPECT_EQ(Json::parse((*texts)[1]), (*page2)[1]);
  // A condition of spaces alone counts as no condition, instead of leaving a bare WHERE in the
  // statement.
  EXPECT_EQ(*count_rows(c, "cloud_customers", "   ", {}), 5);
  EXPECT_EQ(*count_rows(c, "cloud_customers", w.sql, w.params), 5);
  auto bad_order = select_rows(c, "cloud_customers", "", {}, "", 10, 0);
  ASSERT_FALSE(bad_order.has_value());
  EXPECT_EQ(bad_order.error().kind, StoreError::Kind::Sqlite);
  // Too few values for the placeholders is refused, not silently bound as NULL.
  auto short_params = count_rows(c, "cloud_customers", "business_id = ?1 AND id = ?2", {"b"});
  ASSERT_FALSE(short_params.has_value());
  EXPECT_EQ(short_params.error().kind, StoreError::Kind::Sqlite);
}

// The first row of the matching ones, as ORDER BY ... LIMIT 1 picks it. By id: byte order (upper
// case before lower, "a10" before "a9"), a NULL id first, a product with its local stock figure.
TEST_F(RowsTest, FirstRowIsTheFirstRowOfTheOrderedSelection) {
  auto& c = conn();
  // In byte order these are B1, a10, a9, b2, c, which is neither the insertion order nor an order
  // that ignores case or reads the digits as numbers. Only "c" gets the key "k2".
  for (const char* id : {"b2", "a9", "a10", "B1", "c"}) {
    ASSERT_TRUE(upsert_row(c, "cloud_settings", Json{{"id", id}, {"business_id", "b"}, {"key", id[0] == 'c' ? "k2" : "k"}}));
  }
  // The lowest id in the table belongs to another business, so a lookup that picks the lowest id
  // before applying the condition gives the wrong row.
  ASSERT_TRUE(upsert_row(c, "cloud_settings", Json{{"id", "A0"}, {"business_id", "other"}, {"key", "k"}}));
  // SQLite sorts NULL before other values, so the row without an id has to come before t1.
  ASSERT_TRUE(c.execute("INSERT INTO cloud_taxes (id, business_id, data) VALUES (NULL, 'b', '{\"n\":0}'), "
                        "('t1', 'b', '{\"n\":1}')").has_value());
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "p2"}, {"business_id", "b"}, {"stock", 5}}));
  ASSERT_TRUE(upsert_row(c, "cloud_products", Json{{"id", "p1"}, {"business_id", "b"}, {"stock", 5}}));
  // The column holds 3 as text while the document says 5. The row read back is expected to show
  // the number 3, so the column takes precedence and is converted.
  ASSERT_TRUE(c.execute("UPDATE cloud_products SET local_stock = '3' WHERE id = 'p1'").has_value());
  const std::string by_key = "business_id = ?1 AND json_extract(data, '$.key') = ?2";
  struct Case {
    const char* table;
    std::string condition;
    std::vector<std::string> params;
    std::optional<Json> first;
  };
  const std::vector<Case> cases = {
      {"cloud_settings", by_key, {"b", "k"}, Json{{"id", "B1"}, {"business_id", "b"}, {"key", "k"}}},
      {"cloud_settings", by_key, {"b", "k2"}, Json{{"id", "c"}, {"business_id", "b"}, {"key", "k2"}}},
      {"cloud_settings", by_key, {"b", "none"}, std::nullopt},
      {"cloud_settings", "", {}, Json{{"id", "A0"}, {"business_id", "other"}, {"key", "k"}}},
      {"cloud_taxes", "business_id = ?1", {"b"}, Json{{"n", 0}}},
      {"cloud_products", "business_id = ?1", {"b"}, Json{{"id", "p1"}, {"business_id", "b"}, {"stock", 3}}},
  };
  for (const Case& k : cases) {
    const std::string what = std::string(k.table) + " " + k.condition + " " + (k.params.empty() ? "" : k.params.back());
    // first_row_by_id is given its values as SqlParams, select_rows as plain strings, so the same
    // values are passed in two forms.
    const SqlParams params(k.params.begin(), k.params.end());
    auto first = first_row_by_id(c, k.table, k.condition, params);
    ASSERT_TRUE(first.has_value()) << what << ": " << first.error().text;
    // The answer is checked against a fixed document here and against the ordered selection below.
    // The fixed one catches a mistake that both functions share.
    EXPECT_EQ(*first, k.first) << what;
    auto ordered = select_rows(c, k.table, k.condition, k.params, "id", 1, 0);
    ASSERT_TRUE(ordered.has_value()) << what;
    EXPECT_EQ(*first, ordered->empty() ? std::nullopt : std::optional<Json>(ordered->front())) << what;
  }
  // By another key, either way: NULL first ascending and last descending, a number before every
  // text, and of two rows ranked the same the one the sort under a LIMIT keeps.
  for (const auto& [id, created] : std::vector<std::pair<std::string, Json>>{
           {"r1", "2024-01-01"}, {"r2", "2025-01-01"}, {"r3", "2025-01-01"}, {"r4", nullptr}, {"r5", 5}}) {
    ASSERT_TRUE(upsert_row(c, "cloud_loyalty_rules", Json{{"id", id}, {"business_id", "b"}, {"created_at", created}}));
  }
  // The one row of business "n" has a NULL sort value. It must still be found in both directions,
  // unlike "none", which has no rows and must give no row.
  ASSERT_TRUE(upsert_row(c, "cloud_loyalty_rules", Json{{"id", "r0"}, {"business_id", "n"}, {"created_at", nullptr}}));
  const std::string created = "json_extract(data, '$.created_at')";
  for (const std::string business : {"b", "n", "none"}) {
    for (const bool descending : {false, true}) {
      SCOPED_TRACE(business + (descending ? " descending" : " ascending"));
      auto first = first_row_by(c, "cloud_loyalty_rules", "business_id = ?1", {business}, created, descending);
      ASSERT_TRUE(first.has_value()) << first.error().text;
      auto ordered =
          select_rows(c, "cloud_loyalty_rules", "business_id = ?1", {business}, created + (descending ? " DESC" : ""), 1, 0);
      ASSERT_TRUE(ordered.has_value());
      EXPECT_EQ(*first, ordered->empty() ? std::nullopt : std::optional<Json>(ordered->front()));
    }
  }
  // The outer dereference opens the result and the inner one the optional row. Descending, r2 and
  // r3 tie at the top and the lower id wins; ascending, the NULL of r4 comes first.
  EXPECT_EQ(json_string(**first_row_by(c, "cloud_loyalty_rules", "business_id = ?1", {std::string("b")}, created, true),
                        "id"),
            "r2");
  EXPECT_EQ(json_string(**first_row_by(c, "cloud_loyalty_rules", "business_id = ?1", {std::string("b")}, created, false),
                        "id"),
            "r4");

  // Only the row read is parsed, as with the LIMIT: a damaged document fails the read where its id
  // is the lowest.
  ASSERT_TRUE(c.execute("INSERT INTO cloud_taxes (id, business_id, data) VALUES ('m', 'd', '{\"n\":2}'), "
                        "('z', 'd', '{')").has_value());
  // The damaged "z" sorts after "m", so it is never parsed and the read succeeds. Adding a damaged
  // "a" puts the damage in the row that is picked, and the same call then fails.
  EXPECT_EQ(UNWRAP(first_row_by_id(c, "cloud_taxes", "business_id = ?1", {std::string("d")})), (Json{{"n", 2}}));
  ASSERT_TRUE(c.execute("INSERT INTO cloud_taxes (id, business_id, data) VALUES ('a', 'd', '{')").has_value());
  auto damaged = first_row_by_id(c, "cloud_taxes", "business_id = ?1", {std::string("d")});
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind, StoreError::Kind::Json);
  // Too few values for the placeholders.
  EXPECT_EQ(first_row_by_id(c, "cloud_settings", by_key, {std::string("b")}).error().kind, StoreError::Kind::Sqlite);
}

TEST(WhereBuilders, ConditionsAndBoundValues) {
  // One builder call and the clause expected from it. build receives a clause that already holds
  // the business condition and adds to it in place.
  struct Case {
    std::string name;
    std::function<void(WhereClause&)> build;
    std::string sql;
    std::vector<std::string> params;
  };
  const std::string st = "json_extract(data, '$.status')";
  const std::string ca = "json_extract(data, '$.created_at')";
  // Blank, absent and "all" filters must add neither SQL nor a value, or the placeholder numbers
  // would drift from the values. Plain dates compare the first ten characters; a bound with a time
  // compares whole stamps, after conversion to UTC, so 10:00+05:00 becomes 05:00. A missing end
  // becomes "9999", which sorts after the text of four-digit years before it.
  const std::vector<Case> cases = {
      {"equals all", [&](auto& w) { where_equals(w, st, " all "); }, "business_id = ?1", {"b"}},
      {"equals blank", [&](auto& w) { where_equals(w, st, "  "); }, "business_id = ?1", {"b"}},
      {"equals none", [&](auto& w) { where_equals(w, st, std::nullopt); }, "business_id = ?1", {"b"}},
      {"equals trimmed", [&](auto& w) { where_equals(w, st, " paid "); },
       "business_id = ?1 AND " + st + " = ?2", {"b", "paid"}},
      {"dates plain", [&](auto& w) { where_date_between(w, ca, "2025-01-01", std::nullopt); },
       "business_id = ?1 AND substr(" + ca + ", 1, 10) BETWEEN ?2 AND ?3", {"b", "2025-01-01", "9999"}},
      {"dates both all", [&](auto& w) { where_date_between(w, ca, "all", " "); }, "business_id = ?1", {"b"}},
      {"dates time lower", [&](auto& w) { where_date_between(w, ca, "2025-01-01T10:00:00+05:00", std::nullopt); },
       "business_id = ?1 AND " + ca + " BETWEEN ?2 AND ?3", {"b", "2025-01-01T05:00:00.000000+00:00", "9999"}},
      // A bare end date against full stamps reaches to the end of that day.
      {"dates mixed", [&](auto& w) { where_date_between(w, ca, "2024-05-01T00:00:00+05:00", "2024-05-31"); },
       "business_id = ?1 AND " + ca + " BETWEEN ?2 AND ?3",
       {"b", "2024-04-30T19:00:00.000000+00:00", "2024-05-31T23:59:59.999999+00:00"}},
      {"search", [&](auto& w) {
         // Both fields share ?2, so one value is bound for the two LIKEs. From "50%_off" the typed
         // percent sign is dropped and the underscore escaped to match literally; the outer
         // percent signs make it a "contains" search.
         where_search(w, {"json_extract(data, '$.name')", "json_extract(data, '$.sku')"}, "50%_off");
       },
       "business_id = ?1 AND (json_extract(data, '$.name') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.sku') LIKE ?2 "
       "ESCAPE '\\')",
       {"b", "%50\\_off%"}},
      {"search blank", [&](auto& w) { where_search(w, {"x"}, "   "); }, "business_id = ?1", {"b"}},
  };
  for (const auto& c : cases) {
    // The business condition takes ?1, which is why the numbers added by a builder start at ?2.
    auto w = where_business("b");
    c.build(w);
    EXPECT_EQ(w.sql, c.sql) << c.name;
    EXPECT_EQ(w.params, c.params) << c.name;
  }
  // These values are written into the SQL text instead of being bound, so an apostrophe has to be
  // doubled or it would end the string early.
  EXPECT_EQ(sql_quoted_list({"O'Hara", "Lee"}), "('O''Hara', 'Lee')");
  EXPECT_EQ(sql_quoted_list({}), "()");
}

TEST_F(RowsTest, MixedDateBoundsKeepTheLastDay) {
  auto& c = conn();
  const std::string ca = "json_extract(data, '$.created_at')";
  // The bounds become 19:00 on 30 April and the last microsecond of 31 May, both in UTC. "before"
  // is one second too early, "first" lies exactly on the inclusive lower bound, and "last" would
  // be lost if the end stayed a bare "2024-05-31", because a longer text sorts after its own
  // prefix. Text comparison works since the stamps share one format and offset.
  for (auto [id, at] : std::vector<std::pair<std::string, std::string>>{
           {"before", "2024-04-30T18:59:59.000000+00:00"},
           {"first", "2024-04-30T19:00:00.000000+00:00"},
           {"last", "2024-05-31T17:30:00.123456+00:00"},
           {"after", "2024-06-01T00:00:00.000000+00:00"}}) {
    ASSERT_TRUE(upsert_row(c, "cloud_transactions", Json{{"id", id}, {"business_id", "b"}, {"created_at", at}}));
  }
  auto w = where_business("b");
  where_date_between(w, ca, "2024-05-01T00:00:00+05:00", "2024-05-31");
  auto rows = select_rows(c, "cloud_transactions", w.sql, w.params, ca, 50, 0);
  ASSERT_TRUE(rows.has_value()) << rows.error().text;
  EXPECT_EQ(row_ids(*rows), (std::vector<std::string>{"first", "last"}));
}

TEST(RowHelpers, PurchaseOrderBriefAndIds) {
  // An empty supplier_id counts as no supplier, and the absent status falls back to "draft".
  auto b = purchase_order_brief(Json{{"id", "po1"}, {"order_number", "PO-7"}, {"supplier_id", ""}, {"items", {1}}});
  EXPECT_EQ(b.id, "po1");
  EXPECT_EQ(b.order_number, "PO-7");
  EXPECT_EQ(b.status, "draft");
  EXPECT_FALSE(b.has_supplier);
  EXPECT_TRUE(b.has_items);
  auto s = purchase_order_brief(Json{{"status", ""}, {"supplier_id", "s"}, {"items", Json::array()}});
  // The fallback applies to a missing status, not to an empty one, which is kept as it is. An
  // empty items array counts as having no items.
  EXPECT_EQ(s.status, "");
  EXPECT_TRUE(s.has_supplier);
  EXPECT_FALSE(s.has_items);
  // A document that is not an object gives the defaults instead of failing.
  auto none = purchase_order_brief(Json("text"));
  EXPECT_EQ(none.status, "draft");
  // Entries without a string id are skipped, so the list of ids can be shorter than the list of
  // rows and positions in the two need not match.
  EXPECT_EQ(row_ids({Json{{"id", "a"}}, Json{{"id", 5}}, Json("b"), Json{{"id", "c"}}}),
            (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace pos::test
