// Two tills of one business on one cloud take a step on the same shared document between syncs
// (docs/second_till.md lists each document and how it meets a second till). A document written
// whole from a till's copy goes to the cloud only on the version that copy was read at, so the
// till that pushes second has its step refused and undone, with everything its step moved (stock,
// a customer's balance, an invoice made from a quote); nothing is counted twice or lost.
#include <algorithm>
#include <cmath>
#include <map>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/jobs/job_kinds.hpp"
#include "cloud/sync/engine.hpp"
#include "cloud/sync/push.hpp"
#include "core/books/attachments.hpp"
#include "core/books/chart_of_accounts.hpp"
#include "core/books/expense_payments.hpp"
#include "core/books/expenses.hpp"
#include "core/customers/account_payments.hpp"
#include "core/customers/customer_removal.hpp"
#include "core/delivery/service_areas.hpp"
#include "core/documents/customer_payments.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/documents/invoice_rows.hpp"
#include "core/documents/payment_moves.hpp"
#include "core/documents/quote_conversion.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/purchasing/price_requests.hpp"
#include "core/purchasing/purchase_orders.hpp"
#include "core/purchasing/supplier_bills.hpp"
#include "core/purchasing/supplier_payments.hpp"
#include "core/purchasing/suppliers.hpp"
#include "core/sales/sale_payments.hpp"
#include "core/sales/sale_customer.hpp"
#include "core/sales/sale_returns.hpp"
#include "core/sales/sale_voids.hpp"
#include "core/stock/locations.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/payment_verification.hpp"
#include "core/util/clock.hpp"
#include "core/webshop/order_change.hpp"
#include "tests/cloud/two_tills_kit.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_cloud_jobs.hpp"

namespace pos {
namespace {

using namespace std::chrono_literals;
using test::FakeCloud;

constexpr const char* kDocsBiz = "biz-1";
constexpr const char* kDocsNine = "2024-05-01T09:00:00.000000+00:00";

using DocsTill = test::TillKit;

// Each till's step, as the commands commit them.
StoreResult<void> docs_step_done(const StoreResult<Json>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}
std::function<StoreResult<void>(Tx&)> docs_pay_sale(double amount, const std::string& user) {
  return [=](Tx& tx) {
    SalePayment p;
    p.transaction_id = "credit-sale";
    p.amount = amount;
    p.method = "cash";
    p.by_user_id = user;
    return docs_step_done(record_sale_payment(tx, kDocsBiz, p));
  };
}
std::function<StoreResult<void>(Tx&)> docs_pay_on_account(double amount, const std::string& user) {
  return [=](Tx& tx) {
    AccountPaymentInput p;
    p.customer_id = "c1";
    p.amount = amount;
    p.method = "cash";
    return docs_step_done(record_account_payment_row(tx, make_change_context(user, std::string(kDocsBiz)), p));
  };
}
std::function<StoreResult<void>(Tx&)> docs_verify_transfer(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    const PaymentRef first{"transfer-sale", 0};
    auto r = approve_sale_payments(tx, kDocsBiz, std::span<const PaymentRef>(&first, 1), user, std::string("Aisha"));
    if (!r) return std::unexpected(r.error());
    return {};
  };
}
std::function<StoreResult<void>(Tx&)> docs_attach_transfer_receipt() {
  return [](Tx& tx) -> StoreResult<void> {
    const Target target{Target::SalePayment{"transfer-sale", "", 0}};
    auto r = record_attachment(tx, kDocsBiz, target, StoredAttachment{"biz-1/receipts/slip.pdf", "slip.pdf", 10, "application/pdf"});
    if (!r) return std::unexpected(r.error());
    return {};
  };
}
std::function<StoreResult<void>(Tx&)> docs_pay_transfer_sale(double amount, const std::string& user) {
  return [=](Tx& tx) {
    SalePayment p;
    p.transaction_id = "transfer-sale";
    p.amount = amount;
    p.method = "cash";
    p.by_user_id = user;
    return docs_step_done(record_sale_payment(tx, kDocsBiz, p));
  };
}
// Two of the cash sale's three teas brought back, refunded in cash and put back on the shelf.
std::function<StoreResult<void>(Tx&)> docs_return_two(const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    ReturnInput r;
    r.transaction_id = "cash-sale";
    r.lines = {ReturnLine{0, 2}};
    Tender cash;
    cash.id = "cash";
    cash.kind = "cash";
    cash.label = "Cash";
    cash.amount = 20;
    r.refunds = {cash};
    r.restock = true;
    r.cashier_id = user;
    auto recorded = record_return(tx, kDocsBiz, r);
    if (!recorded) return std::unexpected(recorded.error());
    return {};
  };
}
std::function<StoreResult<void>(Tx&)> docs_void_sale(const std::string& user) {
  return [=](Tx& tx) {
    VoidRequest v;
    v.sale_id = "cash-sale";
    v.reason = "rung twice";
    v.user_id = user;
    return docs_step_done(record_void(tx, kDocsBiz, v));
  };
}
std::function<StoreResult<void>(Tx&)> docs_convert_quote(const std::string& user) {
  return [=](Tx& tx) { return docs_step_done(convert_quote_row(tx, kDocsBiz, "quote-1", user, std::nullopt, std::nullopt)); };
}
std::function<StoreResult<void>(Tx&)> docs_edit_invoice(double quantity, const std::string& user) {
  return [=](Tx& tx) {
    DocumentInput d;
    d.id = "draft-1";
    d.business_id = kDocsBiz;
    d.kind = "invoice";
    d.save_as = "draft";
    d.issue_date = "2024-05-01T09:00:00.000000+00:00";
    d.currency = "MVR";
    d.user_id = user;
    DocLine line;
    line.name = "Tea";
    line.quantity = quantity;
    line.unit_price = 10;
    d.lines = {line};
    return docs_step_done(save_document_row(tx, d));
  };
}
std::function<StoreResult<void>(Tx&)> docs_cancel_invoice(const std::string& user) {
  return [=](Tx& tx) {
    auto r = cancel_document_row(tx, kDocsBiz, "sent-1", std::nullopt, user);
    if (!r) return StoreResult<void>(std::unexpected(r.error()));
    return StoreResult<void>{};
  };
}
std::function<StoreResult<void>(Tx&)> docs_pay_invoice(double amount, const std::string& user) {
  return [=](Tx& tx) {
    PaymentInput p;
    p.invoice_id = "sent-1";
    p.amount = amount;
    p.method = "cash";
    p.email_receipt = true;
    p.user_id = user;
    return docs_step_done(record_invoice_payment(tx, kDocsBiz, p));
  };
}
std::function<StoreResult<void>(Tx&)> docs_edit_bill(double quantity, const std::string& user) {
  return [=](Tx& tx) {
    BillInput b;
    b.id = "bill-1";
    b.business_id = kDocsBiz;
    b.supplier_id = "sup-1";
    b.bill_date = "2024-05-01";
    b.user_id = user;
    BillLine line;
    line.description = "Tea chests";
    line.quantity = quantity;
    line.unit_cost = 10;
    b.lines = {line};
    return docs_step_done(save_bill_row(tx, b));
  };
}
std::function<StoreResult<void>(Tx&)> docs_pay_bill(double amount, const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    BillPaymentInput p;
    p.bill_id = "bill-1";
    p.amount = amount;
    p.method = "cash";
    p.payment_date = "2024-05-01";
    p.user_id = user;
    auto r = pay_bill_row(tx, kDocsBiz, p);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}
std::function<StoreResult<void>(Tx&)> docs_edit_order(double quantity, const std::string& user) {
  return [=](Tx& tx) {
    PoInput o;
    o.id = "po-1";
    o.business_id = kDocsBiz;
    o.supplier_id = "sup-1";
    o.user_id = user;
    PoLine line;
    line.product_id = "p1";
    line.name = "Tea";
    line.ordered_quantity = quantity;
    line.cost_per_unit = 5;
    o.lines = {line};
    return docs_step_done(save_po_row(tx, o));
  };
}
std::function<StoreResult<void>(Tx&)> docs_order_status(const std::string& status, const std::string& user) {
  return [=](Tx& tx) { return docs_step_done(set_po_status(tx, kDocsBiz, "po-1", status, user)); };
}

std::function<StoreResult<void>(Tx&)> docs_choose_request(const std::string& id, const std::string& user) {
  return [=](Tx& tx) {
    return docs_step_done(confirm_price_request_row(tx, make_change_context(user, std::string(kDocsBiz)), kDocsBiz, id));
  };
}

std::function<StoreResult<void>(Tx&)> docs_pay_expense(double amount, const std::string& user) {
  return [=](Tx& tx) {
    ExpensePaymentInput p;
    p.expense_id = "exp-1";
    p.amount = amount;
    p.method = "cash";
    p.payment_date = "2024-05-01";
    p.user_id = user;
    return docs_step_done(pay_expense_row(tx, kDocsBiz, p));
  };
}
// The rent paid to the estate as part of one supplier payment, from the purchasing pages.
std::function<StoreResult<void>(Tx&)> docs_pay_expense_to_supplier(double amount, const std::string& user) {
  return [=](Tx& tx) {
    SupplierPaymentInput p;
    p.supplier_id = "sup-1";
    p.method = "cash";
    p.allocations = {SupplierAllocation{"expense", "exp-1", amount}};
    p.user_id = user;
    return docs_step_done(save_supplier_payment(tx, kDocsBiz, p));
  };
}
std::function<StoreResult<void>(Tx&)> docs_sale_customer(const std::string& customer, const std::string& user) {
  return [=](Tx& tx) {
    return set_sale_customer_row(tx, make_change_context(user, std::string(kDocsBiz)), kDocsBiz, "cash-sale", customer);
  };
}
std::function<StoreResult<void>(Tx&)> docs_move_payment(const std::string& to, const std::string& user) {
  return [=](Tx& tx) { return docs_step_done(move_invoice_payment(tx, kDocsBiz, "pay-40", to, user)); };
}
std::function<StoreResult<void>(Tx&)> docs_reverse_payment(const std::string& mode, const std::string& user) {
  return [=](Tx& tx) { return docs_step_done(reverse_invoice_payment(tx, kDocsBiz, "pay-40", mode, user)); };
}
std::function<StoreResult<void>(Tx&)> docs_repeat_rent(const std::string& number, const std::string& user) {
  return [=](Tx& tx) { return docs_step_done(repeat_expense_row(tx, kDocsBiz, "rent-1", number, user)); };
}
std::function<StoreResult<void>(Tx&)> docs_edit_expense(double subtotal, const std::string& user) {
  return [=](Tx& tx) {
    ExpenseInput e;
    e.business_id = kDocsBiz;
    e.id = "exp-1";
    e.description = "Shop rent";
    e.subtotal = subtotal;
    e.expense_date = "2024-05-01";
    e.user_id = user;
    return docs_step_done(insert_expense(tx, e));
  };
}

std::function<StoreResult<void>(Tx&)> docs_delete_expense(const std::string& user) {
  return [=](Tx& tx) { return delete_expense_row(tx, make_change_context(user, std::string(kDocsBiz)), "exp-1"); };
}
std::function<StoreResult<void>(Tx&)> docs_delete_bill(const std::string& user) {
  return [=](Tx& tx) { return delete_bill_row(tx, make_change_context(user, std::string(kDocsBiz)), "bill-1"); };
}
std::function<StoreResult<void>(Tx&)> docs_delete_order(const std::string& user) {
  return [=](Tx& tx) { return delete_po_row(tx, make_change_context(user, std::string(kDocsBiz)), kDocsBiz, "po-1"); };
}

// The web-shop order picked up, or delivered to the harbour, as the order page changes it.
std::function<StoreResult<void>(Tx&)> docs_order_way(const std::string& way, const std::string& user) {
  return [=](Tx& tx) {
    OrderChange change;
    change.order_id = "web-1";
    change.fulfilment = way;
    if (way == "delivery") change.address = Json{{"formatted", "Harbour road 4"}};
    change.by_user_id = user;
    return docs_step_done(change_webshop_order(tx, kDocsBiz, change));
  };
}

double docs_figure(const Json& row, const char* key) { return json_f64(row, key).value_or(-1); }

class TwoTillsOneDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.use_clock(&clock_);
    for (auto t : {"businesses", "cloud_products", "cloud_product_inventory", "cloud_stock_adjustments",
                   "cloud_customers", "cloud_customer_balance_changes", "cloud_transactions",
                   "cloud_loyalty_transactions", "cloud_invoices", "cloud_invoice_payments", "cloud_suppliers",
                   "cloud_supplier_bills", "cloud_supplier_bill_items", "cloud_supplier_bill_payments",
                   "cloud_purchase_orders", "cloud_registers", "cloud_register_sessions", "cloud_inventory_locations",
                   "cloud_customer_payments", "cloud_expenses", "cloud_expense_payments", "cloud_supplier_payments",
                   "cloud_webshop_orders",
                   "cloud_delivery_orders", "cloud_delivery_updates"}) {
      cloud_.put_rows(t, {});
    }
    cloud_.put_rows("businesses", {Json{{"id", kDocsBiz}, {"name", "Tea house"}, {"currency", "MVR"},
                                        {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"business_id", kDocsBiz}, {"name", "Tea"}, {"price", 10},
                                            {"stock", 40}, {"track_stock", true}, {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_inventory_locations", {Json{{"id", "shop"}, {"business_id", kDocsBiz}, {"name", "Shop"},
                                                      {"is_default", true}, {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_product_inventory",
                    {Json{{"id", "batch-p1"}, {"business_id", kDocsBiz}, {"product_id", "p1"}, {"quantity", 40},
                          {"location_id", "shop"}, {"status", "active"}, {"created_at", kDocsNine},
                          {"updated_at", kDocsNine}}});
    // Aminath owes the 60 of her credit sale.
    cloud_.put_rows("cloud_customers", {Json{{"id", "c1"}, {"business_id", kDocsBiz}, {"name", "Aminath"},
                                             {"credit_allowed", true}, {"credit_limit", 1000},
                                             {"outstanding_balance", 60}, {"wallet_balance", 0},
                                             {"loyalty_points", 0}, {"updated_at", kDocsNine}},
                                        Json{{"id", "c2"}, {"business_id", kDocsBiz}, {"name", "Ibrahim"},
                                             {"outstanding_balance", 0}, {"updated_at", kDocsNine}}});
    const Json three_teas = Json::array({{{"productId", "p1"}, {"name", "Tea"}, {"quantity", 3}, {"price", 10},
                                          {"total", 30}}});
    cloud_.put_rows(
        "cloud_transactions",
        {Json{{"id", "credit-sale"}, {"business_id", kDocsBiz}, {"transaction_number", "T-1"},
              {"transaction_type", "sale"}, {"status", "completed"}, {"customer_id", "c1"}, {"total", 60},
              {"amount_paid", 0}, {"balance_due", 60}, {"credit_due", 60}, {"is_credit", true},
              {"payment_status", "unpaid"}, {"payments", Json::array()}, {"items", Json::array()},
              {"created_at", kDocsNine}, {"updated_at", kDocsNine}},
         Json{{"id", "cash-sale"}, {"business_id", kDocsBiz}, {"transaction_number", "T-2"},
              {"transaction_type", "sale"}, {"status", "completed"}, {"total", 30}, {"amount_paid", 30},
              {"balance_due", 0}, {"payment_status", "paid"},
              {"payments", Json::array({{{"method", "cash"}, {"amount", 30}}})}, {"items", three_teas},
              {"created_at", kDocsNine}, {"updated_at", kDocsNine}},
         // Half paid by a transfer that waits to be checked against the bank.
         Json{{"id", "transfer-sale"}, {"business_id", kDocsBiz}, {"transaction_number", "T-3"},
              {"transaction_type", "sale"}, {"status", "completed"}, {"total", 60}, {"amount_paid", 30},
              {"balance_due", 30}, {"payment_status", "partial"},
              {"payments", Json::array({{{"method", "transfer"}, {"amount", 30}, {"verification", "pending"}}})},
              {"items", Json::array()}, {"created_at", kDocsNine}, {"updated_at", kDocsNine}}});
    const Json tea_line = Json::array({{{"name", "Tea"}, {"quantity", 10}, {"unit_price", 10}, {"total", 100}}});
    cloud_.put_rows("cloud_invoices",
                    {Json{{"id", "quote-1"}, {"business_id", kDocsBiz}, {"invoice_number", "Q-0001"},
                          {"type", "quotation"}, {"status", "sent"}, {"currency", "MVR"}, {"items", tea_line},
                          {"total", 100}, {"updated_at", kDocsNine}},
                     Json{{"id", "draft-1"}, {"business_id", kDocsBiz}, {"invoice_number", "INV-0001"},
                          {"type", "invoice"}, {"status", "draft"}, {"currency", "MVR"}, {"exchange_rate", 1},
                          {"items", tea_line}, {"total", 100}, {"amount_paid", 0}, {"balance_due", 100},
                          {"issue_date", kDocsNine}, {"updated_at", kDocsNine}},
                     Json{{"id", "sent-1"}, {"business_id", kDocsBiz}, {"invoice_number", "INV-0002"},
                          {"customer_id", "c1"}, {"customer_email", "aminath@example.com"},
                          {"send_payment_notification", true}, {"type", "invoice"}, {"status", "sent"}, {"currency", "MVR"}, {"exchange_rate", 1},
                          {"items", tea_line}, {"total", 100}, {"amount_paid", 0}, {"balance_due", 100},
                          {"payment_status", "unpaid"}, {"payments", Json::array()}, {"issue_date", kDocsNine},
                          {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_suppliers", {Json{{"id", "sup-1"}, {"business_id", kDocsBiz}, {"name", "Tea estate"},
                                             {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_supplier_bills",
                    {Json{{"id", "bill-1"}, {"business_id", kDocsBiz}, {"supplier_id", "sup-1"}, {"bill_number", "B-1"},
                          {"bill_date", "2024-05-01"}, {"total", 100}, {"amount_paid", 0},
                          {"payment_status", "unpaid"}, {"status", "received"}, {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_supplier_bill_items",
                    {Json{{"id", "bill-item-1"}, {"business_id", kDocsBiz}, {"bill_id", "bill-1"},
                          {"description", "Tea chests"}, {"quantity", 10}, {"unit_cost", 10}, {"total", 100},
                          {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_purchase_orders",
                    {Json{{"id", "po-1"}, {"business_id", kDocsBiz}, {"supplier_id", "sup-1"}, {"order_number", "PO-1"},
                          {"status", "draft"},
                          {"items", Json::array({{{"product_id", "p1"}, {"name", "Tea"}, {"orderedQuantity", 10},
                                                  {"receivedQuantity", 0}, {"costPerUnit", 5}}})},
                          {"updated_at", kDocsNine}},
                     // Two suppliers asked for the price of the same tea, for the same quote.
                     Json{{"id", "rfq-1"}, {"business_id", kDocsBiz}, {"supplier_id", "sup-1"}, {"order_number", "PO-2"},
                          {"status", "enquiry"}, {"source_type", "quote"}, {"source_id", "quote-1"},
                          {"items", Json::array({{{"productId", "p1"}, {"name", "Tea"}, {"orderedQuantity", 10},
                                                  {"costPerUnit", 5}}})},
                          {"updated_at", kDocsNine}},
                     Json{{"id", "rfq-2"}, {"business_id", kDocsBiz}, {"supplier_id", "sup-1"}, {"order_number", "PO-3"},
                          {"status", "enquiry"}, {"source_type", "quote"}, {"source_id", "quote-1"},
                          {"items", Json::array({{{"productId", "p1"}, {"name", "Tea"}, {"orderedQuantity", 10},
                                                  {"costPerUnit", 4}}})},
                          {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_expenses",
                    {Json{{"id", "exp-1"}, {"business_id", kDocsBiz}, {"expense_number", "EXP-0001"},
                          {"description", "Shop rent"}, {"expense_date", "2024-05-01"}, {"subtotal", 100},
                          {"tax_amount", 0}, {"total", 100}, {"amount_paid", 0}, {"balance_due", 100},
                          {"payment_status", "unpaid"}, {"updated_at", kDocsNine}},
                     Json{{"id", "rent-1"}, {"business_id", kDocsBiz}, {"expense_number", "EXP-0002"},
                          {"description", "Rent"}, {"expense_date", "2024-05-01"}, {"subtotal", 500},
                          {"tax_amount", 0}, {"total", 500}, {"amount_paid", 0}, {"balance_due", 500},
                          {"payment_status", "unpaid"}, {"is_recurring", true}, {"recurring_interval", "monthly"},
                          {"recurring_next_date", "2024-06-01"}, {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_webshop_orders",
                    {Json{{"id", "web-1"}, {"business_id", kDocsBiz}, {"order_number", "W-0001"},
                          {"status", "confirmed"}, {"delivery_method", "delivery"},
                          {"delivery_address", Json{{"formatted", "Main street 1"}}}, {"items", Json::array()},
                          {"total", 0}, {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_delivery_orders",
                    {Json{{"id", "del-1"}, {"business_id", kDocsBiz}, {"order_number", "DO-0001"},
                          {"webshop_order_id", "web-1"}, {"status", "pending"}, {"delivery_method", "delivery"},
                          {"delivery_address", Json{{"formatted", "Main street 1"}}}, {"updated_at", kDocsNine}}});
    a_.start(cloud_, "a@example.com", kDocsBiz);
    b_.start(cloud_, "b@example.com", kDocsBiz);
    clock_.advance(1h);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  void TearDown() override { cloud_.use_clock(nullptr); }

  // A's step and B's step, both before either syncs; `first` pushes first, then the other, then
  // both take turns pulling the whole business.
  void both(const std::function<StoreResult<void>(Tx&)>& on_a, const std::function<StoreResult<void>(Tx&)>& on_b,
            char first) {
    clock_.advance(1min);
    ASSERT_EQ(a_.act(on_a), std::nullopt);
    clock_.advance(1min);
    ASSERT_EQ(b_.act(on_b), std::nullopt);
    DocsTill& one = first == 'a' ? a_ : b_;
    DocsTill& two = first == 'a' ? b_ : a_;
    clock_.advance(1min);
    ASSERT_TRUE(run_sync_cycle(*one.engine, false).has_value());
    clock_.advance(1min);
    ASSERT_TRUE(run_sync_cycle(*two.engine, false).has_value());
    for (int round = 0; round < 3; ++round) {
      clock_.advance(5min);
      ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
      ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    }
  }
  DocsTill& second(char first) { return first == 'a' ? b_ : a_; }

  Json cloud_row(const std::string& table, const std::string& id) { return test::cloud_row_of(cloud_, table, id); }
  // The one sentence the till that pushed second holds in needs attention, and none on the other.
  void refused_on_second(char first, std::string_view sentence) {
    EXPECT_EQ(second(first).attention(), std::vector<std::string>{std::string(sentence)});
    EXPECT_TRUE((first == 'a' ? a_ : b_).attention().empty());
  }

  ManualClock clock_{std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 10h};
  ScopedClock scoped_{clock_};
  FakeCloud cloud_;
  DocsTill a_, b_;
};

// Which till pushes first; every case is run both ways.
class TwoTillsEitherFirst : public TwoTillsOneDocument, public ::testing::WithParamInterface<char> {};

// A credit sale paid on both tills: the sale keeps one payment's figures and the customer's
// account is brought down by that payment alone, never by both against one recorded payment.
TEST_P(TwoTillsEitherFirst, ACreditSalePaidOnBothTillsKeepsTheFirstPaymentAndTheAccountAgrees) {
  const char first = GetParam();
  both(docs_pay_sale(20, a_.user), docs_pay_sale(35, b_.user), first);
  const double paid = first == 'a' ? 20 : 35;
  for (const Json& sale : {cloud_row("cloud_transactions", "credit-sale"), a_.row("cloud_transactions", "credit-sale"),
                           b_.row("cloud_transactions", "credit-sale")}) {
    EXPECT_EQ(docs_figure(sale, "amount_paid"), paid);
    EXPECT_EQ(docs_figure(sale, "balance_due"), 60 - paid);
    EXPECT_EQ(sale.value("payments", Json::array()).size(), 1u);
  }
  for (const Json& customer : {cloud_row("cloud_customers", "c1"), a_.row("cloud_customers", "c1"),
                               b_.row("cloud_customers", "c1")}) {
    EXPECT_EQ(docs_figure(customer, "outstanding_balance"), 60 - paid);
  }
  refused_on_second(first, kSaleChangedElsewhere);
}

// The cash sale rung up without a customer is given Aminath on one till and Ibrahim on the other:
// the customer that reached the cloud first stays everywhere, and the other till is told so.
TEST_P(TwoTillsEitherFirst, ASaleGivenACustomerOnBothTillsKeepsTheFirst) {
  const char first = GetParam();
  both(docs_sale_customer("c1", a_.user), docs_sale_customer("c2", b_.user), first);
  const std::string kept = first == 'a' ? "c1" : "c2";
  for (const Json& sale : {cloud_row("cloud_transactions", "cash-sale"), a_.row("cloud_transactions", "cash-sale"),
                           b_.row("cloud_transactions", "cash-sale")}) {
    EXPECT_EQ(sale.value("customer_id", ""), kept);
    EXPECT_EQ(sale.value("customer_name", ""), first == 'a' ? "Aminath" : "Ibrahim");
  }
  refused_on_second(first, kSaleCustomerElsewhere);
}

// Aminath pays on account at both tills: the payment that went first pays her credit sale, and
// the sale, the payment rows and her balance agree on it everywhere.
TEST_P(TwoTillsEitherFirst, PaymentsOnAccountAtBothTillsLeaveTheSaleAndTheBalanceAgreeing) {
  const char first = GetParam();
  both(docs_pay_on_account(20, a_.user), docs_pay_on_account(35, b_.user), first);
  const double paid = first == 'a' ? 20 : 35;
  EXPECT_EQ(cloud_.rows("cloud_customer_payments").size(), 1u);
  for (DocsTill* till : {&a_, &b_}) EXPECT_EQ(till->rows("cloud_customer_payments").size(), 1u);
  for (const Json& sale : {cloud_row("cloud_transactions", "credit-sale"), a_.row("cloud_transactions", "credit-sale"),
                           b_.row("cloud_transactions", "credit-sale")}) {
    EXPECT_EQ(docs_figure(sale, "balance_due"), 60 - paid);
    EXPECT_EQ(docs_figure(sale, "amount_paid"), paid);
  }
  for (const Json& customer : {cloud_row("cloud_customers", "c1"), a_.row("cloud_customers", "c1"),
                               b_.row("cloud_customers", "c1")}) {
    EXPECT_EQ(docs_figure(customer, "outstanding_balance"), 60 - paid);
  }
  refused_on_second(first, kSaleChangedElsewhere);
}

// A transfer checked, or its slip attached, on one till while the rest of the sale is paid on the
// other: neither the step nor the payment is lost from the sale's payments without a word.
struct TransferStepCase {
  const char* name;
  std::function<StoreResult<void>(Tx&)> (*step)(const std::string& user);
  const char* key;    // what the step sets on the transfer's payment entry
  const char* value;  // what it sets it to; "" where the entry had nothing
  const char* before;
};
std::function<StoreResult<void>(Tx&)> docs_attach_step(const std::string&) { return docs_attach_transfer_receipt(); }

class TwoTillsTransferStep : public TwoTillsOneDocument,
                             public ::testing::WithParamInterface<std::tuple<TransferStepCase, char>> {};

TEST_P(TwoTillsTransferStep, TheStepOrThePaymentStandsAndNeitherIsLost) {
  const auto& [c, first] = GetParam();
  both(c.step(a_.user), docs_pay_transfer_sale(30, b_.user), first);
  for (const Json& sale : {cloud_row("cloud_transactions", "transfer-sale"),
                           a_.row("cloud_transactions", "transfer-sale"), b_.row("cloud_transactions", "transfer-sale")}) {
    const auto payments = sale.value("payments", Json::array());
    ASSERT_EQ(payments.size(), first == 'a' ? 1u : 2u);
    EXPECT_EQ(payments[0].value(c.key, ""), first == 'a' ? c.value : c.before);
    EXPECT_EQ(docs_figure(sale, "amount_paid"), first == 'a' ? 30 : 60);
  }
  refused_on_second(first, kSaleChangedElsewhere);
}

INSTANTIATE_TEST_SUITE_P(
    StepAndPushOrder, TwoTillsTransferStep,
    ::testing::Combine(::testing::Values(TransferStepCase{"Checked", docs_verify_transfer, "verification", "verified", "pending"},
                                         TransferStepCase{"SlipAttached", docs_attach_step, "receipt_url",
                                                          "biz-1/receipts/slip.pdf", ""}),
                       ::testing::Values('a', 'b')),
    [](const ::testing::TestParamInfo<std::tuple<TransferStepCase, char>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 'a' ? "AFirst" : "BFirst");
    });

// A sale voided on both tills puts its three teas back once, on the product and its batches.
TEST_P(TwoTillsEitherFirst, ASaleVoidedOnBothTillsPutsItsStockBackOnce) {
  const char first = GetParam();
  both(docs_void_sale(a_.user), docs_void_sale(b_.user), first);
  const auto in_batches = [](const std::vector<Json>& rows) {
    double sum = 0;
    for (const auto& r : rows) {
      if (r.value("product_id", "") == "p1") sum += json_f64(r, "quantity").value_or(0);
    }
    return sum;
  };
  EXPECT_EQ(docs_figure(cloud_row("cloud_products", "p1"), "stock"), 43);
  EXPECT_EQ(in_batches(cloud_.rows("cloud_product_inventory")), 43);
  for (DocsTill* till : {&a_, &b_}) {
    EXPECT_EQ(docs_figure(till->row("cloud_products", "p1"), "stock"), 43);
    EXPECT_EQ(in_batches(till->rows("cloud_product_inventory")), 43);
    EXPECT_EQ(till->row("cloud_transactions", "cash-sale").value("status", ""), "cancelled");
  }
  EXPECT_EQ(cloud_row("cloud_transactions", "cash-sale").value("status", ""), "cancelled");
  refused_on_second(first, kSaleChangedElsewhere);
}

// Two teas of the sale brought back at both tills: one return, two teas back and 20 refunded; the
// same goes when one till voids the sale while the other takes the return.
TEST_P(TwoTillsEitherFirst, ASaleReturnedOnBothTillsIsReturnedOnce) {
  const char first = GetParam();
  both(docs_return_two(a_.user), docs_return_two(b_.user), first);
  const auto returns = [](const std::vector<Json>& rows) {
    double refunded = 0;
    for (const auto& r : rows) {
      if (r.value("transaction_type", "") == "return") refunded += json_f64(r, "amount_paid").value_or(0);
    }
    return refunded;
  };
  EXPECT_EQ(returns(cloud_.rows("cloud_transactions")), -20);
  EXPECT_EQ(docs_figure(cloud_row("cloud_products", "p1"), "stock"), 42);
  for (DocsTill* till : {&a_, &b_}) {
    EXPECT_EQ(returns(till->rows("cloud_transactions")), -20);
    EXPECT_EQ(docs_figure(till->row("cloud_products", "p1"), "stock"), 42);
  }
  refused_on_second(first, kSaleChangedElsewhere);
}

TEST_P(TwoTillsEitherFirst, ASaleVoidedOnOneTillWhileReturnedOnTheOtherGivesBackOnce) {
  const char first = GetParam();
  both(docs_void_sale(a_.user), docs_return_two(b_.user), first);
  const bool voided = first == 'a';
  double refunded = 0;
  for (const auto& r : cloud_.rows("cloud_transactions")) {
    if (r.value("transaction_type", "") == "return") refunded += json_f64(r, "amount_paid").value_or(0);
  }
  EXPECT_EQ(refunded, voided ? 0 : -20);
  EXPECT_EQ(cloud_row("cloud_transactions", "cash-sale").value("status", ""), voided ? "cancelled" : "completed");
  EXPECT_EQ(docs_figure(cloud_row("cloud_products", "p1"), "stock"), voided ? 43 : 42);
  for (DocsTill* till : {&a_, &b_}) {
    EXPECT_EQ(docs_figure(till->row("cloud_products", "p1"), "stock"), voided ? 43 : 42);
    EXPECT_EQ(till->row("cloud_transactions", "cash-sale").value("status", ""), voided ? "cancelled" : "completed");
  }
  refused_on_second(first, kSaleChangedElsewhere);
}

// A quote turned into an invoice on both tills becomes one invoice, everywhere.
TEST_P(TwoTillsEitherFirst, AQuoteConvertedOnBothTillsBecomesOneInvoice) {
  const char first = GetParam();
  both(docs_convert_quote(a_.user), docs_convert_quote(b_.user), first);
  const auto made_from_quote = [](const std::vector<Json>& rows) {
    std::size_t n = 0;
    for (const auto& r : rows) n += r.value("converted_from", Json()) == "quote-1" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(made_from_quote(cloud_.rows("cloud_invoices")), 1u);
  EXPECT_EQ(made_from_quote(a_.rows("cloud_invoices")), 1u);
  EXPECT_EQ(made_from_quote(b_.rows("cloud_invoices")), 1u);
  EXPECT_EQ(cloud_row("cloud_invoices", "quote-1").value("status", ""), "converted");
  EXPECT_EQ(second(first).row("cloud_invoices", "quote-1").value("status", ""), "converted");
  refused_on_second(first, kQuoteChangedElsewhere);
}

// A draft invoice edited on both tills ends as the edit that reached the cloud first, on both.
TEST_P(TwoTillsEitherFirst, ADraftInvoiceEditedOnBothTillsEndsAsTheFirstEditEverywhere) {
  const char first = GetParam();
  both(docs_edit_invoice(2, a_.user), docs_edit_invoice(3, b_.user), first);
  const double total = first == 'a' ? 20 : 30;
  for (const Json& invoice : {cloud_row("cloud_invoices", "draft-1"), a_.row("cloud_invoices", "draft-1"),
                              b_.row("cloud_invoices", "draft-1")}) {
    EXPECT_EQ(docs_figure(invoice, "total"), total);
    EXPECT_EQ(docs_figure(invoice, "balance_due"), total);
  }
  refused_on_second(first, kDocumentChangedElsewhere);
}

// A supplier bill edited on both tills keeps one set of lines, that of the edit that went first.
TEST_P(TwoTillsEitherFirst, ASupplierBillEditedOnBothTillsKeepsOneSetOfLines) {
  const char first = GetParam();
  both(docs_edit_bill(12, a_.user), docs_edit_bill(15, b_.user), first);
  const double quantity = first == 'a' ? 12 : 15;
  const auto lines_of = [](const std::vector<Json>& rows) {
    std::vector<double> out;
    for (const auto& r : rows) {
      if (r.value("bill_id", "") == "bill-1") out.push_back(json_f64(r, "quantity").value_or(-1));
    }
    return out;
  };
  EXPECT_EQ(lines_of(cloud_.rows("cloud_supplier_bill_items")), std::vector<double>{quantity});
  EXPECT_EQ(lines_of(a_.rows("cloud_supplier_bill_items")), std::vector<double>{quantity});
  EXPECT_EQ(lines_of(b_.rows("cloud_supplier_bill_items")), std::vector<double>{quantity});
  for (const Json& bill : {cloud_row("cloud_supplier_bills", "bill-1"), a_.row("cloud_supplier_bills", "bill-1"),
                           b_.row("cloud_supplier_bills", "bill-1")}) {
    EXPECT_EQ(docs_figure(bill, "total"), quantity * 10);
  }
  refused_on_second(first, kBillChangedElsewhere);
}

// A supplier bill edited down to 60 on one till while 80 of its 100 is paid on the other: the step
// that reached the cloud first stands, and the other is refused and undone, so a paid bill's
// figures are never changed by an edit made without its payment, nor paid past its edited total.
TEST_P(TwoTillsEitherFirst, ASupplierBillEditedOnOneTillWhilePaidOnTheOtherKeepsOneWhole) {
  const char first = GetParam();
  both(docs_edit_bill(6, a_.user), docs_pay_bill(80, b_.user), first);
  const bool edited = first == 'a';
  const auto paid_in_rows = [](const std::vector<Json>& rows) {
    double sum = 0;
    for (const auto& r : rows) sum += json_f64(r, "amount").value_or(0);
    return sum;
  };
  EXPECT_EQ(paid_in_rows(cloud_.rows("cloud_supplier_bill_payments")), edited ? 0 : 80);
  for (DocsTill* till : {&a_, &b_}) {
    EXPECT_EQ(paid_in_rows(till->rows("cloud_supplier_bill_payments")), edited ? 0 : 80);
  }
  for (const Json& bill : {cloud_row("cloud_supplier_bills", "bill-1"), a_.row("cloud_supplier_bills", "bill-1"),
                           b_.row("cloud_supplier_bills", "bill-1")}) {
    EXPECT_EQ(docs_figure(bill, "total"), edited ? 60 : 100);
    EXPECT_EQ(docs_figure(bill, "amount_paid"), edited ? 0 : 80);
    EXPECT_EQ(bill.value("payment_status", ""), edited ? "unpaid" : "partial");
  }
  refused_on_second(first, edited ? kBillPaidElsewhere : kBillChangedElsewhere);
}

// A purchase order edited on both tills ends as the first edit; one submitted for approval on one
// till while edited on the other keeps the step and the lines of the till that went first.
TEST_P(TwoTillsEitherFirst, APurchaseOrderChangedOnBothTillsEndsAsTheFirstChange) {
  const char first = GetParam();
  both(docs_edit_order(12, a_.user), docs_edit_order(15, b_.user), first);
  const double quantity = first == 'a' ? 12 : 15;
  for (const Json& order : {cloud_row("cloud_purchase_orders", "po-1"), a_.row("cloud_purchase_orders", "po-1"),
                            b_.row("cloud_purchase_orders", "po-1")}) {
    const auto items = order.value("items", Json::array());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(json_f64(items[0], "orderedQuantity").value_or(-1), quantity);
  }
  refused_on_second(first, kPurchaseOrderChangedElsewhere);
}

TEST_P(TwoTillsEitherFirst, APurchaseOrderCancelledOnOneTillWhileSubmittedOnTheOtherTakesOneStep) {
  const char first = GetParam();
  both(docs_order_status("cancelled", a_.user), docs_order_status("pending_approval", b_.user), first);
  const std::string status = first == 'a' ? "cancelled" : "pending_approval";
  EXPECT_EQ(cloud_row("cloud_purchase_orders", "po-1").value("status", ""), status);
  EXPECT_EQ(a_.row("cloud_purchase_orders", "po-1").value("status", ""), status);
  EXPECT_EQ(b_.row("cloud_purchase_orders", "po-1").value("status", ""), status);
  refused_on_second(first, kPurchaseOrderChangedElsewhere);
}

// Each till chooses a different supplier's answer to one request for prices: one becomes the
// order, the other is closed, and no second order is made for the same tea.
TEST_P(TwoTillsEitherFirst, TwoAnswersChosenOnTwoTillsMakeOneOrder) {
  const char first = GetParam();
  both(docs_choose_request("rfq-1", a_.user), docs_choose_request("rfq-2", b_.user), first);
  const std::string chosen = first == 'a' ? "rfq-1" : "rfq-2";
  const std::string closed = first == 'a' ? "rfq-2" : "rfq-1";
  for (const auto& [id, status] : {std::pair{chosen, "draft"}, std::pair{closed, "cancelled"}}) {
    EXPECT_EQ(cloud_row("cloud_purchase_orders", id).value("status", ""), status) << id;
    EXPECT_EQ(a_.row("cloud_purchase_orders", id).value("status", ""), status) << id;
    EXPECT_EQ(b_.row("cloud_purchase_orders", id).value("status", ""), status) << id;
  }
  refused_on_second(first, kPurchaseOrderChangedElsewhere);
}

// An expense paid on both tills keeps the payment that went first, its figures agreeing with its
// payment rows; an expense edited on one till while paid on the other keeps one of the two, whole.
TEST_P(TwoTillsEitherFirst, AnExpensePaidOnBothTillsKeepsFiguresItsPaymentsAgreeWith) {
  const char first = GetParam();
  both(docs_pay_expense(30, a_.user), docs_pay_expense(50, b_.user), first);
  const double paid = first == 'a' ? 30 : 50;
  const auto paid_in_rows = [](const std::vector<Json>& rows) {
    double sum = 0;
    for (const auto& r : rows) sum += json_f64(r, "amount").value_or(0);
    return sum;
  };
  EXPECT_EQ(paid_in_rows(cloud_.rows("cloud_expense_payments")), paid);
  for (DocsTill* till : {&a_, &b_}) EXPECT_EQ(paid_in_rows(till->rows("cloud_expense_payments")), paid);
  for (const Json& expense : {cloud_row("cloud_expenses", "exp-1"), a_.row("cloud_expenses", "exp-1"),
                              b_.row("cloud_expenses", "exp-1")}) {
    EXPECT_EQ(docs_figure(expense, "amount_paid"), paid);
    EXPECT_EQ(docs_figure(expense, "balance_due"), 100 - paid);
  }
  refused_on_second(first, kExpenseChangedElsewhere);
}

TEST_P(TwoTillsEitherFirst, AnExpenseEditedOnOneTillWhilePaidOnTheOtherKeepsOneWhole) {
  const char first = GetParam();
  both(docs_edit_expense(120, a_.user), docs_pay_expense(40, b_.user), first);
  const bool edited = first == 'a';
  EXPECT_EQ(cloud_.rows("cloud_expense_payments").size(), edited ? 0u : 1u);
  for (const Json& expense : {cloud_row("cloud_expenses", "exp-1"), a_.row("cloud_expenses", "exp-1"),
                              b_.row("cloud_expenses", "exp-1")}) {
    EXPECT_EQ(docs_figure(expense, "total"), edited ? 120 : 100);
    EXPECT_EQ(docs_figure(expense, "amount_paid"), edited ? 0 : 40);
    EXPECT_EQ(docs_figure(expense, "balance_due"), edited ? 120 : 60);
    EXPECT_EQ(expense.value("payment_status", ""), edited ? "unpaid" : "partial");
  }
  refused_on_second(first, kExpenseChangedElsewhere);
}

// The monthly rent repeated on both tills between syncs: one copy of its next period everywhere and
// the parent's next date moved once; the till that pushed second is told its copy was undone.
TEST_P(TwoTillsEitherFirst, AnExpenseRepeatedOnBothTillsMakesOneCopyOfThePeriod) {
  const char first = GetParam();
  both(docs_repeat_rent("EXP-A", a_.user), docs_repeat_rent("EXP-B", b_.user), first);
  const std::vector<std::pair<const char*, std::vector<Json>>> holders = {
      {"cloud", cloud_.rows("cloud_expenses")}, {"A", a_.rows("cloud_expenses")}, {"B", b_.rows("cloud_expenses")}};
  for (const auto& [who, expenses] : holders) {
    SCOPED_TRACE(who);
    std::vector<Json> copies;
    for (const auto& e : expenses) {
      if (e.value("recurring_parent_id", Json()) == "rent-1") copies.push_back(e);
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].value("expense_date", ""), "2024-06-01");
    EXPECT_EQ(copies[0].value("expense_number", ""), first == 'a' ? "EXP-A" : "EXP-B");
    EXPECT_EQ(docs_figure(copies[0], "total"), 500);
    const auto parent = std::ranges::find(expenses, Json("rent-1"), [](const Json& e) { return e.value("id", Json()); });
    ASSERT_NE(parent, expenses.end());
    EXPECT_EQ(parent->value("recurring_next_date", ""), "2024-07-01");
  }
  refused_on_second(first, kExpenseRepeatedElsewhere);
}

// The expense paid on its own page at one till and through a supplier payment at the other: the
// payment that went first stands with figures its rows agree with; the other is undone whole,
// its supplier payment row with it, and never lands beside it.
TEST_P(TwoTillsEitherFirst, AnExpensePaidAlsoThroughASupplierPaymentKeepsOnePayment) {
  const char first = GetParam();
  both(docs_pay_expense(30, a_.user), docs_pay_expense_to_supplier(50, b_.user), first);
  const double paid = first == 'a' ? 30 : 50;
  const auto paid_in_rows = [](const std::vector<Json>& rows) {
    double sum = 0;
    for (const auto& r : rows) sum += json_f64(r, "amount").value_or(0);
    return sum;
  };
  EXPECT_EQ(paid_in_rows(cloud_.rows("cloud_expense_payments")), paid);
  EXPECT_EQ(paid_in_rows(cloud_.rows("cloud_supplier_payments")), first == 'a' ? 0 : 50);
  for (DocsTill* till : {&a_, &b_}) {
    EXPECT_EQ(paid_in_rows(till->rows("cloud_expense_payments")), paid);
    EXPECT_EQ(paid_in_rows(till->rows("cloud_supplier_payments")), first == 'a' ? 0 : 50);
  }
  for (const Json& expense : {cloud_row("cloud_expenses", "exp-1"), a_.row("cloud_expenses", "exp-1"),
                              b_.row("cloud_expenses", "exp-1")}) {
    EXPECT_EQ(docs_figure(expense, "amount_paid"), paid);
    EXPECT_EQ(docs_figure(expense, "balance_due"), 100 - paid);
  }
  refused_on_second(first, kExpenseChangedElsewhere);
}

// A document deleted on one till while paid or changed on the other: deleted first, the other
// till's payment or edit is undone with it and no payment is left without its document; paid or
// changed first, the delete is undone and the document stands everywhere with what was recorded.
TEST_P(TwoTillsEitherFirst, AnExpenseDeletedOnOneTillWhilePaidOnTheOtherLeavesNoPaymentAlone) {
  const char first = GetParam();
  both(docs_delete_expense(a_.user), docs_pay_expense(40, b_.user), first);
  const bool deleted = first == 'a';
  EXPECT_EQ(cloud_row("cloud_expenses", "exp-1").empty(), deleted);
  EXPECT_EQ(cloud_.rows("cloud_expense_payments").size(), deleted ? 0u : 1u);
  for (DocsTill* till : {&a_, &b_}) {
    EXPECT_EQ(till->row("cloud_expenses", "exp-1").empty(), deleted);
    EXPECT_EQ(till->rows("cloud_expense_payments").size(), deleted ? 0u : 1u);
  }
  if (!deleted) {
    for (const Json& expense : {cloud_row("cloud_expenses", "exp-1"), a_.row("cloud_expenses", "exp-1"),
                                b_.row("cloud_expenses", "exp-1")}) {
      EXPECT_EQ(docs_figure(expense, "amount_paid"), 40);
      EXPECT_EQ(docs_figure(expense, "balance_due"), 60);
    }
  }
  refused_on_second(first, deleted ? kExpenseChangedElsewhere : kExpenseDeletedElsewhere);
}

TEST_P(TwoTillsEitherFirst, ASupplierBillDeletedOnOneTillWhilePaidOnTheOtherLeavesNoPaymentAlone) {
  const char first = GetParam();
  both(docs_delete_bill(a_.user), docs_pay_bill(80, b_.user), first);
  const bool deleted = first == 'a';
  EXPECT_EQ(cloud_row("cloud_supplier_bills", "bill-1").empty(), deleted);
  EXPECT_EQ(cloud_.rows("cloud_supplier_bill_payments").size(), deleted ? 0u : 1u);
  EXPECT_EQ(cloud_.rows("cloud_supplier_bill_items").size(), deleted ? 0u : 1u);
  for (DocsTill* till : {&a_, &b_}) {
    EXPECT_EQ(till->row("cloud_supplier_bills", "bill-1").empty(), deleted);
    EXPECT_EQ(till->rows("cloud_supplier_bill_payments").size(), deleted ? 0u : 1u);
  }
  if (!deleted) {
    for (const Json& bill : {cloud_row("cloud_supplier_bills", "bill-1"), a_.row("cloud_supplier_bills", "bill-1"),
                             b_.row("cloud_supplier_bills", "bill-1")}) {
      EXPECT_EQ(docs_figure(bill, "amount_paid"), 80);
      EXPECT_EQ(bill.value("payment_status", ""), "partial");
    }
  }
  refused_on_second(first, deleted ? kBillPaidElsewhere : kBillDeletedElsewhere);
}

TEST_P(TwoTillsEitherFirst, APurchaseOrderDeletedOnOneTillWhileEditedOnTheOtherEndsOneWay) {
  const char first = GetParam();
  both(docs_delete_order(a_.user), docs_edit_order(12, b_.user), first);
  const bool deleted = first == 'a';
  for (const Json& order : {cloud_row("cloud_purchase_orders", "po-1"), a_.row("cloud_purchase_orders", "po-1"),
                            b_.row("cloud_purchase_orders", "po-1")}) {
    ASSERT_EQ(order.empty(), deleted);
    if (deleted) continue;
    const auto items = order.value("items", Json::array());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(json_f64(items[0], "orderedQuantity").value_or(-1), 12);
  }
  refused_on_second(first, deleted ? kPurchaseOrderChangedElsewhere : kPurchaseOrderDeletedElsewhere);
}

// A web-shop order turned to pickup on one till while sent to a new address on the other ends one
// way, with its delivery order agreeing: never a delivered order whose delivery was cancelled.
TEST_P(TwoTillsEitherFirst, AnOrderTurnedToPickupWhileSentElsewhereEndsOneWay) {
  const char first = GetParam();
  both(docs_order_way("pickup", a_.user), docs_order_way("delivery", b_.user), first);
  const bool pickup = first == 'a';
  for (const Json& order : {cloud_row("cloud_webshop_orders", "web-1"), a_.row("cloud_webshop_orders", "web-1"),
                            b_.row("cloud_webshop_orders", "web-1")}) {
    EXPECT_EQ(order.value("delivery_method", ""), pickup ? "pickup" : "delivery");
  }
  for (const Json& delivery : {cloud_row("cloud_delivery_orders", "del-1"), a_.row("cloud_delivery_orders", "del-1"),
                               b_.row("cloud_delivery_orders", "del-1")}) {
    EXPECT_EQ(delivery.value("status", ""), pickup ? "cancelled" : "pending");
  }
  refused_on_second(first, kOrderEditedElsewhere);
}

// An invoice cancelled on one till while paid on the other, on the invoice or by a payment from
// its customer, ends one way, everywhere: never a cancelled invoice holding money, never an
// invoice taken out of cancelled by a payment. Paid first, the cancel is refused and undone;
// cancelled first, the payment is refused and undone, its rows with it, and the paying till is
// told the money must be recorded again.
struct CancelAndPayCase {
  const char* name;
  std::function<StoreResult<void>(Tx&)> (*pay)(double amount, const std::string& user);
  const char* payments_table;  // where the money taken is recorded besides the invoice's payment row
};
std::function<StoreResult<void>(Tx&)> docs_pay_from_customer(double amount, const std::string& user) {
  return [=](Tx& tx) -> StoreResult<void> {
    CustomerPaymentInput p;
    p.customer_id = "c1";
    p.amount = amount;
    p.method = "cash";
    p.allocations = {Allocation{"sent-1", amount}};
    p.email_receipts = true;
    p.user_id = user;
    auto r = record_customer_payment(tx, kDocsBiz, p);
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

class TwoTillsCancelAndPay : public TwoTillsOneDocument,
                             public ::testing::WithParamInterface<std::tuple<CancelAndPayCase, char>> {};

TEST_P(TwoTillsCancelAndPay, TheInvoiceEndsOneWay) {
  const auto& [c, first] = GetParam();
  both(docs_cancel_invoice(a_.user), c.pay(40, b_.user), first);
  const bool cancelled = first == 'a';
  const std::size_t payments = cancelled ? 0 : 1;
  for (const char* table : {"cloud_invoice_payments", c.payments_table}) {
    EXPECT_EQ(cloud_.rows(table).size(), payments) << table;
    for (DocsTill* till : {&a_, &b_}) EXPECT_EQ(till->rows(table).size(), payments) << table;
  }
  for (const Json& invoice : {cloud_row("cloud_invoices", "sent-1"), a_.row("cloud_invoices", "sent-1"),
                              b_.row("cloud_invoices", "sent-1")}) {
    EXPECT_EQ(docs_figure(invoice, "amount_paid"), cancelled ? 0 : 40);
    EXPECT_EQ(docs_figure(invoice, "balance_due"), cancelled ? 100 : 60);
    EXPECT_EQ(invoice.value("status", "") == "cancelled", cancelled);
    EXPECT_EQ(invoice.value("payments", Json::array()).size(), payments);
  }
  refused_on_second(first, cancelled ? kInvoiceCancelledElsewhere : kDocumentChangedElsewhere);
  // The receipt the paying till queued falls with an undone payment, never sent for it.
  std::size_t fell = 0;
  {
    auto g = lock_db(*b_.store);
    const auto failed = jobs_by_status(*g, "failed").value();
    for (const auto& job : failed) {
      fell += job.kind == "email_payment_receipt" && job.error.value_or("").starts_with(kNotSentWithRefusal) ? 1 : 0;
    }
  }
  EXPECT_EQ(fell, cancelled ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    PaymentAndPushOrder, TwoTillsCancelAndPay,
    ::testing::Combine(::testing::Values(CancelAndPayCase{"OnTheInvoice", docs_pay_invoice, "cloud_invoice_payments"},
                                         CancelAndPayCase{"FromTheCustomer", docs_pay_from_customer,
                                                          "cloud_customer_payments"}),
                       ::testing::Values('a', 'b')),
    [](const ::testing::TestParamInfo<std::tuple<CancelAndPayCase, char>>& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == 'a' ? "CancelledFirst" : "PaidFirst");
    });

// An invoice paid on both tills: both payments stand, and the invoice lists both, in the order
// they were paid, with the figures they add up to, on both tills and the cloud.
TEST_P(TwoTillsEitherFirst, AnInvoicePaidOnBothTillsListsBothPayments) {
  const char first = GetParam();
  both(docs_pay_invoice(30, a_.user), docs_pay_invoice(50, b_.user), first);
  std::vector<Json> rows = cloud_.rows("cloud_invoice_payments");
  ASSERT_EQ(rows.size(), 2u);
  std::ranges::sort(rows, {}, [](const Json& r) { return json_f64(r, "amount").value_or(0); });
  // A paid 30 a minute before B paid 50.
  const std::vector<std::string> paid_in_order = {rows[0].value("id", ""), rows[1].value("id", "")};
  for (const Json& invoice : {cloud_row("cloud_invoices", "sent-1"), a_.row("cloud_invoices", "sent-1"),
                              b_.row("cloud_invoices", "sent-1")}) {
    EXPECT_EQ(docs_figure(invoice, "amount_paid"), 80);
    EXPECT_EQ(docs_figure(invoice, "balance_due"), 20);
    EXPECT_EQ(invoice.value("payment_status", ""), "partial");
    std::vector<std::string> listed;
    std::vector<double> amounts;
    for (const auto& entry : invoice.value("payments", Json::array())) {
      listed.push_back(entry.value("id", ""));
      amounts.push_back(json_f64(entry, "amount").value_or(-1));
    }
    EXPECT_EQ(listed, paid_in_order);
    EXPECT_EQ(amounts, (std::vector<double>{30, 50}));
  }
  for (DocsTill* till : {&a_, &b_}) {
    EXPECT_EQ(till->rows("cloud_invoice_payments").size(), 2u);
    EXPECT_TRUE(till->attention().empty());
  }
}

// INV-0010 holds a payment of 40 (its row and its list); INV-0011 and INV-0012 are unpaid. Put in
// the cloud and pulled by both tills.
class TwoTillsOnePayment : public TwoTillsOneDocument, public ::testing::WithParamInterface<char> {
 protected:
  void SetUp() override {
    TwoTillsOneDocument::SetUp();
    if (HasFatalFailure()) return;
    clock_.advance(1min);
    const std::string stamp = cloud_.stamp();
    const Json tea_line = Json::array({{{"name", "Tea"}, {"quantity", 10}, {"unit_price", 10}, {"total", 100}}});
    auto invoice = [&](const char* id, const char* number, double paid, Json payments) {
      return Json{{"id", id}, {"business_id", kDocsBiz}, {"invoice_number", number}, {"customer_id", "c1"},
                  {"type", "invoice"}, {"status", paid > 0 ? "partial" : "sent"}, {"currency", "MVR"},
                  {"exchange_rate", 1}, {"items", tea_line}, {"total", 100}, {"amount_paid", paid},
                  {"balance_due", 100 - paid}, {"payment_status", paid > 0 ? "partial" : "unpaid"},
                  {"payments", std::move(payments)}, {"issue_date", kDocsNine}, {"updated_at", stamp}};
    };
    cloud_.edit_rows("cloud_invoices", [&](std::vector<Json>& rows) {
      rows.push_back(invoice("inv-10", "INV-0010", 40,
                             Json::array({{{"id", "pay-40"}, {"amount", 40}, {"method", "cash"}, {"date", kDocsNine}}})));
      rows.push_back(invoice("inv-11", "INV-0011", 0, Json::array()));
      rows.push_back(invoice("inv-12", "INV-0012", 0, Json::array()));
    });
    cloud_.put_rows("cloud_invoice_payments",
                    {Json{{"id", "pay-40"}, {"business_id", kDocsBiz}, {"invoice_id", "inv-10"}, {"amount", 40},
                          {"currency", "MVR"}, {"payment_method", "cash"}, {"paid_at", kDocsNine},
                          {"updated_at", stamp}}});
    clock_.advance(1min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  // On the cloud and both tills: each invoice's paid figures and list are what the payment rows
  // that name it say, the same on all three; the invoice the payment stands on.
  std::string paid_figures_agree_with_rows() {
    std::string on;
    const std::vector<std::pair<const char*, std::pair<std::vector<Json>, std::vector<Json>>>> holders = {
        {"cloud", {cloud_.rows("cloud_invoices"), cloud_.rows("cloud_invoice_payments")}},
        {"A", {a_.rows("cloud_invoices"), a_.rows("cloud_invoice_payments")}},
        {"B", {b_.rows("cloud_invoices"), b_.rows("cloud_invoice_payments")}}};
    for (const auto& [who, held] : holders) {
      SCOPED_TRACE(who);
      const auto& [invoices, payments] = held;
      for (const char* id : {"inv-10", "inv-11", "inv-12"}) {
        SCOPED_TRACE(id);
        double paid = 0;
        std::vector<std::string> named;
        for (const auto& p : payments) {
          if (p.value("invoice_id", "") != id || (p.contains("reversed_at") && p["reversed_at"].is_string())) continue;
          paid += json_f64(p, "amount").value_or(0);
          named.push_back(p.value("id", ""));
        }
        const auto invoice = std::ranges::find(invoices, Json(id), [](const Json& r) { return r.value("id", Json()); });
        if (invoice == invoices.end()) {
          ADD_FAILURE() << "the invoice is missing";
          continue;
        }
        EXPECT_EQ(docs_figure(*invoice, "amount_paid"), paid);
        EXPECT_EQ(docs_figure(*invoice, "balance_due"), 100 - paid);
        std::vector<std::string> listed;
        for (const auto& entry : invoice->value("payments", Json::array())) listed.push_back(entry.value("id", ""));
        EXPECT_EQ(listed, named);
        if (paid > 0) {
          if (on.empty()) on = id;
          EXPECT_EQ(on, id) << "the payment stands on two invoices";
        }
      }
    }
    return on;
  }
};

// The payment moved to INV-0011 on one till and to INV-0012 on the other: the 40 ends on the one
// the first move named, on both tills and the cloud, owed on the other, and off INV-0010.
TEST_P(TwoTillsOnePayment, MovedToTwoInvoicesItStandsOnOne) {
  const char first = GetParam();
  both(docs_move_payment("inv-11", a_.user), docs_move_payment("inv-12", b_.user), first);
  // The move that reached the cloud first stands; the other is undone and says so.
  EXPECT_EQ(paid_figures_agree_with_rows(), first == 'a' ? "inv-11" : "inv-12");
  refused_on_second(first, kPaymentMovedElsewhere);
}

// The payment refunded on both tills: one reversal stands, the invoice owes the 40 again, and the
// till whose refund was undone is told that the money was already handed back on the other till.
TEST_P(TwoTillsOnePayment, RefundedOnBothTillsItIsRefundedOnce) {
  const char first = GetParam();
  both(docs_reverse_payment("refund", a_.user), docs_reverse_payment("refund", b_.user), first);
  EXPECT_EQ(paid_figures_agree_with_rows(), "");
  const std::string by = first == 'a' ? a_.user : b_.user;
  for (const Json& payment : {cloud_row("cloud_invoice_payments", "pay-40"), a_.row("cloud_invoice_payments", "pay-40"),
                              b_.row("cloud_invoice_payments", "pay-40")}) {
    EXPECT_EQ(payment.value("reversal_mode", ""), "refund");
    EXPECT_EQ(payment.value("reversed_by", ""), by);
  }
  refused_on_second(first, kRefundMadeElsewhere);
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsOnePayment, ::testing::Values('a', 'b'),
                         [](const auto& info) { return std::string(info.param == 'a' ? "AFirst" : "BFirst"); });

// A till works an invoice's paid figures out again from a payment row it pulled, and before it
// sends them another till takes the payment back and cancels the invoice: the figures go only on
// the version they were worked out on, so the cancel stands, and the till takes the cloud's row
// with no one told of a step nobody took.
TEST_F(TwoTillsOneDocument, PaidFiguresWorkedOutOnAnOlderCopyNeverUndoACancel) {
  clock_.advance(1min);
  cloud_.put_rows("cloud_invoice_payments",
                  {Json{{"id", "pay-1"}, {"business_id", kDocsBiz}, {"invoice_id", "sent-1"}, {"amount", 40},
                        {"currency", "MVR"}, {"payment_method", "cash"}, {"paid_at", cloud_.stamp()},
                        {"updated_at", cloud_.stamp()}}});
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  ASSERT_EQ(docs_figure(a_.row("cloud_invoices", "sent-1"), "amount_paid"), 40);
  clock_.advance(1min);
  const std::string later = cloud_.stamp();
  cloud_.edit_rows("cloud_invoice_payments", [&](std::vector<Json>& rows) {
    for (auto& r : rows) r["reversed_at"] = later;
  });
  cloud_.edit_rows("cloud_invoices", [&](std::vector<Json>& rows) {
    for (auto& r : rows) {
      if (r.value("id", "") == "sent-1") {
        r["status"] = "cancelled";
        r["updated_at"] = later;
      }
    }
  });
  for (int round = 0; round < 2; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  }
  for (const Json& invoice : {cloud_row("cloud_invoices", "sent-1"), a_.row("cloud_invoices", "sent-1")}) {
    EXPECT_EQ(invoice.value("status", ""), "cancelled");
    EXPECT_EQ(docs_figure(invoice, "amount_paid"), 0);
  }
  EXPECT_TRUE(a_.attention().empty());
}

// A's edit of INV-0001 waits (its send failed) while B edits the invoice and another till takes one of
// its two payments back; A's pull works the invoice's paid figures out again on top of A's waiting
// edit. When the cloud refuses the edit, the figures go with it: they are the program's own and are
// worked out again on the cloud's row, so needs attention holds only the edit, with its sentence,
// and nothing there is sent again without one.
TEST_F(TwoTillsOneDocument, PaidFiguresWorkedOutOnARefusedEditLeaveNothingForAPerson) {
  clock_.advance(1min);
  cloud_.put_rows("cloud_invoice_payments",
                  {Json{{"id", "pay-1"}, {"business_id", kDocsBiz}, {"invoice_id", "draft-1"}, {"amount", 40},
                        {"currency", "MVR"}, {"payment_method", "cash"}, {"paid_at", cloud_.stamp()},
                        {"updated_at", cloud_.stamp()}},
                   Json{{"id", "pay-2"}, {"business_id", kDocsBiz}, {"invoice_id", "draft-1"}, {"amount", 20},
                        {"currency", "MVR"}, {"payment_method", "cash"}, {"paid_at", cloud_.stamp()},
                        {"updated_at", cloud_.stamp()}}});
  for (int round = 0; round < 2; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  ASSERT_EQ(docs_figure(a_.row("cloud_invoices", "draft-1"), "amount_paid"), 60);

  clock_.advance(1min);
  ASSERT_EQ(a_.act(docs_edit_invoice(3, a_.user)), std::nullopt);
  cloud_.fail_next_of("PATCH", "/rest/v1/cloud_invoices", 503, R"({"message":"try again later"})");
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  clock_.advance(1min);
  ASSERT_EQ(b_.act(docs_edit_invoice(5, b_.user)), std::nullopt);
  ASSERT_TRUE(run_sync_cycle(*b_.engine, false).has_value());
  cloud_.edit_rows("cloud_invoice_payments",
                   [](std::vector<Json>& rows) { std::erase_if(rows, [](const Json& r) { return r["id"] == "pay-2"; }); });
  clock_.advance(1min);
  // The push cannot read the cloud's invoice, so the edit still waits when the pull works out the
  // figures.
  cloud_.fail_next_of("GET", "/rest/v1/cloud_invoices", 503, R"({"message":"try again later"})");
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  for (int round = 0; round < 3; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }

  EXPECT_EQ(a_.attention(), std::vector<std::string>{std::string(kDocumentChangedElsewhere)});
  {
    auto g = lock_db(*a_.store);
    // Held here: the value of a temporary read dies before a loop over it would begin.
    const auto failed = failed_outbox_rows(*g);
    ASSERT_TRUE(failed.has_value());
    for (const auto& entry : *failed) {
      const auto text = refused_entry_retry_text(*g, entry.id, std::string(kDocsBiz));
      ASSERT_TRUE(text.has_value()) << text.error().text;
      ASSERT_TRUE(text->has_value());
      EXPECT_TRUE((*text)->starts_with(kDocumentChangedElsewhere)) << **text;
    }
  }
  for (const Json& invoice : {cloud_row("cloud_invoices", "draft-1"), a_.row("cloud_invoices", "draft-1"),
                              b_.row("cloud_invoices", "draft-1")}) {
    EXPECT_EQ(docs_figure(invoice, "amount_paid"), 40);
  }
}

// The conversion's first answer is lost after the cloud took it: sent again, it is this till's own
// and goes through, and the invoice queued after it lands once.
TEST_F(TwoTillsOneDocument, AConversionWhoseAnswerWasLostIsNotTakenForTheOtherTills) {
  clock_.advance(1min);
  ASSERT_EQ(a_.act(docs_convert_quote(a_.user)), std::nullopt);
  cloud_.drop_after_apply("/rest/v1/cloud_invoices");
  clock_.advance(1min);
  (void)run_sync_cycle(*a_.engine, false);
  for (int round = 0; round < 3; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  std::size_t made = 0;
  for (const auto& r : cloud_.rows("cloud_invoices")) made += r.value("converted_from", Json()) == "quote-1" ? 1 : 0;
  EXPECT_EQ(made, 1u);
  EXPECT_EQ(cloud_row("cloud_invoices", "quote-1").value("status", ""), "converted");
  EXPECT_EQ(b_.row("cloud_invoices", "quote-1").value("status", ""), "converted");
  EXPECT_TRUE(a_.attention().empty());
  EXPECT_TRUE(b_.attention().empty());
}

// One record's files, changed on both tills between syncs: a file attached on one while another is
// taken off on the other. The list went whole from each till's copy, so the later push dropped the
// other till's file or put its taken-off file back, with nobody told.
class TwoTillsFiles : public TwoTillsOneDocument,
                      public ::testing::WithParamInterface<std::tuple<char, std::string_view>> {
 protected:
  Target target() const {
    const auto kind = std::get<1>(GetParam());
    if (kind == "expense") return Target::Expense{"exp-1"};
    if (kind == "bill") return Target::Bill{"bill-1", std::nullopt};
    return Target::BillInbox{"inbox-1"};
  }
  std::string table() const { return std::string(attachment_record_table(target())); }
  std::function<StoreResult<void>(Tx&)> attach(const std::string& path) const {
    return [path, t = target()](Tx& tx) {
      return docs_step_done(record_attachment(tx, kDocsBiz, t, StoredAttachment{path, path + ".pdf", 10, "application/pdf"}));
    };
  }
  std::function<StoreResult<void>(Tx&)> detach(const std::string& path) const {
    return [path, t = target()](Tx& tx) { return docs_step_done(detach_attachment(tx, kDocsBiz, t, path)); };
  }
  static std::vector<std::string> paths(const Json& row) {
    std::vector<std::string> out;
    for (const auto& f : row.value("attachments", Json::array())) out.push_back(f.value("path", ""));
    return out;
  }
};

TEST_P(TwoTillsFiles, AFileAttachedWhileAnotherIsTakenOffEndsAsTheFirstChange) {
  const char first = std::get<0>(GetParam());
  if (std::get<1>(GetParam()) == "inbox") {
    cloud_.put_rows("cloud_bill_inbox", {Json{{"id", "inbox-1"}, {"business_id", kDocsBiz}, {"status", "new"},
                                              {"attachments", Json::array()}, {"updated_at", kDocsNine}}});
  }
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  // The invoice scan both tills start from.
  ASSERT_EQ(a_.act(attach("biz/scan-1")), std::nullopt);
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  ASSERT_EQ(paths(b_.row(table(), target().id())), std::vector<std::string>{"biz/scan-1"});

  both(attach("biz/receipt-2"), detach("biz/scan-1"), first);
  const auto kept = first == 'a' ? std::vector<std::string>{"biz/scan-1", "biz/receipt-2"} : std::vector<std::string>{};
  EXPECT_EQ(paths(cloud_row(table(), target().id())), kept);
  EXPECT_EQ(paths(a_.row(table(), target().id())), kept);
  EXPECT_EQ(paths(b_.row(table(), target().id())), kept);
  refused_on_second(first, first == 'a' ? kFileDetachedElsewhere : kFileAttachedElsewhere);
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsFiles,
                         ::testing::Combine(::testing::Values('a', 'b'),
                                            ::testing::Values(std::string_view("expense"), std::string_view("bill"),
                                                              std::string_view("inbox"))),
                         [](const auto& info) {
                           return std::string(std::get<1>(info.param)) + "_" +
                                  (std::get<0>(info.param) == 'a' ? "AFirst" : "BFirst");
                         });

// A document paid on one till, then deleted there while the other till pays it too and syncs
// first: the delete is refused and undone, and the books still hold each payment posted once. The
// delete had withdrawn the postings of its payments still queued (the first one's send failed, so
// it waited to be sent again) and queued a reversal of those that may have landed: undone, the
// waiting posting is sent after all and the reversal never is.
struct DeleteUndoneCase {
  const char* name;
  std::function<StoreResult<void>(Tx&)> (*pay)(double, const std::string&);
  std::function<StoreResult<void>(Tx&)> (*remove)(const std::string&);
  const char* table;     // the document's
  const char* id;
  const char* payments;  // its payment rows
  std::string_view refusal;
  bool first_posting_fails;  // the first send of the first payment's posting gets no verdict
};

class TwoTillsDeleteUndone : public TwoTillsOneDocument, public ::testing::WithParamInterface<DeleteUndoneCase> {
 protected:
  void SetUp() override {
    register_sync_jobs();
    serve_sync_jobs(cloud_);
    TwoTillsOneDocument::SetUp();
    // The bill's 100 is all goods, no tax: what a posting books of it.
    const std::string now = cloud_.stamp();
    cloud_.edit_rows("cloud_supplier_bills", [&now](std::vector<Json>& rows) {
      for (auto& r : rows) {
        r["subtotal"] = 100;
        r["tax_amount"] = 0;
        r["updated_at"] = now;
      }
    });
    clock_.advance(1min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }
  // What the cloud's books hold for each payment: what its postings credit to the paying
  // accounts, less what reversals of them give back.
  std::map<std::string, double> posted() {
    std::map<std::string, std::string> source_of;  // entry id -> payment id
    std::map<std::string, double> sign_of;
    for (const auto& e : cloud_.rows("cloud_journal_entries")) {
      const std::string type = e.value("source_type", "");
      if (type != "expense_payment" && type != "reversal") continue;
      source_of[e.value("id", "")] = e.value("source_id", "");
      sign_of[e.value("id", "")] = type == "reversal" ? -1 : 1;
    }
    std::map<std::string, double> out;
    for (const auto& l : cloud_.rows("cloud_journal_lines")) {
      const auto entry = source_of.find(l.value("journal_entry_id", ""));
      if (entry == source_of.end()) continue;
      const std::string code = l.value("account_code", "");
      if (code != "1010" && code != "1100") continue;
      const double moved = json_f64(l, "credit").value_or(0) - json_f64(l, "debit").value_or(0);
      out[entry->second] += sign_of[entry->first] * moved;
    }
    for (auto it = out.begin(); it != out.end();) it = std::fabs(it->second) < 0.005 ? out.erase(it) : std::next(it);
    return out;
  }
  static std::map<std::string, double> paid(const std::vector<Json>& payments) {
    std::map<std::string, double> out;
    for (const auto& p : payments) out[p.value("id", "")] += json_f64(p, "amount").value_or(0);
    return out;
  }
  std::int64_t jobs_left(DocsTill& till) {
    auto g = lock_db(*till.store);
    return g->query_int("SELECT count(*) FROM jobs WHERE status = 'pending'").value_or(-1);
  }
};

TEST_P(TwoTillsDeleteUndone, TheBooksHoldEachPaymentOnce) {
  const auto& c = GetParam();
  if (c.first_posting_fails) cloud_.fail_next("/rest/v1/rpc/create_auto_journal_entry", 503, "upstream down", 1);
  clock_.advance(1min);
  ASSERT_EQ(a_.act(c.pay(40, a_.user)), std::nullopt);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  ASSERT_EQ(cloud_.rows(c.payments).size(), 1u);
  ASSERT_EQ(posted().size(), c.first_posting_fails ? 0u : 1u);
  // A deletes the document while away; B pays it too and syncs first.
  clock_.advance(1min);
  ASSERT_EQ(a_.act(c.remove(a_.user)), std::nullopt);
  ASSERT_TRUE(a_.row(c.table, c.id).empty());
  clock_.advance(1min);
  ASSERT_EQ(b_.act(c.pay(10, b_.user)), std::nullopt);
  ASSERT_TRUE(run_sync_cycle(*b_.engine, false).has_value());
  for (int round = 0; round < 3; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  }

  const auto payments = paid(cloud_.rows(c.payments));
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(posted(), payments);
  EXPECT_FALSE(cloud_row(c.table, c.id).empty());
  for (DocsTill* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    EXPECT_FALSE(till->row(c.table, c.id).empty());
    EXPECT_EQ(paid(till->rows(c.payments)), payments);
    EXPECT_EQ(jobs_left(*till), 0);
  }
  EXPECT_EQ(a_.attention(), std::vector<std::string>{std::string(c.refusal)});
  EXPECT_TRUE(b_.attention().empty());
}

// A delete the cloud refuses for a reason of its own (not another till's change), then discarded
// by a person: the delete never lands, so the posting it held back is free to run and the reversal
// queued with it ends, saying why, rather than running once its entry is gone.
TEST_P(TwoTillsDeleteUndone, ADiscardedDeleteFreesItsPostingsAndEndsTheirReversal) {
  const auto& c = GetParam();
  if (c.first_posting_fails) cloud_.fail_next("/rest/v1/rpc/create_auto_journal_entry", 503, "upstream down", 1);
  clock_.advance(1min);
  ASSERT_EQ(a_.act(c.pay(40, a_.user)), std::nullopt);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  clock_.advance(1min);
  ASSERT_EQ(a_.act(c.remove(a_.user)), std::nullopt);
  cloud_.fail_next_of("DELETE", std::string("/rest/v1/") + c.table, 400,
                      R"({"message":"permission denied for table"})");
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  auto g = lock_db(*a_.store);
  const auto count = [&](const std::string& where) {
    return g->query_int("SELECT count(*) FROM jobs WHERE " + where, {std::string(kNotSentWithDiscard)}).value_or(-1);
  };
  const std::string postings = "kind IN ('post_expense_payment', 'post_bill_payment') AND status = 'pending'";
  const std::string reversals = "kind = 'reverse_payment_postings'";
  // The posting still waiting is held back by the delete; one that landed left a reversal behind.
  ASSERT_EQ(count(postings + " AND withheld_by IS NOT NULL AND ?1 IS NOT NULL"), c.first_posting_fails ? 1 : 0);
  ASSERT_EQ(count(reversals + " AND status = 'pending' AND ?1 IS NOT NULL"), 1);
  const std::int64_t failed =
      g->query_int("SELECT coalesce(max(id), 0) FROM outbox WHERE status = 'failed' AND table_name = ?1",
                   {std::string(c.table)})
          .value_or(0);
  ASSERT_GT(failed, 0);
  {
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    auto gone = discard_failed_entry(*g, failed);
    ASSERT_TRUE(gone.has_value() && *gone);
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(count(postings + " AND withheld_by IS NULL AND ?1 IS NOT NULL"), c.first_posting_fails ? 1 : 0);
  EXPECT_EQ(count(postings + " AND withheld_by IS NOT NULL AND ?1 IS NOT NULL"), 0);
  EXPECT_EQ(count(reversals + " AND status = 'failed' AND error = ?1"), 1);
  EXPECT_EQ(count(reversals + " AND status = 'pending' AND ?1 IS NOT NULL"), 0);
}

// The document's delete refused by the cloud for a reason of its own (not another till's change):
// the removals of its payments and lines queued after it wait with it, unsent, so the cloud never
// holds the document without what it records; needs attention holds the delete alone. Retried and
// landed, all of it goes; discarded, all of it stays, on both tills too.
class TwoTillsDeleteRefusedByTheCloud : public TwoTillsDeleteUndone {
 protected:
  static constexpr std::string_view kCloudsOwnReason = "400: permission denied for table";

  void delete_refused_then_synced() {
    const auto& c = GetParam();
    if (c.first_posting_fails) cloud_.fail_next("/rest/v1/rpc/create_auto_journal_entry", 503, "upstream down", 1);
    clock_.advance(1min);
    ASSERT_EQ(a_.act(c.pay(40, a_.user)), std::nullopt);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    ASSERT_EQ(cloud_.rows(c.payments).size(), 1u);
    clock_.advance(1min);
    ASSERT_EQ(a_.act(c.remove(a_.user)), std::nullopt);
    cloud_.fail_next_of("DELETE", std::string("/rest/v1/") + c.table, 400,
                        R"({"message":"permission denied for table"})");
    sync_rounds();
  }
  void sync_rounds() {
    for (int round = 0; round < 3; ++round) {
      clock_.advance(5min);
      ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
      ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    }
  }
  bool is_bill() const { return std::string_view(GetParam().table) == "cloud_supplier_bills"; }
  // The payments the cloud's books hold a posting of, and those whose postings a reversal undid.
  std::set<std::string> journal_sources(bool reversals) {
    std::set<std::string> out;
    for (const auto& e : cloud_.rows("cloud_journal_entries")) {
      const std::string type = e.value("source_type", "");
      if ((type == "reversal") == reversals && (reversals || type == "expense_payment")) out.insert(e.value("source_id", ""));
    }
    return out;
  }
  std::set<std::string> posted_payments() { return journal_sources(false); }
  std::set<std::string> reversed() { return journal_sources(true); }
  std::int64_t failed_delete() {
    auto g = lock_db(*a_.store);
    return g->query_int("SELECT coalesce(max(id), 0) FROM outbox WHERE status = 'failed' AND table_name = ?1",
                        {std::string(GetParam().table)})
        .value_or(0);
  }
  // The document with its one payment of 40 (and a bill with its line), on the cloud and on `tills`.
  void all_stand(std::initializer_list<DocsTill*> tills) {
    const auto& c = GetParam();
    const auto in_cloud = paid(cloud_.rows(c.payments));
    EXPECT_FALSE(cloud_row(c.table, c.id).empty());
    ASSERT_EQ(in_cloud.size(), 1u);
    EXPECT_EQ(in_cloud.begin()->second, 40);
    if (is_bill()) EXPECT_EQ(cloud_.rows("cloud_supplier_bill_items").size(), 1u);
    for (DocsTill* till : tills) {
      SCOPED_TRACE(till == &a_ ? "till A" : "till B");
      EXPECT_FALSE(till->row(c.table, c.id).empty());
      EXPECT_EQ(paid(till->rows(c.payments)), in_cloud);
      if (is_bill()) EXPECT_EQ(till->rows("cloud_supplier_bill_items").size(), 1u);
    }
  }
};

TEST_P(TwoTillsDeleteRefusedByTheCloud, ItsPaymentsWaitWithItAndGoOnceItLands) {
  const auto& c = GetParam();
  delete_refused_then_synced();
  all_stand({&b_});
  // Here the delete still stands, waiting, with its payments' removals behind it.
  EXPECT_TRUE(a_.row(c.table, c.id).empty());
  EXPECT_TRUE(a_.rows(c.payments).empty());
  EXPECT_EQ(a_.attention(), std::vector<std::string>{std::string(kCloudsOwnReason)});
  EXPECT_TRUE(b_.attention().empty());

  // Sent again as needs attention's retry sends it, the cloud takes it this time.
  const std::int64_t failed = failed_delete();
  ASSERT_GT(failed, 0);
  {
    auto g = lock_db(*a_.store);
    ASSERT_TRUE(g->execute("UPDATE outbox SET status = 'pending', error = NULL WHERE id = ?1 AND status = 'failed'",
                           {failed})
                    .has_value());
  }
  sync_rounds();
  EXPECT_TRUE(cloud_row(c.table, c.id).empty());
  EXPECT_TRUE(cloud_.rows(c.payments).empty());
  if (is_bill()) EXPECT_TRUE(cloud_.rows("cloud_supplier_bill_items").empty());
  // What the books held of the payment is reversed; a posting still waiting was never sent.
  EXPECT_EQ(posted_payments().size(), c.first_posting_fails ? 0u : 1u);
  EXPECT_EQ(reversed(), posted_payments());
  // Landed, the delete reaches the other till too: the document and its payments (and a bill's
  // lines) go there, so it no longer counts them.
  for (DocsTill* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    EXPECT_TRUE(till->row(c.table, c.id).empty());
    EXPECT_TRUE(till->rows(c.payments).empty());
    if (is_bill()) EXPECT_TRUE(till->rows("cloud_supplier_bill_items").empty());
    EXPECT_TRUE(till->attention().empty());
    EXPECT_EQ(jobs_left(*till), 0);
  }
}

TEST_P(TwoTillsDeleteRefusedByTheCloud, DiscardedItKeepsItsPaymentsEverywhere) {
  delete_refused_then_synced();
  const std::int64_t failed = failed_delete();
  ASSERT_GT(failed, 0);
  {
    auto g = lock_db(*a_.store);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    auto gone = discard_failed_entry(*g, failed);
    ASSERT_TRUE(gone.has_value() && *gone);
    ASSERT_TRUE(tx->commit().has_value());
  }
  sync_rounds();
  all_stand({&a_, &b_});
  EXPECT_EQ(posted(), paid(cloud_.rows(GetParam().payments)));
  EXPECT_TRUE(reversed().empty());
  for (DocsTill* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    EXPECT_TRUE(till->attention().empty());
    EXPECT_EQ(jobs_left(*till), 0);
    auto g = lock_db(*till->store);
    EXPECT_EQ(g->query_int("SELECT count(*) FROM outbox WHERE status = 'pending'").value_or(-1), 0);
  }
}

// A purchase order deleted here while edited on the other till first: the delete is undone, and
// the order comes back with the landed cost it carried, as the cloud still holds it.
TEST_F(TwoTillsOneDocument, APurchaseOrderWhoseDeleteIsUndoneKeepsItsLandedCost) {
  cloud_.put_rows("po_landed_costs", {Json{{"id", "cost-1"}, {"business_id", kDocsBiz}, {"purchase_order_id", "po-1"},
                                           {"description", "Freight"}, {"amount", 25}, {"allocatable", true},
                                           {"payment_status", "unpaid"}, {"updated_at", kDocsNine}}});
  clock_.advance(1min);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  ASSERT_FALSE(a_.row("po_landed_costs", "cost-1").empty());
  both(docs_delete_order(a_.user), docs_edit_order(12, b_.user), 'b');
  EXPECT_FALSE(cloud_row("cloud_purchase_orders", "po-1").empty());
  for (DocsTill* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    EXPECT_FALSE(till->row("cloud_purchase_orders", "po-1").empty());
    EXPECT_EQ(docs_figure(till->row("po_landed_costs", "cost-1"), "amount"), 25);
  }
  EXPECT_EQ(docs_figure(cloud_row("po_landed_costs", "cost-1"), "amount"), 25);
  refused_on_second('b', kPurchaseOrderDeletedElsewhere);
}

// A row deleted on one till whose delete landed: the other till, which holds no change of it,
// takes it out at its next whole pull, with the rows that went with it (an expense's payments, a
// bill's payments and lines, an area's methods), and so stops counting it. Every table a command
// deletes rows from.
struct DeletedElsewhereCase {
  const char* name;
  std::function<StoreResult<void>(Tx&, const ChangeContext&)> remove;
  std::vector<std::pair<std::string, std::string>> gone;  // the row and those that go with it
};

class TwoTillsDeletedElsewhere : public TwoTillsOneDocument,
                                 public ::testing::WithParamInterface<DeletedElsewhereCase> {
 protected:
  void SetUp() override {
    TwoTillsOneDocument::SetUp();
    cloud_.put_rows("cloud_suppliers", {Json{{"id", "sup-2"}, {"business_id", kDocsBiz}, {"name", "Sugar mill"},
                                             {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_inventory_locations", {Json{{"id", "store-2"}, {"business_id", kDocsBiz},
                                                      {"name", "Back store"}, {"is_default", false},
                                                      {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_service_areas", {Json{{"id", "area-1"}, {"business_id", kDocsBiz}, {"name", "North"},
                                                 {"type", "atoll"}, {"is_active", true}, {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_delivery_options",
                    {Json{{"id", "opt-1"}, {"business_id", kDocsBiz}, {"service_area_id", "area-1"},
                          {"name", "Boat"}, {"fee", 7.5}, {"is_active", true}, {"updated_at", kDocsNine}}});
    cloud_.put_rows("cloud_chart_of_accounts",
                    {Json{{"id", "acc-9"}, {"business_id", kDocsBiz}, {"account_code", "6999"},
                          {"account_name", "Sundry"}, {"account_type", "expense"}, {"is_system", false},
                          {"is_active", true}, {"updated_at", kDocsNine}}});
    // The expense and the bill carry payments of this till's, landed and pulled by both.
    clock_.advance(1min);
    ASSERT_EQ(a_.act(docs_pay_expense(40, a_.user)), std::nullopt);
    ASSERT_EQ(a_.act(docs_pay_bill(80, a_.user)), std::nullopt);
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
    clock_.advance(1min);
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    ASSERT_EQ(b_.rows("cloud_expense_payments").size(), 1u);
    ASSERT_EQ(b_.rows("cloud_supplier_bill_payments").size(), 1u);
  }
};

TEST_P(TwoTillsDeletedElsewhere, TheOtherTillTakesItOutAtItsNextPull) {
  const auto& c = GetParam();
  for (const auto& [table, id] : c.gone) ASSERT_FALSE(b_.row(table, id).empty()) << table << " " << id;
  clock_.advance(1min);
  ASSERT_EQ(a_.act([&](Tx& tx) { return c.remove(tx, make_change_context(a_.user, std::string(kDocsBiz))); }),
            std::nullopt);
  ASSERT_TRUE(run_sync_cycle(*a_.engine, false).has_value());
  for (const auto& [table, id] : c.gone) ASSERT_TRUE(cloud_row(table, id).empty()) << table << " " << id;
  for (int round = 0; round < 2; ++round) {
    clock_.advance(5min);
    ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
    ASSERT_TRUE(run_sync_cycle(*a_.engine, true).has_value());
  }
  for (DocsTill* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    for (const auto& [table, id] : c.gone) EXPECT_TRUE(till->row(table, id).empty()) << table << " " << id;
    EXPECT_TRUE(till->attention().empty());
  }
  // What was not deleted stays on both: the other expense, bill and supplier, and the payments
  // of a document that was not deleted.
  for (DocsTill* till : {&a_, &b_}) {
    SCOPED_TRACE(till == &a_ ? "till A" : "till B");
    EXPECT_FALSE(till->row("cloud_expenses", "rent-1").empty());
    EXPECT_FALSE(till->row("cloud_suppliers", "sup-1").empty());
    EXPECT_FALSE(till->row("cloud_inventory_locations", "shop").empty());
    EXPECT_EQ(till->rows("cloud_expense_payments").size(), cloud_.rows("cloud_expense_payments").size());
    EXPECT_EQ(till->rows("cloud_supplier_bill_payments").size(), cloud_.rows("cloud_supplier_bill_payments").size());
    EXPECT_EQ(till->rows("cloud_supplier_bill_items").size(), cloud_.rows("cloud_supplier_bill_items").size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, TwoTillsDeletedElsewhere,
    ::testing::Values(
        DeletedElsewhereCase{"PaidExpense",
                             [](Tx& tx, const ChangeContext& ctx) { return delete_expense_row(tx, ctx, "exp-1"); },
                             {{"cloud_expenses", "exp-1"}}},
        DeletedElsewhereCase{"PaidBill",
                             [](Tx& tx, const ChangeContext& ctx) { return delete_bill_row(tx, ctx, "bill-1"); },
                             {{"cloud_supplier_bills", "bill-1"}, {"cloud_supplier_bill_items", "bill-item-1"}}},
        DeletedElsewhereCase{
            "PurchaseOrder",
            [](Tx& tx, const ChangeContext& ctx) { return delete_po_row(tx, ctx, kDocsBiz, "po-1"); },
            {{"cloud_purchase_orders", "po-1"}}},
        DeletedElsewhereCase{
            "Customer",
            [](Tx& tx, const ChangeContext& ctx) { return customer_delete_check(tx, ctx, kDocsBiz, "c2"); },
            {{"cloud_customers", "c2"}}},
        DeletedElsewhereCase{
            "Supplier",
            [](Tx& tx, const ChangeContext& ctx) { return delete_supplier_row(tx, ctx, kDocsBiz, "sup-2"); },
            {{"cloud_suppliers", "sup-2"}}},
        DeletedElsewhereCase{
            "Location",
            [](Tx& tx, const ChangeContext& ctx) { return delete_location_row(tx, ctx, kDocsBiz, "store-2"); },
            {{"cloud_inventory_locations", "store-2"}}},
        DeletedElsewhereCase{
            "DeliveryArea",
            [](Tx& tx, const ChangeContext& ctx) { return delete_service_area_row(tx, ctx, kDocsBiz, "area-1"); },
            {{"cloud_service_areas", "area-1"}, {"cloud_delivery_options", "opt-1"}}},
        DeletedElsewhereCase{
            "Account",
            [](Tx& tx, const ChangeContext& ctx) { return delete_account_row(tx, ctx, kDocsBiz, "acc-9"); },
            {{"cloud_chart_of_accounts", "acc-9"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A customer deleted on one till while the other changes a detail of it offline. The edit that
// comes after the delete finds no row in the cloud: it waits in needs attention and the customer
// stays on its till, never taken out under a change not sent, until the edit is discarded; the
// delete that comes after the edit goes on the version its guard read, so it is refused and the
// customer stays everywhere with the edit.
class TwoTillsEditedWhileDeleted : public TwoTillsOneDocument, public ::testing::WithParamInterface<char> {};

TEST_P(TwoTillsEditedWhileDeleted, TheCustomerGoesOnceNoChangeOfItWaits) {
  const char first = GetParam();
  both([&](Tx& tx) { return customer_delete_check(tx, make_change_context(a_.user, std::string(kDocsBiz)), kDocsBiz,
                                                  "c2"); },
       [&](Tx& tx) -> StoreResult<void> {
         auto r = update_row(tx, make_change_context(b_.user, std::string(kDocsBiz)), "cloud_customers", "c2",
                             Json{{"mobile", "7771234"}});
         if (!r) return std::unexpected(r.error());
         return {};
       },
       first);
  if (first == 'b') {
    EXPECT_EQ(a_.attention(), std::vector<std::string>{std::string(kCustomerDeletedElsewhere)});
    EXPECT_TRUE(b_.attention().empty());
    EXPECT_EQ(cloud_row("cloud_customers", "c2").value("mobile", ""), "7771234");
    EXPECT_EQ(a_.row("cloud_customers", "c2").value("mobile", ""), "7771234");
    EXPECT_EQ(b_.row("cloud_customers", "c2").value("mobile", ""), "7771234");
    return;
  }
  EXPECT_TRUE(cloud_row("cloud_customers", "c2").empty());
  EXPECT_TRUE(a_.row("cloud_customers", "c2").empty());
  EXPECT_TRUE(a_.attention().empty());
  if (first == 'a') {
    // B's change of a row the cloud no longer has waits, and its row with it.
    EXPECT_EQ(b_.attention(), std::vector<std::string>{std::string(kNoCloudRowMessage)});
    EXPECT_EQ(b_.row("cloud_customers", "c2").value("mobile", ""), "7771234");
    auto g = lock_db(*b_.store);
    const std::int64_t failed =
        g->query_int("SELECT coalesce(max(id), 0) FROM outbox WHERE status = 'failed' AND table_name = "
                     "'cloud_customers'")
            .value_or(0);
    ASSERT_GT(failed, 0);
    auto tx = Tx::begin(*g);
    ASSERT_TRUE(tx.has_value());
    auto gone = discard_failed_entry(*g, failed);
    ASSERT_TRUE(gone.has_value() && *gone);
    ASSERT_TRUE(tx->commit().has_value());
  }
  clock_.advance(5min);
  ASSERT_TRUE(run_sync_cycle(*b_.engine, true).has_value());
  EXPECT_TRUE(b_.row("cloud_customers", "c2").empty());
  EXPECT_TRUE(b_.attention().empty());
  EXPECT_FALSE(b_.row("cloud_customers", "c1").empty());
}

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsEditedWhileDeleted, ::testing::Values('a', 'b'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(info.param == 'a' ? "AFirst" : "BFirst");
                         });

INSTANTIATE_TEST_SUITE_P(
    Documents, TwoTillsDeleteUndone,
    ::testing::Values(DeleteUndoneCase{"ExpenseWhosePostingWaited", docs_pay_expense, docs_delete_expense,
                                       "cloud_expenses", "exp-1", "cloud_expense_payments", kExpenseDeletedElsewhere,
                                       true},
                      DeleteUndoneCase{"ExpenseWhosePostingLanded", docs_pay_expense, docs_delete_expense,
                                       "cloud_expenses", "exp-1", "cloud_expense_payments", kExpenseDeletedElsewhere,
                                       false},
                      DeleteUndoneCase{"BillWhosePostingWaited", docs_pay_bill, docs_delete_bill,
                                       "cloud_supplier_bills", "bill-1", "cloud_supplier_bill_payments",
                                       kBillDeletedElsewhere, true},
                      DeleteUndoneCase{"BillWhosePostingLanded", docs_pay_bill, docs_delete_bill,
                                       "cloud_supplier_bills", "bill-1", "cloud_supplier_bill_payments",
                                       kBillDeletedElsewhere, false}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Documents, TwoTillsDeleteRefusedByTheCloud,
    ::testing::Values(DeleteUndoneCase{"ExpenseWhosePostingWaited", docs_pay_expense, docs_delete_expense,
                                       "cloud_expenses", "exp-1", "cloud_expense_payments", {}, true},
                      DeleteUndoneCase{"ExpenseWhosePostingLanded", docs_pay_expense, docs_delete_expense,
                                       "cloud_expenses", "exp-1", "cloud_expense_payments", {}, false},
                      DeleteUndoneCase{"BillWhosePostingWaited", docs_pay_bill, docs_delete_bill,
                                       "cloud_supplier_bills", "bill-1", "cloud_supplier_bill_payments", {}, true},
                      DeleteUndoneCase{"BillWhosePostingLanded", docs_pay_bill, docs_delete_bill,
                                       "cloud_supplier_bills", "bill-1", "cloud_supplier_bill_payments", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(PushOrder, TwoTillsEitherFirst, ::testing::Values('a', 'b'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return std::string(info.param == 'a' ? "AFirst" : "BFirst");
                         });

}  // namespace
}  // namespace pos
