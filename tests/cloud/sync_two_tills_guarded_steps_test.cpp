// A person's step on a document, a delivery, a tax report or a web-shop order, taken on both tills
// of one business between syncs, where the till that pushes second made its step on what the
// other till has changed meanwhile: an invoice taken out of the archive and archived again, a tax
// report filed while its figures change, a payment moved while refunded or while the invoice it
// goes to is cancelled, a delivery handed to a driver, cancelled or delivered on the other till,
// a guest's order claimed for two customers, an order's new address while its delivery is
// cancelled. Each step goes on what its guard read (a field's old value, a state the row must not
// be in, a figure still unset), so whichever till pushes first, the cloud and both tills end in the
// one state the first step made, nothing of either step half there, and the till whose step was
// undone is told so in its sentence. Steps that do not clash both stand, with nobody told.
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/sync/engine.hpp"
#include "core/books/tax_filings.hpp"
#include "core/delivery/delivery_orders.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/document_marks.hpp"
#include "core/documents/payment_moves.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/order_change.hpp"
#include "core/webshop/shop_sign_in.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using GuardedStep = std::function<StoreResult<void>(Tx&)>;

constexpr const char* kGuardedBiz = "biz-1";
constexpr const char* kGuardedNine = "2024-05-01T09:00:00.000000+00:00";
// An end that holds a time, whichever.
const Json kGuardedAnyTime = "<a time>";

template <class T>
StoreResult<void> guarded_done(const StoreResult<T>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}
ChangeContext guarded_ctx() { return make_change_context(std::string("u"), std::string(kGuardedBiz)); }

GuardedStep archived(const char* id, bool archive) {
  return [=](Tx& tx) { return guarded_done(archive_document_row(tx, kGuardedBiz, id, archive, std::nullopt)); };
}
// The first quarter's report saved with `collected` as the tax collected.
GuardedStep report_figures(double collected) {
  return [=](Tx& tx) {
    FilingInput in;
    in.business_id = kGuardedBiz;
    in.id = "tax-q1";
    in.quarter_label = "Q1 2024";
    in.gross_sales = 10000;
    in.tax_collected = collected;
    in.input_tax = 200;
    return guarded_done(save_tax_filing_row(tx, guarded_ctx(), in));
  };
}
GuardedStep report_filed() {
  return [=](Tx& tx) { return guarded_done(set_tax_filing_status(tx, guarded_ctx(), "tax-q1", true)); };
}
GuardedStep payment_moved(const char* to) {
  return [=](Tx& tx) { return guarded_done(move_invoice_payment(tx, kGuardedBiz, "pay-40", to, std::string("u"))); };
}
GuardedStep payment_refunded() {
  return [=](Tx& tx) {
    return guarded_done(reverse_invoice_payment(tx, kGuardedBiz, "pay-40", "refund", std::string("u")));
  };
}
GuardedStep invoice_cancelled(const char* id) {
  return [=](Tx& tx) { return guarded_done(cancel_document_row(tx, kGuardedBiz, id, std::nullopt, std::string("u"))); };
}
GuardedStep driver_given(const char* delivery, const char* driver) {
  return [=](Tx& tx) {
    DeliveryAssignment a;
    a.business_id = kGuardedBiz;
    a.delivery_id = delivery;
    a.driver_user_id = driver;
    return guarded_done(assign_delivery_row(tx, a));
  };
}
GuardedStep delivery_step(const char* delivery, const char* status) {
  return [=](Tx& tx) {
    DeliveryStatusChange change;
    change.business_id = kGuardedBiz;
    change.delivery_id = delivery;
    change.status = status;
    return guarded_done(delivery_status_row(tx, change));
  };
}
GuardedStep invoice_delivered(const char* invoice) {
  return [=](Tx& tx) {
    MarkDelivered m;
    m.business_id = kGuardedBiz;
    m.kind = "invoice";
    m.id = invoice;
    return guarded_done(mark_delivered_row(tx, m));
  };
}
// The guest's order claimed at a sign-in for `customer` (each till made its own customer of the
// guest's e-mail offline).
GuardedStep guest_claimed(const char* customer) {
  return [=](Tx& tx) {
    return claim_guest_orders(tx, guarded_ctx(), kGuardedBiz, customer, "guest@example.com", std::nullopt);
  };
}
GuardedStep order_sent_to(const char* formatted) {
  return [=](Tx& tx) {
    OrderChange change;
    change.order_id = "wo-1";
    change.fulfilment = "delivery";
    change.address = Json{{"formatted", formatted}, {"contactPerson", "Aminath"}, {"contactNo", "7770001"}};
    return guarded_done(change_webshop_order(tx, kGuardedBiz, change));
  };
}

