// The ledger from end to end through the headless shell, with FakeCloud as the cloud: the chart
// comes from the cloud's default chart and one account added here, the journal is made in the
// cloud and brought in by the sync loop's pull, and every figure below is worked out by hand.
//
// The books (business b1, zone Indian/Maldives, UTC+5):
//   E1 2025-01-02  Dr 1100 10,000.00            Cr 3000 10,000.00
//   E2 2025-01-15  Dr 1010  1,080.00            Cr 4000  1,000.00, Cr 2200 80.00
//   E3 2025-02-01  Dr 5100  1,500.00            Cr 1100  1,500.00
//   E4 2025-02-10  Dr 5900 200.00, Dr 2200 16.00  Cr 1010 216.00   (expense payment)
//   E5 2025-03-31  Dr 2200 64.00                Cr 1010 64.00      (tax payment)
//   E6 2025-03-05  Dr 5900 50.00                Cr 1010 50.00      not posted
// Balances the cloud keeps: 1010 800, 1100 8,500, 2200 0, 3000 10,000, 4000 1,000, 5100 1,500,
// 5900 200.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/eventually.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/text.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud_books.hpp"
#include "tests/support/fake_cloud_jobs.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// Stands at one instant while its sleepers wait in real time, so the program's loops go on.
class StandingClock final : public Clock {
 public:
  // Keeps the instant that now() gives for as long as the clock lives.
  explicit StandingClock(TimePoint at) : at_(at) {}
  TimePoint now() const override { return at_; }
  bool wait_until(std::stop_token stop, TimePoint deadline) const override {
    // Turns the deadline into the same length of real time from now: five seconds past the
    // standing instant becomes five real seconds. Handed on as it is, a deadline in March 2025
    // would already be past for the system clock and the wait would end at once. The stop token
    // goes along, so a loop can still be stopped while it sleeps.
    return SystemClock().wait_until(stop, std::chrono::system_clock::now() + (deadline - at_));
  }

 private:
  TimePoint at_;
};

// Compared word for word with the answer of each ledger command when the role lacks the ledger.
constexpr std::string_view kLedgerRefusal =
    "Your role does not have access to the ledger. Ask the business owner to allow it on the web app (Settings \u2192 "
    "Team).";

// Reads whole and fractional numbers alike. Anything else becomes NaN, which equals nothing, so a
// missing or null figure fails its check instead of passing as zero.
double ledger_num(const Json& v) { return v.is_number() ? v.get<double>() : std::nan(""); }

// "code Dr|Cr amount" of each trial line of a statements answer.
std::vector<std::string> trial_of(const Json& statements) {
  std::vector<std::string> out;
  for (const auto& l : statements["trial"]) {
    const double debit = ledger_num(l["debit"]);
    // The side is taken from the debit column: a debit of 800 gives "1010 Dr 800", and a debit of
    // 0 with a credit of 80 gives "2200 Cr 80".
    out.push_back(l["code"].get<std::string>() + (debit != 0 ? " Dr " : " Cr ") +
                  plain_decimal(debit != 0 ? debit : ledger_num(l["credit"])));
  }
  return out;
}

// "code:amount" of each account amount of a statements list.
std::vector<std::string> amounts_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a["code"].get<std::string>() + ":" + plain_decimal(ledger_num(a["amount"])));
  return out;
}

// Reef Books in the Maldives, its owner signed in, copied to this computer as a pull would.
class BooksShop : public CloudShop {
 public:
  explicit BooksShop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef-books.test") {
    // The zone is five hours ahead of UTC, which the test of the months relies on.
    add("businesses",
        {{"id", "b1"}, {"name", "Reef Books"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}, {"owner_id", owner()}});
    // This membership gives the signed-in user the owner's role. The test of roles edits this same
    // row, m1.
    add("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Owner"}});
    // Comes last because it copies what the cloud holds at that moment. The chart and the journal
    // are not there yet, so a run starts with the business known and its books empty.
    copy_to_store("b1");
  }
};

// Each test opens one or more runs of the program over the same data folder and the same fake
// cloud. What a run writes offline is therefore still there for the next run, which can send it.
class LedgerEndToEnd : public ::testing::Test {
 protected:
  RunEnvironment env_;
  // Declared ahead of the members below, which are built with it, and so destroyed after them.
  FakeCloud cloud_;
  // Kept so that a test can set the answers of the accounting procedures and read which calls
  // reached them.
  std::shared_ptr<BooksCalls> books_ = serve_books(cloud_);
  std::shared_ptr<JobCalls> jobs_ = serve_sync_jobs(cloud_);
  BooksShop shop_{cloud_};

