// Shop customers sign in with an e-mailed code and keep a session; the store keeps digests only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/core.h>

#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/log.hpp"
#include "core/util/sha256.hpp"
#include "core/webshop/shop_sign_in.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// Drives the sign-in through the steps a shop would take, making a code, keeping it and verifying
// it, on a clock the test moves by hand. Nothing waits in real time, so the limits of 40 seconds,
// ten minutes and ninety days can be tested to the second.
class ShopSignInTest : public StoreTest {
 protected:
  // A code made and kept, as once its e-mail went.
  ShopCode send(std::string_view email) {
    // Making and keeping are two calls on purpose: the first checks the address and the wait and
    // draws the code, and the second stores it. A test that wants an unsent code calls the first
    // alone.
    ShopCode made = UNWRAP(make_shop_code(conn(), "b1", email));
    UNWRAP(keep_shop_code(conn(), "b1", made));
    return made;
  }
  StoreResult<Json> verify(ShopSignIn request) {
    return verify_shop_code(conn(), make_change_context(std::nullopt, std::string("b1")), "b1", request);
  }
  // Empty text means the sign-in went through, and then it has had its full effect: the code is
  // spent and a session exists. Calling this to look at a code is therefore not free of
  // consequences.
  std::string refusal(ShopSignIn request) {
    auto r = verify(std::move(request));
    return r ? std::string() : r.error().text;
  }
  // Signs the address in with a fresh code; the answer.
  Json sign_in(std::string_view email, std::optional<std::string> guest_name = std::nullopt) {
    // One second more than the wait between two codes, so one address can sign in several times
    // within a test. Tests that compare times must count these 41 seconds.
    clock_.advance(41s);
    const ShopCode code = send(email);
    return UNWRAP(verify({code.email, code.code, std::move(guest_name)}));
  }
  // Adds one and wraps at a million, so the result differs from the real code and still has its
  // shape: 000009 gives 000010 and 999999 gives 000000.
  static std::string other_code(const std::string& code) {
    return fmt::format("{:06}", (std::stoi(code) + 1) % 1'000'000);
  }
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  // A row that is not there comes back as JSON null, which contains no key.
  Json row(const char* table, const std::string& id) {
    return UNWRAP(get_row(conn(), table, id)).value_or(Json(nullptr));
  }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }
  std::optional<Json> session(std::optional<std::string_view> token, std::string_view business = "b1") {
    return UNWRAP(shop_session_customer(conn(), business, token));
  }
  // The address goes into the key as a digest, so the meta table does not show who asked for a
  // code. The business is part of the key, which keeps the codes of two shops for one address
  // apart.
  static std::string code_key(std::string_view email) { return "shop_code:b1:" + sha256_hex(email); }

  // The half second is deliberate: times are kept in whole seconds, and starting between two of
  // them shows that the fraction is dropped. `clock_` must be declared before `scoped_`, which is
  // built from it.
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 9h + 500ms};
  ScopedClock scoped_{clock_};
};

