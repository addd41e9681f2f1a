// Line items, numbering and the row filters of the documents store.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/document_rows.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

DocLine priced_line(double quantity, double unit_price) {
  DocLine line;
  line.name = "Widget";
  line.quantity = quantity;
  line.unit_price = unit_price;
  return line;
}

using DocumentsLineItem = StoreTest;

// The gross is quantity times unit price, the discount comes off that, and tax is added when the
// price does not include it: 1 at 100 with 8 percent on top gives 108.
TEST_F(DocumentsLineItem, DiscountTaxAndTotals) {
  struct Case {
    const char* what;
    double quantity, unit_price, discount;
    std::optional<std::string> discount_type;
    double tax_rate;
    bool tax_exclusive;
    // The type that is written, which can differ from the one given: lower-case percent and
    // percentage become percent, and the other inputs in the table, a missing type among them,
    // become fixed.
    const char* stored_type;
    // The price is what one unit costs after the discount: 2 at 50 less 10 is 90, so 45 each. With
    // quantity 0 there is nothing to divide by, and the price stays the unit price of 10.
    double discount_amount, price, total;
  };
  // A discount that passes the gross is cut to it: 150 percent of 2 at 25 is 75 and becomes 50. A
  // fixed -5 counts as 0, but a negative percent stands, so -10 percent of 4 at 25 makes 110, or
  // 27.5 each. On a credit line of -100 a fixed 10 takes nothing, while 10 percent is -10 and
  // leaves -90. The half cent cases use 0.125 because binary holds it exactly; with tax on top it
  // rounds away from zero, and with tax included it stays as it is.
  const Case cases[] = {
      {"no quantity", 0, 10, 5, "percent", 8, true, "percent", 0, 10, 0},
      {"fixed without a type", 2, 50, 10, std::nullopt, 0, false, "fixed", 10, 45, 90},
      {"capitalised percentage is fixed", 1, 100, 10, "Percentage", 0, false, "fixed", 10, 90, 90},
      {"capitalised percent is fixed", 1, 100, 10, "PERCENT", 0, false, "fixed", 10, 90, 90},
      {"percentage stored as percent", 1, 100, 10, "percentage", 0, false, "percent", 10, 90, 90},
      {"percent over 100 takes it all", 2, 25, 150, "percent", 8, true, "percent", 50, 0, 0},
      {"fixed above the gross", 1, 50, 80, "fixed", 0, false, "fixed", 50, 0, 0},
      {"negative fixed counts 0", 1, 50, -5, "fixed", 0, false, "fixed", 0, 50, 50},
      {"negative percent raises", 4, 25, -10, "percent", 0, false, "percent", -10, 27.5, 110},
      {"tax added on top", 1, 100, 0, std::nullopt, 8, true, "fixed", 0, 100, 108},
      {"half cent rounds up", 1, 0.125, 0, std::nullopt, 0, true, "fixed", 0, 0.125, 0.13},
      {"negative half cent rounds down", 1, -0.125, 0, std::nullopt, 0, true, "fixed", 0, -0.125, -0.13},
      {"credit line keeps its value", 2, -50, 10, std::nullopt, 0, false, "fixed", 0, -50, -100},
      {"percent scales a credit line", 2, -50, 10, "percent", 0, false, "percent", -10, -45, -90},
      {"tax included ignores the rate", 1, 100, 0, std::nullopt, 8, false, "fixed", 0, 100, 100},
      {"tax included is not rounded", 1, 0.125, 0, std::nullopt, 8, false, "fixed", 0, 0.125, 0.125},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DocLine line = priced_line(c.quantity, c.unit_price);
    line.discount = c.discount;
    line.discount_type = c.discount_type;
    line.tax_rate = c.tax_rate;
    const Json item = UNWRAP(document_line_item(conn(), c.tax_exclusive, line));
    EXPECT_EQ(item["discountType"], c.stored_type);
    EXPECT_EQ(item["discount_type"], c.stored_type);
    EXPECT_DOUBLE_EQ(item["discountAmount"].get<double>(), c.discount_amount);
    EXPECT_EQ(item["discount_amount"], item["discountAmount"]);
    EXPECT_DOUBLE_EQ(item["price"].get<double>(), c.price);
    EXPECT_EQ(item["unit_price"], item["price"]);
    EXPECT_DOUBLE_EQ(item["total"].get<double>(), c.total);
    EXPECT_EQ(item["lineTotal"], item["total"]);
    EXPECT_EQ(item["tax_exclusive"], c.tax_exclusive);
  }
}

