// One till deletes a row its copy shows nothing naming (a customer, a location, a draft invoice, a
// purchase order) while the other till writes something naming it (a credit sale, stock moved in,
// the invoice sent and paid, goods received), both before either syncs, either pushing first. The
// delete goes on the row's version and a write naming a row moves that version as it lands, so
// whichever reaches the cloud second is refused and undone with its sentence: no money or stock
// ends on a row that is gone, on the cloud or on either till.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/sync/engine.hpp"
#include "core/customers/customer_removal.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/document_marks.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/po_receiving.hpp"
#include "core/purchasing/purchase_orders.hpp"
#include "core/sales/record_sale.hpp"
#include "core/stock/locations.hpp"
#include "core/stock/transfers.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/registry.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/clock.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;
using test::TillKit;

constexpr const char* kGoneBiz = "biz-1";
constexpr const char* kGoneNine = "2024-05-01T09:00:00.000000+00:00";
using GoneStep = std::function<StoreResult<void>(Tx&)>;

StoreResult<void> gone_done(const StoreResult<Json>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The sentence a till is told when the row its write named was deleted on another till first.
std::string naming_refusal(std::string_view table, std::string_view key) {
  for (const auto& ref : find_mirror_table(table)->references) {
    if (ref.key == key) return std::string(ref.refusal);
  }
  return {};
}

class TwoTillsDeleteNamed : public ::testing::TestWithParam<std::tuple<int, char>> {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_products", "cloud_product_inventory", "cloud_stock_adjustments",
                   "cloud_customers", "cloud_customer_balance_changes", "cloud_transactions", "cloud_invoices",
                   "cloud_invoice_payments", "cloud_purchase_orders", "cloud_inventory_locations", "cloud_suppliers",
                   "cloud_supplier_bills", "cloud_loyalty_transactions", "cloud_customer_payments", "po_landed_costs",
                   "cloud_installment_plans", "cloud_webshop_orders", "cloud_registers"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kGoneBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", kGoneBiz}, {"name", "Tea"}, {"price", 10},
                                            {"stock", 40}, {"track_stock", true}, {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_inventory_locations",
                    {Json{{"id", "shop"}, {"business_id", kGoneBiz}, {"name", "Shop"}, {"is_default", true},
                          {"is_active", true}, {"updated_at", kGoneNine}},
                     Json{{"id", "store"}, {"business_id", kGoneBiz}, {"name", "Back store"}, {"is_default", false},
                          {"is_active", true}, {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_product_inventory",
                    {Json{{"id", "batch-p1"}, {"business_id", kGoneBiz}, {"product_id", "p1"}, {"quantity", 40},
                          {"location_id", "shop"}, {"status", "active"}, {"created_at", kGoneNine},
                          {"updated_at", kGoneNine}}});
    // Ibrahim has bought nothing and owes nothing: his till may delete him.
    cloud_.put_rows("cloud_customers", {Json{{"id", "c2"}, {"business_id", kGoneBiz}, {"name", "Ibrahim"},
                                             {"credit_allowed", true}, {"credit_limit", 1000},
                                             {"outstanding_balance", 0}, {"wallet_balance", 0},
                                             {"loyalty_points", 0}, {"updated_at", kGoneNine}}});
    const Json tea_line = Json::array({{{"name", "Tea"}, {"quantity", 10}, {"unit_price", 10}, {"total", 100}}});
    cloud_.put_rows("cloud_invoices",
                    {Json{{"id", "draft-1"}, {"business_id", kGoneBiz}, {"invoice_number", "INV-0001"},
                          {"type", "invoice"}, {"status", "draft"}, {"currency", "MVR"}, {"exchange_rate", 1},
                          {"items", tea_line}, {"total", 100}, {"amount_paid", 0}, {"balance_due", 100},
                          {"issue_date", kGoneNine}, {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_suppliers", {Json{{"id", "sup-1"}, {"business_id", kGoneBiz}, {"name", "Tea estate"},
                                             {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_purchase_orders",
                    {Json{{"id", "po-1"}, {"business_id", kGoneBiz}, {"supplier_id", "sup-1"}, {"order_number", "PO-1"},
                          {"status", "sent"}, {"currency_code", "MVR"},
                          {"items", Json::array({{{"id", "line-1"}, {"productId", "p1"}, {"name", "Tea"},
                                                  {"orderedQuantity", 10}, {"receivedQuantity", 0},
                                                  {"costPerUnit", 4}}})},
                          {"subtotal", 40}, {"total", 40}, {"updated_at", kGoneNine}}});
    a_.start(cloud_, "a@example.com", kGoneBiz);
    b_.start(cloud_, "b@example.com", kGoneBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  TillKit a_, b_;
};

ChangeContext gone_ctx(const std::string& user) { return make_change_context(user, std::string(kGoneBiz)); }

GoneStep delete_customer(const std::string& user) {
  return [=](Tx& tx) { return customer_delete_check(tx, gone_ctx(user), kGoneBiz, "c2"); };
}
// 100 of tea sold to Ibrahim on his account.
GoneStep credit_sale(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    Line tea;
    tea.line_id = "l1";
    tea.product_id = "p1";
    tea.name = "Tea";
    tea.quantity = 10;
    tea.unit_price = 10;
    tea.track_stock = true;
    Tender credit;
    credit.id = "credit";
    credit.kind = "credit";
    credit.label = "On account";
    credit.amount = 100;
    SaleInput sale;
    sale.business_id = kGoneBiz;
    sale.lines = {tea};
    sale.tenders = {credit};
    sale.cashier_id = user;
    sale.transaction_number = "T-B-1";
    sale.customer_id = "c2";
    auto r = record_sale(tx, sale, [](Connection&) -> StoreResult<std::string> { return std::string("T-B-1"); });
    if (!r) return std::unexpected(r.error());
    return {};
  };
}
GoneStep delete_location(const std::string& user) {
  return [=](Tx& tx) { return delete_location_row(tx, gone_ctx(user), kGoneBiz, "store"); };
}
GoneStep move_ten_in(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    Transfer t;
    t.business_id = kGoneBiz;
    t.from_location_id = "shop";
    t.to_location_id = "store";
    t.lines = {TransferLine{"p1", 10}};
    t.by_user_id = user;
    auto r = transfer_stock_row(tx, t);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}
GoneStep delete_draft(const std::string& user) {
  return [=](Tx& tx) { return gone_done(delete_document_row(tx, kGoneBiz, "draft-1", user)); };
}
GoneStep send_and_take_forty(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    if (auto sent = set_document_sent(tx, kGoneBiz, "draft-1", "email", user); !sent) {
      return std::unexpected(sent.error());
    }
    PaymentInput p;
    p.invoice_id = "draft-1";
    p.amount = 40;
    p.method = "cash";
    p.user_id = user;
    return gone_done(record_invoice_payment(tx, kGoneBiz, p));
  };
}
GoneStep set_daily_reminders(const std::string& user) {
  return [=](Tx& tx) {
    return gone_done(set_reminders_row(tx, kGoneBiz, "draft-1", ReminderOptions{{3}, "daily"}, user));
  };
}
GoneStep delete_order(const std::string& user) {
  return [=](Tx& tx) { return delete_po_row(tx, gone_ctx(user), kGoneBiz, "po-1"); };
}
GoneStep receive_ten(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    ReceiveInput input;
    input.po_id = "po-1";
    input.lines = {OrderReceiveLine{"line-1", 10, std::nullopt, std::nullopt}};
    input.user_id = user;
    input.by = "Staff";
    return gone_done(receive_po_goods(tx, kGoneBiz, input));
  };
}

struct DeleteNamed {
  const char* name;
  std::function<GoneStep(const std::string&)> remove, name_it;
  std::string_view delete_refused;
  std::vector<std::string> write_refused;
};

const std::vector<DeleteNamed>& delete_named_cases() {
  static const std::vector<DeleteNamed> cases = {
      {"CustomerAgainstACreditSale", delete_customer, credit_sale, kCustomerDeletedElsewhere,
       {naming_refusal("cloud_transactions", "customer_id")}},
      {"LocationAgainstStockMovedIn", delete_location, move_ten_in, kLocationDeletedElsewhere,
       {naming_refusal("cloud_product_inventory", "location_id")}},
      {"DraftInvoiceAgainstSentAndPaid", delete_draft, send_and_take_forty, kDocumentDeletedElsewhere,
       // Both of B's steps: the mark and the payment taken on it.
       {naming_refusal("cloud_invoice_payments", "invoice_id"), std::string(kDocumentSentDeletedElsewhere)}},
      // A mark on the draft (its reminders) is a change of it: the delete that comes after it is
      // refused; the mark that comes after the delete lands on its fields alone, the draft
      // staying deleted (no money on it).
      {"DraftInvoiceAgainstItsReminders", delete_draft, set_daily_reminders, kDocumentDeletedElsewhere, {}},
      {"PurchaseOrderAgainstAReceipt", delete_order, receive_ten, kPurchaseOrderDeletedElsewhere,
       {naming_refusal("cloud_product_inventory", "purchase_order_id")}},
  };
  return cases;
}

// What must hold on one copy once both tills synced, the delete having won (`deleted`) or not.
void check_copy(int which, const std::string& where, bool deleted, const std::function<std::vector<Json>(const std::string&)>& rows) {
  auto find = [&](const std::string& table, const std::string& id) {
    for (const auto& r : rows(table)) {
      if (r.value("id", "") == id) return r;
    }
    return Json(nullptr);
  };
  auto count_naming = [&](const std::string& table, const std::string& key, const std::string& id) {
    int n = 0;
    for (const auto& r : rows(table)) n += json_str(r, key) == std::optional<std::string_view>(id) ? 1 : 0;
    return n;
  };
  double stock = json_f64(find("cloud_products", "p1"), "stock").value_or(-1);
  double held = 0;
  for (const auto& batch : rows("cloud_product_inventory")) held += json_f64(batch, "quantity").value_or(0);
  SCOPED_TRACE(where);
  switch (which) {
    case 0: {  // customer
      const Json customer = find("cloud_customers", "c2");
      EXPECT_EQ(customer.is_null(), deleted);
      EXPECT_EQ(count_naming("cloud_transactions", "customer_id", "c2"), deleted ? 0 : 1);
      EXPECT_EQ(count_naming("cloud_customer_balance_changes", "customer_id", "c2"), deleted ? 0 : 1);
      if (!deleted) EXPECT_DOUBLE_EQ(json_f64(customer, "outstanding_balance").value_or(-1), 100);
      EXPECT_DOUBLE_EQ(stock, deleted ? 40 : 30);
      break;
    }
    case 1: {  // location
      EXPECT_EQ(find("cloud_inventory_locations", "store").is_null(), deleted);
      EXPECT_EQ(count_naming("cloud_product_inventory", "location_id", "store") > 0, !deleted);
      double at_store = 0;
      for (const auto& batch : rows("cloud_product_inventory")) {
        if (json_str(batch, "location_id") == std::optional<std::string_view>("store")) {
          at_store += json_f64(batch, "quantity").value_or(0);
        }
      }
      EXPECT_DOUBLE_EQ(at_store, deleted ? 0 : 10);
      EXPECT_DOUBLE_EQ(held, 40);
      EXPECT_DOUBLE_EQ(stock, 40);
      break;
    }
    case 2: {  // draft invoice
      const Json invoice = find("cloud_invoices", "draft-1");
      EXPECT_EQ(!invoice.value("deleted_at", Json(nullptr)).is_null(), deleted);
      EXPECT_EQ(count_naming("cloud_invoice_payments", "invoice_id", "draft-1"), deleted ? 0 : 1);
      EXPECT_DOUBLE_EQ(json_f64(invoice, "amount_paid").value_or(0), deleted ? 0 : 40);
      EXPECT_EQ(json_str(invoice, "status") == std::optional<std::string_view>("draft"), deleted);
      break;
    }
    case 3: {  // the draft's reminders
      const Json invoice = find("cloud_invoices", "draft-1");
      EXPECT_EQ(!invoice.value("deleted_at", Json(nullptr)).is_null(), deleted);
      EXPECT_EQ(invoice.value("reminders_enabled", false), true);
      break;
    }
    case 4: {  // purchase order
      const Json order = find("cloud_purchase_orders", "po-1");
      EXPECT_EQ(order.is_null(), deleted);
      EXPECT_EQ(count_naming("cloud_product_inventory", "purchase_order_id", "po-1"), deleted ? 0 : 1);
      EXPECT_DOUBLE_EQ(stock, deleted ? 40 : 50);
      EXPECT_DOUBLE_EQ(held, deleted ? 40 : 50);
      break;
    }
  }
}

// A deletes, B writes naming the row; whichever pushes second is refused and undone, and the
// cloud and both tills end alike.
TEST_P(TwoTillsDeleteNamed, TheSecondToReachTheCloudIsUndoneOnEveryCopy) {
  const auto& [index, first] = GetParam();
  const DeleteNamed& c = delete_named_cases()[static_cast<std::size_t>(index)];
  test::step_on_both_then_sync(clock_, a_, b_, c.remove(a_.user), c.name_it(b_.user), first, 3);
  const bool deleted = first == 'a';
  if (deleted) {
    EXPECT_EQ(b_.attention(), c.write_refused);  // none where the later write may stand
    EXPECT_TRUE(a_.attention().empty());
  } else {
    EXPECT_EQ(a_.attention(), std::vector<std::string>{std::string(c.delete_refused)});
    EXPECT_TRUE(b_.attention().empty());
  }
  check_copy(index, "cloud", deleted, [&](const std::string& t) { return cloud_.rows(t); });
  check_copy(index, "till A", deleted, [&](const std::string& t) { return a_.rows(t); });
  check_copy(index, "till B", deleted, [&](const std::string& t) { return b_.rows(t); });
}

INSTANTIATE_TEST_SUITE_P(Deletes, TwoTillsDeleteNamed,
                         ::testing::Combine(::testing::Range(0, 5), ::testing::Values('a', 'b')),
                         [](const auto& info) {
                           return std::string(delete_named_cases()[static_cast<std::size_t>(std::get<0>(info.param))].name) +
                                  (std::get<1>(info.param) == 'a' ? "_DeleteFirst" : "_WriteFirst");
                         });

}  // namespace
}  // namespace pos
