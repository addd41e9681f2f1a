// After an order is written: its landed costs, receiving its goods into stock batches with the
// costs spread into their unit cost, and the supplier's invoice checked against it.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/purchasing/po_receipt_sums.hpp"
#include "core/purchasing/po_receiving.hpp"
#include "core/store/rows.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos {
namespace {

using test::DocumentsStore;
using test::kShop;

// Builds a command's input through its own JSON reader, so the tests use the same field names and
// defaults as that reader. A bad record is reported with the reader's message and then throws,
// because there is no T to return.
template <class T>
T read_record(const std::string& json) {
  auto read = T::json_reader().read(Json::parse(json));
  if (!read) {
    ADD_FAILURE() << read.error().message;
    throw std::runtime_error("record");
  }
  return std::move(*read);
}

// Holds one order with two lines and three landed costs, which the receiving tests draw on. The
// amounts in SetUp feed the unit costs expected in TheWorkedExampleEndToEnd, so changing one of
// them changes those figures too.
class OrderGoods : public DocumentsStore {
 protected:
  void SetUp() override {
    DocumentsStore::SetUp();
    // The default location takes goods when a receipt names none; "far" belongs to another
    // business and must be refused.
    seed("cloud_inventory_locations", {{"id", "main"}, {"business_id", kShop}, {"is_default", true}});
    seed("cloud_inventory_locations", {{"id", "far"}, {"business_id", "biz-2"}});
    seed("cloud_products", {{"id", "pA"}, {"business_id", kShop}, {"name", "Rice"}, {"stock", 10}});
    seed("cloud_products", {{"id", "pB"}, {"business_id", kShop}, {"name", "Oil"}, {"stock", 0}});
    // The worked example: USD at 15.42 into an MVR business, spread by value.
    order("po", {{"currency_code", "USD"}, {"exchange_rate", 15.42}, {"supplier_id", "s1"},
                 {"items", Json::parse(R"([
                     {"id":"A","productId":"pA","orderedQuantity":10,"unitQuantity":12,"costPerUnit":24},
                     {"id":"B","productId":"pB","orderedQuantity":5,"unitQuantity":1,"costPerUnit":100}])")}});
    // Spread over both lines by their value, 10 × 24 = 240 for A and 5 × 100 = 500 for B, so A
    // carries 240/740 of it and B 500/740. It is already in the business's currency and is not
    // multiplied by the rate.
    cost("k1", "po", {{"amount", 1000}, {"currency_code", "MVR"}, {"allocatable", true}});
    // Belongs to line A alone. It names no currency and so is taken in the order's: 50 × 15.42 =
    // 771 MVR.
    cost("k2", "po", {{"amount", 50}, {"po_line_key", "A"}, {"allocatable", true}});
    // Not allocatable, so its 999 must not show up in a unit cost.
    cost("k3", "po", {{"amount", 999}, {"allocatable", false}});
  }
  void order(const std::string& id, Json extra) {
    Json doc = {{"id", id}, {"business_id", kShop}, {"order_number", "PO-" + id}, {"status", "sent"},
                {"currency_code", "MVR"}, {"exchange_rate", 1}};
    // Values in extra replace the defaults, so a test names just what differs from a sent MVR
    // order at rate 1.
    doc.update(extra);
    seed("cloud_purchase_orders", doc);
  }
  void cost(const std::string& id, const std::string& order_id, Json extra) {
    Json doc = {{"id", id}, {"purchase_order_id", order_id}, {"cost_category_id", "freight"}};
    doc.update(extra);
    seed("po_landed_costs", doc);
  }
  StoreResult<Json> receive(const std::string& json, std::string_view business = kShop) {
    // Read before the transaction opens, so a malformed record throws instead of passing for a
    // refusal.
    const auto input = read_record<ReceiveInput>(json);
    return in_tx([&](Tx& c) { return receive_po_goods(c, business, input); });
  }
  StoreResult<Json> save_cost(const std::string& json) {
    const auto input = read_record<LandedCostInput>(json);
    return in_tx([&](Tx& c) { return save_landed_cost_row(c, kShop, input); });
  }
  std::vector<Json> batches() {
    // Sorted by line key and not by time, so tests that index the result get the batches of A
    // before those of B.
    return UNWRAP(select_rows(conn(), "cloud_product_inventory", "", {}, "json_extract(data, '$.po_line_key')", 100, 0));
  }
  std::vector<Json> movements() {
    return UNWRAP(select_rows(conn(), "cloud_stock_adjustments", "", {}, "json_extract(data, '$.created_at')", 100, 0));
  }
  std::int64_t goods_footprint() {
    // Counts batches, movements, queued changes and landed costs, and adds the stored length of
    // orders and products, so an added row or a changed text length shows. Only equality between
    // two readings matters.
    return count("SELECT (SELECT count(*) FROM cloud_product_inventory) + (SELECT count(*) FROM cloud_stock_adjustments) "
                 "+ (SELECT count(*) FROM outbox) + (SELECT count(*) FROM po_landed_costs) + "
                 "(SELECT coalesce(sum(length(data)), 0) FROM cloud_purchase_orders) + "
                 "(SELECT coalesce(sum(length(data)), 0) FROM cloud_products)");
  }
  ChangeContext ctx_ = make_change_context(std::string("u1"), std::string(kShop));
};

// Another till's receipts of the order come with a pull, and the order as that till wrote it
// from its own copy: the order takes what every receipt here adds up to, once the batch each
// receipt names is here too.
TEST_F(OrderGoods, AnOrderTakesWhatItsReceiptsHereAddUpTo) {
  // Four of A at 12 units each make a batch of 48 here. This is the receipt that the other till's
  // copy of the order knows nothing of.
  UNWRAP(receive(R"({"poId":"po","lines":[{"lineId":"A","quantity":4}]})"));
  // What another till received (6 of A, all 5 of B) and pushed, as a pull writes it here.
  const auto theirs = [&](const std::string& batch, const std::string& product, const std::string& line,
                          double units) {
    // Writes the movement at once but hands the batch back unsaved, so the test decides when the
    // batch arrives. The movement names its batch by the first eight characters of the id, which
    // differ for the two batches: "theirs-a" and "theirs-b".
    seed("cloud_stock_adjustments", {{"id", "move-" + batch}, {"business_id", kShop}, {"product_id", product},
                                     {"reference_type", "purchase_order"}, {"reference_id", "po"},
                                     {"quantity_change", units}, {"notes", "Batch " + batch.substr(0, 8)},
                                     {"created_at", "2025-03-12T09:00:00.000000+00:00"}});
    return Json{{"id", batch},           {"business_id", kShop}, {"product_id", product}, {"purchase_order_id", "po"},
                {"po_line_key", line},   {"quantity", units},    {"received_date", "2025-03-12"}};
  };
  const Json batch_a = theirs("theirs-a1", "pA", "A", 72);
  const Json batch_b = theirs("theirs-b1", "pB", "B", 5);
  // The other till counted its own receipts alone, so storing its copy replaces the 4 received
  // here with 6. The batches and movements still hold both, and settling works from those.
  Json their_copy = row("cloud_purchase_orders", "po");
  their_copy["items"][0]["receivedQuantity"] = 6;
  their_copy["items"][1]["receivedQuantity"] = 5;
  seed("cloud_purchase_orders", their_copy);
  seed("cloud_product_inventory", batch_a);
  // Gives the number of orders that were written, so 0 means that nothing needed a change or
  // nothing could be settled yet.
  const auto settle = [&] { return UNWRAP(in_tx([&](Tx& c) { return settle_order_receipts(c, kShop); })); };
  // B's batch has not come yet: what its receipt was for is not known, so nothing is written.
  EXPECT_EQ(settle(), 0);
  // Still the pulled figure: A's own receipts are complete, but one receipt without its batch
  // holds back the whole order.
  EXPECT_EQ(row("cloud_purchase_orders", "po")["items"][0]["receivedQuantity"], 6);

  seed("cloud_product_inventory", batch_b);
  EXPECT_EQ(settle(), 1);
  const Json order = row("cloud_purchase_orders", "po");
  // A's batches hold 48 + 72 = 120 units, and 120 / 12 is 10 in the order's own units. With B's 5
  // both lines are complete, which makes the order received.
  EXPECT_EQ(order["items"][0]["receivedQuantity"], 10);
  EXPECT_EQ(order["items"][1]["receivedQuantity"], 5);
  EXPECT_EQ(order["status"], "received");
  // This is the date on the other till's batches; the fixture's clock stands at 2025-03-10.
  EXPECT_EQ(order["received_date"], "2025-03-12");
  // The corrected order is queued as well, so the figure of 10 does not stay on this till alone.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_purchase_orders' AND row_id = 'po' AND "
                  "json_extract(data, '$.items[0].receivedQuantity') = 10"),
            1);
  // Looked at: a settle with nothing new writes nothing.
  EXPECT_EQ(settle(), 0);
}

TEST_F(OrderGoods, TheWorkedExampleEndToEnd) {
  Json first = UNWRAP(receive(R"({"poId":"po","lines":[{"lineId":"A","quantity":4,"batchNumber":"L7"}],
                                  "userId":"u1","by":"Mariyam","receivedDate":"2025-03-09"})"));
  EXPECT_EQ(first["status"], "partial");
  // The order counts in ordered units, so this is 4, while the batch below holds 4 × 12 = 48 stock
  // units.
  EXPECT_EQ(first["items"][0]["receivedQuantity"], 4);
  // The order gets a received date once it is complete; a partial receipt leaves the key out.
  EXPECT_FALSE(first.contains("received_date"));
  auto b = batches();
  ASSERT_EQ(b.size(), 1u);
  // Per stock unit of A in MVR: the supplier's price 24 / 12 × 15.42 = 30.84, the line's own cost
  // 771 / 120 = 6.425, and its share of the 1000, 324.3243 / 120 = 2.7027. Together that is
  // 39.9677. The costs are divided by the 120 units ordered, not the 48 that came.
  EXPECT_EQ(b[0]["cost_per_unit"], 39.9677);
  // Stays in the order's currency, 24 / 12 USD, without the rate or the landed costs.
  EXPECT_EQ(b[0]["supplier_unit_cost"], 2);
  EXPECT_EQ(b[0]["quantity"], 48);
  EXPECT_EQ(b[0]["location_id"], "main");
  EXPECT_EQ(b[0]["base_currency_code"], "MVR");
  EXPECT_EQ(b[0]["batch_number"], "L7");
  EXPECT_EQ(b[0]["expiry_date"], nullptr);
  EXPECT_EQ(b[0]["received_date"], "2025-03-09");
  EXPECT_EQ(b[0]["supplier_id"], "s1");
  EXPECT_EQ(b[0]["status"], "active");
  auto m = movements();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["reason"], "PO Received: PO-po");
  EXPECT_EQ(m[0]["adjusted_by"], "Mariyam");
  // Stock moves by the batch's units: 10 + 48 = 58, and the product row below must agree with the
  // movement.
  EXPECT_EQ(m[0]["previous_stock"], 10);
  EXPECT_EQ(m[0]["new_stock"], 58);
  EXPECT_EQ(m[0]["notes"], "Batch " + b[0]["id"].get<std::string>().substr(0, 8));
  EXPECT_EQ(row("cloud_products", "pA")["stock"], 58);

