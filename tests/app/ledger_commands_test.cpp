// What the ledger commands add to the store's figures: the answers' key order, the period ends
// they cut, the current month in the business's zone, and the failures that ask for no round.
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/journal_commands.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

class LedgerCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"currency", "MVR"}, {"timezone", "Asia/Kolkata"}});
    put_row("cloud_chart_of_accounts", {{"id", "cash"}, {"business_id", "b1"}, {"account_code", "1010"},
                                        {"name", "Cash"}, {"account_type", "asset"}, {"normal_balance", "debit"},
                                        {"current_balance", 40}});
    put_row("cloud_chart_of_accounts", {{"id", "sales"}, {"business_id", "b1"}, {"account_code", "4000"},
                                        {"name", "Sales"}, {"account_type", "revenue"}, {"normal_balance", "credit"},
                                        {"current_balance", 40}});
    put_row("cloud_journal_entries",
            {{"id", "e1"}, {"business_id", "b1"}, {"entry_date", "2025-01-31T23:00:00"}, {"is_posted", true}});
    put_row("cloud_journal_entries",
            {{"id", "e2"}, {"business_id", "b1"}, {"entry_date", "2025-02-01"}, {"is_posted", true}});
    put_row("cloud_journal_lines", {{"id", "l1"}, {"journal_entry_id", "e1"}, {"account_id", "cash"}, {"debit", 25}});
    put_row("cloud_journal_lines", {{"id", "l2"}, {"journal_entry_id", "e1"}, {"account_id", "sales"}, {"credit", 25}});
    put_row("cloud_journal_lines", {{"id", "l3"}, {"journal_entry_id", "e2"}, {"account_id", "cash"}, {"debit", 15}});
    put_row("cloud_journal_lines", {{"id", "l4"}, {"journal_entry_id", "e2"}, {"account_id", "sales"}, {"credit", 15}});
  }
  // The keys of the answer text's object, in the order written.
  static std::vector<std::string> keys_in_order(const std::string& text) {
    std::vector<std::string> out;
    const OrderedJson parsed = OrderedJson::parse(text);
    for (const auto& [key, _] : parsed.items()) out.push_back(key);
    return out;
  }
};

TEST_F(LedgerCommands, AnswersKeepTheirKeyOrder) {
  EXPECT_EQ(keys_in_order(*call("statements")),
            (std::vector<std::string>{"revenue", "expenses", "totalRevenue", "totalExpenses", "netIncome", "assets",
                                      "liabilities", "equity", "totalAssets", "totalLiabilities", "totalEquity",
                                      "earningsToDate", "trial", "trialDebit", "trialCredit", "unposted"}));
  const std::string ledger = *call("account_ledger", {{"accountId", "cash"}, {"from", "2025-01-01"}, {"to", "2025-12-31"}});
  EXPECT_EQ(keys_in_order(ledger), (std::vector<std::string>{"opening", "closing", "debits", "credits", "lines", "points"}));
  const OrderedJson line = OrderedJson::parse(ledger)["lines"][0];
  std::vector<std::string> line_keys;
  for (const auto& [key, _] : line.items()) line_keys.push_back(key);
  EXPECT_EQ(line_keys, (std::vector<std::string>{"id", "entryId", "entryNumber", "entryDate", "description", "reference",
                                                 "sourceType", "debit", "credit", "running"}));
  EXPECT_EQ(dump_json(line), R"({"id":"l1","entryId":"e1","entryNumber":"","entryDate":"2025-01-31","description":null,)"
                             R"("reference":null,"sourceType":null,"debit":25.0,"credit":0.0,"running":25.0})");
}

TEST_F(LedgerCommands, PeriodEndsAreCutToTheirDate) {
  // A time stamp counts by its date; a text of another length sets no bound.
  EXPECT_EQ(statement_bound(std::string("2025-02-01T00:00:00")), "2025-02-01");
  EXPECT_EQ(statement_bound(std::string("2025-2-1")), std::nullopt);
  EXPECT_EQ(statement_bound(std::string("2025-02-0\u00e9")), std::nullopt);  // ten characters, eleven bytes
  EXPECT_EQ(statement_bound(std::nullopt), std::nullopt);

  const Json february = ok_json("statements", {{"from", "2025-02-01T00:00:00"}, {"to", "2025-02-28T23:59:59+05:00"}});
  EXPECT_EQ(february["totalRevenue"], 15.0);
  EXPECT_EQ(ok_json("statements", {{"from", "2025-2-1"}})["totalRevenue"], 40.0);

  const Json ledger = ok_json("account_ledger",
                              {{"accountId", "cash"}, {"from", "2025-02-01T08:00:00Z"}, {"to", "2025-02-28T08:00:00Z"}});
  EXPECT_EQ(ledger["opening"], 25.0);
  EXPECT_EQ(ledger["points"][0]["date"], "2025-02-01");
}

TEST_F(LedgerCommands, TheCurrentMonthFollowsTheBusinessZone) {
  // 1 February 00:30 in Kolkata is still 31 January in UTC.
  ManualClock at(std::chrono::sys_days(std::chrono::year{2025} / 1 / 31) + std::chrono::hours(19));
  ScopedClock use(at);
  EXPECT_EQ(ok_json("journal_months", {{"count", 2}}),
            Json::parse(R"([{"month":"2025-01","total":25.0,"entries":1},{"month":"2025-02","total":15.0,"entries":1}])"));
  put_row("businesses", {{"id", "b1"}, {"currency", "MVR"}});  // no zone: UTC
  EXPECT_EQ(ok_json("journal_months", {{"count", 1}}), Json::parse(R"([{"month":"2025-01","total":25.0,"entries":1}])"));
}

TEST_F(LedgerCommands, AFailedWriteAsksForNoRound) {
  EXPECT_EQ(error_of("add_account", {{"input", {{"code", "1010"}, {"name", "Cash"}, {"accountType", "asset"}}}}),
            "Account 1010 is already in the chart.");
  EXPECT_EQ(error_of("post_manual_entry",
                     {{"input", {{"description", "x"}, {"date", "2025-02-01"}, {"lines", Json::array()}}}}),
            "An entry needs two lines at least.");
  EXPECT_EQ(sync_->full_rounds, 0);
  // A record that does not read is refused before any check.
  EXPECT_EQ(error_of("add_account", {{"input", {{"code", "1"}, {"name", "x"}}}}),
            "invalid args `input` for command `add_account`: missing field `accountType`");
  EXPECT_EQ(error_of("post_manual_entry",
                     {{"input", Json::parse(R"({"description":"x","date":"d","lines":[{"debit":1}]})")}}),
            "invalid args `input` for command `post_manual_entry`: missing field `accountCode`");
  EXPECT_TRUE(ok_json("add_account", {{"input", {{"code", "1020"}, {"name", "Float"}, {"accountType", "asset"}}}})
                  .is_object());
  EXPECT_EQ(sync_->full_rounds, 1);
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("statements"), "No business is open.");
}

}  // namespace
}  // namespace pos::test
