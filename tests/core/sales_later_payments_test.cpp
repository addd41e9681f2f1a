#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sales/sale_payments.hpp"
#include "core/sales/sale_voids.hpp"
#include "tests/core/sales_after_fixture.hpp"

namespace pos::test {
namespace {

class SalesLaterPayments : public SalesAfterTest {
 protected:
  // A sale of 100 that still owes `owed`, put on the customer's account at the till.
  Json owing(const std::string& id, double owed, Json extra = {}) {
    Json payments = Json::array();
    if (owed < 100) payments.push_back({{"method", "cash"}, {"amount", 100 - owed}});
    payments.push_back({{"method", "credit"}, {"amount", owed}});
    Json e = {{"amount_paid", 100 - owed}, {"balance_due", owed}, {"payment_status", "partial"}, {"is_credit", true},
              {"payments", payments}};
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
    return in_tx([&](Tx& c) { return record_sale_payment(c, business, p); });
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
  // Each payment tells the cloud how far the balance moved, beside the figure.
  EXPECT_EQ(outbox_labels(), (std::vector<std::string>{"cloud_transactions:Payment on S-1", "cloud_customers:",
                                                       "cloud_customer_balance_changes:",
                                                       "cloud_transactions:Payment on S-1", "cloud_customers:",
                                                       "cloud_customer_balance_changes:"}));
  EXPECT_EQ(take(pay("s", 1)).error().text, "Nothing is owed on this sale.");
}

TEST_F(SalesLaterPayments, CustomerBalanceNeverGoesBelowZero) {
  put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"outstanding_balance", 20}});
  owing("s", 50, {{"customer_id", "c1"}});
  auto r = take(pay("s", 50));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(stored("cloud_customers", "c1")["outstanding_balance"], 0.0);

  // Walk-in, and a customer whose row is gone: the sale alone changes.
  owing("walk", 10, {{"customer_id", "walk-in"}, {"payments", nullptr}});
  owing("gone", 10, {{"customer_id", "c-gone"}});
  auto walk = take(pay("walk", 10));
  ASSERT_TRUE(walk) << walk.error().text;
  EXPECT_EQ((*walk)["payments"].size(), 1u);  // a sale without payments gets just the new entry
  ASSERT_TRUE(take(pay("gone", 10)));
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_customers'"), 1);
}