  std::unique_ptr<HeadlessRun> online() {
    auto run = std::make_unique<HeadlessRun>(shop_.data(), cloud_.range_url(), shop_.credentials());
    // A run that does not come online is reported here but still returned, so the checks that
    // follow fail as well.
    EXPECT_TRUE(run->wait_online());
    return run;
  }
  std::unique_ptr<HeadlessRun> offline() {
    // Nothing listens on a closed port, so calls to the cloud fail while the data and the sign-in
    // are those of an online run. There is no connection to wait for.
    return std::make_unique<HeadlessRun>(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
  }

  // The cloud's own account row of `code` (null when none).
  Json cloud_account(const std::string& code) {
    for (const auto& a : cloud_.rows("cloud_chart_of_accounts")) {
      if (a.value("account_code", std::string()) == code) return a;
    }
    // Callers tell the two outcomes apart with is_object().
    return Json();
  }
  // This computer's account row of `code` (null when none).
  static Json local_account(HeadlessRun& run, const std::string& code) {
    auto g = lock_db(*run.app().store);
    // The code is bound as a parameter and matched as text. The search is by code alone, over the
    // rows of all businesses, and the lowest id wins.
    auto rows = select_rows(*g, "cloud_chart_of_accounts", "json_extract(data, '$.account_code') = ?1", {code}, "id", 1, 0);
    return rows && !rows->empty() ? rows->front() : Json();
  }
  static double local_balance(HeadlessRun& run, const std::string& code) {
    // For an account that is not here yet this is NaN, which equals no balance, so a wait on it
    // goes on instead of ending early.
    return ledger_num(local_account(run, code)["current_balance"]);
  }

  // One posting made by the cloud's procedure, called over HTTP as the cloud's own postings are.
  void cloud_posting(const std::string& date, const std::string& source, const std::string& description,
                     const std::vector<std::tuple<std::string, double, double>>& lines) {
    Json p_lines = Json::array();
    for (const auto& [code, debit, credit] : lines) {
      // Each tuple is code, debit and credit. The lines name accounts by code, and the cloud finds
      // the rows.
      p_lines.push_back({{"account_code", code}, {"debit", debit}, {"credit", credit}, {"description", nullptr}});
    }
    auto client = test_client(cloud_.url());
    auto made = cloud_rpc(*client, cloud_.user_token(), "create_auto_journal_entry",
                          {{"p_business_id", "b1"},
                           {"p_entry_date", date},
                           {"p_description", description},
                           {"p_reference", nullptr},
                           {"p_source_type", source},
                           {"p_source_id", nullptr},
                           {"p_lines", p_lines}});
    // A fatal check leaves this helper but not the test that called it, which goes on to its own
    // waits and checks.
    ASSERT_TRUE(made.has_value()) << made.error().text;
  }

  // The whole fixture, brought in through the shell and the sync loop's pull; without E5 when the
  // tax is to be paid from this computer (1010 then stands at 864 and 2200 at 64).
  void bring_books_in(HeadlessRun& run, bool tax_paid = true) {
    // Has to be called on a run that is online and whose chart is still empty.
    EXPECT_EQ(run.value("accounts"), Json::array());
    // The command answers null: the accounts are made in the cloud and come back by a pull, hence
    // the wait for all six.
    EXPECT_TRUE(run.value("seed_default_accounts").is_null());
    // The seeded accounts appear with the round the command asks for.
    ASSERT_TRUE(eventually([&] { return run.value("accounts").size() == 6; }));
    // Rent is the one account the default chart lacks, and E3 posts to it. It is made here, not by
    // the cloud, so it is no system account and the chart's rules can be tried on it.
    Json rent = run.value("add_account", {{"input", {{"code", "5100"}, {"name", "Rent"}, {"accountType", "expense"}}}});
    EXPECT_EQ(rent["is_system"], false);
    EXPECT_EQ(rent["is_active"], true);
    EXPECT_EQ(ledger_num(rent["current_balance"]), 0);
    EXPECT_EQ(rent["currency"], "MVR");
    // E3 names 5100 by its code, so the account must have reached the cloud before the postings
    // start.
    ASSERT_TRUE(eventually([&] { return run.pending_outbox() == 0 && cloud_account("5100").is_object(); }));

    // The order of these calls matters: the cloud numbers the entries as they come, and the tests
    // look for E4 as JE-0004 and E5 as JE-0005.
    cloud_posting("2025-01-02", "manual", "Owner's capital", {{"1100", 10000, 0}, {"3000", 0, 10000}});
    cloud_posting("2025-01-15", "manual", "January sales", {{"1010", 1080, 0}, {"4000", 0, 1000}, {"2200", 0, 80}});
    cloud_posting("2025-02-01", "manual", "February rent", {{"5100", 1500, 0}, {"1100", 0, 1500}});
    cloud_posting("2025-02-10", "expense_payment", "Supplies", {{"5900", 200, 0}, {"2200", 16, 0}, {"1010", 0, 216}});
    if (tax_paid) cloud_posting("2025-03-31", "tax_payment", "GST for Q1", {{"2200", 64, 0}, {"1010", 0, 64}});
    const std::string stamp = cloud_.stamp();
    // E6 is put in as plain rows, not through the procedure, so it moves no balance: 1010 stays at
    // 800 and does not fall to 750.
    cloud_.put_rows("cloud_journal_entries", {{{"id", "e6"},
                                                {"business_id", "b1"},
                                                {"entry_number", "JE-0006"},
                                                {"entry_date", "2025-03-05"},
                                                {"description", "Fuel, not yet posted"},
                                                {"source_type", "manual"},
                                                {"is_posted", false},
                                                {"created_at", stamp},
                                                {"updated_at", stamp}}});
    // Lines hold the account's id, not its code, and the ids were given out when the chart was
    // seeded, so they are looked up in the cloud.
    cloud_.put_rows("cloud_journal_lines",
                    {{{"id", "e6-1"}, {"journal_entry_id", "e6"}, {"account_id", cloud_account("5900")["id"]},
                      {"debit", 50}, {"credit", 0}, {"line_order", 1}},
                     {{"id", "e6-2"}, {"journal_entry_id", "e6"}, {"account_id", cloud_account("1010")["id"]},
                      {"debit", 0}, {"credit", 50}, {"line_order", 2}}});

    run.value("sync_now");
    // 1,080 - 216 = 864 before the tax is paid, and 864 - 64 = 800 after it.
    const double cash = tax_paid ? 800 : 864;
    // Balances are kept on each account's normal side, so the credit accounts 3000 and 4000 are
    // positive too.
    const std::vector<std::pair<std::string, double>> balances = {{"1010", cash}, {"1100", 8500}, {"2200", tax_paid ? 0 : 64},
                                                                  {"3000", 10000}, {"4000", 1000}, {"5100", 1500},
                                                                  {"5900", 200}};
    // The cloud's procedure moves one account's balance after another, and the sync loop pulls
    // beside it: a pull may bring some of one posting's accounts and the next the rest, so every
    // balance is waited for, not only the first ones.
    const auto all_balances = [&] {
      return std::ranges::all_of(balances, [&](const auto& b) { return local_balance(run, b.first) == b.second; });
    };
    // E1 to E6 have 2 + 3 + 2 + 3 + 2 + 2 = 14 lines. Without E5 there are five entries and 12
    // lines.
    EXPECT_TRUE(eventually([&] {
      return run.count("SELECT count(*) FROM cloud_journal_entries") == (tax_paid ? 6 : 5) &&
             run.count("SELECT count(*) FROM cloud_journal_lines") == (tax_paid ? 14 : 12) && all_balances();
    })) << "entries " << run.count("SELECT count(*) FROM cloud_journal_entries");
    // Which balance stayed wrong, when the wait ran out.
    for (const auto& [code, balance] : balances) EXPECT_EQ(local_balance(run, code), balance) << code;
  }

  std::string account_id(HeadlessRun& run, const std::string& code) {
    // An empty text when the account is not on this computer.
    return local_account(run, code).value("id", std::string());
  }
};

TEST_F(LedgerEndToEnd, TheStatementsLedgerAndJournalOfThePulledBooks) {
  // The clock the months are read at below; made before the run so that it outlives every thread
  // of the run that may still hold it once it is no longer installed.
  StandingClock march_end(std::chrono::sys_days(std::chrono::year{2025} / 3 / 30) + std::chrono::hours(20));
  auto run = online();
  bring_books_in(*run);

  // With no period, all that is posted counts.
  const Json all = run->value("statements");
  // GST payable got 80 and gave up 16 and 64, so it stands at zero and has no line in the trial
  // balance.
  EXPECT_EQ(trial_of(all), (std::vector<std::string>{"1010 Dr 800", "1100 Dr 8500", "3000 Cr 10000", "4000 Cr 1000",
                                                     "5100 Dr 1500", "5900 Dr 200"}));
  EXPECT_EQ(ledger_num(all["trialDebit"]), 11000);
  EXPECT_EQ(ledger_num(all["trialCredit"]), 11000);
  EXPECT_EQ(amounts_of(all["revenue"]), std::vector<std::string>{"4000:1000"});
  EXPECT_EQ(amounts_of(all["expenses"]), (std::vector<std::string>{"5100:1500", "5900:200"}));
  EXPECT_EQ(ledger_num(all["totalRevenue"]), 1000);
  EXPECT_EQ(ledger_num(all["totalExpenses"]), 1700);
  EXPECT_EQ(ledger_num(all["netIncome"]), -700);
  EXPECT_EQ(amounts_of(all["assets"]), (std::vector<std::string>{"1010:800", "1100:8500"}));
  EXPECT_EQ(ledger_num(all["totalAssets"]), 9300);
  EXPECT_EQ(all["liabilities"], Json::array());
  EXPECT_EQ(ledger_num(all["totalLiabilities"]), 0);
  EXPECT_EQ(amounts_of(all["equity"]), std::vector<std::string>{"3000:10000"});
  // Nothing is closed into equity: the loss of 700 is shown apart and counted in the total, 10,000
  // - 700 = 9,300, which is what the assets come to.
  EXPECT_EQ(ledger_num(all["earningsToDate"]), -700);
  EXPECT_EQ(ledger_num(all["totalEquity"]), 9300);
  // E6 is counted here and nowhere else: with it, 5900 would show 250 instead of 200.
  EXPECT_EQ(all["unposted"], 1);
  EXPECT_EQ(all["trial"][0]["name"], "Cash on hand");
  EXPECT_EQ(all["trial"][0]["accountType"], "asset");
  EXPECT_EQ(all["trial"][0]["accountId"], account_id(*run, "1010"));
  // "2025-1-1" is no date: no bound.
  EXPECT_EQ(run->value("statements", {{"from", "2025-1-1"}}), all);

  // The income statement of February and March; the balance sheet still runs to 31 March.
  const Json spring = run->value("statements", {{"from", "2025-02-01"}, {"to", "2025-03-31"}});
  // The sale was in January. The income part covers the two months alone: 1,500 + 200 in expenses
  // and no revenue.
  EXPECT_EQ(spring["revenue"], Json::array());
  EXPECT_EQ(ledger_num(spring["totalExpenses"]), 1700);
  EXPECT_EQ(ledger_num(spring["netIncome"]), -1700);
  // These three match the statements without a period: the start date cuts the income statement
  // but not the balance sheet, which takes in all up to the end date.
  EXPECT_EQ(ledger_num(spring["totalAssets"]), 9300);
  EXPECT_EQ(ledger_num(spring["totalLiabilities"]), 0);
  EXPECT_EQ(ledger_num(spring["totalEquity"]), 9300);

  const Json january = run->value("statements", {{"to", "2025-01-31"}});
  // On 31 January only E1 and E2 had happened, so GST payable still owes its 80 and has a line.
  EXPECT_EQ(trial_of(january), (std::vector<std::string>{"1010 Dr 1080", "1100 Dr 10000", "2200 Cr 80", "3000 Cr 10000",
                                                         "4000 Cr 1000"}));
  EXPECT_EQ(ledger_num(january["trialDebit"]), 11080);
  EXPECT_EQ(ledger_num(january["trialCredit"]), 11080);
  EXPECT_EQ(ledger_num(january["totalLiabilities"]), 80);
  // Capital of 10,000 and January's earnings of 1,000. With the liability of 80 that makes the
  // 11,080 of assets.
  EXPECT_EQ(ledger_num(january["totalEquity"]), 11000);

  // Cash in February: worked back from 800 by E4 and E5 (after `to`); E6 is not posted.
  const Json ledger =
      run->value("account_ledger", {{"accountId", account_id(*run, "1010")}, {"from", "2025-02-01"}, {"to", "2025-02-28"}});
  // Putting back E5's 64 gives 864 at the end of February, and putting back E4's 216 gives 1,080
  // at its start.
  EXPECT_EQ(ledger_num(ledger["opening"]), 1080);
  EXPECT_EQ(ledger_num(ledger["closing"]), 864);
  EXPECT_EQ(ledger_num(ledger["debits"]), 0);
  EXPECT_EQ(ledger_num(ledger["credits"]), 216);
  // Stops the test if the line is missing, since lines[0] is read next.
  ASSERT_EQ(ledger["lines"].size(), 1u);
  const Json& e4 = ledger["lines"][0];
  EXPECT_EQ(e4["entryNumber"], "JE-0004");
  EXPECT_EQ(e4["entryDate"], "2025-02-10");
  EXPECT_EQ(e4["description"], "Supplies");
  EXPECT_EQ(e4["sourceType"], "expense_payment");
  EXPECT_TRUE(e4["reference"].is_null());
  EXPECT_EQ(ledger_num(e4["credit"]), 216);
  EXPECT_EQ(ledger_num(e4["running"]), 864);
  // The points start with the opening balance on the first day, have one for the day something
  // moved and end with the closing balance on the last day, even when nothing moved then.
  EXPECT_EQ(ledger["points"], Json::parse(R"([{"date":"2025-02-01","balance":1080.0},{"date":"2025-02-10","balance":864.0},
                                              {"date":"2025-02-28","balance":864.0}])"));
  {
    // The inner block lets go of the store's lock before the next command runs.
    auto g = lock_db(*run->app().store);
    // This account has the code of this shop's cash but belongs to another business. From here on
    // a search for 1010 by code alone could find either row, so the later searches use other
    // codes.
    ASSERT_TRUE(upsert_row(*g, "cloud_chart_of_accounts",
                           {{"id", "acct-b2"}, {"business_id", "b2"}, {"account_code", "1010"}, {"current_balance", 5}})
                    .has_value());
  }
  // The id exists in the store, yet the answer is the one for an account that is not there: the
  // ledger opens accounts of the open business alone.
  EXPECT_EQ(run->error("account_ledger", {{"accountId", "acct-b2"}, {"from", "2025-01-01"}, {"to", "2025-12-31"}}),
            "That account is not in the chart.");

  // The months as of 31 March in the Maldives, while it is still 30 March in UTC.
  {
    // 20:00 UTC on 30 March is 01:00 on 31 March in the Maldives. The block puts the former clock
    // back at its end.
    ScopedClock use(march_end);
    // A month's total is the sum of its debits: 10,000 + 1,080 in January and 1,500 + 216 in
    // February. March has E5 alone, as E6 is not posted.
    EXPECT_EQ(run->value("journal_months", {{"count", 3}}),
              Json::parse(R"([{"month":"2025-01","total":11080.0,"entries":2},{"month":"2025-02","total":1716.0,"entries":2},
                              {"month":"2025-03","total":64.0,"entries":1}])"));
    const Json six = run->value("journal_months");
    // Six months is the default, counted back from March. October 2024 is listed although nothing
    // was posted then.
    ASSERT_EQ(six.size(), 6u);
    EXPECT_EQ(six[0]["month"], "2024-10");
    // The count is held between 1 and 24: zero gives one month, and 50 gives 24.
    EXPECT_EQ(run->value("journal_months", {{"count", 0}}).size(), 1u);
    EXPECT_EQ(run->value("journal_months", {{"count", 50}}).size(), 24u);
  }

  // GST payable: E5, E4, E2, newest first, each with all its lines.
  const Json gst = run->value("journal", {{"accountId", account_id(*run, "2200")}});
  ASSERT_EQ(gst.size(), 3u);
  std::vector<std::string> numbers;
  for (const auto& e : gst) numbers.push_back(e["entry"]["entry_number"].get<std::string>());
  // E1 and E3 have no line on 2200, so they are left out.
  EXPECT_EQ(numbers, (std::vector<std::string>{"JE-0005", "JE-0004", "JE-0002"}));
  const Json& e2_lines = gst[2]["lines"];
  ASSERT_EQ(e2_lines.size(), 3u);
  std::vector<std::string> named;
  for (const auto& l : e2_lines) {
    named.push_back(l["account_code"].get<std::string>() + " " + l["account_name"].get<std::string>() + " " +
                    plain_decimal(ledger_num(l["debit"])) + "/" + plain_decimal(ledger_num(l["credit"])));
  }
  // The lines come in the order they were posted, not by code: 4000 stands before 2200. Code and
  // name are added from the chart, as the line itself holds the account's id.
  EXPECT_EQ(named, (std::vector<std::string>{"1010 Cash on hand 1080/0", "4000 Sales 0/1000", "2200 GST payable 0/80"}));
  // All six entries come back, though E5 and E6 alone are dated in March: `from` sets no bound on
  // this command. E6 is among them, so the journal also shows what is not posted.
  EXPECT_EQ(run->value("journal", {{"from", "2025-03-01"}}).size(), 6u);

  // Without a limit the journal stops at 300 entries.
  {
    auto g = lock_db(*run->app().store);
    // One transaction holds all 300 rows, and they are kept only once it commits.
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    // With the six real entries this makes 306, just over the limit. The early date puts the added
    // ones behind all the others.
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE(upsert_row(*g, "cloud_journal_entries",
                             {{"id", "old-" + std::to_string(i)}, {"business_id", "b1"}, {"entry_date", "2024-06-01"},
                              {"is_posted", true}})
                      .has_value());
    }
    ASSERT_TRUE(tx->commit().has_value());
  }
  const Json capped = run->value("journal");
  ASSERT_EQ(capped.size(), 300u);
  // The cut falls on the oldest: the newest posted entry is still first.
  EXPECT_EQ(capped[0]["entry"]["entry_number"], "JE-0005");
}

