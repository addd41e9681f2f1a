// What the ledger commands add to the store's figures: the answers' key order, the period ends
// they cut, the current month in the business's zone, and the failures that ask for no round.
#include <chrono>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands/chart_commands.hpp"
#include "app/commands/journal_commands.hpp"
#include "core/util/clock.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Runs the ledger commands by name against a small set of books and checks their exact answers,
// refusals and queued jobs. SetUp signs in as owner and writes the rows straight into the store:
// cash and sales stand at 40 each, made of 25 on 31 January and 15 on 1 February, and the tests
// work their figures out from these. What a manual entry would send is read back from the jobs
// table through manual_payloads. Tests that need a lock, another zone or more accounts put further
// rows on top before calling a command.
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
    // This date carries a time on purpose: answers must show it as 2025-01-31, and a period that
    // starts on 1 February must leave it out.
    put_row("cloud_journal_entries",
            {{"id", "e1"}, {"business_id", "b1"}, {"entry_date", "2025-01-31T23:00:00"}, {"is_posted", true}});
    put_row("cloud_journal_entries",
            {{"id", "e2"}, {"business_id", "b1"}, {"entry_date", "2025-02-01"}, {"is_posted", true}});
    put_row("cloud_journal_lines", {{"id", "l1"}, {"journal_entry_id", "e1"}, {"account_id", "cash"}, {"debit", 25}});
    put_row("cloud_journal_lines", {{"id", "l2"}, {"journal_entry_id", "e1"}, {"account_id", "sales"}, {"credit", 25}});
    put_row("cloud_journal_lines", {{"id", "l3"}, {"journal_entry_id", "e2"}, {"account_id", "cash"}, {"debit", 15}});
    put_row("cloud_journal_lines", {{"id", "l4"}, {"journal_entry_id", "e2"}, {"account_id", "sales"}, {"credit", 15}});
  }
  // The payloads of the queued manual-entry jobs, oldest first.
  std::vector<Json> manual_payloads() {
    auto g = lock_db(*app_->store);
    // Ordering by id puts the job just queued last, which is why the tests read back().
    auto texts = g->query_texts("SELECT payload FROM jobs WHERE kind = 'post_manual_entry' ORDER BY id");
    EXPECT_TRUE(texts.has_value());
    std::vector<Json> out;
    // A failed query is reported by the check above, and the loop then runs over an empty list
    // instead of throwing.
    for (const auto& t : texts.value_or(std::vector<std::string>{})) out.push_back(Json::parse(t));
    return out;
  }
  static Json entry(const std::string& date, Json lines) {
    return {{"input", {{"description", "Adjust"}, {"date", date}, {"lines", std::move(lines)}}}};
  }
  // The keys of the answer text's object, in the order written.
  static std::vector<std::string> keys_in_order(const std::string& text) {
    std::vector<std::string> out;
    // OrderedJson keeps the keys as written, where the library's default object type would sort
    // them and hide a changed order. The parsed value needs a name because items() refers to it
    // for the whole loop.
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
  // The range covers both cash lines, so lines[0] below is l1, the older one.
  const std::string ledger = *call("account_ledger", {{"accountId", "cash"}, {"from", "2025-01-01"}, {"to", "2025-12-31"}});
  EXPECT_EQ(keys_in_order(ledger), (std::vector<std::string>{"opening", "closing", "debits", "credits", "lines", "points"}));
  const OrderedJson line = OrderedJson::parse(ledger)["lines"][0];
  std::vector<std::string> line_keys;
  for (const auto& [key, _] : line.items()) line_keys.push_back(key);
  EXPECT_EQ(line_keys, (std::vector<std::string>{"id", "entryId", "entryNumber", "entryDate", "description", "reference",
                                                 "sourceType", "debit", "credit", "running"}));
  // The fixture gives e1 no number, description, reference or source. A missing number is written
  // as an empty text and the other three as null. Cash opens at 40 - 25 - 15 = 0, so the running
  // balance after l1 is 25.
  EXPECT_EQ(dump_json(line), R"({"id":"l1","entryId":"e1","entryNumber":"","entryDate":"2025-01-31","description":null,)"
                             R"("reference":null,"sourceType":null,"debit":25.0,"credit":0.0,"running":25.0})");
}