TEST_F(ShopSignInTest, AddressesAreTrimmedLowerCasedAndChecked) {
  // The longest local part used here. With the @ and ".mv" the lengths are 64 + 1 + 186 + 3 = 254,
  // the last that is accepted, and one more, which is refused.
  const std::string local64(64, 'a');
  const std::string long_ok = local64 + "@" + std::string(186, 'b') + ".mv";   // 254 bytes
  const std::string too_long = local64 + "@" + std::string(187, 'b') + ".mv";  // 255 bytes
  // A null second member means the address is refused. A second @ is accepted, but the domain
  // needs a dot that is neither its first nor its last character. Blanks are trimmed at the ends
  // and refused inside, the two-byte no-break space included, and so are angle brackets and
  // quotes.
  const std::pair<std::string, const char*> cases[] = {
      {"  Ali.Hassan@Example.COM \n", "ali.hassan@example.com"},
      {"a@b@c.mv", "a@b@c.mv"},
      {long_ok, long_ok.c_str()},
      {too_long, nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"@example.com", nullptr},
      {"ali.example.com", nullptr},
      {"ali@examplecom", nullptr},
      {"ali@.example.com", nullptr},
      {"ali@example.com.", nullptr},
      {"ali hassan@example.com", nullptr},
      {"ali@exam\tple.com", nullptr},
      {"ali\xC2\xA0hassan@example.com", nullptr},  // a no-break space
      {"<ali@example.com", nullptr},
      {"ali>@example.com", nullptr},
      {"\"ali\"@example.com", nullptr},
      {"ali'@example.com", nullptr},
  };
  for (const auto& [given, kept] : cases) {
    auto r = normalise_shop_email(given);
    if (kept) {
      ASSERT_TRUE(r.has_value()) << given;
      // `kept` is a plain pointer, but the other side is a std::string, so the characters are
      // compared and not the addresses.
      EXPECT_EQ(*r, kept) << given;
    } else {
      ASSERT_FALSE(r.has_value()) << given;
      EXPECT_EQ(r.error().text, "Please enter your email") << given;
      // Making a code must refuse the same addresses with the same text, or a code could be drawn
      // for an address that nothing can be sent to.
      EXPECT_EQ(make_shop_code(conn(), "b1", given).error().text, "Please enter your email") << given;
    }
  }
  // The returned code carries the cleaned address. The other tests pass code.email on to the
  // verification for that reason.
  EXPECT_EQ(send(" Ali@Example.com ").email, "ali@example.com");
}

TEST_F(ShopSignInTest, ACodeIsKeptAsADigestWithItsTimes) {
  const ShopCode code = send("sara@example.com");
  ASSERT_EQ(code.code.size(), 6u);
  EXPECT_EQ(code.code.find_first_not_of("0123456789"), std::string::npos);
  const std::string key = code_key("sara@example.com");
  // Rounded down as the store does it: the clock stands half a second past nine, and the kept
  // times are those of nine exactly.
  const std::int64_t now = std::chrono::floor<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  // Compared as text, so the order of the keys and the absence of spaces count too. The code lives
  // 600 seconds. Its digest is taken over the key and the code together, so the same six digits
  // give a different hash for another address or shop. Doubled braces stand for single ones in the
  // format text.
  EXPECT_EQ(UNWRAP(meta_get(conn(), key)),
            fmt::format(R"({{"expires":{},"hash":"{}","sent":{},"tries":0}})", now + 600,
                        sha256_hex(key + ":" + code.code), now));

  // A wrong code counts, the rest stays.
  EXPECT_EQ(refusal({"sara@example.com", other_code(code.code)}), "Invalid verification code");
  // Only `tries` has moved, from 0 to 1. A wrong attempt must not push `expires` or `sent`
  // forward, or guessing would lengthen the code's life.
  EXPECT_EQ(UNWRAP(meta_get(conn(), key)),
            fmt::format(R"({{"expires":{},"hash":"{}","sent":{},"tries":1}})", now + 600,
                        sha256_hex(key + ":" + code.code), now));
  // Codes of other businesses and addresses are kept apart.
  EXPECT_EQ(refusal({"other@example.com", code.code}), "Invalid verification code");
  // The right code under another business finds no kept entry, because the business is part of the
  // key, and the answer is the same as for a wrong code.
  auto elsewhere = verify_shop_code(conn(), make_change_context(std::nullopt, std::string("b2")), "b2",
                                    {"sara@example.com", code.code});
  EXPECT_EQ(elsewhere.error().text, "Invalid verification code");
}

