// One day of a small shop worked through the commands (GST at 8 %, prices with and without tax,
// cash with change, card, cash and card, on account, discounts, a part and a whole return, a
// paid-out, a customer paying on account at the till), then every figure that must agree compared:
// the close's expected cash and bank with the float and the day's cash book, each return's row,
// the tax of the receipts with the GST report and the sales figures, and no money figure of the
// day's answers off whole cents.
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/money.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

class ShopDayFigures : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}});
    put_row("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa"}, {"credit_allowed", true},
                                {"credit_limit", 1000}, {"outstanding_balance", 200}, {"wallet_balance", 0}});
  }
  static Json tender(const std::string& kind, double amount) {
    return {{"id", kind}, {"kind", kind}, {"label", kind}, {"amount", amount}};
  }
  static Json line(const std::string& name, double quantity, double price, bool tax_added, Json extra = {}) {
    Json l = {{"lineId", name}, {"name", name}, {"quantity", quantity}, {"unitPrice", price},
              {"taxRate", 8},   {"taxExclusive", tax_added}};
    if (extra.is_object()) l.update(extra);
    return l;
  }
  Json sell(Json lines, Json tenders, Json extra = {}) {
    Json in = {{"businessId", "b1"}, {"lines", std::move(lines)}, {"tenders", std::move(tenders)}};
    if (extra.is_object()) in.update(extra);
    return ok_json("commit_sale", {{"input", in}})["transaction"];
  }
  Json give_back(const Json& sale, Json lines, Json refunds) {
    return ok_json("return_sale",
                   {{"input", {{"transactionId", sale["id"]}, {"lines", std::move(lines)}, {"refunds", std::move(refunds)}}}})
        ["transaction"];
  }
};

// A figure a person reads: whole cents, and never "-0".
void expect_cents(const Json& value, const std::string& where) {
  ASSERT_TRUE(value.is_number()) << where << ": " << value;
  const double v = value.get<double>();
  EXPECT_EQ(v, round_money(v)) << where << " is " << value.dump();
  EXPECT_FALSE(v == 0 && std::signbit(v)) << where << " is -0";
}

