// One payment from a customer spread over two of her invoices on one till, while the other till
// cancels one of those invoices. Cancelled first, the whole payment is undone: the invoice whose
// write of it had already landed is worked out again from the payments that stand, on this till
// and in the cloud, so neither till nor the cloud keeps any of the undone payment on it. Paid
// first, the cancel is refused and the payment stands on both invoices.
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/jobs/job_kinds.hpp"
#include "cloud/sync/engine.hpp"
#include "core/documents/customer_payments.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/payment_moves.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;

constexpr const char* kSpreadBiz = "biz-1";
constexpr const char* kSpreadNine = "2024-05-01T09:00:00.000000+00:00";
constexpr const char* kReceiptFunction = "/functions/v1/retail-send-payment-receipt";
// Fatima owes both invoices.
constexpr double kSpreadOwed = 160;

struct SpreadTill : test::TillKit {
  std::size_t count(const std::string& table) { return rows(table).size(); }
  // Receipts still to be sent or sent.
  std::size_t live_receipts() {
    auto g = lock_db(*store);
    std::size_t n = 0;
    for (const char* status : {"pending", "done"}) {
      const auto jobs = jobs_by_status(*g, status).value();
      for (const auto& job : jobs) n += job.kind == "email_payment_receipt" ? 1 : 0;
    }
    return n;
  }
};

Json spread_invoice(const std::string& id, const std::string& number, double total) {
  return Json{{"id", id},
              {"business_id", kSpreadBiz},
              {"invoice_number", number},
              {"customer_id", "c1"},
              {"customer_email", "fatima@example.com"},
              {"send_payment_notification", true},
              {"type", "invoice"},
              {"status", "sent"},
              {"currency", "MVR"},
              {"exchange_rate", 1},
              {"items", Json::array({{{"name", "Tea"}, {"quantity", total / 10}, {"unit_price", 10}, {"total", total}}})},
              {"total", total},
              {"amount_paid", 0},
              {"balance_due", total},
              {"payment_status", "unpaid"},
              {"payments", Json::array()},
              {"issue_date", kSpreadNine},
              {"updated_at", kSpreadNine}};
}

double spread_figure(const Json& row, const char* key) { return json_f64(row, key).value_or(-1); }

// The order the payment's allocations name the invoices in: the one cancelled elsewhere last, so
// the other's write lands before the refusal, or first, so it never goes out.
struct SpreadOrder {
  const char* name;
  std::vector<std::string> invoices;
};

void PrintTo(const SpreadOrder& order, std::ostream* out) { *out << order.name; }

const SpreadOrder kCancelledLast{"CancelledInvoiceLast", {"inv-a", "inv-b"}};

