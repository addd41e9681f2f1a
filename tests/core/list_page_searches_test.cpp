// The customers, supplier bills and expenses lists' searches against the plain LIKE over the
// documents: random texts sharing pieces, case, "_", "%" and "\", numbers stored as JSON numbers,
// tags of every JSON shape (some written escaped or with an exponent, as another writer may), and
// the pages' totals, status counts and sums (to the last bit) besides their rows.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/lists/delivery_bill_pages.hpp"
#include "core/lists/people_pages.hpp"
#include "core/lists/register_pages.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Due dates below run from 2024-04-10 to 2024-07-19, so this day splits them: April and May are
// overdue unless paid, June and July are not.
constexpr std::string_view kSearchToday = "2024-06-01";

// Searches that hit the pieces below, miss, or test the pattern's own characters.
const std::vector<std::string> kSearches = {
    "a",   "Ann",  "hawwa 1", "HAWWA", "12",      "1",    "100.0", "1.5",  "0",     "vip", "VI",  "rent",
    "SB-0", "sb-01", "_",     "a_b",   "%",       "50%",  "\\",    "b\\c", "\"",    "é",   "x",   "true",
    "tag", "9607", "ref",     "  Rent ", "nomatch", "{",  "\"k\"", "-",    "7"};

// SetUp fills the store with random documents, expected() works out ids, sum and counts with plain
// SQL over those documents, and each test holds the page query's answer against that for every
// search in kSearches.
class ListPageSearches : public test::ListStore {
 protected:
  // The fixed seed repeats the same data on every run with the same standard library. All helpers
  // draw from this one engine, so a draw added or removed in SetUp changes all the data after it.
  std::mt19937 rng{77};

