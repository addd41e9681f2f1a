/*
 * Checks the rules for creating a business and the rows built from it, all on values in memory. A
 * NewBusiness is read from JSON by read_new_business or filled in by hand; check_new_business
 * refuses it with the first problem found, and the row builders turn it into records for the cloud
 * or for local use. The creation tests start from valid_business and change only what they
 * examine. The last tests expand packages into component quantities.
 */
#include <gtest/gtest.h>

#include <regex>
#include <tuple>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "cloud/business/new_business.hpp"
#include "cloud/business/package_lines.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos {
namespace {

// Passes the whole check, so a refusal in a test comes from what that test changed. The blanks
// around the email are there to be trimmed, which the row test looks for. It is not
// GST-registered, so tests of the tax branches must set the flag and a TIN.
NewBusiness valid_business() {
  NewBusiness b;
  b.name = "Coral Mart";
  b.mode = "retail";
  b.currency = "MVR";
  b.phone = "+9607771234";
  b.email = " owner@coral.mv ";
  b.store_slug = "coral-mart";
  b.accepted_policies = {"terms", "privacy", "acceptable-use", "refunds"};
  b.prices_include_tax = true;
  return b;
}

// Length is judged first, then the characters, then hyphens at the ends, and reserved names last.
// So "Ab" fails for its length rather than its capital, and 40 letters plus "B" fail as too long.
// A reserved name must match in full, which is why "admins" passes.
TEST(BusinessStoreSlug, RulesInOrder) {
  const std::string forty(40, 'a');
  const std::string forty_one_with_capital = std::string(40, 'a') + "B";
  const struct {
    std::string slug;
    std::optional<std::string> problem;
  } cases[] = {
      {"", "At least 3 characters."},
      {"ab", "At least 3 characters."},
      {"Ab", "At least 3 characters."},
      {std::string(41, 'a'), "At most 40 characters."},
      {forty_one_with_capital, "At most 40 characters."},
      {"my_shop", "Lowercase letters, numbers and hyphens only."},
      {"shöp", "Lowercase letters, numbers and hyphens only."},  // 5 bytes
      {"Shop", "Lowercase letters, numbers and hyphens only."},
      {"-shop", "It can't start or end with a hyphen."},
      {"shop-", "It can't start or end with a hyphen."},
      {"admin", "That address is reserved. Pick another."},
      {"status", "That address is reserved. Pick another."},
      {"vrim", "That address is reserved. Pick another."},
      {"radidev-admin", "That address is reserved. Pick another."},
      {"admins", std::nullopt},
      {"abc", std::nullopt},
      {"a-b", std::nullopt},
      {"shop-2", std::nullopt},
      {forty, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(store_slug_problem(c.slug), c.problem) << '"' << c.slug << '"';
}

TEST(BusinessCheck, FirstProblemWins) {
  // The cloud's list includes refunds and the local one does not, so the same three ticks fail
  // against one and pass against the other.
  const auto cloud = business_policies();
  const auto local = local_business_policies();
  auto fails_with = [](const NewBusiness& b, const std::vector<Policy>& p) {
    auto r = check_new_business(b, p);
    return r ? std::string("ok") : r.error().text;
  };

  // Two things are wrong here, a blank name and no accepted policies, and only the name is
  // reported.
  NewBusiness blank = valid_business();
  blank.name = "  ";
  blank.accepted_policies.clear();
  EXPECT_EQ(fails_with(blank, cloud), "Give the business a name.");

  NewBusiness three = valid_business();
  three.accepted_policies = {"terms", "privacy", "acceptable-use"};
  EXPECT_EQ(fails_with(three, cloud), "Accept every policy first (refunds is not ticked).");
  EXPECT_EQ(fails_with(three, local), "ok");
  // Terms and acceptable-use are both missing; the message names just the first.
  three.accepted_policies = {"privacy"};
  EXPECT_EQ(fails_with(three, local), "Accept every policy first (terms is not ticked).");

  NewBusiness gst = valid_business();
  gst.gst_registered = true;
  // A TIN of blanks counts as missing, and one is asked for only when gst_registered is set.
  gst.tin_number = "   ";
  EXPECT_EQ(fails_with(gst, cloud), "A GST-registered business needs its TIN.");
  gst.tin_number = "1000123GST001";
  EXPECT_EQ(fails_with(gst, cloud), "ok");
  NewBusiness no_gst = valid_business();
  EXPECT_EQ(fails_with(no_gst, cloud), "ok");

  // The store address is checked even with the web shop off.
  NewBusiness slug = valid_business();
  slug.storefront_enabled = false;
  slug.store_slug = "www";
  EXPECT_EQ(fails_with(slug, cloud), "Store address: That address is reserved. Pick another.");
  EXPECT_EQ(check_new_business(slug, cloud).error().kind, CloudError::Kind::Api);
}

TEST(BusinessRow, CountryCurrencyAndConditionalKeys) {
  // Codes are trimmed and put in capitals, so " us " gives "US". "U1", which is not two letters,
  // and a missing country both fall back to "MV".
  const struct {
    std::optional<std::string> country;
    const char* expected;
  } countries[] = {{"mv", "MV"}, {"Maldives", "MV"}, {"U1", "MV"}, {" us ", "US"}, {std::nullopt, "MV"}};
  for (const auto& c : countries) {
    NewBusiness b = valid_business();
    b.country = c.country;
    EXPECT_EQ(new_business_row("u1", b)["country"], c.expected) << c.country.value_or("(none)");
  }
  // An unknown code such as "ABCD" gets "$", so the "$" for "usd" does not show that lower case is
  // recognised.
  const struct {
    const char* currency;
    const char* symbol;
  } symbols[] = {{"EUR", "€"}, {"MVR", "MVR"}, {"INR", "₹"}, {"LKR", "Rs"}, {"ABCD", "$"}, {"usd", "$"}};
  for (const auto& c : symbols) {
    NewBusiness b = valid_business();
    b.currency = c.currency;
    EXPECT_EQ(new_business_row("u1", b)["currency_symbol"], c.symbol) << c.currency;
  }

  NewBusiness b = valid_business();
  b.cod_enabled = true;
  // The currency column keeps this text as given, blanks included, while cod_enabled_currencies
  // uses the trimmed, capitalised "USD" as its key.
  b.currency = " usd ";
  b.language = "EN";
  b.prices_include_tax = false;
  b.address = "H. Rose";
  // A blank part is left out when the address is joined, giving "H. Rose, Kaafu" with no gap
  // between.
  b.island = " ";
  b.atoll = "Kaafu";
  b.website = " coral.mv ";
  b.tax_rate = 8;
  const Json row = new_business_row("owner-1", b);
  EXPECT_EQ(row["currency"], " usd ");
  EXPECT_EQ(row["delivery_options"], (Json{{"cod_enabled", true}, {"cod_enabled_currencies", {{"USD", true}}}}));
  EXPECT_EQ(row["language"], "EN");
  EXPECT_EQ(row["prices_include_tax"], false);
  EXPECT_EQ(row["address"], "H. Rose, Kaafu");
  EXPECT_EQ(row["store_social_links"], (Json{{"website", "coral.mv"}}));
  EXPECT_EQ(row["tax_rate"], nullptr);  // not registered: the rate is not the business's
  EXPECT_EQ(row["owner_id"], "owner-1");
  EXPECT_EQ(row["email"], "owner@coral.mv");
  EXPECT_EQ(row["source_app"], "zivavavede");
  EXPECT_TRUE(std::regex_match(row["business_id"].get<std::string>(), std::regex("VRR-[0-9a-z]{8}")));
  // The id is made anew at each call, so two rows for the same business must differ.
  EXPECT_NE(row["business_id"], new_business_row("owner-1", b)["business_id"]);

  NewBusiness plain = valid_business();
  plain.currency = "";
  plain.cod_enabled = true;
  plain.language = "en";
  plain.gst_registered = true;
  plain.tin_number = " T1 ";
  const Json p = new_business_row("u", plain);
  EXPECT_EQ(p["delivery_options"]["cod_enabled_currencies"], (Json{{"MVR", true}}));
  // "en" and a true prices_include_tax produce no key at all, whereas "EN" and false were written
  // above. Address, industry and social links are different: their keys are present and hold null.
  EXPECT_FALSE(p.contains("language"));
  EXPECT_FALSE(p.contains("prices_include_tax"));
  // A registered business without a rate gets 0, not the null of an unregistered one.
  EXPECT_EQ(p["tax_rate"], 0);
  EXPECT_EQ(p["tin_number"], "T1");
  EXPECT_EQ(p["address"], nullptr);
  EXPECT_EQ(p["industry"], nullptr);
  EXPECT_EQ(p["store_social_links"], nullptr);
}

TEST(BusinessRow, WalletsAndExtraTaxRates) {
  NewBusiness b = valid_business();
  // The single wallet comes before the list. Values are trimmed, a wallet with a blank number is
  // dropped and a blank account name becomes null, so these three wallets give two rows.
  b.wallet = NewWallet{" BML ", " 7771234 ", std::string("  ")};
  b.wallets = {NewWallet{"Ooredoo", "  ", std::nullopt}, NewWallet{"Dhiraagu", "9991234", std::string(" Ali ")}};
  EXPECT_EQ(new_wallet_rows(b),
            (std::vector<Json>{
                Json{{"provider", "BML"}, {"mobile_number", "7771234"}, {"account_name", nullptr}, {"is_active", true}},
                Json{{"provider", "Dhiraagu"}, {"mobile_number", "9991234"}, {"account_name", "Ali"}, {"is_active", true}}}));

  // Two of the five can become rows: the blank name, the negative rate and NaN are dropped, while
  // a rate of 0 is kept. Even those two count only once the business is registered, hence the
  // empty result first.
  b.tax_rates = {{" ", 5}, {"Service", -1}, {"Green", 0}, {" Blue ", 2}, {"Odd", std::nan("")}};
  EXPECT_TRUE(new_tax_rate_rows(b).empty());
  b.gst_registered = true;
  EXPECT_EQ(new_tax_rate_rows(b),
            (std::vector<Json>{Json{{"name", "Green"}, {"rate", 0.0}, {"is_active", true}, {"is_default", false}},
                               Json{{"name", "Blue"}, {"rate", 2.0}, {"is_active", true}, {"is_default", false}}}));
}

TEST(BusinessLocalRows, RowsInOrderWithDefaultTax) {
  NewBusiness b = valid_business();
  b.accepted_policies = {"terms", "privacy", "acceptable-use"};
  b.gst_registered = true;
  b.tin_number = "TIN";
  b.tax_rate = 6.5;
  b.atoll = " Kaafu ";
  b.bank = NewBankAccount{"BML", "Coral", " 7730000 "};
  b.wallet = NewWallet{"BML", "7771234", std::nullopt};
  b.tax_rates = {{"Green", 1}};
  b.primary_color = " ";
  b.accent_color = "#000000";
  auto local = local_business_rows(b);
  ASSERT_TRUE(local.has_value());
  EXPECT_FALSE(local->business.contains("owner_id"));
  EXPECT_EQ(local->business["storefront_template"], "quessin");
  // The blank primary color is replaced by a default, while the accent that was given is kept.
  EXPECT_EQ(local->business["store_theme"],
            (Json{{"primaryColor", "#3B82F6"}, {"accentColor", "#000000"}, {"businessHours", {{"always_open", true}}}}));
  // The checks below pick rows by index, so order matters: three settings (policies, atoll,
  // island), the bank account, the wallet, then the default tax ahead of the extra one.
  std::vector<std::string> tables;
  for (const auto& [t, _] : local->rows) tables.push_back(t);
  EXPECT_EQ(tables, (std::vector<std::string>{"cloud_settings", "cloud_settings", "cloud_settings", "cloud_bank_accounts",
                                              "cloud_mobile_wallets", "cloud_taxes", "cloud_taxes"}));
  const Json& policy = local->rows[0].second;
  EXPECT_EQ(policy["key"], "policy_acceptance");
  EXPECT_EQ(policy["value"]["offline"], true);
  EXPECT_EQ(policy["value"]["policies"].size(), 3u);
  EXPECT_EQ(policy["value"]["policies"][2], (Json{{"key", "acceptable-use"}, {"path", "/acceptable-use"}, {"accepted", true}}));
  EXPECT_EQ(local->rows[1].second, (Json{{"key", "business_atoll"}, {"value", "Kaafu"}}));
  // An island that was not given still gets its setting, with null as the value.
  EXPECT_EQ(local->rows[2].second, (Json{{"key", "business_island"}, {"value", nullptr}}));
  EXPECT_EQ(local->rows[3].second["account_number"], "7730000");
  EXPECT_EQ(local->rows[5].second, (Json{{"name", "Tax 6.5%"}, {"rate", 6.5}, {"is_active", true}, {"is_default", true}}));
  for (const auto& [t, row] : local->rows) EXPECT_FALSE(row.contains("business_id")) << t;

  // Without a name the default tax is named after its rate, and a whole rate is printed without
  // decimals: 8 gives "Tax 8%". A rate of 0 makes no tax row, and a given name is trimmed and used
  // instead.
  const struct {
    std::optional<double> rate;
    std::optional<std::string> name;
  } defaults[] = {{8, std::nullopt}, {0, std::nullopt}, {8, std::string(" GST ")}};
  // nullptr means no tax row. It is turned into nullopt before comparing, since a std::string
  // cannot be built from a null pointer.
  const char* expected[] = {"Tax 8%", nullptr, "GST"};
  for (std::size_t i = 0; i < 3; ++i) {
    NewBusiness t = valid_business();
    t.gst_registered = true;
    t.tin_number = "TIN";
    t.tax_rate = defaults[i].rate;
    t.tax_name = defaults[i].name;
    auto rows = local_business_rows(t);
    ASSERT_TRUE(rows.has_value());
    std::optional<std::string> tax;
    for (const auto& [table, row] : rows->rows) {
      if (table == "cloud_taxes") tax = row["name"].get<std::string>();
    }
    EXPECT_EQ(tax, expected[i] ? std::optional<std::string>(expected[i]) : std::nullopt) << i;
  }

  // The check runs before the rows are handed out, so a bad store address gives an error in place
  // of any rows.
  NewBusiness refused = valid_business();
  refused.store_slug = "ab";
  EXPECT_EQ(local_business_rows(refused).error(), CloudError::api("Store address: At least 3 characters."));
}

TEST(BusinessPhone, InternationalForm) {
  // A number that starts with a plus after trimming keeps its own country code. The others get
  // "+960" before their digits, even if these already begin with 960: "960 777 1234" gives
  // "+9609607771234". A plus further in is dropped like other punctuation, so "00+960" gives
  // "+96000960".
  const struct {
    const char* phone;
    const char* expected;
  } cases[] = {{"7771234", "+9607771234"},
               {" +44 20 7946 0958", "+442079460958"},
               {"", "+960"},
               {"   ", "+960"},
               {"777-12(34)", "+9607771234"},
               {"00+960", "+96000960"},
               {"  +960 (777) 1234", "+9607771234"},
               {"777-1234", "+9607771234"},
               {"960 777 1234", "+9609607771234"}};
  for (const auto& c : cases) EXPECT_EQ(international_phone_number(c.phone), c.expected) << c.phone;
}

// The eight required keys; each case changes it and expects the reading's outcome.
constexpr std::string_view kRequiredOnly = R"({"name":"Coral","mode":"retail","currency":"MVR","gstRegistered":false,
  "phone":"7771234","email":"a@b.mv","storeSlug":"coral","acceptedPolicies":["terms"]})";

TEST(BusinessRecord, RequiredKeysAloneReadWithTheDefaults) {
  auto read = read_new_business(parse_json(kRequiredOnly).value());
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_TRUE(read->storefront_enabled);
  EXPECT_FALSE(read->cod_enabled);
  // The two flags above fall back to fixed values, but this one stays unset, so an absent key can
  // be told from an explicit false.
  EXPECT_FALSE(read->prices_include_tax.has_value());
  EXPECT_TRUE(read->wallets.empty() && read->tax_rates.empty() && read->delivery_areas.empty() && read->products.empty());
  EXPECT_FALSE(read->tax_rate || read->country || read->owner_name || read->bank || read->wallet || read->website);
  EXPECT_EQ(read->accepted_policies, std::vector<std::string>{"terms"});
}

TEST(BusinessRecord, ObjectFormFailuresAndValues) {
  // A wrong type is reported ahead of a missing key: email as 5 wins though mode and phone are
  // gone. Null is accepted for optional values such as country, but refused for wallets, products
  // and storefrontEnabled, which may only be absent. Unknown keys are ignored, and "Name" is one
  // because case counts. A record may also be an array whose optional tail is cut: two wallet
  // values read, one does not.
  const struct {
    const char* change;  // merged into the required keys; null values remove a key when `drop` says so
    const char* drop;    // keys taken out, comma separated
    const char* error;   // "" reads
  } cases[] = {
      {"{}", "name,mode,currency,gstRegistered,phone,email,storeSlug,acceptedPolicies", "missing field `name`"},
      {R"({"email":5})", "mode,phone", "invalid type: integer `5`, expected a string"},
      {"{}", "name,mode", "missing field `name`"},
      {"{}", "currency,email", "missing field `currency`"},
      {"{}", "acceptedPolicies", "missing field `acceptedPolicies`"},
      {R"({"name":null})", "", "invalid type: null, expected a string"},
      {R"({"country":null,"wallet":null,"bank":null,"pricesIncludeTax":null})", "", ""},
      {R"({"taxRate":"5"})", "", "invalid type: string \"5\", expected f64"},
      {R"({"gstRegistered":"true"})", "", "invalid type: string \"true\", expected a boolean"},
      {R"({"wallets":null})", "", "invalid type: null, expected a sequence"},
      {R"({"products":null})", "", "invalid type: null, expected a sequence"},
      {R"({"acceptedPolicies":[1]})", "", "invalid type: integer `1`, expected a string"},
      {R"({"acceptedPolicies":[]})", "", ""},
      {R"({"logo":{"any":[1,2]},"Name":5})", "", ""},
      {R"({"storefrontEnabled":null})", "", "invalid type: null, expected a boolean"},
      // Lists and their records.
      {R"({"wallet":{"provider":"BML"}})", "", "missing field `mobileNumber`"},
      {R"({"wallet":{}})", "", "missing field `provider`"},
      {R"({"wallets":[["BML"]]})", "", "invalid length 1, expected struct NewWallet with 3 elements"},
      {R"({"wallets":[["BML","7771234"]]})", "", ""},
      {R"({"bank":{"bankName":"BML","accountName":"C","accountNumber":null}})", "",
       "invalid type: null, expected a string"},
      {R"({"bank":["BML","C"]})", "", "invalid length 2, expected struct NewBankAccount with 3 elements"},
      {R"({"products":[{"price":"3"}]})", "", "invalid type: string \"3\", expected f64"},
      {R"({"products":[{}]})", "", "missing field `name`"},
      {R"({"taxRates":[{"name":"GST"}]})", "", "missing field `rate`"},
      {R"({"deliveryAreas":[{"name":"Male","deliveryOptions":[{"name":"Fast","estimatedTime":"1h","maxDeliveryHours":2.0,"isFree":false}]}]})",
       "", "invalid type: floating point `2.0`, expected i64"},
      {R"({"deliveryAreas":[{"name":"Male","deliveryOptions":[{"name":"Fast","estimatedTime":"1h","maxDeliveryHours":-3,"isFree":false,"fee":null}]}]})",
       "", "invalid type: null, expected f64"},
      {R"({"deliveryAreas":[{"name":"Male"}]})", "", "missing field `deliveryOptions`"},
      {R"({"deliveryAreas":[["Male",5]]})", "", "invalid length 2, expected struct DeliveryArea with 3 elements"},
      {R"({"deliveryAreas":[["Male",5,[["Fast","1h",-3,true]]]]})", "", ""},
  };
  for (const auto& c : cases) {
    Json value = parse_json(kRequiredOnly).value();
    // update overwrites matching keys at the top level and stores a null as a value, which is not
    // the same as an absent key. Absent keys are made by the loop below.
    value.update(parse_json(c.change).value());
    // Takes one name per pass. For "mode,phone" the first erases "mode" and leaves "phone"; the
    // second finds no comma, so substr takes all that is left, and rest becomes empty, which ends
    // the loop.
    for (std::string_view rest = c.drop; !rest.empty();) {
      const auto comma = rest.find(',');
      value.erase(std::string(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    auto read = read_new_business(value);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(read.has_value()) << c.change << ": " << (read ? "" : read.error().message);
    } else {
      // A record that reads where an error was due becomes the word "read", so the comparison
      // fails without asking a good result for its error.
      EXPECT_EQ(read ? std::string("read") : read.error().message, c.error) << c.change << " without " << c.drop;
    }
  }
}

TEST(BusinessRecord, ListRecordsTakeTheirValuesAndDefaults) {
  // The product list mixes both forms: an object with only a name, and an array whose values stand
  // for name, category, sku, description, price, cost, track_stock, stock and type. JSON integers
  // such as taxRate 5 and stock 4 are accepted where doubles are stored.
  auto read = read_new_business(parse_json(R"({"name":"Coral","mode":"retail","currency":"MVR","gstRegistered":true,
    "phone":"7","email":"e","storeSlug":"coral","acceptedPolicies":[],"taxRate":5,"pricesIncludeTax":false,
    "wallet":{"provider":"BML","mobileNumber":"7","accountName":null},
    "products":[{"name":"Tea"},["Cake","Food","C1","Sweet",2.5,null,true,4,"service"]],
    "deliveryAreas":[{"name":"Male","deliveryOptions":[{"name":"Fast","estimatedTime":"1h","maxDeliveryHours":-3,"isFree":true}]}]})")
                                   .value());
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->tax_rate, 5.0);
  EXPECT_EQ(read->prices_include_tax, false);
  EXPECT_FALSE(read->wallet->account_name.has_value());
  const NewProduct& tea = read->products.at(0);
  EXPECT_EQ(std::tie(tea.category, tea.sku, tea.description, tea.price, tea.track_stock, tea.stock, tea.type),
            std::make_tuple(std::string(), std::string(), std::string(), 0.0, false, 0.0, std::string("product")));
  EXPECT_FALSE(tea.cost.has_value());
  const NewProduct& cake = read->products.at(1);
  EXPECT_EQ(std::tie(cake.category, cake.price, cake.track_stock, cake.stock, cake.type),
            std::make_tuple(std::string("Food"), 2.5, true, 4.0, std::string("service")));
  const DeliveryOption& fast = read->delivery_areas.at(0).delivery_options.at(0);
  EXPECT_EQ(fast.max_delivery_hours, -3);
  // The fee was left out and reads as 0; an explicit null is refused, as the table of failures
  // shows.
  EXPECT_EQ(fast.fee, 0.0);
  EXPECT_EQ(read->delivery_areas.at(0).base_rate, 0.0);
}

TEST(BusinessRecord, PositionalForm) {
  // The first 24 values: name .. acceptedPolicies, optional ones null.
  Json values = parse_json(R"(["Coral","retail",null,null,null,"MVR",false,null,null,[],null,null,null,null,null,null,
    null,null,null,null,"7771234","a@b.mv","coral",["terms"]])")
                    .value();
  auto read = read_new_business(values);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(read->store_slug, "coral");
  EXPECT_TRUE(read->storefront_enabled);
  EXPECT_FALSE(read->cod_enabled);

