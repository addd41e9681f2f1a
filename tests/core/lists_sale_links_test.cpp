// A document's purchase orders, a sale's stock moves and customer record, and a customer's
// lifetime value.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/sale_links.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Checks what hangs on a sale, order or quote: the purchase orders made from it or linked to it,
// the stock it moved, and the other dealings of its customer, along with what a customer is worth
// over time. The fixtures write rows that should be found next to near misses, such as another
// business's, cancelled, deleted or duplicate ones. The tests then compare ids and sums, so a near
// miss that slips in shows up as an extra id or a wrong amount. This helper and the next reduce
// results to ids in the order returned.
std::vector<std::string> order_ids(const std::vector<LinkedPurchaseOrder>& orders) {
  std::vector<std::string> out;
  for (const auto& o : orders) out.push_back(o.id);
  return out;
}

// Puts the kind before the id, since a web-shop order and a till sale appear in the same list.
std::vector<std::string> activity_ids(const std::vector<RecentActivity>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.kind + ":" + r.id);
  return out;
}

class DocumentLinks : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    put("cloud_suppliers", {{"id", "SUP1"}, {"name", "Acme"}});
    // This supplier exists, but under another business, so its name must not reach PO4.
    put("cloud_suppliers", {{"id", "SUPX"}, {"name", "Elsewhere"}, {"business_id", test::kListOther}});
    // Reaches the quote in two ways, through its own source fields and through link L1, and must
    // still be listed once.
    put("cloud_purchase_orders", {{"id", "PO1"}, {"source_type", "quote"}, {"source_id", "Q1"},
                                  {"order_date", "2024-03-01"}, {"supplier_id", "SUP1"}, {"order_number", "PO-1"},
                                  {"status", "sent"}, {"total", 250.5}, {"currency_code", "USD"},
                                  {"import_goods_of", "IMP-1"}});
    // Has no order date, which places it after the dated orders.
    put("cloud_purchase_orders", {{"id", "PO2"}, {"supplier_id", "SUP-GONE"}, {"total", "12"}});
    put("cloud_purchase_orders", {{"id", "PO4"}, {"order_date", "2024-04-01"}, {"supplier_id", "SUPX"}});
    put("cloud_purchase_orders", {{"id", "PO5"}, {"order_date", "2024-05-01"}, {"business_id", test::kListOther}});
    // Made from an invoice of the same id: another kind, so not listed.
    put("cloud_purchase_orders", {{"id", "PO6"}, {"source_type", "invoice"}, {"source_id", "Q1"}});
    const std::vector<std::pair<const char*, const char*>> links = {
        {"L1", "PO1"}, {"L2", "PO2"}, {"L3", "PO2"}, {"L4", "PO-MISSING"}, {"L5", "PO5"}, {"L6", "PO4"}};
    for (const auto& [id, po] : links) {
      put("cloud_purchase_order_links", {{"id", id}, {"doc_type", "quote"}, {"doc_id", "Q1"}, {"purchase_order_id", po}});
    }
    // The order id is a number here instead of text; the expected list gains nothing from it.
    put("cloud_purchase_order_links", {{"id", "L7"}, {"doc_type", "quote"}, {"doc_id", "Q1"}, {"purchase_order_id", 5}});
  }
};

TEST_F(DocumentLinks, EachOrderOnceLatestFirstAndOnlyThisBusinesss) {
  // Expected order: PO4 of April, PO1 of March, then PO2 without a date. The link to PO-MISSING
  // yields no entry.
  const auto orders = UNWRAP(document_po_links(conn(), test::kListShop, "quote", "Q1"));
  // PO1 is made from the quote and linked; PO2 is linked twice; PO5 is another business's.
  EXPECT_EQ(order_ids(orders), (std::vector<std::string>{"PO4", "PO1", "PO2"}));
  const auto& po1 = orders[1];
  EXPECT_EQ(po1.number, "PO-1");
  EXPECT_EQ(po1.status, "sent");
  EXPECT_EQ(po1.total, 250.5);
  EXPECT_EQ(po1.currency, "USD");
  EXPECT_EQ(po1.order_date, "2024-03-01");
  EXPECT_EQ(po1.supplier, "Acme");
  EXPECT_EQ(po1.import_of, "IMP-1");
  EXPECT_FALSE(orders[0].supplier.has_value());  // another business's supplier
  EXPECT_FALSE(orders[2].supplier.has_value());  // a supplier that is gone
  EXPECT_EQ(orders[2].total, 0);                // a text total is no number
  // A document without orders gives an empty list, not a failure.
  EXPECT_TRUE(UNWRAP(document_po_links(conn(), test::kListShop, "invoice", "Q9")).empty());
}

