// The list engine and the SQL pieces the lists share, over real rows of a real store.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/list_engine.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/sales_pages.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

using test::kListOther;
using test::kListShop;

// The helpers cut results down to ids or keys in the order they came back, so one comparison
// checks both which rows were chosen and how they were ordered.
class ListEngine : public test::ListStore {
 protected:
  // Offset and limit stay unset, so the sort key is the only part of the window that varies
  // between calls. The default page of 50 rows is larger than the set each caller stores, so
  // nothing is cut off.
  std::vector<std::string> listed(std::string_view table, const WhereClause& w, std::optional<std::string> sort) {
    return ids_of(UNWRAP(list_page_rows(conn(), table, w, TRANSACTION_SORTS, PageWindow{std::move(sort), {}, {}})).rows);
  }
  // Keys are taken in the container's own iteration order. Sorting them here would hide a change
  // in the order that callers see.
  std::vector<std::string> keys_of(const ListCounts& counts) {
    std::vector<std::string> out;
    for (const auto& [k, v] : counts) out.push_back(k);
    return out;
  }
};

// Checks the limits of the window from both sides, and that the total ignores the window.
TEST_F(ListEngine, WindowIsHeldToOneToOneHundredThousandRows) {
  // One recursive statement creates 100001 rows, one more than the largest page, so the upper cap
  // drops exactly one row. The ids are padded to six digits so that text order equals number
  // order. All rows share one created_at, which leaves the id to decide the order: t000001 is
  // first and t100001 last.
  UNWRAP(conn().execute(
      "INSERT INTO cloud_transactions (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
      "SELECT i + 1 FROM n WHERE i < 100001) SELECT printf('t%06d', i), 'biz-1', NULL, json_object('id', "
      "printf('t%06d', i), 'created_at', '2024-01-01') FROM n"));
  // A row of another business. If the business condition were lost, the total would be 100002.
  put("cloud_transactions", {{"id", "elsewhere"}, {"business_id", kListOther}});
  struct Case {
    const char* name;
    PageWindow window;
    std::size_t rows;
    const char* first;
  };
  // The window's values are sort, offset and limit. A limit of 0 is raised to 1 and one of 250000
  // is lowered to 100000. Offset 100000 skips all but the last of the 100001 rows, and a negative
  // offset reads from the start.
  const std::vector<Case> cases = {
      {"no limit", {}, 50, "t000001"},
      {"limit 0", {std::nullopt, std::nullopt, 0}, 1, "t000001"},
      {"limit 250000", {std::nullopt, std::nullopt, 250000}, 100000, "t000001"},
      {"offset", {std::nullopt, 100000, 10}, 1, "t100001"},
      {"negative offset", {std::nullopt, -5, 2}, 2, "t000001"},
      {"offset past the end", {std::nullopt, 200000, 10}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = UNWRAP(list_page_rows(conn(), "cloud_transactions", where_business(kListShop), TRANSACTION_SORTS,
                                            c.window));
    EXPECT_EQ(page.rows.size(), c.rows);
    // The total counts every matching row, so it stays the same for a one-row page and for an
    // offset past the end, where the page itself is empty.
    EXPECT_EQ(page.total, 100001);
    // The empty page has no first row to read, so its case carries a null here.
    if (c.first) {
      EXPECT_EQ(page.rows.front()["id"], c.first);
    }
  }
}

TEST_F(ListEngine, UnknownSortKeysTakeTheFirstSortAndTiesGoByIdEveryTime) {
  // Stored out of id order, so a tie left to SQLite would come out in storage order.
  for (const auto& [id, created, total] : std::vector<std::tuple<std::string, std::string, int>>{
           {"t4", "2024-01-02", 10}, {"t2", "2024-01-02", 30}, {"t5", "2024-01-01", 20}, {"t3", "2024-01-03", 5},
           {"t1", "2024-01-02", 40}}) {
    put("cloud_transactions", {{"id", id}, {"created_at", created}, {"total", total}});
  }
  // This row has the latest date of all. It would head the newest-first list if the business
  // condition let it through.
  put_twin("cloud_transactions", {{"id", "t9"}, {"created_at", "2024-02-01"}});
  // t1, t2 and t4 share 2024-01-02 and come out by ascending id, even though the dates themselves
  // descend.
  const std::vector<std::string> newest = {"t3", "t1", "t2", "t4", "t5"};
  // A sort key must match exactly. Upper case, an unknown word and a leading space all miss and
  // fall back to the same order as no key at all.
  for (const auto& sort : std::vector<std::optional<std::string>>{std::nullopt, "TOTAL_DESC", "nope", " date_desc"}) {
    SCOPED_TRACE(sort.value_or("(none)"));
    EXPECT_EQ(listed("cloud_transactions", where_business(kListShop), sort), newest);
  }
  // Not the reverse of the newest-first list: the dates turn round, but the tied rows t1, t2 and
  // t4 still go by ascending id.
  EXPECT_EQ(listed("cloud_transactions", where_business(kListShop), "date_asc"),
            (std::vector<std::string>{"t5", "t1", "t2", "t4", "t3"}));
  // The totals run 40, 30, 20, 10, 5, so they are ordered as numbers. Ordered as text, "5" would
  // beat "40" and t3 would come first.
  EXPECT_EQ(listed("cloud_transactions", where_business(kListShop), "total_desc"),
            (std::vector<std::string>{"t1", "t2", "t5", "t4", "t3"}));
}

TEST_F(ListEngine, ATableOutsideTheRegistryFailsBeforeAnySqlRuns) {
  // The condition is no SQL at all: only a check made before SQLite sees it can answer first.
  const WhereClause broken{"this is not sql", {}};
  const std::string refusal = "cloud_nothing is not a table this app keeps";
  // A builder that fails the test when it is called. The table name has to be checked before the
  // status counts ask for their first condition.
  const auto never = [](std::string_view, WhereClause&) -> std::optional<std::string> {
    ADD_FAILURE() << "asked for a condition";
    return std::nullopt;
  };
  // There must be at least one word. With an empty list the builder would not be needed, and a
  // late check of the table would go unnoticed.
  const std::vector<std::string_view> words = {"all"};
  auto page = list_page_rows(conn(), "cloud_nothing", broken, TRANSACTION_SORTS, {});
  // The assertion stops the test here if the call succeeded, because the error may be read only
  // when there is no value.
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text, refusal);
  // The summed expression is valid by itself, so the refusal can't be blamed on it.
  auto sum = list_sum(conn(), "cloud_nothing", broken, "1");
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error().text, refusal);
  auto counts = list_status_counts(conn(), "cloud_nothing", broken, words, never);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().text, refusal);
  // A kept table with the same condition reaches SQLite, which refuses it differently.
  auto real = list_page_rows(conn(), "cloud_transactions", broken, TRANSACTION_SORTS, {});
  ASSERT_FALSE(real);
  EXPECT_NE(real.error().text, refusal);
}