TEST_F(ShopSignInTest, ANewCodeOnlyAfterFortySecondsAndItReplacesTheOld) {
  // A code made whose e-mail never went is not kept: it starts no wait and replaces nothing.
  const ShopCode unsent = UNWRAP(make_shop_code(conn(), "b1", "sara@example.com"));
  // Had the making stored anything, the `send` that follows at the same moment would be refused
  // for the 40-second wait.
  EXPECT_FALSE(UNWRAP(meta_get(conn(), code_key(unsent.email))).has_value());
  const ShopCode first = send("sara@example.com");
  clock_.advance(10s);
  auto again = make_shop_code(conn(), "b1", "SARA@example.com");
  ASSERT_FALSE(again.has_value());
  // 10 of the 40 seconds have passed, so 30 are left. The address is typed in capitals here and
  // still meets the same wait. After 29 more the answer is 1 second, and at 40 exactly a new code
  // is given.
  EXPECT_EQ(again.error().text, "A code was just sent. Wait 30 seconds before asking for another.");
  clock_.advance(29s);
  EXPECT_EQ(make_shop_code(conn(), "b1", "sara@example.com").error().text,
            "A code was just sent. Wait 1 seconds before asking for another.");
  clock_.advance(1s);
  ShopCode second = send("sara@example.com");
  // One chance in a million that the new code is the old one: ask again until it differs.
  while (second.code == first.code) {
    // Each further request needs its own full wait, otherwise the call would be refused and the
    // loop would fail instead of trying again.
    clock_.advance(40s);
    second = send("sara@example.com");
  }
  // The old code is dead as soon as the new one is kept. Trying it costs the new code one of its
  // attempts but leaves it usable, as the next line shows.
  EXPECT_EQ(refusal({"sara@example.com", first.code}), "Invalid verification code");
  EXPECT_EQ(refusal({"sara@example.com", second.code}), "");

  // A kept value that does not read holds nothing back; verifying it is a wrong code.
  UNWRAP(meta_set(conn(), code_key("hawwa@example.com"), "not json"));
  EXPECT_EQ(refusal({"hawwa@example.com", "123456"}), "Invalid verification code");
  // Valid JSON this time, but `sent` is text. It cannot be read as a time, so it starts no wait
  // and a new code can be made.
  UNWRAP(meta_set(conn(), code_key("hawwa@example.com"), R"({"sent":"now"})"));
  EXPECT_TRUE(make_shop_code(conn(), "b1", "hawwa@example.com").has_value());
}

TEST_F(ShopSignInTest, CodesKeepTheirLeadingZerosAndMayBeTypedWithBlanks) {
  std::optional<ShopCode> small;
  // A fresh address for each turn avoids the wait. If the digits are drawn evenly, one code in ten
  // begins with 0, so 500 turns without one is out of the question in practice.
  for (int n = 0; n < 500 && !small; ++n) {
    const ShopCode code = send(fmt::format("shopper{}@example.com", n));
    ASSERT_EQ(code.code.size(), 6u) << code.code;
    ASSERT_EQ(code.code.find_first_not_of("0123456789"), std::string::npos) << code.code;
    // A leading 0 is a number below 100000, which would come out with five digits or fewer if it
    // were written without padding.
    if (code.code[0] == '0') small = code;
  }
  ASSERT_TRUE(small.has_value()) << "no code below 100000 in 500";
  // The customer may type blanks or a tab around the code. The leading zero has to survive this
  // too, so the code must be compared as text.
  EXPECT_EQ(refusal({small->email, "  " + small->code + "\t"}), "");
}

TEST_F(ShopSignInTest, TheFifthWrongCodeRemovesIt) {
  const ShopCode kept = send("sara@example.com");
  // `refusal` is called with a code one higher than the real one, so these are four real misses
  // against the same kept entry.
  for (int n = 0; n < 4; ++n) EXPECT_EQ(refusal({kept.email, other_code(kept.code)}), "Invalid verification code");
  EXPECT_EQ(refusal({kept.email, kept.code}), "");  // four wrong ones leave it usable

  // Another address, so its count starts at 0 and the misses above do not weigh on it.
  const ShopCode lost = send("hawwa@example.com");
  for (int n = 0; n < 4; ++n) EXPECT_EQ(refusal({lost.email, other_code(lost.code)}), "Invalid verification code");
  // An empty code is a miss like any other, and it is the fifth. The text differs from the first
  // four because the entry is removed with it.
  EXPECT_EQ(refusal({lost.email, ""}), "Too many wrong codes. Ask for a new one.");
  EXPECT_FALSE(UNWRAP(meta_get(conn(), code_key(lost.email))).has_value());
  // The right code now comes too late. With the entry gone, the answer is the same as for an
  // address that never asked.
  EXPECT_EQ(refusal({lost.email, lost.code}), "Invalid verification code");
}

