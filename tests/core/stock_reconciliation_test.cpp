/*
 * Checks the stock reconciliation, which sets each product's stored stock against the sum of its
 * movements and the sum of its batches. The first tests work in memory: movement sums are added
 * into per-product totals, rows are built from products and totals, and the rows are written as
 * JSON. The tests on the store fixture write documents first and read them back through
 * stock_rows, which sorts, and stock_reconciliation_inputs, which gives the figures before rows
 * are built. Two of them compute the expected answer a second, plainer way and require exactly
 * equal results, so a change to the fast reads has to keep order, text and every bit of the sums.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"
#include "core/stock/reconciliation.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// The product with the numeric id is dropped without an error. p2 has no movements and no batches,
// which counts as zero for both, so with a stored figure of 0 it still matches.
TEST(StockReconciliationRows, BuildsOneRowPerProductWithATextId) {
  const std::vector<Json> products = {
      Json::parse(R"({"id":"p1","name":"Rice","sku":"R1","stock":5})"),
      Json::parse(R"({"id":7,"name":"Numeric id"})"),
      Json::parse(R"({"id":"p2","stock":"4","sku":9})"),
  };
  MovementTotalsById moves;
  // Sums keep their sign: 8 received and -3 sold make a ledger of 5, and the sold bucket itself
  // reads -3.
  add_movement_sum(moves["p1"], "received", 8);
  add_movement_sum(moves["p1"], "sale", -3);
  BatchTotalsById batches = {{"p1", 5}};

  auto rows = stock_reconciliation_rows(products, moves, batches);
  ASSERT_EQ(rows.size(), 2u);
  const auto& rice = rows[0];
  EXPECT_EQ(rice.id, "p1");
  EXPECT_EQ(rice.name, "Rice");
  EXPECT_EQ(rice.sku, "R1");
  EXPECT_EQ(rice.stored, 5);
  EXPECT_EQ(rice.ledger, 5);
  EXPECT_EQ(rice.batches, 5);
  EXPECT_EQ(rice.received, 8);
  EXPECT_EQ(rice.sold, -3);
  EXPECT_TRUE(rice.matches);

  const auto& unnamed = rows[1];
  EXPECT_EQ(unnamed.id, "p2");
  EXPECT_EQ(unnamed.name, "Product");
  EXPECT_EQ(unnamed.sku, std::nullopt);
  EXPECT_EQ(unnamed.stored, 0);  // a text stock is no figure
  EXPECT_EQ(unnamed.ledger, 0);
  EXPECT_TRUE(unnamed.matches);

  // Compared as text, so the order of the keys, the null for a missing sku and the "0.0" form of
  // whole figures are all part of what must stay the same.
  EXPECT_EQ(write_stock_reconciliation_row(unnamed).dump(),
            R"({"productId":"p2","name":"Product","sku":null,"stored":0.0,"ledger":0.0,"batches":0.0,)"
            R"("received":0.0,"sold":0.0,"cancelled":0.0,"counted":0.0,"other":0.0,"matches":true})");
}

// The answer's text is written without building records first; it must stay byte for byte what
// dumping the records gives, for every kind of text and figure a row can hold.
TEST(StockReconciliationRows, AnswerTextIsTheRecordsDumped) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<StockReconciliationRow> rows;
  // Fills the remaining figures with values that are hard to print alike in two writers: 0.1 + 0.2
  // needs 17 digits, -0.0 has a sign to keep and 1e300 needs an exponent.
  auto add = [&](std::string id, std::string name, std::optional<std::string> sku, double stored, double ledger,
                 bool matches) {
    StockReconciliationRow r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.sku = std::move(sku);
    r.stored = stored;
    r.ledger = ledger;
    r.batches = stored;
    r.received = 0.1 + 0.2;
    r.sold = -3;
    r.cancelled = -0.0;
    r.counted = 1e300;
    r.other = 123456789.125;
    r.matches = matches;
    rows.push_back(std::move(r));
  };
  add("p1", "Rice 5 kg", "SKU-1", 12, 12, true);
  // A quote, a backslash, a tab, a newline and a control character each need escaping in JSON.
  add("p2", "Quote \" back\\slash\ttab\nline \x01", std::nullopt, 0.0005, 2.5e-7, false);
  // Valid UTF-8 of two and four bytes a character, an empty sku that must not turn into null, and
  // a figure below the normal range of a double.
  add("p3", "\xde\x83\xde\xa6 Caf\xc3\xa9 \xf0\x9f\x8d\x9a", "", -7.25, 1e-320, false);
  // Broken UTF-8: bytes that can never occur and sequences cut short. The library's plain dump
  // throws on these by default, so both writers have to handle them, and alike. Infinity and NaN
  // have no JSON form.
  add("p4", "bad \xff\xfe bytes \xc3", "\xe2\x82", inf, std::nan(""), false);
  add("", "", std::nullopt, -inf, 0, true);
  // Only this row gets batches below zero, one with the optional text and one without, and an id
  // that needs escaping, so the nested list is compared too.
  rows[1].below_zero = {{"b1", "front", -20}, {"b\"2", std::nullopt, -0.5}};

  // The slow reference: one record per row, put in an array and dumped as a whole.
  auto dumped = [](std::span<const StockReconciliationRow> list) {
    OrderedJson out = OrderedJson::array();
    for (const auto& row : list) out.push_back(write_stock_reconciliation_row(row));
    return dump_json(out);
  };
  EXPECT_EQ(stock_reconciliation_text(rows), dumped(rows));
  // A single row shows that the separator is written between rows and not after the last one.
  EXPECT_EQ(stock_reconciliation_text(std::span(rows).first(1)), dumped(std::span(rows).first(1)));
  EXPECT_EQ(stock_reconciliation_text({}), "[]");
  // And it reads back as the rows: the names whole, the figures that are not numbers as null.
  const Json back = Json::parse(stock_reconciliation_text(std::span(rows).first(3)));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1]["name"], rows[1].name);
  EXPECT_TRUE(back[1]["sku"].is_null());
  EXPECT_EQ(back[2]["stored"], -7.25);
  EXPECT_EQ(back[1]["batchesBelowZero"][1]["quantity"], -0.5);
  // The key is left out when a product has no batches below zero, not written as an empty list.
  EXPECT_FALSE(back[0].contains("batchesBelowZero"));
  EXPECT_FALSE(back[0]["matches"].is_null());
}

// Each case names its bucket by a pointer to member. "Sale" lands in other because kinds are
// compared with their case.
TEST(StockReconciliationRows, MovementKindsFallIntoTheirBuckets) {
  struct Case {
    const char* type;
    double MovementTotals::*bucket;
  };
  const Case cases[] = {
      {"received", &MovementTotals::received},          {"sale", &MovementTotals::sold},
      {"reservation_commit", &MovementTotals::sold},    {"order_cancelled", &MovementTotals::cancelled},
      {"reservation_release", &MovementTotals::cancelled}, {"count", &MovementTotals::counted},
      {"transfer", &MovementTotals::other},             {"returned", &MovementTotals::other},
      {"other", &MovementTotals::other},                {"Sale", &MovementTotals::other},
  };
  for (const auto& c : cases) {
    MovementTotals t;
    add_movement_sum(t, c.type, 2.5);
    EXPECT_EQ(t.*c.bucket, 2.5) << c.type;
    EXPECT_EQ(t.all, 2.5) << c.type;
    // Shows that the amount went into one bucket only: counted twice, the buckets would add up to
    // 5 and not 2.5.
    EXPECT_EQ(t.received + t.sold + t.cancelled + t.counted + t.other, 2.5) << c.type;
  }
}

TEST(StockReconciliationRows, MatchingAllowsLessThanHalfAThousandth) {
  struct Case {
    double ledger;
    double batches;
    bool matches;
  };
  // Stored stock is 10 in each case. A gap of 0.0003 or 0.0004 passes and one of 0.001 does not,
  // and a gap on either side, ledger or batches, is enough to break the match.
  const Case cases[] = {
      {10.0003, 10, true}, {10.001, 10, false}, {10, 9.999, false}, {10, 10.0004, true}, {10, 10, true},
  };
  for (const auto& c : cases) {
    const std::vector<Json> products = {{{"id", "p"}, {"stock", 10}}};
    MovementTotalsById moves;
    add_movement_sum(moves["p"], "count", c.ledger);
    auto rows = stock_reconciliation_rows(products, moves, {{"p", c.batches}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].matches, c.matches) << c.ledger << " / " << c.batches;
  }
}

// Writes documents straight into the store, so a test can hold rows that the normal stock
// operations might not produce.
class StockRowsTest : public StoreTest {
 protected:
  // Puts the row under business "b1" unless it names another one.
  void put(const char* table, Json row) {
    row["business_id"] = row.value("business_id", "b1");
    ASSERT_TRUE(upsert_row(conn(), table, row));
  }
  // A null type leaves the key out, while a null product is stored as null. Both are Json and not
  // text so that a test can also store values of the wrong type.
  void move(const std::string& id, const Json& product, Json type, double change) {
    Json row = {{"id", id}, {"product_id", product}, {"quantity_change", change}};
    if (!type.is_null()) row["adjustment_type"] = type;
    put("cloud_stock_adjustments", row);
  }
};

// Apples, Bread, Cheese and Dates are reported. Eggs is untracked, Figs is deleted and Grapes
// belongs to another business, so none of these three may appear.
TEST_F(StockRowsTest, ReconcilesTrackedProductsAgainstMovementsAndActiveBatches) {
  put("cloud_products", {{"id", "a"}, {"name", "Apples"}, {"stock", 5}});
  put("cloud_products", {{"id", "b"}, {"name", "Bread"}, {"stock", 6}});
  put("cloud_products", {{"id", "c"}, {"name", "Cheese"}, {"stock", 2}});
  put("cloud_products", {{"id", "d"}, {"name", "Dates"}, {"stock", 2}});
  put("cloud_products", {{"id", "e"}, {"name", "Eggs"}, {"stock", 1}, {"track_stock", false}});
  put("cloud_products", {{"id", "f"}, {"name", "Figs"}, {"stock", 1}, {"is_deleted", true}});
  put("cloud_products", {{"id", "g"}, {"name", "Grapes"}, {"stock", 1}, {"business_id", "b2"}});

  // Both products get a ledger of 8 - 3 = 5 and a batch of 5. Apples stores 5 and matches; Bread
  // stores 6 and is off by 1. The batches carry an order id and still count, because being active
  // is what matters here.
  for (const char* p : {"a", "b"}) {
    move(std::string(p) + "1", p, "received", 8);
    move(std::string(p) + "2", p, "sale", -3);
    put("cloud_product_inventory", {{"id", std::string("batch-") + p}, {"product_id", p}, {"quantity", 5},
                                    {"status", "active"}, {"order_id", "held"}});
  }
  // Kinds outside the named buckets, or missing, count as other.
  move("x1", "d", "transfer", -1);
  move("x2", "d", nullptr, 3);
  // Rows without a product id are skipped.
  move("x3", nullptr, "received", 99);
  // None of these three batches may count. A single one would raise the batches of Apples from 5
  // to 12 and break its match.
  put("cloud_product_inventory", {{"id", "gone"}, {"product_id", "a"}, {"quantity", 7}, {"status", "depleted"}});
  put("cloud_product_inventory", {{"id", "sold"}, {"product_id", "a"}, {"quantity", 7}, {"status", "sold"}});
  put("cloud_product_inventory", {{"id", "other-biz"}, {"product_id", "a"}, {"quantity", 7}, {"status", "active"},
                                  {"business_id", "b2"}});

  auto rows = UNWRAP(stock_rows(conn(), "b1"));
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.id);
  // Cheese and Dates (gap 2, kept in name order) and Bread (gap 1) do not match: the larger gap
  // first, then the matching ones.
  EXPECT_EQ(order, (std::vector<std::string>{"c", "d", "b", "a"}));

  const auto& apples = rows[3];
  EXPECT_EQ(apples.ledger, 5);
  EXPECT_EQ(apples.batches, 5);
  EXPECT_EQ(apples.received, 8);
  EXPECT_EQ(apples.sold, -3);
  EXPECT_TRUE(apples.matches);
  EXPECT_FALSE(rows[2].matches);
  // The ledger of -1 + 3 = 2 equals the stored 2, so the mismatch comes from the missing batches
  // alone.
  const auto& dates = rows[1];
  EXPECT_EQ(dates.other, 2);
  EXPECT_EQ(dates.ledger, 2);
  EXPECT_EQ(dates.batches, 0);
  EXPECT_FALSE(dates.matches);

  // The same figures, read apart from the sort.
  auto in = UNWRAP(stock_reconciliation_inputs(conn(), "b1"));
  EXPECT_EQ(in.products.size(), 4u);
  EXPECT_EQ(in.movements.at("d").other, 2);
  // The movement without a product must not be gathered under an empty id either.
  EXPECT_EQ(in.movements.count(""), 0u);
  EXPECT_EQ(in.batches.at("a"), 5);
}

// The store read against the straightforward one it replaced: whole product documents, and the
// movements summed per product and kind by a grouped query.
TEST_F(StockRowsTest, InputsEqualWholeDocumentsAndGroupedSums) {
  // The documents vary what a narrower read could get wrong: a nested value, a stock held as text,
  // a numeric sku, a missing name, a quote in a name, and names that differ only in case.
  put("cloud_products", {{"id", "a"}, {"name", "Apples"}, {"stock", 2.5}, {"sku", "AP"}, {"extra", {{"deep", 1}}}});
  put("cloud_products", {{"id", "b"}, {"name", "bread"}, {"stock", "3"}, {"sku", 7}});
  put("cloud_products", {{"id", "c"}, {"stock", nullptr}, {"track_stock", true}});
  put("cloud_products", {{"id", "d"}, {"name", "Dates \"fresh\""}, {"track_stock", false}});
  put("cloud_products", {{"id", "e"}, {"name", "apples"}, {"is_deleted", 0}, {"stock", 1}});
  struct Move {
    const char* id;
    Json product;
    Json type;
    Json change;
  };
  // The text "2.5" counts as 2.5 and a missing change as 0, so b's count is 3.25. The product zz
  // has no document, yet its movements are still totalled. For a, the missing kind, "other" and
  // "transfer" share one bucket: 2 + 0.5 - 3 = -0.5.
  const Move moves[] = {
      {"m1", "a", "received", 8.5},   {"m2", "a", "sale", -1.25},        {"m3", "a", "sale", -0.125},
      {"m4", "a", nullptr, 2},        {"m5", "a", "other", 0.5},         {"m6", "a", "transfer", -3},
      {"m7", "b", "count", "2.5"},    {"m8", "b", "received", nullptr},  {"m9", "b", "order_cancelled", 4},
      {"m10", "e", "Sale", 1},        {"m11", nullptr, "received", 99},  {"m12", "zz", "reservation_commit", -2},
      {"m13", "b", "count", 0.75},    {"m14", "a", "received", 1e-3},
  };
  for (const auto& m : moves) {
    Json row = {{"id", m.id}, {"product_id", m.product}};
    if (!m.type.is_null()) row["adjustment_type"] = m.type;
    if (!m.change.is_null()) row["quantity_change"] = m.change;
    put("cloud_stock_adjustments", row);
  }
  put("cloud_stock_adjustments", {{"id", "other-biz"}, {"business_id", "b2"}, {"product_id", "a"},
                                  {"adjustment_type", "received"}, {"quantity_change", 50}});

  // Missing flags count as not deleted and as tracked. The order by name matters, since the rows
  // are compared by position further down.
  const auto whole = UNWRAP(select_rows(conn(), "cloud_products",
                                        "business_id = ?1 AND coalesce(json_extract(data, '$.is_deleted'), 0) = 0 AND "
                                        "coalesce(json_extract(data, '$.track_stock'), 1) = 1",
                                        {"b1"}, "json_extract(data, '$.name')", 100000, 0));
  MovementTotalsById grouped;
  auto st = UNWRAP(conn().prepare(
      "SELECT json_extract(data, '$.product_id'), coalesce(json_extract(data, '$.adjustment_type'), 'other'), "
      "sum(coalesce(CAST(json_extract(data, '$.quantity_change') AS REAL), 0)) FROM cloud_stock_adjustments "
      "WHERE business_id = 'b1' GROUP BY 1, 2"));
  while (UNWRAP(st.step())) {
    if (st.is_null(0)) continue;
    add_movement_sum(grouped[UNWRAP(st.text(0))], UNWRAP(st.text(1)), UNWRAP(st.real(2)));
  }

  const auto in = UNWRAP(stock_reconciliation_inputs(conn(), "b1"));
  // Equal sizes, together with finding each expected id in the loop, prove that both sides hold
  // the same products and no extra one.
  ASSERT_EQ(in.movements.size(), grouped.size());
  for (const auto& [id, want] : grouped) {
    SCOPED_TRACE(id);
    ASSERT_EQ(in.movements.count(id), 1u);
    const auto& got = in.movements.at(id);
    // Exact equality on doubles, so the order of adding matters as well: a sum that differs in the
    // last bit fails.
    EXPECT_EQ(got.all, want.all);
    EXPECT_EQ(got.received, want.received);
    EXPECT_EQ(got.sold, want.sold);
    EXPECT_EQ(got.cancelled, want.cancelled);
    EXPECT_EQ(got.counted, want.counted);
    EXPECT_EQ(got.other, want.other);
  }
  // Both sides use the same batch totals, so a difference here can only come from the products or
  // the movements.
  const auto want_rows = stock_reconciliation_rows(whole, grouped, in.batches);
  const auto got_rows = stock_reconciliation_rows(in.products, in.movements, in.batches);
  ASSERT_EQ(got_rows.size(), want_rows.size());
  for (std::size_t i = 0; i < got_rows.size(); ++i) {
    EXPECT_EQ(write_stock_reconciliation_row(got_rows[i]).dump(), write_stock_reconciliation_row(want_rows[i]).dump());
  }
  EXPECT_EQ(got_rows.size(), 4u);  // a, b, c and e: the untracked one left out
}

// The kept read takes each text and figure as the documents' parser reads the document's own JSON
// text: escapes of every kind (of plain characters too), a nul, a pair of surrogates, minus zero,
// whole numbers past 2^53 and beyond 64 bits, exponents, ids and names that are not texts, a stock
// figure moved beside the document.
TEST_F(StockRowsTest, KeptReadGivesTheDocumentsTextsAndFigures) {
  const std::pair<const char*, const char*> docs[] = {
      {"k1", R"({"id":"k1","name":"Caf\u00e9 \"fresh\" \/ \ud83c\udf75","sku":"a\u0000b","stock":-0})"},
      {"k2", R"({"id":"k2","name":"Tea","sku":"T","stock":9007199254740993})"},
      {"k3", R"({"id":"k3","name":"Tea","stock":123456789012345678901234567890})"},
      {"k4", R"({"id":"k4","name":["x"],"sku":{"a":1},"stock":1.5e2})"},
      {"k5", R"({"id":7,"name":"Numbered","stock":3})"},
      {"k6", R"({"id":"k6","name":7,"sku":null,"stock":-12})"},
      {"k7", R"({"id":"k7","name":"Zed","stock":"4"})"},
      {"k8", R"({"id":"k8","name":"tab\there","stock":0.1})"},
      // Escapes of plain characters: the text read is plain, its JSON text is not that text quoted.
      {"k9", R"({"id":"k9","name":"T\u0065a","sku":"S\/1","stock":2})"},
  };
  for (const auto& [id, data] : docs) {
    // Inserted as raw text because writing through a parsed document would lose the original
    // spelling of escapes and numbers, which is what this test is about.
    UNWRAP(conn().execute("INSERT INTO cloud_products(id, business_id, updated_at, data) VALUES (?1, 'b1', '', ?2)",
                          {std::string(id), std::string(data)}));
  }
  // A stock figure moved as a sale moves it, beside the document.
  UNWRAP(conn().execute("UPDATE cloud_products SET local_stock = '-0.0' WHERE id = 'k7'"));
  // The figure beside the document wins over the one inside it: k2 is expected to show -0.0 and
  // not its large whole number.
  UNWRAP(conn().execute("UPDATE cloud_products SET local_stock = '-0' WHERE id = 'k2'"));
  move("m1", "k1", "sale", -2);
  put("cloud_product_inventory", {{"id", "bk8"}, {"product_id", "k8"}, {"quantity", 0.1}, {"status", "active"}});

  const auto in = UNWRAP(stock_reconciliation_inputs(conn(), "b1"));
  auto plain = stock_reconciliation_rows(in.products, in.movements, in.batches);
  // Repeats the expected order independently: mismatches first, then the larger of the two gaps.
  // The sort must be stable, because ties keep the order in which the inputs were read.
  std::stable_sort(plain.begin(), plain.end(), [](const StockReconciliationRow& a, const StockReconciliationRow& b) {
    const auto gap = [](const StockReconciliationRow& r) {
      return std::max(std::abs(r.ledger - r.stored), std::abs(r.batches - r.stored));
    };
    if (a.matches != b.matches) return !a.matches;
    return gap(a) > gap(b);
  });
  ASSERT_EQ(plain.size(), 8u);  // k5's id is no text
  const std::string want = stock_reconciliation_text(plain);
  EXPECT_EQ(stock_reconciliation_text(UNWRAP(stock_rows(conn(), "b1"))), want);
  // The read that is told to use the documents must give the same text as the default one.
  EXPECT_EQ(stock_reconciliation_text(UNWRAP(stock_rows(conn(), "b1", ListRowsFrom::documents))), want);
  // What the plain read gives for the odd ones, so the comparison covers them.
  EXPECT_NE(want.find(R"("name":"Café \"fresh\" / 🍵","sku":"a\u0000b","stored":-0.0)"), std::string::npos) << want;
  EXPECT_NE(want.find(R"("productId":"k2","name":"Tea","sku":"T","stored":-0.0)"), std::string::npos) << want;
  // A name that is a list falls back to "Product", a sku that is an object becomes null, and 1.5e2
  // is written as 150.0.
  EXPECT_NE(want.find(R"("productId":"k4","name":"Product","sku":null,"stored":150.0)"), std::string::npos) << want;
}

// One movement with an unreadable kind fails the whole read. It is neither skipped nor counted as
// other, so no report appears with a figure missing.
TEST_F(StockRowsTest, UnreadableMovementColumnIsAnError) {
  put("cloud_products", {{"id", "a"}, {"name", "Apples"}});
  move("m1", "a", 5, 1);  // a numeric kind cannot be read as text
  auto rows = stock_rows(conn(), "b1");
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind, StoreError::Kind::Sqlite);
}

}  // namespace
}  // namespace pos::test
