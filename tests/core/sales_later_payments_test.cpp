#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sales/sale_payments.hpp"
#include "tests/core/sales_after_fixture.hpp"

namespace pos::test {
namespace {

class SalesLaterPayments : public SalesAfterTest {
 protected:
  // A sale of 100 that still owes `owed`.
  Json owing(const std::string& id, double owed, Json extra = {}) {
    Json e = {{"amount_paid", 100 - owed}, {"balance_due", owed}, {"payment_status", "partial"}, {"is_credit", true}};
    if (extra.is_object()) e.update(extra);
    return sale(id, Json::array({item("tea", 1, 100, 100)}), e);
  }
  static SalePayment pay(const std::string& id, double amount, const std::string& method = "cash") {
    SalePayment p;
    p.transaction_id = id;
    p.amount = amount;
    p.method = method;
    p.by_user_id = "u1";
    return p;
  }
  StoreResult<Json> take(const SalePayment& p, const std::string& business = "b1") {
    return in_tx([&](Connection& c) { return record_sale_payment(c, business, p); });
  }
};

TEST_F(SalesLaterPayments, ChecksComeFirstAndWriteNothing) {
  struct Case {
    const char* what;
    Json extra;
    double owed;
    double amount;
    const char* refusal;
  };
  const Case cases[] = {
      {"a cent above what is owed", {}, 100, 100.01, "Only 100.00 is owed on this sale."},
      {"nothing owed below half a cent", {}, 0.004, 0.004, "Nothing is owed on this sale."},
      {"no balance key at all", {{"balance_due", nullptr}}, 0, 10, "Nothing is owed on this sale."},
      {"a voided sale, whatever it owes", {{"status", "cancelled"}}, 50, 0, "A voided sale takes no payments."},
      {"nothing paid", {}, 50, 0, "The amount must be more than zero."},
      {"less than nothing", {}, 50, -5, "The amount must be more than zero."},
      {"not a number", {}, 50, std::nan(""), "The amount must be more than zero."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "s" + std::to_string(++n);
    const Json before = owing(id, c.owed, c.extra);
    auto r = take(pay(id, c.amount));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.refusal);
    EXPECT_EQ(stored("cloud_transactions", id), before);
  }
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_EQ(take(pay("missing", 5)).error().text, "That sale is not here.");
  owing("theirs", 50, {{"business_id", "b2"}});
  EXPECT_EQ(take(pay("theirs", 5)).error().text, "That sale is not here.");
}

TEST_F(SalesLaterPayments, PartThenFullPayment) {
  owing("s", 100, {{"customer_id", "c1"}});
  SalePayment first = pay("s", 30, "bank_transfer");
  first.reference = "   ";
  first.account_id = "acc1";
  auto part = take(first);
  ASSERT_TRUE(part) << part.error().text;
  EXPECT_EQ((*part)["balance_due"], 70.0);
  EXPECT_EQ((*part)["amount_paid"], 30.0);
  EXPECT_EQ((*part)["payment_status"], "partial");
  EXPECT_EQ((*part)["is_credit"], true);
  const Json& entry = (*part)["payments"].back();
  EXPECT_EQ(entry["label"], "Bank transfer");
  EXPECT_EQ(entry["reference"], nullptr);
  EXPECT_EQ(entry["account_id"], "acc1");
  EXPECT_EQ(entry["currency"], "MVR");
  EXPECT_EQ(entry["exchange_rate"], nullptr);
  EXPECT_EQ(entry["source_amount"], nullptr);
  EXPECT_EQ(entry["receipt_url"], nullptr);
  EXPECT_FALSE(entry.contains("verification"));
  EXPECT_EQ((*part)["payments"].size(), 2u);

  put("cloud_settings", {{"id", "pm"}, {"business_id", "b1"}, {"key", "payment_methods"},
                         {"value", {{"verify_mobile_wallet", true}}}});
  SalePayment rest = pay("s", 70.004, "mobile_wallet");
  rest.reference = " TX-9 ";
  auto full = take(rest);
  ASSERT_TRUE(full) << full.error().text;
  EXPECT_EQ((*full)["balance_due"], 0.0);
  EXPECT_EQ((*full)["amount_paid"], 100.0);
  EXPECT_EQ((*full)["payment_status"], "paid");
  EXPECT_EQ((*full)["is_credit"], false);
  EXPECT_EQ((*full)["payments"].back()["label"], "Mobile wallet");
  EXPECT_EQ((*full)["payments"].back()["reference"], "TX-9");
  EXPECT_EQ((*full)["payments"].back()["verification"], "pending");
  EXPECT_EQ((*full)["payments"].back()["amount"], 70.004);
  // 100 owed less 30 and 70.004, to the cent.
  EXPECT_EQ(stored("cloud_customers", "c1")["outstanding_balance"], 0.0);
  EXPECT_EQ(outbox_labels(), (std::vector<std::string>{"cloud_transactions:Payment on S-1", "cloud_customers:",
                                                       "cloud_transactions:Payment on S-1", "cloud_customers:"}));
  EXPECT_EQ(take(pay("s", 1)).error().text, "Nothing is owed on this sale.");
}

TEST_F(SalesLaterPayments, CustomerBalanceNeverGoesBelowZero) {
  put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"outstanding_balance", 20}});
  owing("s", 50, {{"customer_id", "c1"}, {"payments", nullptr}});
  auto r = take(pay("s", 50));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(stored("cloud_customers", "c1")["outstanding_balance"], 0.0);
  ASSERT_EQ((*r)["payments"].size(), 1u);

  // Walk-in, and a customer whose row is gone: the sale alone changes.
  owing("walk", 10, {{"customer_id", "walk-in"}});
  owing("gone", 10, {{"customer_id", "c-gone"}});
  ASSERT_TRUE(take(pay("walk", 10)));
  ASSERT_TRUE(take(pay("gone", 10)));
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_customers'"), 1);
}

// A wallet payment settles the sale only by coming out of the wallet.
TEST_F(SalesLaterPayments, WalletPaymentsComeOutOfTheWallet) {
  put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"outstanding_balance", 40}, {"wallet_balance", 25}});
  owing("s", 40, {{"customer_id", "c1"}});
  const Json before = stored("cloud_transactions", "s");
  EXPECT_EQ(take(pay("s", 30, "wallet")).error().text, "The customer's wallet holds 25.00.");
  EXPECT_EQ(stored("cloud_transactions", "s"), before);

  ASSERT_TRUE(take(pay("s", 25, "wallet")));
  Json c1 = stored("cloud_customers", "c1");
  EXPECT_EQ(c1["wallet_balance"], 0.0);
  EXPECT_EQ(c1["outstanding_balance"], 15.0);
  EXPECT_EQ(take(pay("s", 1, "store_credit")).error().text, "The customer's wallet holds 0.00.");

  owing("walk", 10);
  EXPECT_EQ(take(pay("walk", 10, "wallet")).error().text, "A wallet payment needs a customer on the sale.");
}

}  // namespace
}  // namespace pos::test