TEST_F(ShopSignInTest, ACodeHoldsToItsLastSecond) {
  const ShopCode on_time = send("sara@example.com");
  // Both codes are kept at the same moment, so one pair of clock steps can show the last good
  // second with one and the first bad second with the other.
  const ShopCode late = send("hawwa@example.com");
  // The limit is inclusive: the time, rounded down, equals `expires` here, and the code still
  // works. One second later it is over.
  clock_.advance(600s);  // the `expires` second itself (half a second into it)
  EXPECT_EQ(refusal({on_time.email, on_time.code}), "");
  clock_.advance(1s);
  EXPECT_EQ(refusal({late.email, late.code}), "Verification code has expired");
  EXPECT_FALSE(UNWRAP(meta_get(conn(), code_key(late.email))).has_value());
  // The first late attempt is told that the code expired and removes it, so the second finds
  // nothing and gets the general answer.
  EXPECT_EQ(refusal({late.email, late.code}), "Invalid verification code");
}

TEST_F(ShopSignInTest, AFirstSignInMakesTheCustomerALaterOneFindsIt) {
  const Json answer = sign_in("Mariyam.Ali@Example.com");
  const std::string token = answer["sessionToken"].get<std::string>();
  // 64 hexadecimal digits stand for 32 bytes.
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string id = answer["customer"]["id"].get<std::string>();
  // The whole answer is compared, so a member added by mistake fails as well. Parsing and writing
  // the expectation first makes spaces and key order irrelevant. The token is given under two
  // names with the same value, and fields the customer does not have are sent as null rather than
  // left out.
  EXPECT_EQ(dump_json(answer), dump_json(Json::parse(fmt::format(R"({{
    "customer":{{"address":null,"business_id":"b1","email":"mariyam.ali@example.com","id":"{}","mobile":null,
                 "name":"mariyam.ali","tin_number":null}},
    "sessionToken":"{}","session_token":"{}","success":true}})", id, token, token))));
  Json stored = row("cloud_customers", id);
  // The two stamps only have to be text; they are then taken out so that the rest can be compared
  // as a whole row. Unlike the answer, the stored row has no null members.
  for (const char* stamp : {"created_at", "updated_at"}) {
    EXPECT_TRUE(stored[stamp].is_string()) << stamp;
    stored.erase(stamp);
  }
  EXPECT_EQ(stored, Json::parse(fmt::format(R"({{"business_id":"b1","email":"mariyam.ali@example.com","id":"{}",
                                              "name":"mariyam.ali","source":"webshop"}})", id)));
  // The new customer must also be queued for the cloud, once, as an insert with its label.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_customers' AND op = 'INSERT' "
                  "AND label = 'New customer from the online shop'"), 1);
  EXPECT_EQ(session(token).value_or(Json())["id"], id);

  // Found again, whatever name is given now; each sign-in has its own session.
  const Json again = sign_in("mariyam.ali@example.com", "Someone Else");
  // The name "Someone Else" is offered and passed over: a customer who exists keeps the stored
  // name, so signing in cannot rename anybody.
  EXPECT_EQ(again["customer"]["id"], id);
  EXPECT_EQ(again["customer"]["name"], "mariyam.ali");
  EXPECT_NE(again["sessionToken"], token);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customers"), 1);

  // A guest name names a new customer, trimmed and cut to 120 characters.
  EXPECT_EQ(sign_in("hawwa@example.com", "  Hawwa Mohamed ")["customer"]["name"], "Hawwa Mohamed");
  // 130 letters come back as 120. On the next line a name of blanks trims to nothing, and the part
  // before the @ is used as if no name had been given.
  EXPECT_EQ(sign_in("long@example.com", std::string(130, 'n'))["customer"]["name"], std::string(120, 'n'));
  EXPECT_EQ(sign_in("blank@example.com", "   ")["customer"]["name"], "blank");
}

TEST_F(ShopSignInTest, CustomersAreFoundByAddressInAnyCaseButNotWhenDeleted) {
  // The deleted row has the exact address and the kept one only matches in another case, so a
  // search that ignored the deletion or minded the case would pick the wrong row or make a new
  // one.
  put("cloud_customers", {{"id", "c-old"}, {"business_id", "b1"}, {"name", "Gone"}, {"email", "aisha@example.com"},
                          {"is_deleted", true}});
  put("cloud_customers", {{"id", "c-kept"}, {"business_id", "b1"}, {"name", "Aisha"}, {"email", "AISHA@Example.com"}});
  put("cloud_customers", {{"id", "c-theirs"}, {"business_id", "b2"}, {"name", "Other"}, {"email", "zara@example.com"}});
  EXPECT_EQ(sign_in("aisha@example.com")["customer"]["id"], "c-kept");
  EXPECT_NE(sign_in("zara@example.com")["customer"]["id"], "c-theirs");
  // Three seeded and one made: zara belongs to the other business and so becomes a new customer
  // here, while aisha was found.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customers"), 4);
}

