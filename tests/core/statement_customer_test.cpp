// The customer statement: entries in date order, the period, balances, ageing and the till side.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/books/customer_statement.hpp"

namespace pos {
namespace {

// The day nearly every test here passes as today. Ageing counts days back from it, so moving it
// shifts the expected buckets and the dates that fall back to today.
constexpr std::string_view kToday = "2024-05-15";

// The shown part of a line, for comparing whole statements at a glance.
struct Shown {
  std::string date;
  std::string reference;
  std::string kind;
  // A charge fills amount and leaves paid at 0, a payment does the reverse, and balance is the
  // running total after the line.
  double amount;
  double paid;
  double balance;
  // Compares the doubles exactly, so an expected amount has to be the very double the rounding
  // yields, not one that is merely close.
  bool operator==(const Shown&) const = default;
};

// Lets a failed comparison print its lines as text. It sits in the unnamed namespace because Shown
// does, and argument-dependent lookup searches the namespace of the type.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{" << s.date << ", " << s.reference << ", " << s.kind << ", " << s.amount << ", " << s.paid << ", "
            << s.balance << "}";
}

}  // namespace

// Stands directly in pos, between two unnamed namespaces, because StatementAgeing belongs to pos
// and argument-dependent lookup does not follow the implicit using directive of an unnamed
// namespace. Moved inside one, it would compile but googletest would no longer find it and would
// print raw bytes.
void PrintTo(const StatementAgeing& a, std::ostream* os) {
  *os << "{" << a.current << ", " << a.d1_30 << ", " << a.d31_60 << ", " << a.d61_90 << ", " << a.d90_plus << "}";
}

namespace {

// Copies the lines in statement order and leaves out due_date, id and sale, so a test that depends
// on those has to check them on data.lines itself.
std::vector<Shown> shown(const StatementData& data) {
  std::vector<Shown> out;
  for (const auto& l : data.lines) out.push_back({l.date, l.reference, l.kind, l.amount, l.paid, l.balance});
  return out;
}

// Tests change rows_ and then call build(), which works the statement out again from the rows as
// they are at that moment. One test can therefore build several times and compare the outcomes.
class StatementBuild : public ::testing::Test {
 protected:
  // The starting point is a business in MVR and a customer without an outstanding_balance, which
  // counts as a stored balance of 0.
  StatementBuild() {
    rows_.currency = "MVR";
    rows_.customer = Json{{"id", "c1"}, {"name", "Aisha"}};
  }
  // Leaving out a bound passes nullopt: without a start the whole history shows, and without an
  // end the period runs to kToday.
  StatementData build(std::optional<std::string_view> from = std::nullopt,
                      std::optional<std::string_view> to = std::nullopt) {
    return build_customer_statement(rows_, from, to, kToday);
  }
  // Json::parse throws on malformed text, so a typing slip in a fixture fails the test instead of
  // quietly giving an empty invoice.
  static Json invoice(const char* json) { return Json::parse(json); }

