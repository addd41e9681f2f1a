// Sale rows of the three channels: which documents are sales, the base-currency conversion, the
// sharing of value and tax over the lines, fees, payments and costs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/kept/sale_rows.hpp"
#include "tests/reports/report_fixtures.hpp"

namespace pos {
namespace {

using testing_reports::doc;

// Gives a till document a fixed day and no register name, so a test can vary the document alone.
// The day is an argument because a till row does not take it from the document, unlike
// `invoice_sale_row`, which needs `issue_date`.
std::optional<SaleRow> till(std::string_view text) { return pos_sale_row(doc(text), "2024-03-01", std::nullopt); }

// A till document must pass two tests: its status is one of the sold ones, and its source does not
// belong to another channel. Storefront and invoice sources give no row even when completed, which
// keeps a sale from being counted again beside its own order or invoice.
TEST(ReportSaleRows, WhichTillSalesAreSalesAndTheirChannel) {
  struct Case {
    const char* fields;
    std::optional<std::string> channel;  // none: no row
  };
  // The source is trimmed before it is compared, so " invoice " is turned away like "invoice", and
  // a blank, null or unknown source falls back to "pos". The status is compared as it stands: a
  // leading space or a capital letter is enough to lose the row.
  const Case cases[] = {
      {R"("source":"storefront","status":"completed")", std::nullopt},
      {R"("source":"invoice","status":"completed")", std::nullopt},
      {R"("source":" invoice ","status":"completed")", std::nullopt},
      {R"("source":"payment_link","status":"completed")", "payment_link"},
      {R"("source":"  ","status":"completed")", "pos"},
      {R"("status":"completed")", "pos"},
      {R"("source":"kiosk","status":"confirmed")", "pos"},
      {R"("source":null,"status":"delivered")", "pos"},
      {R"("status":" completed")", std::nullopt},
      {R"("status":"Completed")", std::nullopt},
      {R"("status":"cancelled")", std::nullopt},
      {R"("total":5)", std::nullopt},
  };
  for (const auto& c : cases) {
    // The case's fields come first and the shared ones after. The last case therefore states
    // `total` twice with the same value, so it does not matter which is kept; what it tests is the
    // missing status.
    const auto row = till(std::string("{") + c.fields + R"(,"id":"t1","total":5})");
    // Stops the test on a mismatch, so that reading `*c.channel` below cannot touch an empty
    // optional.
    ASSERT_EQ(row.has_value(), c.channel.has_value()) << c.fields;
    if (row) {
      EXPECT_EQ(row->channel, *c.channel) << c.fields;
    }
  }
}

// Orders and invoices each have their own list of statuses: "shipped" and "processing" sell an
// order, while "sent", "partial" and "overdue" sell an invoice. A document without a status is not
// a sale in either.
TEST(ReportSaleRows, WhichOrdersAndInvoicesAreSales) {
  for (const char* status : {"shipped", "processing", "confirmed", "delivered", "completed"}) {
    EXPECT_TRUE(webshop_sale_row(doc(std::string(R"({"status":")") + status + R"("})"), "2024-03-01")) << status;
  }
  EXPECT_FALSE(webshop_sale_row(doc(R"({"status":"pending"})"), "2024-03-01"));
  EXPECT_FALSE(webshop_sale_row(doc(R"({})"), "2024-03-01"));

  struct Case {
    const char* invoice;
    bool row;
  };
  // A missing type, or one that is not text such as 7, does not rule an invoice out; the text
  // "quotation" does. The issue date is required because it is the row's day, and one of spaces
  // only counts as missing.
  const Case cases[] = {
      {R"({"status":"sent","issue_date":"2024-03-05"})", true},
      {R"({"type":"invoice","status":"paid","issue_date":"2024-03-05"})", true},
      {R"({"type":7,"status":"partial","issue_date":"2024-03-05"})", true},
      {R"({"type":"quotation","status":"sent","issue_date":"2024-03-05"})", false},
      {R"({"status":"draft","issue_date":"2024-03-05"})", false},
      {R"({"issue_date":"2024-03-05"})", false},
      {R"({"status":"overdue"})", false},
      {R"({"status":"overdue","issue_date":"  "})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(invoice_sale_row(doc(c.invoice)).has_value(), c.row) << c.invoice;

  const auto invoice = invoice_sale_row(doc(R"({"id":"i1","status":"sent","issue_date":"2024-03-05T21:00:00Z",
      "invoice_number":"INV-1","total":80,"discount":4,"shipping_fee":5})"));
  ASSERT_TRUE(invoice);
  EXPECT_EQ(invoice->channel, "invoice");
  // The function is given no time zone, so the day is the date as written in the timestamp. Moving
  // it to the local day is left to the caller.
  EXPECT_EQ(invoice->day, "2024-03-05");
  EXPECT_EQ(invoice->number, "INV-1");
  EXPECT_DOUBLE_EQ(invoice->discount, 4);
  // An invoice's fees come from `shipping_fee`, where till sales and orders use `delivery_fee`.
  EXPECT_DOUBLE_EQ(invoice->fees, 5);
  // Nothing says how an invoice was paid: it is owed.
  ASSERT_EQ(invoice->methods.size(), 1u);
  EXPECT_EQ(invoice->methods[0].method, "Credit");
  // The amount owed is the full total of 80; the discount and the shipping fee do not change it.
  EXPECT_DOUBLE_EQ(invoice->methods[0].amount, 80);
}

// Follows one sale in a foreign currency through `pos_sale_row`. Amounts stated in the sale's
// currency must be multiplied by the same rate, or the lines, fees and payments would no longer
// add up to the total; only the cost price stays as it is.
TEST(ReportSaleRows, ForeignSaleIsInTheBaseCurrencyThroughout) {
  const auto row = pos_sale_row(doc(R"({
      "id":"t9","status":"completed","transaction_number":"T-9","customer_name":" Ali ","cashier_name":"Sana",
      "total":100,"base_currency_total":1550,"exchange_rate":15.42,"tax_amount":"8","discount_amount":2,
      "delivery_fee":4,
      "fee_lines":[{"id":"service_charge","amount":6,"tax":1,"taxRate":"20"},{"id":"bag","amount":2}],
      "payments":[{"method":"cash","amount":60},{"label":"card","amount":"40"},{"method":"card","amount":0}],
      "items":[{"product_id":"p1","name":"Tea","quantity":2,"total":30,"tax_amount":3,"cost_price":4},
               {"productName":"Cake","quantity":1,"price":58,"tax_rate":"8"}]})"),
      "2024-03-01", "Front");
  ASSERT_TRUE(row);
  // The rate is 1550 / 100 = 15.5, taken from the two totals, and not the stated 15.42. With 15.42
  // the row's total would be 1542 and differ from the base total the sale itself records.
  const double r = 15.5;
  EXPECT_EQ(row->id, "t9");
  EXPECT_EQ(row->number, "T-9");
  EXPECT_EQ(row->customer, "Ali");
  EXPECT_EQ(row->staff, "Sana");
  EXPECT_EQ(row->register_name, "Front");
  EXPECT_DOUBLE_EQ(row->total, 100 * r);
  EXPECT_DOUBLE_EQ(row->tax, 8 * r);
  EXPECT_DOUBLE_EQ(row->discount, 2 * r);
  // Delivery 4, service charge 6 and bag 2 make 12. The service charge is also reported by itself
  // below, so it is a part of the fees and must not be added to them again.
  EXPECT_DOUBLE_EQ(row->fees, (4 + 6 + 2) * r);
  EXPECT_DOUBLE_EQ(row->service_charge, 6 * r);
  // Only the fee line that states a tax is listed here; the bag counts in the fees alone.
  ASSERT_EQ(row->taxed_fees.size(), 1u);
  EXPECT_EQ(row->taxed_fees[0].rate, 20.0);
  // A fee's amount includes its tax, so the net is 6 - 1 = 5.
  EXPECT_DOUBLE_EQ(row->taxed_fees[0].net, 5 * r);
  EXPECT_DOUBLE_EQ(row->taxed_fees[0].tax, 1 * r);

  // The payment of 0 is dropped. The second payment has no `method`, so its `label` names it, and
  // both names are brought to one spelling.
  ASSERT_EQ(row->methods.size(), 2u);
  EXPECT_EQ(row->methods[0].method, "Cash");
  EXPECT_DOUBLE_EQ(row->methods[0].amount, 60 * r);
  EXPECT_EQ(row->methods[1].method, "Card");
  EXPECT_DOUBLE_EQ(row->methods[1].amount, 40 * r);

  // Sale value 100 - 12 shared 30 : 58; the sale tax less the fee's tax is 7, shared to the line
  // that states none while the other keeps its own.
  ASSERT_EQ(row->lines.size(), 2u);
  const SaleRowLine& tea = row->lines[0];
  EXPECT_EQ(tea.product_id, "p1");
  // The lines weigh 30 (its total) and 58 (price 58 times quantity 1), 88 together, and here the
  // value to share is also 88. Tea thus comes to 30 * 15.5 = 465.
  EXPECT_DOUBLE_EQ(tea.gross, 88 * r * 30 / 88);
  EXPECT_DOUBLE_EQ(tea.tax, 3 * r);
  // Two units at 4 each; multiplying by the rate as well would give 124.
  EXPECT_EQ(tea.cost, 8.0);  // cost price is kept in the base currency already
  const SaleRowLine& cake = row->lines[1];
  EXPECT_EQ(cake.name, "Cake");
  EXPECT_EQ(cake.tax_rate, 8.0);
  EXPECT_DOUBLE_EQ(cake.gross, 88 * r * 58 / 88);
  // Cake gets 58/88 of the whole 7, not of what is left after Tea's own 3.
  EXPECT_DOUBLE_EQ(cake.tax, 7 * r * 58 / 88);
  // A line without a cost price has no cost, which is kept apart from a cost of zero.
  EXPECT_FALSE(cake.cost);
}

// The order of choice is base total over total, then the stated exchange rate, then 1. Each step
// needs usable figures: a total of 0 cannot be divided by, and a base total or rate of 0 would
// wipe out the sale's amounts.
TEST(ReportSaleRows, ExchangeRateFallsBack) {
  struct Case {
    const char* fields;
    double rate;
  };
  const Case cases[] = {
      {R"("total":100,"base_currency_total":1550)", 15.5},
      {R"("total":0,"base_currency_total":50,"exchange_rate":3)", 3},
      {R"("total":0,"base_currency_total":50)", 1},
      {R"("total":10,"exchange_rate":"2.5")", 2.5},
      {R"("total":10,"base_currency_total":0,"exchange_rate":0)", 1},
      // A negative rate would turn the sale's figures around: it says nothing usable.
      {R"("total":10,"exchange_rate":-15.42)", 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(document_rate(doc(std::string("{") + c.fields + "}")), c.rate) << c.fields;
}

// A dollar order in a rufiyaa shop states its rate as dollars per rufiyaa (its base total is its
// total divided by the rate), the other way round from a till sale's: the report divides too.
TEST(ReportSaleRows, AnOrdersRateDividesAsTheOrdersOwnRuleDoes) {
  struct Case {
    const char* fields;
    double total;
    double fees;
  };
  // With the rate alone, 100 / 0.0625 = 1600 and the fee is 10 / 0.0625 = 160. When a base total
  // is present it wins: 1542 / 100 = 15.42, so the fee is 154.2. A negative rate is ignored, and
  // the amounts stay as stated.
  const Case cases[] = {
      {R"("total":100,"delivery_fee":10,"exchange_rate":0.0625)", 1600, 160},
      {R"("total":100,"delivery_fee":10,"base_currency_total":1542,"exchange_rate":0.0625)", 1542, 154.2},
      {R"("total":100,"delivery_fee":10,"exchange_rate":-2)", 100, 10},
      {R"("total":100,"delivery_fee":10)", 100, 10},
  };
  for (const auto& c : cases) {
    const auto order = webshop_sale_row(doc(std::string(R"({"status":"shipped",)") + c.fields + "}"), "2024-03-02");
    ASSERT_TRUE(order) << c.fields;
    EXPECT_DOUBLE_EQ(order->total, c.total) << c.fields;
    EXPECT_DOUBLE_EQ(order->fees, c.fees) << c.fields;
  }
}

// `allocate_sale_lines` shares a value and a tax over the items by weight. The cases pin when a
// line keeps the tax it states, when it gets a share, and when the stated taxes are scaled to the
// sale's.
TEST(ReportSaleRows, ValueAndTaxSharedOverTheLines) {
  struct Case {
    const char* items;
    double value;
    double tax;
    std::vector<double> gross;
    std::vector<double> taxes;
  };
  // In the third case the weights are 10, 5 * 2 = 10 and 20; the bare 7 is no item and gives no
  // line, so 80 splits into 20, 20 and 40. Stated taxes of 6 + 6 exceed the sale's 10 and shrink
  // to 5 each, while 3 + 3 fall well short of it and stay. A null tax states none, so that line
  // gets 10 * 3/4 = 7.5 of the whole tax. Stated taxes of 2.082 against 2.09 are close enough to
  // be scaled up. Without any weights, the shares are equal.
  const Case cases[] = {
      {R"([{"total":10},{"total":30},{"total":60}])", 200, 0, {20, 60, 120}, {0, 0, 0}},
      {R"([{"name":"a"},{"name":"b"},{"name":"c"}])", 200, 30, {200.0 / 3, 200.0 / 3, 200.0 / 3}, {10, 10, 10}},
      // Weights from the line total, else the price times the quantity; a negative one counts by size.
      {R"([{"lineTotal":-10},{"price":5,"quantity":2},7,{"total":"20"}])", 80, 0, {20, 20, 40}, {0, 0, 0}},
      {R"([{"total":1,"tax_amount":6},{"total":1,"taxAmount":6}])", 2, 10, {1, 1}, {5, 5}},
      {R"([{"total":1,"tax_amount":3},{"total":1,"tax_amount":"3"}])", 2, 10, {1, 1}, {3, 3}},
      {R"([{"total":1,"tax_amount":6},{"total":3,"tax_amount":null}])", 4, 10, {1, 3}, {6, 7.5}},
      // The sale's tax is its lines' rounded to cents once: up or down, the lines carry what it charged.
      {R"([{"total":18.74,"tax_amount":1.388}])", 18.74, 1.39, {18.74}, {1.39}},
      {R"([{"total":9.37,"tax_amount":0.694}])", 9.37, 0.69, {9.37}, {0.69}},
      {R"([{"total":1,"tax_amount":0.694},{"total":1,"tax_amount":1.388}])", 2, 2.09, {1, 1}, {0.694 * 2.09 / 2.082, 1.388 * 2.09 / 2.082}},
      // A return gives back its rounded tax the same way.
      {R"([{"total":-18.74,"tax_amount":-1.388}])", -18.74, -1.39, {-18.74}, {-1.39}},
      {R"([])", 50, 5, {}, {}},
  };
  for (const auto& c : cases) {
    // The list needs a name because the function takes its address; a null pointer stands for a
    // document without items.
    const Json items = doc(c.items);
    const auto lines = allocate_sale_lines(&items, c.value, c.tax, 1);
    ASSERT_EQ(lines.size(), c.gross.size()) << c.items;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_DOUBLE_EQ(lines[i].gross, c.gross[i]) << c.items << " line " << i;
      EXPECT_DOUBLE_EQ(lines[i].tax, c.taxes[i]) << c.items << " line " << i;
    }
  }
  EXPECT_TRUE(allocate_sale_lines(nullptr, 10, 1, 1).empty());

  // A till sale whose fees carry all its tax leaves none for the items.
  const auto row = till(R"({"status":"completed","total":50,"tax_amount":4,
      "fee_lines":[{"amount":20,"tax":6}],"items":[{"name":"x","total":30}]})");
  ASSERT_TRUE(row && row->lines.size() == 1);
  // The fee's tax of 6 is more than the sale's 4. The rest is held at 0, or the item would carry a
  // negative tax of -2.
  EXPECT_DOUBLE_EQ(row->lines[0].tax, 0);
  // The item's value is what the fee leaves of the total: 50 - 20 = 30.
  EXPECT_DOUBLE_EQ(row->lines[0].gross, 30);
}

// Fixes which of two spellings wins and what an unusable value means. For the rate, `tax_rate`
// decides as soon as the key is present: empty or null, it still hides a `taxRate` of 5 and leaves
// the line with no rate. Text that is not a number, or a boolean, gives a rate of 0 instead.
TEST(ReportSaleRows, ItemLineFields) {
  const Json items = doc(R"([
      {"productId":"  p1 ","product_id":"p2","name":"  ","productName":"Tea","sku":"S1","quantity":"3",
       "base_quantity":0,"baseUnitQty":6,"tax_rate":"","taxRate":5,"cost_price":"2"},
      {"product_id":"p2","quantity":2,"base_quantity":5,"tax_rate":null,"taxRate":5},
      {"quantity":2,"tax_rate":"abc"},
      {"quantity":2,"taxRate":true,"cost_price":0}])");
  // Value and tax are 0 and the rate is 1, so the checks below concern only the fields read from
  // each item.
  const auto lines = allocate_sale_lines(&items, 0, 0, 1);
  ASSERT_EQ(lines.size(), 4u);
  // `productId` comes before `product_id` and is trimmed; in the same way the blank `name` gives
  // way to `productName`.
  EXPECT_EQ(lines[0].product_id, "p1");
  EXPECT_EQ(lines[0].name, "Tea");
  EXPECT_EQ(lines[0].sku, "S1");
  // A `base_quantity` of 0 is passed over, and the quantity is multiplied by the pack size: 3 * 6
  // = 18. A positive one, as in the next line, is used directly, and with neither the plain
  // quantity stands.
  EXPECT_DOUBLE_EQ(lines[0].base_quantity, 18);
  EXPECT_EQ(lines[0].tax_rate, std::nullopt);  // an empty text states no rate
  // The cost price is per base unit, so 2 * 18 = 36 and not 2 * 3.
  EXPECT_EQ(lines[0].cost, 36.0);
  EXPECT_EQ(lines[1].product_id, "p2");
  EXPECT_EQ(lines[1].name, "Unnamed item");
  EXPECT_DOUBLE_EQ(lines[1].base_quantity, 5);
  EXPECT_EQ(lines[1].tax_rate, std::nullopt);
  EXPECT_EQ(lines[2].tax_rate, 0.0);
  EXPECT_DOUBLE_EQ(lines[2].base_quantity, 2);
  EXPECT_EQ(lines[3].tax_rate, 0.0);
  // A cost price of 0 counts as no cost known, so the line is not shown as pure profit.
  EXPECT_FALSE(lines[3].cost);
}

// Fee lines read their rate differently from item lines: `taxRate` is looked at first, so a null
// there hides the `tax_rate` of 7, and an empty text gives 0 where an item line would have no
// rate.
TEST(ReportSaleRows, FeeLines) {
  const auto fees = summarize_fee_lines(doc(R"({"fee_lines":[
      {"id":"x","amount":3,"tax":5},
      {"id":"service_charge","amount":12},
      {"id":"service_charge ","amount":1},
      {"amount":-4,"tax":2},
      "not a fee",
      {"amount":10,"tax":1,"taxRate":null,"tax_rate":7},
      {"amount":10,"tax":1,"tax_rate":""},
      {"amount":10,"tax":1,"tax_rate":[1]}]})"));
  // The negative fee and the entry that is not an object add nothing; the last three fees make the
  // 30.
  EXPECT_DOUBLE_EQ(fees.total, 3 + 12 + 1 + 30);
  // The id is matched exactly, so "service_charge " with its trailing space counts in the total
  // but not here.
  EXPECT_DOUBLE_EQ(fees.service_charge, 12);
  ASSERT_EQ(fees.taxed.size(), 4u);
  EXPECT_DOUBLE_EQ(fees.taxed[0].net, 0);
  // The tax cannot exceed the fee it is part of: 5 is cut to the amount of 3, which leaves a net
  // of 0.
  EXPECT_DOUBLE_EQ(fees.taxed[0].tax, 3);
  EXPECT_EQ(fees.taxed[0].rate, std::nullopt);
  EXPECT_EQ(fees.taxed[1].rate, std::nullopt);  // a null `taxRate` states none
  EXPECT_EQ(fees.taxed[2].rate, 0.0);
  EXPECT_EQ(fees.taxed[3].rate, 0.0);
  EXPECT_DOUBLE_EQ(fees.taxed[3].net, 9);

  // `summarize_fee_lines` works in the document's currency and the row converts afterwards: the
  // rate is 40 / 20 = 2, so 12 becomes 24. A fee without tax leaves `taxed_fees` empty.
  const auto row = pos_sale_row(doc(R"({"status":"completed","total":20,"base_currency_total":40,
      "fee_lines":[{"id":"service_charge","amount":12}]})"), "2024-03-01", std::nullopt);
  ASSERT_TRUE(row);
  EXPECT_DOUBLE_EQ(row->fees, 24);
  EXPECT_DOUBLE_EQ(row->service_charge, 24);
  EXPECT_TRUE(row->taxed_fees.empty());
}

TEST(ReportSaleRows, PaymentMethods) {
  struct Case {
    const char* fields;
    std::vector<std::pair<std::string, double>> methods;
  };
  // Payments of zero or less are left out, and when none remain, or `payments` is not a list, the
  // whole total of 30 goes to `payment_method`. Two cash payments stay two entries even though
  // their names become equal, so whoever counts sales per method has to join them.
  const Case cases[] = {
      {R"("payments":[{"method":"cash","amount":0},{"method":"card","amount":-3}],"payment_method":"bank_transfer")",
       {{"Bank transfer", 30}}},
      {R"("payments":"cash","payment_method":"wallet")", {{"Wallet", 30}}},
      {R"("payments":[{"amount":30}])", {{"Not recorded", 30}}},
      {R"("payments":[{"method":"cash","amount":10},{"method":"CASH","amount":20}])", {{"Cash", 10}, {"Cash", 20}}},
      {R"("payments":[1,{"method":" ","label":"gift_card","amount":"30"}])", {{"Gift card", 30}}},
      {R"("foo":1)", {{"Not recorded", 30}}},
  };
  for (const auto& c : cases) {
    const auto methods = sale_payment_methods(doc(std::string("{") + c.fields + "}"), 30, 1);
    ASSERT_EQ(methods.size(), c.methods.size()) << c.fields;
    for (std::size_t i = 0; i < methods.size(); ++i) {
      EXPECT_EQ(methods[i].method, c.methods[i].first) << c.fields;
      EXPECT_DOUBLE_EQ(methods[i].amount, c.methods[i].second) << c.fields;
    }
  }
}

// The costs in `profit_data` take the place of the items' cost prices. They are matched by
// position among the lines that were kept: the text "skipped" uses up no position, otherwise line
// b would take the cost of 1.5 meant for line c.
TEST(ReportSaleRows, CostsFromProfitData) {
  const auto order = webshop_sale_row(doc(R"({"status":"shipped","total":100,"exchange_rate":0.5,
      "discount":3,"coupon_discount":"2","delivery_fee":10,
      "items":[{"name":"a","quantity":2,"total":10,"cost_price":1},
               "skipped",
               {"name":"b","quantity":1,"total":10,"cost_price":4},
               {"name":"c","quantity":3,"total":10},
               {"name":"d","quantity":1,"total":10},
               {"name":"e","quantity":1,"total":10,"cost_price":5},
               {"name":"f","quantity":1,"total":10,"cost_price":5}],
      "profit_data":[{"cost":"abc"},{"cost":-2},{"cost":" 1.5 "},{"cost":null},{"cost":true},{"other":1}]})"),
      "2024-03-02");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->channel, "storefront");
  // The two discounts add up, 3 + 2 = 5, and dividing by the order's rate of 0.5 doubles them to
  // 10.
  EXPECT_DOUBLE_EQ(order->discount, 10);
  EXPECT_DOUBLE_EQ(order->fees, 20);
  const auto& l = order->lines;
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[0].cost, 0.0);        // "abc"
  EXPECT_EQ(l[1].cost, 4.0);        // -2 leaves the cost price
  // Unlike a cost price, a cost from `profit_data` is in the order's currency and is converted:
  // 1.5 * 3 units * 2 = 9.
  EXPECT_EQ(l[2].cost, 1.5 * 3 * 2);
  EXPECT_FALSE(l[3].cost);          // null leaves no cost
  EXPECT_EQ(l[4].cost, 0.0);        // a boolean costs 0, whatever the cost price
  EXPECT_EQ(l[5].cost, 5.0);        // no "cost" key: the cost price stays
  // The fee is taken off first, (100 - 10) * 2 = 180, and six lines of equal total get 30 each.
  EXPECT_DOUBLE_EQ(l[0].gross, 180.0 / 6);
}