// Compares the whole object, so a key added or dropped by document_line_item fails here as well as
// a wrong value. The figures: 3 at 12.5 is 37.5, less 2 is 35.5, and a third of that is the price.
// The rate of 8 is written but not added, as tax_exclusive is false.
TEST_F(DocumentsLineItem, WritesEveryKeyOfTheLine) {
  DocLine line = priced_line(3, 12.5);
  line.description = "  blue, large \n";
  line.sku = "W-1";
  line.unit = " pcs ";
  line.tax_id = "tax-1";
  line.tax_rate = 8;
  line.discount = 2;
  const Json free_line = UNWRAP(document_line_item(conn(), false, line));
  const Json expected = Json::parse(R"({
    "productId": null, "productName": "Widget", "name": "Widget", "description": "blue, large",
    "sku": "W-1", "quantity": 3.0, "displayQuantity": 3.0, "unitName": " pcs ", "unit": " pcs ",
    "baseUnit": " pcs ", "unitPrice": 12.5, "originalPrice": 12.5, "original_price": 12.5,
    "price": 11.833333333333334, "unit_price": 11.833333333333334, "discount": 2.0,
    "discountType": "fixed", "discount_type": "fixed", "discountAmount": 2.0, "discount_amount": 2.0,
    "taxId": "tax-1", "tax_id": "tax-1", "tax_rate": 8.0, "taxRate": 8.0, "total": 35.5,
    "lineTotal": 35.5, "tax_exclusive": false})");
  EXPECT_EQ(free_line, expected);

  // A product line takes its tax from the product: the picked tax is kept only as tax_id.
  line.product_id = "not-kept";
  line.description = "   ";
  const Json product_line = UNWRAP(document_line_item(conn(), false, line));
  EXPECT_TRUE(product_line["taxId"].is_null());
  EXPECT_EQ(product_line["tax_id"], "tax-1");
  EXPECT_EQ(product_line["productId"], "not-kept");
  EXPECT_TRUE(product_line["description"].is_null());

  // nlohmann keeps an infinite double as a number in memory and turns it into null only when
  // dumping, so is_null shows that document_line_item writes the null itself.
  DocLine bare = priced_line(1, std::numeric_limits<double>::infinity());
  const Json infinite = UNWRAP(document_line_item(conn(), true, bare));
  EXPECT_TRUE(infinite["unitPrice"].is_null());
  EXPECT_TRUE(infinite["sku"].is_null());
  EXPECT_TRUE(infinite["unit"].is_null());
  EXPECT_TRUE(infinite["tax_id"].is_null());
}

class DocumentsSellingUnits : public StoreTest {
 protected:
  void keep_product(const std::string& id, Json selling_units, std::optional<std::string> base_unit = "pcs") {
    Json product = {{"id", id}, {"business_id", "b1"}, {"name", "Soap"}, {"selling_units", std::move(selling_units)}};
    if (base_unit) product["base_unit"] = *base_unit;
    ASSERT_TRUE(upsert_row(conn(), "cloud_products", product).has_value());
  }
  Json item_for(const std::string& product_id, std::optional<std::string> unit, double quantity = 2,
                double unit_price = 60) {
    DocLine line = priced_line(quantity, unit_price);
    line.product_id = product_id;
    line.unit = std::move(unit);
    return UNWRAP(document_line_item(conn(), false, line));
  }
  // A null size leaves baseQty out of the unit, so the case without a size tests a missing key.
  // The price is always set here, because a unit without one does not count as a unit of the
  // product.
  static Json unit(const char* name, Json base_qty, double price = 60) {
    Json u = {{"id", std::string("u-") + name}, {"name", name}, {"price", price}};
    if (!base_qty.is_null()) u["baseQty"] = std::move(base_qty);
    return u;
  }
};