// Needs no app: it fills an AccountLedger by hand and compares the written text with the JSON
// library's own output.
TEST(LedgerAnswerText, IsTheTextTheLibraryWritesForIt) {
  // Texts that need escaping or hold other scripts, and numbers in every form the library writes
  // (a whole number, a fraction, an exponent, minus zero, one not finite).
  AccountLedger l;
  l.opening = -0.0;
  l.closing = 1e20;
  // The sum is not exactly 0.3 in binary, so it takes all its digits (0.30000000000000004) to read
  // back as the same double.
  l.debits = 0.1 + 0.2;
  l.credits = std::numeric_limits<double>::quiet_NaN();
  // The quote, line feed, tab and control character must be escaped, while the accented letter and
  // the one of another script must come out just as the library writes them.
  l.lines.push_back({"l\"1", "e\n1", "", "2025-01-31", "Rent \"March\"\t\x01", std::nullopt, "caf\u00e9 \u0783",
                     25, 1e-7, -123456789012345.6});
  l.lines.push_back({"l2", "e2", "JE-2", "2025-02-01", std::nullopt, "R/1", std::nullopt, 0, 15.25, 3});
  l.points = {{"2025-01-01", 0}, {"2025-02-01", -2.5}};
  const std::string text = write_account_ledger(l);
  // Reading the text and dumping it again must give the same bytes, so a different escape, spacing
  // or number form fails here. For instance 1e20 has to be written as 1e+20 and 1e-7 as 1e-07.
  EXPECT_EQ(dump_json(OrderedJson::parse(text)), text);
  // JSON has no form for NaN; the library writes null, and so must this text.
  EXPECT_EQ(OrderedJson::parse(text)["credits"], nullptr);
  // An empty ledger still has all its keys: the amounts keep their fraction (0.0, not 0) and the
  // lists are empty arrays, not null.
  EXPECT_EQ(write_account_ledger(AccountLedger{}),
            R"({"opening":0.0,"closing":0.0,"debits":0.0,"credits":0.0,"lines":[],"points":[]})");
}

TEST_F(LedgerCommands, PeriodEndsAreCutToTheirDate) {
  // A time stamp counts by its date; a text of another length sets no bound.
  EXPECT_EQ(statement_bound(std::string("2025-02-01T00:00:00")), "2025-02-01");
  // Eight characters cannot be cut to a ten-character date, so the result is no bound instead of
  // an error.
  EXPECT_EQ(statement_bound(std::string("2025-2-1")), std::nullopt);
  EXPECT_EQ(statement_bound(std::string("2025-02-0\u00e9")), std::nullopt);  // ten characters, eleven bytes
  EXPECT_EQ(statement_bound(std::nullopt), std::nullopt);

  // Uncut, the start would sort after e2's plain "2025-02-01" as text and drop it. Cut to its
  // date, it takes e2 in and leaves e1 of 31 January out: 15.
  const Json february = ok_json("statements", {{"from", "2025-02-01T00:00:00"}, {"to", "2025-02-28T23:59:59+05:00"}});
  EXPECT_EQ(february["totalRevenue"], 15.0);
  // The start sets no bound, so both months count: 25 + 15 = 40.
  EXPECT_EQ(ok_json("statements", {{"from", "2025-2-1"}})["totalRevenue"], 40.0);

  const Json ledger = ok_json("account_ledger",
                              {{"accountId", "cash"}, {"from", "2025-02-01T08:00:00Z"}, {"to", "2025-02-28T08:00:00Z"}});
  // Cash stands at 40 and 15 of it moved inside the period, so it opened at 25.
  EXPECT_EQ(ledger["opening"], 25.0);
  EXPECT_EQ(ledger["points"][0]["date"], "2025-02-01");
}

