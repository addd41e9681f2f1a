/*
 * Checks how JSON text becomes the typed lines of sales commands, and the exact words of each
 * refusal listed. A record may come as an object with named keys or as an array with its values in
 * field order. Each case pairs a text with one expected string; `outcome` takes the text through
 * parsing, the reader and a small writer, so successes and refusals are compared alike.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json_doc.hpp"
#include "core/sales/command_lines.hpp"

namespace pos {
namespace {

// Reads `text` with `read` and gives the records written back as JSON, or the reading error.
template <class T>
std::string outcome(std::expected<std::vector<T>, JsonError> (*read)(const Json&, const ReadContext&),
                    std::function<Json(const T&)> write, const std::string& text) {
  auto doc = parse_json_doc(text);
  if (!doc) return "unparsed";
  // A Json object holds one value for a key, so the parsed value alone cannot show that a key came
  // twice. The reader learns it from `repeated`, which has to come from the same parse as the
  // value.
  auto r = read(doc->value, ReadContext{&doc->repeated});
  if (!r) return r.error().message;
  Json out = Json::array();
  for (const T& item : *r) out.push_back(write(item));
  return out.dump();
}

TEST(SalesCommandLines, ReturnLines) {
  // The writer keeps the number types apart: an index dumps as `0`, a quantity, held as a double,
  // as `1.0` even where the text said 1.
  const std::function<Json(const ReturnLine&)> write = [](const ReturnLine& l) {
    return Json::array({l.index, l.quantity});
  };
  // Keys may come in either order, and an unknown one such as `price` is ignored. An index must be
  // written as a whole number, so `1.0` is refused, while a quantity may be an integer.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "[]"},
      {R"([{"index": 0, "quantity": 1}, [3, 0.5]])", "[[0,1.0],[3,0.5]]"},
      {R"([{"quantity": 2, "index": 1, "price": 9}])", "[[1,2.0]]"},
      {R"(null)", "invalid type: null, expected a sequence"},
      {R"([{"index": -1, "quantity": 1}])", "invalid value: integer `-1`, expected usize"},
      {R"([{"index": 1.0, "quantity": 1}])", "invalid type: floating point `1.0`, expected usize"},
      {R"([{"index": "1", "quantity": 1}])", "invalid type: string \"1\", expected usize"},
      {R"([{"index": 1, "quantity": "1"}])", "invalid type: string \"1\", expected f64"},
      {R"([{}])", "missing field `index`"},
      {R"([{"index": 1, "index": 2, "quantity": 1}])", "duplicate field `index`"},
      {R"([[1]])", "invalid length 1, expected struct ReturnLine with 2 elements"},
      {R"([[1, 2, 3]])", "invalid length 3, expected fewer elements in array"},
      {R"([5])", "invalid type: integer `5`, expected struct ReturnLine"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome<ReturnLine>(&read_return_line, write, text), expected) << text;
  }
}

TEST(SalesCommandLines, TextAndNumberPairs) {
  const std::function<Json(const BankOpening&)> bank = [](const BankOpening& b) { return Json::array({b.label, b.amount}); };
  EXPECT_EQ(outcome<BankOpening>(&read_bank_opening, bank, R"([["BML", 250]])"), R"([["BML",250.0]])");
  // In an array the place decides the field, so a swapped pair fails at its first value.
  EXPECT_EQ(outcome<BankOpening>(&read_bank_opening, bank, R"([[250, "BML"]])"),
            "invalid type: integer `250`, expected a string");
  EXPECT_EQ(outcome<BankOpening>(&read_bank_opening, bank, R"([{"label": null, "amount": 1}])"),
            "invalid type: null, expected a string");

  const std::function<Json(const EditLine&)> edit = [](const EditLine& e) { return Json::array({e.product_id, e.quantity}); };
  EXPECT_EQ(outcome<EditLine>(&read_edit_line, edit, R"([{"productId": "p", "quantity": 2, "price": 5}])"),
            R"([["p",2.0]])");
  EXPECT_EQ(outcome<EditLine>(&read_edit_line, edit, R"([{"quantity": 2}])"), "missing field `productId`");

  const std::function<Json(const Allocation&)> alloc = [](const Allocation& a) { return Json::array({a.invoice_id, a.amount}); };
  EXPECT_EQ(outcome<Allocation>(&read_allocation, alloc, R"([{"invoiceId": "i1", "amount": 10.5}])"),
            R"([["i1",10.5]])");
  EXPECT_EQ(outcome<Allocation>(&read_allocation, alloc, R"([["i1"]])"),
            "invalid length 1, expected struct Allocation with 2 elements");
}

TEST(SalesCommandLines, KitchenItems) {
  const std::function<Json(const KotItem&)> write = [](const KotItem& k) {
    return Json::array({k.name, k.quantity, k.note ? Json(*k.note) : Json(nullptr), k.tag ? Json(*k.tag) : Json(nullptr)});
  };
  // An array may leave off the note and the tag, and a null holds the note's place when only a tag
  // is given. One value is too few, though the message counts all four fields.
  const std::pair<const char*, const char*> cases[] = {
      {R"([["Tea", 2]])", R"([["Tea",2.0,null,null]])"},
      {R"([["Tea", 2, "no sugar"]])", R"([["Tea",2.0,"no sugar",null]])"},
      {R"([["Tea", 2, null, "T4"]])", R"([["Tea",2.0,null,"T4"]])"},
      {R"([["Tea", 2, null, "T4", 5]])", "invalid length 5, expected fewer elements in array"},
      {R"([["Tea"]])", "invalid length 1, expected struct KotItem with 4 elements"},
      {R"([{"name": "Tea", "quantity": 1, "note": null}])", R"([["Tea",1.0,null,null]])"},
      {R"([{"name": "Tea", "quantity": 1, "tag": "a", "tag": "b"}])", "duplicate field `tag`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome<KotItem>(&read_kot_item, write, text), expected) << text;
}

}  // namespace
}  // namespace pos
