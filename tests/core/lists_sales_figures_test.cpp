// The till sales list's figures come from one grouped pass over the sales figures index (or, under
// a search, date, customer or source filter, over the matching sales), and its rows under a search
// from the search index's candidates or the dates' walk. Whatever the plan, the answer is the one
// the plain statements give: a facet count by method, a count per state, the listed rows and their
// total and sum, each over the same condition. Checked on a table of filters over sales with
// missing, odd and mistyped keys.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/lists/list_pieces.hpp"
#include "core/lists/sales_pages.hpp"
#include "core/util/text.hpp"
#include "tests/core/lists_fixture.hpp"
#include "tests/core/lists_plain_sales.hpp"

namespace pos {
namespace {

class TillSalesFigures : public test::ListStore {
 protected:
  // 60 sales of the shop, their twins in the other business. Totals are quarters, so every sum is
  // exact in whatever order it is added.
  void SetUp() override {
    ListStore::SetUp();
    static constexpr const char* kMethods[] = {"cash", "card", "bank", "", nullptr};
    static constexpr const char* kStatuses[] = {"completed", "cancelled", nullptr, "refunded", "completed", "held"};
    static constexpr const char* kTypes[] = {"sale", nullptr, "return", "sale", "sale", "exchange", "sale"};
    static constexpr const char* kPayments[] = {"paid", "partial", nullptr, "unpaid", "paid"};
    static constexpr const char* kSources[] = {"pos", nullptr, "storefront", "invoice", "payment_link", "web"};
    static constexpr const char* kNames[] = {"Aisha Ali", "Hassan", "ali baba", nullptr, "Mariyam"};
    for (int i = 0; i < 60; ++i) {
      Json s = {{"id", fmt::format("T{:02}", i)},
                {"transaction_number", fmt::format("TX-{:03}", i)},
                {"created_at", fmt::format("2024-05-{:02}T{:02}:30:00.000000+00:00", 1 + i % 20, (i * 7) % 24)}};
      const auto set = [&s](const char* key, const char* value) {
        if (value) s[key] = value;
      };
      set("payment_method", kMethods[i % 5]);
      set("status", kStatuses[i % 6]);
      set("transaction_type", kTypes[i % 7]);
      set("payment_status", kPayments[i % 5]);
      set("source", kSources[i % 6]);
      set("customer_name", kNames[i % 5]);
      if (i % 4 == 0) s["customer_id"] = "c1";
      if (i % 9 == 0) {
        s["total"] = fmt::format("{}.25", i);  // a total stored as text
      } else if (i % 13 == 0) {
        s["total"] = "n/a";  // not a number: reads 0
      } else if (i % 17 != 0) {  // every 17th has none
        s["total"] = (s.value("transaction_type", std::string()) == "return" ? -1 : 1) * (i * 2.5 + 0.75);
      }
      put("cloud_transactions", s);
      put_twin("cloud_transactions", s);
    }
  }