  // The rest of both lines makes the order received; B carries its value share of the 1000 MVR.
  Json second = UNWRAP(receive(R"({"poId":"po","lines":[{"lineId":"A","quantity":6},{"lineId":"B","quantity":5},
                                   {"lineId":"nowhere","quantity":0}]})"));
  // The line "nowhere" is not on the order, but its quantity of 0 means it is skipped and not
  // refused.
  EXPECT_EQ(second["status"], "received");
  EXPECT_EQ(second["received_date"], "2025-03-10");
  b = batches();
  // Two batches for A and one for B: a further receipt adds a batch of its own and does not grow
  // the earlier one.
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[1]["cost_per_unit"], 39.9677);  // every receipt of a line carries the same unit cost
  EXPECT_EQ(b[2]["cost_per_unit"], 1677.1351);  // (1000 × 500 / 740) / 5 + 100 × 15.42
  // This receipt gave no name in "by", so the movement falls back to System.
  EXPECT_EQ(movements().back()["adjusted_by"], "System");
  // A received order is refused by its status, before the quantity of the line could matter.
  auto again = receive(R"({"poId":"po","lines":[{"lineId":"A","quantity":1}]})");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "Approve the order or mark it sent before receiving against it.");
}

// Goods sold by weight come in parts: 0.7 kg and then 0.1 kg of 0.8 kg ordered is all of it,
// though 0.7 + 0.1 added in binary falls short of 0.8 by a residue.
TEST_F(OrderGoods, PartsThatAddUpToTheOrderedWeightReceiveTheOrder) {
  order("kg", {{"items", Json::parse(R"([{"id":"C","productId":"pA","orderedQuantity":0.8,"unitQuantity":1,
                                          "costPerUnit":10}])")}});
  UNWRAP(receive(R"({"poId":"kg","lines":[{"lineId":"C","quantity":0.7}]})"));
  EXPECT_EQ(row("cloud_purchase_orders", "kg")["status"], "partial");
  const Json order = UNWRAP(receive(R"({"poId":"kg","lines":[{"lineId":"C","quantity":0.1}]})"));
  EXPECT_EQ(order["status"], "received");
  // Exactly 0.8, so the residue is gone from the stored quantity too and not just tolerated when
  // the status is worked out.
  EXPECT_EQ(order["items"][0]["receivedQuantity"], 0.8);
  EXPECT_EQ(order["received_date"], "2025-03-10");
}

// Several cases send an empty list of lines and still get a sentence about the order, because the
// order's business, status and rate are checked before its lines. An unknown line with a quantity
// refuses the valid line sent beside it, while zero and negative quantities do not count as
// received goods.
TEST_F(OrderGoods, RefusedReceiptsLeaveNothing) {
  order("cancelled", {{"status", "cancelled"}});
  order("request", {{"status", "enquiry"}});
  order("draft", {{"status", "draft"}});
  // For an order in a foreign currency a rate of 1 counts as no rate, and so does a negative one.
  // With no order number the sentence says "this order" in place of it.
  order("no-rate", {{"currency_code", "USD"}, {"exchange_rate", 1}, {"order_number", nullptr}});
  order("minus", {{"currency_code", "USD"}, {"exchange_rate", -15.42}});
  order("theirs", {{"business_id", "biz-2"}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"poId":"missing","lines":[]})", "That order is not here."},
      {R"({"poId":"theirs","lines":[]})", "That order is not here."},
      {R"({"poId":"cancelled","lines":[]})", "A cancelled order cannot be received."},
      {R"({"poId":"request","lines":[]})", "A price request isn't an order yet: confirm it as an order first."},
      {R"({"poId":"draft","lines":[]})", "Approve the order or mark it sent before receiving against it."},
      {R"({"poId":"no-rate","lines":[]})",
       "Set the exchange rate on this order before receiving: it is in USD and has no rate to MVR."},
      {R"({"poId":"minus","lines":[]})",
       "Set the exchange rate on PO-minus before receiving: it is in USD and has no rate to MVR."},
      {R"({"poId":"po","locationId":"far","lines":[{"lineId":"A","quantity":1}]})", "That location is not here."},
      {R"({"poId":"po","lines":[{"lineId":"A","quantity":1},{"lineId":"Z","quantity":1}]})",
       "A received line is not on the order."},
      {R"({"poId":"po","lines":[{"lineId":"Z","quantity":0},{"lineId":"A","quantity":-2}]})", "Enter what was received."},
  };
  // Read after the extra orders are seeded; each refusal below is then held against the same
  // figure.
  const auto before = goods_footprint();
  for (const auto& [json, sentence] : cases) {
    auto r = receive(json);
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_EQ(r.error().text, sentence) << json;
    EXPECT_EQ(goods_footprint(), before) << json;
  }
}

