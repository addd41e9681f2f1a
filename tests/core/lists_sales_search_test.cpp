// The till sales search through the sales' trigram index gives exactly what the plain LIKE gives
// (rows, total, counts, facets and sum), and the index follows every write of the sales table.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/list_pieces.hpp"
#include "core/lists/sales_pages.hpp"
#include "core/store/trigram_search.hpp"
#include "core/util/text.hpp"
#include "tests/core/lists_fixture.hpp"
#include "tests/core/lists_plain_sales.hpp"

namespace pos {
namespace {

class TillSalesSearch : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    const std::vector<std::pair<Json, Json>> sales = {
        {"S-1042", "Customer 42"}, {"S-1420", "customer 420"}, {"S-2000", "Café crème"},
        {"S-2001", "CAFÉ CRÈME"},  {"S-2002", "Back\\slash Ltd"}, {"S-2003", "a_b Traders"},
        {"S-2004", "aXb Traders"}, {31415, "Über Markt"},      {"S-2005", "über markt"},
        {"S-2006", nullptr},       {"S-3000", "Deal 50 off"},   {"S-3001", "Say \"hi\" shop"},
    };
    static constexpr const char* kMethods[] = {"cash", "card", "bank"};
    for (std::size_t i = 0; i < sales.size(); ++i) {
      Json s = {{"id", "S" + std::to_string(i + 1)},
                {"transaction_number", sales[i].first},
                {"payment_method", kMethods[i % 3]},
                {"payment_status", i % 4 == 1 ? "partial" : "paid"},
                {"status", i % 5 == 2 ? "cancelled" : "completed"},
                {"total", 10.25 * static_cast<double>(i + 1)},
                {"created_at", "2024-05-" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1) +
                                   "T08:00:00.000000+00:00"}};
      if (!sales[i].second.is_null()) s["customer_name"] = sales[i].second;
      put("cloud_transactions", s);
      put_twin("cloud_transactions", s);
    }
  }

  // The query of the page: every row on it in date order.
  static SalesQuery query_of(std::string_view search, std::optional<std::string> status) {
    SalesQuery q;
    q.search = std::string(search);
    q.status = std::move(status);
    q.window.sort = "date_asc";
    q.window.limit = 1000;
    return q;
  }

  // The page as the sales list gives it.
  ListPageResult indexed(std::string_view search, std::optional<std::string> status = std::nullopt) {
    return UNWRAP(query_transactions_page(conn(), test::kListShop, query_of(search, std::move(status))));
  }

  // The same page worked out with the plain LIKE over every sale of the business.
  ListPageResult plain(std::string_view search, std::optional<std::string> status = std::nullopt) {
    return test::plain_transactions_page(conn(), query_of(search, std::move(status)));
  }
};