// Five rows, a to e, serve all the checks below. They mix number and text totals, upper and lower
// case, and missing fields, so each figure can be worked out by hand.
TEST_F(ListEngine, CountsFacetsAndSums) {
  put("cloud_transactions", {{"id", "a"}, {"payment_method", "cash"}, {"total", 10.5}, {"status", "x"}});
  put("cloud_transactions", {{"id", "b"}, {"payment_method", "Card"}, {"total", "7"}, {"status", "y"}});
  put("cloud_transactions", {{"id", "c"}, {"payment_method", "bank"}, {"status", "x"}});
  put("cloud_transactions", {{"id", "d"}, {"total", 2}, {"status", "y"}, {"customer_id", "k"}});
  put("cloud_transactions", {{"id", "e"}, {"payment_method", "cash"}, {"total", 1}, {"status", "x"}});
  // It shares its id with row a and has a total of 1000, so a leak between businesses would add a
  // "zzz" facet and spoil the sum.
  put_twin("cloud_transactions", {{"id", "a"}, {"payment_method", "zzz"}, {"total", 1000}, {"status", "x"}});
  // The facet query is handed the table name already quoted, while the page, sum and status calls
  // take the bare name.
  const auto quoted = sql_identifier("cloud_transactions");
  const WhereClause base = where_business(kListShop);

  const auto facets = UNWRAP(list_facet_counts(conn(), quoted, base, list_field("payment_method")));
  EXPECT_EQ(keys_of(facets), (std::vector<std::string>{"", "Card", "bank", "cash"}));  // byte order
  EXPECT_EQ(facets, (ListCounts{{"", 1}, {"Card", 1}, {"bank", 1}, {"cash", 2}}));
  {
    // An empty method and a missing one are one facet.
    put("cloud_transactions", {{"id", "f"}, {"payment_method", ""}, {"status", "z"}});
    EXPECT_EQ(UNWRAP(list_facet_counts(conn(), quoted, base, list_field("payment_method"))),
              (ListCounts{{"", 2}, {"Card", 1}, {"bank", 1}, {"cash", 2}}));
    // Row f has to go before the status checks, which expect five rows in all and no status "z".
    ASSERT_TRUE(conn().execute("DELETE FROM cloud_transactions WHERE id = 'f'").has_value());
  }

  // The builder binds its word after the base's own values.
  WhereClause narrowed = base;
  // The copy now holds two values, the business and "cash", so a status word added by the builder
  // becomes the third. The base itself stays unchanged for the later checks.
  where_equals(narrowed, list_field("payment_method"), "cash");
  // Returning nothing means the word adds no condition, so "all" counts whatever the base selects.
  // Otherwise add_param stores the word in the clause and gives back the text that refers to it.
  const StatusBuilder by_status = [](std::string_view word, WhereClause& w) -> std::optional<std::string> {
    if (word == "all") return std::nullopt;
    return list_field("status") + " = " + add_param(w, std::string(word));
  };
  const std::vector<std::string_view> words = {"y", "all", "x", "X"};
  const auto all_counts = UNWRAP(list_status_counts(conn(), "cloud_transactions", base, words, by_status));
  EXPECT_EQ(keys_of(all_counts), (std::vector<std::string>{"X", "all", "x", "y"}));
  // Each word asked for gets an entry, even with no rows, and case matters: "x" finds a, c and e,
  // while "X" finds none.
  EXPECT_EQ(all_counts, (ListCounts{{"X", 0}, {"all", 5}, {"x", 3}, {"y", 2}}));
  // Only a and e are cash and both have status x, so y drops to 0 but keeps its entry.
  EXPECT_EQ(UNWRAP(list_status_counts(conn(), "cloud_transactions", narrowed, words, by_status)),
            (ListCounts{{"X", 0}, {"all", 2}, {"x", 2}, {"y", 0}}));

  // Money text reads as a number through CAST, a missing total as 0.
  EXPECT_DOUBLE_EQ(UNWRAP(list_sum(conn(), "cloud_transactions", base, list_money("total"))), 20.5);
  WhereClause none = base;
  where_equals(none, list_field("customer_id"), "nobody");
  // SQL gives NULL for a sum over no rows; the caller gets 0 instead.
  EXPECT_EQ(UNWRAP(list_sum(conn(), "cloud_transactions", none, list_money("total"))), 0.0);

  // Only a present status word that is not blank or "all" narrows the list.
  EXPECT_EQ(list_with_status(base, " x ", by_status).params, (std::vector<std::string>{"biz-1", "x"}));
  for (const auto& blank : std::vector<std::optional<std::string_view>>{std::nullopt, "  ", "all", " all "}) {
    EXPECT_EQ(list_with_status(base, blank, by_status).sql, base.sql);
  }
}

