// One till deletes a row its copy shows nothing naming (a customer, a location, a draft invoice, a
// purchase order) while the other till writes something naming it (a credit sale, stock moved in,
// the invoice sent and paid, goods received), both before either syncs, either pushing first. The
// delete goes on the row's version and a write naming a row moves that version as it lands, so
// whichever reaches the cloud second is refused and undone with its sentence: no money or stock
// ends on a row that is gone, on the cloud or on either till.
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/jobs/job_kinds.hpp"
#include "cloud/sync/engine.hpp"
#include "core/books/bank_account_removal.hpp"
#include "core/books/chart_of_accounts.hpp"
#include "core/books/expense_payments.hpp"
#include "core/books/manual_entries.hpp"
#include "core/books/tax_filings.hpp"
#include "core/customers/customer_removal.hpp"
#include "core/delivery/service_areas.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/document_marks.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/purchasing/po_receiving.hpp"
#include "core/purchasing/purchase_orders.hpp"
#include "core/purchasing/suppliers.hpp"
#include "core/sales/record_sale.hpp"
#include "core/sales/tender_options.hpp"
#include "core/stock/locations.hpp"
#include "core/stock/transfers.hpp"
#include "core/store/page_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/registry.hpp"
#include "core/store/jobs.hpp"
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

// The shop both tills hold: a product with a batch at the shop, two locations, a customer, a draft
// and a sent invoice, two suppliers (one ordered from), a bank account, a mobile wallet, a delivery
// area with a method, and two sent orders, the second carrying a landed cost.
class TwoTillsNamedRows : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_products", "cloud_product_inventory", "cloud_stock_adjustments",
                   "cloud_customers", "cloud_customer_balance_changes", "cloud_transactions", "cloud_invoices",
                   "cloud_invoice_payments", "cloud_purchase_orders", "cloud_inventory_locations", "cloud_suppliers",
                   "cloud_supplier_bills", "cloud_loyalty_transactions", "cloud_customer_payments", "po_landed_costs",
                   "cloud_installment_plans", "cloud_webshop_orders", "cloud_registers", "cloud_bank_accounts",
                   "cloud_mobile_wallets", "cloud_service_areas", "cloud_delivery_options"}) {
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
    cloud_.put_rows("cloud_invoices", {Json{{"id", "sent-1"}, {"business_id", kGoneBiz}, {"invoice_number", "INV-0002"},
                                            {"type", "invoice"}, {"status", "sent"}, {"currency", "MVR"},
                                            {"exchange_rate", 1}, {"items", tea_line}, {"total", 100},
                                            {"amount_paid", 0}, {"balance_due", 100}, {"issue_date", kGoneNine},
                                            {"updated_at", kGoneNine}}});
    // Hill farm was never ordered from: either till may delete them.
    cloud_.put_rows("cloud_suppliers", {Json{{"id", "sup-2"}, {"business_id", kGoneBiz}, {"name", "Hill farm"},
                                             {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_bank_accounts",
                    {Json{{"id", "bank-1"}, {"business_id", kGoneBiz}, {"bank_name", "Island Bank"},
                          {"account_name", "Tea house"}, {"account_number", "7701"}, {"currency", "MVR"},
                          {"is_active", true}, {"enabled_for_checkout", true}, {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_mobile_wallets",
                    {Json{{"id", "wallet-1"}, {"business_id", kGoneBiz}, {"provider", "Island Pay"},
                          {"mobile_number", "7771234"}, {"is_active", true}, {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_service_areas", {Json{{"id", "area-1"}, {"business_id", kGoneBiz}, {"name", "North"},
                                                 {"type", "city_island"}, {"is_active", true}, {"sort_order", 1},
                                                 {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_delivery_options",
                    {Json{{"id", "opt-ferry"}, {"business_id", kGoneBiz}, {"service_area_id", "area-1"},
                          {"name", "Ferry"}, {"fee", 20}, {"is_free", false}, {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_purchase_orders",
                    {Json{{"id", "po-2"}, {"business_id", kGoneBiz}, {"supplier_id", "sup-1"}, {"order_number", "PO-2"},
                          {"status", "sent"}, {"currency_code", "MVR"},
                          {"items", Json::array({{{"id", "line-2"}, {"productId", "p1"}, {"name", "Tea"},
                                                  {"orderedQuantity", 10}, {"receivedQuantity", 0},
                                                  {"costPerUnit", 4}}})},
                          {"subtotal", 40}, {"total", 40}, {"updated_at", kGoneNine}}});
    // Freight of 20 over PO-2's ten: received, each costs 4 + 2. The cloud keeps no version of a
    // landed cost.
    cloud_.put_rows("po_landed_costs", {Json{{"id", "cost-1"}, {"business_id", kGoneBiz}, {"purchase_order_id", "po-2"},
                                             {"cost_category_id", "freight"}, {"amount", 20}, {"allocatable", true},
                                             {"currency_code", "MVR"}, {"exchange_rate", 1},
                                             {"payment_status", "unpaid"}}});
    a_.start(cloud_, "a@example.com", kGoneBiz);
    b_.start(cloud_, "b@example.com", kGoneBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  // A makes its change (`on_a`); its sync is held in the cloud double once `held` lands (after
  // `patches_before` PATCHes there go through) while B pulls, removes the row (`remove`, which B's
  // copy must allow) and pushes, `in_window` then running; let go, both tills sync three times.
  void play_held_while_removed(const GoneStep& on_a, const std::string& held, int patches_before,
                               const GoneStep& remove, const std::function<void()>& in_window) {
    clock_.advance(1min);
    ASSERT_EQ(a_.act(on_a), std::nullopt);
    cloud_.hold_next(held, /*after_apply=*/true, "PATCH", patches_before);
    clock_.advance(1min);
    std::thread syncing([&] { EXPECT_TRUE(run_sync_cycle(*a_.engine, false).has_value()); });
    const bool was_held = cloud_.wait_for_held(std::chrono::seconds(30));
    bool removed = false;
    if (was_held) {
      clock_.advance(1min);
      EXPECT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
      const auto refused = b_.act(remove);
      EXPECT_EQ(refused, std::nullopt) << "B's copy showed what A made";
      clock_.advance(1min);
      EXPECT_TRUE(run_sync_cycle(*b_.engine, false).has_value());
      EXPECT_TRUE(b_.attention().empty()) << ::testing::PrintToString(b_.attention());
      removed = !refused;
      if (in_window) in_window();
    }
    cloud_.let_held_go();
    syncing.join();
    ASSERT_TRUE(was_held);
    ASSERT_TRUE(removed);
    for (int round = 0; round < 3; ++round) {
      clock_.advance(5min);
      ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
      ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    }
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  TillKit a_, b_;
};

class TwoTillsDeleteNamed : public TwoTillsNamedRows, public ::testing::WithParamInterface<std::tuple<int, char>> {};

ChangeContext gone_ctx(const std::string& user) { return make_change_context(user, std::string(kGoneBiz)); }

GoneStep delete_customer(const std::string& user) {
  return [=](Tx& tx) { return customer_delete_check(tx, gone_ctx(user), kGoneBiz, "c2"); };
}
// 100 of tea (ten at 10) sold at the till as `number`, paid by `tender`, to `customer` when named.
GoneStep sell_tea(const std::string& user, std::string number, Tender tender, std::optional<std::string> customer) {
  return [=](Tx& tx) -> StoreResult<void> {
    Line tea;
    tea.line_id = "l1";
    tea.product_id = "p1";
    tea.name = "Tea";
    tea.quantity = 10;
    tea.unit_price = 10;
    tea.track_stock = true;
    SaleInput sale;
    sale.business_id = kGoneBiz;
    sale.lines = {tea};
    sale.tenders = {tender};
    sale.cashier_id = user;
    sale.transaction_number = number;
    if (customer) sale.customer_id = *customer;
    auto r = record_sale(tx, sale, [number](Connection&) -> StoreResult<std::string> { return number; });
    if (!r) return std::unexpected(r.error());
    return {};
  };
}
// 100 of tea sold to Ibrahim on his account.
GoneStep credit_sale(const std::string& user) {
  Tender credit;
  credit.id = "credit";
  credit.kind = "credit";
  credit.label = "On account";
  credit.amount = 100;
  return sell_tea(user, "T-B-1", credit, "c2");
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

GoneStep delete_supplier(const std::string& user) {
  return [=](Tx& tx) { return delete_supplier_row(tx, gone_ctx(user), kGoneBiz, "sup-2"); };
}
// Ten of tea ordered from Hill farm at 4.
GoneStep order_from_them(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    PoLine tea;
    tea.product_id = "p1";
    tea.name = "Tea";
    tea.ordered_quantity = 10;
    tea.cost_per_unit = 4;
    PoInput order;
    order.business_id = kGoneBiz;
    order.supplier_id = "sup-2";
    order.lines = {tea};
    order.order_number = "PO-B-1";
    order.user_id = user;
    return gone_done(save_po_row(tx, order));
  };
}
GoneStep delete_bank_account(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    auto r = delete_bank_account_row(tx, gone_ctx(user), kGoneBiz, "bank-1");
    if (!r) return std::unexpected(r.error());
    EXPECT_TRUE(*r);
    return {};
  };
}
// 40 paid on the sent invoice by a transfer into the bank account.
GoneStep pay_forty_into_the_bank(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    PaymentInput p;
    p.invoice_id = "sent-1";
    p.amount = 40;
    p.method = "bank_transfer";
    p.bank_account_id = "bank-1";
    p.user_id = user;
    return gone_done(record_invoice_payment(tx, kGoneBiz, p));
  };
}
// 100 of tea sold at the till, paid by a transfer into the bank account.
GoneStep sell_into_the_bank(const std::string& user) {
  Tender transfer;
  transfer.id = "transfer";
  transfer.kind = "bank_transfer";
  transfer.label = "Island Bank";
  transfer.amount = 100;
  transfer.account_id = "bank-1";
  return sell_tea(user, "T-B-2", transfer, std::nullopt);
}
GoneStep delete_area(const std::string& user) {
  return [=](Tx& tx) { return delete_service_area_row(tx, gone_ctx(user), kGoneBiz, "area-1"); };
}
// A boat at 30 added to the area's ways of delivering.
GoneStep add_a_boat(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    DeliveryOptionInput boat;
    boat.business_id = kGoneBiz;
    boat.service_area_id = "area-1";
    boat.name = "Boat";
    boat.fee = 30;
    return gone_done(save_delivery_option_row(tx, gone_ctx(user), boat, "flat_rate"));
  };
}
GoneStep delete_freight(const std::string& user) {
  return [=](Tx& tx) { return delete_landed_cost_row(tx, gone_ctx(user), kGoneBiz, "cost-1"); };
}
// PO-2's ten received, the freight spread over them.
GoneStep receive_po_two(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    ReceiveInput input;
    input.po_id = "po-2";
    input.lines = {OrderReceiveLine{"line-2", 10, std::nullopt, std::nullopt}};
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
      {"SupplierAgainstAnOrderFromThem", delete_supplier, order_from_them, kSupplierDeletedElsewhere,
       {naming_refusal("cloud_purchase_orders", "supplier_id")}},
      {"BankAccountAgainstAnInvoicePaidIntoIt", delete_bank_account, pay_forty_into_the_bank,
       kBankAccountDeletedElsewhere, {naming_refusal("cloud_invoice_payments", "bank_account_id")}},
      {"BankAccountAgainstASalePaidIntoIt", delete_bank_account, sell_into_the_bank, kBankAccountDeletedElsewhere,
       {naming_refusal("cloud_transactions", "account_id")}},
      // The area goes with its methods: the one it had and the one added on the other till stand
      // or go with it, never a method of an area that is gone.
      {"DeliveryAreaAgainstAMethodAddedToIt", delete_area, add_a_boat, kServiceAreaDeletedElsewhere,
       {naming_refusal("cloud_delivery_options", "service_area_id")}},
      {"LandedCostAgainstTheGoodsItWasSpreadOver", delete_freight, receive_po_two, kLandedCostDeletedElsewhere,
       {std::string(kReceiptOnDeletedLandedCost)}},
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
    case 5: {  // supplier
      EXPECT_EQ(find("cloud_suppliers", "sup-2").is_null(), deleted);
      EXPECT_EQ(count_naming("cloud_purchase_orders", "supplier_id", "sup-2"), deleted ? 0 : 1);
      break;
    }
    case 6: {  // bank account, an invoice's payment
      EXPECT_EQ(find("cloud_bank_accounts", "bank-1").is_null(), deleted);
      EXPECT_EQ(count_naming("cloud_invoice_payments", "bank_account_id", "bank-1"), deleted ? 0 : 1);
      EXPECT_DOUBLE_EQ(json_f64(find("cloud_invoices", "sent-1"), "amount_paid").value_or(0), deleted ? 0 : 40);
      break;
    }
    case 7: {  // bank account, a sale's payment
      EXPECT_EQ(find("cloud_bank_accounts", "bank-1").is_null(), deleted);
      int paid_in = 0;
      for (const auto& sale : rows("cloud_transactions")) {
        for (const auto& p : sale.value("payments", Json::array())) {
          paid_in += json_str(p, "account_id") == std::optional<std::string_view>("bank-1") ? 1 : 0;
        }
      }
      EXPECT_EQ(paid_in, deleted ? 0 : 1);
      EXPECT_DOUBLE_EQ(stock, deleted ? 40 : 30);
      break;
    }
    case 8: {  // delivery area
      EXPECT_EQ(find("cloud_service_areas", "area-1").is_null(), deleted);
      EXPECT_EQ(count_naming("cloud_delivery_options", "service_area_id", "area-1"), deleted ? 0 : 2);
      break;
    }
    case 9: {  // landed cost
      EXPECT_EQ(find("po_landed_costs", "cost-1").is_null(), deleted);
      int batches = 0;
      for (const auto& batch : rows("cloud_product_inventory")) {
        if (json_str(batch, "purchase_order_id") != std::optional<std::string_view>("po-2")) continue;
        ++batches;
        // The freight is in the goods' cost only while it stands.
        EXPECT_DOUBLE_EQ(json_f64(batch, "cost_per_unit").value_or(0), 6);
      }
      EXPECT_EQ(batches, deleted ? 0 : 1);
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
                         ::testing::Combine(::testing::Range(0, static_cast<int>(delete_named_cases().size())),
                                            ::testing::Values('a', 'b')),
                         [](const auto& info) {
                           return std::string(delete_named_cases()[static_cast<std::size_t>(std::get<0>(info.param))].name) +
                                  (std::get<1>(info.param) == 'a' ? "_DeleteFirst" : "_WriteFirst");
                         });

// A pull stores its tables one after another, so for a while this till holds the supplier's new
// version (moved by the other till's order from them) and not the order. A delete made then sees
// nothing naming the supplier: it goes on the version held before the pull, which the cloud no
// longer has, and is refused, never landing over the order.
TEST_F(TwoTillsNamedRows, ADeleteMadeMidPullBeforeWhatNamedTheRowCameIsRefused) {
  clock_.advance(1min);
  ASSERT_EQ(b_.act(order_from_them(b_.user)), std::nullopt);
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*b_.engine, false).has_value());
  const std::string before = a_.row("cloud_suppliers", "sup-2").value("updated_at", "");
  // One table at a time, in the registry's order (suppliers before orders), held at the orders.
  a_.engine->tuning.pull_parallel = 1;
  cloud_.hold_next("/rest/v1/cloud_purchase_orders", false);
  clock_.advance(1min);
  std::thread pulling([&] { EXPECT_TRUE(run_sync_cycle(*a_.engine, true).has_value()); });
  const bool held = cloud_.wait_for_held(std::chrono::seconds(30));
  if (held) {
    EXPECT_NE(a_.row("cloud_suppliers", "sup-2").value("updated_at", ""), before);
    for (const auto& order : a_.rows("cloud_purchase_orders")) EXPECT_NE(json_str(order, "supplier_id"), "sup-2");
    EXPECT_EQ(a_.act(delete_supplier(a_.user)), std::nullopt);
  }
  cloud_.let_held_go();
  pulling.join();
  ASSERT_TRUE(held);
  for (int round = 0; round < 3; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  EXPECT_EQ(a_.attention(), std::vector<std::string>{std::string(kSupplierDeletedElsewhere)});
  EXPECT_TRUE(b_.attention().empty());
  check_copy(5, "cloud", false, [&](const std::string& t) { return cloud_.rows(t); });
  check_copy(5, "till A", false, [&](const std::string& t) { return a_.rows(t); });
  check_copy(5, "till B", false, [&](const std::string& t) { return b_.rows(t); });
}

// The other till's naming landed but the order it named the supplier for did not (the service
// answered 503 before taking it): this till, pulling, holds the supplier's new version and no order,
// and its delete lands. The order, sent again, names the supplier again first, so it is refused and
// undone with its sentence, never landing for a supplier who is gone.
TEST_F(TwoTillsNamedRows, AWriteSentAgainAfterItsNamingLandedNamesTheRowAgain) {
  clock_.advance(1min);
  ASSERT_EQ(b_.act(order_from_them(b_.user)), std::nullopt);
  cloud_.cut_answer("/rest/v1/cloud_purchase_orders", FakeCloud::AnswerCut::UnavailableBefore, 1, "POST");
  clock_.advance(1min);
  (void)run_sync_cycle(*b_.engine, false);
  ASSERT_TRUE(cloud_.rows("cloud_purchase_orders").size() == 2u) << "the order reached the cloud at once";
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  ASSERT_EQ(a_.act(delete_supplier(a_.user)), std::nullopt);
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  ASSERT_TRUE(a_.attention().empty());
  for (int round = 0; round < 3; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  }
  EXPECT_EQ(b_.attention(), std::vector<std::string>{naming_refusal("cloud_purchase_orders", "supplier_id")});
  EXPECT_TRUE(a_.attention().empty());
  check_copy(5, "cloud", true, [&](const std::string& t) { return cloud_.rows(t); });
  check_copy(5, "till A", true, [&](const std::string& t) { return a_.rows(t); });
  check_copy(5, "till B", true, [&](const std::string& t) { return b_.rows(t); });
}

// An account of the chart is deleted on one till (nothing posted to it there) while the other pays
// an expense whose category posts to it. The posting job moves the account's version before it
// posts, so whichever reaches the cloud second ends: the delete refused and the account kept with
// the lines posted to it, or the posting not made, saying so, and no line on an account that is
// gone. The payment itself stands either way.
class TwoTillsBooks : public TwoTillsNamedRows {
 protected:
  void SetUp() override {
    for (auto t : {"cloud_chart_of_accounts", "cloud_expense_categories", "cloud_expenses", "cloud_expense_payments",
                   "cloud_journal_entries", "cloud_journal_lines", "cloud_tax_filings"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("cloud_chart_of_accounts",
                    {Json{{"id", "acc-5310"}, {"business_id", kGoneBiz}, {"account_code", "5310"}, {"name", "Freight"},
                          {"account_type", "expense"}, {"normal_balance", "debit"}, {"is_system", false},
                          {"is_active", true}, {"updated_at", kGoneNine}},
                     Json{{"id", "acc-1010"}, {"business_id", kGoneBiz}, {"account_code", "1010"}, {"name", "Cash"},
                          {"account_type", "asset"}, {"normal_balance", "debit"}, {"is_system", true},
                          {"is_active", true}, {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_expense_categories", {Json{{"id", "cat-freight"}, {"business_id", kGoneBiz},
                                                      {"name", "Freight"}, {"account_code", "5310"},
                                                      {"updated_at", kGoneNine}}});
    cloud_.put_rows("cloud_expenses",
                    {Json{{"id", "exp-1"}, {"business_id", kGoneBiz}, {"expense_number", "EXP-0001"},
                          {"category_id", "cat-freight"}, {"expense_date", "2024-05-01"}, {"subtotal", 50},
                          {"tax_amount", 0}, {"total", 50}, {"amount_paid", 0}, {"balance_due", 50},
                          {"payment_status", "unpaid"}, {"updated_at", kGoneNine}}});
    // The first quarter's report, a draft: 80 of tax to pay once it is filed.
    cloud_.put_rows("cloud_tax_filings", {Json{{"id", "filing-q1"}, {"business_id", kGoneBiz},
                                               {"quarter_label", "Q1 2024"}, {"period_start", "2024-01-01"},
                                               {"period_end", "2024-03-31"}, {"status", "draft"},
                                               {"net_tax_due", 80}, {"updated_at", kGoneNine}}});
    register_sync_jobs();
    test::serve_sync_jobs(cloud_);
    TwoTillsNamedRows::SetUp();
  }
};

class TwoTillsPostings : public TwoTillsBooks, public ::testing::WithParamInterface<char> {};

class TwoTillsAccountPostedTo : public TwoTillsPostings {};

TEST_P(TwoTillsAccountPostedTo, EndsOneWayAndNoLineNamesAnAccountThatIsGone) {
  const char first = GetParam();
  const GoneStep delete_freight_account = [&](Tx& tx) {
    return delete_account_row(tx, gone_ctx(a_.user), kGoneBiz, "acc-5310");
  };
  const GoneStep pay_fifty = [&](Tx& tx) {
    ExpensePaymentInput pay;
    pay.expense_id = "exp-1";
    pay.amount = 50;
    pay.method = "cash";
    pay.payment_date = "2024-05-01";
    pay.user_id = b_.user;
    return gone_done(pay_expense_row(tx, kGoneBiz, pay));
  };
  test::step_on_both_then_sync(clock_, a_, b_, delete_freight_account, pay_fifty, first, 3);
  const bool deleted = first == 'a';
  std::vector<std::string> failed_jobs;
  {
    auto g = lock_db(*b_.store);
    const auto failed = jobs_by_status(*g, "failed").value();
    for (const auto& job : failed) failed_jobs.push_back(job.error.value_or(""));
  }
  if (deleted) {
    EXPECT_TRUE(a_.attention().empty());
    ASSERT_EQ(failed_jobs.size(), 1u);
    EXPECT_TRUE(failed_jobs[0].starts_with("Account 5310 was deleted on another till first")) << failed_jobs[0];
  } else {
    EXPECT_EQ(a_.attention(), std::vector<std::string>{std::string(kAccountDeletedElsewhere)});
    EXPECT_TRUE(failed_jobs.empty());
  }
  EXPECT_TRUE(b_.attention().empty());
  int lines_on_freight = 0;
  for (const auto& line : cloud_.rows("cloud_journal_lines")) {
    lines_on_freight += json_str(line, "account_id") == std::optional<std::string_view>("acc-5310") ? 1 : 0;
    EXPECT_FALSE(json_str(line, "account_id") == std::nullopt) << "a line on an account the cloud does not have";
  }
  EXPECT_EQ(lines_on_freight, deleted ? 0 : 1);
  auto check = [&](const std::string& where, const std::function<std::vector<Json>(const std::string&)>& rows) {
    SCOPED_TRACE(where);
    bool freight = false;
    for (const auto& account : rows("cloud_chart_of_accounts")) freight = freight || account.value("id", "") == "acc-5310";
    EXPECT_EQ(freight, !deleted);
    double paid = 0;
    for (const auto& expense : rows("cloud_expenses")) paid += json_f64(expense, "amount_paid").value_or(0);
    EXPECT_DOUBLE_EQ(paid, 50);
  };
  check("cloud", [&](const std::string& t) { return cloud_.rows(t); });
  check("till A", [&](const std::string& t) { return a_.rows(t); });
  check("till B", [&](const std::string& t) { return b_.rows(t); });
}

INSTANTIATE_TEST_SUITE_P(EitherFirst, TwoTillsAccountPostedTo, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(info.param == 'a' ? "DeleteFirst" : "PaymentFirst"); });

// A draft tax report is deleted on one till while the other files it and records its payment: the
// payment's posting moves the report's version before it posts, so a report deleted first gets no
// entry (the posting fails, saying so), and one filed and paid first keeps the delete from landing.
class TwoTillsTaxReportPaid : public TwoTillsPostings {};

TEST_P(TwoTillsTaxReportPaid, NoTaxPaymentIsPostedForAReportThatIsGone) {
  const char first = GetParam();
  const GoneStep delete_report = [&](Tx& tx) { return delete_tax_filing_row(tx, gone_ctx(a_.user), "filing-q1"); };
  const GoneStep file_and_pay = [&](Tx& tx) -> StoreResult<void> {
    if (auto filed = set_tax_filing_status(tx, gone_ctx(b_.user), "filing-q1", true); !filed) {
      return std::unexpected(filed.error());
    }
    auto paid = pay_tax_filing_row(tx, kGoneBiz, "filing-q1", "cash", "GST", "2024-05-01");
    if (!paid) return std::unexpected(paid.error());
    return {};
  };
  test::step_on_both_then_sync(clock_, a_, b_, delete_report, file_and_pay, first, 3);
  const bool deleted = first == 'a';
  if (deleted) {
    // B's mark "filed" found no report and waits, and the payment's posting waits behind it; the
    // person lets the mark go, and the posting runs.
    {
      auto g = lock_db(*b_.store);
      const auto waiting = failed_outbox_rows(*g).value();
      ASSERT_FALSE(waiting.empty());
      for (const auto& entry : waiting) ASSERT_TRUE(discard_failed_entry(*g, entry.id).has_value());
    }
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  int posted = 0;
  for (const auto& entry : cloud_.rows("cloud_journal_entries")) {
    posted += json_str(entry, "source_type") == std::optional<std::string_view>("tax_payment") &&
              json_str(entry, "source_id") == std::optional<std::string_view>("filing-q1");
  }
  EXPECT_EQ(posted, deleted ? 0 : 1);
  std::vector<JobRow> jobs;
  {
    auto g = lock_db(*b_.store);
    jobs = jobs_by_status(*g, deleted ? "failed" : "done").value();
  }
  EXPECT_TRUE(std::ranges::any_of(jobs, [&](const JobRow& j) {
    return j.kind == "post_tax_payment" &&
           (!deleted || j.error.value_or("").starts_with("This tax report was deleted on another till first"));
  }));
  if (!deleted) EXPECT_EQ(a_.attention(), std::vector<std::string>{std::string(kTaxFilingDeletedElsewhere)});
  EXPECT_EQ(cloud_.rows("cloud_tax_filings").empty(), deleted);
  EXPECT_EQ(a_.rows("cloud_tax_filings").empty(), deleted);
  // Deleted first, B's copy waits with its mark "filed", a plain change of the report: what becomes
  // of that is the mark's own way, not the posting's.
  if (!deleted) EXPECT_FALSE(b_.rows("cloud_tax_filings").empty());
}

INSTANTIATE_TEST_SUITE_P(EitherFirst, TwoTillsTaxReportPaid, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(info.param == 'a' ? "DeleteFirst" : "PaidFirst"); });

// A posting names what it posts to (the account, the tax report) and then posts, the two a moment
// apart: B pulls in that moment, holds the named row's new version and nothing posted to it, and
// its delete on that version lands before A's entry does. A's entry is in the cloud then and is
// never undone or posted twice: A names the row again after it, finds it gone, and brings it back
// from its own copy with a sentence, the job done; B takes the row back at its next pull.
struct PostedInTheWindow {
  const char* name;
  const char* touched;  // the job's naming of the row, held once applied
  int patches_before;   // that path's changes let through first (the push's own)
  std::function<GoneStep(const std::string&)> post, remove;
  const char* table;  // the row brought back
  const char* id;
  const char* source_type;  // the entry's, posted once
  const char* said;         // the start of A's sentence
};

GoneStep pay_the_freight_bill(const std::string& user) {
  return [=](Tx& tx) {
    BillPaymentInput pay;
    pay.bill_id = "bill-freight";
    pay.amount = 50;
    pay.method = "cash";
    pay.payment_date = "2024-05-01";
    pay.user_id = user;
    return gone_done(pay_bill_row(tx, kGoneBiz, pay));
  };
}
GoneStep pay_the_freight_expense(const std::string& user) {
  return [=](Tx& tx) {
    ExpensePaymentInput pay;
    pay.expense_id = "exp-1";
    pay.amount = 50;
    pay.method = "cash";
    pay.payment_date = "2024-05-01";
    pay.user_id = user;
    return gone_done(pay_expense_row(tx, kGoneBiz, pay));
  };
}
GoneStep enter_freight_by_hand(const std::string&) {
  return [](Tx& tx) -> StoreResult<void> {
    ManualEntry entry;
    entry.description = "Freight paid at the port";
    entry.date = "2024-05-01";
    entry.lines = {EntryLine{"5310", 30, 0, std::nullopt}, EntryLine{"1010", 0, 30, std::nullopt}};
    auto r = post_manual_entry_rows(tx, kGoneBiz, entry);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}
GoneStep delete_the_freight_account(const std::string& user) {
  return [=](Tx& tx) { return delete_account_row(tx, gone_ctx(user), kGoneBiz, "acc-5310"); };
}
GoneStep file_and_pay_q1(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    if (auto filed = set_tax_filing_status(tx, gone_ctx(user), "filing-q1", true); !filed) {
      return std::unexpected(filed.error());
    }
    auto paid = pay_tax_filing_row(tx, kGoneBiz, "filing-q1", "cash", "GST", "2024-05-01");
    if (!paid) return std::unexpected(paid.error());
    return {};
  };
}
// B sees the report filed and no payment posted for it: marked not filed again, then deleted.
GoneStep unfile_and_delete_q1(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    if (auto unfiled = set_tax_filing_status(tx, gone_ctx(user), "filing-q1", false); !unfiled) {
      return std::unexpected(unfiled.error());
    }
    return delete_tax_filing_row(tx, gone_ctx(user), "filing-q1");
  };
}

const std::vector<PostedInTheWindow>& posted_in_the_window_cases() {
  static const std::vector<PostedInTheWindow> cases = {
      {"AccountWhileABillPaymentPosts", "/rest/v1/cloud_chart_of_accounts?business_id=", 0, pay_the_freight_bill,
       delete_the_freight_account, "cloud_chart_of_accounts", "acc-5310", "expense_payment",
       "Account 5310 Freight was deleted on another till while a posting to it was made here, so it was brought back"},
      {"AccountWhileAnExpensePaymentPosts", "/rest/v1/cloud_chart_of_accounts?business_id=", 0,
       pay_the_freight_expense, delete_the_freight_account, "cloud_chart_of_accounts", "acc-5310", "expense_payment",
       "Account 5310 Freight was deleted on another till while a posting to it was made here, so it was brought back"},
      {"AccountWhileAManualEntryPosts", "/rest/v1/cloud_chart_of_accounts?business_id=", 0, enter_freight_by_hand,
       delete_the_freight_account, "cloud_chart_of_accounts", "acc-5310", "manual",
       "Account 5310 Freight was deleted on another till while a posting to it was made here, so it was brought back"},
      // The push's mark "filed" is that path's first change; the job's naming the second.
      {"TaxReportWhileItsPaymentPosts", "/rest/v1/cloud_tax_filings?id=eq.filing-q1", 1, file_and_pay_q1,
       unfile_and_delete_q1, "cloud_tax_filings", "filing-q1", "tax_payment",
       "The tax report Q1 2024 was deleted on another till while its payment was posted here, so it was brought back"},
  };
  return cases;
}

class TwoTillsPostedInTheWindow : public TwoTillsBooks {
 protected:
  void SetUp() override {
    for (auto t : {"cloud_supplier_bill_items", "cloud_supplier_bill_payments"}) cloud_.put_rows(t, {});
    // A freight bill of 50 from the tea estate, booked to Freight.
    cloud_.put_rows("cloud_supplier_bills",
                    {Json{{"id", "bill-freight"}, {"business_id", kGoneBiz}, {"supplier_id", "sup-1"},
                          {"bill_number", "B-7"}, {"bill_date", "2024-05-01"}, {"subtotal", 50}, {"tax_amount", 0},
                          {"total", 50}, {"amount_paid", 0}, {"balance_due", 50}, {"payment_status", "unpaid"},
                          {"status", "received"}, {"account_code", "5310"}, {"updated_at", kGoneNine}}});
    TwoTillsBooks::SetUp();
  }
  // The case played through, `in_window` run once B's delete landed and before A's entry is posted.
  void play(const PostedInTheWindow& c, const std::function<void()>& in_window = {});
  // The entries of the case's kind in the cloud.
  int entries_of(const PostedInTheWindow& c) {
    int n = 0;
    for (const auto& e : cloud_.rows("cloud_journal_entries")) {
      n += json_str(e, "source_type") == std::optional<std::string_view>(c.source_type);
    }
    return n;
  }
  std::vector<JobRow> jobs_of(TillKit& till, const char* status) {
    auto g = lock_db(*till.store);
    return jobs_by_status(*g, status).value();
  }
};

class TwoTillsPostedInTheWindowCase : public TwoTillsPostedInTheWindow, public ::testing::WithParamInterface<int> {};

void TwoTillsPostedInTheWindow::play(const PostedInTheWindow& c, const std::function<void()>& in_window) {
  play_held_while_removed(c.post(a_.user), c.touched, c.patches_before, c.remove(b_.user), in_window);
}

TEST_P(TwoTillsPostedInTheWindowCase, TheRowComesBackAndTheEntryStandsOnIt) {
  const auto& c = posted_in_the_window_cases()[static_cast<std::size_t>(GetParam())];
  play(c);
  EXPECT_EQ(entries_of(c), 1) << "the entry is posted once and never undone";
  const auto said = a_.attention();
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
  EXPECT_TRUE(said[0].starts_with(c.said)) << said[0];
  EXPECT_TRUE(b_.attention().empty());
  EXPECT_TRUE(jobs_of(a_, "failed").empty()) << "a posting that was made is no failed job";
  EXPECT_TRUE(std::ranges::any_of(jobs_of(a_, "done"), [](const JobRow& j) { return j.kind.starts_with("post_"); }));
  auto has_row = [&](const std::vector<Json>& rows) {
    return std::ranges::any_of(rows, [&](const Json& r) { return r.value("id", std::string()) == c.id; });
  };
  EXPECT_TRUE(has_row(cloud_.rows(c.table))) << "cloud";
  EXPECT_TRUE(has_row(a_.rows(c.table))) << "till A";
  EXPECT_TRUE(has_row(b_.rows(c.table))) << "till B takes it back at its next pull";
  // Every line of the cloud's journal is on an account its chart has.
  std::set<std::string> chart;
  for (const auto& account : cloud_.rows("cloud_chart_of_accounts")) chart.insert(account.value("account_code", ""));
  for (const auto& line : cloud_.rows("cloud_journal_lines")) {
    const std::string code = line.value("account_code", "");
    if (code == "5310") EXPECT_TRUE(chart.contains(code)) << "a line on account " << code << " that is gone";
  }
}

INSTANTIATE_TEST_SUITE_P(Postings, TwoTillsPostedInTheWindowCase,
                         ::testing::Range(0, static_cast<int>(posted_in_the_window_cases().size())),
                         [](const auto& info) {
                           return std::string(posted_in_the_window_cases()[static_cast<std::size_t>(info.param)].name);
                         });

// The answer to A's post is lost: the job runs again on A's next sync, after A's pull took in B's
// delete, finds its entry and links it. The confirm runs on that path too: with the account gone
// here as well nothing is left to bring back, so A is told to add it again; posted once, job done.
TEST_F(TwoTillsPostedInTheWindow, APostingWhoseAnswerWasLostIsConfirmedByTheRunThatFindsIt) {
  const auto& c = posted_in_the_window_cases()[1];
  play(c, [&] { cloud_.drop_after_apply("/rest/v1/rpc/create_auto_journal_entry", 1, "POST"); });
  EXPECT_EQ(cloud_.faults_waiting(), 0u) << "the answer was never cut";
  EXPECT_EQ(entries_of(c), 1);
  const auto said = a_.attention();
  ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
  EXPECT_TRUE(said[0].starts_with("Account 5310 was deleted on another till while a posting to it was made here, and "
                                  "this till no longer holds it"))
      << said[0];
  EXPECT_NE(said[0].find("Add account 5310 to the chart again."), std::string::npos) << said[0];
  EXPECT_TRUE(jobs_of(a_, "failed").empty());
  EXPECT_TRUE(b_.attention().empty());
  // The expense is linked to the one entry, on the cloud.
  std::string entry_id;
  for (const auto& e : cloud_.rows("cloud_journal_entries")) {
    if (json_str(e, "source_type") == std::optional<std::string_view>("expense_payment")) entry_id = e.value("id", "");
  }
  for (const auto& expense : cloud_.rows("cloud_expenses")) {
    EXPECT_EQ(json_str(expense, "journal_entry_id"), std::optional<std::string_view>(entry_id));
  }
  // Said once: the sentence is not sent, and a later sync leaves it as it is.
  clock_.advance(5min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  EXPECT_EQ(a_.attention(), said);
}

// A mobile wallet is taken off (switched off, its row kept) on one till while the other, not yet
// knowing, takes 50 into it: the payment stands on a wallet that is still on record, whichever till
// syncs first, and neither till offers the wallet again.
class TwoTillsWalletTakenOff : public TwoTillsNamedRows, public ::testing::WithParamInterface<char> {};

TEST_P(TwoTillsWalletTakenOff, APaymentIntoItMeanwhileStandsOnTheWalletKeptOnRecord) {
  const char first = GetParam();
  const GoneStep take_off = [&](Tx& tx) -> StoreResult<void> {
    auto stored = get_row(tx, "cloud_mobile_wallets", "wallet-1");
    if (!stored) return std::unexpected(stored.error());
    EXPECT_TRUE(stored->has_value());
    return gone_done(update_page_row(tx, gone_ctx(a_.user), "cloud_mobile_wallets", std::move(**stored),
                                     Json{{"id", "wallet-1"}, {"is_active", false}}, "Mobile wallet taken off"));
  };
  const GoneStep sell_into_it = [&](Tx& tx) -> StoreResult<void> {
    Line tea;
    tea.line_id = "l1";
    tea.product_id = "p1";
    tea.name = "Tea";
    tea.quantity = 5;
    tea.unit_price = 10;
    tea.track_stock = true;
    Tender wallet;
    wallet.id = "wallet";
    wallet.kind = "mobile_wallet";
    wallet.label = "Island Pay";
    wallet.amount = 50;
    wallet.account_id = "wallet-1";
    SaleInput sale;
    sale.business_id = kGoneBiz;
    sale.lines = {tea};
    sale.tenders = {wallet};
    sale.cashier_id = b_.user;
    sale.transaction_number = "T-B-3";
    auto r = record_sale(tx, sale, [](Connection&) -> StoreResult<std::string> { return std::string("T-B-3"); });
    if (!r) return std::unexpected(r.error());
    return {};
  };
  test::step_on_both_then_sync(clock_, a_, b_, take_off, sell_into_it, first, 3);
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
  auto check = [&](const std::string& where, const std::function<std::vector<Json>(const std::string&)>& rows) {
    SCOPED_TRACE(where);
    const auto wallets = rows("cloud_mobile_wallets");
    ASSERT_EQ(wallets.size(), 1u);
    EXPECT_EQ(wallets[0].value("is_active", true), false);
    EXPECT_EQ(json_str(wallets[0], "mobile_number"), std::optional<std::string_view>("7771234"));
    double into_wallet = 0;
    for (const auto& sale : rows("cloud_transactions")) {
      for (const auto& p : sale.value("payments", Json::array())) {
        if (json_str(p, "account_id") == std::optional<std::string_view>("wallet-1")) {
          into_wallet += json_f64(p, "amount").value_or(0);
        }
      }
    }
    EXPECT_DOUBLE_EQ(into_wallet, 50);
    for (const auto& product : rows("cloud_products")) EXPECT_DOUBLE_EQ(json_f64(product, "stock").value_or(-1), 35);
  };
  check("cloud", [&](const std::string& t) { return cloud_.rows(t); });
  check("till A", [&](const std::string& t) { return a_.rows(t); });
  check("till B", [&](const std::string& t) { return b_.rows(t); });
  for (TillKit* till : {&a_, &b_}) {
    auto g = lock_db(*till->store);
    const Json offered = load_tender_options(*g, kGoneBiz).value();
    for (const auto& o : offered) EXPECT_NE(json_str(o, "accountId"), std::optional<std::string_view>("wallet-1"));
  }
}

INSTANTIATE_TEST_SUITE_P(EitherFirst, TwoTillsWalletTakenOff, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(info.param == 'a' ? "OffFirst" : "PaidFirst"); });

// A writes something naming a row while B deletes that row in the one moment the naming cannot
// cover: after A's naming landed and before A's write did. B pulls then, holds the named row's new
// version and nothing naming it, and its delete on that version lands. A's write lands after it;
// A names the row again once it has, that confirm finds the row gone, and the row is brought back
// from A's copy with a sentence on A: the write stands on a row that exists, on the cloud and on
// both tills, B taking the row back at its next pull.
struct DeletedInTheWindow {
  const char* name;
  int check;               // the case of check_copy whose "not deleted" state must hold
  const char* named_path;  // the named row's PATCH held once applied
  int patches_before;      // that row's changes let through first, the last before the write held
  std::function<GoneStep(const std::string&)> name_it, remove;
  // Set where A's write cannot land after the delete at all (its first change is of the named row
  // itself, which is gone): the write is undone with this sentence and the delete stands.
  std::string undone{};
};

const std::vector<DeletedInTheWindow>& deleted_in_the_window_cases() {
  static const std::vector<DeletedInTheWindow> cases = {
      {"CustomerWhileACreditSaleGoes", 0, "/rest/v1/cloud_customers?id=eq.c2", 0, credit_sale, delete_customer},
      {"LocationWhileStockIsMovedIn", 1, "/rest/v1/cloud_inventory_locations?id=eq.store", 0, move_ten_in,
       delete_location},
      // The receipt writes the order's lines first, on what it read of them: with the order gone
      // that write finds no row, and the receipt is undone whole.
      {"PurchaseOrderWhileGoodsComeIn", 4, "/rest/v1/cloud_purchase_orders?id=eq.po-1", 0, receive_ten, delete_order,
       naming_refusal("cloud_product_inventory", "purchase_order_id")},
      {"BankAccountWhileAnInvoiceIsPaidIntoIt", 6, "/rest/v1/cloud_bank_accounts?id=eq.bank-1", 0,
       pay_forty_into_the_bank, delete_bank_account},
      {"SupplierWhileAnOrderGoes", 5, "/rest/v1/cloud_suppliers?id=eq.sup-2", 0, order_from_them, delete_supplier},
      // The area goes with its methods: brought back, the method the delete took comes back too.
      {"DeliveryAreaWhileAMethodIsAdded", 8, "/rest/v1/cloud_service_areas?id=eq.area-1", 0, add_a_boat, delete_area},
  };
  return cases;
}

class TwoTillsDeletedInTheWindow : public TwoTillsNamedRows, public ::testing::WithParamInterface<int> {
 protected:
  // The case played through, `in_window` run once B's delete landed and before A's write goes on.
  void play(const DeletedInTheWindow& c, const std::function<void()>& in_window = {});
};

TEST_P(TwoTillsDeletedInTheWindow, TheRowComesBackAndTheWriteStandsOnIt) {
  play(deleted_in_the_window_cases()[static_cast<std::size_t>(GetParam())]);
}

// The answer to the customer's insert that brings her back is lost: the confirm goes again, finds
// her back, and says so once; she is inserted once.
TEST_F(TwoTillsDeletedInTheWindow, ABringingBackWhoseAnswerIsLostEndsOnceOnTheNextPush) {
  play(deleted_in_the_window_cases()[0], [&] { cloud_.drop_after_apply("/rest/v1/cloud_customers", 1, "POST"); });
  EXPECT_EQ(cloud_.faults_waiting(), 0u) << "the answer was never cut";
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_customers", "POST").size(), 1u);
}

void TwoTillsDeletedInTheWindow::play(const DeletedInTheWindow& c, const std::function<void()>& in_window) {
  ASSERT_NO_FATAL_FAILURE(
      play_held_while_removed(c.name_it(a_.user), c.named_path, c.patches_before, c.remove(b_.user), in_window));
  const auto said = a_.attention();
  const bool deleted = !c.undone.empty();
  if (deleted) {
    EXPECT_TRUE(std::ranges::find(said, c.undone) != said.end()) << ::testing::PrintToString(said);
    // The order's own write waits with its row, finding none; let go, the next pull takes the row out.
    {
      auto g = lock_db(*a_.store);
      for (const auto& entry : failed_outbox_rows(*g).value()) {
        if (entry.error != c.undone) {
          ASSERT_TRUE(discard_failed_entry(*g, entry.id).has_value());
        }
      }
    }
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  } else {
    ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
    EXPECT_NE(said[0].find("was deleted on another till while"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("brought back"), std::string::npos) << said[0];
  }
  EXPECT_TRUE(b_.attention().empty());
  check_copy(c.check, "cloud", deleted, [&](const std::string& t) { return cloud_.rows(t); });
  check_copy(c.check, "till A", deleted, [&](const std::string& t) { return a_.rows(t); });
  check_copy(c.check, "till B", deleted, [&](const std::string& t) { return b_.rows(t); });
}

INSTANTIATE_TEST_SUITE_P(Deletes, TwoTillsDeletedInTheWindow,
                         ::testing::Range(0, static_cast<int>(deleted_in_the_window_cases().size())),
                         [](const auto& info) {
                           return std::string(deleted_in_the_window_cases()[static_cast<std::size_t>(info.param)].name);
                         });

// A whole business's pull reads every named table before the tables naming it: a version of a
// named row held here was made before the rows naming it were read.
TEST_F(TwoTillsNamedRows, APullReadsEveryNamedTableBeforeTheTablesNamingIt) {
  cloud_.keep_request_log(true);
  cloud_.clear_requests();
  clock_.advance(5min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  const auto log = cloud_.requests_to("/rest/v1/", "GET");
  auto reads_of = [&](std::string_view table) {
    const std::string path = "/rest/v1/" + std::string(table);
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].path == path) at.push_back(i);
    }
    return at;
  };
  int pairs = 0;
  int rested = 0;
  for (const auto& table : mirror_tables()) {
    const auto child = reads_of(table.name);
    if (child.empty()) continue;
    for (const auto& ref : table.references) {
      const auto parent = reads_of(ref.parent_table);
      if (parent.empty()) continue;
      ++pairs;
      EXPECT_LT(parent.back(), child.front()) << ref.parent_table << " is read after " << table.name << " names it";
    }
    // Rows named by no column (a receipt resting on the order's landed costs) come first as well.
    for (const auto under_name : table.rests_on) {
      const auto under = reads_of(under_name);
      ASSERT_FALSE(under.empty()) << under_name << " is not read at all";
      ++rested;
      EXPECT_LT(under.back(), child.front()) << under_name << " is read after " << table.name << " rests on it";
    }
  }
  EXPECT_GT(pairs, 0);
  EXPECT_GT(rested, 0);
}

}  // namespace
}  // namespace pos
