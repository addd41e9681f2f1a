// The money figures of sales, returns and their reports as the answers show them: sums in cents,
// a discounted unit price in its own places, a return whose figures add up as its sale's do, the
// customer an account sale names, and the report figures that count different money saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

class SalesMoneyFigures : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    open_register();
    sync_->online = false;
    put_row("cloud_customers", {{"id", "cu1"}, {"business_id", "b1"}, {"name", "Island Hardware"},
                                {"credit_allowed", true}, {"credit_limit", 1000}, {"outstanding_balance", 0}});
  }
  // A till sale stored as the cloud sends it: one line of `product`, paid with `method`.
  void stored_sale(const std::string& id, const std::string& at, const std::string& product, double total,
                   double line_tax, const std::string& method = "cash") {
    put_row("cloud_transactions",
            {{"id", id}, {"business_id", "b1"}, {"status", "completed"}, {"transaction_type", "sale"},
             {"source", "pos"}, {"transaction_number", id}, {"created_at", at}, {"subtotal", total},
             {"total", total}, {"amount_paid", total}, {"tax_amount", line_tax},
             {"payments", Json::array({{{"method", method}, {"amount", total}}})},
             {"items", Json::array({{{"productId", product}, {"product_id", product}, {"name", product},
                                     {"quantity", 1}, {"price", total}, {"total", total},
                                     {"tax_amount", line_tax}, {"tax_rate", 8}}})}});
  }
  Json committed(Json input) {
    input["businessId"] = "b1";
    return ok_json("commit_sale", {{"input", std::move(input)}});
  }
  static bool in_cents(const Json& v) {
    return v.is_number() && v.get<double>() == std::round(v.get<double>() * 100) / 100 &&
           v.dump().find_first_of("eE") == std::string::npos && v.dump().size() - v.dump().find('.') <= 3;
  }
};

