// The till's transaction list and detail: period bounds in the business's own days, the search,
// the customer filter, the limit, and the open business's rows only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

class TransactionsTest : public SalesTest {
 protected:
  void sale(const std::string& id, const std::string& created_at, const std::string& number = "P-1",
            const std::string& customer_name = "Walk-in", const std::string& customer_id = "",
            const std::string& business = "b1") {
    Json doc = {{"id", id}, {"business_id", business}, {"transaction_number", number},
                {"customer_name", customer_name}, {"total", 10}};
    if (!created_at.empty()) doc["created_at"] = created_at;
    if (!customer_id.empty()) doc["customer_id"] = customer_id;
    put_row("cloud_transactions", doc);
  }
  std::vector<std::string> ids(Json args) {
    const Json list = ok_json("transactions", std::move(args));
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t["id"]);
    return out;
  }
  using Ids = std::vector<std::string>;
};

TEST_F(TransactionsTest, DaysAreTheBusinesssOwnDaysAroundLocalMidnight) {
  // Malé is five hours ahead of UTC: 19:30 UTC on 31 May is half past midnight on 1 June there.
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
  sale("late-may", "2024-05-31T18:59:59.000000+00:00");
  sale("early-june", "2024-05-31T19:30:00.000000+00:00");
  sale("june-night", "2024-06-01T18:00:00.000000+00:00");
  sale("june-2", "2024-06-01T19:00:00.000000+00:00");

  EXPECT_EQ(ids({{"from", "2024-05-31"}, {"to", "2024-05-31"}}), (Ids{"late-may"}));
  EXPECT_EQ(ids({{"from", "2024-06-01"}, {"to", "2024-06-01"}}), (Ids{"june-night", "early-june"}));
  EXPECT_EQ(ids({{"from", "2024-06-02"}}), (Ids{"june-2"}));
  // A time bound with a date bound: the date still means the whole local day.
  EXPECT_EQ(ids({{"from", "2024-06-01T00:00:00+05:00"}, {"to", "2024-06-01"}}), (Ids{"june-night", "early-june"}));
  EXPECT_EQ(ids({{"from", "2024-06-01T00:00:00+05:00"}, {"to", "2024-06-01T23:00:00+05:00"}}),
            (Ids{"june-night", "early-june"}));
}

TEST_F(TransactionsTest, WithoutAZoneDaysAreUtcDaysAndOtherBoundsCompareAsText) {
  sale("may-31", "2024-05-31T23:10:00.000000+00:00");
  sale("june-1", "2024-06-01T00:05:00.000000+00:00");
  sale("no-time", "");
  sale("theirs", "2024-05-31T10:00:00.000000+00:00", "P-1", "Walk-in", "", "b9");

  EXPECT_EQ(ids(Json::object()), (Ids{"june-1", "may-31"}));
  EXPECT_EQ(ids({{"from", "2024-05-01"}, {"to", "2024-05-31"}}), (Ids{"may-31"}));
  EXPECT_EQ(ids({{"from", "  "}, {"to", nullptr}}), (Ids{"june-1", "may-31"}));
  // Time bounds are turned into stored UTC text and compared whole.
  EXPECT_EQ(ids({{"from", "2024-06-01T05:00:00+05:00"}, {"to", "2024-06-01T05:05:00+05:00"}}), (Ids{"june-1"}));
  // Longer text that is not an RFC 3339 time counts by its first ten characters; a bound that is
  // not a day at all compares with the stored date part as text.
  EXPECT_EQ(ids({{"from", "2024-06-01 junk time"}}), (Ids{"june-1"}));
  EXPECT_EQ(ids({{"to", "2024-05"}}), Ids{});
}