// The product says a Box is 12 pcs, and the line asks for 2 at 60. The stored quantity and unit
// price move to the base unit, 2 * 12 = 24 and 60 / 12 = 5, while price, originalPrice and
// displayQuantity stay per box. Both ways make the same total: 24 * 5 = 2 * 60 = 120.
TEST_F(DocumentsSellingUnits, LineInALargerUnitIsKeptInBaseUnits) {
  keep_product("p1", Json::array({unit("Box", 12)}));
  const Json item = item_for("p1", "box");
  EXPECT_EQ(item["quantity"], 24.0);
  EXPECT_EQ(item["unitPrice"], 5.0);
  EXPECT_EQ(item["displayQuantity"], 2.0);
  EXPECT_EQ(item["unit"], "box");
  EXPECT_EQ(item["unitName"], "pcs");
  EXPECT_EQ(item["baseUnit"], "pcs");
  EXPECT_EQ(item["baseUnitQty"], 12.0);
  EXPECT_EQ(item["price"], 60.0);
  EXPECT_EQ(item["originalPrice"], 60.0);
  EXPECT_EQ(item["total"], 120.0);
  EXPECT_EQ(item["sellingUnit"], Json::parse(R"({"name":"box","baseQty":12.0,"price":60.0})"));

  // The unit is matched trimmed, and named in the selling unit as typed but trimmed.
  const Json spaced = item_for("p1", "  BOX ");
  EXPECT_EQ(spaced["quantity"], 24.0);
  EXPECT_EQ(spaced["unit"], "  BOX ");
  EXPECT_EQ(spaced["sellingUnit"]["name"], "BOX");
}

// Each product here gives a reason not to convert, and document_line_item then falls back to the
// line as typed, without an error. Sizes of one, zero or less, a missing size, no matching name
// and a list of the wrong shape end the same way, and so does an id with no row.
TEST_F(DocumentsSellingUnits, LinesThatStayAsTyped) {
  keep_product("one", Json::array({unit("Box", 1)}));
  keep_product("zero", Json::array({unit("Box", 0)}));
  keep_product("negative", Json::array({unit("Box", -3)}));
  keep_product("no-size", Json::array({unit("Box", nullptr)}));
  // The next double above 1. It still counts as one base unit, so the size is compared with some
  // tolerance and not by a bare greater-than-one test.
  keep_product("near-one", Json::array({unit("Box", 1.0 + std::numeric_limits<double>::epsilon())}));
  keep_product("other-unit", Json::array({unit("Crate", 12)}));
  keep_product("no-units", nullptr);
  keep_product("units-not-array", Json{{"name", "Box"}, {"baseQty", 12}});
  struct Case {
    const char* product;
    std::optional<std::string> unit;
  };
  const Case cases[] = {
      {"one", "box"},      {"zero", "box"},         {"negative", "box"}, {"no-size", "box"},
      {"near-one", "box"}, {"other-unit", "box"},   {"no-units", "box"}, {"units-not-array", "box"},
      {"not-kept", "box"}, {"one", "   "},          {"one", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " / " + c.unit.value_or("(no unit)"));
    const Json item = item_for(c.product, c.unit);
    EXPECT_EQ(item["quantity"], 2.0);
    EXPECT_EQ(item["unitPrice"], 60.0);
    EXPECT_EQ(item["unitName"], c.unit ? Json(*c.unit) : Json(nullptr));
    EXPECT_FALSE(item.contains("baseUnitQty"));
    EXPECT_FALSE(item.contains("sellingUnit"));
  }
  // Without a product the store is never asked.
  DocLine free_line = priced_line(2, 60);
  free_line.unit = "box";
  EXPECT_FALSE(UNWRAP(document_line_item(conn(), false, free_line)).contains("sellingUnit"));
}

TEST_F(DocumentsSellingUnits, FirstUnitOfTheNameDecides) {
  keep_product("p1", Json::array({unit("Box", 12), unit("box", 6)}));
  EXPECT_EQ(item_for("p1", "box")["baseUnitQty"], 12.0);
  // A first unit of one base unit is not passed over for a later one of the same name.
  keep_product("p2", Json::array({unit("Box", 1), unit("box", 6)}));
  EXPECT_FALSE(item_for("p2", "box").contains("baseUnitQty"));
  // A unit the product cannot sell by (no price) is not one of its units at all.
  keep_product("p3", Json::array({Json{{"name", "Box"}, {"baseQty", 12}}, unit("box", 6)}));
  EXPECT_EQ(item_for("p3", "box")["baseUnitQty"], 6.0);
}

