// The web shop's pure checks as tables of their edge cases: the shop's address, the Pixel ID, the
// custom domain's normaliser and rule, the reserved templates, the contact channels, the Popular
// row and the reading of stored setting values.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/storefront/storefront_rules.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos {
namespace {

using ShopProblem = std::optional<std::string>;

// An empty optional means the value is accepted. The others hold the full message, so rewording
// one in the rules also means changing it here.
const ShopProblem kShopFine;
const ShopProblem kShopShort = "Use at least 3 characters.";
const ShopProblem kShopLong = "Use 40 characters or fewer.";
const ShopProblem kShopChars = "Use only lowercase letters, numbers and hyphens.";
const ShopProblem kShopHyphen = "It cannot start or end with a hyphen.";
const ShopProblem kShopKept = "That address is kept for the platform. Choose another.";
const ShopProblem kShopPixel = "A Pixel ID is 8 to 20 digits: copy it from Events Manager, or leave it empty.";
const ShopProblem kShopNotDomain = "That is not a domain: something like shop.yourdomain.com.";
const ShopProblem kShopOurs = "Use a domain you own, not one of ours.";

TEST(StorefrontRules, ShopAddresses) {
  // The checks run in a fixed order, and only the first problem is told. Both limits are
  // inclusive, 3 and 40. Capitals are refused, not lowered, and a kept name blocks only the exact
  // address, so admin2 is free.
  const struct {
    std::string slug;
    ShopProblem problem;
  } cases[] = {
      {"ab", kShopShort},
      {"AB", kShopShort},  // the length comes before the characters
      {"abc", kShopFine},
      {std::string(40, 'a'), kShopFine},
      {std::string(41, 'a'), kShopLong},
      {"my_shop", kShopChars},
      {"MyShop", kShopChars},
      {"caf\xC3\xA9", kShopChars},
      {"-shop", kShopHyphen},
      {"shop-", kShopHyphen},
      {"my-shop-2", kShopFine},
      {"admin", kShopKept},
      {"vrim", kShopKept},
      {"radidev-admin", kShopKept},
      {"admin2", kShopFine},
  };
  for (const auto& c : cases) EXPECT_EQ(storefront_slug_problem(c.slug), c.problem) << c.slug;
}

TEST(StorefrontRules, PixelIds) {
  const struct {
    std::string id;
    ShopProblem problem;
  } cases[] = {
      {"", kShopFine},
      {"   \t", kShopFine},
      {"1234567", kShopPixel},
      {"12345678", kShopFine},
      {std::string(20, '9'), kShopFine},
      {std::string(21, '9'), kShopPixel},
      {"  12345678  ", kShopFine},
      {"1234 5678", kShopPixel},
      {"12345a7890", kShopPixel},
      {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96\xEF\xBC\x97\xEF\xBC\x98", kShopPixel},
  };
  // The field is optional, so blank text passes. Spaces around the digits are ignored, while one
  // between them is refused. 8 and 20 digits are both still accepted.
  for (const auto& c : cases) EXPECT_EQ(pixel_id_problem(c.id), c.problem) << c.id;
}

TEST(StorefrontRules, DomainsAreNormalisedToTheBareHost) {
  const struct {
    std::string typed, bare;
  } cases[] = {
      {"  HTTPS://Shop.Example.COM/products/1?x=2.  ", "shop.example.com"},
      {"shop.example.com.", "shop.example.com"},
      {"shop.example.com...", "shop.example.com"},
      {"http://http://shop.example.com", "shop.example.com"},
      {"https://https://http://shop.example.com", "shop.example.com"},
      {"https://", ""},
      {"ftp://shop.example.com", "ftp:"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_store_domain(c.typed), c.bare) << c.typed;
}

TEST(StorefrontRules, DomainRule) {
  StorefrontDeployment ours;
  // The platform's domains are set here by hand, so the expected answers below don't hang on the
  // environment.
  ours.platform_domains = {"radidev.shop", "vrim.store"};
  const struct {
    std::string domain;
    ShopProblem problem;
  } cases[] = {
      {"localhost", kShopNotDomain},
      {"shop..example.com", kShopNotDomain},
      {".example.com", kShopNotDomain},
      {"-shop.example.com", kShopNotDomain},
      {"shop.example.c0m", kShopNotDomain},
      {"shop.example.c", kShopNotDomain},
      {"shop_1.example.com", kShopNotDomain},
      {"shop.example.com:8080", kShopNotDomain},
      {"shop-.example.com", kShopFine},
      {"Shop.Example.COM", kShopFine},
      {"xn--caf-dma.example.com", kShopFine},
      {"radidev.shop", kShopOurs},
      {"mine.radidev.shop", kShopOurs},
      {"a.b.vrim.store", kShopOurs},
      {"myradidev.shop", kShopFine},  // the platform's text without the dot before it
  };
  // A domain needs a dot, no empty label, and a last label of at least two letters without digits.
  // The platform's own domains are matched whole or after a dot, so mine.radidev.shop is refused
  // and myradidev.shop is not.
  for (const auto& c : cases) EXPECT_EQ(store_domain_problem(c.domain, ours), c.problem) << c.domain;
}

TEST(StorefrontRules, ReservedTemplatesGoOnlyToTheirShops) {
  StorefrontDeployment d;
  d.luxury_perfume_shops = {"oud-house"};
  d.kids_fashion_shops = {"little-ones", "tiny-togs"};
  d.solar_pro_shops = {"sun-power"};
  const std::optional<std::string> none;
  const struct {
    std::string id;
    // No slug and an empty slug are separate cases. Neither gets a reserved template, while
    // classic needs no slug at all.
    std::optional<std::string> slug;
    bool allowed;
  } cases[] = {
      {"classic", none, true},
      {"classic", "anyone", true},
      {"solar-pro", none, false},
      {"solar-pro", "sun-power", true},
      {"solar-pro", "little-ones", false},
      {"solar-pro", "Sun-Power", false},  // byte for byte
      {"kids-fashion", "tiny-togs", true},
      {"kids-fashion", "little-ones", true},
      {"kids-fashion", "", false},
      {"luxury-perfume", "oud-house", true},
      {"luxury-perfume", "sun-power", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(template_allowed(c.id, c.slug, d), c.allowed) << c.id << " " << c.slug.value_or("(none)");
  }
  // The build's lists come from the environment when it sets them.
  test::ScopedEnv solar("RADIDEV_SOLAR_PRO_SHOPS", "sun-power,bright-roofs");
  // Called without a deployment, the check uses the build's own lists, and so sees the variable
  // set just above. bright-roofs is its second entry, which shows that the value is split at the
  // comma.
  EXPECT_TRUE(template_allowed("solar-pro", std::optional<std::string>("bright-roofs")));
  EXPECT_FALSE(template_allowed("solar-pro", std::optional<std::string>("oud-house")));
}

TEST(StorefrontRules, ContactChannelsInPrecedenceOrder) {
  using Words = std::vector<std::string>;
  const struct {
    const char* value;
    Words channels;
  } cases[] = {
      {R"(["phone","whatsapp"])", {"whatsapp", "phone"}},
      {R"(["email","email"])", {"email"}},
      {R"(["phone","email","whatsapp"])", {"whatsapp", "email"}},
      {R"(["email","phone"])", {"email", "phone"}},
      {R"(["Email",7,null,"fax"])", {}},
      {R"([])", {}},
      {R"("whatsapp")", {}},
      {R"({"0":"email"})", {}},
  };
  // The answer follows the fixed order whatsapp, email, phone, not the stored order, and holds at
  // most two channels. With all three stored, phone is the one left out. Names must match exactly,
  // so "Email" is ignored, and a value that is not an array gives no channels.
  for (const auto& c : cases) EXPECT_EQ(store_contact_channel(Json::parse(c.value)), c.channels) << c.value;
}

TEST(StorefrontRules, PopularRow) {
  const struct {
    const char* value;
    const char* entries;
  } cases[] = {
      {R"([{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"},{"id":"5"},{"id":"6"},{"id":"7"},{"id":"8"},{"id":"9"},{"id":"10"}])",
       R"([{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"},{"id":"5"},{"id":"6"},{"id":"7"},{"id":"8"}])"},
      {R"([{"id":"  p1 ","image":"https://cdn.test/a.png"},{"id":"p1","image":"https://cdn.test/b.png"}])",
       R"([{"id":"p1","image":"https://cdn.test/a.png"}])"},
      {R"([{"id":"p1","image":"http://cdn.test/a.png","price":3},{"id":"p2","image":"https://"},{"id":"p3","image":7}])",
       R"([{"id":"p1"},{"id":"p2","image":"https://"},{"id":"p3"}])"},
      {R"([{"id":5},{"id":"   "},"p9",null,{"name":"x"},{"id":"p4"}])", R"([{"id":"p4"}])"},
      {R"({"id":"p1"})", "[]"},
  };
  for (const auto& c : cases) {
    // Starting from an array matters: a default Json is null, which would not equal the expected
    // [] when no entry is kept.
    Json got = Json::array();
    for (auto& e : read_popular_products(Json::parse(c.value))) got.push_back(e);
    EXPECT_EQ(got, Json::parse(c.entries)) << c.value;
  }
}

TEST(StorefrontRules, StoredSettingValuesReadAsText) {
  const struct {
    const char* value;
    std::optional<std::string> text;
  } cases[] = {
      {R"("\"Welcome\"")", "Welcome"},
      {R"("Welcome")", "Welcome"},
      {R"("12")", "12"},
      {R"("[1,2]")", "[1,2]"},
      {R"(true)", "true"},
      {R"(12)", "12"},
      {R"({"a":1})", R"({"a":1})"},
      {R"(null)", std::nullopt},
  };
  // A string that itself holds a JSON string is unwrapped once, so the stored quotes around
  // Welcome disappear. Text that is no JSON, or parses to something other than a string, stays as
  // it was: "[1,2]" is still "[1,2]". Values that aren't strings give their JSON text, and null
  // gives no value.
  for (const auto& c : cases) EXPECT_EQ(setting_text(Json::parse(c.value)), c.text) << c.value;
}

TEST(StorefrontRules, SettingKeysInTheirGroups) {
  const auto& keys = storefront_setting_keys();
  // The size has to be asserted before the indexed checks, since operator[] on a vector does not
  // check its range. Adding or moving a key shifts the positions pinned below, so the count and
  // the indexes must be changed together.
  ASSERT_EQ(keys.size(), 118u);
  EXPECT_EQ(keys.front(), "site_logo_url");
  EXPECT_EQ(keys[7], "storefront_location_id");
  EXPECT_EQ(keys[8], "hero_eyebrow");
  EXPECT_EQ(keys[79], "template_asset_hero_image");
  EXPECT_EQ(keys[95], "policy_refund_enabled");
  EXPECT_EQ(keys.back(), "policy_shipping_restrictions");
  // Sorting brings equal keys next to each other, where adjacent_find can see them. It is done on
  // a copy because the list is const and its order is part of what is tested.
  std::vector<std::string> sorted(keys);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a key stands twice";
}

}  // namespace
}  // namespace pos