  // googletest creates a new fixture object for each test, so edits to these rows last until the
  // end of one test and never reach the next.
  CustomerLedgerRows rows_;
};

TEST_F(StatementBuild, EmptyAccount) {
  const StatementData data = build();
  EXPECT_TRUE(data.lines.empty());
  EXPECT_EQ(data.currency, "MVR");
  EXPECT_EQ(data.base_currency, "MVR");
  // A rate is given when the statement is in a foreign currency; in the business currency it stays
  // empty rather than 1.
  EXPECT_EQ(data.rate, std::nullopt);
  EXPECT_EQ(data.from, std::nullopt);
  // The two missing bounds are treated differently: the start stays empty, while the end is filled
  // in with today.
  EXPECT_EQ(data.to, kToday);
  EXPECT_EQ(data.date, kToday);
  EXPECT_EQ(data.customer, rows_.customer);
  EXPECT_EQ(data.opening_balance, 0);
  EXPECT_EQ(data.closing_balance, 0);
  EXPECT_EQ(data.ageing, StatementAgeing{});
  EXPECT_EQ(data.amount_due, 0);

  // A blank currency falls back to MVR, and a padded one is trimmed before use.
  rows_.currency = "  ";
  EXPECT_EQ(build().currency, "MVR");
  rows_.currency = " USD ";
  EXPECT_EQ(build().base_currency, "USD");
}

// With no documents to account for it, the whole stored balance of 25 becomes one opening line
// dated today. That line counts as a sale but has no id, since no stored document stands behind
// it.
TEST_F(StatementBuild, OutstandingBalanceAloneOpensTheStatement) {
  rows_.customer["outstanding_balance"] = 25;
  const StatementData data = build();
  ASSERT_EQ(data.lines.size(), 1u);
  EXPECT_EQ(shown(data)[0], (Shown{std::string(kToday), "", "Opening balance", 25, 0, 25}));
  EXPECT_TRUE(data.lines[0].sale);
  EXPECT_EQ(data.lines[0].id, std::nullopt);
  EXPECT_EQ(data.closing_balance, 25);
  EXPECT_EQ(data.ageing.current, 25);
  EXPECT_EQ(data.till_balance, 25);
  EXPECT_EQ(data.amount_due, 25);

  // A stored balance below zero opens nothing, and the till balance stops at 0 instead of going to
  // -40.
  rows_.customer["outstanding_balance"] = -40;
  EXPECT_TRUE(build().lines.empty());
  EXPECT_EQ(build().till_balance, 0);
}

// The invoice of 1 March lies before the start of 5 March, so its 100 moves into the opening
// balance and just the payment shows: 100 - 40 = 60.
TEST_F(StatementBuild, InvoiceWithAPaymentInsideThePeriod) {
  rows_.invoices = {invoice(R"({"id":"i1","invoice_number":"INV-0001","issue_date":"2024-03-01","total":100,
                               "due_date":"2024-03-31","amount_paid":40,"balance_due":60,"currency":"MVR"})")};
  rows_.invoice_payments = {
      Json::parse(R"({"id":"p1","invoice_id":"i1","amount":40,"method":"card","paid_at":"2024-03-10T09:00:00Z"})")};
  const StatementData data = build("2024-03-05");
  EXPECT_EQ(data.opening_balance, 100);
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-03-10", "INV-0001", "Payment \u00B7 Card", 0, 40, 60}}));
  // A payment line carries the id of the invoice it pays, not the payment's own id p1.
  EXPECT_EQ(data.lines[0].id, "i1");
  EXPECT_FALSE(data.lines[0].sale);
  EXPECT_EQ(data.from, "2024-03-05");
  EXPECT_EQ(data.closing_balance, 60);
  EXPECT_EQ(data.invoices_due, 60);
  // From the due date of 31 March to 15 May is 45 days, which puts the open 60 in the 31 to 60 day
  // bucket.
  EXPECT_EQ(data.ageing, (StatementAgeing{0, 0, 60, 0, 0}));
  EXPECT_EQ(data.amount_due, 60);

  // Without a start, the invoice line shows with its due date.
  const StatementData whole = build();
  ASSERT_EQ(whole.lines.size(), 2u);
  EXPECT_EQ(shown(whole)[0], (Shown{"2024-03-01", "INV-0001", "Invoice", 100, 0, 100}));
  EXPECT_EQ(whole.lines[0].due_date, "2024-03-31");
  EXPECT_EQ(whole.lines[1].due_date, std::nullopt);
}

// With no payment rows to show, the paid amount of 100 becomes a single payment line without a
// method, dated by updated_at. The figures disagree on purpose: the lines run down to 0 while
// balance_due says 60.
TEST_F(StatementBuild, PaidAmountWithoutPaymentRows) {
  rows_.invoices = {invoice(R"({"id":"i1","invoice_number":"INV-0001","issue_date":"2024-03-01","total":100,
                               "due_date":"2024-03-31","amount_paid":100,"balance_due":60,
                               "updated_at":"2024-03-20T08:00:00Z"})")};
  const StatementData data = build();
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-03-01", "INV-0001", "Invoice", 100, 0, 100},
                                             {"2024-03-20", "INV-0001", "Payment", 0, 100, 0}}));
  // The stored balance decides what is still open.
  EXPECT_EQ(data.invoices_due, 60);
}