TEST_F(ShopSignInTest, GuestOrdersAreClaimedByAddressOrByNumberAndPhone) {
  const auto order = [&](const char* id, Json members) {
    // The members are a copy, so the id and business can be filled in. The business is b1 unless
    // the order names its own, as "other-business" does.
    members["id"] = id;
    members["business_id"] = members.value("business_id", "b1");
    put("cloud_webshop_orders", members);
  };
  order("by-email", {{"order_number", "W-T1-0001"}, {"customer_email", "SARA@Example.com"}});
  order("by-number", {{"order_number", "W-T1-0002"}, {"customer_phone", "+960 777-1234"}});
  order("someone-elses", {{"order_number", "W-T1-0003"}, {"customer_email", "sara@example.com"}, {"customer_id", "c9"}});
  order("other-email", {{"order_number", "W-T1-0004"}, {"customer_email", "hawwa@example.com"}});
  order("other-business", {{"order_number", "W-T1-0005"}, {"customer_email", "sara@example.com"}, {"business_id", "b2"}});
  order("null-customer", {{"order_number", "W-T1-0006"}, {"customer_email", "sara@example.com"}, {"customer_id", nullptr}});

  clock_.advance(41s);
  const ShopCode code = send("sara@example.com");
  // The order number and phone follow the guest name. Phones are compared by their digits: "+960
  // 777-1234" and "960 777 1234" both give 9607771234.
  const Json answer = UNWRAP(verify({code.email, code.code, std::nullopt, "W-T1-0002", "960 777 1234"}));
  const std::string id = answer["customer"]["id"].get<std::string>();
  EXPECT_EQ(row("cloud_webshop_orders", "by-email")["customer_id"], id);
  // An order that already has an address keeps it as it was typed, capitals included. The one
  // claimed by number had none and takes the address that was just confirmed.
  EXPECT_EQ(row("cloud_webshop_orders", "by-email")["customer_email"], "SARA@Example.com");
  EXPECT_EQ(row("cloud_webshop_orders", "by-number")["customer_id"], id);
  EXPECT_EQ(row("cloud_webshop_orders", "by-number")["customer_email"], "sara@example.com");
  // A customer_id of null counts as nobody's, so the order can be claimed, unlike the one that
  // belongs to c9.
  EXPECT_EQ(row("cloud_webshop_orders", "null-customer")["customer_id"], id);
  EXPECT_EQ(row("cloud_webshop_orders", "someone-elses")["customer_id"], "c9");
  EXPECT_FALSE(row("cloud_webshop_orders", "other-email").contains("customer_id"));
  EXPECT_FALSE(row("cloud_webshop_orders", "other-business").contains("customer_id"));
  // Three updates for the three claims. The untouched orders must not be queued, and a claim
  // carries no label.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE table_name = 'cloud_webshop_orders' AND op = 'UPDATE' "
                  "AND label IS NULL"), 3);

  // The number must be exact and the digits the same; an order with an address is not claimed by phone.
  order("guest-2", {{"order_number", "W-T1-0007"}, {"customer_phone", "777 1234"}});
  order("guest-3", {{"order_number", "W-T1-0008"}, {"customer_phone", "777 1234"}, {"customer_email", "x@y.mv"}});
  // Each pair breaks one rule: the case of the number, one digit too many, a phone without digits,
  // and a right pair for an order that already has an address. The sign-in itself succeeds every
  // time; a claim that does not match is passed over without an error.
  for (const auto& [number, phone] : {std::pair{"w-t1-0007", "7771234"}, {"W-T1-0007", "77712345"},
                                      {"W-T1-0007", "no digits"}, {"W-T1-0008", "7771234"}}) {
    clock_.advance(41s);
    const ShopCode c = send("hawwa@example.com");
    UNWRAP(verify({c.email, c.code, std::nullopt, number, phone}));
  }
  EXPECT_FALSE(row("cloud_webshop_orders", "guest-2").contains("customer_id"));
  EXPECT_FALSE(row("cloud_webshop_orders", "guest-3").contains("customer_id"));
  // A number without its phone claims nothing either.
  clock_.advance(41s);
  const ShopCode c = send("hawwa@example.com");
  // The number alone is exact here. Without the phone it must not be enough, since anybody could
  // try order numbers.
  UNWRAP(verify({c.email, c.code, std::nullopt, "W-T1-0007", std::nullopt}));
  EXPECT_FALSE(row("cloud_webshop_orders", "guest-2").contains("customer_id"));
}