TEST_F(LedgerEndToEnd, AManualEntryWaitsOfflineAndIsPostedOnceOnline) {
  {
    // The block ends this run before the offline one opens the same data folder.
    auto run = online();
    bring_books_in(*run);
  }
  // The blanks around the text and the code must be trimmed. The third line has no account and
  // must be dropped, or its 25 would leave the debits at 775 against 750.
  const Json accrual = Json::parse(R"({"description":" Accrue March rent ","date":"2025-03-31","lines":[
      {"accountCode":" 5100 ","debit":750},{"accountCode":"1100","credit":750},{"accountCode":" ","debit":25}]})");
  // Outlives the offline run, because the entry is looked for by this reference once it is posted.
  std::string reference;
  {
    auto run = offline();
    reference = run->value("post_manual_entry", {{"input", accrual}}).get<std::string>();
    // A fixed prefix and eight hexadecimal digits; the digits differ from entry to entry, so they
    // are matched by pattern.
    EXPECT_TRUE(std::regex_match(reference, std::regex("ADJ-[0-9A-F]{8}"))) << reference;
    const Json jobs = run->value("jobs_list", {{"status", "pending"}});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["kind"], "post_manual_entry");
    EXPECT_EQ(jobs[0]["label"], "Journal entry " + reference + ": Accrue March rent");
    // The payload is complete by itself: texts are trimmed, missing sides are zero and both kept
    // lines name their account by code. Of the two accounts, namedAccounts lists the one made by
    // hand, 5100, and not the seeded 1100.
    EXPECT_EQ(jobs[0]["payload"], Json::parse(R"({"businessId":"b1","date":"2025-03-31","description":"Accrue March rent",
        "reference":")" + reference + R"(","lines":[{"account_code":"5100","debit":750,"credit":0,"description":null},
        {"account_code":"1100","debit":0,"credit":750,"description":null}],"namedAccounts":["5100"]})"));
    // The key is built from the reference, so it belongs to this one entry.
    EXPECT_EQ(run->count("SELECT count(*) FROM jobs WHERE dedupe = ?1", {"manual:" + reference}), 1);

    struct Refusal {
      const char* what;
      const char* input;
      const char* sentence;
    };
    // Each input breaks one rule. In the second, the line for 1100 has no amount and is dropped,
    // which leaves one. In the third, a line filled on both sides is refused for itself, before
    // the totals of 5 and 10 are compared.
    const std::vector<Refusal> refusals = {
        {"blank description", R"({"description":"  ","date":"2025-03-31","lines":[{"accountCode":"5100","debit":1},{"accountCode":"1100","credit":1}]})",
         "Say what the entry is for: it is what the journal shows."},
        {"one kept line", R"({"description":"x","date":"2025-03-31","lines":[{"accountCode":"5100","debit":1},{"accountCode":"1100"}]})",
         "An entry needs two lines at least."},
        {"both ways", R"({"description":"x","date":"2025-03-31","lines":[{"accountCode":"5100","debit":5,"credit":5},{"accountCode":"1100","credit":5}]})",
         "Each line is a debit or a credit, above nothing."},
        {"unknown account", R"({"description":"x","date":"2025-03-31","lines":[{"accountCode":"9999","debit":1},{"accountCode":"1100","credit":1}]})",
         "Account 9999 is not in the chart."},
        {"unbalanced", R"({"description":"x","date":"2025-03-31","lines":[{"accountCode":"5100","debit":100.01},{"accountCode":"1100","credit":100.00}]})",
         "Debits (100.01) must equal credits (100.00)."},
    };
    for (const auto& r : refusals) {
      EXPECT_EQ(run->error("post_manual_entry", {{"input", Json::parse(r.input)}}), r.sentence) << r.what;
    }
    // Still the accrual alone: no refused entry left a job behind.
    EXPECT_EQ(run->count("SELECT count(*) FROM jobs"), 1);
  }
  // The five calls are the postings of E1 to E5. The offline run has added none.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/create_auto_journal_entry").size() == 5u);

  // Opens the same data folder with a connection, so the waiting job can now be sent.
  auto run = online();
  ASSERT_TRUE(eventually([&] { return run->pending_jobs() == 0; })) << "jobs " << run->pending_jobs();
  // The cloud made the entry; the next round's pull brings it.
  run->value("sync_now");
  // The pull brings the chart before the journal, and the lines and their entries as two tables:
  // wait for the balances, the lines and the entry, since the statements join lines to entries.
  ASSERT_TRUE(eventually([&] {
    // 8,500 - 750 = 7,750, and the 14 lines of the books plus the entry's two make 16.
    return local_balance(*run, "1100") == 7750 && run->count("SELECT count(*) FROM cloud_journal_lines") == 16 &&
           run->count("SELECT count(*) FROM cloud_journal_entries WHERE json_extract(data, '$.reference') = ?1",
                      {reference}) == 1;
  }));
  std::vector<Json> posted;
  for (const auto& req : cloud_.requests_to("/rest/v1/rpc/create_auto_journal_entry")) {
    // The fixture's own postings carry a null reference, so they do not match.
    if (req.json().value("p_reference", Json()) == reference) posted.push_back(req.json());
  }
  // Exactly one call with this reference: the job was sent once, neither lost nor repeated.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["p_source_type"], "manual");
  EXPECT_EQ(posted[0]["p_entry_date"], "2025-03-31");
  EXPECT_EQ(posted[0]["p_description"], "Accrue March rent");

  const Json after = run->value("statements");
  const auto trial = trial_of(after);
  EXPECT_NE(std::find(trial.begin(), trial.end(), "1100 Dr 7750"), trial.end()) << Json(trial).dump();
  EXPECT_NE(std::find(trial.begin(), trial.end(), "5100 Dr 2250"), trial.end()) << Json(trial).dump();
  // The totals stay at 11,000, because 750 moved from one account on the debit side to another.
  EXPECT_EQ(ledger_num(after["trialDebit"]), 11000);
  EXPECT_EQ(ledger_num(after["trialCredit"]), 11000);
  // The bank gives up 750, and the added expense takes the same 750 off the equity: 9,300 - 750 =
  // 8,550 on both sides.
  EXPECT_EQ(ledger_num(after["totalAssets"]), 8550);
  EXPECT_EQ(ledger_num(after["totalEquity"]), 8550);

  // Debits of 100.004 round to the credits' 100.00.
  const Json close_enough = Json::parse(R"({"description":"Rounding","date":"2025-03-31","lines":[
      {"accountCode":"5900","debit":100.004},{"accountCode":"1010","credit":100.00}]})");
  EXPECT_TRUE(run->value("post_manual_entry", {{"input", close_enough}}).get<std::string>().starts_with("ADJ-"));
}

