// Two tills of one shop on one cloud acting on a supplier's bill payment, a row the cloud keeps no
// version of: one till takes the payment back while the other takes the same one back, or pays more
// on the bill, both before either syncs, either pushing first. The take-back goes on the bill's
// version, as the cloud keeps none of the payment's, so whichever step reaches the cloud second is
// refused and undone: the payment is never taken back twice, nor taken back over a payment the
// other till added, and the ledger is reversed once at most.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/jobs/job_kinds.hpp"
#include "cloud/sync/engine.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/clock.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_cloud_jobs.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;
using test::TillKit;

constexpr const char* kUnvBiz = "biz-1";
constexpr const char* kUnvNine = "2024-05-01T09:00:00.000000+00:00";

// A bill of 100 from the tea estate with 40 paid on it in cash (pay-1), posted to the books.
class TwoTillsBillPaymentBack : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_suppliers", "cloud_supplier_bills", "cloud_supplier_bill_payments",
                   "cloud_supplier_bill_items", "cloud_bank_accounts", "cloud_chart_of_accounts",
                   "cloud_journal_entries", "cloud_journal_lines", "cloud_expenses", "cloud_expense_payments"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kUnvBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"updated_at", kUnvNine}}});
    cloud_.put_rows("cloud_suppliers", {Json{{"id", "sup-1"}, {"business_id", kUnvBiz}, {"name", "Tea estate"},
                                             {"updated_at", kUnvNine}}});
    cloud_.put_rows("cloud_supplier_bills",
                    {Json{{"id", "bill-1"}, {"business_id", kUnvBiz}, {"supplier_id", "sup-1"}, {"bill_number", "B-1"},
                          {"bill_date", "2024-05-01"}, {"currency", "MVR"}, {"total", 100}, {"amount_paid", 40},
                          {"payment_status", "partial"}, {"status", "open"}, {"updated_at", kUnvNine}}});
    // The service gives a payment row no `updated_at`; the double keeps none either.
    cloud_.put_rows("cloud_supplier_bill_payments",
                    {Json{{"id", "pay-1"}, {"business_id", kUnvBiz}, {"bill_id", "bill-1"}, {"amount", 40},
                          {"payment_date", "2024-05-01"}, {"payment_method", "cash"}}});
    cloud_.put_rows("cloud_chart_of_accounts",
                    {Json{{"id", "acc-2010"}, {"business_id", kUnvBiz}, {"account_code", "2010"}, {"name", "Payables"},
                          {"account_type", "liability"}, {"normal_balance", "credit"}, {"is_active", true},
                          {"updated_at", kUnvNine}},
                     Json{{"id", "acc-1010"}, {"business_id", kUnvBiz}, {"account_code", "1010"}, {"name", "Cash"},
                          {"account_type", "asset"}, {"normal_balance", "debit"}, {"is_active", true},
                          {"updated_at", kUnvNine}}});
    cloud_.put_rows("cloud_journal_entries",
                    {Json{{"id", "je-1"}, {"business_id", kUnvBiz}, {"entry_number", "JE-1"}, {"entry_date", "2024-05-01"},
                          {"source_type", "expense_payment"}, {"source_id", "pay-1"}, {"reference", "B-1"},
                          {"is_posted", true}, {"updated_at", kUnvNine}}});
    cloud_.put_rows("cloud_journal_lines",
                    {Json{{"id", "jl-1"}, {"journal_entry_id", "je-1"}, {"account_id", "acc-2010"}, {"debit", 40},
                          {"credit", 0}, {"description", "B-1"}},
                     Json{{"id", "jl-2"}, {"journal_entry_id", "je-1"}, {"account_id", "acc-1010"}, {"debit", 0},
                          {"credit", 40}, {"description", "B-1"}}});
    register_sync_jobs();
    test::serve_sync_jobs(cloud_);
    a_.start(cloud_, "a@example.com", kUnvBiz);
    b_.start(cloud_, "b@example.com", kUnvBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    ASSERT_EQ(a_.row("cloud_supplier_bill_payments", "pay-1").value("amount", Json()), 40);
    ASSERT_EQ(b_.row("cloud_supplier_bill_payments", "pay-1").value("amount", Json()), 40);
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  std::function<StoreResult<void>(Tx&)> take_back(TillKit& till) {
    return [&till](Tx& tx) {
      return undo_bill_payment_row(tx, make_change_context(till.user, std::string(kUnvBiz)), "pay-1");
    };
  }
  std::function<StoreResult<void>(Tx&)> pay(TillKit& till, double amount) {
    return [&till, amount](Tx& tx) -> StoreResult<void> {
      BillPaymentInput input;
      input.bill_id = "bill-1";
      input.amount = amount;
      input.method = "cash";
      input.payment_date = "2024-05-01";
      input.user_id = till.user;
      auto r = pay_bill_row(tx, kUnvBiz, input);
      if (!r) return std::unexpected(r.error());
      return {};
    };
  }
  int reversals_in_cloud() {
    int n = 0;
    for (const auto& e : cloud_.rows("cloud_journal_entries")) n += json_str(e, "source_type") == "reversal" ? 1 : 0;
    return n;
  }
  // The bill and its payments as `rows` holds them: the figures, then the amounts paid.
  void expect_bill(const std::string& where, const std::function<std::vector<Json>(const std::string&)>& rows,
                   double paid, const std::string& status, std::vector<double> amounts) {
    SCOPED_TRACE(where);
    const auto bills = rows("cloud_supplier_bills");
    ASSERT_EQ(bills.size(), 1u);
    EXPECT_DOUBLE_EQ(json_f64(bills[0], "amount_paid").value_or(-1), paid);
    EXPECT_EQ(json_str(bills[0], "payment_status").value_or(""), status);
    std::vector<double> held;
    for (const auto& p : rows("cloud_supplier_bill_payments")) held.push_back(json_f64(p, "amount").value_or(-1));
    std::ranges::sort(held);
    std::ranges::sort(amounts);
    EXPECT_EQ(held, amounts);
  }
  void expect_everywhere(double paid, const std::string& status, const std::vector<double>& amounts) {
    expect_bill("cloud", [&](const std::string& t) { return cloud_.rows(t); }, paid, status, amounts);
    expect_bill("till A", [&](const std::string& t) { return a_.rows(t); }, paid, status, amounts);
    expect_bill("till B", [&](const std::string& t) { return b_.rows(t); }, paid, status, amounts);
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  TillKit a_, b_;
};

class TwoTillsBillPaymentBackEitherFirst : public TwoTillsBillPaymentBack, public ::testing::WithParamInterface<char> {};

// Both tills take pay-1 back: the first to push takes it back, the other is told and undone, and
// the 40 is reversed in the books once.
TEST_P(TwoTillsBillPaymentBackEitherFirst, TheSamePaymentTakenBackOnBothIsTakenBackOnce) {
  const char first = GetParam();
  test::step_on_both_then_sync(clock_, a_, b_, take_back(a_), take_back(b_), first, 3);
  TillKit& second = first == 'a' ? b_ : a_;
  TillKit& landed = first == 'a' ? a_ : b_;
  EXPECT_TRUE(landed.attention().empty());
  EXPECT_EQ(second.attention(), std::vector<std::string>{std::string(kBillPaymentChangedElsewhere)});
  expect_everywhere(0, "unpaid", {});
  EXPECT_EQ(reversals_in_cloud(), 1);
}

// A takes pay-1 back while B pays 30 more on the bill. Whichever reaches the cloud second was made
// on a bill the other changed first, and is undone: taken back first, B's 30 must be recorded
// again; paid first, both payments stand and nothing is reversed.
TEST_P(TwoTillsBillPaymentBackEitherFirst, APaymentTakenBackWhileTheOtherTillPaysMoreEndsOneWay) {
  const char first = GetParam();
  test::step_on_both_then_sync(clock_, a_, b_, take_back(a_), pay(b_, 30), first, 3);
  if (first == 'a') {
    EXPECT_TRUE(a_.attention().empty());
    EXPECT_EQ(b_.attention(), std::vector<std::string>{std::string(kBillPaidElsewhere)});
    expect_everywhere(0, "unpaid", {});
    EXPECT_EQ(reversals_in_cloud(), 1);
  } else {
    EXPECT_EQ(a_.attention(), std::vector<std::string>{std::string(kBillPaymentChangedElsewhere)});
    EXPECT_TRUE(b_.attention().empty());
    expect_everywhere(70, "partial", {40, 30});
    EXPECT_EQ(reversals_in_cloud(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EitherFirst, TwoTillsBillPaymentBackEitherFirst, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(info.param == 'a' ? "TillAFirst" : "TillBFirst"); });

// A payment this till made and sent, taken back here later with nothing in between: the cloud
// has no version of the payment to hold it to, and the take-back lands everywhere.
TEST_F(TwoTillsBillPaymentBack, APaymentMadeHereAndSentIsTakenBackEverywhere) {
  clock_.advance(1min);
  ASSERT_EQ(a_.act(pay(a_, 60)), std::nullopt);
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  ASSERT_EQ(cloud_.rows("cloud_supplier_bill_payments").size(), 2u);
  std::string made_here;
  for (const auto& p : a_.rows("cloud_supplier_bill_payments")) {
    if (p.value("id", "") != "pay-1") made_here = p.value("id", "");
  }
  ASSERT_FALSE(made_here.empty());
  clock_.advance(1min);
  ASSERT_EQ(a_.act([&](Tx& tx) {
    return undo_bill_payment_row(tx, make_change_context(a_.user, std::string(kUnvBiz)), made_here);
  }),
            std::nullopt);
  for (int round = 0; round < 3; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  EXPECT_TRUE(a_.attention().empty());
  expect_everywhere(40, "partial", {40});
}

}  // namespace
}  // namespace pos