TEST_F(TillSalesSearch, TheIndexedSearchGivesWhatTheLikeGives) {
  struct Case {
    std::string search;
    std::vector<std::string> ids;  // what both must list
    bool indexed;                  // answered through the index
  };
  const std::vector<Case> cases = {
      {"Customer 42", {"S1", "S2"}, true},  // LIKE folds ASCII case: "customer 420" too
      {"CUSTOMER 420", {"S2"}, true},
      {"  customer 42  ", {"S1", "S2"}, true},
      {"er 4", {"S1", "S2"}, true},
      {"1042", {"S1"}, true},  // the sale number
      {"31415", {"S8"}, true},  // a number stored as a JSON number
      {"1415", {"S8"}, true},
      {"14", {"S2", "S8"}, false},  // two characters: the plain LIKE alone
      {"%", {"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8", "S9", "S10", "S11", "S12"}, false},
      {"50%", {"S11"}, false},  // "%" is dropped, leaving "50"
      {"50% off", {"S11"}, true},
      {"%%deal%%", {"S11"}, true},
      {"_", {"S6"}, false},  // a real underscore, not any one character
      {"a_b", {"S6"}, true},
      {"\\", {"S5"}, false},
      {"k\\s", {"S5"}, true},
      {"café", {"S3"}, true},  // LIKE folds only ASCII letters: É is not é
      {"CAFÉ", {"S4"}, true},
      {"caf", {"S3", "S4"}, true},
      {"über", {"S9"}, true},
      {"ÜBER", {"S8"}, true},
      {"é c", {"S3"}, true},
      {"\"hi\"", {"S12"}, true},
      {"nothing like it", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(trigram_phrase(c.search).has_value(), c.indexed);
    for (const std::optional<std::string>& status :
         {std::optional<std::string>{}, std::optional<std::string>{"paid"}, std::optional<std::string>{"voided"}}) {
      SCOPED_TRACE(status.value_or("no status"));
      const auto want = plain(c.search, status);
      const auto got = indexed(c.search, status);
      if (!status) EXPECT_EQ(ids_of(want.rows), c.ids);
      EXPECT_EQ(ids_of(got.rows), ids_of(want.rows));
      EXPECT_EQ(got.total, want.total);
      EXPECT_EQ(got.counts, want.counts);
      EXPECT_EQ(got.facets, want.facets);
      ASSERT_TRUE(got.sum && want.sum);
      EXPECT_DOUBLE_EQ(*got.sum, *want.sum);
    }
  }
}

TEST_F(TillSalesSearch, TheIndexFollowsEveryWriteOfTheSales) {
  auto& c = conn();
  const auto found = [&](std::string_view search) { return ids_of(indexed(search).rows); };
  // An edit through a pull, a plain update, a deletion and a new sale.
  put("cloud_transactions", {{"id", "S1"}, {"transaction_number", "S-1042"}, {"customer_name", "Mariyam"},
                             {"created_at", "2024-05-01T08:00:00.000000+00:00"}});
  ASSERT_TRUE(c.execute("UPDATE cloud_transactions SET data = json_set(data, '$.customer_name', 'Mariyam Ali') "
                        "WHERE id = 'S7'")
                  .has_value());
  ASSERT_TRUE(c.execute("DELETE FROM cloud_transactions WHERE id = 'S2'").has_value());
  put("cloud_transactions", {{"id", "S13"}, {"transaction_number", "S-4000"}, {"customer_name", "mariyam"},
                             {"created_at", "2024-05-20T08:00:00.000000+00:00"}});
  EXPECT_EQ(found("mariyam"), (std::vector<std::string>{"S1", "S7", "S13"}));
  EXPECT_EQ(found("customer 42"), std::vector<std::string>{});
  EXPECT_EQ(*c.query_int("SELECT count(*) FROM transaction_search"),
            *c.query_int("SELECT count(*) FROM cloud_transactions"));

  // A store made before the index gets it, with every sale it holds, when it is opened.
  ASSERT_TRUE(c.execute_batch("DROP TABLE transaction_search; DROP TRIGGER transaction_search_insert; "
                              "DROP TRIGGER transaction_search_update; DROP TRIGGER transaction_search_delete;")
                  .has_value());
  put("cloud_transactions", {{"id", "S14"}, {"transaction_number", "S-5000"}, {"customer_name", "Old Mariyam"},
                             {"created_at", "2024-05-21T08:00:00.000000+00:00"}});
  unlock();
  store_.reset();
  auto again = open_store(dir_.path());
  ASSERT_TRUE(again.has_value()) << again.error().text;
  store_ = std::move(*again);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM transaction_search"),
            *conn().query_int("SELECT count(*) FROM cloud_transactions"));
  EXPECT_EQ(found("mariyam"), (std::vector<std::string>{"S1", "S7", "S13", "S14"}));
  put("cloud_transactions", {{"id", "S15"}, {"transaction_number", "S-6000"}, {"customer_name", "New Mariyam"},
                             {"created_at", "2024-05-22T08:00:00.000000+00:00"}});
  EXPECT_EQ(found("mariyam"), (std::vector<std::string>{"S1", "S7", "S13", "S14", "S15"}));
}

}  // namespace
}  // namespace pos