class SpreadPaymentTills : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_products", "cloud_customers", "cloud_customer_balance_changes",
                   "cloud_transactions", "cloud_invoices", "cloud_invoice_payments", "cloud_customer_payments",
                   "cloud_registers", "cloud_register_sessions", "cloud_inventory_locations"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kSpreadBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"updated_at", kSpreadNine}}});
    cloud_.put_rows("cloud_customers", {Json{{"id", "c1"}, {"business_id", kSpreadBiz}, {"name", "Fatima"},
                                             {"outstanding_balance", kSpreadOwed}, {"wallet_balance", 0},
                                             {"loyalty_points", 0}, {"updated_at", kSpreadNine}}});
    cloud_.put_rows("cloud_invoices",
                    {spread_invoice("inv-a", "INV-A", 100), spread_invoice("inv-b", "INV-B", 60)});
    register_sync_jobs();
    cloud_.on_function("retail-send-payment-receipt",
                       [](const test::FakeRequest&) { return test::FakeReply{200, Json{{"ok", true}}}; });
    a_.start(cloud_, "a@example.com", kSpreadBiz);
    b_.start(cloud_, "b@example.com", kSpreadBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  // A cancels INV-B on the copy it pulled at the start, and syncs without pulling first.
  void cancel_on_a() {
    clock_.advance(1min);
    ASSERT_EQ(a_.act([&](Tx& tx) -> StoreResult<void> {
      auto r = cancel_document_row(tx, kSpreadBiz, "inv-b", std::nullopt, a_.user);
      if (!r) return std::unexpected(r.error());
      return {};
    }),
              std::nullopt);
    clock_.advance(1min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  }
  // B takes Fatima's 160 over both invoices, in `order`, and syncs without pulling first.
  void pay_on_b(const SpreadOrder& order) {
    take_payment_on_b(order);
    clock_.advance(1min);
    ASSERT_TRUE(run_sync_cycle(*b_.engine, false).has_value());
  }
  void take_payment_on_b(const SpreadOrder& order) {
    clock_.advance(1min);
    ASSERT_EQ(b_.act([&](Tx& tx) -> StoreResult<void> {
      CustomerPaymentInput p;
      p.customer_id = "c1";
      p.amount = kSpreadOwed;
      p.method = "cash";
      for (const auto& id : order.invoices) p.allocations.push_back(Allocation{id, id == "inv-a" ? 100.0 : 60.0});
      p.email_receipts = true;
      p.user_id = b_.user;
      auto r = record_customer_payment(tx, kSpreadBiz, p);
      if (!r) return std::unexpected(r.error());
      return {};
    }),
              std::nullopt);
  }

  Json cloud_row(const std::string& table, const std::string& id) { return test::cloud_row_of(cloud_, table, id); }
  // The invoice as the cloud and both tills hold it.
  std::vector<Json> everywhere(const std::string& id) {
    return {cloud_row("cloud_invoices", id), a_.row("cloud_invoices", id), b_.row("cloud_invoices", id)};
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  SpreadTill a_, b_;
};

class TwoTillsSpreadPayment : public SpreadPaymentTills,
                              public ::testing::WithParamInterface<std::tuple<SpreadOrder, bool>> {};

TEST_P(TwoTillsSpreadPayment, NothingOfAnUndonePaymentStaysOnAnyInvoice) {
  const auto& [order, cancelled_first] = GetParam();
  if (cancelled_first) {
    cancel_on_a();
    pay_on_b(order);
  } else {
    pay_on_b(order);
    cancel_on_a();
  }
  for (int round = 0; round < 3; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }

  const bool paid = !cancelled_first;
  for (const Json& invoice : everywhere("inv-a")) {
    EXPECT_EQ(spread_figure(invoice, "amount_paid"), paid ? 100 : 0) << invoice.dump();
    EXPECT_EQ(spread_figure(invoice, "balance_due"), paid ? 0 : 100);
    EXPECT_EQ(invoice.value("payment_status", ""), paid ? "paid" : "unpaid");
    EXPECT_EQ(invoice.value("status", ""), paid ? "paid" : "sent");
    EXPECT_EQ(invoice.value("payments", Json::array()).size(), paid ? 1u : 0u);
  }
  for (const Json& invoice : everywhere("inv-b")) {
    EXPECT_EQ(invoice.value("status", ""), paid ? "paid" : "cancelled") << invoice.dump();
    EXPECT_EQ(spread_figure(invoice, "amount_paid"), paid ? 60 : 0);
    EXPECT_EQ(invoice.value("payments", Json::array()).size(), paid ? 1u : 0u);
  }
  for (const char* table : {"cloud_invoice_payments", "cloud_customer_payments"}) {
    const std::size_t rows = paid ? (table == std::string("cloud_customer_payments") ? 1 : 2) : 0;
    EXPECT_EQ(cloud_.rows(table).size(), rows) << table;
    EXPECT_EQ(a_.count(table), rows) << table;
    EXPECT_EQ(b_.count(table), rows) << table;
  }
  // Nothing of the payment moved Fatima's account; whatever it is, both tills hold the cloud's.
  const double balance = spread_figure(cloud_row("cloud_customers", "c1"), "outstanding_balance");
  if (!paid) {
    EXPECT_EQ(balance, kSpreadOwed);
  }
  for (SpreadTill* till : {&a_, &b_}) EXPECT_EQ(spread_figure(till->row("cloud_customers", "c1"), "outstanding_balance"), balance);

  // The till that synced second is told, once; the other is not.
  SpreadTill& told = cancelled_first ? b_ : a_;
  SpreadTill& untold = cancelled_first ? a_ : b_;
  EXPECT_EQ(told.attention(),
            std::vector<std::string>{std::string(cancelled_first ? kInvoiceCancelledElsewhere : kDocumentChangedElsewhere)});
  EXPECT_TRUE(untold.attention().empty());
  // A receipt goes only for a payment that stands: never for the undone one's share of INV-A.
  std::set<std::string> receipted;
  for (const auto& request : cloud_.requests_to(kReceiptFunction)) {
    receipted.insert(json_string(request.json(), "paymentId").value_or(""));
  }
  std::set<std::string> standing;
  for (const auto& payment : cloud_.rows("cloud_invoice_payments")) standing.insert(payment.value("id", ""));
  EXPECT_EQ(receipted, standing);
  EXPECT_EQ(b_.live_receipts(), paid ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AllocationAndSyncOrder, TwoTillsSpreadPayment,
    ::testing::Combine(::testing::Values(kCancelledLast, SpreadOrder{"CancelledInvoiceFirst", {"inv-b", "inv-a"}}),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<SpreadOrder, bool>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "CancelledFirst" : "PaidFirst");
    });

// A third till changes INV-A after B's write of the payment landed on it and before B takes the
// undone payment off it again: that write is refused as every write on an old version is, and B
// is told INV-A must be checked, never left believing the cloud's INV-A is right.
TEST_F(SpreadPaymentTills, AnInvoiceChangedBeforeTheUndonePaymentIsTakenOffIsLeftToBeChecked) {
  cancel_on_a();
  take_payment_on_b(kCancelledLast);
  // The undo reads the customer payment back from the cloud after INV-B's refusal, INV-A's write
  // long landed: held there while INV-A is changed.
  cloud_.hold_next("/rest/v1/cloud_customer_payments", false);
  clock_.advance(1min);
  std::thread sync([&] { EXPECT_TRUE(run_sync_cycle(*b_.engine, false).has_value()); });
  const bool held = cloud_.wait_for_held(10s);
  if (held) {
    clock_.advance(30s);
    const std::string now = cloud_.stamp();
    cloud_.edit_rows("cloud_invoices", [&](std::vector<Json>& rows) {
      for (auto& r : rows) {
        if (r.value("id", "") != "inv-a") continue;
        EXPECT_EQ(spread_figure(r, "amount_paid"), 100);
        r["notes"] = "Delivered to the back door";
        r["updated_at"] = now;
      }
    });
  }
  cloud_.let_held_go();
  sync.join();
  ASSERT_TRUE(held);

  const auto told = b_.attention();
  EXPECT_EQ(std::multiset<std::string>(told.begin(), told.end()),
            (std::multiset<std::string>{std::string(kInvoiceCancelledElsewhere), std::string(kUndonePaymentLeftOnInvoice)}));
  // B holds INV-A as the cloud does, the other till's note with it.
  const Json on_b = b_.row("cloud_invoices", "inv-a");
  const Json in_cloud = cloud_row("cloud_invoices", "inv-a");
  EXPECT_EQ(on_b.value("notes", ""), "Delivered to the back door");
  EXPECT_EQ(spread_figure(on_b, "amount_paid"), spread_figure(in_cloud, "amount_paid"));
  EXPECT_EQ(on_b.value("payments", Json::array()), in_cloud.value("payments", Json::array()));
  EXPECT_EQ(b_.count("cloud_invoice_payments"), 0u);
}

}  // namespace
}  // namespace pos