TEST_F(OrderGoods, SpreadEdgesAsATable) {
  // Each case receives one unit of the named line. The expected previous_stock is the product's
  // stock at that point in the run, so the order of the cases matters: the first takes pA from 10
  // to 11.
  struct Case {
    std::string name;
    Json order;
    std::string line;
    double cost_per_unit;
    double previous_stock;
  };
  const std::vector<Case> cases = {
      // By weight with no weights: the order-wide 100 adds nothing, the line's own 30 still does.
      {"weight", {{"allocation_method", "weight"},
                  {"items", Json::parse(R"([{"id":"W","productId":"pA","orderedQuantity":3,"costPerUnit":2}])")}},
       "W", 2 + 30.0 / 3, 10},
      // Nothing ordered: no landed share at all.
      {"zero", {{"items", Json::parse(R"([{"id":"Z","productId":"pA","orderedQuantity":0,"costPerUnit":2}])")}},
       "Z", 2, 11},  // the weight case took one in
      // A product this computer does not have: batch and movement from a stock of 0; a line without id by its key.
      {"unknown", {{"items", Json::parse(R"([{"productId":"p-far","orderedQuantity":2,"costPerUnit":5}])")}},
       "line-1", 5 + 100.0 / 2 + 0, 0},
  };
  for (const auto& c : cases) {
    order(c.name, c.order);
    cost(c.name + "-all", c.name, {{"amount", 100}, {"allocatable", true}});
    // In the "unknown" case the cost is tied to a key that no line has, so its 30 is spread
    // nowhere. That leaves 5 + 100 / 2 = 55, the order-wide 100 falling wholly on the one line of
    // two units.
    cost(c.name + "-own", c.name, {{"amount", 30}, {"allocatable", true}, {"po_line_key", c.line == "line-1" ? "x" : c.line}});
    Json done = UNWRAP(receive(R"({"poId":")" + c.name + R"(","lines":[{"lineId":")" + c.line + R"(","quantity":1}]})"));
    auto b = UNWRAP(select_rows(conn(), "cloud_product_inventory", "json_extract(data, '$.purchase_order_id') = ?1",
                                {c.name}, "id", 10, 0));
    ASSERT_EQ(b.size(), 1u) << c.name;
    // Unit costs are kept to four decimals, so the tolerance is half of the last place.
    EXPECT_NEAR(b[0]["cost_per_unit"].get<double>(), c.cost_per_unit, 0.00005) << c.name;
    auto m = UNWRAP(select_rows(conn(), "cloud_stock_adjustments", "json_extract(data, '$.reference_id') = ?1", {c.name},
                                "id", 10, 0));
    ASSERT_EQ(m.size(), 1u) << c.name;
    EXPECT_EQ(m[0]["previous_stock"], c.previous_stock) << c.name;
    // The returned order carries line keys even where the stored line had none, so a caller can
    // name "line-1" in its next receipt.
    EXPECT_EQ(done["items"][0]["id"], c.line) << c.name;
  }
}

