// Payments recorded against one invoice: the balance rule with its tolerance, the three currencies
// a payment meets, the invoice's paid figures, the receipt e-mail, and the refusals that leave
// nothing behind; with the payment conversions other work uses and the removal rule.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/invoice_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos::test {
namespace {

// Each payment goes through record(), which runs record_invoice_payment inside in_tx. A test can
// therefore compare footprint() from before and after a refused call to see that nothing stayed
// behind.
class InvoicePayments : public DocumentsStore {
 protected:
  // With the currency and rate left out, the payment is taken in the invoice's own currency. Tests
  // that need a date or a receipt set paid_at or email_receipt on the returned value.
  static PaymentInput pay(const std::string& invoice, double amount, std::optional<std::string> currency = {},
                          std::optional<double> rate = {}) {
    PaymentInput in;
    in.invoice_id = invoice;
    in.amount = amount;
    in.method = "bank_transfer";
    in.currency = std::move(currency);
    in.exchange_rate = rate;
    in.user_id = "u1";
    return in;
  }
  StoreResult<Json> record(const PaymentInput& in, std::string_view business = kShop) {
    return in_tx([&](Tx& c) { return record_invoice_payment(c, business, in); });
  }
};

TEST_F(InvoicePayments, BalanceAndStatus) {
  // The figures agree with each other, 100 - 40 = 60, and the payments list is null on purpose, so
  // the first payment has to start the list itself.
  document("usd", "INV-7", {{"currency", "USD"}, {"exchange_rate", 15.42}, {"total", 100}, {"amount_paid", 40},
                            {"balance_due", 60}, {"payments", nullptr}});
  // 60.02 is 0.02 above the balance and is refused, while 60.005 below is 0.005 above it and is
  // taken. The message quotes the plain balance, without the tolerance.
  auto over = record(pay("usd", 60.02));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().text, "That is more than the balance. The most it can take is USD 60.00.");

  // The extra half cent is not trimmed from the payment: 40 + 60.005 = 100.005 is paid. The
  // balance stops at 0 instead of becoming -0.005.
  auto paid = UNWRAP(record(pay("usd", 60.005)));
  EXPECT_EQ(paid["status"], "paid");
  EXPECT_EQ(paid["payment_status"], "paid");
  EXPECT_NEAR(paid["amount_paid"].get<double>(), 100.005, 1e-9);
  EXPECT_EQ(paid["balance_due"], 0);
  ASSERT_EQ(paid["payments"].size(), 1u);  // a missing list becomes the new entry alone
  // The list entry and the payment row describe one payment. The entry's id is the row's key, and
  // its date must equal the row's paid_at.
  const Json entry = paid["payments"][0];
  EXPECT_EQ(entry["recordedFrom"], "invoice");
  EXPECT_EQ(entry["method"], "bank_transfer");
  EXPECT_EQ(entry["currency"], "USD");
  // No rate was passed, so the entry carries the invoice's 15.42.
  EXPECT_EQ(entry["exchange_rate"], 15.42);
  const Json row = this->row("cloud_invoice_payments", entry["id"].get<std::string>());
  EXPECT_EQ(row["invoice_id"], "usd");
  EXPECT_EQ(row["business_id"], kShop);
  EXPECT_EQ(row["created_by"], "u1");
  EXPECT_EQ(row["reference"], nullptr);
  EXPECT_EQ(row["paid_at"], entry["date"]);
  EXPECT_EQ(row["paid_at"], "2025-03-10T12:00:00.000000+00:00");

  // What is left after a payment decides: 0.005 is paid, 0.02 is partial.
  document("a", "INV-8", {{"total", 100}});
  EXPECT_EQ(UNWRAP(record(pay("a", 99.995)))["status"], "paid");
  document("b", "INV-9", {{"total", 100}, {"status", nullptr}});  // no status counts as sent
  EXPECT_EQ(UNWRAP(record(pay("b", 99.98)))["payment_status"], "partial");
}