TEST_F(LedgerEndToEnd, TheChartKeepsItsRules) {
  auto run = online();
  bring_books_in(*run);
  auto add = [&](const char* code, const char* name, const char* type) {
    return Json{{"input", {{"code", code}, {"name", name}, {"accountType", type}}}};
  };
  // The code is trimmed before it is compared, so blanks do not let a second 1010 in.
  EXPECT_EQ(run->error("add_account", add(" 1010 ", "Cash again", "asset")), "Account 1010 is already in the chart.");
  const std::string rent = account_id(*run, "5100");
  // Posted to: it stays in the books. While it carries its 1,500 it stays in use too, or the trial
  // balance and the balance sheet would lose that side.
  EXPECT_EQ(run->error("delete_account", {{"id", rent}}),
            "Entries have posted to this account, so it stays in the books. Put it away instead: it keeps its history "
            "and is no longer offered.");
  EXPECT_EQ(run->error("set_account_active", {{"id", rent}, {"active", false}}),
            "Account 5100 still carries a balance of 1500.00: move it to another account with a journal entry, then "
            "put this one away.");
  // Once the balance is moved, it is put away with its history, and its code stays taken.
  cloud_posting("2025-04-01", "manual", "Rent moved to general expenses", {{"5900", 1500, 0}, {"5100", 0, 1500}});
  run->value("sync_now");
  ASSERT_TRUE(eventually([&] {
    // One more posting of two lines: 14 + 2 lines and 6 + 1 entries.
    return run->count("SELECT count(*) FROM cloud_journal_lines") == 16 &&
           run->count("SELECT count(*) FROM cloud_journal_entries") == 7;
  }));
  EXPECT_EQ(run->value("set_account_active", {{"id", rent}, {"active", false}})["is_active"], false);
  // The expense now stands at 1,700 on 5900, so leaving 5100 out takes nothing from either side:
  // 800 + 8,500 + 1,700 = 11,000.
  const Json balanced = run->value("statements");
  EXPECT_EQ(ledger_num(balanced["trialDebit"]), 11000);
  EXPECT_EQ(ledger_num(balanced["trialCredit"]), 11000);
  EXPECT_EQ(run->error("add_account", add("5100", "Rent again", "expense")), "Account 5100 is already in the chart.");
  // The kind is matched letter for letter, so a capital is enough to have it refused.
  EXPECT_EQ(run->error("add_account", add("1020", "Float", "Asset")), "Asset is not a kind of account.");

  // A system account takes a new name but keeps its kind, and stays.
  const std::string cash = account_id(*run, "1010");
  const std::string keeps = "Automatic bookkeeping posts to this account, so it stays in the chart. Make an account "
                            "of your own for anything custom.";
  EXPECT_EQ(run->value("update_account", {{"input", {{"id", cash}, {"name", "Till cash"}, {"accountType", "asset"}}}})["name"],
            "Till cash");
  EXPECT_EQ(run->error("update_account", {{"input", {{"id", cash}, {"name", "Till cash"}, {"accountType", "liability"}}}}),
            "A system account keeps its kind: automatic postings rely on it.");
  // Cash also carries 800, but the answer is about the system account: that rule is checked before
  // the balance.
  EXPECT_EQ(run->error("set_account_active", {{"id", cash}, {"active", false}}), keeps);
  EXPECT_EQ(run->error("delete_account", {{"id", cash}}), keeps);

  // An account whose balance the cloud set to 250 turns to the credit side with it.
  const std::string travel = run->value("add_account", add("5200", "Travel", "expense"))["id"].get<std::string>();
  // The cloud must hold the new account before its row can be edited there.
  ASSERT_TRUE(eventually([&] { return run->pending_outbox() == 0 && cloud_account("5200").is_object(); }));
  const std::string stamp = cloud_.stamp();
  cloud_.edit_rows("cloud_chart_of_accounts", [&](std::vector<Json>& rows) {
    for (auto& r : rows) {
      if (r.value("id", std::string()) == travel) {
        r["current_balance"] = 250;
        // The row gets a fresh stamp together with its new balance, as a write made in the cloud
        // would give it.
        r["updated_at"] = stamp;
      }
    }
  });
  run->value("sync_now");
  ASSERT_TRUE(eventually([&] { return local_balance(*run, "5200") == 250; }));
  const Json turned = run->value("update_account", {{"input", {{"id", travel}, {"name", "Travel"}, {"accountType", "liability"}}}});
  // An expense has its normal balance on the debit side and a liability on the credit side. The
  // same 250 of debit, seen from the credit side, is -250.
  EXPECT_EQ(turned["normal_balance"], "credit");
  EXPECT_EQ(ledger_num(turned["current_balance"]), -250);

  // Codes sort as text; a put-away account shows only with `all`.
  run->value("add_account", add("20", "Petty cash", "asset"));
  // Has no entries and is no system account, so it is one that can really be deleted further down.
  const std::string hundred = run->value("add_account", add("100", "Deposits", "asset"))["id"].get<std::string>();
  auto codes = [&](const Json& args) {
    std::vector<std::string> out;
    for (const auto& a : run->value("accounts", args)) out.push_back(a["account_code"].get<std::string>());
    return out;
  };
  // Text is compared character by character, so "1100" comes before "20". Account 5100 is missing
  // because it was put away.
  EXPECT_EQ(codes(Json::object()),
            (std::vector<std::string>{"100", "1010", "1100", "20", "2200", "3000", "4000", "5200", "5900"}));
  EXPECT_EQ(codes({{"all", true}}),
            (std::vector<std::string>{"100", "1010", "1100", "20", "2200", "3000", "4000", "5100", "5200", "5900"}));
  EXPECT_TRUE(run->value("delete_account", {{"id", hundred}}).is_null());
  // An empty outbox means the changes made here have been sent, so the cloud's own rows can be
  // checked.
  ASSERT_TRUE(eventually([&] { return run->pending_outbox() == 0; }));
  EXPECT_FALSE(cloud_account("100").is_object());
  EXPECT_EQ(cloud_account("1010")["name"], "Till cash");
  EXPECT_EQ(cloud_account("5100")["is_active"], false);
}