// What one row holds at `path` at the end, on the cloud and both tills, for either till first.
struct GuardedEnd {
  const char* table;
  const char* id;
  const char* path;
  Json a_first;
  Json b_first;
};
struct GuardedCase {
  const char* name;
  GuardedStep on_a;
  GuardedStep on_b;
  std::vector<GuardedEnd> ends;
  // What A is told when B pushed first, and B when A did; empty: nothing.
  std::string_view a_told{};
  std::string_view b_told{};
};

class TwoTillsGuardedSteps : public ::testing::TestWithParam<std::tuple<int, char>> {
 public:
  static const std::vector<GuardedCase>& cases();

 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_invoices", "cloud_invoice_payments", "cloud_delivery_orders",
                   "cloud_delivery_updates", "cloud_customers", "cloud_tax_filings", "cloud_webshop_orders",
                   "cloud_inventory_reservations", "cloud_products"}) {
      cloud_.put_rows(t, {});
    }
    auto row = [](Json r) {
      r["business_id"] = kGuardedBiz;
      r["updated_at"] = kGuardedNine;
      return r;
    };
    cloud_.put_rows("businesses", {Json{{"id", kGuardedBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"updated_at", kGuardedNine}}});
    const Json tea_line = Json::array({{{"name", "Tea"}, {"quantity", 10}, {"unit_price", 10}, {"total", 100}}});
    auto invoice = [&](const char* id, const char* status, double paid, Json extra) {
      Json r = row(Json{{"id", id}, {"invoice_number", std::string("INV-") + id}, {"type", "invoice"},
                        {"customer_id", "c1"}, {"status", status}, {"currency", "MVR"}, {"exchange_rate", 1},
                        {"items", tea_line}, {"total", 100}, {"amount_paid", paid}, {"balance_due", 100 - paid},
                        {"payment_status", paid > 0 ? "partial" : "unpaid"}, {"payments", Json::array()},
                        {"issue_date", kGuardedNine}});
      r.update(extra);
      return r;
    };
    cloud_.put_rows(
        "cloud_invoices",
        {invoice("archived-1", "cancelled", 0, Json{{"archived_at", kGuardedNine}}),
         invoice("inv-10", "partial", 40,
                 Json{{"payments", Json::array({{{"id", "pay-40"}, {"amount", 40}, {"method", "cash"},
                                                 {"date", kGuardedNine}}})}}),
         invoice("inv-11", "sent", 0, Json::object()), invoice("sent-1", "sent", 0, Json::object())});
    cloud_.put_rows("cloud_invoice_payments",
                    {row(Json{{"id", "pay-40"}, {"invoice_id", "inv-10"}, {"amount", 40}, {"currency", "MVR"},
                              {"payment_method", "cash"}, {"paid_at", kGuardedNine}})});
    cloud_.put_rows("cloud_tax_filings",
                    {row(Json{{"id", "tax-q1"}, {"quarter_label", "Q1 2024"}, {"period_start", "2024-01-01"},
                              {"period_end", "2024-03-31"}, {"gross_sales", 10000}, {"tax_collected", 800},
                              {"input_tax", 200}, {"adjustments", 0}, {"adjustment_notes", nullptr},
                              {"net_tax_due", 600}, {"status", "draft"}})});
    const Json main_street = {{"formatted", "Main street 1"}, {"recipientName", "Aminath"}, {"phone", "7770001"}};
    cloud_.put_rows("cloud_delivery_orders",
                    {row(Json{{"id", "del-1"}, {"order_number", "DO-0001"}, {"status", "pending"},
                              {"delivery_method", "delivery"}}),
                     row(Json{{"id", "del-inv"}, {"order_number", "DO-0002"}, {"status", "pending"},
                              {"invoice_id", "sent-1"}, {"delivery_method", "delivery"}}),
                     row(Json{{"id", "del-wo"}, {"order_number", "WO-0001"}, {"status", "pending"},
                              {"webshop_order_id", "wo-1"}, {"delivery_method", "delivery"},
                              {"delivery_address", main_street}})});
    cloud_.put_rows("cloud_customers",
                    {row(Json{{"id", "c1"}, {"name", "Aminath"}, {"email", "guest@example.com"}}),
                     row(Json{{"id", "c2"}, {"name", "Aminath M."}, {"email", "guest@example.com"}})});
    cloud_.put_rows("cloud_webshop_orders",
                    {row(Json{{"id", "wo-1"}, {"order_number", "WO-0001"}, {"status", "processing"},
                              {"customer_id", "c1"}, {"customer_name", "Aminath"}, {"delivery_method", "delivery"},
                              {"delivery_address", main_street}, {"items", Json::array()}, {"total", 0}}),
                     row(Json{{"id", "wo-guest"}, {"order_number", "WO-0002"}, {"status", "pending"},
                              {"customer_email", "guest@example.com"}, {"items", Json::array()}, {"total", 0}})});
    a_.start(cloud_, "a@example.com", kGuardedBiz);
    b_.start(cloud_, "b@example.com", kGuardedBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  test::FakeCloud cloud_;
  test::TillKit a_, b_;
};