TEST_F(ListEngine, StockAndVariantFiltersOverProducts) {
  // The ids name the expected outcome. Stock equal to the threshold, 3 against 3, is already low.
  // A flag stored as the number 1 counts as tracked, and a product without the flag counts as
  // untracked.
  const std::vector<Json> products = {
      {{"id", "in"}, {"track_stock", true}, {"stock", 10}, {"low_stock_threshold", 3}},
      {{"id", "low"}, {"track_stock", true}, {"stock", 3}, {"low_stock_threshold", 3}},
      {{"id", "out"}, {"track_stock", 1}, {"stock", 0}},
      {{"id", "negative"}, {"track_stock", true}, {"stock", -2}},
      {{"id", "untracked"}, {"track_stock", false}, {"stock", 5}},
      {{"id", "unset"}, {"stock", 5}, {"parent_product_id", "in"}, {"inventory_class", "variable"}},
      {{"id", "bundle"}, {"inventory_class", "bundled"}},
  };
  for (const auto& p : products) put("cloud_products", p);
  struct Case {
    std::optional<std::string> condition;
    std::vector<std::string> ids;
  };
  // "in", "low" and "out" don't overlap, and together they make up "tracked". Stock below zero is
  // "out", not "low". The variant words look at the parent: "unset" is the one product that has a
  // parent, so "main" and "skus" both leave it out.
  const std::vector<std::pair<std::string, Case>> cases = {
      {"in", {list_stock_filter("in"), {"in"}}},
      {"low", {list_stock_filter("low"), {"low"}}},
      {"out", {list_stock_filter("out"), {"negative", "out"}}},
      {"tracked", {list_stock_filter("tracked"), {"in", "low", "negative", "out"}}},
      {"untracked", {list_stock_filter("untracked"), {"bundle", "unset", "untracked"}}},
      {"main", {list_variant_filter("main"), {"bundle", "in", "low", "negative", "out", "untracked"}}},
      {"variants", {list_variant_filter("variants"), {"unset"}}},
      {"bundles", {list_variant_filter("bundles"), {"bundle"}}},
      {"skus", {list_variant_filter("skus"), {"bundle", "in", "low", "negative", "out", "untracked"}}},
  };
  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(c.condition);
    WhereClause w = where_business(kListShop);
    where_and(w, *c.condition);
    // A sort list of one entry also serves as the default sort, so the expected ids are simply
    // alphabetical.
    const std::vector<ListSort> by_id = {{"id", "id"}};
    EXPECT_EQ(ids_of(UNWRAP(list_page_rows(conn(), "cloud_products", w, by_id, {})).rows), c.ids);
  }
  // An unknown word gives no condition, and the words are case-sensitive: "IN" is not "in".
  for (const auto* word : {"", "all", "IN", "stock"}) {
    EXPECT_FALSE(list_stock_filter(word));
    EXPECT_FALSE(list_variant_filter(word));
  }
}

