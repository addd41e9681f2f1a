// Figures read from the mirrored journal: an account's ledger with its opening worked back from
// the balance, the journal by month, the trial balance and statements, and the journal list. The
// fixtures are the cloud's rows as a pull stores them.
#include <gtest/gtest.h>

#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/journal_list.hpp"
#include "core/books/ledger.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// Rows as {"table": [documents]}, stored as a pull would.
void store_ledger_rows(Connection& c, std::string_view text) {
  const Json tables = Json::parse(text);
  for (const auto& [table, rows] : tables.items()) {
    for (const auto& row : rows) UNWRAP(upsert_row(c, table, row));
  }
}

// Cash (debit side, balance 500), sales (credit side, 1000) and rent. e4 and e1 fall on one day,
// e4 made first; e2 has no `is_posted` (counted here), e3 is marked not posted, e5 belongs to
// another business, e6 is dated by a time stamp in March. Lines come with and without a business
// of their own.
constexpr std::string_view kLedgerRows = R"({
  "cloud_chart_of_accounts": [
    {"id":"cash","business_id":"b1","account_code":"1010","account_type":"asset","normal_balance":"debit","current_balance":500},
    {"id":"sales","business_id":"b1","account_code":"4000","account_type":"revenue","normal_balance":"credit","current_balance":1000},
    {"id":"rent","business_id":"b1","account_code":"5100","account_type":"expense","normal_balance":"debit","current_balance":5},
    {"id":"theirs","business_id":"b2","account_code":"1010","account_type":"asset","normal_balance":"debit","current_balance":0}],
  "cloud_journal_entries": [
    {"id":"e1","business_id":"b1","entry_number":"JE-0002","entry_date":"2025-01-05","created_at":"2025-01-05T10:00:00Z","description":"Sale","reference":"S-1","source_type":"sale","is_posted":true},
    {"id":"e2","business_id":"b1","entry_number":"JE-0003","entry_date":"2025-02-10","created_at":"2025-02-10T10:00:00Z","description":"Refund"},
    {"id":"e3","business_id":"b1","entry_date":"2025-01-20","created_at":"2025-01-20T10:00:00Z","is_posted":false},
    {"id":"e4","business_id":"b1","entry_number":"JE-0001","entry_date":"2025-01-05","created_at":"2025-01-05T09:00:00Z","description":"Float","is_posted":true},
    {"id":"e5","business_id":"b2","entry_date":"2025-01-07","is_posted":true},
    {"id":"e6","business_id":"b1","entry_date":"2025-03-01T10:00:00","created_at":"2025-03-01T10:00:00Z","is_posted":true}],
  "cloud_journal_lines": [
    {"id":"l1","journal_entry_id":"e1","account_id":"cash","debit":100,"line_order":1,"business_id":"b1"},
    {"id":"l2","journal_entry_id":"e1","account_id":"sales","credit":100,"line_order":2},
    {"id":"l3","journal_entry_id":"e2","account_id":"sales","debit":30,"credit":0,"line_order":1,"description":"Taken back"},
    {"id":"l4","journal_entry_id":"e2","account_id":"cash","debit":0,"credit":30,"line_order":2},
    {"id":"l5","journal_entry_id":"e3","account_id":"cash","debit":999},
    {"id":"l6","journal_entry_id":"e4","account_id":"cash","debit":20,"line_order":1},
    {"id":"l7","journal_entry_id":"e4","account_id":"rent","debit":5,"line_order":2},
    {"id":"l8","journal_entry_id":"e4","account_id":"sales","credit":25,"line_order":3},
    {"id":"l9","journal_entry_id":"e5","account_id":"cash","debit":7},
    {"id":"l10","journal_entry_id":"e6","account_id":"cash","debit":5},
    {"id":"l11","journal_entry_id":"e6","account_id":"sales","credit":5}]
})";

class BooksLedgerFigures : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ledger_rows(conn(), kLedgerRows);
  }
  // The ledger as a record; its text as the command writes it while reading must be the record's.
  AccountLedger ledger(const char* account, const char* from, const char* to) {
    AccountLedger l = UNWRAP(account_ledger_rows(conn(), "b1", account, from, to));
    EXPECT_EQ(UNWRAP(account_ledger_text(conn(), "b1", account, from, to)), write_account_ledger(l))
        << account << " " << from << ".." << to;
    return l;
  }
};