TEST_F(ShopSignInTest, TokensThatStandForNoCustomer) {
  const std::string token = sign_in("sara@example.com")["sessionToken"].get<std::string>();
  const std::string id = session(token).value()["id"].get<std::string>();
  EXPECT_FALSE(session(std::nullopt));
  EXPECT_FALSE(session(token, "b2"));
  // One character short is another text with another digest, so no session is found for it.
  EXPECT_FALSE(session(token.substr(0, 63)));
  // Shorter than 32 bytes never reaches the store, even with a session kept under its digest.
  const std::string short_token = token.substr(0, 31);
  // The entry is complete and far from expiry, so the length of 31 is the one thing left to refuse
  // it. The same entry for 32 characters is accepted below, which fixes the limit between the two.
  UNWRAP(meta_set(conn(), "shop_session:" + sha256_hex(short_token),
                  fmt::format(R"({{"business":"b1","customer":"{}","expires":9999999999}})", id)));
  EXPECT_FALSE(session(short_token));
  const std::string just_long_enough = token.substr(0, 32);
  UNWRAP(meta_set(conn(), "shop_session:" + sha256_hex(just_long_enough),
                  fmt::format(R"({{"business":"b1","customer":"{}","expires":9999999999}})", id)));
  EXPECT_TRUE(session(just_long_enough));

  // A session for a customer of another business, and one whose customer was deleted.
  put("cloud_customers", {{"id", "c-b2"}, {"business_id", "b2"}, {"name", "Other"}});
  // Starting a session does not look at the customer's business, so it succeeds here. It is the
  // lookup that has to refuse it.
  const std::string crossed = UNWRAP(start_shop_session(conn(), "b1", "c-b2"));
  EXPECT_FALSE(session(crossed));
  Json customer = row("cloud_customers", id);
  // The customer is read anew for every lookup, so deleting one ends their sessions at once
  // without touching the meta table.
  customer["is_deleted"] = true;
  put("cloud_customers", customer);
  EXPECT_FALSE(session(token));
  // The same token works again, which shows that the refused lookup did not remove the session.
  customer["is_deleted"] = "yes";  // only true deletes
  put("cloud_customers", customer);
  EXPECT_TRUE(session(token));

  // Ninety days to the second.
  clock_.advance(std::chrono::seconds(7'776'000));
  EXPECT_TRUE(session(token));
  clock_.advance(1s);
  EXPECT_FALSE(session(token));
}

