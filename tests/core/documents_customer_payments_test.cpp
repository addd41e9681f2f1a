// One customer payment over several invoices, and a payment on account: the checks that keep an
// invoice from being over-paid and a payment from being over-spent, currency conversion through
// the invoice's rate, the rows written and the receipt jobs.
#include <chrono>
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/customers/account_payments.hpp"
#include "core/documents/customer_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/money.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos {
namespace {

using namespace std::chrono;
using test::StoreTest;

// Records payments against a seeded store, then reads back what they left: the payment rows, the
// invoice or customer balance, the outbox and the jobs. The first fixture seeds a business and its
// customers, and its helpers add invoices, build an input and run it in a transaction that commits
// only on success. The second fixture inherits all of that but pays down a customer's balance with
// no invoice named. Time is fixed, so stored timestamps can be compared exactly.
constexpr std::string_view kPaymentsBiz = "biz-1";
// The instant the fixture's clock is set to, in the text form the store keeps. Change it together
// with the constructor below, or the checks on received_at and paid_at fail.
constexpr std::string_view kPaymentsNoon = "2026-03-01T12:00:00.000000+00:00";

class CustomerPayments : public StoreTest {
 protected:
  // The constructor runs before SetUp, so the seeds are written at the fixed time too.
  CustomerPayments() : clock_(sys_days(year{2026} / March / 1) + hours{12}), scoped_(clock_) {}
  void SetUp() override {
    StoreTest::SetUp();
    // MVR is the currency a payment is taken in when its input names none, and the base that the
    // base_currency_amount figures are in.
    seed("businesses", {{"id", kPaymentsBiz}, {"name", "Reef Mart"}, {"currency", "MVR"}});
    seed("cloud_customers", {{"id", "c1"}, {"business_id", kPaymentsBiz}, {"name", "Aisha"}, {"outstanding_balance", 40}});
    seed("cloud_customers", {{"id", "c2"}, {"business_id", kPaymentsBiz}, {"name", "Hassan"}});
    // A real row under another business. Paying for it must give the same refusal as an id that
    // doesn't exist.
    seed("cloud_customers", {{"id", "elsewhere"}, {"business_id", "biz-2"}, {"name", "Other"}});
  }

  // Writes the row directly and queues nothing in the outbox, so tests can count outbox rows from
  // zero. Seeding an id again writes over the earlier row, which some tests use to reset an
  // invoice or change a customer.
  void seed(std::string_view table, Json doc) { UNWRAP(upsert_row(conn(), table, doc)); }
  // An issued MVR invoice of c1 owing its total; `extra` keys replace the defaults (null removes).
  void invoice(const std::string& id, const std::string& number, double total, Json extra = Json::object()) {
    // There is no balance_due by default, so what is owed follows from the total and what has been
    // paid. Tests that need a stored balance, such as 99.996, pass it in `extra`.
    Json doc = {{"id", id},         {"business_id", kPaymentsBiz}, {"customer_id", "c1"},      {"type", "invoice"},
                {"status", "sent"}, {"currency", "MVR"},   {"total", total},           {"amount_paid", 0},
                {"invoice_number", number}};
    for (auto& [k, v] : extra.items()) {
      if (v.is_null()) doc.erase(k);
      else doc[k] = v;
    }
    seed("cloud_invoices", doc);
  }
  // The amount and the allocations are given separately so that a test can make them disagree.
  // Currency, reference, user and receipt flag stay at their defaults for the test to fill in.
  static CustomerPaymentInput payment(double amount, std::vector<Allocation> allocations) {
    CustomerPaymentInput in;
    in.customer_id = "c1";
    in.amount = amount;
    in.method = "bank_transfer";
    in.allocations = std::move(allocations);
    return in;
  }
  // Returns a refusal to the caller instead of failing the test, so its text can be checked. The
  // transaction is then left uncommitted, and whatever was written before the refusal must not
  // show up afterwards.
  StoreResult<RecordedCustomerPayment> record(const CustomerPaymentInput& in) {
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = record_customer_payment(tx, kPaymentsBiz, in);
    if (r) UNWRAP(tx.commit());
    return r;
  }
  // For rows that must exist: value() throws when the id is not found, which fails the test.
  Json stored(std::string_view table, std::string_view id) { return UNWRAP(get_row(conn(), table, id)).value(); }
  std::int64_t count(const std::string& table) { return UNWRAP(conn().query_int("SELECT count(*) FROM " + table)); }
  std::vector<OutboxRow> outbox() {
    // Ordered by id, the order in which the writes were queued. The label lists in the tests below
    // compare that order as well as the texts.
    auto st = UNWRAP(conn().prepare(std::string("SELECT ") + std::string(kOutboxColumns) + " FROM outbox ORDER BY id"));
    std::vector<OutboxRow> rows;
    while (UNWRAP(st.step())) rows.push_back(UNWRAP(read_outbox_row(st)));
    return rows;
  }