// A later payment meets first the part of the balance that never went on the customer's account,
// and only what goes beyond it comes off the account; a void then gives back exactly what of the
// sale is still on account. Each customer owes 100 on other bills besides the sale. Worked by hand:
//   cash 70 of 100 (30 short, nothing on account): owes 100; paying the 30 leaves 100; void 100.
//   credit 100: owes 200; 30 paid: 170; 20 more: 150; void gives back the 50 left: 100.
//   cash 10 + credit 50 (40 short, 50 on account): owes 150; 30 meets the shortfall: 150;
//     20 meets its last 10 and 10 of the account: 140 (40 on account); void gives back 40: 100.
//   credit 100 with 40 paid later already (60 on account): owes 160; 60 paid: 100; void: 100.
//   stored before sales kept "credit_due", cash 10 + credit 50 (reads min(50, 90) = 50): owes 150;
//     30: 150; 50 (10 short, 40 off): 110; void gives back 10: 100.
//   stored before, credit 100 with 30 paid later (reads min(100, 70) = 70): owes 170; void: 100.
TEST_F(SalesLaterPayments, OnlyWhatWasOnAccountComesOffTheAccount) {
  struct Step {
    double pay;  // 0: void the sale
    double owes_after;
    double on_account_after;
  };
  struct Case {
    const char* what;
    Json sale;
    double owes;
    std::vector<Step> steps;
  };
  auto paid = [](std::initializer_list<std::pair<const char*, double>> parts) {
    Json out = Json::array();
    for (const auto& [method, amount] : parts) out.push_back({{"method", method}, {"amount", amount}});
    return out;
  };
  const Case cases[] = {
      {"cash only with a shortfall",
       {{"payments", paid({{"cash", 70}})}, {"amount_paid", 70}, {"balance_due", 30}, {"credit_due", 0}},
       100,
       {{30, 100, 0}, {0, 100, 0}}},
      {"credit only",
       {{"payments", paid({{"credit", 100}})}, {"amount_paid", 0}, {"balance_due", 100}, {"credit_due", 100}},
       200,
       {{30, 170, 70}, {20, 150, 50}, {0, 100, 0}}},
      {"cash and credit",
       {{"payments", paid({{"cash", 10}, {"credit", 50}})}, {"amount_paid", 10}, {"balance_due", 90},
        {"credit_due", 50}},
       150,
       {{30, 150, 50}, {20, 140, 40}, {0, 100, 0}}},
      {"with earlier later payments",
       {{"payments", paid({{"credit", 100}, {"cash", 40}})}, {"amount_paid", 40}, {"balance_due", 60},
        {"credit_due", 60}},
       160,
       {{60, 100, 0}, {0, 100, 0}}},
      {"stored without the value, cash and credit",
       {{"payments", paid({{"cash", 10}, {"credit", 50}})}, {"amount_paid", 10}, {"balance_due", 90}},
       150,
       {{30, 150, 50}, {50, 110, 10}, {0, 100, 0}}},
      {"stored without the value, partly paid later",
       {{"payments", paid({{"credit", 100}, {"cash", 30}})}, {"amount_paid", 30}, {"balance_due", 70}},
       170,
       {{0, 100, 0}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = "s" + std::to_string(++n);
    const std::string customer = "c-" + id;
    put("cloud_customers", {{"id", customer}, {"business_id", "b1"}, {"outstanding_balance", c.owes}});
    Json extra = c.sale;
    extra["customer_id"] = customer;
    extra["payment_status"] = "partial";
    sale(id, Json::array({item("gift", 1, 100, 100)}), extra);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.pay);
      if (step.pay > 0) {
        auto r = take(pay(id, step.pay));
        ASSERT_TRUE(r) << r.error().text;
      } else {
        auto r = in_tx([&](Tx& conn) {
          return record_void(conn, "b1", VoidRequest{id, "Wrong customer", std::string("Mariyam"), std::string("u1")});
        });
        ASSERT_TRUE(r) << r.error().text;
      }
      EXPECT_EQ(stored("cloud_customers", customer)["outstanding_balance"], step.owes_after);
      EXPECT_EQ(stored("cloud_transactions", id)["credit_due"], step.on_account_after);
    }
  }
}

// Wallet, points, gift cards and the account are held in the business currency: a sale in
// another currency takes none of them later either, in the words of the till.
TEST_F(SalesLaterPayments, AForeignSaleRefusesWhatIsKeptInTheBusinessCurrency) {
  put("cloud_loyalty_rules", {{"id", "r1"}, {"business_id", "b1"}, {"redemption_value_per_point", 0.5},
                              {"created_at", "2024-01-01"}});
  put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"outstanding_balance", 0}, {"wallet_balance", 50},
                          {"loyalty_points", 100}});
  owing("usd", 6, {{"customer_id", "c1"}, {"currency", "USD"}, {"exchange_rate", 15.42},
                   {"payments", Json::array({Json{{"method", "cash"}, {"amount", 94}}})}});
  const Json sale_before = stored("cloud_transactions", "usd");
  const Json customer_before = stored("cloud_customers", "c1");
  struct Case {
    const char* method;
    std::optional<std::string> label;
    const char* refusal;
  };
  const Case cases[] = {
      {"wallet", std::nullopt, "Wallet is kept in MVR; take the sale in MVR to use it."},
      {"store_credit", std::nullopt, "Store credit is kept in MVR; take the sale in MVR to use it."},
      {"loyalty", std::string("Points"), "Points is kept in MVR; take the sale in MVR to use it."},
      {"gift_card", std::nullopt, "Gift card is kept in MVR; take the sale in MVR to use it."},
      {"credit", std::nullopt, "Credit is kept in MVR; take the sale in MVR to use it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    SalePayment p = pay("usd", 6, c.method);
    p.label = c.label;
    auto r = take(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.refusal);
  }
  EXPECT_EQ(stored("cloud_transactions", "usd"), sale_before);
  EXPECT_EQ(stored("cloud_customers", "c1"), customer_before);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);

  // Cash in the sale's currency is taken; so is the wallet on a sale in the business currency,
  // whatever the letter case of its code.
  ASSERT_TRUE(take(pay("usd", 6, "cash")));
  owing("mvr", 6, {{"customer_id", "c1"}, {"currency", "mvr"}});
  ASSERT_TRUE(take(pay("mvr", 6, "wallet")));
  EXPECT_EQ(stored("cloud_customers", "c1")["wallet_balance"], 44.0);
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