TEST_F(ListEngine, OutstandingAddsOpenInvoicesInTheBusinessCurrency) {
  put("cloud_customers", {{"id", "c1"}, {"outstanding_balance", 10}});
  put("cloud_customers", {{"id", "c2"}, {"outstanding_balance", -40}});
  // i1 is converted, 100 at rate 2 giving 200. i2 has no balance, so it is worked out as 50 less
  // 20. i3 is overpaid and adds nothing. i4 has a rate of 0, which is treated as 1. The quotation,
  // the draft, the cancelled invoice and the deleted one are left out.
  const std::vector<Json> invoices = {
      {{"id", "i1"}, {"customer_id", "c1"}, {"balance_due", 100}, {"exchange_rate", 2}},
      {{"id", "i2"}, {"customer_id", "c1"}, {"total", 50}, {"amount_paid", 20}},
      {{"id", "i3"}, {"customer_id", "c1"}, {"balance_due", -30}},
      {{"id", "i4"}, {"customer_id", "c1"}, {"balance_due", 7}, {"exchange_rate", 0}},
      {{"id", "q"}, {"customer_id", "c1"}, {"balance_due", 500}, {"type", "quotation"}},
      {{"id", "d"}, {"customer_id", "c1"}, {"balance_due", 500}, {"status", "draft"}},
      {{"id", "x"}, {"customer_id", "c1"}, {"balance_due", 500}, {"status", "cancelled"}},
      {{"id", "gone"}, {"customer_id", "c1"}, {"balance_due", 500}, {"deleted_at", "2024-01-01"}},
      {{"id", "c2-bill"}, {"customer_id", "c2"}, {"balance_due", 5}},
  };
  for (const auto& i : invoices) put("cloud_invoices", i);
  // The same customer id under another business. Matching invoices by customer alone would lift c1
  // from 247 to 1147.
  put("cloud_invoices", {{"id", "leak"}, {"customer_id", "c1"}, {"balance_due", 900}, {"business_id", kListOther}});
  // The expression binds nothing and takes its customer from the row of the query around it.
  // Joining it to the id yields text, which is why whole amounts read as "247.0".
  const auto owed = UNWRAP(conn().query_texts(
      "SELECT id || '=' || " + list_outstanding_expr() + " FROM cloud_customers WHERE business_id = 'biz-1' ORDER BY id"));
  // c1: 10 + 200 + 30 + 0 + 7; c2: its own balance floors at 0.
  EXPECT_EQ(owed, (std::vector<std::string>{"c1=247.0", "c2=5.0"}));
}

TEST(ListDocumentRules, RowStatusAndLateness) {
  // "issued", a missing status and one that is not text all read as "sent". An empty text is still
  // text and is kept as it is.
  EXPECT_EQ(list_row_status(Json{{"status", "issued"}}), "sent");
  EXPECT_EQ(list_row_status(Json::object()), "sent");
  EXPECT_EQ(list_row_status(Json{{"status", 3}}), "sent");
  EXPECT_EQ(list_row_status(Json{{"status", ""}}), "");
  EXPECT_EQ(list_row_status(Json{{"status", "paid"}}), "paid");
  struct Case {
    const char* status;
    std::optional<std::string_view> due;
    bool late;
  };
  // Today is 2024-05-02, and a document due on that day is not yet late, with or without a time of
  // day. The short "2024-05" is late because it sorts before the full date. The status "overdue"
  // is enough without a due date, while paid and draft documents are not late however old the
  // date.
  const std::vector<Case> cases = {
      {"sent", "2024-05-01T10:00:00Z", true}, {"partial", "2024-05-01", true}, {"sent", "2024-05-02", false},
      {"sent", "2024-05-02T00:00:00Z", false}, {"sent", "2024-05", true},     {"sent", "", false},
      {"sent", std::nullopt, false},           {"paid", "2020-01-01", false}, {"overdue", std::nullopt, true},
      {"draft", "2020-01-01", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list_is_overdue(c.status, c.due, "2024-05-02"), c.late) << c.status << " " << c.due.value_or("-");
  }
}

}  // namespace
}  // namespace pos
