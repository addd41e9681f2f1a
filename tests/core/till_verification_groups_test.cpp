#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/store/rows.hpp"
#include "core/till/verification_groups.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// The business sits five hours ahead of UTC; "now" is 2 May 10:00 local.
class TillVerificationGroupsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", "b1"}, {"timezone", "Asia/Karachi"}});
  }
  void put(std::string_view table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  void sale(const std::string& id, const std::string& at, const Json& payments, const Json& session = nullptr,
            const std::string& cashier = "Ali", const std::string& business = "b1") {
    Json row = {{"id", id},           {"business_id", business}, {"transaction_type", "sale"}, {"created_at", at},
                {"cashier_name", cashier}, {"status", "completed"},  {"payments", payments}};
    if (!session.is_null()) row["register_session_id"] = session;
    put("cloud_transactions", row);
  }
  static Json pending(double amount) {
    return {{"method", "bank_transfer"}, {"amount", amount}, {"verification", "pending"}};
  }
  void session(const std::string& id, const std::string& status, const std::string& opened_at,
               const std::string& business = "b1") {
    put("cloud_register_sessions", {{"id", id}, {"business_id", business}, {"status", status}, {"opened_at", opened_at},
                                    {"opened_by", "Ali"}, {"register_id", "r1"}});
  }

  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 5 / 2} + 5h};
  ScopedClock scoped_{clock_};
};

TEST_F(TillVerificationGroupsTest, NothingWaitingGivesAnEmptyList) {
  sale("t1", "2024-05-02T01:00:00Z", Json::array({{{"method", "cash"}, {"amount", 5}}}));
  EXPECT_EQ(UNWRAP(verification_groups(conn(), "b1")), Json::array());
}

TEST_F(TillVerificationGroupsTest, GroupsBySessionAndLocalDayWithOpenAndTodayFirst) {
  put("cloud_registers", {{"id", "r1"}, {"business_id", "b1"}, {"name", "Till T1"}});
  session("s-open", "open", "2024-05-02T03:00:00Z");
  session("s-closed", "closed", "2024-04-30T03:00:00Z");
  sale("a", "2024-04-30T04:00:00Z", Json::array({pending(10.005), pending(0.004)}), "s-closed", "Ali");
  sale("b", "2024-04-30T05:00:00Z", Json::array({pending(1)}), "s-closed", "Mariyam");
  sale("c", "2024-04-30T06:00:00Z", Json::array({pending(1)}), "s-closed", "Ali");
  // 00:30 on 2 May local time, stored as 19:30 UTC on 1 May: today's group.
  sale("d", "2024-05-01T19:30:00Z", Json::array({pending(7)}));
  sale("e", "2024-04-29T08:00:00Z", Json::array({pending(3)}), nullptr, "Ali");
  sale("f", "2024-04-29T09:00:00Z", Json::array({{{"method", "cash"}, {"amount", 1}}}));  // a day sale, nothing marked
  sale("x", "2024-04-29T08:00:00Z", Json::array({pending(99)}), nullptr, "Ali", "b2");

  const Json groups = UNWRAP(verification_groups(conn(), "b1"));
  ASSERT_EQ(groups.size(), 4u) << groups;
  // First part: the open session and today, newest opening first (today's firstAt is later).
  EXPECT_EQ(groups[0]["sessionId"], "s-open");
  EXPECT_EQ(groups[0]["status"], "open");
  EXPECT_EQ(groups[0]["pending"], 0);
  EXPECT_EQ(groups[0]["pendingAmount"], 0.0);
  EXPECT_EQ(groups[0]["cashiers"], Json::array());
  EXPECT_TRUE(groups[0]["firstAt"].is_null());
  EXPECT_EQ(groups[0]["registerName"], "Till T1");
  EXPECT_EQ(groups[1]["day"], "2024-05-02");
  EXPECT_EQ(groups[1]["today"], true);
  EXPECT_EQ(groups[1]["openedAt"], "2024-05-01T19:30:00Z");  // no session: its first pending sale
  EXPECT_EQ(groups[1]["sales"], 1);

  EXPECT_EQ(groups[2]["sessionId"], "s-closed");
  EXPECT_EQ(groups[2]["pending"], 4);
  EXPECT_DOUBLE_EQ(groups[2]["pendingAmount"].get<double>(), 12.01);
  EXPECT_EQ(groups[2]["cashiers"], Json::array({"Ali", "Mariyam"}));  // newest sale first
  EXPECT_EQ(groups[2]["firstAt"], "2024-04-30T04:00:00Z");
  EXPECT_EQ(groups[2]["lastAt"], "2024-04-30T06:00:00Z");
  EXPECT_EQ(groups[2]["sales"], 3);
  EXPECT_EQ(groups[3]["day"], "2024-04-29");
  EXPECT_EQ(groups[3]["today"], false);
  EXPECT_EQ(groups[3]["sales"], 2);
  EXPECT_TRUE(groups[3]["sessionId"].is_null());
  EXPECT_TRUE(groups[3]["status"].is_null());
}

// The pending sum is rounded by the stated rule: times 100, halves away from zero, over 100, on
// the double as it is; 1.005 and 1.015 are stored just below their halves and round down.
TEST_F(TillVerificationGroupsTest, PendingAmountsRoundByTheStatedRule) {
  struct Case {
    std::vector<double> amounts;
    double rounded;
  };
  const Case cases[] = {{{1.005}, 1.0}, {{1.015}, 1.01}, {{0.125}, 0.13}, {{10.005, 0.004}, 10.01}, {{-1.5}, -1.5}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "s" + std::to_string(++n);
    session(id, "closed", "2024-04-2" + std::to_string(n) + "T03:00:00Z");
    Json payments = Json::array();
    for (double a : c.amounts) payments.push_back(pending(a));
    sale("t" + id, "2024-04-2" + std::to_string(n) + "T04:00:00Z", payments, id);
  }
  const Json groups = UNWRAP(verification_groups(conn(), "b1"));
  ASSERT_EQ(groups.size(), std::size(cases));
  // Closed sessions come newest opening first, so the last case leads.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[std::size(cases) - 1 - i];
    EXPECT_EQ(groups[i]["pendingAmount"].get<double>(), c.rounded) << groups[i];
  }
}