  void expect_same(const SalesQuery& q) { test::expect_plain_page(conn(), q, std::nullopt, 0); }
};

using Opt = std::optional<std::string>;

struct SalesFilterCase {
  const char* name;
  SalesQuery q;
};

using test::sales_query;

TEST_F(TillSalesFigures, EveryFilterGivesWhatThePlainStatementsGive) {
  const std::vector<SalesFilterCase> cases = {
      {"nothing", sales_query({}, {})},
      {"a method", sales_query("cash", {})},
      {"a method with spaces", sales_query(" card ", {})},
      {"method all", sales_query("all", {})},
      {"an unknown method", sales_query("cheque", {})},
      {"paid", sales_query({}, "paid")},
      {"unpaid", sales_query({}, "unpaid")},
      {"refunded", sales_query({}, "refunded")},
      {"voided", sales_query({}, "voided")},
      {"status with spaces", sales_query({}, " voided ")},
      {"status all", sales_query({}, "all")},
      {"an unknown status", sales_query({}, "held")},
      {"method and status", sales_query("bank", "unpaid")},
      {"a searched name", sales_query({}, {}, "ali")},
      {"a searched name, method and status", sales_query("cash", "paid", "Ali")},
      {"two characters searched", sales_query({}, "refunded", "li")},
      {"a searched number", sales_query({}, {}, "TX-01")},
      {"nothing found", sales_query("card", {}, "nobody here")},
      {"a date range", sales_query({}, {}, {}, "2024-05-03", "2024-05-09")},
      {"one day", sales_query("cash", {}, {}, "2024-05-04", "2024-05-04")},
      {"from a moment", sales_query({}, "paid", {}, "2024-05-10T12:00:00Z")},
      {"a customer", sales_query({}, {}, {}, {}, {}, "c1")},
      {"a customer and a method", sales_query("", "unpaid", {}, {}, {}, "c1")},
      {"the till", sales_query({}, {}, {}, {}, {}, {}, "pos")},
      {"the web shop", sales_query("card", "voided", {}, {}, {}, {}, " storefront ")},
      {"an unknown source", sales_query({}, {}, {}, {}, {}, {}, "web")},
      {"everything", sales_query("cash", "paid", "a", "2024-05-02", "2024-05-18", "c1", "pos")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(c.q);
    // The rows' other orders and a later window, on the same condition.
    for (const char* sort : {"total_desc", "customer_asc", "number_desc", "date_asc"}) {
      SCOPED_TRACE(sort);
      SalesQuery q = c.q;
      q.window.sort = sort;
      q.window.offset = 3;
      q.window.limit = 7;
      expect_same(q);
    }
  }
}

// A search matching more sales than are worth sorting finds its page by walking the dates; the
// page, figures and a deep window are still the plain statements' own.
TEST_F(TillSalesFigures, ASearchMatchingManySalesGivesWhatThePlainStatementsGive) {
  ASSERT_TRUE(conn()
                  .execute("INSERT INTO cloud_transactions (id, business_id, updated_at, data) WITH RECURSIVE n(i) AS "
                           "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) SELECT 'M' || i, ?1, NULL, "
                           "json_object('id', 'M' || i, 'transaction_number', 'MANY-' || i, 'customer_name', 'Many "
                           "Ltd', 'created_at', strftime('%Y-%m-%dT%H:%M:%S.000000+00:00', 1700000000 + i * 37, "
                           "'unixepoch'), 'total', (i % 97) + 0.5, 'payment_method', CASE i % 3 WHEN 0 THEN 'cash' "
                           "WHEN 1 THEN 'card' ELSE 'bank' END, 'status', CASE WHEN i % 50 = 0 THEN 'cancelled' "
                           "ELSE 'completed' END) FROM n",
                           {std::string(test::kListShop)})
                  .has_value());
  for (const char* sort : {"date_desc", "date_asc", "total_asc"}) {
    for (const std::int64_t offset : {0, 4990, 5990}) {
      SCOPED_TRACE(fmt::format("{} from {}", sort, offset));
      SalesQuery q = sales_query({}, {}, "many");
      q.window.sort = sort;
      q.window.offset = offset;
      q.window.limit = 50;
      expect_same(q);
      q.status = "voided";  // 120 of them: sorted from the candidates
      expect_same(q);
    }
  }
}

// A payment method stored as a JSON number is a facet named by its digits; it is not the method
// "5" that a filter names, which is text.
TEST_F(TillSalesFigures, AMethodStoredAsANumberIsNamedByItsDigits) {
  put("cloud_transactions", {{"id", "N1"}, {"payment_method", 5}, {"status", "completed"}, {"total", 4.5},
                             {"created_at", "2024-06-01T08:00:00.000000+00:00"}});
  put("cloud_transactions", {{"id", "N2"}, {"payment_method", "5"}, {"status", "completed"}, {"total", 1.25},
                             {"created_at", "2024-06-02T08:00:00.000000+00:00"}});
  const auto all = UNWRAP(query_transactions_page(conn(), test::kListShop, sales_query({}, {})));
  ASSERT_TRUE(all.facets);
  EXPECT_EQ(all.facets->at("5"), 2);
  const auto five = UNWRAP(query_transactions_page(conn(), test::kListShop, sales_query("5", {})));
  EXPECT_EQ(ids_of(five.rows), std::vector<std::string>{"N2"});
  EXPECT_EQ(five.total, 1);
  ASSERT_TRUE(five.counts && five.sum);
  EXPECT_EQ(five.counts->at("all"), 1);
  EXPECT_EQ(*five.sum, 1.25);
}

}  // namespace
}  // namespace pos
