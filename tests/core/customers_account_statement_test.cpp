// A payment on account against the customer's statement: it pays the sales on account off, oldest
// first, so the sales' balances, the ageing and the outstanding balance agree; more than is owed
// is refused.
#include <chrono>
#include <tuple>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/customers/account_payments.hpp"
#include "core/customers/customer_rows.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/sales/sale_returns.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono;

constexpr std::string_view kToday = "2026-03-01";

// Mariyam owed 20 from before the till kept her account, then took two sales on account:
// P-1 on 16 December (30 on account) and P-2 on 4 February (cash 10, 40 on account). She owes 90.
class AccountStatement : public StoreTest {
 protected:
  AccountStatement() : clock_(sys_days(year{2026} / March / 1) + hours{12}), scoped_(clock_) {}
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}});
    put("cloud_customers", {{"id", "c9"}, {"business_id", "b1"}, {"name", "Mariyam"}, {"outstanding_balance", 90}});
    sale("sale-1", "P-1", "2025-12-16T10:00:00.000000+00:00", 30, {{"credit", 30}});
    sale("sale-2", "P-2", "2026-02-04T10:00:00.000000+00:00", 50, {{"cash", 10}, {"credit", 40}});
  }
  void put(std::string_view table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  void sale(const std::string& id, const std::string& number, const std::string& at, double total,
            std::initializer_list<std::pair<const char*, double>> tenders) {
    Json payments = Json::array();
    double credit = 0;
    double paid = 0;
    for (const auto& [method, amount] : tenders) {
      payments.push_back({{"method", method}, {"amount", amount}, {"paid_at", at}});
      (std::string_view(method) == "credit" ? credit : paid) += amount;
    }
    put("cloud_transactions", {{"id", id}, {"business_id", "b1"}, {"transaction_type", "sale"},
                               {"transaction_number", number}, {"status", "completed"}, {"customer_id", "c9"},
                               {"total", total}, {"base_currency_total", total}, {"exchange_rate", 1},
                               {"amount_paid", paid}, {"balance_due", total - paid}, {"credit_due", credit},
                               {"payments", payments}, {"payment_status", paid > 0 ? "partial" : "unpaid"},
                               {"created_at", at}, {"updated_at", at}});
  }
  StoreResult<Json> pay_on_account(double amount) {
    AccountPaymentInput in;
    in.customer_id = "c9";
    in.amount = amount;
    in.method = "cash";
    const ChangeContext ctx = make_change_context(std::string("u1"), std::string("b1"));
    auto tx = UNWRAP(Tx::begin(conn()));
    auto r = record_account_payment_row(tx, ctx, in);
    if (r) UNWRAP(tx.commit());
    return r;
  }
  StatementData statement() { return UNWRAP(customer_ledger_rows(conn(), "c9", std::nullopt, std::nullopt, kToday)); }
  Json stored(const std::string& id) { return UNWRAP(get_row(conn(), "cloud_transactions", id)).value_or(Json()); }

  using Line = std::tuple<std::string, std::string, double, double, double>;  // date, kind, amount, paid, balance
  static std::vector<Line> lines(const StatementData& s) {
    std::vector<Line> out;
    for (const auto& l : s.lines) out.emplace_back(l.date, l.kind, l.amount, l.paid, l.balance);
    return out;
  }

  ManualClock clock_;
  ScopedClock scoped_;
};