TEST_F(ShopDayFigures, EveryFigureOfTheDayAgrees) {
  ok_json("open_register", {{"input", {{"businessId", "b1"}, {"openingCash", 500}, {"openingBank", 0}}}});

  std::vector<Json> documents;
  // 17.35 + 1.388 tax, the tax rounded up: 18.74 in cash for Hawwa, 1.26 change.
  const Json tea = sell(Json::array({line("Tea", 1, 17.35, true)}), Json::array({tender("cash", 20)}),
                        {{"customerId", "c1"}, {"customerName", "Hawwa"}});
  // 61.87 + 4.9496 = 66.82 by card, exact.
  documents.push_back(sell(Json::array({line("Cup", 1, 61.87, true)}), Json::array({tender("card", 66.82)})));
  // Three at 7.77 less 1.00 off the order: 24.09, card 20 and cash 10, 5.91 change from the cash.
  documents.push_back(sell(Json::array({line("Bun", 3, 7.77, true)}), Json::array({tender("card", 20), tender("cash", 10)}),
                           {{"orderDiscount", {{"type", "fixed"}, {"value", 1}}}}));
  // 10 % off a line of three at 10: 29.16, 10 in cash and the rest on Hawwa's account.
  documents.push_back(sell(Json::array({line("Jam", 3, 10, true, {{"lineDiscount", {{"type", "percent"}, {"value", 10}}}})}),
                           Json::array({tender("cash", 10), tender("credit", 19.16)}),
                           {{"customerId", "c1"}, {"customerName", "Hawwa"}}));
  // Tax in the price: two at 21.60, cash 50, 6.80 change.
  const Json rice = sell(Json::array({line("Rice", 2, 21.60, false)}), Json::array({tender("cash", 50)}));
  // Small sales whose tax rounds up by most of a cent: 1.32 + 0.1056.
  documents.push_back(sell(Json::array({line("Gum", 1, 1.32, true)}), Json::array({tender("card", 1.43)})));
  documents.push_back(sell(Json::array({line("Gum", 1, 1.32, true)}), Json::array({tender("card", 1.43)})));
  documents.push_back(tea);
  documents.push_back(rice);

  // One rice back in cash; the tea back whole onto Hawwa's wallet.
  std::vector<Json> returns = {give_back(rice, Json::array({{{"index", 0}, {"quantity", 1}}}), Json::array({tender("cash", 21.60)})),
                               give_back(tea, Json::array({{{"index", 0}, {"quantity", 1}}}),
                                         Json::array({tender("store_credit", 18.74)}))};
  ok_json("move_cash", {{"input", {{"businessId", "b1"}, {"kind", "out"}, {"amount", 75}, {"reason", "Ice"}}}});
  ok_json("record_account_payment", {{"input", {{"customerId", "c1"}, {"amount", 100}, {"method", "cash"}}}});

  const Json running = ok_json("register_session")["summary"];
  const double expected_cash = running["expectedCash"];
  const Json closed = ok_json("close_register", {{"input", {{"businessId", "b1"}, {"closingCash", expected_cash - 2},
                                                            {"closingBank", running["expectedBank"]}}}});
  const std::string day = tea["created_at"].get<std::string>().substr(0, 10);
  const Json book = ok_json("cashbook", {{"from", day}, {"to", day}});

  // The drawer holds the float and the day's cash, the bank the day's card money: no "over".
  const Json& summary = closed["summary"];
  EXPECT_EQ(summary["expectedCash"].get<double>(), round_money(500 + book["byMethod"].value("cash", 0.0)));
  EXPECT_EQ(summary["expectedBank"].get<double>(), round_money(book["byMethod"].value("card", 0.0)));
  EXPECT_EQ(summary["expectedCash"], 579.43);
  EXPECT_EQ(summary["expectedBank"], 89.68);
  EXPECT_EQ(summary["accountPayments"], Json({{"cash", 100.0}}));
  EXPECT_EQ(closed["session"]["cash_difference"], -2.0);
  EXPECT_EQ(closed["session"]["bank_difference"], 0.0);

  // Each return's row adds up.
  double charged_tax = 0;
  for (const Json& sale : documents) charged_tax += sale["tax_amount"].get<double>();
  for (const Json& r : returns) {
    // subtotal - discount + tax = total, or subtotal - discount = total with the tax in the prices.
    const double subtotal = r["subtotal"], discount = r["discount_amount"], tax = r["tax_amount"], total = r["total"];
    EXPECT_NEAR(subtotal - discount + (r.value("tax_exclusive", false) ? tax : 0.0), total, 1e-9) << r.dump();
    for (const char* key : {"subtotal", "discount_amount", "tax_amount", "total", "amount_paid"}) {
      expect_cents(r[key], std::string("return ") + key);
    }
    charged_tax += tax;
  }
  EXPECT_EQ(returns[1]["tax_amount"].get<double>(), -tea["tax_amount"].get<double>());
  EXPECT_EQ(returns[1]["total"].get<double>(), -tea["total"].get<double>());

  // One tax figure: the receipts less the returns, the GST report, the sales figures.
  charged_tax = round_money(charged_tax);
  EXPECT_EQ(charged_tax, 10.71);
  const Json gst = ok_json("gst_report", {{"from", day}, {"to", day}});
  const Json sales_summary = ok_json("sales_summary", {{"from", day}, {"to", day}});
  const Json report = ok_json("sales_report", {{"from", day}, {"to", day}});
  EXPECT_EQ(gst["outputTax"], charged_tax);
  EXPECT_EQ(sales_summary["tax"], charged_tax);
  EXPECT_EQ(report["totals"]["tax"], charged_tax);

  // No figure of the day's answers off whole cents.
  for (const char* key : {"openingCash", "openingBank", "salesTotal", "returnsTotal", "paidIn", "paidOut", "expectedCash",
                          "expectedBank"}) {
    expect_cents(summary[key], std::string("summary ") + key);
  }
  for (const auto& [method, amount] : summary["byMethod"].items()) expect_cents(amount, "byMethod " + method);
  for (const char* key : {"expected_cash", "expected_bank", "cash_difference", "bank_difference", "total_cash", "total_bank"}) {
    expect_cents(closed["session"][key], std::string("session ") + key);
  }
  for (const char* key : {"revenue", "tax", "discounts", "average", "refunded", "grossRevenue"}) {
    expect_cents(sales_summary[key], std::string("sales_summary ") + key);
  }
  for (const char* key : {"gross", "tax", "net", "discount", "fees", "average"}) {
    expect_cents(report["totals"][key], std::string("sales_report ") + key);
  }
  for (const Json& m : report["byMethod"]) expect_cents(m["amount"], "sales_report method " + m.value("key", ""));
  for (const Json& sale : documents) expect_cents(sale["wallet_payment"], "wallet_payment of " + sale.value("transaction_number", ""));
  const Json hawwa = stored_row("cloud_customers", "c1");
  expect_cents(hawwa["wallet_balance"], "wallet_balance");
  expect_cents(hawwa["outstanding_balance"], "outstanding_balance");
  EXPECT_EQ(hawwa["wallet_balance"], 18.74);
}

}  // namespace
}  // namespace pos::test