// The payments inside the invoice and the stored rows together explain amount_paid and may not
// exceed it. The text entry and the zero amount are skipped; 20 and 10 leave 70 - 30 = 40, so the
// last payment of 80 is cut to 40 and the lines end at the balance_due of 30.
TEST_F(StatementBuild, InvoiceOwnPaymentsExplainThePaidAmount) {
  rows_.invoices = {invoice(R"({"id":"i1","invoice_number":"INV-7","issue_date":"2024-04-01","total":100,
      "amount_paid":70,"balance_due":30,"updated_at":"2024-04-09T08:00:00Z",
      "payments":[{"amount":20,"method":"cash","date":"2024-04-02"},"junk",{"amount":0,"method":"card"},
                  {"amount":80,"label":"bank_transfer","paid_at":"2024-04-05T08:00:00Z"}]})")};
  rows_.invoice_payments = {Json::parse(R"({"id":"p1","invoice_id":"i1","amount":10,"paid_at":"2024-04-03"})")};
  EXPECT_EQ(shown(build()), (std::vector<Shown>{{"2024-04-01", "INV-7", "Invoice", 100, 0, 100},
                                                {"2024-04-02", "INV-7", "Payment \u00B7 Cash", 0, 20, 80},
                                                {"2024-04-03", "INV-7", "Payment", 0, 10, 70},
                                                {"2024-04-05", "INV-7", "Payment \u00B7 Bank transfer", 0, 40, 30}}));
}

// On a shared day the order is opening balance, charges, then payments. With payments first, the
// running balance would dip although nothing had been charged yet.
TEST_F(StatementBuild, ChargesComeFirstOnADay) {
  rows_.invoices = {invoice(R"({"id":"i1","invoice_number":"INV-1","issue_date":"2024-04-01","total":50,"amount_paid":50})")};
  rows_.invoice_payments = {Json::parse(R"({"id":"p1","invoice_id":"i1","amount":50,"paid_at":"2024-04-01"})")};
  rows_.customer_payments = {Json::parse(R"({"id":"cp1","amount":5,"received_at":"2024-03-31T20:00:00Z"})")};
  // The Maldives are five hours ahead of UTC, so the payment received at 20:00Z on 31 March falls
  // at 01:00 on 1 April and joins the invoice's day.
  rows_.timezone = "Indian/Maldives";
  // The 5 paid on account brought the stored balance down to 0, so 5 was owed before it.
  EXPECT_EQ(shown(build()), (std::vector<Shown>{{"2024-04-01", "", "Opening balance", 5, 0, 5},
                                                {"2024-04-01", "INV-1", "Invoice", 50, 0, 55},
                                                {"2024-04-01", "INV-1", "Payment", 0, 50, 5},
                                                {"2024-04-01", "", "Payment on account", 0, 5, 0}}));
}

// The end of the period limits the lines and the closing balance, but not what is due: INV-2 of 10
// May has no line, yet its 30 counts in invoices_due and amount_due.
TEST_F(StatementBuild, InvoiceAfterThePeriodStillOwes) {
  rows_.invoices = {
      invoice(R"({"id":"i1","invoice_number":"INV-1","issue_date":"2024-04-01","total":50,"due_date":"2024-04-10"})"),
      invoice(R"({"id":"i2","invoice_number":"INV-2","issue_date":"2024-05-10","total":30,"due_date":"2024-06-10"})")};
  const StatementData data = build(std::nullopt, "2024-04-30");
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-04-01", "INV-1", "Invoice", 50, 0, 50}}));
  EXPECT_EQ(data.to, "2024-04-30");
  EXPECT_EQ(data.closing_balance, 50);
  EXPECT_EQ(data.invoices_due, 80);
  // Ages run to today and not to the end of the period. INV-1, due 10 April, is 35 days late on 15
  // May; measured at 30 April it would be 20 days and land one bucket earlier. INV-2 is not due
  // until June, so its 30 is current.
  EXPECT_EQ(data.ageing, (StatementAgeing{30, 0, 50, 0, 0}));
  EXPECT_EQ(data.amount_due, 80);
}

TEST_F(StatementBuild, AgeingBuckets) {
  // Each pair of dates straddles a bucket edge, in days before 15 May: 0 is current, 1 and 30
  // share a bucket, then 31 and 60, then 61 and 90, and 91 is the last. February has 29 days in
  // 2024, which makes 15 February exactly 90. A due date that does not read counts as current.
  const std::pair<const char*, StatementAgeing> cases[] = {
      {"2024-05-15", {10, 0, 0, 0, 0}}, {"2024-06-01", {10, 0, 0, 0, 0}}, {"2024-05-14", {0, 10, 0, 0, 0}},
      {"2024-04-15", {0, 10, 0, 0, 0}}, {"2024-04-14", {0, 0, 10, 0, 0}}, {"2024-03-16", {0, 0, 10, 0, 0}},
      {"2024-03-15", {0, 0, 0, 10, 0}}, {"2024-02-15", {0, 0, 0, 10, 0}}, {"2024-02-14", {0, 0, 0, 0, 10}},
      {"soon", {10, 0, 0, 0, 0}},
  };
  for (const auto& [due, ageing] : cases) {
    rows_.invoices = {Json{{"id", "i1"}, {"issue_date", "2024-01-01"}, {"total", 10}, {"due_date", due}}};
    EXPECT_EQ(build().ageing, ageing) << due;
  }
  // Without a due date an invoice ages from its own date.
  rows_.invoices = {Json{{"id", "i1"}, {"issue_date", "2024-01-01"}, {"total", 10}}};
  // From 1 January to 15 May is 135 days, past the last edge of 90.
  EXPECT_EQ(build().ageing, (StatementAgeing{0, 0, 0, 0, 10}));
  // A today that does not read ages everything as current.
  rows_.invoices = {Json{{"id", "i1"}, {"issue_date", "2024-01-01"}, {"total", 10}, {"due_date", "2024-01-02"}}};
  EXPECT_EQ(build_customer_statement(rows_, std::nullopt, std::nullopt, "today").ageing, (StatementAgeing{10, 0, 0, 0, 0}));
}