TEST_F(LedgerEndToEnd, TheCloudsAccountingProceduresNeedTheConnection) {
  {
    auto run = offline();
    // These three are worked out by the cloud's procedures, so there is no answer to give from the
    // local store and nothing is queued for later.
    for (const char* command : {"accounting_overview", "seed_default_accounts", "post_unbooked_sales"}) {
      EXPECT_EQ(run->error(command), "This needs an internet connection.") << command;
    }
  }
  // Refused on this computer: no call reached the procedures.
  EXPECT_TRUE(books_->received_copy().empty());

  auto run = online();
  // The mixed contents show that the answer is handed on as it came, with its nested list and its
  // null.
  books_->overview_answer = Json::parse(R"({"revenue":1000,"months":[{"m":"2025-01","v":1}],"note":null})");
  EXPECT_EQ(run->value("accounting_overview"), books_->overview_answer);
  // This date goes to the cloud as given, where the statements would cut it to its first ten
  // characters.
  EXPECT_EQ(run->value("accounting_overview", {{"from", "2025-01-01T10:00"}}), books_->overview_answer);
  books_->backfill_answer = Json::parse(R"({"posted":3,"skipped":[]})");
  EXPECT_EQ(run->value("post_unbooked_sales"), books_->backfill_answer);
  const auto received = books_->received_copy();
  ASSERT_EQ(received.size(), 3u);
  // A bound that was not given is sent as null, not left out.
  EXPECT_EQ(received[0], (std::pair<std::string, Json>{"zivavavede_accounting_overview_summary",
                                                       {{"p_business_id", "b1"}, {"p_period_start", nullptr}, {"p_period_end", nullptr}}}));
  EXPECT_EQ(received[1].second["p_period_start"], "2025-01-01T10:00");
  EXPECT_TRUE(received[1].second["p_period_end"].is_null());
  EXPECT_EQ(received[2], (std::pair<std::string, Json>{"zivavavede_accounting_backfill", {{"p_business_id", "b1"}}}));

  // The failure is meant for the next call of this procedure, and the message in its body is what
  // the user gets to read.
  cloud_.fail_next("/rest/v1/rpc/zivavavede_accounting_backfill", 500, R"({"code":"XX000","message":"backfill is busy"})");
  EXPECT_EQ(run->error("post_unbooked_sales"), "backfill is busy");
}

