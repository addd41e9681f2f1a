// The records a quote or invoice arrives in, and the payment and reminder records: what they take,
// their defaults and the exact texts of what they refuse.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/document_input.hpp"
#include "core/documents/document_marks.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/json_doc.hpp"

namespace pos {
namespace {

// A complete input as text with `line` as its only line and `extra` members added.
std::string input_text(const std::string& line, const std::string& extra = "") {
  // `line` is pasted in as raw JSON, so a case can pass an array, a string or a broken record. The
  // required keys are already there, so a refusal comes from `line` or `extra`. The comma is added
  // only when there is an `extra`, since a trailing one would not parse.
  return R"({"businessId":"b1","kind":"invoice","lines":[)" + line + "]" + (extra.empty() ? "" : "," + extra) + "}";
}

// A line with just the required fields, so that cases about other members are not refused because
// of it.
constexpr const char* kLine = R"({"name":"Tea","quantity":2,"unitPrice":150})";

// Reads `text` as the reader of T does for a command, repeated keys known.
template <class T>
std::expected<T, JsonError> read_text(const std::string& text) {
  // A parsed object holds one value per key, so repeats would be lost; the parser reports them
  // separately and the reader decides whether they matter.
  auto doc = parse_json_doc(text);
  // Broken JSON comes back as the same error type as a refused field, so callers check one result.
  if (!doc) return std::unexpected(doc.error());
  return T::json_reader().read(doc->value, doc->repeated);
}

// The messages are compared as whole strings, so any change of wording, field name or element
// count in the readers shows up here.
TEST(DocumentRecords, RefusalsNameWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  // For arrays, the length in the message is the position of the first required value that is
  // missing. ["p1","Tea"] gives 4 because positions 2 and 3 may be absent and quantity at 4 may
  // not; [] gives 1 because product id at 0 is optional and name is not. name and productName fill
  // the same field, so giving both is a duplicate. An unknown key such as unit_price is skipped,
  // and the refusal is then for the missing unitPrice.
  const std::vector<Case> cases = {
      {R"(["d1"])", "invalid length 1, expected struct DocumentInput with 36 elements"},
      {R"("invoice")", "invalid type: string \"invoice\", expected struct DocumentInput"},
      {R"({"kind":"quote","lines":[]})", "missing field `businessId`"},
      {R"({"businessId":"b1","lines":[]})", "missing field `kind`"},
      {R"({"businessId":"b1","kind":"quote","lines":{}})", "invalid type: map, expected a sequence"},
      {input_text(R"(["p1","Tea"])"), "invalid length 4, expected struct DocLine with 11 elements"},
      {input_text("[]"), "invalid length 1, expected struct DocLine with 11 elements"},
      {input_text(R"(["p1","Tea",null,null,2,150,0,null,null,0,"box","x"])"),
       "invalid length 12, expected fewer elements in array"},
      {input_text(R"({"name":"Tea","productName":"Tea","quantity":1,"unitPrice":1})"), "duplicate field `name`"},
      {input_text(R"({"quantity":1,"unitPrice":1})"), "missing field `name`"},
      {input_text(R"({"name":"Tea","quantity":1,"unit_price":5})"), "missing field `unitPrice`"},
      {input_text(R"({"name":"Tea","quantity":"2","unitPrice":5})"), "invalid type: string \"2\", expected f64"},
      {input_text(R"({"name":"Tea","quantity":1,"unitPrice":5,"discount":null})"), "invalid type: null, expected f64"},
      {input_text(R"({"name":"Tea","quantity":1,"unitPrice":5,"sku":7})"), "invalid type: integer `7`, expected a string"},
      {input_text(R"("Tea")"), "invalid type: string \"Tea\", expected struct DocLine"},
      {input_text(kLine, R"("discount":null)"), "invalid type: null, expected f64"},
      {input_text(kLine, R"("shippingFee":null)"), "invalid type: null, expected f64"},
      {input_text(kLine, R"("recurring":{"enabled":true,"day":5.0})"),
       "invalid type: floating point `5.0`, expected u32"},
      {input_text(kLine, R"("recurring":{"enabled":true,"day":-1})"), "invalid value: integer `-1`, expected u32"},
      {input_text(kLine, R"("recurring":{"enabled":"yes","day":1})"),
       "invalid type: string \"yes\", expected a boolean"},
      {input_text(kLine, R"("recurring":[])"), "invalid length 0, expected struct Recurring with 2 elements"},
      {input_text(kLine, R"("plan":{"planId":"p1"})"), "missing field `component`"},
      {input_text(kLine, R"("plan":"p1")"), "invalid type: string \"p1\", expected struct PlanLink"},
      {input_text(kLine, R"("issueDate":20250101)"), "invalid type: integer `20250101`, expected a string"},
  };
  for (const auto& c : cases) {
    auto read = read_text<DocumentInput>(c.text);
    // Stops at the first case that reads successfully, since there would be no error to look at on
    // the next line.
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message, c.error) << c.text;
  }