// Cents as the front end and the cloud round them: the value times 100, rounded, over 100, in plain
// doubles. 1.005 and 0.285 are stored just below their halves, so they round down.
TEST_F(StatementBuild, CentsRoundedAsTheFrontEndRoundsThem) {
  // The due dates put the invoices in separate buckets, 14 and 75 days late, so each rounded
  // amount can be seen alone in the ageing.
  rows_.invoices = {invoice(R"({"id":"i1","invoice_number":"INV-1","issue_date":"2024-05-01","total":1.005,
                               "due_date":"2024-05-01"})"),
                    invoice(R"({"id":"i2","invoice_number":"INV-2","issue_date":"2024-05-02","total":0.285,
                               "due_date":"2024-03-01"})")};
  const StatementData data = build();
  ASSERT_EQ(data.lines.size(), 2u);
  EXPECT_EQ(data.lines[0].amount, 1.0);
  EXPECT_EQ(data.lines[0].balance, 1.0);
  EXPECT_EQ(data.lines[1].amount, 0.28);
  // The balance adds up the unrounded amounts and rounds the sum: 1.005 + 0.285 = 1.29. Adding the
  // amounts already rounded, 1.0 and 0.28, would give 1.28.
  EXPECT_EQ(data.lines[1].balance, 1.29);
  EXPECT_EQ(data.ageing, (StatementAgeing{0, 1.0, 0, 0.28, 0}));
  EXPECT_EQ(data.closing_balance, 1.29);
  EXPECT_EQ(data.invoices_due, 1.29);
  EXPECT_EQ(data.amount_due, 1.29);
}

// A customer payment shows on account only for the part that no invoice payment took from it. The
// link customer_payment_id gives all 60 of cp1 to the invoice, so it adds no second line; without
// that link the 60 would be credited twice.
TEST_F(StatementBuild, PaymentsOnAccountNotSpreadOverInvoices) {
  rows_.invoices = {invoice(R"({"id":"i1","issue_date":"2024-04-01","total":100,"amount_paid":60})")};
  rows_.invoice_payments = {
      Json::parse(R"({"id":"p1","invoice_id":"i1","amount":60,"customer_payment_id":"cp1","paid_at":"2024-04-02"})")};
  // The method "other" adds no word to the kind. The 2 USD of cp3 are converted at its own rate, 2
  // x 15.5 = 31, and its day comes from created_at because received_at is missing; with cp2 that
  // makes 15 + 31 = 46 on account.
  rows_.customer_payments = {
      Json::parse(R"({"id":"cp1","amount":60,"received_at":"2024-04-02","method":"cash"})"),
      Json::parse(R"({"id":"cp2","amount":15,"received_at":"2024-04-03","method":"other","reference":"R-9"})"),
      Json::parse(R"({"id":"cp3","amount":2,"currency":"USD","exchange_rate":15.5,"created_at":"2024-04-04",
                      "payment_method":"card"})")};
  // The 46 paid on account (cp1 went to the invoice) were owed before: the lines end at what is
  // owed, the invoice's 40 and a stored balance of 0.
  const StatementData data = build();
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-04-01", "", "Opening balance", 46, 0, 46},
                                             {"2024-04-01", "", "Invoice", 100, 0, 146},
                                             {"2024-04-02", "", "Payment", 0, 60, 86},
                                             {"2024-04-03", "R-9", "Payment on account", 0, 15, 71},
                                             {"2024-04-04", "", "Payment on account \u00B7 Card", 0, 31, 40}}));
  EXPECT_EQ(data.closing_balance, data.amount_due);
  // The open 40 ages from the invoice's own date, 44 days back. The opening 46 is not in the
  // current bucket, since the payments on account have already used it up.
  EXPECT_EQ(data.ageing, (StatementAgeing{0, 0, 40, 0, 0}));
}