class SaleContextLinks : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    put("cloud_transactions", {{"id", "T1"}, {"transaction_number", "S-1"}, {"customer_id", "cust-1"},
                               {"total", 40}, {"status", "completed"}, {"created_at", "2024-03-01T10:00:00Z"}});
    // The till sale a web-shop order became.
    put("cloud_transactions", {{"id", "T2"}, {"transaction_number", "S-2"}, {"customer_id", "cust-1"},
                               {"source", "storefront"}, {"total", 150}, {"status", "completed"},
                               {"created_at", "2024-02-01T11:00:00Z"}});
    // Has the customer id "walk-in", which is expected to give no customer record.
    put("cloud_transactions", {{"id", "T3"}, {"transaction_number", "S-3"}, {"customer_id", "walk-in"}});
    // Cancelled, but still part of the customer's history: it is listed and counted, while its 100
    // is not spent.
    put("cloud_transactions", {{"id", "T4"}, {"customer_id", "cust-1"}, {"total", 100}, {"status", "cancelled"},
                               {"created_at", "2024-01-01T10:00:00Z"}});
    put("cloud_transactions", {{"id", "T5"}, {"customer_id", "cust-1"}, {"transaction_type", "return"},
                               {"total", -10}, {"created_at", "2024-03-05T10:00:00Z"}});
    put("cloud_transactions", {{"id", "TX"}, {"customer_id", "cust-1"}, {"business_id", test::kListOther},
                               {"total", 999}});
    // transaction_id ties this order to till sale T2. Both carry 150, so counting the two would
    // double the purchase.
    put("cloud_webshop_orders", {{"id", "W1"}, {"order_number", "W-1"}, {"transaction_id", "T2"},
                                 {"customer_id", "cust-1"}, {"total", 150}, {"status", "confirmed"},
                                 {"created_at", "2024-02-01T10:00:00Z"}});

    // P1 has two adjustments that fold into one move, and ADJ1 sets previous_stock against a
    // misleading quantity_before of 99. ADJ4 names no product and ADJ5 is another business's, so
    // neither adds to a move.
    const std::vector<Json> adjustments = {
        {{"id", "ADJ1"}, {"product_id", "P1"}, {"reference_id", "T1"}, {"created_at", "2024-03-01T10:00:00Z"},
         {"previous_stock", 10}, {"quantity_before", 99}, {"quantity_after", 8}, {"quantity_change", -2}},
        // Found by the sale's number; after from new_stock before quantity_after.
        {{"id", "ADJ2"}, {"product_id", "P1"}, {"reference", "S-1"}, {"created_at", "2024-03-01T11:00:00Z"},
         {"quantity_before", 8}, {"new_stock", 7}, {"quantity_after", 99}, {"quantity_change", -1}},
        {{"id", "ADJ3"}, {"product_id", "P2"}, {"reference_id", "T1"}, {"created_at", "2024-03-01T10:30:00Z"},
         {"quantity_before", 5}, {"quantity_after", 4}, {"quantity_change", -1}},
        {{"id", "ADJ4"}, {"reference_id", "T1"}, {"created_at", "2024-03-01T10:40:00Z"}, {"quantity_change", -9}},
        {{"id", "ADJ5"}, {"product_id", "P1"}, {"reference_id", "T1"}, {"business_id", test::kListOther},
         {"quantity_change", -50}},
        {{"id", "ADJ6"}, {"product_id", "P3"}, {"reference_id", "W1"}, {"created_at", "2024-02-01T10:00:00Z"},
         {"quantity_change", -1}},
        {{"id", "ADJ7"}, {"product_id", "P4"}, {"reference_id", "T2"}, {"created_at", "2024-02-01T11:00:00Z"},
         {"quantity_change", -2}},
    };
    for (const auto& a : adjustments) put("cloud_stock_adjustments", a);
    // The source type is "order" although T1 is a sale; the lookup for the sale is expected to
    // find it all the same.
    put("cloud_purchase_orders", {{"id", "PO7"}, {"source_type", "order"}, {"source_id", "T1"}});
  }
  // Unwraps the result, so an unknown id has to come back as an empty context and not as an error.
  SaleContext context(std::string_view kind, std::string_view id) {
    return UNWRAP(sale_context_links(conn(), test::kListShop, kind, id));
  }
};

