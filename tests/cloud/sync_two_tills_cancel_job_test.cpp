// An invoice that holds stock, cancelled on one till while paid or delivered on the other. The
// cancel goes to the cloud on the invoice's version before anything gives its stock back, so it
// ends one way everywhere: paid or delivered first, the cancel is undone and the stock stays held
// for the invoice; cancelled first, the payment or delivery is undone and the stock is given back
// once.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/jobs/job_kinds.hpp"
#include "cloud/sync/engine.hpp"
#include "core/delivery/delivery_orders.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_cloud_jobs.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHeldBiz = "biz-1";
constexpr const char* kHeldNine = "2024-05-01T09:00:00.000000+00:00";

// The jobs of `kind` the till holds with `status`.
std::size_t held_jobs(test::TillKit& till, const std::string& kind, const std::string& status) {
  auto g = lock_db(*till.store);
  const auto jobs = jobs_by_status(*g, status).value();
  return static_cast<std::size_t>(std::ranges::count_if(jobs, [&](const JobRow& j) { return j.kind == kind; }));
}

std::function<StoreResult<void>(Tx&)> held_cancel(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    auto r = cancel_document_row(tx, kHeldBiz, "held-1", std::nullopt, user);
    if (!r) return std::unexpected(r.error());
    EXPECT_TRUE(r->queued);
    return {};
  };
}
std::function<StoreResult<void>(Tx&)> held_pay(double amount, const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    PaymentInput p;
    p.invoice_id = "held-1";
    p.amount = amount;
    p.method = "cash";
    p.user_id = user;
    auto r = record_invoice_payment(tx, kHeldBiz, p);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

// The invoice marked delivered from its page (its open delivery with it), or its delivery stepped.
std::function<StoreResult<void>(Tx&)> held_mark_delivered(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    MarkDelivered input;
    input.business_id = kHeldBiz;
    input.kind = "invoice";
    input.id = "held-1";
    input.by = user;
    input.by_user_id = user;
    auto r = mark_delivered_row(tx, input);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}
std::function<StoreResult<void>(Tx&)> held_delivery_step(std::string status, const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    DeliveryStatusChange change;
    change.business_id = kHeldBiz;
    change.delivery_id = "held-do";
    change.status = status;
    change.by = user;
    change.by_user_id = user;
    auto r = delivery_status_row(tx, change);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

// INV-0007 holds 10 Tea of 40 and has a delivery not yet sent out; both tills have pulled it.
class HeldStockTills : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    register_sync_jobs();
    jobs_ = test::serve_sync_jobs(cloud_);
    for (auto t : {"businesses", "cloud_product_inventory", "cloud_stock_adjustments", "cloud_customers",
                   "cloud_customer_balance_changes", "cloud_invoice_payments", "cloud_inventory_locations",
                   "cloud_customer_payments", "cloud_delivery_updates"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kHeldBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"updated_at", kHeldNine}}});
    cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", kHeldBiz}, {"name", "Tea"}, {"price", 10},
                                            {"stock", 40}, {"track_stock", true}, {"updated_at", kHeldNine}}});
    cloud_.put_rows("cloud_customers", {Json{{"id", "c1"}, {"business_id", kHeldBiz}, {"name", "Aminath"},
                                             {"outstanding_balance", 0}, {"updated_at", kHeldNine}}});
    const Json ten_teas = Json::array({{{"product_id", "p1"}, {"name", "Tea"}, {"quantity", 10}, {"unit_price", 10},
                                        {"total", 100}}});
    cloud_.put_rows("cloud_invoices",
                    {Json{{"id", "held-1"}, {"business_id", kHeldBiz}, {"invoice_number", "INV-0007"},
                          {"customer_id", "c1"}, {"type", "invoice"}, {"status", "sent"}, {"currency", "MVR"},
                          {"exchange_rate", 1}, {"items", ten_teas}, {"total", 100}, {"amount_paid", 0},
                          {"balance_due", 100}, {"payment_status", "unpaid"}, {"payments", Json::array()},
                          {"reserve_inventory", true}, {"inventory_status", "reserved"}, {"issue_date", kHeldNine},
                          {"updated_at", kHeldNine}}});
    cloud_.put_rows("cloud_inventory_reservations",
                    {Json{{"id", "hold-1"}, {"business_id", kHeldBiz}, {"invoice_id", "held-1"}, {"product_id", "p1"},
                          {"quantity", 10}, {"status", "active"}, {"updated_at", kHeldNine}}});
    // The invoice's delivery, not yet sent out.
    cloud_.put_rows("cloud_delivery_orders",
                    {Json{{"id", "held-do"}, {"business_id", kHeldBiz}, {"order_number", "DO-0003"},
                          {"invoice_id", "held-1"}, {"status", "pending"}, {"updated_at", kHeldNine}}});
    a_.start(cloud_, "a@example.com", kHeldBiz);
    b_.start(cloud_, "b@example.com", kHeldBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  Json cloud_row(const std::string& table, const std::string& id) { return test::cloud_row_of(cloud_, table, id); }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  test::FakeCloud cloud_;
  std::shared_ptr<test::JobCalls> jobs_;
  test::TillKit a_, b_;
};