// The size alone is enough to convert, so 2 boxes still become 24. There is just no name for what
// the 24 counts, and the two keys that would hold it are null.
TEST_F(DocumentsSellingUnits, ProductWithoutBaseUnitGivesNullUnitNames) {
  keep_product("p1", Json::array({unit("Box", 12)}), std::nullopt);
  const Json item = item_for("p1", "Box");
  EXPECT_EQ(item["quantity"], 24.0);
  EXPECT_TRUE(item["unitName"].is_null());
  EXPECT_TRUE(item["baseUnit"].is_null());
  EXPECT_EQ(item["unit"], "Box");
}

TEST_F(DocumentsSellingUnits, UnreadableProductFailsTheLineAndTheDocument) {
  keep_product("p1", Json::array({unit("Box", 12)}));
  // SQLite takes this nesting, the row reader refuses it: a row that cannot be read.
  const std::string too_deep = std::string(200, '[') + std::string(200, ']');
  ASSERT_TRUE(conn().execute("INSERT INTO cloud_products (id, data) VALUES ('bad', ?1)", {too_deep}).has_value());
  DocLine good = priced_line(2, 60);
  good.product_id = "p1";
  good.unit = "box";
  DocLine bad = good;
  bad.product_id = "bad";
  DocLine free_line = priced_line(1, 5);

  auto single = document_line_item(conn(), false, bad);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error().kind, StoreError::Kind::Json);
  // Without a unit the product is not read, so the damaged row does not matter.
  DocLine bad_without_unit = bad;
  bad_without_unit.unit.reset();
  EXPECT_TRUE(document_line_item(conn(), false, bad_without_unit).has_value());

  const std::vector<DocLine> lines = {good, free_line, bad, free_line};
  // next_document_line_item takes lines off the front of this span as it goes. It has also taken
  // the failing one, the third of four, when it stops, so 4 - 3 = 1 is left.
  std::span<const DocLine> unread(lines);
  // An empty item ends the loop and cannot say why; this is where the reason is left. It has to be
  // looked at after the loop, or a list cut short would pass for a complete one.
  std::optional<StoreError> failure;
  std::vector<Json> built;
  while (auto item = next_document_line_item(unread, false, conn(), failure)) built.push_back(std::move(*item));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, StoreError::Kind::Json);
  EXPECT_EQ(built.size(), 2u);
  EXPECT_EQ(unread.size(), 1u);  // the loop ended at the failing line

  auto all = document_line_items(conn(), false, lines);
  ASSERT_FALSE(all.has_value());
  EXPECT_EQ(all.error().kind, StoreError::Kind::Json);

  const std::vector<DocLine> fine = {good, free_line};
  const auto items = UNWRAP(document_line_items(conn(), false, fine));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["quantity"], 24.0);
  EXPECT_EQ(items[1]["unitPrice"], 5.0);
}

using DocumentsNumbering = StoreTest;

TEST_F(DocumentsNumbering, HighestNumberBehindAPrefix) {
  int n = 0;
  const auto keep = [&](const char* table, const char* business, const char* key, Json value) {
    Json row = {{"id", "r" + std::to_string(++n)}, {"business_id", business}, {key, std::move(value)}};
    ASSERT_TRUE(upsert_row(conn(), table, row).has_value());
  };
  // For b1 just two of these count: INV-0007 as 7 and INV0012, without the dash, as 12. The rest
  // fail on what follows the prefix, such as a letter, a sign, a blank, a second dash or nothing,
  // or on the lower-case prefix, or on having 16 digits.
  for (const char* number : {"INV-0007", "INV0012", "INV-12a", "INV-", "INVOICE-3", "INV-1234567890123456", "INV--5",
                             "inv-0099", "INV-+8", "INV- 9"}) {
    keep("cloud_invoices", "b1", "invoice_number", number);
  }
  keep("cloud_invoices", "b1", "invoice_number", 500);
  keep("cloud_invoices", "b2", "invoice_number", "INV-0400");
  EXPECT_EQ(UNWRAP(highest_number_with_prefix(conn(), "b1", "cloud_invoices", "invoice_number", "INV")), 12u);
  EXPECT_EQ(UNWRAP(highest_number_with_prefix(conn(), "b2", "cloud_invoices", "invoice_number", "INV")), 400u);
  EXPECT_EQ(UNWRAP(highest_number_with_prefix(conn(), "b3", "cloud_invoices", "invoice_number", "INV")), 0u);

  // Fifteen digits still count where sixteen did not, and the value is far past 32 bits. Read with
  // an empty prefix, the same text begins with letters and so gives 0.
  keep("cloud_installment_bills", "b1", "bill_number", "INV-123456789012345");
  EXPECT_EQ(UNWRAP(highest_number_with_prefix(conn(), "b1", "cloud_installment_bills", "bill_number", "INV")),
            123456789012345u);
  // An empty prefix reads the whole number.
  EXPECT_EQ(UNWRAP(highest_number_with_prefix(conn(), "b1", "cloud_installment_bills", "bill_number", "")), 0u);

  // SQL cannot bind a table name as a parameter, so the name has to be checked against the tables
  // the store knows. An unknown one is refused with a sentence that repeats it.
  auto refused = highest_number_with_prefix(conn(), "b1", "invoices; DROP TABLE meta", "invoice_number", "INV");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "invoices; DROP TABLE meta is not a table this app keeps");
}