TEST_F(InvoicePayments, CurrenciesAndRates) {
  struct Case {
    std::optional<std::string> currency;
    std::optional<double> rate;
    double amount;
    // MVR for one unit of the payment's currency, as stored on the payment row.
    double payment_rate;
    // The payment in MVR, which is its amount times payment_rate.
    double base_amount;
    double counted;  // amount_paid added, in USD
  };
  // The path is payment currency to MVR to USD. EUR 10 at 16.5 is MVR 165, and 165 / 15.42 is
  // about USD 10.70. The first row sends a rate of 99 that must be ignored, because a payment in
  // the business currency has rate 1: 1542 / 15.42 = 100.
  const std::vector<Case> cases = {
      {"MVR", 99, 1542, 1, 1542, 100},       // the business currency: rate 1
      {std::nullopt, {}, 100, 15.42, 1542, 100},  // the invoice's currency at its own rate
      {"  ", {}, 10, 15.42, 154.2, 10},           // blank: the invoice's
      {"EUR", 16.5, 10, 16.5, 165, 165 / 15.42},  // a third currency at the given rate
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new invoice for each case keeps amount_paid equal to that one payment and makes
    // payments[0] the entry under test.
    const std::string id = "usd-" + std::to_string(++n);
    document(id, "INV-" + id, {{"currency", "USD"}, {"exchange_rate", 15.42}, {"total", 500}, {"balance_due", 500}});
    auto invoice = UNWRAP(record(pay(id, c.amount, c.currency, c.rate)));
    EXPECT_NEAR(invoice["amount_paid"].get<double>(), c.counted, 1e-9) << id;
    const Json payment = row("cloud_invoice_payments", invoice["payments"][0]["id"].get<std::string>());
    EXPECT_NEAR(payment["exchange_rate"].get<double>(), c.payment_rate, 1e-12) << id;
    EXPECT_NEAR(payment["base_currency_amount"].get<double>(), c.base_amount, 1e-9) << id;
  }
  document("usd-x", "INV-X", {{"currency", "USD"}, {"exchange_rate", 15.42}, {"total", 500}});
  // EUR is neither the invoice's currency nor the business's, so no known rate can fill in. A
  // missing, a zero and a negative rate get the same refusal.
  for (const auto& rate : std::vector<std::optional<double>>{std::nullopt, 0.0, -2.0}) {
    const auto before = footprint();
    auto refused = record(pay("usd-x", 10, "EUR", rate));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text, "Give the rate: what 1 EUR is in MVR.");
    EXPECT_EQ(footprint(), before);
  }
}

TEST_F(InvoicePayments, RefusalsLeaveNothing) {
  document("draft", "INV-1", {{"status", "draft"}});
  document("cancelled", "INV-2", {{"status", "cancelled"}});
  document("quote", "QUO-1", {{"type", "quotation"}, {"status", "quoted"}});
  // The type is null here, so the status "converted" alone must mark the document as a quote.
  document("converted", "QUO-2", {{"type", nullptr}, {"status", "converted"}});
  document("no-mail", "INV-3");
  // An invoice of another business gets the same answer as one that does not exist.
  document("foreign", "INV-4", {{"business_id", "biz-2"}});
  setting("books_lock", {{"lock_date", "2025-03-01"}});
  PaymentInput receipt = pay("no-mail", 10);
  receipt.email_receipt = true;
  PaymentInput locked = pay("no-mail", 10);
  locked.paid_at = "2025-03-01T20:00:00Z";  // 2 March in the Maldives: after the lock
  PaymentInput closed = pay("no-mail", 10);
  closed.paid_at = "2025-02-28";
  struct Case {
    PaymentInput in;
    std::string error;
  };
  // The order of the checks shows in the draft: with amount 0 the amount is refused, with amount 5
  // the status. The closed and receipt cases share the invoice "no-mail", which is otherwise able
  // to take a payment.
  const std::vector<Case> cases = {
      {pay("draft", 0), "The amount must be more than zero."},
      {pay("nowhere", 5), "That invoice is not here."},
      {pay("foreign", 5), "That invoice is not here."},
      {pay("quote", 5), "A quote takes no payments. Convert it to an invoice first."},
      {pay("converted", 5), "A quote takes no payments. Convert it to an invoice first."},
      {pay("draft", 5), "A draft invoice takes no payments."},
      {pay("cancelled", 5), "A cancelled invoice takes no payments."},
      {closed, "The books are closed up to 1 Mar 2025. Date it after that, or ask the owner to reopen."},
      {receipt, "The invoice has no customer email to send the receipt to."},
  };
  for (const auto& c : cases) {
    const auto before = footprint();
    auto refused = record(c.in);
    ASSERT_FALSE(refused.has_value()) << c.in.invoice_id;
    EXPECT_EQ(refused.error().text, c.error);
    EXPECT_EQ(footprint(), before) << c.error;
  }
  // 20:00 UTC on 1 March is 01:00 on 2 March at UTC+5. Judged by its UTC day, this payment would
  // fall on the lock date and be refused. It runs after the refusals because it does write.
  EXPECT_TRUE(record(locked).has_value());
}