// With a session token the verification takes another path: it neither looks for a customer nor
// makes one, but gives the signed-in customer the address just confirmed.
TEST_F(ShopSignInTest, ASignedInCustomerConfirmsANewAddress) {
  const Json first = sign_in("sara@example.com");
  const std::string id = first["customer"]["id"].get<std::string>();
  const std::string token = first["sessionToken"].get<std::string>();
  put("cloud_webshop_orders", {{"id", "o-new"}, {"business_id", "b1"}, {"customer_email", "Sara.New@example.com"}});
  put("cloud_webshop_orders", {{"id", "o-phone"}, {"business_id", "b1"}, {"order_number", "W-T1-0001"},
                               {"customer_phone", "7771234"}});

  clock_.advance(41s);
  const ShopCode code = send("sara.new@example.com");
  // The name, number and phone are filled in on purpose, and the number and phone would match
  // o-phone. The checks below show that they have no effect when a token comes with them.
  const Json answer = UNWRAP(verify({code.email, code.code, "Ignored", "W-T1-0001", "7771234", token}));
  EXPECT_EQ(answer["customer"]["id"], id);
  EXPECT_EQ(row("cloud_customers", id)["email"], "sara.new@example.com");
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Customer email confirmed' AND row_id = '" + id + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customers"), 1);
  // The order placed as a guest under the new address is claimed along with it, again in any case
  // of letters.
  EXPECT_EQ(row("cloud_webshop_orders", "o-new")["customer_id"], id);
  EXPECT_FALSE(row("cloud_webshop_orders", "o-phone").contains("customer_id"));  // no claims with a session

  // A session that has ended.
  clock_.advance(41s);
  const ShopCode stale = send("sara.third@example.com");
  // A token of the right length that no session was kept for. A bad token must be refused here and
  // not treated as a missing one, or the customer would be signed in to a new account instead.
  EXPECT_EQ(refusal({stale.email, stale.code, std::nullopt, std::nullopt, std::nullopt, std::string(64, 'f')}),
            "Your session has ended. Sign in again.");
}

TEST_F(ShopSignInTest, AnAddressOfAnotherCustomerIsRefusedAndTheCodeIsUsedUp) {
  const Json sara = sign_in("sara@example.com");
  sign_in("hawwa@example.com");
  put("cloud_webshop_orders", {{"id", "o-h"}, {"business_id", "b1"}, {"customer_email", "hawwa@example.com"}});
  // Counted before the new code is made, so keeping the code and spending it must cancel out in
  // the meta table for the later comparison to hold.
  const auto outbox = count("SELECT count(*) FROM outbox");
  const auto meta = count("SELECT count(*) FROM meta");

  clock_.advance(41s);
  const ShopCode code = send("hawwa@example.com");
  // Kept in a variable because the same request is sent twice. `refusal` takes a copy, so the
  // first call leaves it whole.
  const ShopSignIn confirm{code.email, code.code, std::nullopt, std::nullopt, std::nullopt,
                           sara["sessionToken"].get<std::string>()};
  // Moving the address over would leave two customers with one address, and the next sign-in could
  // not tell them apart.
  EXPECT_EQ(refusal(confirm), "That email already has an account on this shop. Sign in with it instead.");
  EXPECT_EQ(row("cloud_customers", sara["customer"]["id"].get<std::string>())["email"], "sara@example.com");
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), outbox);
  EXPECT_EQ(count("SELECT count(*) FROM meta"), meta);  // no session, and the code gone
  // The refusal came after the code had been checked, so it was spent. The second answer is
  // therefore about the code and no longer about the address.
  EXPECT_EQ(refusal(confirm), "Invalid verification code");
}

TEST_F(ShopSignInTest, AFailureAfterTheWritesTakesThemAllBack) {
  put("cloud_webshop_orders", {{"id", "o1"}, {"business_id", "b1"}, {"customer_email", "sara@example.com"}});
  // The trigger lets the insert of a session fail and nothing else, so the code can still be kept
  // and checked. The customer and the claimed order are part of the same sign-in and must go back
  // with the session.
  UNWRAP(conn().execute_batch(
      "CREATE TEMP TRIGGER refuse_session BEFORE INSERT ON meta WHEN NEW.key LIKE 'shop_session:%' "
      "BEGIN SELECT RAISE(ABORT, 'no room for the session'); END;"));
  const ShopCode code = send("sara@example.com");
  auto failed = verify({code.email, code.code});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text.find("no room for the session"), std::string::npos);
  // A transaction left open would swallow whatever is written next, so the roll-back has to be
  // finished when the error is returned.
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(count("SELECT count(*) FROM cloud_customers"), 0);
  EXPECT_FALSE(row("cloud_webshop_orders", "o1").contains("customer_id"));
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  // Without the trigger a second sign-in could succeed, so the refusal that follows can only be
  // about the code. Its removal was not undone with the rest, and a failing sign-in therefore
  // cannot be used for endless attempts.
  UNWRAP(conn().execute_batch("DROP TRIGGER refuse_session;"));
  EXPECT_EQ(refusal({code.email, code.code}), "Invalid verification code");  // used up all the same
}