  // scoped_ is built from clock_, so clock_ has to be declared first. Members are constructed in
  // the order of declaration and destroyed in reverse, which keeps the clock alive for as long as
  // scoped_ is.
  ManualClock clock_;
  ScopedClock scoped_;
};

// All the cases run against the same invoices. That works because a refusal changes nothing: if
// one did write, the counts at the end would show it.
TEST_F(CustomerPayments, RefusalsWriteNothing) {
  invoice("i1", "INV-0001", 100);
  invoice("i7", "INV-0007", 40);
  invoice("draft", "INV-0007", 100, {{"status", "draft"}});
  // With no number to show, the refusal falls back to the word "Invoice".
  invoice("void", "", 100, {{"status", "void"}, {"invoice_number", nullptr}});
  invoice("quote", "INV-0007", 100, {{"type", "quotation"}});
  invoice("note", "INV-0007", 100, {{"type", "credit_note"}});
  invoice("held", "INV-0007", 100, {{"inventory_status", "reserved"}});
  // The stored balance decides here, not the total of 100: 0.004 rounds to 0.00, so nothing is
  // left to pay.
  invoice("settled", "INV-0007", 100, {{"balance_due", 0.004}});
  // Owes 10 x 15.42 = MVR 154.20, which is why a payment of MVR 155 is refused below.
  invoice("usd", "INV-0007", 10, {{"currency", "USD"}, {"exchange_rate", 15.42}});
  invoice("theirs", "INV-0009", 100, {{"customer_id", "c2"}});
  // The customer is c1, as in the payment, so only the business differs. Matching the customer
  // alone would let this one through.
  invoice("other-biz", "INV-0010", 100, {{"business_id", "biz-2"}});

  struct Case {
    CustomerPaymentInput input;
    std::string refusal;
  };
  auto in_currency = [](CustomerPaymentInput in, std::string currency) {
    in.currency = std::move(currency);
    return in;
  };
  auto of_customer = [](CustomerPaymentInput in, std::string customer) {
    in.customer_id = std::move(customer);
    return in;
  };
  // Most rows are valid but for one fault. The repeated bill adds up, 10 + 20 = 30, so only the
  // repetition can refuse it. In the row with 0.001, the sum 50.001 still rounds to the 50.00
  // paid, so it passes the check on the sum and is refused because its second share rounds to
  // zero.
  const std::vector<Case> cases = {
      {payment(0, {{"i1", 0}}), "The amount must be more than zero."},
      {payment(0.004, {{"i1", 0.004}}), "The amount must be more than zero."},
      {payment(-5, {{"i1", -5}}), "The amount must be more than zero."},
      {payment(10, {}), "Choose at least one bill to apply the payment to."},
      {of_customer(payment(10, {{"i1", 10}}), "nobody"), "That customer is not here."},
      {of_customer(payment(10, {{"i1", 10}}), "elsewhere"), "That customer is not here."},
      {payment(30, {{"i1", 10}, {"i1", 20}}), "A bill appears twice in the payment."},
      {payment(100, {{"i1", 60}, {"i7", 40.01}}), "The amounts applied (100.01) do not add up to the payment (100.00)."},
      {payment(50, {{"i1", 50}, {"i7", 0.001}}), "Every bill in the payment needs an amount above zero."},
      {payment(10, {{"missing", 10}}), "A bill in the payment is not this customer's."},
      {payment(10, {{"theirs", 10}}), "A bill in the payment is not this customer's."},
      {payment(10, {{"other-biz", 10}}), "A bill in the payment is not this customer's."},
      {payment(10, {{"draft", 10}}), "INV-0007 cannot take a payment (it is draft)."},
      {payment(10, {{"void", 10}}), "Invoice cannot take a payment (it is void)."},
      {payment(10, {{"quote", 10}}), "INV-0007 is not an invoice."},
      {payment(10, {{"note", 10}}), "INV-0007 is not an invoice."},
      {payment(10, {{"held", 10}}), "INV-0007 has stock reserved; take its payment on the invoice so it is fulfilled."},
      {payment(10, {{"settled", 10}}), "INV-0007 has nothing left to pay."},
      {in_currency(payment(10, {{"usd", 10}}), "EUR"), "A EUR payment cannot be applied to INV-0007 in USD."},
      {payment(50, {{"i7", 50}}), "INV-0007 owes MVR 40.00, less than the 50.00 applied to it."},
      {payment(155, {{"usd", 155}}), "INV-0007 owes MVR 154.20, less than the 155.00 applied to it."},
      // The first bill would pass; the second refuses the whole payment.
      {payment(150, {{"i1", 100}, {"i7", 50}}), "INV-0007 owes MVR 40.00, less than the 50.00 applied to it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    auto r = record(c.input);
    // ASSERT, because error() may be read only when the result holds no value.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, c.refusal);
  }
  // Checked once after the loop, so these counts cover every case above.
  EXPECT_EQ(count("cloud_customer_payments"), 0);
  EXPECT_EQ(count("cloud_invoice_payments"), 0);
  EXPECT_EQ(count("outbox"), 0);
  // i1 is the bill that would have passed in the last case. Still 0 here, it shows that no part of
  // a refused payment is kept.
  EXPECT_EQ(stored("cloud_invoices", "i1")["amount_paid"], 0);
}

TEST_F(CustomerPayments, OnePaymentOverTwoInvoices) {
  // The entry already in the list makes sure that the new payment is appended and doesn't replace
  // it.
  invoice("i1", "INV-0001", 60, {{"payments", Json::array({{{"id", "earlier"}}})}});
  invoice("i2", "INV-0002", 100, {{"amount_paid", 20}});  // 80 left
  // 59.999 becomes 60.00, 40.001 becomes 40.00 and 100.004 becomes 100.00, so the shares add up.
  // Unrounded, they would be 0.004 short of the amount.
  auto in = payment(100.004, {{"i1", 59.999}, {"i2", 40.001}});  // each rounds to cents first
  in.reference = "  TRX-88 ";
  in.bank_account_id = "acct-1";
  in.user_id = "user-7";
  auto done = UNWRAP(record(in));

  // The results come back in the order of the allocations. The size is asserted first because the
  // lines below index into them.
  ASSERT_EQ(done.payments.size(), 2u);
  EXPECT_EQ(done.payments[0].invoice_id, "i1");
  EXPECT_EQ(done.payments[0].invoice_number, "INV-0001");
  EXPECT_EQ(done.payments[0].status, "paid");
  EXPECT_EQ(done.payments[1].status, "partial");

  // One row holds the whole 100, and each invoice gets a row of its own for its share, tied to
  // this one by customer_payment_id.
  const Json cp = stored("cloud_customer_payments", done.customer_payment_id);
  EXPECT_EQ(cp["business_id"], kPaymentsBiz);
  EXPECT_EQ(cp["customer_id"], "c1");
  EXPECT_EQ(cp["amount"], 100);
  EXPECT_EQ(cp["base_currency_amount"], 100);
  EXPECT_EQ(cp["currency"], "MVR");
  EXPECT_EQ(cp["payment_method"], "bank_transfer");
  EXPECT_EQ(cp["reference"], "TRX-88");
  EXPECT_EQ(cp["bank_account_id"], "acct-1");
  EXPECT_EQ(cp["received_at"], kPaymentsNoon);
  EXPECT_EQ(cp["created_by"], "user-7");

  const Json p1 = stored("cloud_invoice_payments", done.payments[0].payment_id);
  EXPECT_EQ(p1["invoice_id"], "i1");
  EXPECT_EQ(p1["amount"], 60);
  EXPECT_EQ(p1["currency"], "MVR");
  EXPECT_EQ(p1["exchange_rate"], 1);
  EXPECT_EQ(p1["base_currency_amount"], 60);
  EXPECT_EQ(p1["notes"], "Part of one payment of MVR 100.00");
  EXPECT_EQ(p1["paid_at"], kPaymentsNoon);
  EXPECT_EQ(p1["customer_payment_id"], done.customer_payment_id);
  EXPECT_EQ(p1["created_by"], "user-7");

  const Json i1 = stored("cloud_invoices", "i1");
  EXPECT_EQ(i1["amount_paid"], 60);
  EXPECT_EQ(i1["balance_due"], 0);
  EXPECT_EQ(i1["status"], "paid");
  EXPECT_EQ(i1["payment_status"], "paid");
  // The invoice keeps its own list of payments beside the payment rows. The new entry is second,
  // after the one seeded, and carries the same id as its row.
  ASSERT_EQ(i1["payments"].size(), 2u);
  EXPECT_EQ(i1["payments"][1]["id"], done.payments[0].payment_id);
  EXPECT_EQ(i1["payments"][1]["recordedFrom"], "customer");
  EXPECT_EQ(i1["payments"][1]["customer_payment_id"], done.customer_payment_id);
  EXPECT_EQ(i1["payments"][1]["date"], kPaymentsNoon);

  const Json i2 = stored("cloud_invoices", "i2");
  // 20 paid before + 40 now = 60, which leaves 100 - 60 = 40 and the status partial.
  EXPECT_EQ(i2["amount_paid"], 60);
  EXPECT_EQ(i2["balance_due"], 40);
  EXPECT_EQ(i2["status"], "partial");

  std::vector<std::string> labels;
  for (const auto& row : outbox()) {
    labels.push_back(row.label.value_or(""));
    // All the writes of one payment share a group, so they can be handled as one change.
    EXPECT_EQ(row.group_id, outbox().front().group_id);
    EXPECT_EQ(row.user_id, "user-7");
  }
  // The invoices go first: one cancelled on another till refuses its write before any payment row lands.
  // A write naming a row another till may delete queues, before it, the naming of that row
  // (core/store/registry.hpp, RowReference): the doubled label is it.
  EXPECT_EQ(labels, (std::vector<std::string>{"Invoice INV-0001", "Invoice INV-0002", "Payment from Aisha",
                                              "Payment from Aisha", "Payment on INV-0001", "Payment on INV-0001",
                                              "Payment on INV-0002", "Payment on INV-0002"}));
  // The input didn't ask for receipts, so no email job is made.
  EXPECT_EQ(count("jobs"), 0);
}

TEST_F(CustomerPayments, ForeignInvoicePaidThroughItsRate) {
  struct Case {
    double amount;
    std::optional<std::string> currency;
    double applied;
    double base;
    std::string status;
    double balance_due;
    std::string notes;
  };
  // Amounts are converted by dividing by the rate: 154.20 / 15.42 = 10, and 100 / 15.42 =
  // 6.485084, kept to six decimals. A payment in the invoice's own currency is applied as it is
  // and multiplied for the base amount, 4 x 15.42 = 61.68. The spaces around " USD " are ignored.
  const std::vector<Case> cases = {
      {154.20, std::nullopt, 10, 154.2, "paid", 0,
       "Received MVR 154.20 towards this invoice, part of one payment of MVR 154.20"},
      {100, "MVR", 6.485084, 100, "partial", 10 - 6.485084,
       "Received MVR 100.00 towards this invoice, part of one payment of MVR 100.00"},
      {4, " USD ", 4, 61.68, "partial", 6, "Part of one payment of USD 4.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.notes);
    // A fresh invoice each time: what it owes is worked out from its payment rows.
    UNWRAP(conn().execute("DELETE FROM cloud_invoice_payments"));
    invoice("usd", "INV-0007", 10, {{"currency", "USD"}, {"exchange_rate", 15.42}});
    auto in = payment(c.amount, {{"usd", c.amount}});
    in.currency = c.currency;
    auto done = UNWRAP(record(in));
    const Json row = stored("cloud_invoice_payments", done.payments[0].payment_id);
    EXPECT_NEAR(row["amount"].get<double>(), c.applied, 1e-9);
    EXPECT_EQ(row["currency"], "USD");
    EXPECT_EQ(row["exchange_rate"], 15.42);
    // The base amount is the money received, not the applied amount converted back: 6.485084 x
    // 15.42 would give 99.999995 instead of 100, outside the tolerance.
    EXPECT_NEAR(row["base_currency_amount"].get<double>(), c.base, 1e-9);
    EXPECT_EQ(row["notes"], c.notes);
    // Customer payments from earlier cases stay in the table, so the row is fetched by the id just
    // returned.
    EXPECT_NEAR(stored("cloud_customer_payments", done.customer_payment_id)["base_currency_amount"].get<double>(),
                c.base, 1e-9);
    const Json inv = stored("cloud_invoices", "usd");
    EXPECT_EQ(inv["status"], c.status);
    EXPECT_NEAR(inv["balance_due"].get<double>(), c.balance_due, 1e-9);
  }
}

TEST_F(CustomerPayments, WithinHalfACentOfTheBalanceSettlesIt) {
  // 99.996 shows as 100.00 when rounded to cents, so a payment of 100 is not refused as too much.
  invoice("i1", "INV-0001", 100, {{"balance_due", 99.996}});
  auto done = UNWRAP(record(payment(100, {{"i1", 100}})));
  EXPECT_EQ(done.payments[0].status, "paid");
  // The row takes the exact balance and not the 100 paid, so the invoice ends at zero and not
  // below it.
  EXPECT_EQ(stored("cloud_invoice_payments", done.payments[0].payment_id)["amount"], 99.996);
  EXPECT_EQ(stored("cloud_invoices", "i1")["balance_due"], 0);
}

// Whether a payment settles an invoice is judged in the invoice's own currency: an invoice that
// would be left owing half a cent or less is paid with a balance of 0, and one left partial still
// owes enough for a later payment to take.
TEST_F(CustomerPayments, PaidWhenHalfACentOrLessIsLeftInTheInvoicesCurrency) {
  struct Case {
    std::string name;
    double total;
    Json extra;
    double amount;  // in MVR, the business currency
    double applied;
    std::string status;
    double balance_due;
  };
  const Json usd = {{"currency", "USD"}, {"exchange_rate", 15.42}};
  // The first two rows sit on either side of half a cent. 154.19 / 15.42 = 9.999351 leaves USD
  // 0.000649, which counts as settled. 154.10 / 15.42 = 9.993515 leaves USD 0.006485, which is
  // still owed.
  const std::vector<Case> cases = {
      {"USD 10.00 paid MVR 154.19", 10, usd, 154.19, 9.999351, "paid", 0},
      {"USD 10.00 paid MVR 154.10", 10, usd, 154.10, 9.993515, "partial", 10 - 9.993515},
      // 1.005 is held a hair below the half, so x 100, rounded, / 100 makes the due 1.00: the payment
      // meets it and takes the whole balance.
      {"MVR 1.005 paid 1.00", 10, {{"balance_due", 1.005}}, 1, 1.005, "paid", 0},
      {"MVR 40.009 paid 40.00", 40.009, {{"balance_due", 40.009}}, 40, 40, "partial", 0.009},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id and number for each case, so that no payment from an earlier case counts towards
    // this bill.
    const std::string id = "i" + std::to_string(++n);
    invoice(id, "INV-000" + std::to_string(n), c.total, c.extra);
    auto done = UNWRAP(record(payment(c.amount, {{id, c.amount}})));
    EXPECT_EQ(done.payments[0].status, c.status);
    EXPECT_NEAR(stored("cloud_invoice_payments", done.payments[0].payment_id)["amount"].get<double>(), c.applied, 1e-9);
    Json inv = stored("cloud_invoices", id);
    EXPECT_EQ(inv["status"], c.status);
    EXPECT_EQ(inv["payment_status"], c.status);
    EXPECT_NEAR(inv["balance_due"].get<double>(), c.balance_due, 1e-9);
    if (c.status == "paid") {
      // Exactly zero, where the check above allows a tolerance: the leftover fraction must be
      // cleared, not stored.
      EXPECT_EQ(inv["balance_due"], 0);
      continue;
    }
    // What is left can still be paid, and that payment settles it.
    const double rest = round_cents(c.balance_due * json_f64(inv, "exchange_rate").value_or(1));
    // The rest is paid in MVR: USD 0.006485 x 15.42 rounds to 0.10, and MVR 0.009 rounds to 0.01.
    // Both are above zero, so the payment isn't refused as empty.
    auto last = record(payment(rest, {{id, rest}}));
    ASSERT_TRUE(last) << last.error().text;
    EXPECT_EQ(last->payments[0].status, "paid");
    inv = stored("cloud_invoices", id);
    EXPECT_EQ(inv["balance_due"], 0);
  }
}

// An invoice in the business currency converts at 1: its payment stores the rate 1 whatever rate
// the invoice carries.
TEST_F(CustomerPayments, BusinessCurrencyInvoicesStoreTheRateOne) {
  // If the stored rate were used, the 30 paid would be applied as 30 / 15.42, about 1.95, and the
  // balance would not come down to 20.
  invoice("mvr", "INV-0001", 50, {{"exchange_rate", 15.42}});
  // An invoice with no currency counts as one in the business currency, so its rate of 2 is
  // ignored as well.
  invoice("plain", "INV-0002", 50, {{"currency", nullptr}, {"exchange_rate", 2}});
  auto done = UNWRAP(record(payment(60, {{"mvr", 30}, {"plain", 30}})));
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(done.payments[i].invoice_id);
    const Json row = stored("cloud_invoice_payments", done.payments[i].payment_id);
    EXPECT_EQ(row["exchange_rate"], 1.0);
    EXPECT_EQ(row["currency"], "MVR");
    EXPECT_EQ(row["base_currency_amount"], 30.0);
    EXPECT_EQ(row["amount"], 30.0);
    const Json inv = stored("cloud_invoices", done.payments[i].invoice_id);
    // The rate is stored twice, in the payment row and in the invoice's own list, and both must
    // say 1.
    EXPECT_EQ(inv["payments"].back()["exchange_rate"], 1.0);
    EXPECT_EQ(inv["balance_due"], 20.0);
  }
}

// A job needs three things together: the input asks for receipts, the invoice's flag is a real
// true, and there is an email address. Each of the last three invoices lacks one of them. The text
// "true" does not count as the flag.
TEST_F(CustomerPayments, ReceiptJobsOnlyForInvoicesThatAskForThem) {
  invoice("yes", "INV-0001", 10, {{"send_payment_notification", true}, {"customer_email", "a@shop.test"}});
  invoice("text-true", "INV-0002", 10, {{"send_payment_notification", "true"}, {"customer_email", "a@shop.test"}});
  invoice("no-email", "INV-0003", 10, {{"send_payment_notification", true}, {"customer_email", ""}});
  invoice("unset", "INV-0004", 10, {{"customer_email", "a@shop.test"}});
  auto in = payment(40, {{"yes", 10}, {"text-true", 10}, {"no-email", 10}, {"unset", 10}});
  in.email_receipts = true;
  auto done = UNWRAP(record(in));
  auto jobs = UNWRAP(jobs_by_status(conn(), "pending"));
  ASSERT_EQ(jobs.size(), 1u);
  const std::string& payment_id = done.payments[0].payment_id;
  EXPECT_EQ(jobs[0].kind, "email_payment_receipt");
  EXPECT_EQ(jobs[0].business_id, std::string(kPaymentsBiz));
  EXPECT_EQ(jobs[0].payload, (Json{{"invoiceId", "yes"}, {"businessId", kPaymentsBiz}, {"paymentId", payment_id}}));
  // The job names both rows it relies on, the invoice and this payment's own row, not the customer
  // payment that covers all four.
  EXPECT_EQ(jobs[0].depends_on,
            (std::vector<JobDependency>{{"cloud_invoices", "yes"}, {"cloud_invoice_payments", payment_id}}));
  EXPECT_EQ(jobs[0].label, "Email receipt for INV-0001 to a@shop.test");
  // A missing receipt doesn't hold up the money: all four shares are recorded.
  EXPECT_EQ(count("cloud_invoice_payments"), 4);

  // Not asked: no job, whatever the invoice says.
  invoice("again", "INV-0005", 10, {{"send_payment_notification", true}, {"customer_email", "a@shop.test"}});
  UNWRAP(record(payment(10, {{"again", 10}})));
  EXPECT_EQ(count("jobs"), 1);
}

TEST_F(CustomerPayments, InvoiceWithoutNumber) {
  // Null removes the key, so this is an invoice that has no number at all, not one with an empty
  // number.
  invoice("i1", "", 10, {{"invoice_number", nullptr}});
  auto done = UNWRAP(record(payment(10, {{"i1", 10}})));
  EXPECT_EQ(done.payments[0].invoice_number, "");
  std::vector<std::string> labels;
  // "?" would mark a row with no label. The labels expected here do exist and simply end after the
  // space where the number would go.
  for (const auto& row : outbox()) labels.push_back(row.label.value_or("?"));
  // A write naming a row another till may delete queues, before it, the naming of that row
  // (core/store/registry.hpp, RowReference): the doubled label is it.
  EXPECT_EQ(labels, (std::vector<std::string>{"Invoice ", "Payment from Aisha", "Payment from Aisha", "Payment on ",
                                              "Payment on "}));
}

// Reuses the seeds, the clock and the outbox reader of the invoice tests. These payments name no
// bill: they are limited by the customer's outstanding_balance and reduce it.
class AccountPayments : public CustomerPayments {
 protected:
  StoreResult<Json> pay(AccountPaymentInput in) {
    // The user and the business come from this context and not from the input. That is where
    // created_by gets "user-7", and it decides which customers can be found.
    const ChangeContext ctx = make_change_context(std::string("user-7"), std::string(kPaymentsBiz));
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = record_account_payment_row(tx, ctx, in);
    if (r) UNWRAP(tx.commit());
    return r;
  }
  static AccountPaymentInput input(std::string customer, double amount) {
    AccountPaymentInput in;
    in.customer_id = std::move(customer);
    in.amount = amount;
    in.method = "cash";
    return in;
  }
  Json only_payment() {
    // The limit of 10 leaves room for a row too many to be seen. If there is none, the check fails
    // and an empty value is returned, so the test doesn't index into an empty list.
    auto rows = UNWRAP(select_rows(conn(), "cloud_customer_payments", "", {}, "id", 10, 0));
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? Json() : rows[0];
  }
};

// Paying more than is owed would leave money credited nowhere: refused, naming what is owed, with
// nothing written; up to half a cent over is taken, and the balance never goes below zero.
TEST_F(AccountPayments, TakesAtMostWhatIsOwed) {
  // Writes over the c1 from SetUp to give it a currency. The payment row is expected to take USD
  // from the customer, not MVR from the business.
  seed("cloud_customers",
       {{"id", "c1"}, {"business_id", kPaymentsBiz}, {"name", "Aisha"}, {"outstanding_balance", 40}, {"currency", "USD"}});
  // 40.01 is the closest refusal: one whole cent over the 40 owed.
  for (double over : {50.0, 40.01}) {
    auto refused = pay(input("c1", over));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "The customer owes 40.00; take at most that on account.");
  }
  EXPECT_EQ(count("cloud_customer_payments"), 0);
  EXPECT_EQ(count("outbox"), 0);
  // A customer with no outstanding_balance is taken to owe 0.00, so even 1 is too much.
  seed("cloud_customers", {{"id", "c3"}, {"business_id", kPaymentsBiz}, {"name", "Nobody owes"}});
  EXPECT_EQ(pay(input("c3", 1)).error().text, "The customer owes 0.00; take at most that on account.");

  // Over by 0.004, within the half cent. The balance would come to -0.004 and is stored as 0.
  auto in = input("c1", 40.004);
  // No reference is set, so the notes are stored as the reference. The next test sets both, and
  // there the reference wins.
  in.notes = "Paid at the counter";
  in.bank_account_id = "acct-1";
  Json customer = UNWRAP(pay(in));
  EXPECT_EQ(customer["outstanding_balance"], 0);
  // The caller gets the customer as it stands after the payment, equal to the stored row.
  EXPECT_EQ(customer, stored("cloud_customers", "c1"));
  const Json row = only_payment();
  // Kept as given, not rounded to cents, unlike a payment over invoices, where 100.004 is stored
  // as 100.
  EXPECT_EQ(row["amount"], 40.004);
  EXPECT_EQ(row["base_currency_amount"], 40.004);
  EXPECT_EQ(row["currency"], "USD");
  EXPECT_EQ(row["reference"], "Paid at the counter");
  EXPECT_EQ(row["bank_account_id"], "acct-1");
  EXPECT_EQ(row["payment_method"], "cash");
  EXPECT_EQ(row["created_by"], "user-7");
  EXPECT_EQ(row["received_at"], kPaymentsNoon);
  std::vector<std::string> labels;
  for (const auto& r : outbox()) labels.push_back(r.label.value_or(""));
  // A write naming a row another till may delete queues, before it, the naming of that row
  // (core/store/registry.hpp, RowReference): the doubled label is it.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Payment from Aisha", "Payment from Aisha", "Customer Aisha", "Customer Aisha"}));
  // The balance's move goes to the cloud beside the figure: the 40 owed, not the 40.004 paid.
  EXPECT_EQ(outbox().back().table_name, "cloud_customer_balance_changes");
  EXPECT_NEAR(outbox().back().data->at("outstanding_balance_change").get<double>(), -40, 1e-9);
}

TEST_F(AccountPayments, ReferenceNotesAndCurrencyDefaults) {
  // SetUp gives c2 no balance, so it is seeded again with one. It still has no currency, which
  // brings the default into play.
  seed("cloud_customers", {{"id", "c2"}, {"business_id", kPaymentsBiz}, {"name", "Hassan"}, {"outstanding_balance", 12.5}});
  auto in = input("c2", 12.5);  // no currency
  in.reference = "SLIP-4";
  in.notes = "ignored";
  Json customer = UNWRAP(pay(in));
  EXPECT_EQ(customer["outstanding_balance"], 0);
  const Json row = only_payment();
  EXPECT_EQ(row["reference"], "SLIP-4");
  EXPECT_EQ(row["currency"], default_currency());
  // A bank account that was not given reads back as null, not as an empty string.
  EXPECT_TRUE(row["bank_account_id"].is_null());
}

TEST_F(AccountPayments, OnlyThisBusinesssCustomers) {
  // One id doesn't exist and the other belongs to biz-2. The same words for both means the answer
  // doesn't reveal that another business has such a customer.
  for (const char* id : {"nobody", "elsewhere"}) {
    auto r = pay(input(id, 5));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "That customer is not here.");
  }
  EXPECT_EQ(count("cloud_customer_payments"), 0);
  EXPECT_EQ(count("outbox"), 0);
}

}  // namespace
}  // namespace pos