  std::string pick(const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  }
  // Draws 0 to 99, so 0 is never true and 100 always is.
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }
  // Runs from -4.999 to 1000.001. Such fractions have no exact binary form, so adding them in
  // another order can change the last bits of a sum, which the exact comparisons would show.
  double money() { return std::uniform_int_distribution<int>(-500, 100000)(rng) / 100.0 + 0.001; }

  // A text from shared pieces, or now and then a JSON number.
  Json text_or_number(const std::vector<std::string>& pieces) {
    // Of 100 values about 10 are whole numbers, 4 or 5 (5% of the other 90) are 1.5, and the rest
    // are three joined pieces. LIKE compares a number by its text, so "12" finds the number 1203
    // too.
    if (chance(10)) return std::uniform_int_distribution<int>(0, 1500)(rng);
    if (chance(5)) return 1.5;
    return pick(pieces) + pick(pieces) + pick(pieces);
  }

  Json tags() {
    // Draws 0 to 10: ten cases, and the default for 10, an empty array that no search can match.
    switch (std::uniform_int_distribution<int>(0, 10)(rng)) {
      case 0: return Json();  // null
      case 1: return Json::array({"VIP", pick({"regular", "a_b", "b\\c"})});
      case 2: return Json::array({12, 1.5, true});
      // json_each gives a nested array or object as its JSON text, so the search "k" with its
      // quotes finds the object here, and false reads as 0.
      case 3: return Json::array({false, Json::array({"nested", 100}), Json::object({{"k", "vip"}})});
      case 4: return "vip tag";
      case 5: return Json::object({{"level", "gold"}, {"n", 7}});
      // json_each walks the members' values: "gold" and 7 can be found, the key "level" cannot.
      case 6: return Json::array({"\"quoted\"", "é"});
      case 7: return 12;
      case 8: return Json::array({true, "gold"});  // read as 1, with no digit in the text
      case 9: return Json::array({false});
      default: return Json::array();
    }
  }

  void SetUp() override {
    ListStore::SetUp();
    const std::vector<std::string> name_pieces = {"Ann", "hawwa ", "HAWWA", "1", "2", "a_b", "50%", "b\\c", "é",
                                                  " ", "-", "x", "Rent", "0"};
    for (int i = 0; i < 120; ++i) {
      Json doc = {{"id", fmt::format("C{}", i)}, {"outstanding_balance", money()}};
      // A missing field extracts as NULL, which cannot match, yet the row can still be found by
      // its other fields.
      if (!chance(10)) doc["name"] = text_or_number(name_pieces);
      // For i = 5 this is the number 9607000005 or the text "+960700005", and the search "9607"
      // must find both. The LL keeps the sum in 64 bits, as the number is too large for 32.
      if (chance(70)) doc["mobile"] = chance(30) ? Json(9607000000LL + i) : Json(fmt::format("+96070{:04}", i));
      if (chance(40)) doc["email"] = fmt::format("{}@{}.mv", pick(name_pieces), pick({"reef", "x", "tag"}));
      if (chance(60)) doc["tags"] = tags();
      put("cloud_customers", doc);
      if (chance(20)) put_twin("cloud_customers", doc);
    }
    // Tags written as another writer may: escaped characters and a number with an exponent, whose
    // entries LIKE reads as "A", "é", 100.0 and 1.0e+20 though their JSON text differs.
    const std::vector<std::string> raw = {
        R"({"id":"R1","business_id":"biz-1","name":"Raw","tags":["\u0041nn","caf\u00e9"],"outstanding_balance":1.25})",
        R"({"id":"R2","business_id":"biz-1","name":"Raw","tags":[1e2,"q"],"outstanding_balance":2.5})",
        R"({"id":"R3","business_id":"biz-1","name":"Raw","tags":[123456789012345678901],"outstanding_balance":0.1})",
        R"({"id":"R4","business_id":"biz-1","name":"Raw","tags":"\u0022k\u0022","outstanding_balance":0.2})",
    };
    for (const auto& text : raw) {
      put("cloud_customers", Json::parse(text));
      UNWRAP(conn().execute("UPDATE cloud_customers SET data = ?1 WHERE id = ?2",
                            {text, Json::parse(text)["id"].get<std::string>()}));
    }

    // Suppliers; "7" is named by some bills as the JSON number 7.
    const std::vector<std::string> supplier_pieces = {"Blue ", "fish", "Rent", "a_b", "12", "é", "HAWWA", "\\"};
    for (int i = 0; i < 10; ++i) {
      Json doc = {{"id", std::to_string(i)}};
      // Supplier 3 has no name, so the look-up for its bills yields NULL and they can be found by
      // their own numbers only.
      if (i != 3) doc["name"] = pick(supplier_pieces) + pick(supplier_pieces);
      put("cloud_suppliers", doc);
    }
    // Another business's supplier of the same name pieces under its own id.
    put("cloud_suppliers", {{"id", "other-s"}, {"business_id", test::kListOther}, {"name", "Blue fish"}});

    const std::vector<std::string> statuses = {"paid", "partial", "unpaid", "sent"};
    const std::vector<std::string> number_pieces = {"SB-0", "01", "12", "ref", "_", "%", "\\", "a", "x"};
    for (int i = 0; i < 150; ++i) {
      Json doc = {{"id", fmt::format("B{}", i)}, {"balance_due", money()}, {"total", money()}};
      if (!chance(5)) doc["bill_number"] = text_or_number(number_pieces);
      if (chance(50)) doc["reference_number"] = text_or_number(number_pieces);
      // 0 to 9 name this shop's suppliers, 10 the other business's and 11 none. About half the
      // bills of supplier 7 hold the number 7; the others fall through to the next branch and hold
      // the text "7".
      const int supplier = std::uniform_int_distribution<int>(0, 11)(rng);
      if (supplier == 7 && chance(50)) {
        doc["supplier_id"] = 7;
      } else if (supplier < 10) {
        doc["supplier_id"] = std::to_string(supplier);
      } else if (supplier == 10) {
        // The expected condition looks a supplier up by id alone, so these bills take the name
        // "Blue fish".
        doc["supplier_id"] = "other-s";
      }
      // About a fifth have no status and count as unpaid. "sent" has no count of its own: such a
      // bill enters "all", and "overdue" if its due date has passed.
      if (chance(80)) doc["payment_status"] = pick(statuses);
      // Without a due date the comparison with today is NULL, so the bill is never overdue.
      if (chance(60)) doc["due_date"] = fmt::format("2024-0{}-1{}", 4 + i % 4, i % 10);
      put("cloud_supplier_bills", doc);
      if (chance(20)) put_twin("cloud_supplier_bills", doc);
    }

    const std::vector<std::string> expense_pieces = {"Rent ", "rent", "office", "a_b", "50%", "\\", "12", "é", "-"};
    for (int i = 0; i < 150; ++i) {
      Json doc = {{"id", fmt::format("E{}", i)}, {"total", money()}, {"amount_paid", money()}};
      if (!chance(5)) doc["description"] = text_or_number(expense_pieces);
      if (chance(70)) doc["expense_number"] = fmt::format("EX-{:04}", i);
      if (chance(40)) doc["reference_number"] = text_or_number(number_pieces);
      if (chance(80)) doc["payment_status"] = pick(statuses);
      if (chance(60)) doc["due_date"] = fmt::format("2024-0{}-1{}", 4 + i % 4, i % 10);
      doc["expense_date"] = fmt::format("2024-0{}-0{}", 1 + i % 5, 1 + i % 9);
      put("cloud_expenses", doc);
      if (chance(20)) put_twin("cloud_expenses", doc);
    }
  }

  // The ids (sorted), the sum and the count per status word of the rows of `table` under the
  // plain condition `cond` (over the documents, `?2` the search's pattern).
  struct Expected {
    std::vector<std::string> ids;
    double sum = 0;
    // Stays empty unless expected() is called with with_counts.
    ListCounts counts;
  };
  // Every statement here shares one WHERE clause and one parameter list: ?1 the shop, ?2 the
  // pattern, ?3 today. `cond` and `sum_expr` are pasted into the SQL as they are, and only the
  // search is bound.
  Expected expected(std::string_view table, std::string_view cond, std::string_view sum_expr,
                    const std::string& search, bool with_counts) {
    const SqlParams params = {std::string(test::kListShop), list_search_pattern(search), std::string(kSearchToday)};
    // The test on ?3 is always true; it gives each statement a third parameter, without which
    // binding three values to the id and sum queries would be out of range. The brackets matter as
    // well: AND binds tighter than OR, so without them rows of other businesses would match on the
    // later fields.
    const std::string where = fmt::format("business_id = ?1 AND ?3 IS NOT NULL AND ({})", cond);
    Expected out;
    out.ids = UNWRAP(conn().query_texts(fmt::format("SELECT id FROM {} WHERE {}", table, where), params));
    std::ranges::sort(out.ids);
    // sum() over no rows is NULL, so coalesce makes a search such as "nomatch" add up to 0.
    auto st = UNWRAP(conn().prepare(fmt::format("SELECT coalesce(sum({}), 0) FROM {} WHERE {}", sum_expr, table, where)));
    EXPECT_TRUE(st.bind_all(params).has_value());
    // An aggregate without GROUP BY returns one row even when nothing matches.
    EXPECT_TRUE(UNWRAP(st.step()));
    out.sum = UNWRAP(st.real(0));
    if (with_counts) {
      const std::string status = "coalesce(json_extract(data, '$.payment_status'), 'unpaid')";
      // The words overlap: an unpaid bill due on 2024-04-10 counts under "all", "unpaid" and
      // "overdue", so the other counts need not add up to "all".
      const std::vector<std::pair<std::string, std::string>> words = {
          {"all", "1"},
          {"unpaid", status + " = 'unpaid'"},
          {"partial", status + " = 'partial'"},
          {"paid", status + " = 'paid'"},
          {"overdue", status + " <> 'paid' AND json_extract(data, '$.due_date') < ?3"}};
      for (const auto& [word, test] : words) {
        out.counts[word] = UNWRAP(
            conn().query_int(fmt::format("SELECT count(*) FROM {} WHERE {} AND ({})", table, where, test), params));
      }
    }
    return out;
  }

  // Expected ids come in no set order, so both sides are sorted before they are compared.
  static std::vector<std::string> sorted_ids(const std::vector<Json>& rows) {
    auto ids = ids_of(rows);
    std::ranges::sort(ids);
    return ids;
  }
};