TEST_F(InvoicePayments, ReceiptJob) {
  document("mail", "INV-5", {{"customer_email", "hawwa@shop.test"}});
  PaymentInput in = pay("mail", 25);
  in.email_receipt = true;
  auto invoice = UNWRAP(record(in));
  // The payment's id is made inside the call, so it is read back from the entry on the returned
  // invoice.
  const std::string payment_id = invoice["payments"][0]["id"];
  auto waiting = UNWRAP(jobs_by_status(conn(), "pending"));
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].kind, "email_payment_receipt");
  EXPECT_EQ(waiting[0].label, "Email receipt for INV-5 to hawwa@shop.test");
  // The payload carries ids and no amounts or address. The address appears in the label alone.
  EXPECT_EQ(waiting[0].payload, (Json{{"invoiceId", "mail"}, {"businessId", kShop}, {"paymentId", payment_id}}));
  // The job names both the invoice and the payment as rows it depends on, in this order.
  EXPECT_EQ(waiting[0].depends_on,
            (std::vector<JobDependency>{{"cloud_invoices", "mail"}, {"cloud_invoice_payments", payment_id}}));
  // The payment, and before it the naming of its invoice (core/store/registry.hpp, RowReference).
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Payment on INV-5'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Invoice INV-5'"), 1);
}

TEST(PaymentConversions, InInvoiceAndBaseCurrency) {
  struct Case {
    Json payment;
    double in_invoice;  // invoice in USD at 15.42, base MVR
    double in_base;     // with the same invoice as its document
  };
  // The two conversions treat a EUR payment without a rate differently. For the invoice, 10 is
  // read as MVR, 10 / 15.42. For the base amount it takes the invoice's rate, 10 x 15.42 = 154.2.
  // A rate of 0 counts as missing, and the stored base amount of 170 is not used while an invoice
  // is given.
  const std::vector<Case> cases = {
      {{{"amount", 10}}, 10, 154.2},
      {{{"amount", 10}, {"currency", "usd"}}, 10, 154.2},
      {{{"amount", 154.2}, {"currency", "mvr"}}, 10, 154.2},
      {{{"amount", 10}, {"currency", "EUR"}, {"exchange_rate", 16.5}}, 165 / 15.42, 165},
      {{{"amount", 10}, {"currency", "EUR"}}, 10 / 15.42, 154.2},
      {{{"amount", 10}, {"currency", "EUR"}, {"exchange_rate", 0}, {"base_currency_amount", 170}}, 10 / 15.42, 154.2},
  };
  const Json invoice = {{"currency", "USD"}, {"exchange_rate", 15.42}};
  for (const auto& c : cases) {
    EXPECT_NEAR(amount_in_invoice_currency(c.payment, "USD", "MVR", 15.42), c.in_invoice, 1e-9) << c.payment;
    EXPECT_NEAR(base_currency_amount(c.payment, &invoice, "MVR"), c.in_base, 1e-9) << c.payment;
  }
  // Without a document: a stored base amount, else the plain amount.
  EXPECT_EQ(base_currency_amount({{"amount", 10}, {"currency", "EUR"}, {"base_currency_amount", 170}}, nullptr, "MVR"), 170);
  // A stored base amount of 0 counts as none, so the plain 10 is returned rather than 0.
  EXPECT_EQ(base_currency_amount({{"amount", 10}, {"currency", "EUR"}, {"base_currency_amount", 0}}, nullptr, "MVR"), 10);
}

TEST_F(InvoicePayments, Removable) {
  // Money recorded on a draft does not block its removal, while the same on a cancelled invoice
  // does.
  document("draft-paid", "INV-1", {{"status", "draft"}, {"amount_paid", 20}});
  document("cancelled", "INV-2", {{"status", "cancelled"}});
  document("cancelled-paid", "INV-3", {{"status", "cancelled"}, {"amount_paid", 5}});
  // This invoice differs from "cancelled" by its number and by having a payment row. The row alone
  // must block the removal, even though amount_paid was not set to show it.
  document("cancelled-row", "INV-4", {{"status", "cancelled"}});
  seed("cloud_invoice_payments", {{"id", "p1"}, {"business_id", kShop}, {"invoice_id", "cancelled-row"}, {"amount", 1}});
  document("sent", "INV-5");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"draft-paid", true}, {"cancelled", true}, {"cancelled-paid", false}, {"cancelled-row", false}, {"sent", false}};
  // invoice_removable takes the stored row rather than an id, so each invoice is read back first.
  for (const auto& [id, removable] : cases) EXPECT_EQ(UNWRAP(invoice_removable(conn(), row("cloud_invoices", id))), removable) << id;
}

}  // namespace
}  // namespace pos::test