TEST_F(LedgerEndToEnd, OnlyARoleWithTheLedgerReachesIt) {
  auto run = online();
  bring_books_in(*run);
  // The owner's role changed in the cloud and brought in by a pull (a pull under way keeps the
  // loop busy until it lands, so the role seen here is the new one).
  auto set_role = [&](const char* role) {
    const std::string stamp = cloud_.stamp();
    // The shop has one member, so changing all rows changes the signed-in user alone.
    cloud_.edit_rows("business_members", [&](std::vector<Json>& rows) {
      for (auto& r : rows) {
        r["role"] = role;
        r["updated_at"] = stamp;
      }
    });
    run->value("sync_now");
    // Waits until the new role is in the local store. A fatal check here leaves the lambda and not
    // the test.
    ASSERT_TRUE(eventually([&] { return run->row("business_members", "m1").value("role", std::string()) == role; }));
  };
  // Read from the store directly, not through a command, so it does not depend on the role.
  const std::string cash = account_id(*run, "1010");
  const Json entry = Json::parse(R"({"description":"Float","date":"2025-03-31","lines":[
      {"accountCode":"1010","debit":10},{"accountCode":"1100","credit":10}]})");
  // The arguments are good ones, so that a refusal can come from the role alone and the same calls
  // succeed once it allows them. The delete names an account that does not exist: it removes
  // nothing, and its answer differs from the gate's.
  const std::vector<std::pair<std::string, Json>> calls = {
      {"accounts", Json::object()},
      {"add_account", {{"input", {{"code", "6100"}, {"name", "Fuel"}, {"accountType", "expense"}}}}},
      {"update_account", {{"input", {{"id", cash}, {"name", "Cash on hand"}, {"accountType", "asset"}}}}},
      {"set_account_active", {{"id", cash}, {"active", true}}},
      {"account_ledger", {{"accountId", cash}, {"from", "2025-01-01"}, {"to", "2025-12-31"}}},
      {"journal_months", Json::object()},
      {"journal", Json::object()},
      {"post_manual_entry", {{"input", entry}}},
      {"statements", Json::object()},
      {"accounting_overview", Json::object()},
      {"seed_default_accounts", Json::object()},
      {"post_unbooked_sales", Json::object()},
      {"delete_account", {{"id", "no-such-account"}}},
  };
  // The role without access goes first. Had the allowed one run before it, the new account 6100
  // and the queued entry would already be there, and the count of jobs below could not show that
  // nothing got through.
  set_role("cashier");
  for (const auto& [command, args] : calls) EXPECT_EQ(run->error(command, args), kLedgerRefusal) << command;
  EXPECT_EQ(run->count("SELECT count(*) FROM jobs WHERE kind = 'post_manual_entry'"), 0);

  set_role("accountant");
  for (const auto& [command, args] : calls) {
    // Uses call, which returns the whole answer with its ok and error, because one of the commands
    // is expected to fail.
    const Json answer = run->call(command, args);
    if (command == "delete_account") {
      EXPECT_EQ(answer["error"], "That account is not in the chart.");  // past the gate
    } else {
      EXPECT_EQ(answer["ok"], true) << command << ": " << answer.dump();
    }
  }
}


