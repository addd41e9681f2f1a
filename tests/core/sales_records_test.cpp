/*
 * Feeds JSON text to the sale readers and compares either the exact error message or the fields of
 * the records that come back. Text goes through parse, the resulting Json goes to a reader, and
 * failure turns the reader's result into a string that the case tables can match. Records may be
 * written as objects with keys or as arrays by position, and both forms are tried. Message wording
 * is compared in full, so rewording an error or reordering a record's fields breaks these tests.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "core/sales/sale_records.hpp"

namespace pos::test {
namespace {

// Bad JSON in a case marks the test as failed and prints the text, then a null Json is returned so
// the remaining cases still run. A reader may then add a second failure about null, so look at the
// parse failure first.
Json parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// A template because the readers return different result types. Success gives a fixed text that
// matches no expected message, so a case that unexpectedly reads shows up as an ordinary mismatch.
template <class R>
std::string failure(const R& r) {
  return r ? std::string("(read fine)") : r.error().message;
}

struct RecordCase {
  const char* json;
  const char* error;
};

// Each record's reader, through the list or optional reader the sale uses for it.
TEST(SalesRecords, LineReaderFailures) {
  // Several rows hold more than one fault and so fix which is reported. In the third, the wrong
  // type of bundleItems wins over the absent lineId. The unit row with both quantity and baseQty
  // is a duplicate because the two keys fill the same field. In array form, five elements stop
  // just before quantity at position 5, and the message quotes the full 18 although seven elements
  // are enough to read a line.
  const RecordCase cases[] = {
      {R"([{"lineId":"l","name":"n","quantity":1,"unit_price":2}])", "missing field `unitPrice`"},
      {R"([{"lineId":"l","unitPrice":1}])", "missing field `name`"},
      {R"([{"bundleItems":5}])", "invalid type: integer `5`, expected a sequence"},
      {R"([{"lineId":"l","name":"n","quantity":"2","unitPrice":1}])", "invalid type: string \"2\", expected f64"},
      {R"([{"lineId":"l","name":"n","quantity":1,"unitPrice":1,"taxRate":null}])",
       "invalid type: null, expected f64"},
      {R"([{"lineId":"l","name":"n","quantity":1,"unitPrice":1,"oversell":null}])",
       "invalid type: null, expected a boolean"},
      {R"([{"lineId":"l","name":"n","quantity":1,"unitPrice":1,"unit":{"name":"Box","quantity":12,"baseQty":12}}])",
       "duplicate field `baseQty`"},
      {R"([{"lineId":"l","name":"n","quantity":1,"unitPrice":1,"unit":{"quantity":12}}])", "missing field `name`"},
      {R"([{"lineId":"l","name":"n","quantity":1,"unitPrice":1,"lineDiscount":{"type":"percent"}}])",
       "missing field `value`"},
      {R"([{"lineId":"l","name":"n","quantity":1,"unitPrice":1,"bundleItems":[{"productId":"p"}]}])",
       "missing field `quantity`"},
      {R"([{"lineId":"l","name":"n","quantity":1,"unitPrice":1,"bundleItems":["p"]}])",
       "invalid type: string \"p\", expected struct BundleItem"},
      {R"([["l", null, "n", null]])", "invalid length 5, expected struct Line with 18 elements"},
      {R"([["l"]])", "invalid length 1, expected struct Line with 18 elements"},
      {R"([["l",null,"n",null,null,1,1,null,null,null,false,null,0,false,false,false,null,null,1]])",
       "invalid length 19, expected fewer elements in array"},
      {R"({"lineId":"l"})", "invalid type: map, expected a sequence"},
      {R"(["line"])", "invalid type: string \"line\", expected struct Line"},
  };
  // EXPECT rather than ASSERT lets the later rows run after a mismatch, and the JSON is printed to
  // show which row failed.
  for (const auto& c : cases) EXPECT_EQ(failure(read_sale_line(parse(c.json))), c.error) << c.json;
}

TEST(SalesRecords, LineDefaultsAndArrayForm) {
  // Three forms in one list: an object with only the required keys plus an unknown one, an array
  // cut off after unitPrice, and an object whose discount is itself an array.
  auto read = read_sale_line(parse(R"([{"lineId":"l1","name":"Tea","quantity":2,"unitPrice":1.5,"unknown":[1,{}]},
      ["l2", null, "Cup", null, null, 2, 1.5],
      {"lineId":"l3","name":"Box","quantity":1,"unitPrice":1,"unit":{"name":"Box","quantity":12},
       "lineDiscount":["percent",10],"bundleItems":[]}])"));
  // Must stop here on failure, since the lines below dereference the result.
  ASSERT_TRUE(read) << read.error().message;
  const Line& a = (*read)[0];
  EXPECT_EQ(a.line_id, "l1");
  EXPECT_EQ(a.quantity, 2.0);
  // Tests presence, not value: a field holding an empty string or list would still make this fail.
  EXPECT_FALSE(a.product_id || a.sku || a.unit || a.price_override || a.line_discount || a.note || a.tax_id ||
               a.inventory_class || a.bundle_items);
  EXPECT_EQ(a.tax_rate, 0.0);
  EXPECT_FALSE(a.oversell || a.tax_exclusive || a.is_auto_discount || a.track_stock);
  const Line& b = (*read)[1];
  EXPECT_EQ(b.name, "Cup");
  EXPECT_EQ(b.unit_price, 1.5);
  const Line& c = (*read)[2];
  ASSERT_TRUE(c.unit);
  // The 12 was sent as quantity and lands in base_qty, while the absent base price falls back to
  // zero.
  EXPECT_EQ(c.unit->base_qty, 12.0);
  EXPECT_EQ(c.unit->base_price, 0.0);
  ASSERT_TRUE(c.line_discount);
  EXPECT_EQ(c.line_discount->type, "percent");
  EXPECT_EQ(c.line_discount->value, 10.0);
  // An empty list is kept apart from an absent one: the first line has no bundle_items, this one
  // has a list with nothing in it.
  ASSERT_TRUE(c.bundle_items);
  EXPECT_TRUE(c.bundle_items->empty());
}

TEST(SalesRecords, TenderFeeDiscountAndCouponReaders) {
  const RecordCase tenders[] = {
      {R"([{"kind":"cash","amount":1}])", "missing field `id`"},
      {R"([{"id":"t","kind":"cash"}])", "missing field `label`"},
      {R"([{"id":"t","kind":"cash","label":"Cash","amount":null}])", "invalid type: null, expected f64"},
      {R"([{"id":"t","kind":"cash","label":"Cash","amount":"100"}])", "invalid type: string \"100\", expected f64"},
      {R"([["t","cash","Cash"]])", "invalid length 3, expected struct Tender with 9 elements"},
      {R"([["t","cash","Cash",1,null,null,null,null,null,null]])",
       "invalid length 10, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"([true])", "invalid type: boolean `true`, expected struct Tender"},
  };
  for (const auto& c : tenders) EXPECT_EQ(failure(read_tender(parse(c.json))), c.error) << c.json;

  // The length reported is the position where a required element was missing, not the element
  // count. [[]] holds nothing yet reports 1, because the id at position 0 may be left out and the
  // description at position 1 may not. A null tax is refused, although an absent one reads as
  // zero.
  const RecordCase fees[] = {
      {R"([{}])", "missing field `description`"},
      {R"([{"description":"Service","amount":5,"tax":null}])", "invalid type: null, expected f64"},
      {R"([{"description":"Service","amount":"5"}])", "invalid type: string \"5\", expected f64"},
      {R"([[]])", "invalid length 1, expected struct FeeLine with 5 elements"},
      {R"([[null,"Service"]])", "invalid length 2, expected struct FeeLine with 5 elements"},
      {R"([[null,"a",1,0,null,1]])", "invalid length 6, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : fees) EXPECT_EQ(failure(read_fee_line(parse(c.json))), c.error) << c.json;

  const RecordCase named[] = {
      {R"([{"description":"Staff"}])", "missing field `type`"},
      {R"([{"description":"Staff","type":"percent","value":"10"}])", "invalid type: string \"10\", expected f64"},
      {R"([["a","b","fixed"]])", "invalid length 3, expected struct NamedDiscount with 4 elements"},
      {R"([[null,"b","fixed",1,2]])", "invalid length 5, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : named) EXPECT_EQ(failure(read_named_discount(parse(c.json))), c.error) << c.json;

  // Coupon and discount are single records, so their JSON has no outer list.
  EXPECT_EQ(failure(read_coupon_use(parse(R"({"code":"SAVE"})"))), "missing field `amount`");
  EXPECT_EQ(failure(read_coupon_use(parse(R"(["SAVE"])"))), "invalid length 1, expected struct CouponUse with 2 elements");
  EXPECT_EQ(failure(read_discount(parse(R"(["percent"])"))), "invalid length 1, expected struct Discount with 2 elements");

  // Only accountId fills the field: account_id is ignored like an unknown key, so the result is
  // the empty string and not "a". The empty string counts as present, and an empty kind is
  // accepted too.
  auto t = read_tender(parse(R"([{"id":"t","kind":"","label":"L","amount":100,"account_id":"a","accountId":""},
                                 ["t2","card","Card",25]])"));
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ((*t)[0].kind, "");
  EXPECT_EQ((*t)[0].amount, 100.0);
  EXPECT_EQ((*t)[0].account_id, std::optional<std::string>(""));
  EXPECT_FALSE((*t)[0].reference || (*t)[0].currency || (*t)[0].exchange_rate || (*t)[0].source_amount);
  EXPECT_EQ((*t)[1].amount, 25.0);

  auto f = read_fee_line(parse(R"([[null,"Delivery",5]])"));
  ASSERT_TRUE(f);
  EXPECT_FALSE((*f)[0].id);
  EXPECT_EQ((*f)[0].amount, 5.0);
  EXPECT_EQ((*f)[0].tax, 0.0);
  EXPECT_FALSE((*f)[0].tax_rate);

  // The type is not checked against a set of known words, so "odd" reads as it stands.
  auto n = read_named_discount(parse(R"([{"description":"A","type":"odd","value":10,"id":null,"x":1},
                                          [null,"B","fixed",2]])"));
  ASSERT_TRUE(n);
  EXPECT_FALSE((*n)[0].id);
  EXPECT_EQ((*n)[0].type, "odd");
  EXPECT_EQ((*n)[1].value, 2.0);

  // Two layers are checked: the read succeeded, and the optional inside it is empty because null
  // means no coupon.
  auto coupon = read_coupon_use(parse("null"));
  ASSERT_TRUE(coupon);
  EXPECT_FALSE(*coupon);
  auto coupon2 = read_coupon_use(parse(R"(["S", 5])"));
  ASSERT_TRUE(coupon2 && *coupon2);
  EXPECT_EQ((*coupon2)->amount, 5.0);
}

TEST(SalesRecords, RepeatedKeyInTheTextIsRefused) {
  // A Json object holds one value per key, so the repeat has to be noted while the text is parsed.
  // Both values are the same here, which shows that the repetition itself is refused.
  auto doc = parse_json_doc(R"([{"description":"A","type":"fixed","type":"fixed","value":1}])");
  ASSERT_TRUE(doc);
  // The context points into doc, so doc must stay alive during the read.
  EXPECT_EQ(failure(read_named_discount(doc->value, ReadContext{&doc->repeated})), "duplicate field `type`");
}

TEST(SalesRecords, SaleInputFailures) {
  // Errors inside a nested line come out unchanged, as in the last row. In the 15-element array,
  // the null at position 13 passes as an absent address, but the null at position 14 is the
  // delivery fee and must be a number.
  const RecordCase cases[] = {
      {R"({})", "missing field `businessId`"},
      {R"({"businessId":"b"})", "missing field `lines`"},
      {R"({"businessId":"b","lines":[]})", "missing field `tenders`"},
      {R"({"business_id":"b","lines":[],"tenders":[]})", "missing field `businessId`"},
      {R"({"businessId":"b","lines":[],"tenders":[],"deliveryFee":null})", "invalid type: null, expected f64"},
      {R"({"businessId":"b","lines":[],"tenders":[],"deliveryFee":"5"})", "invalid type: string \"5\", expected f64"},
      {R"({"businessId":"b","lines":[],"tenders":[],"exchangeRate":"1"})",
       "invalid type: string \"1\", expected f64"},
      {R"({"businessId":"b","lines":[],"tenders":[],"fees":null})", "invalid type: null, expected a sequence"},
      {R"({"businessId":"b","lines":[],"tenders":[],"discounts":null})", "invalid type: null, expected a sequence"},
      {R"({"businessId":"b","lines":[],"tenders":[],"customerName":12})",
       "invalid type: integer `12`, expected a string"},
      {R"({"businessId":null,"lines":[],"tenders":[]})", "invalid type: null, expected a string"},
      // The first bad key in byte order is the one reported; a missing key only after all are read.
      {R"({"businessId":"b","tenders":[],"notes":1,"customerName":2})",
       "invalid type: integer `2`, expected a string"},
      {R"({"businessId":"b","tenders":[],"notes":1})", "invalid type: integer `1`, expected a string"},
      {R"(["b",[]])", "invalid length 2, expected struct SaleInput with 24 elements"},
      {R"(["b",[],[],null,[],null,[],null,null,null,null,null,null,null,null])",
       "invalid type: null, expected f64"},
      {R"(["b",[],[],null,[],null,[],null,null,null,null,null,null,null,0,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 25, expected fewer elements in array"},
      {R"("sale")", "invalid type: string \"sale\", expected struct SaleInput"},
      {R"({"businessId":"b","lines":[{"lineId":"l"}],"tenders":[]})", "missing field `name`"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(read_sale_input(parse(c.json))), c.error) << c.json;
}

TEST(SalesRecords, SaleInputDefaultsAndHeldValues) {
  auto s = read_sale_input(
      parse(R"({"businessId":"b","lines":[],"tenders":[],"creditApprovedBy":"Boss","other":[1,"x",null]})"));
  ASSERT_TRUE(s) << s.error().message;
  // Absent discounts and fees become empty lists, whereas an explicit null for either is an error
  // in the cases above.
  EXPECT_TRUE(s->discounts.empty());
  EXPECT_TRUE(s->fees.empty());
  EXPECT_EQ(s->delivery_fee, 0.0);
  EXPECT_FALSE(s->customer_id || s->customer_name || s->coupon || s->order_discount || s->exchange_rate ||
               s->delivery_address || s->transaction_number || s->credit_approval_pin);
  // The input did send creditApprovedBy as "Boss", yet the field stays empty: the reader does not
  // take the approver from the caller.
  EXPECT_FALSE(s->credit_approved_by);

  auto held = read_sale_input(parse(R"({"businessId":"b","lines":[],"tenders":[],"customerName":"",
      "deliveryFee":5,"exchangeRate":1,"coupon":null,"orderDiscount":null,"deliveryAddress":"Male"})"));
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_EQ(held->customer_name, std::optional<std::string>(""));
  EXPECT_EQ(held->delivery_fee, 5.0);
  EXPECT_EQ(held->exchange_rate, std::optional<double>(1.0));
  // The address is held as raw Json, so a plain string is as good as the object used below.
  EXPECT_EQ(held->delivery_address, std::optional<Json>(Json("Male")));

  // Twenty of the 24 elements are given, and the optional ones at the end may be left off. The
  // address sits at position 13 and the fee at 14.
  auto array = read_sale_input(parse(
      R"(["b",[],[],null,[],null,[],null,null,null,null,null,null,{"road":"x"},0,null,null,null,null,null])"));
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->delivery_address, std::optional<Json>(Json{{"road", "x"}}));
  EXPECT_FALSE(array->exchange_rate);
}

}  // namespace
}  // namespace pos::test