// The values in an expected link are id, number, status, total, currency, date and deleted. A
// field of the wrong JSON type is treated as absent and not converted, so the text "90" gives no
// total.
TEST(DocumentsLinks, PlanAndSaleHeaders) {
  struct Case {
    const char* what;
    Json row;
    DocumentLink expected;
  };
  // The number is plan_code, else reference; the date is start_date, else created_at. A plan's
  // currency is left empty even when the row has one, as in the first case. A missing id becomes
  // an empty text, since id, unlike number, is not optional.
  const Case plans[] = {
      {"code and start date",
       Json::parse(R"({"id":"pl1","plan_code":"PLN-1","reference":"R","status":"active","grand_total":1200,
                       "start_date":"2024-05-01","created_at":"2024-04-30T10:00:00Z","currency":"USD"})"),
       {"pl1", "PLN-1", "active", 1200.0, std::nullopt, "2024-05-01", false}},
      {"reference when there is no code",
       Json::parse(R"({"id":"pl2","reference":"REF-9","created_at":"2024-04-30T10:00:00Z"})"),
       {"pl2", "REF-9", std::nullopt, std::nullopt, std::nullopt, "2024-04-30T10:00:00Z", false}},
      {"numeric code and no reference",
       Json::parse(R"({"id":"pl3","plan_code":17,"grand_total":"90","start_date":5})"),
       {"pl3", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}},
      {"empty row", Json::object(), {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}},
  };
  for (const auto& c : plans) EXPECT_EQ(plan_header_row(c.row), c.expected) << c.what;

  const Case sales[] = {
      {"till sale",
       Json::parse(R"({"id":"t1","transaction_number":"T-0042","status":"completed","total":55.5,"currency":"MVR",
                       "created_at":"2024-05-02T08:00:00Z","start_date":"x"})"),
       {"t1", "T-0042", "completed", 55.5, "MVR", "2024-05-02T08:00:00Z", false}},
      {"wrong types", Json::parse(R"({"id":7,"transaction_number":42,"total":"55","currency":null})"),
       {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}},
  };
  for (const auto& c : sales) EXPECT_EQ(sale_header_row(c.row), c.expected) << c.what;
}