// When the invoices share one foreign currency and nothing is owed at the till, the statement is
// written in that currency. The code is trimmed first, so " USD" and "USD" count as the same.
TEST_F(StatementBuild, ForeignCurrencyStatement) {
  rows_.invoices = {
      invoice(R"({"id":"i1","issue_date":"2024-04-01","total":100,"currency":"USD","exchange_rate":15.4})"),
      invoice(R"({"id":"i2","issue_date":"2024-04-05","total":50,"currency":" USD","exchange_rate":15.5,
                  "amount_paid":10,"balance_due":40})")};
  rows_.customer_payments = {Json::parse(R"({"id":"cp1","amount":310,"received_at":"2024-04-06"})"),
                             Json::parse(R"({"id":"cp2","amount":5,"currency":"USD","received_at":"2024-04-07"})")};
  const StatementData usd = build();
  EXPECT_EQ(usd.currency, "USD");
  EXPECT_EQ(usd.base_currency, "MVR");
  // The latest invoice sets the rate, 15.5 and not 15.4. It turns the 310 MVR paid on account into
  // 310 / 15.5 = 20 USD, while the 5 already in USD stays 5.
  EXPECT_EQ(usd.rate, 15.5);
  EXPECT_EQ(shown(usd), (std::vector<Shown>{{"2024-04-01", "", "Invoice", 100, 0, 100},
                                            {"2024-04-05", "", "Invoice", 50, 0, 150},
                                            {"2024-04-05", "", "Payment", 0, 10, 140},
                                            {"2024-04-06", "", "Payment on account", 0, 20, 120},
                                            {"2024-04-07", "", "Payment on account", 0, 5, 115}}));
  // The amount due is the open invoices, 100 + 40. Payments on account lower the running balance
  // to 115 but are not taken off here.
  EXPECT_EQ(usd.invoices_due, 140);
  EXPECT_EQ(usd.amount_due, 140);

  // A stored balance owed at the till keeps the statement in the business currency.
  rows_.customer["outstanding_balance"] = 0.01;
  const StatementData mvr = build();
  EXPECT_EQ(mvr.currency, "MVR");
  EXPECT_EQ(mvr.rate, std::nullopt);
  // Before the 310 and 5 paid on account, 315.01 was owed.
  EXPECT_EQ(mvr.lines[0].kind, "Opening balance");
  // The 5 USD payment has no exchange rate of its own and counts at 1, hence 310 + 5 + 0.01.
  EXPECT_EQ(mvr.lines[0].amount, 315.01);
  // Each invoice is converted at its own rate: 100 x 15.4 = 1540 and 50 x 15.5 = 775. Of the
  // second, 40 x 15.5 = 620 is still open.
  EXPECT_EQ(mvr.lines[1].amount, 1540);
  EXPECT_EQ(mvr.lines[2].amount, 775);
  EXPECT_EQ(mvr.invoices_due, 1540 + 620);

  // An open sale on account has the same effect as a stored balance, even when the customer row
  // holds no balance at all.
  rows_.customer.erase("outstanding_balance");
  rows_.transactions = {Json::parse(R"({"id":"t1","created_at":"2024-04-02T10:00:00Z","total":10,
                                        "payments":[{"method":"credit","amount":10}],"balance_due":10})")};
  EXPECT_EQ(build().currency, "MVR");

  // A rate missing on the latest invoice counts as 1.
  rows_.transactions.clear();
  // Clearing the sale has brought the statement back to USD. The rate of the earlier invoice,
  // 15.4, is not used in place of the missing one.
  rows_.invoices[1].erase("exchange_rate");
  EXPECT_EQ(build().rate, 1.0);
}