// `next_till_row` hands out one till row per call and moves the caller's span past it; `pos_rows`
// collects the same rows in one go. Both keep the order given and match "pos" exactly, so "POS"
// and "pos " are passed over.
TEST(ReportSaleRows, TillRowsArePickedByExactChannel) {
  std::vector<SaleRow> rows(5);
  const char* channels[] = {"pos", "POS", "payment_link", "pos ", "pos"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].id = "r" + std::to_string(i);
    rows[i].channel = channels[i];
  }
  rows[0].lines.push_back(SaleRowLine{.name = "Tea"});

  std::span<const SaleRow> cursor(rows);
  auto first = next_till_row(cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, "r0");
  EXPECT_EQ(cursor.size(), 4u);
  // The returned row is a copy: changing its line must not reach the rows that the span looks at.
  first->lines[0].name = "changed";
  EXPECT_EQ(rows[0].lines[0].name, "Tea");
  auto second = next_till_row(cursor);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, "r4");
  // The second call skipped three rows of other channels to reach the last one, so nothing is left
  // and the next call returns no row.
  EXPECT_TRUE(cursor.empty());
  EXPECT_FALSE(next_till_row(cursor));

  const auto picked = pos_rows(rows);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].id, "r0");
  EXPECT_EQ(picked[1].id, "r4");
  EXPECT_TRUE(pos_rows({}).empty());
}