// customer_bill_row hands the row back when both the business and the customer match and gives
// nothing otherwise, so a caller has one check for a missing and a foreign bill.
TEST(DocumentsFilters, CustomerBillAndLiveDocument) {
  const Json bill = {{"business_id", "b1"}, {"customer_id", "c1"}};
  EXPECT_EQ(customer_bill_row(bill, "b1", "c1"), bill);
  const std::vector<Json> foreign = {
      Json{{"business_id", "b2"}, {"customer_id", "c1"}}, Json{{"business_id", "b1"}, {"customer_id", "c2"}},
      Json{{"business_id", "b1"}},                        Json{{"business_id", "b1"}, {"customer_id", 1}},
      Json{{"business_id", "B1"}, {"customer_id", "c1"}},
  };
  for (const auto& row : foreign) EXPECT_FALSE(customer_bill_row(row, "b1", "c1").has_value()) << row.dump();
  EXPECT_FALSE(customer_bill_row(std::nullopt, "b1", "c1").has_value());

  struct Case {
    Json row;
    bool live;
  };
  // Only the exact text cancelled ends a document by status. A deleted_at of text, even an empty
  // one, means deleted, while null and a number do not.
  const Case cases[] = {
      {Json{{"status", "sent"}}, true},
      {Json{{"status", "Cancelled"}}, true},
      {Json{{"deleted_at", nullptr}}, true},
      {Json{{"deleted_at", 17}}, true},
      {Json{{"status", "cancelled"}}, false},
      {Json{{"deleted_at", "2024-05-01T00:00:00Z"}}, false},
      {Json{{"deleted_at", ""}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(live_document_row(c.row).has_value(), c.live) << c.row.dump();
  EXPECT_FALSE(live_document_row(std::nullopt).has_value());
}

TEST(DocumentsText, TrimmedCopyAndDayComparison) {
  EXPECT_EQ(trimmed_copy("\u00A0 INV-7 \t"), "INV-7");
  EXPECT_EQ(trimmed_copy("   "), "");

  struct Case {
    const char* day;
    const char* date;
    bool before;
  };
  // True means that the date falls before the day. Dates written year first with fixed widths sort
  // as text in time order, and a time behind the same day only makes the text longer, so it is not
  // before. An empty date would sort first but is answered with false.
  const Case cases[] = {
      {"2024-05-15", "2024-05-14", true},
      {"2024-05-15", "2024-05-15", false},
      {"2024-05-15", "2024-05-15T23:59:59Z", false},
      {"2024-05-15", "2024-05-14T23:59:59Z", true},
      {"2024-05-15", "2024-05-16", false},
      {"2024-05-15", "2024-05", true},  // a shorter text sorts first
      {"2024-05-15", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_before_day(c.day, c.date), c.before) << c.date;
}

TEST(DocumentsErrors, FixedRefusals) {
  const std::pair<StoreError, const char*> cases[] = {
      {missing_payment_invoice_error(), "That payment's invoice is not here."},
      {missing_move_target_error(), "The invoice to move the payment to was not found."},
      {foreign_bill_error(), "A bill in the payment is not this customer's."},
      {missing_document_error(), "That document is not here."},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.kind, StoreError::Kind::Message);
    EXPECT_EQ(error.text, text);
  }
}

TEST(DocumentsKinds, QuotesAndIssuedInvoices) {
  struct Case {
    const char* row;
    bool quotation;
    bool issued;
  };
  // Either field can make a quote: the type quotation, or one of the statuses quoted, accepted,
  // converted, expired and rejected, even on a row typed invoice. What is no quote counts as
  // issued unless it is draft or cancelled, so a missing status, a number or Draft with a capital
  // all count as issued.
  const Case cases[] = {
      {R"({"type":"quotation","status":"sent"})", true, false},
      {R"({"type":"invoice","status":"quoted"})", true, false},
      {R"({"status":"accepted"})", true, false},
      {R"({"status":"converted"})", true, false},
      {R"({"status":"expired"})", true, false},
      {R"({"status":"rejected"})", true, false},
      {R"({"type":"Quotation"})", false, true},
      {R"({"status":"draft"})", false, false},
      {R"({"status":"cancelled"})", false, false},
      {R"({"status":"sent"})", false, true},
      {R"({"status":"partial"})", false, true},
      {R"({"status":"paid"})", false, true},
      {R"({"status":"overdue"})", false, true},
      {R"({"status":"Draft"})", false, true},
      {R"({"status":5})", false, true},
      {R"({})", false, true},
  };
  for (const auto& c : cases) {
    const Json row = Json::parse(c.row);
    EXPECT_EQ(is_quotation(row), c.quotation) << c.row;
    EXPECT_EQ(is_issued_invoice(row), c.issued) << c.row;
  }
}

TEST(DocumentsKinds, PaymentsOfInvoicesKeepsOrderAndDropsOthers) {
  const std::vector<Json> payments = {
      Json{{"id", "p1"}, {"invoice_id", "i2"}}, Json{{"id", "p2"}, {"invoice_id", "i9"}},
      Json{{"id", "p3"}},                       Json{{"id", "p4"}, {"invoice_id", 1}},
      Json{{"id", "p5"}, {"invoice_id", "i1"}}, Json{{"id", "p6"}, {"invoice_id", "i2"}},
  };
  // The order is that of the payments, not of the ids asked for: p1 for i2 comes before p5 for i1.
  // An invoice may have several payments, so p1 and p6 both stay, and a payment with no invoice id
  // or a number there is dropped.
  const auto kept = payments_of_invoices(payments, {"i1", "i2"});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0]["id"], "p1");
  EXPECT_EQ(kept[1]["id"], "p5");
  EXPECT_EQ(kept[2]["id"], "p6");
  EXPECT_TRUE(payments_of_invoices(payments, {}).empty());
}

}  // namespace
}  // namespace pos::test