TEST_F(OrderGoods, LandedCostsAreSavedWhileTheOrderAndTheCostAllowIt) {
  Json made = UNWRAP(save_cost(R"({"poId":"po","costCategoryId":"freight","amount":12.3456,"lineKey":"",
                                   "description":"   ","userId":"u1"})"));
  // Amounts are rounded to two decimals on saving: 12.3456 becomes 12.35, and 12.344 below becomes
  // 12.34.
  EXPECT_EQ(made["amount"], 12.35);
  EXPECT_EQ(made["po_line_key"], nullptr);
  // A description of blanks is stored as null; one with text is trimmed, as " port " is below.
  EXPECT_EQ(made["description"], nullptr);
  EXPECT_EQ(made["allocatable"], true);
  EXPECT_EQ(made["payment_status"], "unpaid");
  EXPECT_EQ(made["amount_status"], "actual");
  // No currency was sent, so the cost takes the order's currency together with its rate.
  EXPECT_EQ(made["currency_code"], "USD");
  EXPECT_EQ(made["exchange_rate"], 15.42);
  EXPECT_EQ(made["created_by"], "u1");
  const std::string id = made["id"];
  Json changed = UNWRAP(save_cost(R"({"id":")" + id + R"(","poId":"po","costCategoryId":"duty","amount":12.344,
                                      "description":" port ","lineKey":"A","allocatable":false})"));
  EXPECT_EQ(changed["amount"], 12.34);
  EXPECT_EQ(changed["description"], "port");
  EXPECT_EQ(changed["po_line_key"], "A");
  // The change names no user, and the one who made the cost stays on it.
  EXPECT_EQ(changed["created_by"], "u1");

  // These rows set up the two locks. A finished or cancelled order locks its costs, and a cost
  // that is billed or partly paid is locked even while its order is open.
  order("done", {{"status", "received"}});
  order("gone", {{"status", "cancelled"}});
  cost("billed", "po", {{"linked_bill_id", ""}});
  cost("paid-part", "po", {{"amount_paid", 1}});
  cost("on-done", "done", Json::object());
  order("theirs", {{"business_id", "biz-2"}});
  const std::string kept = "A received or cancelled order keeps its landed costs.";
  const std::string locked = "This cost is paid or billed; it is changed with its bill, on the web.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"poId":"missing","costCategoryId":"","amount":0})", "That order is not here."},
      {R"({"poId":"theirs","costCategoryId":"f","amount":1})", "That order is not here."},
      {R"({"poId":"po","costCategoryId":"","amount":0})", "A landed cost needs an amount above nothing."},
      // Less than half a cent would be stored as a cost of 0.00.
      {R"({"poId":"po","costCategoryId":"f","amount":0.004})", "A landed cost needs an amount above nothing."},
      {R"({"poId":"po","costCategoryId":"","amount":1})", "Pick what the cost is for."},
      {R"({"id":"on-done","poId":"po","costCategoryId":"f","amount":1})", "That cost is not on this order."},
      {R"({"id":"nothing","poId":"po","costCategoryId":"f","amount":1})", "That cost is not on this order."},
      {R"({"poId":"done","costCategoryId":"f","amount":1})", kept},
      {R"({"poId":"gone","costCategoryId":"f","amount":1})", kept},
      {R"({"id":"on-done","poId":"done","costCategoryId":"f","amount":1})", kept},
      {R"({"id":"billed","poId":"po","costCategoryId":"f","amount":1})", locked},
      {R"({"id":"paid-part","poId":"po","costCategoryId":"f","amount":1})", locked},
  };
  // The cost saved above stays in place through the refusals, so this figure includes it and it
  // can still be deleted at the end.
  const auto before = goods_footprint();
  for (const auto& [json, sentence] : cases) {
    auto r = save_cost(json);
    ASSERT_FALSE(r.has_value()) << json;
    EXPECT_EQ(r.error().text, sentence) << json;
  }
  const std::vector<std::pair<std::string, std::string>> deletes = {
      {"nothing", "That cost is not here."}, {"on-done", kept}, {"billed", locked}};
  // A delete names the cost alone, so the order whose status decides is found from the cost's own
  // row. That is why "on-done" is refused here without an order id.
  for (const auto& [cost_id, sentence] : deletes) {
    auto r = in_tx([&](Tx& c) { return delete_landed_cost_row(c, ctx_, kShop, cost_id); });
    ASSERT_FALSE(r.has_value()) << cost_id;
    EXPECT_EQ(r.error().text, sentence) << cost_id;
  }
  EXPECT_EQ(goods_footprint(), before);
  UNWRAP(in_tx([&](Tx& c) { return delete_landed_cost_row(c, ctx_, kShop, id); }));
  EXPECT_TRUE(row("po_landed_costs", id).is_null());
  // The queued delete is labelled with the order's number, since the cost has no name of its own
  // to show.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE op = 'DELETE' AND label = 'Landed cost on PO-po removed'"), 1);
}