TEST_F(TillVerificationGroupsTest, TodaysVerifiedActivityAloneStillGivesTodaysGroup) {
  sale("v", "2024-05-02T01:00:00Z",
       Json::array({{{"method", "bank_transfer"}, {"amount", 4}, {"verification", "verified"}}}));
  const Json groups = UNWRAP(verification_groups(conn(), "b1"));
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["day"], "2024-05-02");
  EXPECT_EQ(groups[0]["pending"], 0);
  EXPECT_TRUE(groups[0]["openedAt"].is_null());
}

// Today's group stands for any mark on a payment of a sale rung up outside a session since local
// midnight; what is not a mark, or not today's, or in a session, or another business's, gives none.
// Each case's sales are written in turn (a later write of the same sale replaces it).
TEST_F(TillVerificationGroupsTest, TodaysGroupFollowsAnyMarkOfTodaysSalesOutsideSessions) {
  const Json cash = {{"method", "cash"}, {"amount", 2}};
  const auto marked = [](const Json& mark) {
    return Json{{"method", "bank_transfer"}, {"amount", 4}, {"verification", mark}};
  };
  struct Sale {
    std::string at;
    Json payments;
    Json session = nullptr;
    std::string business = "b1";
  };
  const struct {
    const char* what;
    std::vector<Sale> sales;
    bool today;
  } cases[] = {
      {"verified just after local midnight", {{"2024-05-01T19:00:00Z", Json::array({marked("verified")})}}, true},
      {"rejected, behind a cash payment", {{"2024-05-02T04:00:00Z", Json::array({cash, marked("rejected")})}}, true},
      {"an empty session is none", {{"2024-05-02T04:00:00Z", Json::array({marked("verified")}), ""}}, true},
      {"just before local midnight", {{"2024-05-01T18:59:59Z", Json::array({marked("verified")})}}, false},
      {"a null mark", {{"2024-05-02T04:00:00Z", Json::array({marked(nullptr)})}}, false},
      {"the word as a value, not a key",
       {{"2024-05-02T04:00:00Z", Json::array({{{"method", "verification"}, {"verification_note", "x"}}})}},
       false},
      {"in a session", {{"2024-05-02T04:00:00Z", Json::array({marked("verified")}), "s1"}}, false},
      {"another business's", {{"2024-05-02T04:00:00Z", Json::array({marked("verified")}), nullptr, "b2"}}, false},
      {"marked, then written again without it",
       {{"2024-05-02T04:00:00Z", Json::array({marked("verified")})}, {"2024-05-02T04:00:00Z", Json::array({cash})}},
       false},
      {"written first without, then marked",
       {{"2024-05-02T04:00:00Z", Json::array({cash})},
        {"2024-05-02T04:00:00Z", Json::array({cash, marked("verified")})}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UNWRAP(conn().execute("DELETE FROM cloud_transactions"));
    for (const Sale& s : c.sales) sale("t", s.at, s.payments, s.session, "Ali", s.business);
    const Json groups = UNWRAP(verification_groups(conn(), "b1"));
    if (!c.today) {
      EXPECT_EQ(groups, Json::array());
      continue;
    }
    ASSERT_EQ(groups.size(), 1u) << groups;
    EXPECT_EQ(groups[0]["day"], "2024-05-02");
    EXPECT_EQ(groups[0]["today"], true);
    EXPECT_EQ(groups[0]["pending"], 0);
  }
}

TEST_F(TillVerificationGroupsTest, AMissingOrForeignSessionLendsNoFacts) {
  session("s-foreign", "open", "2024-05-01T00:00:00Z", "b2");
  sale("a", "2024-04-30T04:00:00Z", Json::array({pending(5)}), "s-gone");
  sale("b", "2024-04-30T05:00:00Z", Json::array({pending(6)}), "s-foreign");
  const Json groups = UNWRAP(verification_groups(conn(), "b1"));
  ASSERT_EQ(groups.size(), 2u);
  for (const auto& g : groups) {
    SCOPED_TRACE(g.dump());
    for (const char* key : {"registerName", "status", "openedBy", "closedAt", "closedBy"}) EXPECT_TRUE(g[key].is_null());
    EXPECT_EQ(g["openedAt"], g["firstAt"]);
  }
}

// Entries that the display order cannot tell apart keep the order sessions first, each group by
// its id or day, whatever order the rows were read in.
TEST_F(TillVerificationGroupsTest, EntriesThatTieStandSessionsFirstByIdThenDaysByDate) {
  session("s-b", "closed", "2024-04-20T03:00:00Z");
  session("s-a", "closed", "2024-04-20T03:00:00Z");
  // Newest first is how the pending sales are read: s-b's sale and the later day come first.
  sale("tb", "2024-04-21T04:00:00Z", Json::array({pending(1)}), "s-b");
  sale("ta", "2024-04-20T04:00:00Z", Json::array({pending(1)}), "s-a");
  const Json groups = UNWRAP(verification_groups(conn(), "b1"));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["sessionId"], "s-a");
  EXPECT_EQ(groups[1]["sessionId"], "s-b");
}

}  // namespace
}  // namespace pos::test