// A row as the front end receives it, or "none".
std::string written_row(const std::optional<SaleRow>& row) {
  // "none" cannot be confused with a written row, which is the text of a JSON object, so comparing
  // the strings also compares whether a row was made.
  if (!row) return "none";
  OrderedJson answer = OrderedJson::object();
  // Treats the value inside the optional as a list of one. The span points into `row`, so it may
  // be used only while `row` lives.
  write_sales_list(answer, std::span<const SaleRow>(&*row, 1));
  return dump_json(answer);
}

// Stored texts as they come: amounts as text, odd spellings of numbers, escapes, repeated keys,
// members missing or of another kind, refunds. Read in place from the text, each document gives
// byte for byte the row that its parsed value gives.
TEST(ReportSaleRows, TextAndParsedValueGiveTheSameRows) {
  struct Case {
    std::string text;
    const char* rows;  // the channels that make a row of it
  };
  // Each document goes to all three row functions, so one text can make rows of several channels:
  // "delivered" sells both a till sale and an order, "shipped" only an order, and the source
  // "storefront" leaves only the order. Where a key is repeated, as with the totals 20 and 30, the
  // text reader has to choose the same one as the parser does.
  const std::vector<Case> cases = {
      {R"({"status":"delivered","total":"100.50","base_currency_total":"1550","tax_amount":" 8 ",
          "items":[{"name":"Tea","quantity":"2","total":1E2,"tax_amount":null,"taxAmount":3},
                   {"productName":"  ","price":2.5e1,"quantity":1,"tax_rate":"","taxRate":8}, 5],
          "payments":[{"method":" card ","amount":"60"},{"label":"Cash","amount":-5},7,{"amount":0}],
          "profit_data":[{"cost":"abc"},{"cost":-2}]})",
       "pos webshop"},
      {R"({"status":"confirmed","id":"t\u0031","id":"t2","transaction_number":"T\u002d1",
          "customer_name":"Caf\u00e9 \ud83d\ude00","cashier_name":" \t","total":20,"total":30,
          "items":[{"product_id":"p\/1","productId":" ","name":"Line\nTwo","quantity":1,"total":30,
                    "cost_price":"4.5","baseUnitQty":"2","sku":" S-1 "}]})",
       "pos webshop"},
      {R"({"status":"completed","source":" payment_link ","total":-40,"tax_amount":-4,"discount":3,
          "discount_amount":0,"delivery_fee":"2","items":[{"name":"Back","quantity":-1,"total":-40}],
          "payments":[{"method":"cash","amount":-40}],"payment_method":"bank_transfer",
          "fee_lines":[null,{"id":"service_charge","amount":"3","tax":"5","tax_rate":null},
                       {"amount":2,"tax":1,"taxRate":"7.5","tax_rate":9},{"amount":-1,"tax":1}]})",
       "pos webshop"},
      {R"({"status":"refunded","source":"pos","total":40,"items":[{"name":"Tea","quantity":1,"total":40}]})", ""},
      {R"({"status":"completed","source":"storefront","total":40})", "webshop"},
      {R"({"status":"completed"})", "pos webshop"},
      {R"({"status":"delivered","items":"not a list","payments":{},"fee_lines":{"amount":1},"total":{}})",
       "pos webshop"},
      {R"({"status":"completed","total":18446744073709551615,"tax_amount":-0,"exchange_rate":1e-3,
          "items":[{"quantity":0.1,"total":0.30000000000000004,"base_quantity":-0.0,"baseUnitQty":"x"},
                   {"quantity":123456789012345678901234567890,"lineTotal":"1e2"}]})",
       "pos webshop"},
      {R"([{"status":"completed","total":1}])", ""},
      {"\n { \"status\" : \"shipped\" ,\r\n \"order_number\" : \"W-1\" , \"total\" : 40 , \"discount\" : 2 ,"
       " \"coupon_discount\" : \"1\" , \"delivery_fee\" : 5 , \"payments\" : [ { \"method\" : \"wallet\" ,"
       " \"amount\" : 40 } ] , \"items\" : [ { \"product_id\" : \"p1\" , \"name\" : \"Tea\" , \"quantity\" : 1 ,"
       " \"total\" : 40 } , { \"name\" : \"Cup\" , \"total\" : 0 } ] ,"
       " \"profit_data\" : [ { \"cost\" : null } , { \"cost\" : true } , { \"cost\" : 9 } ] } ",
       "webshop"},
      {R"({"type":"invoice","status":"paid","issue_date":" 2024-03-05T21:00:00Z ","invoice_number":" INV-1 ",
          "total":200,"shipping_fee":"10","discount":5,"tax_amount":20,
          "items":[{"product_id":"p3","name":"Panel","quantity":1,"total":200,"tax_amount":30}],
          "profit_data":[{"cost":50},{"cost":1}]})",
       "invoice"},
      {R"({"type":"quotation","status":"paid","issue_date":"2024-03-05"})", ""},
      {R"({"status":"sent","issue_date":"2024-03-05","payment_method":"card","total":"12","exchange_rate":"2"})",
       "invoice"},
  };
  SaleDocument from_text;  // one object for all, as the sales report reads them
  for (const Case& c : cases) {
    const Json parsed = doc(c.text);
    // Each reading must replace the previous document entirely; a field left over from the case
    // before would show as a difference from the parsed value.
    EXPECT_TRUE(from_text.read_text(c.text)) << c.text;
    const std::string pos_row = written_row(pos_sale_row(from_text, "2024-03-01", "Till"));
    const std::string webshop_row = written_row(webshop_sale_row(from_text, "2024-03-01"));
    const std::string invoice_row = written_row(invoice_sale_row(from_text));
    EXPECT_EQ(pos_row, written_row(pos_sale_row(parsed, "2024-03-01", "Till"))) << c.text;
    EXPECT_EQ(webshop_row, written_row(webshop_sale_row(parsed, "2024-03-01"))) << c.text;
    EXPECT_EQ(invoice_row, written_row(invoice_sale_row(parsed))) << c.text;
    // Compares the rates for exact equality, not within a few rounding steps, because both ways
    // must read a number to the same bits.
    EXPECT_EQ(document_rate(from_text), document_rate(parsed)) << c.text;

    std::string made;
    // The names are joined in this order, so the expected text has to list the channels as pos,
    // webshop, invoice.
    for (const auto& [channel, row] : {std::pair{"pos", &pos_row}, {"webshop", &webshop_row}, {"invoice", &invoice_row}}) {
      if (*row != "none") made += made.empty() ? channel : std::string(" ") + channel;
    }
    // Equality alone would also hold if both ways wrongly gave no row; this pins which rows must
    // exist.
    EXPECT_EQ(made, c.rows) << c.text;
  }

  // A text that is not JSON gives no row, and the next document reads afresh.
  EXPECT_FALSE(from_text.read_text(R"({"status":"completed","total":1,})"));
  // The status and total stand before the faulty end of the text, so a reader that kept what it
  // had already seen would give a row here.
  EXPECT_FALSE(pos_sale_row(from_text, "2024-03-01", std::nullopt));
  EXPECT_TRUE(from_text.read_text(R"({"status":"completed","total":1})"));
  // A failed reading leaves the object usable; the next good text needs no new one.
  EXPECT_TRUE(pos_sale_row(from_text, "2024-03-01", std::nullopt));
}

}  // namespace
}  // namespace pos
