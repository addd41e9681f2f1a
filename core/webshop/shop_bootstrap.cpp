/*
 * Builds the one document the shop's pages start from. The settings rows are first flattened into
 * a map of texts, and each section is then filled from that map, from the business row, or from
 * fixed values for what this shop does not vary. Several texts fall back from one source to the
 * next, and an empty text counts as not set. Picture settings pass through the media address
 * conversion before they go out. A failed read or a missing business row ends the call before
 * anything is built.
 */
#include "core/webshop/shop_bootstrap.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text_case.hpp"
#include "core/webshop/shop_media.hpp"

namespace pos {
namespace {

// The homepage texts the shop's pages read, each a setting of the same key.
constexpr std::array<std::string_view, 45> kHomepageKeys = {
    "hero_eyebrow", "hero_headline", "hero_subheadline", "hero_button_text", "hero_secondary_button_text",
    "about_eyebrow", "about_section_title", "about_subheadline", "about_text", "about_button_text",
    "feature_1_title", "feature_1_description", "feature_2_title", "feature_2_description", "feature_3_title",
    "feature_3_description", "feature_4_title", "feature_4_description", "stat_1_value", "stat_1_label",
    "stat_2_value", "stat_2_label", "stat_3_value", "stat_3_label", "collection_eyebrow", "collection_title",
    "collection_description", "secondary_collection_title", "secondary_collection_description",
    "categories_section_title", "categories_eyebrow", "new_arrivals_section_title", "new_arrivals_eyebrow",
    "view_all_text", "footer_text", "footer_headline", "footer_tagline", "footer_logo_url", "footer_show_logo",
    "footer_show_payment_badge", "show_store_name", "show_stock_counts", "hero_image_url", "promo_banner_text",
    "promo_banner_link"};

// What an empty homepage text reads as; switches stay texts.
constexpr std::pair<std::string_view, std::string_view> kHomepageDefaults[] = {
    {"hero_button_text", "Shop Now"},
    {"categories_section_title", "Popular Categories"},
    {"new_arrivals_section_title", "New Arrivals"},
    {"footer_show_logo", "true"},
    {"show_store_name", "true"},
    {"footer_show_payment_badge", "true"},
    {"show_stock_counts", "true"},
};

// Used both as the setting keys to look up and as the member names in the answer, so renaming one
// changes both.
constexpr std::array<std::string_view, 4> kTemplateAssets = {"template_asset_hero", "template_asset_collection",
                                                            "template_asset_secondary_collection",
                                                            "template_asset_story"};

// Payment ways the locally served shop does not offer: everything but cash on delivery.
constexpr std::pair<std::string_view, std::string_view> kStorefrontToggles[] = {
    {"parent_bank_transfer_enabled", "false"},     {"parent_qr_pay_enabled", "false"},
    {"parent_crypto_enabled", "false"},            {"parent_mobile_wallets_enabled", "false"},
    {"storefront_cod_enabled", "true"},            {"storefront_bank_transfer_enabled", "false"},
    {"storefront_qr_pay_enabled", "false"},        {"storefront_crypto_enabled", "false"},
    {"storefront_mobile_wallets_enabled", "false"}, {"payment_slip_ocr_enabled", "false"},
};

bool currency_letter(char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); }

// The setting's text, "" when there is none.
std::string shop_setting_text(const std::map<std::string, std::string>& settings, std::string_view key) {
  // The map compares by `std::string` and takes no view, so the key is copied for the lookup.
  const auto it = settings.find(std::string(key));
  return it == settings.end() ? std::string() : it->second;
}

// The member copied as it is, or `missing` when the row has no such member.
Json business_member_or(const Json& row, std::string_view key, Json missing) {
  // Presence alone decides: a member stored as null is given back as null, and `missing` is not
  // used for it.
  if (row.is_object()) {
    if (const auto it = row.find(key); it != row.end()) return *it;
  }
  return missing;
}

// The first loop makes every homepage key a string, and the later steps rely on it. A key in
// `kHomepageDefaults` that is not also in `kHomepageKeys` would be created here as null, and
// `get_ref` would then throw.
Json homepage_texts(const std::map<std::string, std::string>& settings) {
  Json homepage = Json::object();
  for (const auto key : kHomepageKeys) homepage[std::string(key)] = shop_setting_text(settings, key);
  for (const auto& [key, fallback] : kHomepageDefaults) {
    auto& text = homepage[std::string(key)].get_ref<std::string&>();
    // Only an empty text is replaced: a switch saved as "false" stays "false", while
    // `hero_button_text` saved as "" reads "Shop Now", so a shop cannot blank a text that has a
    // default.
    if (text.empty()) text = fallback;
  }
  for (const std::string key : {"hero_image_url", "footer_logo_url"}) {
    homepage[key] = shop_media_address(homepage[key].get_ref<const std::string&>());
  }
  return homepage;
}

}  // namespace