class TwoTillsCancelHeldStock : public HeldStockTills, public ::testing::WithParamInterface<char> {};

// A cancels, B takes 40 on the invoice, both offline; the till named by the case pushes first.
TEST_P(TwoTillsCancelHeldStock, TheInvoiceEndsOneWayAndItsStockIsHeldOrGivenBackOnce) {
  const char first = GetParam();
  const bool cancelled = first == 'a';
  test::step_on_both_then_sync(clock_, a_, b_, held_cancel(a_.user), held_pay(40, b_.user), first, 3);
  if (HasFatalFailure()) return;
  test::TillKit& one = cancelled ? a_ : b_;
  test::TillKit& two = cancelled ? b_ : a_;

  for (const Json& invoice : {cloud_row("cloud_invoices", "held-1"), a_.row("cloud_invoices", "held-1"),
                              b_.row("cloud_invoices", "held-1")}) {
    EXPECT_EQ(invoice.value("status", ""), cancelled ? "cancelled" : "partial");
    EXPECT_EQ(invoice.value("inventory_status", ""), cancelled ? "released" : "reserved");
    EXPECT_EQ(json_f64(invoice, "amount_paid").value_or(-1), cancelled ? 0 : 40);
    EXPECT_EQ(json_f64(invoice, "balance_due").value_or(-1), cancelled ? 100 : 60);
    EXPECT_EQ(invoice.value("payments", Json::array()).size(), cancelled ? 0u : 1u);
  }
  const std::size_t payments = cancelled ? 0 : 1;
  EXPECT_EQ(cloud_.rows("cloud_invoice_payments").size(), payments);
  for (test::TillKit* till : {&a_, &b_}) EXPECT_EQ(till->rows("cloud_invoice_payments").size(), payments);
  for (const Json& hold : {cloud_row("cloud_inventory_reservations", "hold-1"),
                           a_.row("cloud_inventory_reservations", "hold-1"),
                           b_.row("cloud_inventory_reservations", "hold-1")}) {
    EXPECT_EQ(hold.value("status", ""), cancelled ? "released" : "active");
    EXPECT_EQ(json_f64(hold, "quantity").value_or(-1), 10);
  }
  EXPECT_EQ(cloud_.rows("cloud_inventory_reservations").size(), 1u);
  // Holds never move the shelf's figure.
  for (const Json& product : {cloud_row("cloud_products", "p1"), a_.row("cloud_products", "p1"),
                              b_.row("cloud_products", "p1")}) {
    EXPECT_EQ(json_f64(product, "stock").value_or(-1), 40);
  }

  // The till that pushed second is told, the other is not.
  EXPECT_EQ(two.attention(),
            std::vector<std::string>{std::string(cancelled ? kInvoiceCancelledElsewhere : kDocumentChangedElsewhere)});
  EXPECT_TRUE(one.attention().empty());
  // The cancel's job ran only for a cancel that landed; undone, it ends without a call.
  EXPECT_EQ(held_jobs(a_, "cancel_invoice", "done"), cancelled ? 1u : 0u);
  EXPECT_EQ(held_jobs(a_, "cancel_invoice", "failed"), cancelled ? 0u : 1u);
  EXPECT_EQ(held_jobs(a_, "cancel_invoice", "pending"), 0u);
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsCancelHeldStock, ::testing::Values('a', 'b'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(info.param == 'a' ? "CancelledFirst" : "PaidFirst");
                         });