// Adds the invoice check to the order fixture; the goods footprint is reused to show that refusals
// write nothing.
class SupplierInvoice : public OrderGoods {
 protected:
  StoreResult<Json> apply(const std::string& order_id, const std::string& lines,
                          const std::vector<std::string>& numbers = {}) {
    auto read = JsonRead<std::vector<InvoicedLine>>::read(Json::parse(lines), {});
    // A misread line throws here, before a transaction is opened, so it cannot pass for a refusal
    // by apply_invoice_to_po.
    if (!read) throw std::runtime_error(read.error().message);
    return in_tx([&](Tx& c) { return apply_invoice_to_po(c, ctx_, kShop, order_id, *read, numbers); });
  }
};

TEST_F(SupplierInvoice, TheInvoiceBecomesTheOrdersLines) {
  // The total stands 15 above the subtotal. That gap has to survive when the lines, and the
  // subtotal with them, are replaced.
  order("cement", {{"status", "approved"}, {"subtotal", 100}, {"total", 115}, {"document_reference", "  "},
                   {"items", Json::parse(R"([
                       {"id":"a1","productId":"P","name":"Cement","weight":12,"description":"grey","invoiceRef":"OLD"},
                       {"id":"b2","name":"Sand"}])")}});
  Json done = UNWRAP(apply("cement", R"([
      {"id":"a1","orderedQuantity":10,"costPerUnit":5.5,"name":"Other","invoiceRef":"   "},
      {"id":"zz","orderedQuantity":29,"costPerUnit":5,"name":"Gravel","invoiceRef":" INV-7 "}])",
                           {" A1 ", "", "B2"}));
  // The invoice decides which lines remain: a1 is matched by its id, b2 is not on the invoice and
  // goes, and "zz" matches nothing and comes in as a new line.
  ASSERT_EQ(done["items"].size(), 2u);
  const Json& a = done["items"][0];
  EXPECT_EQ(a["id"], "a1");
  // A matched line takes quantity and cost from the invoice and keeps what the order knew, so the
  // invoice's "Other" does not rename it. Weight and description stay as well, and a blank
  // invoiceRef leaves OLD in place.
  EXPECT_EQ(a["name"], "Cement");
  EXPECT_EQ(a["orderedQuantity"], 10);
  EXPECT_EQ(a["costPerUnit"], 5.5);
  EXPECT_EQ(a["total"], 55);
  EXPECT_EQ(a["weight"], 12);
  EXPECT_EQ(a["description"], "grey");
  EXPECT_EQ(a["invoiceRef"], "OLD");
  const Json& fresh = done["items"][1];
  // An id the order does not have is not taken over; the new line gets a fresh one of 36
  // characters, the length of a UUID in text.
  EXPECT_NE(fresh["id"], "zz");
  EXPECT_EQ(fresh["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(fresh["unit"], "pcs");
  EXPECT_EQ(fresh["unitQuantity"], 1);
  EXPECT_EQ(fresh["receivedQuantity"], 0);
  EXPECT_EQ(fresh["productId"], nullptr);
  EXPECT_EQ(fresh["invoiceRef"], "INV-7");
  // 10 × 5.5 + 29 × 5 = 200, and the 15 between the old subtotal and total is added again to give
  // 215.
  EXPECT_EQ(done["subtotal"], 200);
  EXPECT_EQ(done["total"], 215);
  // The order's reference was blank, so it is filled with the trimmed invoice numbers. An order
  // that has a reference keeps it, as "Ref 9" does below.
  EXPECT_EQ(done["document_reference"], "A1, B2");
  EXPECT_EQ(done["status"], "approved");

  // The line totals are rounded for themselves, but the subtotal is rounded once from the exact
  // sum: 3 × 0.333 = 0.999 gives 1.00, where adding three totals of 0.33 would give 0.99. With no
  // earlier totals to compare, the total equals the subtotal.
  order("thirds", {{"document_reference", "Ref 9"}, {"items", Json::array()}});
  Json thirds = UNWRAP(apply("thirds", R"([{"orderedQuantity":1,"costPerUnit":0.333},{"orderedQuantity":1,"costPerUnit":0.333},
                                          {"orderedQuantity":1,"costPerUnit":0.333}])", {"A1"}));
  EXPECT_EQ(thirds["items"][0]["total"], 0.33);
  EXPECT_EQ(thirds["subtotal"], 1.0);
  EXPECT_EQ(thirds["total"], 1.0);
  EXPECT_EQ(thirds["document_reference"], "Ref 9");
}

TEST_F(SupplierInvoice, RefusalsWriteNothing) {
  // Half a unit is enough to count as goods that have come in, even though the order's status is
  // still "sent".
  order("half", {{"items", Json::parse(R"([{"id":"x","receivedQuantity":0.5}])")}});
  // A received quantity given as text does not count as received, so this order passes that check
  // and is refused for its empty list of lines instead.
  order("text", {{"items", Json::parse(R"([{"id":"x","receivedQuantity":"3"}])")}});
  order("part", {{"status", "partial"}});
  order("request", {{"status", "enquiry"}});
  // The order is an ordinary sent one apart from import_goods_of, so that field alone brings the
  // refusal.
  order("import", {{"import_goods_of", "i1"}});
  order("theirs", {{"business_id", "biz-2"}});
  const std::string one = R"([{"orderedQuantity":1,"costPerUnit":1}])";
  const std::string stage = "A supplier's invoice is checked against an order until its goods come in.";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"missing", one, "That order is not here."},
      {"theirs", one, "That order is not here."},
      {"part", one, stage},
      {"request", one, stage},
      {"import", one, "This is not an order a supplier's invoice is checked against here."},
      {"half", one, "Goods have come in against this order: its lines are in the books now."},
      {"text", "[]", "An order keeps at least one line."},
  };
  // Read once after the seeding and compared once after the loop, so it covers the refusals
  // together.
  const auto before = goods_footprint();
  for (const auto& [id, lines, sentence] : cases) {
    auto r = apply(id, lines);
    ASSERT_FALSE(r.has_value()) << id;
    EXPECT_EQ(r.error().text, sentence) << id;
  }
  EXPECT_EQ(goods_footprint(), before);
}

}  // namespace
}  // namespace pos