TEST_F(LedgerCommands, TheCurrentMonthFollowsTheBusinessZone) {
  // 1 February 00:30 in Kolkata is still 31 January in UTC.
  ManualClock at(std::chrono::sys_days(std::chrono::year{2025} / 1 / 31) + std::chrono::hours(19));
  // Declared after the clock it installs, so it is taken down first and the clock is never in use
  // once destroyed.
  ScopedClock use(at);
  // The two months end with the current one. Were the zone ignored, the list would be December and
  // January.
  EXPECT_EQ(ok_json("journal_months", {{"count", 2}}),
            Json::parse(R"([{"month":"2025-01","total":25.0,"entries":1},{"month":"2025-02","total":15.0,"entries":1}])"));
  // The row is put again under the same id without its zone, and the same instant then falls in
  // January.
  put_row("businesses", {{"id", "b1"}, {"currency", "MVR"}});  // no zone: UTC
  EXPECT_EQ(ok_json("journal_months", {{"count", 1}}), Json::parse(R"([{"month":"2025-01","total":25.0,"entries":1}])"));
}

TEST_F(LedgerCommands, AFailedWriteAsksForNoRound) {
  EXPECT_EQ(error_of("add_account", {{"input", {{"code", "1010"}, {"name", "Cash"}, {"accountType", "asset"}}}}),
            "Account 1010 is already in the chart.");
  EXPECT_EQ(error_of("post_manual_entry",
                     {{"input", {{"description", "x"}, {"date", "2025-02-01"}, {"lines", Json::array()}}}}),
            "An entry needs two lines at least.");
  // Both refusals above came from the commands' own checks, and neither asked the sync for a
  // round.
  EXPECT_EQ(sync_->full_rounds, 0);
  // A record that does not read is refused before any check.
  EXPECT_EQ(error_of("add_account", {{"input", {{"code", "1"}, {"name", "x"}}}}),
            "invalid args `input` for command `add_account`: missing field `accountType`");
  // The date "d" is no day either, yet the answer names the missing field: the record is read in
  // full before its values are judged.
  EXPECT_EQ(error_of("post_manual_entry",
                     {{"input", Json::parse(R"({"description":"x","date":"d","lines":[{"debit":1}]})")}}),
            "invalid args `input` for command `post_manual_entry`: missing field `accountCode`");
  EXPECT_TRUE(ok_json("add_account", {{"input", {{"code", "1020"}, {"name", "Float"}, {"accountType", "asset"}}}})
                  .is_object());
  // The count runs through the whole test, so exactly 1 also shows that the two unreadable records
  // asked for no round.
  EXPECT_EQ(sync_->full_rounds, 1);
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("statements"), "No business is open.");
}