// Q1 2025's GST (collected 80, input 16: 64 due) kept and paid from this computer, E1 to E4 being
// in the cloud: the payment's posting becomes the books' E5, and the pulled entry keeps it paid.
TEST_F(LedgerEndToEnd, AQuartersTaxIsFiledThenPaidIntoTheBooks) {
  {
    auto run = online();
    // Leaves E5 out: cash stands at 864 and 64 of GST is still owed.
    bring_books_in(*run, false);
  }
  const Json input = {{"businessId", "b1"}, {"quarterLabel", "Q1 2025"}, {"grossSales", 1000}, {"taxCollected", 80},
                      {"inputTax", 16}};
  std::string id;
  {
    // Offline, so the posting job waits where the test can see it.
    auto run = offline();
    const Json draft = run->value("save_tax_filing", {{"input", input}});
    id = draft.value("id", std::string());
    // 80 collected less 16 of input tax.
    EXPECT_EQ(ledger_num(draft["net_tax_due"]), 64);
    // A second save without an id counts as a new report, and a quarter can have one.
    EXPECT_EQ(run->error("save_tax_filing", {{"input", input}}),
              "Q1 2025 already has a report. Open it to change its figures.");
    EXPECT_EQ(run->error("pay_tax_filing", {{"id", id}, {"from", "cash"}}),
              "Mark Q1 2025 as filed before recording its payment.");
    const Json filed = run->value("set_tax_filing_filed", {{"id", id}, {"filed", true}});
    EXPECT_EQ(filed["status"], "filed");
    EXPECT_EQ(filed["filed_by"], shop_.owner());
    EXPECT_TRUE(filed["filed_at"].is_string());
    Json change = input;
    // With the id the save is a change to the existing report, so it meets the rule on filed
    // reports and not the one on duplicates.
    change["id"] = id;
    EXPECT_EQ(run->error("save_tax_filing", {{"input", change}}), "Q1 2025 is filed. Mark it as not filed to change it.");
    EXPECT_EQ(run->error("delete_tax_filing", {{"id", id}}), "Q1 2025 is filed. Mark it as not filed before deleting it.");
    EXPECT_EQ(run->error("set_tax_filing_filed", {{"id", id}, {"filed", true}}), "Q1 2025 is already filed.");

    const Json paid = run->value("pay_tax_filing", {{"id", id}, {"from", "cash"}});
    // The report counts as paid as soon as the payment is queued, before the cloud has made any
    // entry.
    EXPECT_EQ(paid["paid"], true);
    EXPECT_EQ(paid["id"], id);
    const Json jobs = run->value("jobs_list", {{"status", "pending"}});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]["kind"], "post_tax_payment");
    EXPECT_EQ(jobs[0]["label"], "Tax paid for Q1 2025");
    const Json& payload = jobs[0]["payload"];
    EXPECT_EQ(payload["reference"], "GST-Q1-2025");
    EXPECT_EQ(payload["description"], "GST paid for Q1 2025");
    // The amount comes from the report and "cash" becomes account 1010: the debit clears the 64
    // owed and the credit takes it from the till, just as E5 does.
    EXPECT_EQ(payload["lines"], Json::parse(R"([
        {"account_code":"2200","debit":64,"credit":0,"description":"GST settled — Q1 2025"},
        {"account_code":"1010","debit":0,"credit":64,"description":"Paid to the tax authority — Q1 2025"}])"));
    // The job's key is made from the report's id, and it names the report's row as the one it
    // depends on.
    EXPECT_EQ(run->count("SELECT count(*) FROM jobs WHERE dedupe = ?1 AND json_extract(depends_on, '$[0][0]') = "
                         "'cloud_tax_filings' AND json_extract(depends_on, '$[0][1]') = ?2",
                         {"tax:" + id, id}),
              1);

    const Json listed = run->value("tax_filings");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["paid"], true);
    // Taking the filing back would leave a payment with no filed report behind it, so it is
    // refused while the payment is still only queued.
    EXPECT_EQ(run->error("set_tax_filing_filed", {{"id", id}, {"filed", false}}),
              "Q1 2025's tax is paid, so it stays filed.");
    EXPECT_EQ(run->error("pay_tax_filing", {{"id", id}, {"from", "cash"}}), "Q1 2025's payment is already recorded.");
  }

  auto run = online();
  ASSERT_TRUE(eventually([&] { return run->pending_jobs() == 0; })) << "jobs " << run->pending_jobs();
  run->value("sync_now");
  // The entry is tied to the report by its source id. 864 - 64 = 800 for cash, and 12 + 2 = 14
  // lines.
  ASSERT_TRUE(eventually([&] {
    return run->count("SELECT count(*) FROM cloud_journal_entries WHERE json_extract(data, '$.source_type') = "
                      "'tax_payment' AND json_extract(data, '$.source_id') = ?1",
                      {id}) == 1 &&
           local_balance(*run, "1010") == 800 && run->count("SELECT count(*) FROM cloud_journal_lines") == 14;
  }));
  // The job is done and its key free: the pulled entry alone keeps the report paid.
  EXPECT_EQ(run->count("SELECT count(*) FROM jobs WHERE dedupe IS NOT NULL"), 0);
  EXPECT_EQ(run->value("tax_filings")[0]["paid"], true);
  EXPECT_EQ(run->error("pay_tax_filing", {{"id", id}, {"from", "cash"}}), "Q1 2025's payment is already recorded.");
  // The same trial balance as in the books where the cloud posted E5 itself.
  EXPECT_EQ(trial_of(run->value("statements")), (std::vector<std::string>{"1010 Dr 800", "1100 Dr 8500", "3000 Cr 10000",
                                                                           "4000 Cr 1000", "5100 Dr 1500", "5900 Dr 200"}));
  // The report was made offline too: one row of it has reached the cloud, already filed.
  const auto filings = cloud_.rows("cloud_tax_filings");
  ASSERT_EQ(filings.size(), 1u);
  EXPECT_EQ(filings[0]["status"], "filed");
}

}  // namespace
}  // namespace pos::test