// Drafts, quotations, deleted and cancelled documents are left out. The status is compared as
// stored, without trimming, so " draft" with its leading space still counts as an invoice.
TEST_F(StatementBuild, DocumentsThatDoNotCount) {
  rows_.invoices = {invoice(R"({"id":"i1","issue_date":"2024-04-01","total":10,"status":" draft"})"),
                    invoice(R"({"id":"i2","issue_date":"2024-04-02","total":20,"status":"draft"})"),
                    invoice(R"({"id":"i3","issue_date":"2024-04-03","total":30,"type":"quotation"})"),
                    invoice(R"({"id":"i4","issue_date":"2024-04-04","total":40,"deleted_at":"2024-04-05"})"),
                    invoice(R"({"id":"i5","issue_date":"2024-04-05","total":50,"status":"cancelled"})")};
  // A payment has to belong to a counted invoice and must not be reversed. The first row pays the
  // draft i2 and the second was taken back, so i1 keeps its full 10.
  rows_.invoice_payments = {Json::parse(R"({"id":"p1","invoice_id":"i2","amount":20,"paid_at":"2024-04-02"})"),
                            Json::parse(R"({"id":"p2","invoice_id":"i1","amount":5,"paid_at":"2024-04-02",
                                            "reversed_at":"2024-04-03"})")};
  const StatementData data = build();
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-04-01", "", "Invoice", 10, 0, 10}}));
  EXPECT_EQ(data.invoices_due, 10);
}

// The opening balance takes in what lies before the start, here the invoice of 1 April, and with
// no lines after it the closing balance is the same 10. The invoice of 20 April is in neither.
TEST_F(StatementBuild, StartAfterEndShowsNothing) {
  rows_.invoices = {invoice(R"({"id":"i1","issue_date":"2024-04-01","total":10})"),
                    invoice(R"({"id":"i2","issue_date":"2024-04-20","total":5})")};
  const StatementData data = build("2024-04-15", "2024-04-10");
  EXPECT_TRUE(data.lines.empty());
  EXPECT_EQ(data.opening_balance, 10);
  EXPECT_EQ(data.closing_balance, 10);
}

TEST_F(StatementBuild, InvoicesSortByTheirLocalDay) {
  // Sorted by raw timestamp, B at 20:00Z on 1 April would come before A. At UTC+5 it is 01:00 on 2
  // April, so the order has to come from the converted day.
  rows_.timezone = "Indian/Maldives";
  rows_.invoices = {invoice(R"({"id":"a","invoice_number":"A","created_at":"2024-04-02T01:00:00Z","total":1})"),
                    invoice(R"({"id":"b","invoice_number":"B","created_at":"2024-04-01T20:00:00Z","total":2})"),
                    invoice(R"({"id":"c","invoice_number":"C","issue_date":"2024-04-02","total":3})")};
  const StatementData data = build();
  ASSERT_EQ(data.lines.size(), 3u);
  // B is on 2 April in the Maldives: the three share a day and keep their stored order.
  EXPECT_EQ(data.lines[0].reference, "A");
  EXPECT_EQ(data.lines[1].reference, "B");
  EXPECT_EQ(data.lines[1].date, "2024-04-02");
  EXPECT_EQ(data.lines[2].reference, "C");
}

TEST(StatementPaymentKind, MethodWords) {
  // The first usable text among label, payment_method and method names the payment; the number 5
  // as a label is passed over. Blank text and "other" in any letter case add nothing. Underscores
  // become spaces and the first letter is raised, where one letter may become two: the sharp s,
  // which the JSON parser decodes from its escape, turns into SS.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "Payment"},
      {R"({"method":"  "})", "Payment"},
      {R"({"method":"Other"})", "Payment"},
      {R"({"method":"OTHER"})", "Payment"},
      {R"({"method":"bank_transfer"})", "Payment \u00B7 Bank transfer"},
      {R"({"method":" card "})", "Payment \u00B7 Card"},
      {R"({"label":"Gift voucher","payment_method":"cash","method":"card"})", "Payment \u00B7 Gift voucher"},
      {R"({"label":5,"payment_method":"cash","method":"card"})", "Payment \u00B7 Cash"},
      {R"({"method":"\u00DFtore"})", "Payment \u00B7 SStore"},
  };
  for (const auto& [payment, kind] : cases) EXPECT_EQ(payment_kind_text("Payment", Json::parse(payment)), kind) << payment;
}

// Adds till sales to the same fixture, so these tests can mix them with invoices and the stored
// balance.
class StatementTill : public StatementBuild {
 protected:
  // Appends rather than replaces, so the sales of one test pile up in call order.
  void sale(const char* json) { rows_.transactions.push_back(Json::parse(json)); }
};