TEST_F(BooksLedgerFigures, TheOpeningIsWorkedBackAndTheLinesRunFromIt) {
  struct Case {
    const char* account;
    const char* from;
    const char* to;
    double opening, closing, debits, credits;
    std::vector<std::string> lines;  // line ids in ledger order
    std::vector<double> running;
    std::vector<LedgerPoint> points;
  };
  // Cash moved +20 +100 (5 January) -30 (10 February, no `is_posted`) +5 (1 March) since 1 January;
  // the 999 not posted and the other business's 7 never count.
  const std::vector<Case> cases = {
      {"cash", "2025-01-01", "2025-01-31", 405, 525, 120, 0, {"l6", "l1"}, {425, 525},
       {{"2025-01-01", 405}, {"2025-01-05", 525}, {"2025-01-31", 525}}},
      // A line on `from` itself replaces the first point; no point is added at `to` when the last is on it.
      {"cash", "2025-01-05", "2025-01-05", 405, 525, 120, 0, {"l6", "l1"}, {425, 525}, {{"2025-01-05", 525}}},
      {"cash", "2025-03-01", "2025-03-31", 495, 500, 5, 0, {"l10"}, {500}, {{"2025-03-01", 500}, {"2025-03-31", 500}}},
      {"cash", "2025-04-01", "2025-04-30", 500, 500, 0, 0, {}, {}, {{"2025-04-01", 500}, {"2025-04-30", 500}}},
      {"cash", "2025-04-01", "2025-03-01", 500, 500, 0, 0, {}, {}, {{"2025-04-01", 500}}},
      // A credit raises a credit-side account.
      {"sales", "2025-01-01", "2025-12-31", 900, 1000, 30, 130, {"l8", "l2", "l3", "l11"}, {925, 1025, 995, 1000},
       {{"2025-01-01", 900}, {"2025-01-05", 1025}, {"2025-02-10", 995}, {"2025-03-01", 1000}, {"2025-12-31", 1000}}},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.account) + " " + c.from + ".." + c.to;
    const AccountLedger l = ledger(c.account, c.from, c.to);
    EXPECT_EQ(l.opening, c.opening) << what;
    EXPECT_EQ(l.closing, c.closing) << what;
    EXPECT_EQ(l.debits, c.debits) << what;
    EXPECT_EQ(l.credits, c.credits) << what;
    std::vector<std::string> ids;
    std::vector<double> running;
    for (const auto& line : l.lines) {
      ids.push_back(line.id);
      running.push_back(line.running);
    }
    EXPECT_EQ(ids, c.lines) << what;
    EXPECT_EQ(running, c.running) << what;
    EXPECT_EQ(l.points, c.points) << what;
  }
}

TEST_F(BooksLedgerFigures, ALedgerLineCarriesItsEntry) {
  const AccountLedger l = ledger("sales", "2025-02-01", "2025-02-28");
  ASSERT_EQ(l.lines.size(), 1u);
  const LedgerLine& refund = l.lines[0];
  EXPECT_EQ(refund.entry_id, "e2");
  EXPECT_EQ(refund.entry_number, "JE-0003");
  EXPECT_EQ(refund.entry_date, "2025-02-10");
  EXPECT_EQ(refund.description, "Taken back");  // the line's own text before the entry's
  EXPECT_EQ(refund.reference, std::nullopt);
  EXPECT_EQ(refund.debit, 30);
  // The entry's text stands in for a line without one; a time stamp counts by its date.
  const AccountLedger cash = ledger("cash", "2025-01-01", "2025-01-31");
  EXPECT_EQ(cash.lines[0].description, "Float");
  EXPECT_EQ(cash.lines[1].source_type, "sale");
  EXPECT_EQ(ledger("cash", "2025-03-01", "2025-03-01").lines.at(0).entry_date, "2025-03-01");
  EXPECT_EQ(account_ledger_rows(conn(), "b1", "theirs", "2025-01-01", "2025-12-31").error().text,
            "That account is not in the chart.");
  EXPECT_EQ(account_ledger_text(conn(), "b1", "theirs", "2025-01-01", "2025-12-31").error().text,
            "That account is not in the chart.");
}