  // 37 values: one too many.
  // Null stands for an absent field at each position, except the two figures that refuse it.
  Json long_form = Json::array({nullptr, "b1", "invoice", Json::array({Json::parse(kLine)})});
  while (long_form.size() < 37) long_form.push_back(long_form.size() == 20 || long_form.size() == 22 ? Json(0) : Json());
  // An array has no keys that could repeat, so the reader is called without the list of repeats.
  // Every value up to the 36th is acceptable, so only the extra one can cause the refusal.
  auto too_long = DocumentInput::json_reader().read(long_form);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message, "invalid length 37, expected fewer elements in array");

  // The command's own wrapping names the argument and the command.
  auto wrapped = take_argument<DocumentInput>("save_document", "input", Json{{"input", Json::array({"d1"})}});
  ASSERT_FALSE(wrapped.has_value());
  // The text after the prefix is the same refusal the reader gave for ["d1"] in the first case
  // above.
  EXPECT_EQ(wrapped.error().message,
            "invalid args `input` for command `save_document`: invalid length 1, expected struct DocumentInput with 36 "
            "elements");
}

TEST(DocumentRecords, DefaultsAndArrayForms) {
  // The smallest record: three fields, every other one at its default.
  auto small = read_text<DocumentInput>(input_text(R"({"productName":"Tea","quantity":2,"unitPrice":150})"));
  // The line used productName, so this also shows that the alternative key is accepted when it
  // stands alone.
  ASSERT_TRUE(small.has_value()) << small.error().message;
  EXPECT_FALSE(small->id);
  EXPECT_EQ(small->discount, 0);
  EXPECT_EQ(small->shipping_fee, 0);
  EXPECT_FALSE(small->is_quote());
  // Guards the access to lines[0] below.
  ASSERT_EQ(small->lines.size(), 1u);
  const DocLine& line = small->lines[0];
  EXPECT_EQ(line.name, "Tea");
  EXPECT_EQ(line.quantity, 2.0);
  EXPECT_EQ(line.unit_price, 150.0);
  EXPECT_EQ(line.discount, 0);
  EXPECT_EQ(line.tax_rate, 0);
  // Left-out text fields stay unset and do not become empty strings, while the figures above start
  // at 0.
  EXPECT_FALSE(line.product_id || line.sku || line.unit || line.description || line.tax_id || line.discount_type);

  // A line as an array of six values; the record as an array of 36; nested records as arrays.
  Json whole = Json::array({"d1", "b1", "Quote", Json::array({Json::array({"p1", "Tea", nullptr, nullptr, 2, 150})})});
  while (whole.size() < 34) whole.push_back(whole.size() == 20 || whole.size() == 22 ? Json(0) : Json());
  // The padding stops at 34 values, so this one lands at position 34 and the next at 35,
  // completing the 36. A field added to the record before them would shift both.
  whole.push_back(Json::array({true, 31}));  // recurring
  whole.push_back(Json::array());            // delivery with nothing set
  auto positional = DocumentInput::json_reader().read(whole);
  ASSERT_TRUE(positional.has_value()) << positional.error().message;
  EXPECT_EQ(positional->id, "d1");
  EXPECT_FALSE(positional->is_quote());  // "Quote" is not "quote"
  ASSERT_EQ(positional->lines.size(), 1u);
  EXPECT_EQ(positional->lines[0].product_id, "p1");
  // Price is the sixth value of the line; the five after it are left out and take their defaults,
  // so an array may be shorter than the record once its required values are in.
  EXPECT_EQ(positional->lines[0].unit_price, 150.0);
  ASSERT_TRUE(positional->recurring);
  EXPECT_EQ(positional->recurring->day, 31u);
  ASSERT_TRUE(positional->delivery);
  // An empty array is a valid delivery because none of its fields is required, whereas an empty
  // array for recurring is refused in the test above.
  EXPECT_FALSE(positional->delivery->address || positional->delivery->option_id);

  // Null leaves the optional records and the payment methods out; an address object is kept whole.
  auto nulls = read_text<DocumentInput>(input_text(
      kLine, R"("recurring":null,"plan":null,"paymentMethodsConfig":null,"delivery":{"address":{"city":{"atoll":"K"}}})"));
  ASSERT_TRUE(nulls.has_value()) << nulls.error().message;
  EXPECT_FALSE(nulls->recurring || nulls->plan || nulls->payment_methods_config);
  ASSERT_TRUE(nulls->delivery && nulls->delivery->address);
  // The nested city object comes through unchanged; the reader does not flatten or check the
  // address.
  EXPECT_EQ(*nulls->delivery->address, Json::parse(R"({"city":{"atoll":"K"}})"));
}