// The part of the sale put on credit, 70 of 100, is what enters the statement; the 30 in cash
// never was a debt. The stored balance of 70 is fully explained by this sale, so no opening line
// is added.
TEST_F(StatementTill, SaleOnAccountStillOwed) {
  sale(R"({"id":"t1","transaction_number":"T-1","created_at":"2024-04-01T10:00:00Z","total":100,"balance_due":70,
           "payments":[{"method":"cash","amount":30},{"method":"credit","amount":70}]})");
  rows_.customer["outstanding_balance"] = 70;
  const StatementData data = build();
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-04-01", "T-1", "Sale on account", 70, 0, 70}}));
  EXPECT_TRUE(data.lines[0].sale);
  EXPECT_EQ(data.lines[0].id, "t1");
  EXPECT_EQ(data.ageing.d31_60, 70);
  EXPECT_EQ(data.amount_due, 70);
  EXPECT_EQ(data.till_balance, 70);
}

// Of the 70 on credit 20 is still due, so 50 was settled. The cash of 20 April accounts for that
// 50 exactly, and the 30 handed over at the sale gets no line.
TEST_F(StatementTill, LaterPaymentSettlesPartOfTheSale) {
  sale(R"({"id":"t1","transaction_number":"T-1","created_at":"2024-04-01T10:00:00Z","total":100,"balance_due":20,
           "payments":[{"method":"cash","amount":30},{"method":"credit","amount":70},
                       {"method":"cash","amount":50,"paid_at":"2024-04-20T09:00:00Z"}]})");
  rows_.customer["outstanding_balance"] = 20;
  const StatementData data = build();
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-04-01", "T-1", "Sale on account", 70, 0, 70},
                                             {"2024-04-20", "T-1", "Payment \u00B7 Cash", 0, 50, 20}}));
  EXPECT_EQ(data.ageing.d31_60, 20);
  EXPECT_EQ(data.closing_balance, 20);
}

// A missing balance_due means nothing is owed, so all 70 must have been settled. The cash explains
// 30 of it on the day of the sale, and the remaining 40 becomes a payment without a method, dated
// by updated_at.
TEST_F(StatementTill, SaleWithoutABalanceWasSettled) {
  sale(R"({"id":"t1","transaction_number":"T-1","created_at":"2024-04-01T10:00:00Z","updated_at":"2024-04-25T10:00:00Z",
           "total":100,"payments":[{"method":"cash","amount":30},{"method":"credit","amount":70}]})");
  const StatementData data = build();
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-04-01", "T-1", "Sale on account", 70, 0, 70},
                                             {"2024-04-01", "T-1", "Payment \u00B7 Cash", 0, 30, 40},
                                             {"2024-04-25", "T-1", "Payment", 0, 40, 0}}));
  EXPECT_EQ(data.ageing, StatementAgeing{});
}

// A negative credit amount is a return: it shows as 20 in the paid column rather than as a charge
// of -20.
TEST_F(StatementTill, ReturnOntoTheAccount) {
  sale(R"({"id":"t1","transaction_number":"R-1","created_at":"2024-04-01T10:00:00Z","total":-20,
           "payments":[{"method":"credit","amount":-20}]})");
  rows_.customer["outstanding_balance"] = 0;
  const StatementData data = build();
  // The return is not explained by a stored balance of 0, so an opening balance makes up for it.
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-04-01", "", "Opening balance", 20, 0, 20},
                                             {"2024-04-01", "R-1", "Return", 0, 20, 0}}));
  // An opening balance ages as current whatever its date; this one is dated 1 April, and by that
  // day it would sit in the 31 to 60 day bucket.
  EXPECT_EQ(data.ageing.current, 20);
}

// Each sale drops out for its own reason: cancelled, deleted, a credit below half a cent, the
// method "Credit" where the match is case-sensitive, and payments stored as an object instead of a
// list.
TEST_F(StatementTill, SalesThatLeaveNoTrace) {
  sale(R"({"id":"t1","status":"cancelled","created_at":"2024-04-01","payments":[{"method":"credit","amount":70}]})");
  sale(R"({"id":"t2","deleted_at":"2024-04-02","created_at":"2024-04-01","payments":[{"method":"credit","amount":70}]})");
  sale(R"({"id":"t3","created_at":"2024-04-01","payments":[{"method":"credit","amount":0.004}]})");
  sale(R"({"id":"t4","created_at":"2024-04-01","payments":[{"method":"Credit","amount":50}]})");
  sale(R"({"id":"t5","created_at":"2024-04-01","payments":{"method":"credit","amount":50}})");
  EXPECT_TRUE(build().lines.empty());
  // next_till_credit moves the start of the span past the sales it has read. Finding no credit in
  // any of the five it returns nullopt and leaves the span empty, which is how a caller knows to
  // stop.
  std::span<const Json> unread(rows_.transactions);
  EXPECT_EQ(next_till_credit(unread), std::nullopt);
  EXPECT_TRUE(unread.empty());
}