  // The number in the message is the index of the first value past the cut that may not be left
  // out, not the array's length. Cut after 3, indexes 3 and 4 may be absent and index 5, the
  // currency, gives "invalid length 5". Cut after 9, index 12 is to blame: it reads as null in the
  // full array but may not be absent.
  const struct {
    std::size_t length;
    const char* error;
  } short_arrays[] = {
      {3, "invalid length 5, expected struct NewBusiness with 35 elements"},
      {6, "invalid length 6, expected struct NewBusiness with 35 elements"},
      {9, "invalid length 12, expected struct NewBusiness with 35 elements"},
      {15, "invalid length 17, expected struct NewBusiness with 35 elements"},
      {23, "invalid length 23, expected struct NewBusiness with 35 elements"},
  };
  for (const auto& c : short_arrays) {
    Json cut = Json::array();
    for (std::size_t i = 0; i < c.length; ++i) cut.push_back(values[i]);
    auto r = read_new_business(cut);
    EXPECT_EQ(r ? std::string("read") : r.error().message, c.error) << c.length;
  }
  // Grows to 36 values, one more than the record has. The flags and lists that refuse null need
  // real values, or their type errors would hide the complaint about the length.
  Json long_one = values;
  while (long_one.size() < 36) long_one.push_back(nullptr);
  long_one[25] = true;  // storefrontEnabled and codEnabled refuse null
  long_one[30] = false;
  long_one[32] = Json::array();
  long_one[33] = Json::array();
  long_one[34] = Json::array();
  EXPECT_EQ(read_new_business(long_one).error().message, "invalid length 36, expected fewer elements in array");
  long_one.erase(35);
  EXPECT_TRUE(read_new_business(long_one).has_value());
  EXPECT_EQ(read_new_business(Json("Coral")).error().message,
            "invalid type: string \"Coral\", expected struct NewBusiness");
}