Json json_text_or_null(const Json& object, std::string_view key) {
  if (const auto text = json_str(object, key)) return std::string(*text);
  return nullptr;
}

std::string json_text_or_empty(const Json& object, std::string_view key) {
  return std::string(json_str(object, key).value_or(""));
}

// Falls through by shape, not by a list of known codes: "eur" gives "EUR"; "Euro" is four bytes,
// so the symbol is tried next, and a symbol of "$" then ends at "USD".
std::string business_currency_code(const Json& business) {
  if (const auto currency = json_str(business, "currency"); currency && currency->size() == 3) {
    return ascii_upper(*currency);
  }
  // The letter test is needed beside the length, as sizes count bytes: the sign "€" is three bytes
  // in UTF-8 and would otherwise pass for a code.
  if (const auto symbol = json_str(business, "currency_symbol");
      symbol && symbol->size() == 3 && std::ranges::all_of(*symbol, currency_letter)) {
    return ascii_upper(*symbol);
  }
  return "USD";
}

std::map<std::string, std::string> storefront_settings(const std::vector<Json>& rows) {
  std::map<std::string, std::string> settings;
  for (const Json& row : rows) {
    const auto key = json_str(row, "key");
    if (!key) continue;
    const auto value = row.find("value");
    // A skipped row leaves the map alone, so a later null does not clear a value that an earlier
    // row of the same key gave.
    if (value == row.end() || value->is_null()) continue;
    // Strings are taken out directly because dumping one as JSON would wrap it in quotes.
    if (value->is_string()) {
      settings[std::string(*key)] = value->get<std::string>();
    } else if (value->is_boolean()) {
      settings[std::string(*key)] = value->get<bool>() ? "true" : "false";
    } else {
      // A number 5 becomes "5" and an empty list "[]", which is not an empty text and so stops the
      // fallbacks used later.
      settings[std::string(*key)] = dump_json(*value);
    }
  }
  return settings;
}

StoreError shop_not_here_error() { return store_error("This shop is not on this computer."); }