// The rate comes from the sale's two totals when both are usable: 3084 / 200 = 15.42, so 100 on
// credit is 1542. A base total of 0 gives no rate and t2 counts at 1. With a total of 0, t3 falls
// back to exchange_rate, which is read even as text: 1 x 15.
TEST_F(StatementTill, RateOfTheSale) {
  sale(R"({"id":"t1","created_at":"2024-04-01","total":200,"base_currency_total":3084,"balance_due":100,
           "payments":[{"method":"credit","amount":100},{"method":"cash","amount":100}]})");
  sale(R"({"id":"t2","created_at":"2024-04-02","total":200,"base_currency_total":0,"balance_due":10,
           "payments":[{"method":"credit","amount":10}]})");
  sale(R"({"id":"t3","created_at":"2024-04-03","total":0,"exchange_rate":"15","balance_due":1,
           "payments":[{"method":"credit","amount":1}]})");
  const StatementData data = build();
  ASSERT_GE(data.lines.size(), 3u);
  EXPECT_EQ(data.lines[0].amount, 1542);
  EXPECT_EQ(data.lines[1].amount, 10);
  EXPECT_EQ(data.lines[2].amount, 15);
}

// The stored balance covers the till and not the invoices, so the opening line is 150 - 70 = 80
// and the invoice's 10 comes on top, for 160 due. The opening line takes the day of the sale and
// goes ahead of the invoice on that day.
TEST_F(StatementTill, OpeningBalanceExplainsTheRestOfTheStoredBalance) {
  rows_.invoices = {invoice(R"({"id":"i1","invoice_number":"INV-1","issue_date":"2024-04-03","total":10})")};
  sale(R"({"id":"t1","transaction_number":"T-1","created_at":"2024-04-03T10:00:00Z","total":70,"balance_due":70,
           "payments":[{"method":"credit","amount":70}]})");
  rows_.customer["outstanding_balance"] = 150;
  StatementData data = build();
  EXPECT_EQ(shown(data), (std::vector<Shown>{{"2024-04-03", "", "Opening balance", 80, 0, 80},
                                             {"2024-04-03", "INV-1", "Invoice", 10, 0, 90},
                                             {"2024-04-03", "T-1", "Sale on account", 70, 0, 160}}));
  EXPECT_TRUE(data.lines[0].sale);
  EXPECT_EQ(data.ageing.current, 80);
  EXPECT_EQ(data.amount_due, 160);

  // The half cent left over after the sale's 70 is too small for an opening line, so just the
  // invoice and the sale remain.
  rows_.customer["outstanding_balance"] = 70.005;
  data = build();
  EXPECT_EQ(data.lines.size(), 2u);
  EXPECT_EQ(data.ageing.current, 0);
}

TEST(StatementTillEntries, OpeningDateFallsBackToTheTillOrToday) {
  // Both are filled in by the calls below, which add to what is already there; that is why they
  // are emptied between calls.
  std::vector<StatementEntry> entries;
  StatementAgeing ageing;
  // With no sales to take a date from, the opening entry for the stored 30 falls back to today.
  till_credit_entries({}, false, 30, 0, kToday, std::nullopt, entries, ageing);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].date, kToday);
  EXPECT_EQ(entries[0].debit, 30);

  // In a foreign-currency statement nothing is added.
  entries.clear();
  till_credit_entries({}, true, 30, 0, kToday, std::nullopt, entries, ageing);
  EXPECT_TRUE(entries.empty());

  // A sale without a date gives an empty date, which the opening entry then takes.
  const Json sale = Json::parse(R"({"id":"t1","total":5,"balance_due":5,"payments":[{"method":"credit","amount":5}]})");
  // A TillCredit points at its sale instead of holding a copy, so the sale has to outlive the
  // list.
  const std::vector<TillCredit> credits = {{&sale, 5}};
  entries.clear();
  ageing = {};
  till_credit_entries(credits, false, 30, 0, kToday, std::nullopt, entries, ageing);
  ASSERT_EQ(entries.size(), 2u);
  // The opening entry stands ahead of the sale and covers what the sale leaves unexplained, 30 - 5
  // = 25.
  EXPECT_EQ(entries[0].kind, "Opening balance");
  EXPECT_EQ(entries[0].date, "");
  EXPECT_EQ(entries[0].debit, 25);
}

}  // namespace
}  // namespace pos