// A customer matches by name, mobile, email or any one tag. The sum is checked against the
// customer_balances table, not the documents' outstanding_balance.
TEST_F(ListPageSearches, CustomersAreThoseTheLikeFinds) {
  const std::string cond =
      "json_extract(data, '$.name') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.mobile') LIKE ?2 ESCAPE '\\' OR "
      "json_extract(data, '$.email') LIKE ?2 ESCAPE '\\' OR EXISTS (SELECT 1 FROM json_each(data, '$.tags') t WHERE "
      "t.value LIKE ?2 ESCAPE '\\')";
  const std::string owed = "(SELECT balance FROM customer_balances WHERE customer_rowid = cloud_customers.rowid)";
  int found_by_tags_only = 0;
  for (const auto& search : kSearches) {
    SCOPED_TRACE(search);
    CustomersQuery q;
    q.search = search;
    // Far above the 120 random and 4 raw customers, so that the page holds every match.
    q.window.limit = 1000;
    const auto page = UNWRAP(query_customers_page(conn(), test::kListShop, q));
    const auto want = expected("cloud_customers", cond, owed, search, false);
    EXPECT_EQ(sorted_ids(page.rows), want.ids);
    EXPECT_EQ(page.total, static_cast<std::int64_t>(want.ids.size()));
    ASSERT_TRUE(page.sum.has_value());
          EXPECT_EQ(*page.sum, want.sum);  // to the last bit: the same rows added in the same order
    // A window of the search holds those rows of the whole list in its order.
    q.window.limit = 5;
    q.window.offset = 2;
    const auto part = UNWRAP(query_customers_page(conn(), test::kListShop, q));
    const auto all = ids_of(page.rows);
    // Both ends are clamped to the matches: with 3 of them the window is the third row alone, with
    // 1 it is empty.
    const std::size_t first = std::min<std::size_t>(2, all.size());
    const std::size_t last = std::min<std::size_t>(first + 5, all.size());
    EXPECT_EQ(ids_of(part.rows), std::vector<std::string>(all.begin() + first, all.begin() + last));
    EXPECT_EQ(part.total, page.total);
    const auto by_fields = expected(
        "cloud_customers",
        "json_extract(data, '$.name') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.mobile') LIKE ?2 ESCAPE '\\' OR "
        "json_extract(data, '$.email') LIKE ?2 ESCAPE '\\'",
        owed, search, false);
    // Every row the three fields find is also found by the full condition, so the difference in
    // size is the number found by tags alone.
    found_by_tags_only += static_cast<int>(want.ids.size() - by_fields.ids.size());
  }
  // The searches reach customers through their tags alone, the raw ones among them.
  EXPECT_GT(found_by_tags_only, 10);
  // LIKE ignores ASCII case, so "aNN" finds R1's decoded "Ann". R2's 1e2 reads as 100.0, and R3's
  // integer is too big for 64 bits and becomes a real whose text ends in e+20. "true" names no
  // row, because JSON true reads as 1; it is only compared with the plain LIKE.
  for (const auto& [search, id] : std::vector<std::pair<std::string, std::string>>{
           {"aNN", "R1"}, {"100.0", "R2"}, {"e+20", "R3"}, {"\"k\"", "R4"}, {"true", ""}}) {
    CustomersQuery q;
    q.search = search;
    q.window.limit = 1000;
    const auto ids = ids_of(UNWRAP(query_customers_page(conn(), test::kListShop, q)).rows);
    if (!id.empty()) {
      EXPECT_NE(std::ranges::find(ids, id), ids.end()) << search;
    }
    EXPECT_EQ(sorted_ids(UNWRAP(query_customers_page(conn(), test::kListShop, q)).rows),
              expected("cloud_customers", cond, owed, search, false).ids)
        << search;
  }
}