StoreResult<Json> shop_bootstrap(Connection& c, std::string_view business_id, std::string_view slug) {
  auto business_row = get_row(c, "businesses", business_id);
  if (!business_row) return std::unexpected(std::move(business_row.error()));
  if (!*business_row) return std::unexpected(shop_not_here_error());
  // Refers into `business_row`, as does the `template_name` view below, so that result must stay
  // alive and unmoved until the document is built.
  const Json& business = **business_row;
  // Reading in `id` order makes the winner fixed when two rows share a key: the one with the
  // higher id.
  auto rows = select_rows(c, "cloud_settings", "business_id = ?1", {std::string(business_id)}, "id", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  const auto settings = storefront_settings(*rows);

  const std::string currency = business_currency_code(business);
  // Only a missing or non-text name becomes "Shop"; an empty one stays empty, and the page title
  // then falls back to that empty name.
  const std::string name(json_str(business, "name").value_or("Shop"));
  const std::string address = json_text_or_empty(business, "address");
  const auto enabled = business.find("store_enabled");
  // The shop counts as open unless `store_enabled` is the boolean false. A missing member, null or
  // even the text "false" leaves it open, which is the same test `place_shop_order` makes before
  // it takes an order.
  const bool open = enabled == business.end() || !enabled->is_boolean() || enabled->get<bool>();
  const auto template_name = json_str(business, "storefront_template");

  Json tenant = Json::object();
  tenant["id"] = std::string(business_id);
  tenant["name"] = name;
  tenant["slug"] = std::string(slug);
  tenant["source_app"] = "zivavavede";
  tenant["currency"] = currency;
  tenant["currency_display_symbol"] = nullptr;
  tenant["store_description"] = json_text_or_null(business, "store_description");
  tenant["store_theme"] = business_member_or(business, "store_theme", Json::object());
  // An empty template name is treated like a missing one, so the pages get a non-empty name either
  // way.
  tenant["storefront_template"] = template_name && !template_name->empty() ? std::string(*template_name) : "quessin";
  tenant["store_social_links"] = business_member_or(business, "store_social_links", nullptr);
  tenant["delivery_options"] = Json{{"cod_enabled", true}};
  tenant["email"] = json_text_or_null(business, "email");
  tenant["phone"] = json_text_or_null(business, "phone");
  tenant["address"] = address;
  tenant["registration_number"] = json_text_or_null(business, "registration_number");
  tenant["tax_rate"] = business_member_or(business, "tax_rate", nullptr);
  tenant["tax_name"] = json_text_or_null(business, "tax_name");
  tenant["custom_domain"] = nullptr;
  tenant["custom_domain_verified"] = false;
  tenant["industry"] = json_text_or_null(business, "industry");
  tenant["timezone"] = json_text_or_null(business, "timezone");
  tenant["white_label"] = false;
  tenant["open"] = open;

  // The first non-empty source wins: `site_logo_url`, then `businessLogo`, then the business's
  // banner. The conversion to a media address waits until the choice is made, so it runs once, on
  // the winner.
  std::string logo = shop_setting_text(settings, "site_logo_url");
  if (logo.empty()) logo = shop_setting_text(settings, "businessLogo");
  if (logo.empty()) logo = json_text_or_empty(business, "store_banner_url");
  std::string title = shop_setting_text(settings, "store_meta_title");
  if (title.empty()) title = name;
  std::string description = shop_setting_text(settings, "store_meta_description");
  if (description.empty()) description = json_text_or_empty(business, "store_description");
  Json seo = Json::object();
  seo["title"] = title;
  seo["description"] = description;
  seo["favicon_url"] = shop_media_address(shop_setting_text(settings, "store_favicon_url"));
  seo["og_image_url"] = shop_media_address(shop_setting_text(settings, "store_og_image_url"));
  seo["logo_url"] = shop_media_address(logo);

  Json assets = Json::object();
  // All four members are written whether set or not; an unset one passes "" to the conversion.
  for (const auto key : kTemplateAssets) assets[std::string(key)] = shop_media_address(shop_setting_text(settings, key));
  Json toggles = Json::object();
  for (const auto& [key, value] : kStorefrontToggles) toggles[std::string(key)] = value;
  Json storefront = Json::object();
  storefront["storefront_location_id"] = nullptr;
  storefront["homepage"] = homepage_texts(settings);
  storefront["template_assets"] = std::move(assets);
  storefront["page"] = nullptr;
  storefront["site"] = nullptr;
  storefront["toggles"] = std::move(toggles);
  // Each inner pair starts with a string, so the JSON library reads the braces as an object and
  // not as a list of lists.
  storefront["timeouts"] = Json{{"reservation_timeout_minutes", 60}, {"slip_review_timeout_minutes", 30}};

  Json checkout = Json::object();
  // Cash on delivery follows the open state here, while `delivery_options` and the toggles above
  // state it as on even for a closed shop.
  checkout["codEnabled"] = open;
  checkout["codEnabledCurrencies"] = Json::object();
  checkout["pickupOnly"] = true;
  checkout["pickupAddress"] = address;
  // These lists are written empty instead of left out, so a reader can loop over them without
  // testing for the member.
  for (const char* list : {"paymentGateways", "bankAccounts", "mobileWallets", "cryptoWallets", "serviceAreas"}) {
    checkout[list] = Json::array();
  }

  Json marketing = Json::object();
  marketing["meta_pixel_id"] = "";
  marketing["coupons_enabled"] = false;
  marketing["affiliates_enabled"] = false;
  marketing["affiliates_signup_open"] = false;
  marketing["affiliates_default_commission_pct"] = 0;
  marketing["affiliates_cookie_window_days"] = 30;
  marketing["affiliates_terms_html"] = "";

  Json boot = Json::object();
  // The sections are moved in, so they are empty shells afterwards; any change to a section
  // belongs above this point.
  boot["tenant"] = std::move(tenant);
  boot["seo"] = std::move(seo);
  boot["storefront"] = std::move(storefront);
  boot["checkout"] = std::move(checkout);
  boot["marketing"] = std::move(marketing);
  // `base` repeats the code already in `tenant`; both come from the same `currency` value and so
  // cannot differ.
  boot["currencies"] = Json{{"base", currency}, {"enabled", Json::array()}};
  boot["policies"] = Json{{"values", Json::object()}, {"updated_at", nullptr}};
  boot["local"] = true;
  return boot;
}

}  // namespace pos