TEST_F(SaleContextLinks, MovesFoldPerProduct) {
  const auto sale = context("sale", "T1");
  // Moves are read by index below, so a wrong number of them must end the test here.
  ASSERT_EQ(sale.moves.size(), 2u);
  EXPECT_EQ(sale.moves[0].product_id, "P1");
  // Taken from the earliest adjustment, ADJ1, where previous_stock wins over quantity_before.
  EXPECT_EQ(sale.moves[0].before, 10);
  // Taken from the latest adjustment, ADJ2, where new_stock wins over quantity_after.
  EXPECT_EQ(sale.moves[0].after, 7);
  // The changes are added up: -2 from ADJ1 and -1 from ADJ2, which agrees with 10 going to 7.
  EXPECT_EQ(sale.moves[0].change, -3);
  EXPECT_EQ(sale.moves[1].product_id, "P2");
  EXPECT_EQ(sale.moves[1].before, 5);
  EXPECT_EQ(sale.moves[1].after, 4);
  EXPECT_EQ(order_ids(sale.purchase_orders), std::vector<std::string>{"PO7"});

  // The order collects its own adjustments and those of the till sale it became.
  const auto order = context("order", "W1");
  ASSERT_EQ(order.moves.size(), 2u);
  EXPECT_EQ(order.moves[0].product_id, "P3");
  EXPECT_EQ(order.moves[1].product_id, "P4");
  // ADJ7 records only a change, so the stock before it stays unknown instead of being shown as 0.
  EXPECT_FALSE(order.moves[1].before.has_value());
}

TEST_F(SaleContextLinks, CustomerRecordLeavesOutTheViewedSaleAndItsPair) {
  const auto sale = context("sale", "T1");
  ASSERT_TRUE(sale.customer);
  // T2 stands behind W1 and counts as the order; the return is no sale; T4 is cancelled.
  EXPECT_EQ(activity_ids(sale.customer->recent), (std::vector<std::string>{"order:W1", "sale:T4"}));
  // W1 and T4 make 2, yet only W1's 150 is spent because T4 is cancelled.
  EXPECT_EQ(sale.customer->count, 2);
  EXPECT_EQ(sale.customer->spent, 150);
  // The time is W1's 10:00 and not the 11:00 of T2, so the pair is dated by the order.
  EXPECT_EQ(sale.customer->last_at, "2024-02-01T10:00:00Z");
  // Comes from T4: a cancelled sale still marks when the customer first appeared.
  EXPECT_EQ(sale.customer->first_at, "2024-01-01T10:00:00Z");

  // Seen from the order, both W1 and its till sale T2 drop out, which leaves T1 and T4.
  const auto order = context("order", "W1");
  ASSERT_TRUE(order.customer);
  EXPECT_EQ(activity_ids(order.customer->recent), (std::vector<std::string>{"sale:T1", "sale:T4"}));

  // Seen from the till sale, W1 stays in the list, so spent is 40 for T1 plus 150 for W1.
  const auto pair_sale = context("sale", "T2");
  ASSERT_TRUE(pair_sale.customer);
  EXPECT_EQ(activity_ids(pair_sale.customer->recent), (std::vector<std::string>{"sale:T1", "order:W1", "sale:T4"}));
  EXPECT_EQ(pair_sale.customer->spent, 190);
}

TEST_F(SaleContextLinks, UnknownWalkInAndOtherBusinessSales) {
  EXPECT_FALSE(context("sale", "T3").customer.has_value());
  // In turn an id that does not exist, another business's sale, and a sale asked for as an order.
  // PO7 does name T1 with source type "order", but without such an order it is not listed either.
  const std::vector<std::pair<std::string, std::string>> unknown = {{"sale", "NOPE"}, {"sale", "TX"}, {"order", "T1"}};
  for (const auto& [kind, id] : unknown) {
    const auto empty = context(kind, id);
    EXPECT_TRUE(empty.moves.empty()) << id;
    EXPECT_TRUE(empty.purchase_orders.empty()) << id;
    EXPECT_FALSE(empty.customer.has_value()) << id;
  }
}