TEST_F(ListPageSearches, SupplierBillsAreThoseTheLikeFinds) {
  const std::string cond =
      "json_extract(data, '$.bill_number') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.reference_number') LIKE ?2 "
      "ESCAPE '\\' OR (SELECT json_extract(s.data, '$.name') FROM cloud_suppliers s WHERE s.id = "
      "json_extract(cloud_supplier_bills.data, '$.supplier_id')) LIKE ?2 ESCAPE '\\'";
  // A balance below zero counts as 0: a balance_due of -4.999 adds nothing. Total less amount paid
  // is used only where balance_due is missing.
  const std::string owed =
      "max(0, coalesce(CAST(json_extract(data, '$.balance_due') AS REAL), coalesce(CAST(json_extract(data, '$.total') "
      "AS REAL), 0) - coalesce(CAST(json_extract(data, '$.amount_paid') AS REAL), 0)))";
  // Both sources of rows must give the same answer for each search and status.
  for (const auto from : {ListRowsFrom::kept_rows, ListRowsFrom::documents}) {
    for (const auto& search : kSearches) {
      SCOPED_TRACE(search);
      const auto want = expected("cloud_supplier_bills", cond, owed, search, true);
      for (const auto& status : {"all", "paid", "overdue", "void"}) {
        SCOPED_TRACE(status);
        BillsQuery q;
        q.search = search;
        q.status = status;
        q.window.limit = 1000;
        const auto page = UNWRAP(query_supplier_bills_page(conn(), test::kListShop, kSearchToday, q, from));
        // Counts follow the search alone, so they stay the same whichever status is asked for.
        EXPECT_EQ(page.counts, want.counts);
        // "void" is no counted word, and at() would throw for it; the page is expected to list
        // nothing while still giving the full counts.
        const std::int64_t listed = std::string_view(status) == "void" ? 0 : want.counts.at(status);
        EXPECT_EQ(page.total, listed);
        EXPECT_EQ(static_cast<std::int64_t>(page.rows.size()), listed);
        // The expected ids and sum cover all statuses, so they can be compared with this page
        // only.
        if (std::string_view(status) == "all") {
          EXPECT_EQ(sorted_ids(page.rows), want.ids);
          ASSERT_TRUE(page.sum.has_value());
          EXPECT_EQ(*page.sum, want.sum);  // to the last bit: the same rows added in the same order
        }
      }
    }
  }
  // The JSON number 7 names supplier "7", as the name's look-up compares it.
  const auto seven = UNWRAP(conn().query_texts("SELECT json_extract(data, '$.name') FROM cloud_suppliers WHERE id = '7'"));
  BillsQuery q;
  // The name goes through the same trimming and escaping as typed text, so one holding "_" or "\"
  // still finds itself.
  q.search = seven.front();
  q.window.limit = 1000;
  const auto ids = ids_of(UNWRAP(query_supplier_bills_page(conn(), test::kListShop, kSearchToday, q)).rows);
  const auto numbered = UNWRAP(conn().query_texts(
      "SELECT id FROM cloud_supplier_bills WHERE business_id = 'biz-1' AND json_type(data, '$.supplier_id') = "
      "'integer'"));
  // Without a bill that holds the number, the loop below would pass having checked nothing.
  ASSERT_FALSE(numbered.empty());
  for (const auto& id : numbered) EXPECT_NE(std::ranges::find(ids, id), ids.end()) << id;
}

