// The attachment target record and the small command records: reading with the reader kit's
// exact refusals, writing every key, and round trips.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/books/attachment_target.hpp"
#include "app/records/small_records.hpp"
#include "cloud/auth/tokens.hpp"
#include "core/json/json_doc.hpp"

namespace pos::test {
namespace {

// A parsed Json object holds one value per key, so a repeated key would be gone before the reader
// saw it. parse_json_doc notes the repeats, and the context hands them on by pointer, which is why
// doc has to outlive the read.
std::string read_error(const char* text) {
  auto doc = parse_json_doc(text);
  EXPECT_TRUE(doc.has_value()) << text;
  auto r = deserialize_target(doc->value, ReadContext{&doc->repeated});
  EXPECT_FALSE(r.has_value()) << text;
  // An unexpected success gives an empty text, which then fails the caller's comparison as well.
  return r ? std::string() : r.error().message;
}

// Reads without a list of repeated keys. After a failure it returns a default Target so that the
// remaining checks still run.
Target read_ok(const char* text) {
  auto r = deserialize_target(Json::parse(text));
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  return r ? *r : Target{};
}

TEST(RecordsTarget, Reads) {
  using T = Target;
  // For paymentId a missing key and a null mean the same, no payment.
  EXPECT_EQ(read_ok(R"({"kind":"bill","id":"b1"})"), T(T::Bill{"b1", std::nullopt}));
  EXPECT_EQ(read_ok(R"({"kind":"bill","id":"b1","paymentId":null})"), T(T::Bill{"b1", std::nullopt}));
  EXPECT_EQ(read_ok(R"({"kind":"bill","id":"b1","paymentId":"p"})"), T(T::Bill{"b1", "p"}));
  // paidAt falls back to an empty text when the key is missing, although a null there is refused.
  // Index 0 is a real position and must not be read as none.
  EXPECT_EQ(read_ok(R"({"kind":"sale_payment","id":"s"})"), T(T::SalePayment{"s", "", std::nullopt}));
  EXPECT_EQ(read_ok(R"({"kind":"sale_payment","id":"s","paidAt":"t","index":0})"), T(T::SalePayment{"s", "t", 0}));
  // A key the kind does not know, here label, is passed over without an error.
  EXPECT_EQ(read_ok(R"({"kind":"expense","id":"e","label":"fuel receipt"})"), T(T::Expense{"e"}));
  // The kind need not come first in an object. In the array form it does, and the fields follow by
  // position, with null for an absent payment.
  EXPECT_EQ(read_ok(R"({"id":"i","kind":"invoice_payment","invoiceId":"inv"})"), T(T::InvoicePayment{"i", "inv"}));
  EXPECT_EQ(read_ok(R"(["bill_inbox","x"])"), T(T::BillInbox{"x"}));
  EXPECT_EQ(read_ok(R"(["bill","b",null])"), T(T::Bill{"b", std::nullopt}));
}

TEST(RecordsTarget, Refusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Variant names match by exact case. A negative index is an invalid value and a fractional one
  // an invalid type, so the messages differ. When both fields of an invoice payment are missing,
  // id is the one reported.
  const std::vector<Case> cases = {
      {R"({"kind":"sale_payment","id":"s","paidAt":null})", "invalid type: null, expected a string"},
      {R"({"kind":"sale_payment","id":"s","index":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"kind":"sale_payment","id":"s","index":1.5})", "invalid type: floating point `1.5`, expected usize"},
      {R"({"kind":"Bill","id":"b"})",
       "unknown variant `Bill`, expected one of `expense`, `bill_inbox`, `bill`, `sale_payment`, `invoice_payment`"},
      {R"({"kind":"invoice_payment","id":"i"})", "missing field `invoiceId`"},
      {R"({"kind":"invoice_payment"})", "missing field `id`"},
      {R"({"id":"x"})", "missing field `kind`"},
      {R"({"kind":"expense","id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"kind":"expense","kind":"bill","id":"b"})", "duplicate field `kind`"},
      {R"({"kind":"expense","id":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
  // Just the start is compared here, which leaves the rest of the sentence free to change.
  EXPECT_TRUE(read_error(R"("expense")").starts_with("invalid type: string \"expense\""));
  EXPECT_TRUE(read_error(R"({"kind":3,"id":"x"})").starts_with("invalid type: integer `3`"));
  // The array form counts the fields after the kind.
  EXPECT_EQ(read_error(R"(["expense","a","b"])"), "invalid length 2, expected 1 element in sequence");
  // One field follows the kind where two are needed; a short array is refused and not filled up.
  // Kinds with several fields name the struct in the message, unlike the single-field kind above.
  EXPECT_EQ(read_error(R"(["invoice_payment","i"])"),
            "invalid length 1, expected struct variant Target::InvoicePayment with 2 elements");
}

TEST(RecordsTarget, WritesEveryKeySortedAndReadsBack) {
  using T = Target;
  // The keys come out sorted, id, index, kind, paidAt, and not in the order of the members.
  EXPECT_EQ(dump_json(write_target(T(T::SalePayment{"s", "2025-01-02T10:00:00Z", 3}))),
            R"({"id":"s","index":3,"kind":"sale_payment","paidAt":"2025-01-02T10:00:00Z"})");
  EXPECT_EQ(dump_json(write_target(T(T::Bill{"b", std::nullopt}))), R"({"id":"b","kind":"bill","paymentId":null})");
  EXPECT_EQ(dump_json(write_target(T(T::SalePayment{"s", "", std::nullopt}))),
            R"({"id":"s","index":null,"kind":"sale_payment","paidAt":""})");
  // The large index is 2^64 - 1, the top of an unsigned 64-bit number; passing through a double or
  // a signed integer would change it. Bill appears with and without its payment, since null has to
  // read back as nullopt.
  const std::vector<Target> all = {T::Expense{"e"}, T::BillInbox{"i"}, T::Bill{"b", "p"}, T::Bill{"b", std::nullopt},
                                   T::SalePayment{"s", "t", 18446744073709551615ull}, T::InvoicePayment{"p", "inv"}};
  for (const auto& t : all) {
    auto back = deserialize_target(write_target(t));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, t) << dump_json(write_target(t));
  }
}

TEST(RecordsSmall, PayLinkShareWritesEveryKey) {
  // The writer appends to the string it is given, so the brackets and commas around the three
  // records are added by hand here.
  std::string out = "[";
  write_pay_link_share(PayLinkShare{"abc", "https://pay.example/abc", std::nullopt, std::nullopt, std::nullopt}, out);
  out += ",";
  write_pay_link_share(PayLinkShare{"d", "u", "<svg/>", 12.5, "MVR"}, out);
  out += ",";
  // An infinite amount turns into null, while the currency beside it is still written.
  write_pay_link_share(PayLinkShare{"n", "u", std::nullopt, std::numeric_limits<double>::infinity(), "USD"}, out);
  out += "]";
  EXPECT_EQ(out,
            R"([{"slug":"abc","url":"https://pay.example/abc","qrSvg":null,"amount":null,"currency":null},)"
            R"({"slug":"d","url":"u","qrSvg":"<svg/>","amount":12.5,"currency":"MVR"},)"
            R"({"slug":"n","url":"u","qrSvg":null,"amount":null,"currency":"USD"}])");
}

TEST(RecordsSmall, MediaAndStageInputs) {
  auto media = [](const char* text) { return MediaIn::json_reader().read(Json::parse(text)); };
  auto m = media(R"({"base64":"QQ==","mime":"audio/webm","seconds":12,"extension":"webm"})");
  ASSERT_TRUE(m);
  // A whole number is accepted for a floating field and widened: 12 becomes 12.0. A text is not
  // converted, even when it spells a number.
  EXPECT_EQ(m->seconds, 12.0);
  EXPECT_FALSE(media(R"({"base64":"QQ==","mime":"a","extension":"e"})")->seconds);
  EXPECT_EQ(media(R"({"base64":"QQ==","mime":"a","seconds":"12","extension":"e"})").error().message,
            "invalid type: string \"12\", expected f64");
  // Missing keys are named in declaration order.
  EXPECT_EQ(media(R"({"extension":"e"})").error().message, "missing field `base64`");
  // An empty base64 counts as given, so the complaint moves on to the next missing key.
  EXPECT_EQ(media(R"({"base64":"","extension":"e"})").error().message, "missing field `mime`");
  // The array form follows the order base64, mime, seconds, extension.
  EXPECT_EQ(media(R"(["QQ==","a",1.5,"e"])")->seconds, 1.5);

  auto stage = [](const char* text) { return StageIn::json_reader().read(Json::parse(text)); };
  // The reader checks the type and not the range, so a negative probability gets through; a
  // fractional one does not fit the whole-number field.
  EXPECT_EQ(stage(R"({"name":"Won","probability":-5})")->probability, -5);
  EXPECT_FALSE(stage(R"({"name":"Won","probability":null})")->probability);
  EXPECT_FALSE(stage(R"({"id":null,"name":"New"})")->id);
  EXPECT_EQ(stage(R"({"name":"Won","probability":50.5})").error().message,
            "invalid type: floating point `50.5`, expected i64");
  EXPECT_EQ(stage(R"({"id":"s1"})").error().message, "missing field `name`");
}

TEST(RecordsSmall, ShopSiteKeys) {
  EXPECT_EQ(shop_host_and_slug("slug"), ShopSiteField::Slug);
  EXPECT_EQ(shop_host_and_slug("hostname"), ShopSiteField::Hostname);
  EXPECT_EQ(shop_host_and_slug("url"), ShopSiteField::Url);
  EXPECT_EQ(shop_host_and_slug("token"), ShopSiteField::Token);
  EXPECT_EQ(shop_host_and_slug("key"), ShopSiteField::Key);
  // An unknown key maps to Ignore and is no error. The match is on exact case and full length, so
  // "URL" and "keys" fall through.
  for (const char* other : {"Slug", "host", "", "keys", "URL"}) EXPECT_EQ(shop_host_and_slug(other), ShopSiteField::Ignore);
}

TEST(RecordsSmall, KeptSessionForm) {
  Tokens t{"a", "r", 1735689600, nullptr};
  // The outer keys keep the record's order, while the user object is held as a map and sorted: id
  // was set first below, yet email is written first.
  EXPECT_EQ(write_tokens(t), R"({"access_token":"a","refresh_token":"r","expires_at":1735689600,"user":null})");
  t.user = Json{{"id", "u1"}, {"email", "x@example.com"}};
  EXPECT_EQ(write_tokens(t),
            R"({"access_token":"a","refresh_token":"r","expires_at":1735689600,"user":{"email":"x@example.com","id":"u1"}})");
}

}  // namespace
}  // namespace pos::test