const std::vector<GuardedCase>& TwoTillsGuardedSteps::cases() {
  static const std::vector<GuardedCase> all = {
      {"AnInvoiceTakenOutOfTheArchiveWhileArchivedAgain", archived("archived-1", false), archived("archived-1", true),
       {{"cloud_invoices", "archived-1", "/archived_at", nullptr, kGuardedAnyTime}},
       kDocumentArchivedElsewhere, kDocumentArchivedElsewhere},
      // Filed on the figures one till showed, or the other till's figures: never a report filed
      // with figures the filing till never saw, nor a filed report's figures written over.
      {"ATaxReportFiledWhileItsFiguresChange", report_filed(), report_figures(900),
       {{"cloud_tax_filings", "tax-q1", "/status", "filed", "draft"},
        {"cloud_tax_filings", "tax-q1", "/tax_collected", 800, 900},
        {"cloud_tax_filings", "tax-q1", "/net_tax_due", 600, 700}},
       kTaxFilingFiledElsewhere, kTaxFilingChangedElsewhere},
      {"ATaxReportsFiguresSavedOnBoth", report_figures(900), report_figures(950),
       {{"cloud_tax_filings", "tax-q1", "/tax_collected", 900, 950},
        {"cloud_tax_filings", "tax-q1", "/net_tax_due", 700, 750}},
       kTaxFilingChangedElsewhere, kTaxFilingChangedElsewhere},
      // Moved first, the refund of the moved payment stands on the invoice it went to; refunded
      // first, the move of a payment no longer there is undone. Nothing is owed twice or paid twice.
      {"APaymentMovedWhileRefunded", payment_moved("inv-11"), payment_refunded(),
       {{"cloud_invoice_payments", "pay-40", "/invoice_id", "inv-11", "inv-10"},
        {"cloud_invoice_payments", "pay-40", "/reversal_mode", "refund", "refund"},
        {"cloud_invoices", "inv-10", "/amount_paid", 0, 0},
        {"cloud_invoices", "inv-11", "/amount_paid", 0, 0}},
       kPaymentMovedElsewhere, ""},
      {"APaymentMovedOntoAnInvoiceCancelledThere", payment_moved("inv-11"), invoice_cancelled("inv-11"),
       {{"cloud_invoice_payments", "pay-40", "/invoice_id", "inv-11", "inv-10"},
        {"cloud_invoices", "inv-11", "/status", "partial", "cancelled"},
        {"cloud_invoices", "inv-11", "/amount_paid", 40, 0},
        {"cloud_invoices", "inv-10", "/amount_paid", 0, 40}},
       kPaymentMoveTargetElsewhere, kDocumentChangedElsewhere},
      // A delivery handed over is never sent back to wait for a driver.
      {"ADeliveryHandedToADriverWhileDelivered", driver_given("del-1", "driver-1"), delivery_step("del-1", "delivered"),
       {{"cloud_delivery_orders", "del-1", "/status", "delivered", "delivered"},
        {"cloud_delivery_orders", "del-1", "/assigned_to", "driver-1", nullptr}},
       kDriverChangedElsewhere, ""},
      {"ADeliveryCancelledWhileDelivered", delivery_step("del-1", "cancelled"), delivery_step("del-1", "delivered"),
       {{"cloud_delivery_orders", "del-1", "/status", "cancelled", "delivered"}},
       kDeliveryDeliveredElsewhere, kDeliveryCancelledElsewhere},
      {"AnInvoiceMarkedDeliveredWhileItsDeliveryIsCancelled", invoice_delivered("sent-1"),
       delivery_step("del-inv", "cancelled"),
       {{"cloud_delivery_orders", "del-inv", "/status", "delivered", "cancelled"}},
       kDeliveryCancelledElsewhere, kDeliveryDeliveredElsewhere},
      {"AGuestsOrderClaimedForTwoCustomers", guest_claimed("c1"), guest_claimed("c2"),
       {{"cloud_webshop_orders", "wo-guest", "/customer_id", "c1", "c2"}},
       kOrderClaimedElsewhere, kOrderClaimedElsewhere},
      // The order takes its new address either way; its delivery, cancelled on the other till
      // first, does not, and the till that gave the address is told.
      {"AnOrdersNewAddressWhileItsDeliveryIsCancelled", order_sent_to("Harbour road 4"),
       delivery_step("del-wo", "cancelled"),
       {{"cloud_webshop_orders", "wo-1", "/delivery_address/formatted", "Harbour road 4", "Harbour road 4"},
        {"cloud_delivery_orders", "del-wo", "/status", "cancelled", "cancelled"},
        {"cloud_delivery_orders", "del-wo", "/delivery_address/formatted", "Harbour road 4", "Main street 1"}},
       kDeliveryAddressElsewhere, ""},
  };
  return all;
}