TEST_F(BooksLedgerFigures, AYearOfManyLinesIsWrittenWholeAndInOrder) {
  // More lines than the writer takes in one batch, three times over, on days out of the order
  // they are stored in, some with long texts and texts to escape.
  UNWRAP(conn().execute_batch("BEGIN"));
  for (int n = 0; n < 3100; ++n) {
    const std::string id = "many" + std::to_string(n);
    Json entry = {{"id", id}, {"business_id", "b1"}, {"entry_number", "JE-" + std::to_string(n)},
                  {"entry_date", fmt::format("2025-{:02d}-{:02d}", 4 + (n * 7) % 9, 1 + n % 28)}, {"is_posted", true}};
    if (n % 10 == 0) entry["description"] = std::string(3000 + n, static_cast<char>('a' + n % 26));
    if (n % 7 == 0) entry["reference"] = "R\"" + std::to_string(n) + "\"\n";
    UNWRAP(upsert_row(conn(), "cloud_journal_entries", entry));
    UNWRAP(upsert_row(conn(), "cloud_journal_lines", {{"id", id + "-l"}, {"journal_entry_id", id}, {"account_id", "cash"},
                                                       {"debit", n % 3 ? n * 0.01 : 0.0}, {"credit", n % 3 ? 0.0 : 0.1 * n}}));
  }
  UNWRAP(conn().execute_batch("COMMIT"));
  const AccountLedger year = ledger("cash", "2025-03-15", "2025-12-31");
  EXPECT_EQ(year.lines.size(), 3100u);
  EXPECT_EQ(year.points.size(), 9u * 28 + 2);
  // A month inside: the lines after it only move the opening.
  EXPECT_EQ(ledger("cash", "2025-06-01", "2025-06-30").lines.size(), 344u);
}

TEST_F(BooksLedgerFigures, JournalMonthsCountPostedEntriesAndTheirDebits) {
  EXPECT_EQ(month_labels("2025-02", 3), (std::vector<std::string>{"2024-12", "2025-01", "2025-02"}));
  EXPECT_EQ(month_labels("2000-01", 13).front(), "1999-01");

  // January: e4 (20 + 5) and e1 (100); February: e2, whose `is_posted` is missing. The March entry
  // lies after the current month and is not reported.
  EXPECT_EQ(UNWRAP(journal_months_rows(conn(), "b1", "2025-02", 3)),
            (std::vector<JournalMonth>{{"2024-12", 0, 0}, {"2025-01", 125, 2}, {"2025-02", 30, 1}}));
  EXPECT_EQ(UNWRAP(journal_months_rows(conn(), "b1", "2025-02", 0)), (std::vector<JournalMonth>{{"2025-02", 30, 1}}));
  const auto most = UNWRAP(journal_months_rows(conn(), "b1", "2025-02", 100));
  ASSERT_EQ(most.size(), 24u);
  EXPECT_EQ(most.front().month, "2023-03");
  EXPECT_EQ(UNWRAP(journal_months_rows(conn(), "b2", "2025-01", 1)), (std::vector<JournalMonth>{{"2025-01", 7, 1}}));
}