// The balance already is the customer's debt: a payment "on account" would clear both.
TEST_F(SalesLaterPayments, OnAccountIsNoWayToPayTheBalance) {
  owing("s", 40, {{"customer_id", "c1"}});
  const Json sale_before = stored("cloud_transactions", "s");
  const Json customer_before = stored("cloud_customers", "c1");
  EXPECT_EQ(take(pay("s", 40, "credit")).error().text,
            "The sale is already on the customer's account; take the payment in cash, by card or by transfer.");
  EXPECT_EQ(stored("cloud_transactions", "s"), sale_before);
  EXPECT_EQ(stored("cloud_customers", "c1"), customer_before);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
}

// Points pay at the loyalty rule's value and come off the customer, with a ledger row, the way a
// sale paid in points spends them; a void afterwards gives them back.
TEST_F(SalesLaterPayments, PointsComeOffTheCustomerAtTheRulesValue) {
  put("cloud_loyalty_rules", {{"id", "r1"}, {"business_id", "b1"}, {"redemption_value_per_point", 0.5},
                              {"min_redemption_points", 10}, {"created_at", "2024-01-01"}});
  put("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"outstanding_balance", 40}, {"loyalty_points", 50}});
  owing("s", 40, {{"customer_id", "c1"}, {"loyalty_points_redeemed", 4}});
  const Json before = stored("cloud_transactions", "s");

  struct Refusal {
    double amount;
    const char* text;
  };
  for (const Refusal& r : {Refusal{25.5, "The customer has 50 points, worth 25.00."},
                           Refusal{4.5, "At least 10 points must be redeemed at once."}}) {
    SCOPED_TRACE(r.amount);
    EXPECT_EQ(take(pay("s", r.amount, "loyalty")).error().text, r.text);
    EXPECT_EQ(stored("cloud_transactions", "s"), before);
  }
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);

  // 10.20 at 0.50 a point takes 21 points (rounded up), and 10.20 off both balances.
  auto paid = take(pay("s", 10.2, "loyalty"));
  ASSERT_TRUE(paid) << paid.error().text;
  EXPECT_EQ((*paid)["balance_due"], 29.8);
  EXPECT_EQ((*paid)["loyalty_points_redeemed"], 25);
  const Json c1 = stored("cloud_customers", "c1");
  EXPECT_EQ(c1["loyalty_points"], 29);
  EXPECT_EQ(c1["outstanding_balance"], 29.8);
  auto ledger = UNWRAP(select_rows(conn(), "cloud_loyalty_transactions", "", {}, "id", 10, 0));
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0]["points"], -21);
  EXPECT_EQ(ledger[0]["transaction_type"], "redeem");
  EXPECT_EQ(ledger[0]["reference_id"], "s");

  auto voided = in_tx([&](Tx& c) {
    return record_void(c, "b1", VoidRequest{"s", "Rang up twice", std::string("Mariyam"), std::string("u1")});
  });
  ASSERT_TRUE(voided) << voided.error().text;
  EXPECT_EQ(stored("cloud_customers", "c1")["loyalty_points"], 54);

  // Points need a customer and a rule.
  owing("walk", 10);
  EXPECT_EQ(take(pay("walk", 5, "loyalty")).error().text, "Loyalty points need a customer on the sale.");
  ASSERT_TRUE(conn().execute("DELETE FROM cloud_loyalty_rules"));
  owing("s2", 10, {{"customer_id", "c1"}});
  EXPECT_EQ(take(pay("s2", 5, "loyalty")).error().text, "This business has no loyalty rule.");
}

}  // namespace
}  // namespace pos::test