// The document records keep the last of a repeated key; the payment and reminder records refuse it.
TEST(DocumentRecords, RepeatedKeys) {
  // Repeats are tried at both levels: kind in the record itself and name inside a line.
  auto kept = read_text<DocumentInput>(
      R"({"businessId":"b1","kind":"invoice","kind":"quote","lines":[{"name":"A","name":"B","quantity":1,"unitPrice":1}]})");
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  // Invoice came first and quote last, so the record reads as a quote.
  EXPECT_TRUE(kept->is_quote());
  EXPECT_EQ(kept->lines.at(0).name, "B");

  auto payment = read_text<PaymentInput>(R"({"invoiceId":"i1","amount":5,"amount":6,"method":"cash"})");
  ASSERT_FALSE(payment.has_value());
  // Keeping either 5 or 6 would be a guess about money, so the payment is not read at all.
  EXPECT_EQ(payment.error().message, "duplicate field `amount`");
  // The repeat is refused although both values would be accepted on their own.
  auto reminders =
      read_text<ReminderOptions>(R"({"before_due_days":[3],"after_due_frequency":"daily","after_due_frequency":"weekly"})");
  ASSERT_FALSE(reminders.has_value());
  EXPECT_EQ(reminders.error().message, "duplicate field `after_due_frequency`");
}

TEST(DocumentRecords, PaymentAndReminderRecords) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  // The first case is the smallest payment that reads; the others change one thing each, so the
  // message can be traced to that change.
  const std::vector<Case> payments = {
      {R"({"invoiceId":"i1","amount":5,"method":"cash"})", ""},
      {R"({"invoiceId":"i1","amount":"5","method":"cash"})", "invalid type: string \"5\", expected f64"},
      {R"({"invoiceId":"i1","amount":5})", "missing field `method`"},
      {R"({"invoiceId":"i1","amount":5,"method":"cash","emailReceipt":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : payments) {
    auto read = read_text<PaymentInput>(c.text);
    // Success is turned into an empty string, so accepted and refused inputs share one comparison.
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.text;
  }
  // The days may be left out but may not be null, and each must be a whole number: 3.0 is refused
  // although it equals 3. In the array form the days come first and the frequency second, so [[3]]
  // stops at position 1 with the frequency missing.
  const std::vector<Case> reminders = {
      {R"({"after_due_frequency":"daily"})", ""},
      {R"([[3,7],"weekly"])", ""},
      {R"({"before_due_days":[3]})", "missing field `after_due_frequency`"},
      {R"({"before_due_days":null,"after_due_frequency":"daily"})", "invalid type: null, expected a sequence"},
      {R"({"before_due_days":[3.0],"after_due_frequency":"daily"})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"before_due_days":[3],"after_due_frequency":null})", "invalid type: null, expected a string"},
      {R"([[3]])", "invalid length 1, expected struct ReminderOptions with 2 elements"},
  };
  for (const auto& c : reminders) {
    auto read = read_text<ReminderOptions>(c.text);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.text;
  }
}

}  // namespace
}  // namespace pos