// A period that ends far off (the last day a date can name, a time past 2262, where the clock's own
// time points end) still lists every sale before its end, with a zone and without.
TEST_F(TransactionsTest, FarOffEndsListEverySaleBeforeThem) {
  sale("now", "2024-05-31T23:10:00.000000+00:00");
  sale("later", "2300-01-01T00:00:00.000000+00:00");
  struct Case {
    Json args;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {{{"to", "9999-12-31"}}, {"later", "now"}},
      {{{"from", "2024-01-01"}, {"to", "9999-12-31"}}, {"later", "now"}},
      {{{"to", "9999-12-31T23:59:59Z"}}, {"later", "now"}},
      {{{"to", "9999-12-31T23:30:00-01:00"}}, {"later", "now"}},  // past the last year in UTC
      {{{"to", "2262-04-12"}}, {"now"}},
      {{{"to", "2299-12-31T23:59:59+00:00"}}, {"now"}},
      {{{"from", "2262-04-12T00:00:00Z"}}, {"later"}},
      {{{"from", "2300-01-01T05:00:00+05:00"}, {"to", "2300-01-01T05:00:00+05:00"}}, {"later"}},
  };
  for (const char* zone : {"", "Indian/Maldives"}) {
    Json business = {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}};
    if (*zone) business["timezone"] = zone;
    put_row("businesses", business);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.args.dump());
      EXPECT_EQ(ids(c.args), c.expected);
    }
  }
}

TEST_F(TransactionsTest, SearchCustomerAndLimit) {
  sale("t1", "2024-05-01T10:00:00.000000+00:00", "P-T1-0050", "Ali Hassan", "c1");
  sale("t2", "2024-05-02T10:00:00.000000+00:00", "a_b", "Walk-in");
  sale("t3", "2024-05-03T10:00:00.000000+00:00", "a1b", "Walk-in", " c1");
  sale("t4", "2024-05-04T10:00:00.000000+00:00", "R-T1-0001", "Mariyam", "c2");

  struct Case {
    Json args;
    Ids expected;
  };
  const std::vector<Case> cases = {
      {{{"search", "ALI"}}, {"t1"}},
      {{{"search", " 50% "}}, {"t1"}},
      {{{"search", "a_b"}}, {"t2"}},
      {{{"search", "   "}}, {"t4", "t3", "t2", "t1"}},
      {{{"customerId", "c1"}}, {"t1"}},
      {{{"customerId", " c1"}}, {"t3"}},
      {{{"customerId", ""}}, {"t4", "t3", "t2", "t1"}},
      {{{"search", "a"}, {"customerId", "c2"}}, {"t4"}},
      {{{"limit", 0}}, {}},
      {{{"limit", 2}}, {"t4", "t3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(ids(c.args), c.expected);
  }
  EXPECT_EQ(error_of("transactions", {{"limit", -1}}),
            "invalid args `limit` for command `transactions`: invalid value: integer `-1`, expected a count up to "
            "9223372036854775807");
  EXPECT_EQ(error_of("transactions", {{"search", 5}}),
            "invalid args `search` for command `transactions`: invalid type: integer `5`, expected a string");
}

TEST_F(TransactionsTest, DetailAnswersTheOpenBusinesssTransactionOnly) {
  sale("mine", "2024-05-01T10:00:00.000000+00:00", "P-T1-0001");
  sale("theirs", "2024-05-01T10:00:00.000000+00:00", "P-T9-0001", "Walk-in", "", "b9");
  const Json mine = ok_json("transaction", {{"id", "mine"}});
  EXPECT_EQ(mine["transaction_number"], "P-T1-0001");
  EXPECT_TRUE(ok_json("transaction", {{"id", "theirs"}}).is_null());
  EXPECT_TRUE(ok_json("transaction", {{"id", "nothing"}}).is_null());
  EXPECT_EQ(error_of("transaction", Json::object()),
            "invalid args `id` for command `transaction`: command transaction missing required key id");

  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("transaction", {{"id", "mine"}}), "No business is open.");
  EXPECT_EQ(error_of("transactions"), "No business is open.");
}

}  // namespace
}  // namespace pos::test