// The bytes of every file under `dir`, one after the other.
std::string files_under(const std::filesystem::path& dir) {
  std::string all;
  // The iterator promises no order, so the joined text is good for searching and counting but not
  // for comparing byte by byte.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps the bytes as they are; in text mode some platforms change line ends or
    // stop early.
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// How often `word` stands in `text` with no letter or digit on either side: a code written
// anywhere stands so ("123456" in JSON), while the six digits inside an id, a digest or a longer
// number never do.
std::size_t standing_alone(std::string_view text, std::string_view word) {
  // Written out as ranges because std::isalnum depends on the locale and is undefined for negative
  // values, which bytes of a database file may well be where char is signed.
  const auto alnum = [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  std::size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits are seen too. In
  // "a123456, 123456" the first hit has a letter before it and does not count; the second has a
  // blank before it and the end behind it, and the result is 1.
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool before = at > 0 && alnum(text[at - 1]);
    const bool after = at + word.size() < text.size() && alnum(text[at + word.size()]);
    if (!before && !after) ++n;
  }
  return n;
}

TEST_F(ShopSignInTest, NeitherCodesNorTokensAreKeptOrLogged) {
  clock_.set(std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 9h);  // stamps end ".000000"
  put("cloud_webshop_orders", {{"id", "o1"}, {"business_id", "b1"}, {"customer_email", "sara@example.com"}});
  std::vector<std::string> lines;
  // Trace is asked for so that the most talkative lines are caught too. The destination writes
  // into `lines` by reference, so it has to be removed before that goes out of scope.
  const int sink = add_log_destination(LogFilter::parse("trace"),
                                       [&](LogLevel, std::string_view line) { lines.emplace_back(line); });
  unlock();  // the files as they stand, the write-ahead log included
  // The state before any code exists, to be compared with the state after: six digits may already
  // stand alone somewhere in the files.
  const std::string before = files_under(dir_.path());

  const ShopCode code = send("sara@example.com");
  // A miss comes first so that the lines written on the refusing path are searched as well, not
  // just those of a good sign-in.
  EXPECT_EQ(refusal({code.email, other_code(code.code)}), "Invalid verification code");
  const Json answer = UNWRAP(verify({code.email, " " + code.code + " "}));
  const std::string token = answer["sessionToken"].get<std::string>();
  ASSERT_TRUE(session(token).has_value());
  remove_log_destination(sink);

  // The meta table holds the session under the token's digest, and nothing else of the sign-in.
  auto st = UNWRAP(conn().prepare("SELECT key, value FROM meta WHERE key LIKE 'shop_%' ORDER BY key"));
  // Reads the keys of codes and sessions alike, so a code left behind after its use would show up
  // as a second row.
  std::vector<std::pair<std::string, std::string>> kept;
  while (UNWRAP(st.step())) kept.emplace_back(UNWRAP(st.text(0)), UNWRAP(st.text(1)));
  const std::int64_t now = std::chrono::floor<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
  // Exactly one row, whose value names the business, the customer and the end of the ninety days.
  // The token itself is only in the answer, so the store can recognise it but not give it out
  // again.
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{
                      {"shop_session:" + sha256_hex(token),
                       fmt::format(R"({{"business":"b1","customer":"{}","expires":{}}})",
                                   answer["customer"]["id"].get<std::string>(), now + 7'776'000)}}));
  for (const auto& line : lines) {
    // 64 characters cannot turn up by chance, so a plain search will do for the token. Six digits
    // can, inside a digest for example, and need the stricter count.
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(standing_alone(line, code.code), 0u) << line;
  }
  unlock();
  const std::string after = files_under(dir_.path());
  // Without this the searches below would also pass on a folder that could not be read or had no
  // files.
  EXPECT_GT(after.size(), 0u);
  EXPECT_EQ(after.find(token), std::string::npos);
  // Equal counts, not zero: what stood there before is no trace of this code.
  EXPECT_EQ(standing_alone(after, code.code), standing_alone(before, code.code));
  // The digest must be found, which proves that the session really is in the bytes searched and
  // that the missing token means something.
  EXPECT_NE(after.find(sha256_hex(token)), std::string::npos);  // its digest is what is kept
}

}  // namespace
}  // namespace pos::test