class CustomerLifetimeValue : public test::ListStore {};

TEST_F(CustomerLifetimeValue, SpentLessReturnedPlusPaidOnInvoices) {
  // A sale of 200 in the business currency, written as 20 at rate 10.
  put("cloud_transactions", {{"id", "S1"}, {"customer_id", "C"}, {"total", 20}, {"base_currency_total", 200},
                             {"status", "completed"}, {"created_at", "2024-01-02T00:00:00Z"}});
  // Cancelled: adds to the count and the recent list, but not to the money.
  put("cloud_transactions", {{"id", "S2"}, {"customer_id", "C"}, {"total", 100}, {"status", "cancelled"},
                             {"created_at", "2024-01-03T00:00:00Z"}});
  // Stored as a negative total, yet returned is expected as a positive 50.
  put("cloud_transactions", {{"id", "R1"}, {"customer_id", "C"}, {"transaction_type", "return"}, {"total", -50}});
  // A cancelled return takes nothing off; otherwise returned would be 80.
  put("cloud_transactions",
      {{"id", "R2"}, {"customer_id", "C"}, {"transaction_type", "return"}, {"total", 30}, {"status", "cancelled"}});
  put("cloud_webshop_orders", {{"id", "W1"}, {"customer_id", "C"}, {"total", 150}, {"status", "confirmed"},
                               {"created_at", "2024-01-04T00:00:00Z"}});
  // Paid in a foreign currency and converted at the invoice's own rate: 100 * 15.42 = 1542.
  put("cloud_invoices", {{"id", "I1"}, {"customer_id", "C"}, {"amount_paid", 100}, {"currency", "USD"},
                         {"exchange_rate", 15.42}, {"status", "paid"}});
  // A draft, a quotation and a deleted invoice follow. Each has an amount paid, and none of it may
  // count.
  put("cloud_invoices", {{"id", "I2"}, {"customer_id", "C"}, {"amount_paid", 40}, {"status", "draft"}});
  put("cloud_invoices", {{"id", "I3"}, {"customer_id", "C"}, {"amount_paid", 10}, {"type", "quotation"}});
  put("cloud_invoices",
      {{"id", "I4"}, {"customer_id", "C"}, {"amount_paid", 5}, {"deleted_at", "2024-01-01T00:00:00Z"}});
  // Twins with large amounts, so that picking up either one would be plain in the sums.
  put_twin("cloud_invoices", {{"id", "I5"}, {"customer_id", "C"}, {"amount_paid", 1000}});
  put_twin("cloud_transactions", {{"id", "S3"}, {"customer_id", "C"}, {"total", 1000}});

  const auto life = UNWRAP(query_customer_lifetime(conn(), test::kListShop, "C"));
  EXPECT_EQ(life.sales.count, 3);
  // 200 for S1, taken from its base currency total, plus 150 for W1.
  EXPECT_DOUBLE_EQ(life.sales.spent, 350);
  EXPECT_DOUBLE_EQ(life.returned, 50);
  EXPECT_DOUBLE_EQ(life.paid_on_invoices, 1542);
  // Spent less returned plus paid on invoices: 350 - 50 + 1542.
  EXPECT_DOUBLE_EQ(life.value, 1842);
  EXPECT_EQ(activity_ids(life.sales.recent), (std::vector<std::string>{"order:W1", "sale:S2", "sale:S1"}));

  // An unknown customer gets zeros and no first date, not a failure.
  const auto nobody = UNWRAP(query_customer_lifetime(conn(), test::kListShop, "D"));
  EXPECT_EQ(nobody.sales.count, 0);
  EXPECT_EQ(nobody.sales.spent, 0);
  EXPECT_EQ(nobody.value, 0);
  EXPECT_FALSE(nobody.sales.first_at.has_value());
  EXPECT_TRUE(nobody.sales.recent.empty());
}

}  // namespace
}  // namespace pos