// The trial balance and statements count only entries posted (true or 1): s8 (no `is_posted`) and
// s9 (false) are unposted. The bank is put away, 9000 is of no kind of the five, fees net to -0.004
// and returns to a debit of 50; an amount stored as text is no amount.
constexpr std::string_view kStatementRows = R"({
  "cloud_chart_of_accounts": [
    {"id":"cash","business_id":"b1","account_code":"1010","name":"Cash","account_type":"asset","normal_balance":"debit"},
    {"id":"bank","business_id":"b1","account_code":"1100","name":"Bank","account_type":"asset","normal_balance":"debit","is_active":false},
    {"id":"loan","business_id":"b1","account_code":"2100","name":"Loan","account_type":"liability","normal_balance":"credit"},
    {"id":"capital","business_id":"b1","account_code":"3000","name":"Capital","account_type":"equity","normal_balance":"credit"},
    {"id":"sales","business_id":"b1","account_code":"4000","name":"Sales","account_type":"revenue","normal_balance":"credit"},
    {"id":"fees","business_id":"b1","account_code":"4100","name":"Fees","account_type":"revenue","normal_balance":"credit"},
    {"id":"returns","business_id":"b1","account_code":"4200","name":"Returns","account_type":"revenue","normal_balance":"credit"},
    {"id":"rent","business_id":"b1","account_code":"5100","name":"Rent","account_type":"expense"},
    {"id":"susp","business_id":"b1","account_code":"9000","name":"Suspense","account_type":"suspense"},
    {"id":"theirs","business_id":"b2","account_code":"1010","account_type":"asset"}],
  "cloud_journal_entries": [
    {"id":"s1","business_id":"b1","entry_date":"2025-01-10","is_posted":true},
    {"id":"s2","business_id":"b1","entry_date":"2025-02-05","is_posted":true},
    {"id":"s3","business_id":"b1","entry_date":"2025-02-20","is_posted":1},
    {"id":"s4","business_id":"b1","entry_date":"2025-03-03","is_posted":true},
    {"id":"s5","business_id":"b1","entry_date":"2025-03-03T18:00:00","is_posted":true},
    {"id":"s6","business_id":"b1","entry_date":"2025-03-10","is_posted":true},
    {"id":"s7","business_id":"b1","entry_date":"2025-03-15","is_posted":true},
    {"id":"s8","business_id":"b1","entry_date":"2025-03-20"},
    {"id":"s9","business_id":"b1","entry_date":"2025-01-01","is_posted":false},
    {"id":"s10","business_id":"b1","entry_date":"2025-03-25","is_posted":true},
    {"id":"x1","business_id":"b2","entry_date":"2025-01-10","is_posted":false}],
  "cloud_journal_lines": [
    {"id":"a1","journal_entry_id":"s1","account_id":"cash","debit":1000},
    {"id":"a2","journal_entry_id":"s1","account_id":"capital","credit":1000},
    {"id":"a3","journal_entry_id":"s2","account_id":"cash","debit":500},
    {"id":"a4","journal_entry_id":"s2","account_id":"sales","credit":500},
    {"id":"a5","journal_entry_id":"s3","account_id":"rent","debit":200},
    {"id":"a6","journal_entry_id":"s3","account_id":"cash","credit":200},
    {"id":"a7","journal_entry_id":"s4","account_id":"cash","debit":100},
    {"id":"a8","journal_entry_id":"s4","account_id":"fees","credit":100},
    {"id":"a9","journal_entry_id":"s5","account_id":"fees","debit":100.004},
    {"id":"a10","journal_entry_id":"s5","account_id":"cash","credit":100.004},
    {"id":"a11","journal_entry_id":"s6","account_id":"returns","debit":50},
    {"id":"a12","journal_entry_id":"s6","account_id":"cash","credit":50},
    {"id":"a13","journal_entry_id":"s7","account_id":"bank","debit":300},
    {"id":"a14","journal_entry_id":"s7","account_id":"loan","credit":300},
    {"id":"a15","journal_entry_id":"s8","account_id":"cash","debit":70},
    {"id":"a16","journal_entry_id":"s8","account_id":"sales","credit":70},
    {"id":"a17","journal_entry_id":"s9","account_id":"cash","debit":9},
    {"id":"a18","journal_entry_id":"s9","account_id":"sales","credit":9},
    {"id":"a19","journal_entry_id":"s10","account_id":"susp","debit":40},
    {"id":"a20","journal_entry_id":"s10","account_id":"cash","credit":40},
    {"id":"a21","journal_entry_id":"x1","account_id":"theirs","debit":3},
    {"id":"a22","journal_entry_id":"s1","account_id":"cash","debit":"500"}]
})";

class BooksStatements : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ledger_rows(conn(), kStatementRows);
  }
  // "code:amount" of each account amount.
  static std::vector<std::string> amounts(const std::vector<AccountAmount>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.code + ":" + plain(a.amount));
    return out;
  }
  // "code Dr|Cr amount" of each trial line.
  static std::vector<std::string> trial(const std::vector<TrialBalanceLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.code + (l.debit != 0 ? " Dr " + plain(l.debit) : " Cr " + plain(l.credit)));
    return out;
  }
  static std::string plain(double v) { return dump_json(Json(v)); }
};