TEST_F(ListPageSearches, ExpensesAreThoseTheLikeFinds) {
  const std::string cond =
      "json_extract(data, '$.description') LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.expense_number') LIKE ?2 "
      "ESCAPE '\\' OR json_extract(data, '$.reference_number') LIKE ?2 ESCAPE '\\'";
  // Expenses add up their full total, whatever has been paid; a missing total counts as 0.
  const std::string total = "coalesce(CAST(json_extract(data, '$.total') AS REAL), 0)";
  for (const auto from : {ListRowsFrom::kept_rows, ListRowsFrom::documents}) {
    for (const auto& search : kSearches) {
      SCOPED_TRACE(search);
      const auto want = expected("cloud_expenses", cond, total, search, true);
      // The padded "  partial " must list the same rows as "partial", so the page query has to
      // ignore the spaces.
      for (const auto& status : {"all", "  partial ", "unpaid", "void"}) {
        SCOPED_TRACE(status);
        ExpensesQuery q;
        q.search = search;
        q.status = status;
        q.window.limit = 1000;
        const auto page = UNWRAP(query_expenses_page(conn(), test::kListShop, kSearchToday, q, from));
        EXPECT_EQ(page.counts, want.counts);
        // The expected counts are keyed by the bare word, so the padding has to go before at()
        // looks it up.
        const std::string word(trim_ws(status));
        const std::int64_t listed = word == "void" ? 0 : want.counts.at(word);
        EXPECT_EQ(page.total, listed);
        EXPECT_EQ(static_cast<std::int64_t>(page.rows.size()), listed);
        if (word == "all") {
          EXPECT_EQ(sorted_ids(page.rows), want.ids);
          ASSERT_TRUE(page.sum.has_value());
          EXPECT_EQ(*page.sum, want.sum);  // to the last bit: the same rows added in the same order
        }
      }
    }
  }
}

}  // namespace
}  // namespace pos