TEST_P(TwoTillsGuardedSteps, BothTillsAndTheCloudEndOnTheFirstStep) {
  const auto& [index, first] = GetParam();
  const GuardedCase& c = cases().at(static_cast<std::size_t>(index));
  test::step_on_both_then_sync(clock_, a_, b_, c.on_a, c.on_b, first, 2);
  if (HasFatalFailure()) return;
  for (const auto& end : c.ends) {
    SCOPED_TRACE(std::string(end.table) + " " + end.id + " " + end.path);
    const Json wanted = first == 'a' ? end.a_first : end.b_first;
    const std::vector<std::pair<const char*, std::vector<Json>>> holders = {
        {"cloud", cloud_.rows(end.table)}, {"A", a_.rows(end.table)}, {"B", b_.rows(end.table)}};
    for (const auto& [who, rows] : holders) {
      std::vector<Json> found;
      for (const auto& r : rows) {
        if (r.value("id", "") == end.id) found.push_back(r);
      }
      ASSERT_EQ(found.size(), 1u) << who;
      const Json::json_pointer at(end.path);
      const Json got = found[0].contains(at) ? found[0].at(at) : Json();
      if (wanted == kGuardedAnyTime) {
        EXPECT_TRUE(got.is_string()) << who << " holds " << got;
      } else if (wanted.is_number()) {
        EXPECT_TRUE(got.is_number() && got.get<double>() == wanted.get<double>()) << who << " holds " << got;
      } else {
        EXPECT_EQ(got, wanted) << who;
      }
    }
  }
  const std::string_view told = first == 'a' ? c.b_told : c.a_told;
  test::TillKit& earlier = first == 'a' ? a_ : b_;
  test::TillKit& later = first == 'a' ? b_ : a_;
  EXPECT_TRUE(earlier.attention().empty());
  if (told.empty()) {
    EXPECT_TRUE(later.attention().empty());
  } else {
    EXPECT_EQ(later.attention(), std::vector<std::string>{std::string(told)});
  }
}

INSTANTIATE_TEST_SUITE_P(
    PushOrder, TwoTillsGuardedSteps,
    ::testing::Combine(::testing::Range(0, static_cast<int>(TwoTillsGuardedSteps::cases().size())),
                       ::testing::Values('a', 'b')),
    [](const ::testing::TestParamInfo<std::tuple<int, char>>& info) {
      return std::string(TwoTillsGuardedSteps::cases().at(static_cast<std::size_t>(std::get<0>(info.param))).name) +
             (std::get<1>(info.param) == 'a' ? "AFirst" : "BFirst");
    });

}  // namespace
}  // namespace pos