// Two cash sales of coffee, 10.1 and 20.2, whose exact sum is 30.299999999999997 in binary, the
// second line carrying an unrounded share of tax: every figure an answer adds up is in cents.
TEST_F(SalesMoneyFigures, SumsOfMoneyAreShownInCents) {
  stored_sale("s1", "2026-12-05T05:00:00Z", "Coffee", 10.1, 0.1);
  stored_sale("s2", "2026-12-05T06:00:00Z", "Coffee", 20.2, 0.7480916030534351);
  const Json period = {{"from", "2026-12-01"}, {"to", "2026-12-31"}};
  const Json report = ok_json("sales_report", period);
  const Json methods = ok_json("payments_by_method", period);
  const Json page = ok_json("transactions_page", {{"q", Json::object()}});
  ASSERT_EQ(report["byProduct"].size(), 1u) << report.dump();
  ASSERT_EQ(methods.size(), 1u) << methods.dump();
  struct Case {
    const char* what;
    Json shown;
    double expected;
  };
  Json line_tax = nullptr;
  for (const Json& sale : report["sales"]) {
    if (sale["id"] == "s2") line_tax = sale["lines"][0]["tax"];
  }
  const Case cases[] = {
      {"payments_by_method Cash", methods[0]["amount"], 30.3},
      {"byProduct gross", report["byProduct"][0]["gross"], 30.3},
      {"byProduct tax", report["byProduct"][0]["tax"], 0.85},
      {"byProduct net", report["byProduct"][0]["net"], 29.45},
      {"a sale's line tax", line_tax, 0.75},
      {"transactions_page sum", page["sum"], 30.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(in_cents(c.shown)) << c.shown.dump();
    EXPECT_EQ(c.shown, Json(c.expected));
  }
}

// A stored sale's line tax holds the unrounded share the sale's tax was added from (0.748... here,
// 1.3880000000000001 for 17.35 at 8 % on top, a return's share of it negated): the sales list's rows
// show each line's money in cents, its prices in their own places.
TEST_F(SalesMoneyFigures, TheSalesListShowsALinesMoneyInCents) {
  stored_sale("s1", "2026-12-05T06:00:00Z", "Coffee", 20.2, 0.7480916030534351);
  Json taxed = SalesTest::line("p1", 1, 17.35);
  taxed["taxRate"] = 8;
  taxed["taxExclusive"] = true;
  const Json sale = committed({{"lines", Json::array({taxed})}, {"tenders", Json::array({tender("cash", 20)})}});
  ASSERT_EQ(sale["transaction"]["tax_amount"], 1.39) << sale.dump();
  (void)ok_json("return_sale", {{"input", {{"transactionId", sale["transaction"]["id"]},
                                           {"lines", Json::array({{{"index", 0}, {"quantity", 0.5}}})},
                                           {"refunds", Json::array({tender("cash", 9.37)})}}}});
  const Json page = ok_json("transactions_page", {{"q", Json::object()}});
  ASSERT_EQ(page["rows"].size(), 3u) << page.dump();
  std::vector<Json> line_taxes;
  for (const Json& row : page["rows"]) {
    for (const Json& item : row["items"]) {
      SCOPED_TRACE(row["id"].dump());
      for (const char* key : {"tax_amount", "total", "lineTotal"}) {
        if (item.contains(key)) {
          EXPECT_TRUE(in_cents(item[key])) << key << ": " << item[key].dump();
        }
      }
      line_taxes.push_back(item["tax_amount"]);
      if (item.contains("unitPrice")) {
        EXPECT_EQ(item["unitPrice"], 17.35);
      }
    }
  }
  std::ranges::sort(line_taxes, [](const Json& a, const Json& b) { return a.get<double>() < b.get<double>(); });
  EXPECT_EQ(Json(line_taxes), Json::parse("[-0.69, 0.75, 1.39]"));
}

// 2 x 17.35 with 3.47 off the line: the unit price after the discount is 15.615, not
// 15.615000000000002, in the stored sale and in the answer's text.
TEST_F(SalesMoneyFigures, ADiscountedUnitPriceKeepsItsOwnPlaces) {
  Json line = SalesTest::line("p1", 2, 17.35);
  line["lineDiscount"] = {{"type", "fixed"}, {"value", 3.47}};
  Json input = {{"businessId", "b1"}, {"lines", Json::array({line})}, {"tenders", Json::array({tender("cash", 40)})}};
  auto text = call("commit_sale", {{"input", input}});
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(text->find("15.615000"), std::string::npos) << *text;
  const Json sale = Json::parse(*text)["transaction"];
  for (const char* key : {"price", "unitPrice", "unit_price"}) EXPECT_EQ(sale["items"][0][key], 15.615) << key;
  EXPECT_EQ(sale["total"], 31.23);
  const Json stored = rows("cloud_transactions")[0];
  EXPECT_EQ(stored["items"][0]["unitPrice"], 15.615);
}

// A return of the whole sale carries the sale's own figures, negated; a return of part of it adds
// up the same way: subtotal - discount + tax = total, or subtotal - discount = total when the
// prices hold the tax.
TEST_F(SalesMoneyFigures, AReturnAddsUpAsItsSaleDoes) {
  struct Case {
    const char* what;
    bool tax_on_top;
  };
  const Case cases[] = {{"prices with tax in them", false}, {"tax on top", true}};
  // Two cans of 25 and one of 18 at 8 %, 10 % off the whole sale, paid in cash.
  const auto discounted_sale = [&](bool tax_on_top) {
    Json lines = Json::array();
    for (Json l : {SalesTest::line("p1", 2, 25), SalesTest::line("p2", 1, 18)}) {
      l["taxRate"] = 8;
      l["taxExclusive"] = tax_on_top;
      lines.push_back(l);
    }
    return committed({{"lines", lines},
                      {"orderDiscount", {{"type", "percent"}, {"value", 10}}},
                      {"tenders", Json::array({tender("cash", 100)})}})["transaction"];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json sale = discounted_sale(c.tax_on_top);
    const std::string id = sale["id"];
    ASSERT_GT(sale["discount_amount"].get<double>(), 0) << sale.dump();
    const auto adds_up = [&](const Json& row) {
      const double left = row["subtotal"].get<double>() - row["discount_amount"].get<double>() +
                          (c.tax_on_top ? row["tax_amount"].get<double>() : 0.0);
      EXPECT_NEAR(left, row["total"].get<double>(), 1e-9) << row.dump();
      for (const char* key : {"subtotal", "discount_amount", "tax_amount", "total"}) {
        EXPECT_TRUE(in_cents(row[key])) << key << " " << row[key];
      }
    };
    adds_up(sale);

    // One of the two cans back, then the rest of the sale.
    const Json part =
        ok_json("return_sale", {{"input", {{"transactionId", id},
                                           {"lines", Json::array({{{"index", 0}, {"quantity", 1}}})},
                                           {"refunds", Json::array({tender("cash", c.tax_on_top ? 24.3 : 22.5)})}}}});
    adds_up(part["transaction"]);
    EXPECT_EQ(part["transaction"]["subtotal"], -25.0);
    EXPECT_EQ(part["transaction"]["discount_amount"], -2.5);
  }
  // A sale given back whole at once.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("whole: ") + c.what);
    const Json sale = discounted_sale(c.tax_on_top);
    const Json whole = ok_json(
        "return_sale",
        {{"input", {{"transactionId", sale["id"]},
                    {"lines", Json::array({{{"index", 0}, {"quantity", 2}}, {{"index", 1}, {"quantity", 1}}})},
                    {"refunds", Json::array({tender("cash", sale["total"].get<double>())})}}}})["transaction"];
    for (const char* key : {"subtotal", "discount_amount", "tax_amount", "total"}) {
      EXPECT_EQ(whole[key], Json(0.0 - sale[key].get<double>())) << key << "\n" << sale.dump() << "\n" << whole.dump();
    }
  }
}