// A cancels the invoice while B, offline, marks it delivered or takes a step of its delivery. The
// first to reach the cloud stands: cancelled, B's step is undone and its delivery is as it was, told
// so; stepped, A's cancel is undone and the stock stays held for the invoice. Never both.
struct DeliveryStepCase {
  const char* name;
  std::function<StoreResult<void>(Tx&)> (*step)(const std::string& user);
  const char* delivery_status;  // of the invoice's delivery once the step stands
  std::string_view refusal;     // B's, when the cancel landed first
};

class TwoTillsCancelWhileDelivering : public HeldStockTills,
                                      public ::testing::WithParamInterface<std::tuple<DeliveryStepCase, char>> {};

TEST_P(TwoTillsCancelWhileDelivering, OneWayStandsAndTheOtherTillIsTold) {
  const auto& [c, first] = GetParam();
  const bool cancelled = first == 'a';
  test::step_on_both_then_sync(clock_, a_, b_, held_cancel(a_.user), c.step(b_.user), first, 3);
  if (HasFatalFailure()) return;
  const std::vector<Json> deliveries_of[] = {cloud_.rows("cloud_delivery_orders"), a_.rows("cloud_delivery_orders"),
                                             b_.rows("cloud_delivery_orders")};
  const char* holders[] = {"cloud", "till A", "till B"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(holders[i]);
    const Json invoice = i == 0 ? cloud_row("cloud_invoices", "held-1")
                                : (i == 1 ? a_ : b_).row("cloud_invoices", "held-1");
    EXPECT_EQ(invoice.value("status", ""), cancelled ? "cancelled" : "sent");
    EXPECT_EQ(invoice.value("inventory_status", ""), cancelled ? "released" : "reserved");
    const Json hold = i == 0 ? cloud_row("cloud_inventory_reservations", "hold-1")
                             : (i == 1 ? a_ : b_).row("cloud_inventory_reservations", "hold-1");
    EXPECT_EQ(hold.value("status", ""), cancelled ? "released" : "active");
    const Json product = i == 0 ? cloud_row("cloud_products", "p1") : (i == 1 ? a_ : b_).row("cloud_products", "p1");
    EXPECT_EQ(json_f64(product, "stock").value_or(-1), 40);
    // One delivery of the invoice, where the step that stood left it.
    ASSERT_EQ(deliveries_of[i].size(), 1u);
    EXPECT_EQ(deliveries_of[i][0].value("status", ""), cancelled ? "pending" : c.delivery_status);
  }
  EXPECT_EQ(a_.attention(),
            cancelled ? std::vector<std::string>{} : std::vector<std::string>{std::string(kDocumentChangedElsewhere)});
  EXPECT_EQ(b_.attention(), cancelled ? std::vector<std::string>{std::string(c.refusal)} : std::vector<std::string>{});
  EXPECT_EQ(held_jobs(a_, "cancel_invoice", "done"), cancelled ? 1u : 0u);
  EXPECT_EQ(held_jobs(a_, "cancel_invoice", "failed"), cancelled ? 0u : 1u);
}

std::function<StoreResult<void>(Tx&)> held_shipped(const std::string& user) {
  return held_delivery_step("shipped", user);
}
std::function<StoreResult<void>(Tx&)> held_delivered(const std::string& user) {
  return held_delivery_step("delivered", user);
}

INSTANTIATE_TEST_SUITE_P(
    StepAndPushOrder, TwoTillsCancelWhileDelivering,
    ::testing::Combine(
        ::testing::Values(DeliveryStepCase{"MarkedDelivered", held_mark_delivered, "delivered",
                                           kInvoiceDeliveredElsewhere},
                          DeliveryStepCase{"DeliveryDelivered", held_delivered, "delivered", kInvoiceDeliveredElsewhere},
                          DeliveryStepCase{"DeliveryShipped", held_shipped, "shipped", kInvoiceDeliveryStepElsewhere}),
        ::testing::Values('a', 'b')),
    [](const ::testing::TestParamInfo<std::tuple<DeliveryStepCase, char>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 'a' ? "CancelledFirst" : "SteppedFirst");
    });

}  // namespace
}  // namespace pos