TEST(BusinessRecord, ModeIsReadAsSentAndJudgedByCreation) {
  // The mode must match exactly: blanks are not trimmed and case is not changed.
  EXPECT_TRUE(known_business_mode("restaurant"));
  EXPECT_FALSE(known_business_mode("Retail"));
  EXPECT_FALSE(known_business_mode(" retail"));
  EXPECT_FALSE(known_business_mode(""));
}

TEST(BusinessPackageLines, ExpandsComponentsWithCyclesAndDepthLimit) {
  // Each expansion starts at depth 0 with an empty visiting set and empty totals. The items of one
  // call share the totals, so the same component adds up across them.
  auto expand = [](const ComponentTable& table, const std::vector<PackageItem>& items) {
    QuantityMap q;
    std::unordered_set<std::string> visiting;
    for (const auto& i : items) expand_components(i, visiting, 0, table, q);
    return q;
  };
  const ComponentTable nested = {{"P", {{"A", 2}, {"B", 1}}}, {"B", {{"C", 3}}}};
  // Only components that are not opened further are counted. Two P give 2 x 2 = 4 A and 2 x 1 = 2
  // B, and those B give 2 x 3 = 6 C; P and B themselves do not appear.
  EXPECT_EQ(expand(nested, {{"P", 2}}), (QuantityMap{{"A", 4}, {"C", 6}}));
  EXPECT_EQ(expand(nested, {{"A", 1}, {"P", 1}, {"A", 0.5}}), (QuantityMap{{"A", 3.5}, {"C", 3}}));

  // S contains itself. The inner S is already being visited, so it is counted as a plain
  // component, 3 x 2 = 6, instead of being opened again without end.
  const ComponentTable self = {{"S", {{"S", 2}, {"X", 1}}}};
  EXPECT_EQ(expand(self, {{"S", 3}}), (QuantityMap{{"S", 6}, {"X", 3}}));

  ComponentTable chain;
  // Seven links from L0 to L7, each doubling the quantity. Expansion stops six levels down, so L6
  // is counted as 2^6 = 64 although the table has an entry for it, and L7 does not appear.
  for (int i = 0; i < 7; ++i) chain["L" + std::to_string(i)] = {{"L" + std::to_string(i + 1), 2}};
  EXPECT_EQ(expand(chain, {{"L0", 1}}), (QuantityMap{{"L6", 64}}));
}

TEST(BusinessPackageLines, ReadsProductLinesFromRows) {
  // Seven rows give four lines. A blank id, a numeric id and a row that is not an object are
  // skipped. A negative quantity becomes 0, while one that is text or absent becomes 1, so "3"
  // does not count as 3.
  const std::vector<Json> rows = {Json{{"product_id", " p1 "}, {"quantity", 2.5}},
                                  Json{{"product_id", "   "}, {"quantity", 1}},
                                  Json{{"product_id", "p2"}, {"quantity", -2}},
                                  Json{{"product_id", "p3"}, {"quantity", "3"}},
                                  Json{{"product_id", 4}},
                                  Json::array({"p5"}),
                                  Json{{"product_id", "p6"}}};
  const auto lines = source_product_lines(rows);
  // Stops the test on a wrong count, because the loop below indexes expected by the number of
  // lines.
  ASSERT_EQ(lines.size(), 4u);
  const std::pair<const char*, double> expected[] = {{"p1", 2.5}, {"p2", 0}, {"p3", 1}, {"p6", 1}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].product_id, expected[i].first);
    EXPECT_EQ(lines[i].quantity, expected[i].second) << i;
  }
}

}  // namespace
}  // namespace pos