// Worked by hand, today 1 March 2026:
//   before: opening 20 (aged now), P-1 30 (75 days: 61-90), P-2 40 (25 days: 1-30); closing 90.
//   50 on account: P-1 takes 30 (paid), P-2 takes 20 (20 left); she owes 40. Lines: opening 20,
//     P-1 30, P-2 40, the payment 50; closing 40. Ageing: opening 20 now, P-2's 20 in 1-30: 40.
//   50 more is refused (she owes 40); 40 then clears P-2's 20 and the 20 from before: all 0.
TEST_F(AccountStatement, APaymentOnAccountPaysTheOldestSalesAndTheAgeingAgrees) {
  const StatementData before = statement();
  EXPECT_EQ(lines(before), (std::vector<Line>{{"2025-12-16", "Opening balance", 20, 0, 20},
                                              {"2025-12-16", "Sale on account", 30, 0, 50},
                                              {"2026-02-04", "Sale on account", 40, 0, 90}}));
  EXPECT_EQ(before.closing_balance, 90);
  EXPECT_EQ(before.ageing, (StatementAgeing{20, 40, 0, 30, 0}));
  EXPECT_EQ(before.amount_due, 90);

  Json customer = UNWRAP(pay_on_account(50));
  EXPECT_EQ(customer["outstanding_balance"], 40.0);
  // P-1 is paid off and no longer on credit; P-2 keeps 20 on account.
  const Json settled[] = {
      {{"id", "sale-1"}, {"balance_due", 0.0}, {"credit_due", 0.0}, {"amount_paid", 30.0}, {"paid_on_account", 30.0},
       {"payment_status", "paid"}, {"is_credit", false}},
      {{"id", "sale-2"}, {"balance_due", 20.0}, {"credit_due", 20.0}, {"amount_paid", 30.0}, {"paid_on_account", 20.0},
       {"payment_status", "partial"}, {"is_credit", nullptr}},
  };
  for (const Json& want : settled) {
    const Json sale = stored(want["id"].get<std::string>());
    for (const auto& [key, value] : want.items()) EXPECT_EQ(sale.value(key, Json()), value) << want["id"] << " " << key;
  }
  const Json second = stored("sale-2");

  const StatementData after = statement();
  EXPECT_EQ(lines(after), (std::vector<Line>{{"2025-12-16", "Opening balance", 20, 0, 20},
                                             {"2025-12-16", "Sale on account", 30, 0, 50},
                                             {"2026-02-04", "Sale on account", 40, 0, 90},
                                             {"2026-03-01", "Payment on account \u00b7 Cash", 0, 50, 40}}));
  EXPECT_EQ(after.closing_balance, 40);
  EXPECT_EQ(after.ageing, (StatementAgeing{20, 20, 0, 0, 0}));
  EXPECT_EQ(after.amount_due, 40);

  // More than she owes: refused by name, nothing written.
  auto refused = pay_on_account(50);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "The customer owes 40.00; take at most that on account.");
  EXPECT_EQ(stored("sale-2"), second);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_customer_payments")), 1);

  customer = UNWRAP(pay_on_account(40));
  EXPECT_EQ(customer["outstanding_balance"], 0.0);
  EXPECT_EQ(stored("sale-2")["balance_due"], 0.0);
  EXPECT_EQ(stored("sale-2")["paid_on_account"], 40.0);
  const StatementData cleared = statement();
  EXPECT_EQ(cleared.closing_balance, 0);
  EXPECT_EQ(cleared.ageing, (StatementAgeing{}));
  EXPECT_EQ(cleared.amount_due, 0);
  ASSERT_FALSE(cleared.lines.empty());
  EXPECT_EQ(cleared.lines.front().kind, "Opening balance");
  EXPECT_EQ(cleared.lines.front().amount, 20);
}

// A voided sale takes no share, and a sale that never went on account takes none either.
TEST_F(AccountStatement, OnlyLiveSalesOnAccountTakeAShare) {
  put("cloud_transactions", {{"id", "sale-0"}, {"business_id", "b1"}, {"transaction_type", "sale"},
                             {"status", "cancelled"}, {"customer_id", "c9"}, {"total", 10}, {"balance_due", 10},
                             {"credit_due", 10}, {"created_at", "2025-01-01T00:00:00.000000+00:00"}});
  put("cloud_transactions", {{"id", "short"}, {"business_id", "b1"}, {"transaction_type", "sale"},
                             {"status", "completed"}, {"customer_id", "c9"}, {"total", 10}, {"balance_due", 10},
                             {"payments", Json::array()}, {"created_at", "2025-01-02T00:00:00.000000+00:00"}});
  const Json voided = stored("sale-0");
  const Json short_sale = stored("short");
  UNWRAP(pay_on_account(35));
  EXPECT_EQ(stored("sale-0"), voided);
  EXPECT_EQ(stored("short"), short_sale);
  EXPECT_EQ(stored("sale-1")["balance_due"], 0.0);
  EXPECT_EQ(stored("sale-2")["balance_due"], 35.0);
  EXPECT_EQ(stored("sale-2")["credit_due"], 35.0);
}