TEST_F(BooksStatements, EverythingPostedWithoutBounds) {
  const StatementFigures f = UNWRAP(statement_figures(conn(), "b1", std::nullopt, std::nullopt));
  // Cash: 1000 + 500 + 100 in, 200 + 100.004 + 50 + 40 out.
  EXPECT_EQ(trial(f.trial), (std::vector<std::string>{"1010 Dr 1210.0", "2100 Cr 300.0", "3000 Cr 1000.0",
                                                      "4000 Cr 500.0", "4200 Dr 50.0", "5100 Dr 200.0", "9000 Dr 40.0"}));
  EXPECT_EQ(f.trial_debit, 1500);
  EXPECT_EQ(f.trial_credit, 1800);  // the put-away bank's 300 left the debit side with it
  EXPECT_EQ(amounts(f.revenue), (std::vector<std::string>{"4000:500.0", "4200:-50.0"}));
  EXPECT_EQ(amounts(f.expenses), (std::vector<std::string>{"5100:200.0"}));
  EXPECT_EQ(f.total_revenue, 450);
  EXPECT_EQ(f.total_expenses, 200);
  EXPECT_EQ(f.net_income, 250);
  EXPECT_EQ(amounts(f.assets), (std::vector<std::string>{"1010:1210.0"}));
  EXPECT_EQ(amounts(f.liabilities), (std::vector<std::string>{"2100:300.0"}));
  EXPECT_EQ(amounts(f.equity), (std::vector<std::string>{"3000:1000.0"}));
  EXPECT_EQ(f.total_assets, 1210);
  EXPECT_EQ(f.total_liabilities, 300);
  EXPECT_EQ(f.earnings_to_date, 250);
  EXPECT_EQ(f.total_equity, 1250);
  EXPECT_EQ(f.unposted, 2);
  ASSERT_FALSE(f.trial.empty());
  EXPECT_EQ(f.trial[0].name, "Cash");
  EXPECT_EQ(f.trial[0].account_type, "asset");
}

TEST_F(BooksStatements, ThePeriodBoundsTheIncomeStatementOnly) {
  // March: the fees that net to nothing and the returns; the balance sheet still covers
  // everything up to the end of March, and unposted counts entries of any date.
  const StatementFigures march = UNWRAP(statement_figures(conn(), "b1", "2025-03-01", "2025-03-31"));
  EXPECT_EQ(amounts(march.revenue), (std::vector<std::string>{"4200:-50.0"}));
  EXPECT_TRUE(march.expenses.empty());
  EXPECT_EQ(march.net_income, -50);
  EXPECT_EQ(march.total_assets, 1210);
  EXPECT_EQ(march.total_equity, 1250);
  EXPECT_EQ(march.unposted, 2);

  const StatementFigures january = UNWRAP(statement_figures(conn(), "b1", std::nullopt, "2025-01-31"));
  EXPECT_EQ(trial(january.trial), (std::vector<std::string>{"1010 Dr 1000.0", "3000 Cr 1000.0"}));
  EXPECT_TRUE(january.revenue.empty());
  EXPECT_EQ(january.total_assets, 1000);
  EXPECT_EQ(january.total_equity, 1000);
  EXPECT_EQ(january.earnings_to_date, 0);

  // A time stamp of 3 March counts by its date at the upper bound.
  const auto rows = UNWRAP(trial_balance_rows(conn(), "b1", "2025-03-03", "2025-03-03"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].code, "1010");
  EXPECT_EQ(rows[0].debit, 100);
  EXPECT_DOUBLE_EQ(rows[0].credit, 100.004);
  EXPECT_EQ(rows[1].code, "4100");
  EXPECT_EQ(rows[1].normal_balance, "credit");
}

class BooksJournalList : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    store_ledger_rows(conn(), R"({
      "cloud_chart_of_accounts": [
        {"id":"cash","business_id":"b1","account_code":"1010","name":"Cash"},
        {"id":"rent","business_id":"b1","account_code":"5100","name":"Rent"}],
      "cloud_journal_entries": [
        {"id":"j1","business_id":"b1","entry_date":"2024-03-01","created_at":"2024-03-01T08:00:00Z","source_type":"manual"},
        {"id":"j2","business_id":"b1","entry_date":"2024-03-31T09:00","created_at":"2024-03-31T09:00:00Z"},
        {"id":"j3","business_id":"b1","entry_date":"2024-03-31","created_at":"2024-03-31T10:00:00Z"},
        {"id":"j4","business_id":"b1","entry_date":"2024-03-31","created_at":"2024-03-31T12:00:00Z"},
        {"id":"j5","business_id":"b1","entry_date":"2024-04-02","created_at":"2024-04-02T08:00:00Z","source_type":"expense_payment"},
        {"id":"o1","business_id":"b2","entry_date":"2024-03-15"}],
      "cloud_journal_lines": [
        {"id":"k1","journal_entry_id":"j1","account_id":"rent","debit":10,"line_order":2,"account_code":"stale"},
        {"id":"k2","journal_entry_id":"j1","account_id":"ghost","credit":10,"line_order":1},
        {"id":"k3","journal_entry_id":"j5","account_id":"cash","credit":4},
        {"id":"k4","journal_entry_id":"j5","account_id":"rent","debit":4,"line_order":1,"business_id":"b1"}]
    })");
  }
  std::vector<std::string> ids(const JournalFilter& filter) {
    std::vector<std::string> out;
    for (const auto& e : UNWRAP(journal_entries_rows(conn(), "b1", filter))) out.push_back(e.entry["id"].get<std::string>());
    return out;
  }
};

