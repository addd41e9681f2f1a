// The frame every list command shares, through the headless shell on a prepared data directory:
// the page window as the front end sends it, the open business, and the reader's refusals.
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/lists/list_frame.hpp"
#include "tests/app/lists/list_fixture.hpp"

namespace pos::test {
namespace {

TEST(ListPageWindow, ReadsTheThreeKeysAndRefusesWhatIsNoCount) {
  struct Case {
    Json q;
    std::optional<std::int64_t> offset, limit;
    std::optional<std::string> sort;
    std::string error;  // empty: read
  };
  const std::vector<Case> cases = {
      {Json::object(), {}, {}, {}, ""},
      {{{"offset", nullptr}, {"limit", nullptr}, {"sort", nullptr}, {"page", 4}}, {}, {}, {}, ""},
      {{{"offset", 7}, {"limit", 0}, {"sort", "total_asc"}}, 7, 0, "total_asc", ""},
      {{{"offset", -1}}, {}, {}, {}, "invalid value: integer `-1`, expected usize"},
      {{{"limit", 2.5}}, {}, {}, {}, "invalid type: floating point `2.5`, expected usize"},
      {{{"limit", 5.0}}, {}, {}, {}, "invalid type: floating point `5.0`, expected usize"},
      {{{"offset", "3"}}, {}, {}, {}, "invalid type: string \"3\", expected usize"},
      {{{"sort", 1}}, {}, {}, {}, "invalid type: integer `1`, expected a string"},
      // Keys are looked at in byte order: "limit" before "offset".
      {{{"offset", -1}, {"limit", "x"}}, {}, {}, {}, "invalid type: string \"x\", expected usize"},
      // A count past the engine's range pages as far as it goes.
      {{{"offset", 18446744073709551615ULL}}, std::numeric_limits<std::int64_t>::max(), {}, {}, ""},
  };
  for (const auto& c : cases) {
    const auto window = read_page_window(c.q);
    if (!c.error.empty()) {
      ASSERT_FALSE(window) << c.q.dump();
      EXPECT_EQ(window.error().message, c.error) << c.q.dump();
      continue;
    }
    ASSERT_TRUE(window) << c.q.dump() << ": " << window.error().message;
    EXPECT_EQ(window->offset, c.offset) << c.q.dump();
    EXPECT_EQ(window->limit, c.limit) << c.q.dump();
    EXPECT_EQ(window->sort, c.sort) << c.q.dump();
  }
}

TEST(ListMonthSales, WritesTheSeriesInItsKeyOrder) {
  EXPECT_EQ(dump_json(write_month_sales({})), "[]");
  const std::vector<MonthSales> months = {{"2026-01", 40.0, 2}, {"2026-02", std::nan(""), 0}};
  EXPECT_EQ(dump_json(write_month_sales(months)),
            R"([{"month":"2026-01","total":40.0,"sales":2},{"month":"2026-02","total":null,"sales":0}])");
}

class ListFrameShop : public ::testing::Test {
 protected:
  void SetUp() override {
    // 60 sales, one a minute: the newest is t59.
    for (int i = 0; i < 60; ++i) {
      shop_.add("cloud_transactions", {{"id", fmt::format("t{:02}", i)},
                                       {"transaction_number", fmt::format("S-{:03}", i)},
                                       {"created_at", fmt::format("2026-03-01T10:{:02}:00+00:00", i)},
                                       {"total", 10 + i},
                                       {"status", "completed"}});
    }
  }
  ListShop shop_;
};

TEST_F(ListFrameShop, ThePageWindowAsTheListsApplyIt) {
  auto run = shop_.start();
  const auto page = [&](Json q) { return run->value("transactions_page", {{"q", std::move(q)}}); };

  // Only required fields: 50 rows from the newest, with the total of the business's own rows.
  const Json all = page(Json::object());
  ASSERT_EQ(all["rows"].size(), 50u);
  EXPECT_EQ(all["total"], 60);
  EXPECT_EQ(all["rows"][0]["id"], "t59");
  EXPECT_EQ(all["rows"][49]["id"], "t10");

  // A limit of 0 is one row; an unknown sort and a stray page number change nothing.
  EXPECT_EQ(list_ids(page({{"limit", 0}})), std::vector<std::string>{"t59"});
  EXPECT_EQ(page({{"sort", "cheapest"}, {"page", 3}, {"limit", 2}})["rows"], page({{"limit", 2}})["rows"]);
  EXPECT_EQ(list_ids(page({{"sort", "total_asc"}, {"offset", 1}, {"limit", 2}})),
            (std::vector<std::string>{"t01", "t02"}));
  // Past the end: no rows, the full total.
  const Json past = page({{"offset", 1000}});
  EXPECT_TRUE(past["rows"].empty());
  EXPECT_EQ(past["total"], 60);

  EXPECT_EQ(run->error("transactions_page", {{"q", {{"offset", -1}}}}),
            "invalid args `q` for command `transactions_page`: invalid value: integer `-1`, expected usize");
  EXPECT_EQ(run->error("transactions_page", {{"q", {{"limit", 2.5}}}}),
            "invalid args `q` for command `transactions_page`: invalid type: floating point `2.5`, expected usize");
  EXPECT_EQ(run->error("transactions_page", {{"q", {{"search", 50}}}}),
            "invalid args `q` for command `transactions_page`: invalid type: integer `50`, expected a string");
  EXPECT_EQ(run->error("transactions_page", {{"q", Json::array()}}),
            "invalid args `q` for command `transactions_page`: invalid type: sequence, expected struct SalesQuery");
  EXPECT_EQ(run->error("transactions_page", Json::object()),
            "invalid args `q` for command `transactions_page`: command transactions_page missing required key q");
}

// With no business open the lists answer the one sentence and touch nothing, even for arguments
// the store would refuse; the links of a document answer as for a document that is not here.
TEST_F(ListFrameShop, NoBusinessOpen) {
  auto run = shop_.start(false);
  const std::vector<std::pair<std::string, Json>> calls = {
      {"transactions_page", {{"q", {{"from", "not a day"}, {"limit", 100000}}}}},
      {"sales_months", {{"source", "nowhere"}}},
      {"sale_context", {{"kind", "sale"}, {"id", "t01"}}},
      {"documents_page", {{"q", {{"kind", "invoice"}, {"to", "2026-99-99T99"}}}}},
      {"installment_bills_page", {{"q", {{"kind", ""}}}}},
      {"invoice_months", {{"count", 2000000000}}},
      {"document_purchase_orders", {{"kind", "bill"}, {"id", "x"}}},
      {"orders_page", {{"q", {{"from", "yesterday-ish long text"}}}}},
      {"order_figures", {{"q", {{"dayStart", "never"}}}}},
      {"deliveries_page", {{"q", {{"deliveredSince", "2026-13-40T00:00:00Z"}}}}},
  };
  for (const auto& [cmd, args] : calls) EXPECT_EQ(run->error(cmd, args), "No business is open.") << cmd;
  EXPECT_EQ(run->value("document_links", {{"id", "t01"}}),
            Json::parse(R"({"fromQuote":null,"invoicedAs":[],"plan":null,"sale":null})"));
}

}  // namespace
}  // namespace pos::test