// A return refunded onto the account lowers the balance as a payment on account would, and so
// goes off the oldest sale still owed: 2 of 3 teas of a cash sale P-3 (45) come back, 30 onto the
// account. She owes 60: 20 from before and P-2's 40; P-1 is settled, and its 30 is explained by
// the return's own line, not by a payment.
TEST_F(AccountStatement, ARefundOntoTheAccountSettlesTheOldestSaleStillOwed) {
  put("cloud_transactions",
      {{"id", "sale-3"}, {"business_id", "b1"}, {"transaction_type", "sale"}, {"transaction_number", "P-3"},
       {"status", "completed"}, {"customer_id", "c9"}, {"total", 45}, {"base_currency_total", 45},
       {"exchange_rate", 1}, {"amount_paid", 45}, {"balance_due", 0}, {"credit_due", 0},
       {"items", Json::array({{{"productId", "tea"}, {"name", "Tea"}, {"quantity", 3}, {"price", 15}, {"total", 45}}})},
       {"payments", Json::array({{{"method", "cash"}, {"amount", 45}}})}, {"payment_status", "paid"},
       {"created_at", "2026-02-20T10:00:00.000000+00:00"}, {"updated_at", "2026-02-20T10:00:00.000000+00:00"}});
  const Json returned_sale = stored("sale-3");
  ReturnInput in;
  in.transaction_id = "sale-3";
  in.lines = {ReturnLine{0, 2}};
  Tender onto_account;
  onto_account.id = "t1";
  onto_account.kind = "credit";
  onto_account.label = "Account";
  onto_account.amount = 30;
  in.refunds = {onto_account};
  in.cashier_id = "u1";
  in.transaction_number = "R-1";
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    UNWRAP(record_return(tx, "b1", in));
    UNWRAP(tx.commit());
  }

  const Json customer = UNWRAP(get_row(conn(), "cloud_customers", "c9")).value_or(Json());
  EXPECT_EQ(customer["outstanding_balance"], 60.0);
  const Json p1 = stored("sale-1");
  EXPECT_EQ(p1["credit_due"], 0.0);
  EXPECT_EQ(p1["balance_due"], 0.0);
  EXPECT_EQ(p1["amount_paid"], 30.0);
  EXPECT_EQ(p1["payment_status"], "paid");
  EXPECT_EQ(p1["returned_on_account"], 30.0);
  EXPECT_FALSE(p1.contains("paid_on_account"));
  EXPECT_EQ(stored("sale-2")["credit_due"], 40);
  // Only its stamp moves (the return is taken on the sale's version).
  Json sale_3 = stored("sale-3");
  sale_3.erase("updated_at");
  Json returned_figures = returned_sale;
  returned_figures.erase("updated_at");
  EXPECT_EQ(sale_3, returned_figures) << "the returned sale keeps its own amounts";
  const double owed_by_sales = sale_credit_due(p1) + sale_credit_due(stored("sale-2"));
  EXPECT_EQ(owed_by_sales + 20, customer["outstanding_balance"].get<double>()) << "20 is owed from before";

  const StatementData after = statement();
  EXPECT_EQ(lines(after), (std::vector<Line>{{"2025-12-16", "Opening balance", 20, 0, 20},
                                             {"2025-12-16", "Sale on account", 30, 0, 50},
                                             {"2026-02-04", "Sale on account", 40, 0, 90},
                                             {"2026-03-01", "Return", 0, 30, 60}}));
  EXPECT_EQ(after.closing_balance, 60);
  EXPECT_EQ(after.ageing, (StatementAgeing{20, 40, 0, 0, 0}));
  EXPECT_EQ(after.amount_due, 60);
}

}  // namespace
}  // namespace pos::test
