// The manual delivery input record: both JSON forms and their refusals, word for word.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/sales/manual_delivery.hpp"
#include "core/json/json_doc.hpp"

namespace pos::test {
namespace {

// Hands JSON values to read_manual_delivery and compares the record, or the exact refusal, that
// comes back. The object cases start from a fresh minimal() and add, replace or remove keys, which
// ties a refusal to the key that was changed. The array form is read by place instead of by name,
// with 20 places. A repeated key is reported through the ReadContext that goes along with the
// parsed document.
Json minimal() { return {{"businessId", "b1"}, {"items", Json::array({{{"sku", "A"}}})}, {"deliveryAddress", nullptr}}; }

TEST(ManualDeliveryRecord, ReadsTheObjectForm) {
  auto d = read_manual_delivery(minimal());
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(d->business_id, "b1");
  EXPECT_EQ(d->items, (std::vector<Json>{{{"sku", "A"}}}));
  // A null address counts as given; the next test shows that leaving the key out is refused.
  EXPECT_TRUE(d->delivery_address.is_null());
  EXPECT_FALSE(d->notes || d->number || d->minutes || d->shipping_label_data);
  EXPECT_FALSE(d->open_to_all);

  Json full = minimal();
  // An empty number stays a present, empty string and is not turned into an absent one.
  full["number"] = "";
  full["minutes"] = 45;
  full["openToAll"] = true;
  full["shippingLabelData"] = {{"weight", 2}};
  // Key names are matched by case: "Notes" is an unknown key, passed over without an error, and
  // notes stays unset.
  full["Notes"] = "ignored";
  full["deliveryAddress"] = {{"island", "Male"}};
  d = read_manual_delivery(full);
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(d->number, std::optional<std::string>(""));
  EXPECT_EQ(d->minutes, std::optional<std::int64_t>(45));
  EXPECT_TRUE(d->open_to_all);
  EXPECT_EQ(d->shipping_label_data, std::optional<Json>(Json{{"weight", 2}}));
  EXPECT_FALSE(d->notes);
  EXPECT_EQ(d->delivery_address["island"], "Male");
}

TEST(ManualDeliveryRecord, RefusesWithTheReadersWords) {
  struct Case {
    const char* name;
    Json value;
    std::string message;
  };
  auto with = [](const char* key, Json v) {
    Json o = minimal();
    o[key] = std::move(v);
    return o;
  };
  // One element more than the 20 places. Places 0, 4 and 18 get a string, a list and a boolean so
  // that the length is what is left to refuse.
  auto too_long = [] {
    Json a(std::vector<Json>(21, nullptr));
    a[0] = "b1";
    a[4] = Json::array();
    a[18] = false;
    return a;
  };
  Json no_address = minimal();
  no_address.erase("deliveryAddress");
  // For a short array the length in the message is the place of the first required element that is
  // missing, not the array's size: ["b1", null] has two elements but is refused with 4, the place
  // of the items. With items at place 4 the address is next, hence 5. Where several fields are
  // missing, one is named: businessId before items.
  const std::vector<Case> cases = {
      {"address missing", no_address, "missing field `deliveryAddress`"},
      {"business and items missing", Json{{"deliveryAddress", 1}}, "missing field `businessId`"},
      {"fractional minutes", with("minutes", 45.5), "invalid type: floating point `45.5`, expected i64"},
      {"text minutes", with("minutes", "45"), "invalid type: string \"45\", expected i64"},
      {"null openToAll", with("openToAll", nullptr), "invalid type: null, expected a boolean"},
      {"null items", with("items", nullptr), "invalid type: null, expected a sequence"},
      {"empty array", Json::array(), "invalid length 0, expected struct ManualDelivery with 20 elements"},
      {"array without items", Json::array({"b1", nullptr}), "invalid length 4, expected struct ManualDelivery with 20 elements"},
      {"array without address", Json::array({"b1", nullptr, nullptr, nullptr, Json::array()}),
       "invalid length 5, expected struct ManualDelivery with 20 elements"},
      {"array too long", too_long(), "invalid length 21, expected fewer elements in array"},
      {"a string", "delivery", "invalid type: string \"delivery\", expected struct ManualDelivery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = read_manual_delivery(c.value);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message, c.message);
  }
}

TEST(ManualDeliveryRecord, ReadsTheArrayFormAndRefusesARepeatedKey) {
  // The places used here are 0 business, 1 invoice, 4 items, 5 address and 6 notes. The array may
  // stop after the address, since the later places fall back to their defaults, such as false for
  // open_to_all.
  Json a = Json::array({"b1", "inv1", nullptr, nullptr, Json::array({1}), "addr", "leave at door"});
  auto d = read_manual_delivery(a);
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(d->invoice_id, std::optional<std::string>("inv1"));
  EXPECT_EQ(d->notes, std::optional<std::string>("leave at door"));
  EXPECT_FALSE(d->open_to_all);

  // This has to start from text, because a Json object holds one value per key and the second
  // notes would be lost.
  auto doc = parse_json_doc(R"({"businessId":"b1","items":[],"deliveryAddress":null,"notes":"a","notes":"b"})");
  ASSERT_TRUE(doc.has_value());
  // The context points into doc, so doc must outlive the call.
  auto twice = read_manual_delivery(doc->value, ReadContext{&doc->repeated});
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message, "duplicate field `notes`");
}

}  // namespace
}  // namespace pos::test