// An account sale made with only the customer's id names the customer, and so does its return;
// a sale without a customer stays "Walk-in", a name the page gives is kept.
TEST_F(SalesMoneyFigures, AnAccountSaleNamesItsCustomer) {
  struct Case {
    const char* what;
    Json extra;
    Json tenders;
    const char* name;
  };
  const Case cases[] = {
      {"on account", {{"customerId", "cu1"}}, Json::array({tender("credit", 25)}), "Island Hardware"},
      {"paid, with the customer", {{"customerId", "cu1"}}, Json::array({tender("cash", 25)}), "Island Hardware"},
      {"a name the page gives", {{"customerId", "cu1"}, {"customerName", "Ahmed at Island Hardware"}},
       Json::array({tender("cash", 25)}), "Ahmed at Island Hardware"},
      {"no customer", Json::object(), Json::array({tender("cash", 25)}), "Walk-in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json input = {{"lines", Json::array({SalesTest::line("p1", 1, 25)})}, {"tenders", c.tenders}};
    input.update(c.extra);
    const Json sale = committed(input)["transaction"];
    EXPECT_EQ(sale["customer_name"], c.name);
    if (sale["amount_paid"].get<double>() > 0) {
      const Json back = ok_json("return_sale", {{"input", {{"transactionId", sale["id"]},
                                                           {"lines", Json::array({{{"index", 0}, {"quantity", 1}}})},
                                                           {"refunds", Json::array({tender("cash", 25)})}}}});
      EXPECT_EQ(back["transaction"]["customer_name"], c.name);
    }
  }
  // A sale stored before by another till as "Walk-in" with its customer: the return names them.
  stored_sale("old", "2026-12-05T05:00:00Z", "p1", 25, 0);
  {
    Json row = rows("cloud_transactions", "id = 'old'")[0];
    row["customer_id"] = "cu1";
    row["customer_name"] = "Walk-in";
    put_row("cloud_transactions", row);
  }
  const Json back = ok_json("return_sale", {{"input", {{"transactionId", "old"},
                                                       {"lines", Json::array({{{"index", 0}, {"quantity", 1}}})},
                                                       {"refunds", Json::array({tender("cash", 25)})}}}});
  EXPECT_EQ(back["transaction"]["customer_name"], "Island Hardware");
}

// One day at the till: a cash sale of 100, a sale of 50 on account and a return of 30. The
// dashboard counts what was sold (120), the takings and the summary the money received (70, 100
// before the refund), each saying so; the two figures of money received agree.
TEST_F(SalesMoneyFigures, ReportFiguresSayWhatTheyCount) {
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
  stored_sale("cash", "2026-12-05T05:00:00Z", "Tea", 100, 0);
  stored_sale("account", "2026-12-05T06:00:00Z", "Tea", 50, 0, "credit");
  put_row("cloud_transactions",
          {{"id", "back"}, {"business_id", "b1"}, {"status", "completed"}, {"transaction_type", "return"},
           {"source", "pos"}, {"created_at", "2026-12-05T07:00:00Z"}, {"total", -30}, {"amount_paid", -30},
           {"payments", Json::array({{{"method", "cash"}, {"amount", -30}}})},
           {"items", Json::array({{{"name", "Tea"}, {"quantity", -1}, {"price", 30}, {"total", -30}}})}});
  const Json dashboard = ok_json("dashboard_trading", {{"fromDay", "2026-12-05"}, {"toDay", "2026-12-05"}});
  const Json takings = ok_json("takings_by_channel", {{"from", "2026-12-05"}, {"to", "2026-12-05"}});
  const Json summary = ok_json("sales_summary", {{"from", "2026-12-05"}, {"to", "2026-12-05"}});
  EXPECT_EQ(dashboard["byChannel"]["pos"], 120.0) << dashboard.dump();
  EXPECT_EQ(takings["totals"]["pos"], 70.0) << takings.dump();
  EXPECT_EQ(summary["revenue"], takings["totals"]["total"]) << summary.dump();
  EXPECT_EQ(summary["grossRevenue"], 100.0);
  EXPECT_EQ(summary["refunded"], 30.0);
  for (const Json* answer : {&dashboard, &takings, &summary}) {
    ASSERT_TRUE((*answer)["basis"].is_string()) << answer->dump();
  }
  EXPECT_NE(dashboard["basis"], takings["basis"]);
  EXPECT_NE(dashboard["basis"].get<std::string>().find("sales on account included"), std::string::npos);
  EXPECT_NE(takings["basis"].get<std::string>().find("money received"), std::string::npos);
  EXPECT_NE(summary["basis"].get<std::string>().find("grossRevenue before refunds"), std::string::npos);
}

// A sale of 10.10 dollars at the till's rate, its base total 155.74 rufiyaa, paid 4.37 in cash and
// 5.73 by card with 0.24 of tax: each of the report's per-sale figures is the dollar figure
// converted, shown in cents (67.38, not 67.38455445544554).
TEST_F(SalesMoneyFigures, ASalesPerSaleFiguresAreShownInCents) {
  put_row("cloud_transactions",
          {{"id", "usd"}, {"business_id", "b1"}, {"status", "completed"}, {"transaction_type", "sale"},
           {"source", "pos"}, {"transaction_number", "usd"}, {"created_at", "2026-12-05T05:00:00Z"},
           {"currency", "USD"}, {"exchange_rate", 15.42}, {"base_currency_total", 155.74}, {"subtotal", 10.35},
           {"discount_amount", 0.25}, {"total", 10.1}, {"amount_paid", 10.1}, {"tax_amount", 0.24},
           {"fee_lines", Json::array({{{"description", "Service"}, {"amount", 0.37}, {"tax", 0.03}, {"taxRate", 8}}})},
           {"payments", Json::array({{{"method", "cash"}, {"amount", 4.37}}, {{"method", "card"}, {"amount", 5.73}}})},
           {"items", Json::array({{{"productId", "p1"}, {"name", "Tuna"}, {"quantity", 1}, {"price", 9.73},
                                   {"total", 9.73}, {"tax_amount", 0.21}, {"tax_rate", 8}}})}});
  const Json report = ok_json("sales_report", {{"from", "2026-12-01"}, {"to", "2026-12-31"}});
  ASSERT_EQ(report["sales"].size(), 1u) << report.dump();
  const Json& row = report["sales"][0];
  std::vector<std::pair<std::string, Json>> shown = {{"total", row["total"]}, {"tax", row["tax"]},
                                                     {"discount", row["discount"]}, {"fees", row["fees"]},
                                                     {"serviceCharge", row["serviceCharge"]}};
  for (const Json& m : row["methods"]) shown.emplace_back("methods " + m["method"].get<std::string>(), m["amount"]);
  for (const Json& f : row.value("taxedFees", Json::array())) {
    shown.emplace_back("taxedFees net", f["net"]);
    shown.emplace_back("taxedFees tax", f["tax"]);
  }
  for (const auto& [what, value] : shown) EXPECT_TRUE(in_cents(value)) << what << " " << value.dump();
  EXPECT_EQ(row["total"], 155.74);
  EXPECT_EQ(row["tax"], 3.7);
  ASSERT_EQ(row["methods"].size(), 2u) << row.dump();
  EXPECT_EQ(row["methods"][0]["amount"], 67.38) << row.dump();
  EXPECT_EQ(row["methods"][1]["amount"], 88.36) << row.dump();
}

// A day of three till sales, one of them 10.00 dollars at 15.42 (154.20 rufiyaa): the sales list's
// sum is in rufiyaa, as the sales report's, over whole days, part days, a search and a method
// filter alike.
TEST_F(SalesMoneyFigures, TheSalesListSumsInTheBusinesssMoney) {
  stored_sale("s1", "2026-12-05T05:00:00Z", "Coffee", 100.25, 0);
  stored_sale("s2", "2026-12-06T06:00:00Z", "Tea", 222.32, 0, "card");
  put_row("cloud_transactions",
          {{"id", "usd"}, {"business_id", "b1"}, {"status", "completed"}, {"transaction_type", "sale"},
           {"source", "pos"}, {"transaction_number", "s-usd"}, {"created_at", "2026-12-05T07:00:00Z"},
           {"currency", "USD"}, {"exchange_rate", 15.42}, {"base_currency_total", 154.2}, {"subtotal", 10},
           {"total", 10}, {"amount_paid", 10}, {"payment_method", "cash"},
           {"payments", Json::array({{{"method", "cash"}, {"amount", 10}}})},
           {"items", Json::array({{{"productId", "p1"}, {"name", "Tuna"}, {"quantity", 1}, {"price", 10}, {"total", 10}}})}});
  const Json report = ok_json("sales_report", {{"from", "2026-12-01"}, {"to", "2026-12-31"}});
  ASSERT_EQ(report["totals"]["gross"], 476.77) << report["totals"].dump();
  struct Case {
    const char* what;
    Json q;
    double sum;
  };
  const Case cases[] = {
      {"every sale", Json::object(), 476.77},
      {"whole days", {{"from", "2026-12-01"}, {"to", "2026-12-31"}}, 476.77},
      {"a part day", {{"from", "2026-12-05T06:30:00Z"}, {"to", "2026-12-05T08:00:00Z"}}, 154.2},
      {"a search", {{"search", "s"}}, 476.77},
      // The coffee's stored sale names no method of its own; the dollar sale is paid in cash.
      {"cash", {{"method", "cash"}}, 154.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json page = ok_json("transactions_page", {{"q", c.q}});
    EXPECT_EQ(page["sum"], c.sum) << page["sum"].dump();
  }
}

// A sale of two 5.12 cans rounded down to 10.00 in cash, beside a sale with 10.21 off: a return of
// one can gives back 5.00, the rounding's share (0.12) as its own rounding row, not as a discount
// the sale never had; the day's discounts stay 10.21. The rest of the sale back takes the rest of
// the rounding.
TEST_F(SalesMoneyFigures, APartReturnOfARoundedSaleGivesBackTheRoundingAsRounding) {
  put_row("cloud_settings", {{"id", "set-pay"}, {"business_id", "b1"}, {"key", "payment_methods"},
                             {"value", {{"cash_rounding", 0.5}}}});
  Json discounted = SalesTest::line("p1", 1, 30);
  discounted["lineDiscount"] = {{"type", "fixed"}, {"value", 10.21}};
  const Json other = committed({{"lines", Json::array({discounted})}, {"tenders", Json::array({tender("card", 19.79)})}});
  ASSERT_EQ(other["transaction"]["discount_amount"], 10.21) << other.dump();
  const Json sale = committed({{"lines", Json::array({SalesTest::line("p2", 2, 5.12)})},
                               {"tenders", Json::array({tender("cash", 10)})}})["transaction"];
  ASSERT_EQ(sale["total"], 10.0) << sale.dump();
  ASSERT_EQ(sale["adjustments"]["cash_rounding"], -0.24) << sale.dump();
  const std::string day = sale["created_at"].get<std::string>().substr(0, 10);
  const Json period = {{"from", day}, {"to", day}};
  const auto discounts = [&] { return ok_json("sales_summary", period)["discounts"]; };
  EXPECT_EQ(discounts(), 10.21);

  const auto give_back = [&](double quantity, double refund) {
    return ok_json("return_sale", {{"input", {{"transactionId", sale["id"]},
                                              {"lines", Json::array({{{"index", 0}, {"quantity", quantity}}})},
                                              {"refunds", Json::array({tender("cash", refund)})}}}})["transaction"];
  };
  for (const char* what : {"one can back", "the other can back"}) {
    SCOPED_TRACE(what);
    const Json back = give_back(1, 5);
    EXPECT_EQ(back["total"], -5.0) << back.dump();
    EXPECT_EQ(back["subtotal"], -5.12);
    EXPECT_EQ(back["discount_amount"], 0.0) << back.dump();
    EXPECT_EQ(back["adjustments"]["cash_rounding"], 0.12) << back.dump();
    EXPECT_EQ(discounts(), 10.21);
  }
}

}  // namespace
}  // namespace pos::test