// Amounts are rounded to cents line by line before anything is added up, and a line that rounds to
// nothing is dropped.
TEST_F(LedgerCommands, AManualEntryBalancesOnTheCentsItSends) {
  // Each helper leaves the other side out of the line, so the command has to take a missing side
  // as zero.
  auto dr = [](const char* code, double amount) { return Json{{"accountCode", code}, {"debit", amount}}; };
  auto cr = [](const char* code, double amount) { return Json{{"accountCode", code}, {"credit", amount}}; };
  struct Case {
    const char* what;
    Json lines;
    const char* refusal;  // null: queued
    Json sent;            // the lines of the payload as [code, debit, credit]
  };
  // The first case adds up to 100 as typed, but each debit is sent as 33.33, and 3 x 33.33 =
  // 99.99. In the last case 20.004 goes out as 20.00 and matches the debit of 20.
  const std::vector<Case> cases = {
      {"thirds that only balance unrounded",
       Json::array({dr("1010", 33.333), dr("1010", 33.333), dr("1010", 33.334), cr("4000", 100)}),
       "Debits (99.99) must equal credits (100.00).", {}},
      {"lines below a cent", Json::array({dr("1010", 0.004), cr("4000", 0.004)}), "An entry needs two lines at least.", {}},
      {"a line below a cent beside real ones", Json::array({dr("1010", 50), dr("1010", 0.004), cr("4000", 50)}), nullptr,
       Json::parse(R"([["1010",50.0,0.0],["4000",0.0,50.0]])")},
      {"a credit below a cent on a debit line", Json::array({Json{{"accountCode", "1010"}, {"debit", 20}, {"credit", 0.004}},
                                                             cr("4000", 20.004)}),
       nullptr, Json::parse(R"([["1010",20.0,0.0],["4000",0.0,20.0]])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one store and the queue grows from case to case, so each compares with the
    // count it started from.
    const std::size_t before = manual_payloads().size();
    if (c.refusal) {
      EXPECT_EQ(error_of("post_manual_entry", entry("2025-02-03", c.lines)), c.refusal);
      EXPECT_EQ(manual_payloads().size(), before);
      continue;
    }
    ok_json("post_manual_entry", entry("2025-02-03", c.lines));
    const auto payloads = manual_payloads();
    // Stops the test when nothing was queued, as back() below needs a payload that belongs to this
    // case.
    ASSERT_EQ(payloads.size(), before + 1);
    Json sent = Json::array();
    double debits = 0, credits = 0;
    for (const auto& l : payloads.back()["lines"]) {
      // Comparing code, debit and credit as one list also catches a line that was kept, dropped or
      // moved by mistake.
      sent.push_back(Json::array({l["account_code"], l["debit"], l["credit"]}));
      debits += l["debit"].get<double>();
      credits += l["credit"].get<double>();
    }
    EXPECT_EQ(sent, c.sent);
    // Compared exactly, with no tolerance: the sent amounts are already whole cents.
    EXPECT_EQ(debits, credits);
  }
}

TEST_F(LedgerCommands, AManualEntryIsDatedOnADayAfterTheBooksLock) {
  // The lock date itself is closed; the first open day is 1 April 2025.
  put_row("cloud_settings", {{"id", "lock"}, {"business_id", "b1"}, {"key", "books_lock"},
                             {"value", {{"lock_date", "2025-03-31"}}}});
  const Json lines = Json::parse(R"([{"accountCode":"1010","debit":5},{"accountCode":"4000","credit":5}])");
  const std::string no_day = "Date the entry with a day, such as 2025-03-31.";
  struct Case {
    const char* date;
    std::string refusal;  // empty: queued
    std::string sent;     // the payload's date
  };
  // A time stamp is turned into the business's day before it meets the lock: 18:00Z is 23:30 on 31
  // March in Kolkata and is refused, while two hours later is already April. Blanks around a date
  // are trimmed, but a day that does not exist, or a good date followed by other words, is refused
  // as no day.
  const std::vector<Case> cases = {
      {"2025-03-31", "The books are closed up to 31 Mar 2025. Date it after that, or ask the owner to reopen.", ""},
      {"2025-01-15", "The books are closed up to 31 Mar 2025. Date it after that, or ask the owner to reopen.", ""},
      // 1 April 01:30 in Kolkata: inside the open books there, and sent as that day.
      {"2025-03-31T20:00:00Z", "", "2025-04-01"},
      {"2025-03-31T18:00:00Z", "The books are closed up to 31 Mar 2025. Date it after that, or ask the owner to reopen.", ""},
      {"2025-04-01", "", "2025-04-01"},
      {" 2025-04-02 ", "", "2025-04-02"},
      {"2025-02-30", no_day, ""},
      {"2025-4-1", no_day, ""},
      {"31/03/2025", no_day, ""},
      {"tomorrow", no_day, ""},
      {"", no_day, ""},
      {"2025-04-01 and more", no_day, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const std::size_t before = manual_payloads().size();
    if (!c.refusal.empty()) {
      EXPECT_EQ(error_of("post_manual_entry", entry(c.date, lines)), c.refusal);
      EXPECT_EQ(manual_payloads().size(), before);
      continue;
    }
    const std::string reference = ok_json("post_manual_entry", entry(c.date, lines)).get<std::string>();
    const auto payloads = manual_payloads();
    ASSERT_EQ(payloads.size(), before + 1);
    // The answer is the reference the queued payload carries, so the caller can name the entry
    // before it is posted.
    EXPECT_EQ(payloads.back()["reference"], reference);
    EXPECT_EQ(payloads.back()["date"], c.sent);
  }
}

TEST_F(LedgerCommands, AnAccountIsPutAwayOnlyWhenItsLinesNetToNothing) {
  // Cash carries 40 from e1 and e2; Float moved 10 in and out again; Suspense only has a line of an
  // entry marked not posted, and Old one line of another business's entry.
  put_row("cloud_chart_of_accounts", {{"id", "float"}, {"business_id", "b1"}, {"account_code", "1020"}, {"name", "Float"},
                                      {"account_type", "asset"}, {"normal_balance", "debit"}});
  put_row("cloud_chart_of_accounts", {{"id", "suspense"}, {"business_id", "b1"}, {"account_code", "1090"},
                                      {"name", "Suspense"}, {"account_type", "asset"}, {"normal_balance", "debit"}});
  put_row("cloud_chart_of_accounts", {{"id", "loan"}, {"business_id", "b1"}, {"account_code", "2500"}, {"name", "Loan"},
                                      {"account_type", "liability"}, {"normal_balance", "credit"}});
  put_row("cloud_journal_entries", {{"id", "e3"}, {"business_id", "b1"}, {"entry_date", "2025-02-03"}, {"is_posted", true}});
  put_row("cloud_journal_entries", {{"id", "e4"}, {"business_id", "b1"}, {"entry_date", "2025-02-04"}, {"is_posted", false}});
  put_row("cloud_journal_lines", {{"id", "l5"}, {"journal_entry_id", "e3"}, {"account_id", "float"}, {"debit", 10}});
  put_row("cloud_journal_lines", {{"id", "l6"}, {"journal_entry_id", "e3"}, {"account_id", "float"}, {"credit", 10}});
  // With the next line the loan nets to 0.5 - 0.496 = 0.004, which rounds to no cents.
  put_row("cloud_journal_lines", {{"id", "l7"}, {"journal_entry_id", "e3"}, {"account_id", "loan"}, {"credit", 0.5}});
  put_row("cloud_journal_lines", {{"id", "l8"}, {"journal_entry_id", "e3"}, {"account_id", "loan"}, {"debit", 0.496}});
  put_row("cloud_journal_lines", {{"id", "l9"}, {"journal_entry_id", "e4"}, {"account_id", "suspense"}, {"debit", 7}});

  struct Case {
    const char* id;
    std::string refusal;  // empty: put away
  };
  // Sales is a credit account and its refusal still says 40.00, not -40.00: the balance is given
  // on the account's normal side.
  const std::vector<Case> cases = {
      {"cash", "Account 1010 still carries a balance of 40.00: move it to another account with a journal entry, then "
               "put this one away."},
      {"sales", "Account 4000 still carries a balance of 40.00: move it to another account with a journal entry, then "
                "put this one away."},
      {"float", ""},
      {"loan", ""},  // less than half a cent
      {"suspense", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (!c.refusal.empty()) {
      EXPECT_EQ(error_of("set_account_active", {{"id", c.id}, {"active", false}}), c.refusal);
      auto g = lock_db(*app_->store);
      // The fixture's rows have no is_active, and an account without it counts as in use, hence
      // the default of true.
      EXPECT_NE(get_row(*g, "cloud_chart_of_accounts", c.id).value().value().value("is_active", true), false);
      continue;
    }
    EXPECT_EQ(ok_json("set_account_active", {{"id", c.id}, {"active", false}})["is_active"], false);
  }
  // The trial balance still balances with what was put away left out.
  const Json statements = ok_json("statements");
  EXPECT_EQ(statements["trialDebit"], statements["trialCredit"]);
  // Cash on the debit side and sales on the credit side remain. The 0.004 left on the loan shows
  // on neither.
  EXPECT_EQ(statements["trialDebit"], 40.0);
  // Back in use is never refused.
  EXPECT_EQ(ok_json("set_account_active", {{"id", "float"}, {"active", true}})["is_active"], true);
}

}  // namespace
}  // namespace pos::test