TEST_F(BooksJournalList, EntriesNewestFirstByTheirConditions) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    JournalFilter filter;
    V ids;
  };
  const std::vector<Case> cases = {
      {"everything", {}, V{"j5", "j2", "j4", "j3", "j1"}},
      // 2024-03-31T09:00 sorts after the upper bound 2024-03-31.
      {"both dates", {"2024-03-01T00:00:00", "2024-03-31", {}, {}, {}, {}}, V{"j4", "j3", "j1"}},
      {"from alone sets no date condition", {"2024-04-01", {}, {}, {}, {}, {}}, V{"j5", "j2", "j4", "j3", "j1"}},
      {"to alone sets none either", {{}, "2024-01-01", {}, {}, {}, {}}, V{"j5", "j2", "j4", "j3", "j1"}},
      {"source", {{}, {}, {}, "manual", {}, {}}, V{"j1"}},
      {"empty texts are no condition", {"", "", "", "", "", {}}, V{"j5", "j2", "j4", "j3", "j1"}},
      {"one entry", {{}, {}, {}, {}, "j3", {}}, V{"j3"}},
      {"a line on the account", {{}, {}, "rent", {}, {}, {}}, V{"j5", "j1"}},
      {"limit", {{}, {}, {}, {}, {}, 2}, V{"j5", "j2"}},
      {"the largest limit", {{}, {}, {}, {}, {}, std::numeric_limits<std::uint64_t>::max()}, V{"j5", "j2", "j4", "j3", "j1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(c.filter), c.ids) << c.what;
}

TEST_F(BooksJournalList, LinesInOrderNamedFromTheChart) {
  const auto rows = UNWRAP(journal_entries_rows(conn(), "b1", JournalFilter{{}, {}, "cash", {}, {}, {}}));
  ASSERT_EQ(rows.size(), 1u);
  // All the entry's lines, not only the one on the account, whether a line carries a business or
  // not; a missing line_order counts as 0.
  ASSERT_EQ(rows[0].lines.size(), 2u);
  EXPECT_EQ(rows[0].lines[0]["id"], "k3");
  EXPECT_EQ(rows[0].lines[0]["account_name"], "Cash");
  EXPECT_EQ(rows[0].lines[1]["account_code"], "5100");

  const auto j1 = UNWRAP(journal_entries_rows(conn(), "b1", JournalFilter{{}, {}, {}, {}, "j1", {}}));
  ASSERT_EQ(j1.size(), 1u);
  EXPECT_EQ(j1[0].lines[0], Json::parse(R"({"id":"k2","journal_entry_id":"j1","account_id":"ghost","credit":10,"line_order":1})"));
  EXPECT_EQ(j1[0].lines[1]["account_code"], "5100");  // the chart's code replaces the stored one
  EXPECT_EQ(j1[0].lines[1]["account_name"], "Rent");
}

TEST_F(BooksJournalList, AtMostThreeHundredEntriesEachWithEveryLine) {
  auto tx = UNWRAP(Tx::begin(conn()));
  for (int i = 0; i < 300; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_journal_entries",
                      {{"id", "old" + std::to_string(i)}, {"business_id", "b1"}, {"entry_date", "2020-01-01"}}));
  }
  for (int i = 0; i < 201; ++i) {
    UNWRAP(upsert_row(conn(), "cloud_journal_lines",
                      {{"id", "m" + std::to_string(i)}, {"journal_entry_id", "j5"}, {"line_order", 300 - i}}));
  }
  UNWRAP(tx.commit());
  const auto rows = UNWRAP(journal_entries_rows(conn(), "b1", {}));
  ASSERT_EQ(rows.size(), 300u);
  EXPECT_EQ(rows[0].entry["id"], "j5");
  // An entry's lines are shown whole, however many: its debits and credits must balance.
  ASSERT_EQ(rows[0].lines.size(), 203u);
  EXPECT_EQ(rows[0].lines[0]["id"], "k3");  // no line_order: first
  EXPECT_EQ(rows[0].lines[1]["id"], "k4");  // line_order 1
  EXPECT_EQ(rows[0].lines[2]["id"], "m200");
  EXPECT_EQ(rows[0].lines.back()["id"], "m0");
}

}  // namespace
}  // namespace pos::test
