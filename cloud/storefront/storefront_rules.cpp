/*
 * Decides what a web shop's settings may hold: its address, custom domain, template, contact
 * channels, popular products and setting keys. The checks return a message for the user, or
 * nothing when the value passes; the list readers accept any JSON and return only its usable part.
 * Nothing here sends a request. The template and domain rules compare against the deployment's
 * lists, which storefront_deployment gathers from its settings. A typed domain should go through
 * normalize_store_domain before store_domain_problem, which does no cleaning of its own.
 */
#include "cloud/storefront/storefront_rules.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "core/util/env_setting.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

#ifndef RADIDEV_DEFAULT_PLATFORM_DOMAINS
#error "RADIDEV_DEFAULT_PLATFORM_DOMAINS is set by cloud/CMakeLists.txt"
#endif

namespace pos {
namespace {

constexpr std::string_view kNotADomain = "That is not a domain: something like shop.yourdomain.com.";

// Compared as a whole, so "app" is refused while "app-store" is free. Entries must be lower case,
// because a slug with capitals is refused before it gets this far. The array's size has to follow
// the list: a size too large would leave empty entries at the end.
constexpr std::array<std::string_view, 51> kReservedStoreSlugs = {
    "www", "api", "admin", "app", "storefront", "retail", "dashboard", "support", "help", "docs", "status", "blog", "news", "mail", "webmail", "ftp", "smtp", "imap", "pop", "cdn", "assets", "static", "files", "media", "images", "img", "test", "dev", "staging", "preview", "qa", "beta", "login", "signup", "register", "logout", "auth", "account", "settings", "billing", "checkout", "cart", "pay", "pricing", "landing", "home", "about", "contact", "radidev", "vrim", "radidev-admin"};

bool storefront_list_setting_usable(std::string_view value) {
  for (unsigned char c : value) {
    // Printable ASCII without the space, so "a, b" is refused as a whole and not read as two
    // items. An empty value passes and gives an empty list.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

EnvSetting storefront_list_setting(const char* name, std::string_view built_in) {
  return EnvSetting(name, std::string(built_in), &storefront_list_setting_usable, "pos_cloud::storefront",
                    "is not a comma-separated list");
}

// The items of a comma-separated list, empty ones dropped.
std::vector<std::string> storefront_list_items(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A missing comma counts as one at the end of the text, so the last item takes the same path as
  // the others. For "a,,b" start goes 0, 2, 3, 5: "a" is kept, the empty item is dropped, "b" is
  // kept, and 5 is past the size of 4, which ends the loop.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// ASCII only, so a label with accented letters passes only in its xn-- form.
bool domain_label_char(char c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Loops so that an address pasted with its scheme twice is cleaned too.
void strip_prefix_repeatedly(std::string& text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.erase(0, prefix.size());
}

}  // namespace

// Serves both as the filter for reading and as the list of keys a save accepts, so a key added
// here becomes readable and writable at once. The vector is built on the first call and lives
// until the program ends, so the returned reference stays valid.
const std::vector<std::string>& storefront_setting_keys() {
  static const std::vector<std::string> keys = {
"site_logo_url", "businessLogo", "store_meta_title", "store_meta_description", "store_meta_pixel_id", "store_favicon_url", "store_og_image_url", "storefront_location_id",
"hero_eyebrow", "hero_headline", "hero_subheadline", "hero_button_text", "hero_secondary_button_text", "about_eyebrow", "about_section_title", "about_subheadline", "about_text", "about_button_text", "feature_1_title", "feature_1_description", "feature_2_title", "feature_2_description", "feature_3_title", "feature_3_description", "feature_4_title", "feature_4_description", "stat_1_value", "stat_1_label", "stat_2_value", "stat_2_label", "stat_3_value", "stat_3_label", "collection_eyebrow", "collection_title", "collection_description", "secondary_collection_title", "secondary_collection_description", "categories_section_title", "categories_eyebrow", "new_arrivals_section_title", "new_arrivals_eyebrow", "view_all_text", "footer_text", "footer_headline", "footer_tagline", "footer_logo_url", "footer_show_logo", "show_store_name", "footer_show_payment_badge", "show_stock_counts", "hero_image_url", "promo_banner_text", "promo_banner_link", "solar_calculator_button_text", "how_it_works_eyebrow", "how_it_works_title", "how_it_works_1_title", "how_it_works_1_text", "how_it_works_2_title", "how_it_works_2_text", "how_it_works_3_title", "how_it_works_3_text", "how_it_works_4_title", "how_it_works_4_text", "financing_title", "financing_text", "financing_cta_text", "financing_cta_link", "faq_title", "faq_1_question", "faq_1_answer", "faq_2_question", "faq_2_answer", "faq_3_question", "faq_3_answer", "faq_4_question", "faq_4_answer", "faq_5_question", "faq_5_answer",
"template_asset_hero_image", "template_asset_story_image", "template_asset_hero_video", "template_asset_hero_poster", "template_asset_craft_image", "template_asset_collection_image", "template_asset_secondary_collection_image", "template_asset_how_it_works_image", "template_asset_calculator_panel_wattage", "template_asset_calculator_inverter_kw_capacity", "template_asset_calculator_peak_sun_hours", "template_asset_calculator_cost_panel_unit", "template_asset_calculator_cost_inverter_unit", "template_asset_calculator_cost_installation_per_kw", "template_asset_calculator_cost_misc_per_kw", "template_asset_calculator_cost_battery_unit",
"policy_refund_enabled", "policy_refund_allowed", "policy_refund_return_window", "policy_refund_method", "policy_refund_conditions", "policy_refund_exceptions", "policy_refund_contact_email", "policy_privacy_enabled", "policy_privacy_data_collected", "policy_privacy_data_usage", "policy_privacy_third_party", "policy_privacy_contact_email", "policy_terms_enabled", "policy_terms_governing_law", "policy_terms_dispute_resolution", "policy_terms_additional", "policy_terms_contact_email", "policy_shipping_enabled", "policy_shipping_processing_time", "policy_shipping_domestic", "policy_shipping_international", "policy_shipping_free_threshold", "policy_shipping_restrictions"};
  return keys;
}

std::optional<std::string> setting_text(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    // Text that is itself a quoted JSON string loses its inner quotes. Other text comes back
    // unchanged: "12" stays "12" although it parses as a number, and text that does not parse is
    // kept as well.
    auto parsed = parse_json(text);
    if (parsed && parsed->is_string()) return parsed->get<std::string>();
    return text;
  }
  // Numbers, booleans, arrays and objects become their JSON text, so true gives "true".
  return dump_json(value);
}

std::optional<std::string> storefront_slug_problem(std::string_view slug) {
  // Length is tested first, which also keeps front() and back() below from being called on an
  // empty slug.
  if (slug.size() < 3) return "Use at least 3 characters.";
  if (slug.size() > 40) return "Use 40 characters or fewer.";
  for (char c : slug) {
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
      return "Use only lowercase letters, numbers and hyphens.";
    }
  }
  // Only the ends are tested; a hyphen inside, even a double one as in "my--shop", passes.
  if (slug.front() == '-' || slug.back() == '-') return "It cannot start or end with a hyphen.";
  if (std::find(kReservedStoreSlugs.begin(), kReservedStoreSlugs.end(), slug) != kReservedStoreSlugs.end()) {
    return "That address is kept for the platform. Choose another.";
  }
  return std::nullopt;
}

std::optional<std::string> pixel_id_problem(std::string_view text) {
  const auto id = trim_ws(text);
  // Empty is accepted, since leaving the ID out is a valid choice. It has to return here, or the
  // length test below would refuse it.
  if (id.empty()) return std::nullopt;
  const bool digits = std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits && id.size() >= 8 && id.size() <= 20) return std::nullopt;
  return "A Pixel ID is 8 to 20 digits: copy it from Events Manager, or leave it empty.";
}

std::string normalize_store_domain(std::string_view typed) {
  // Lower-cased first, because the prefixes below are matched in lower case. The scheme goes
  // before the cut at "/", which would otherwise keep only "https:". "Shop.Yourdomain.com./cart"
  // loses "/cart", then the last dot, and ends as "shop.yourdomain.com". A port stays in and is
  // refused later, as ":" is not a label character.
  std::string domain = ascii_lower(trim_ws(typed));
  strip_prefix_repeatedly(domain, "https://");
  strip_prefix_repeatedly(domain, "http://");
  if (auto slash = domain.find('/'); slash != std::string::npos) domain.resize(slash);
  while (domain.ends_with('.')) domain.pop_back();
  return domain;
}

StorefrontDeployment storefront_deployment() {
  // Kept for the run, so a refused value is warned about once; each still reads the environment.
  static EnvSetting luxury = storefront_list_setting("RADIDEV_LUXURY_PERFUME_SHOPS", RADIDEV_DEFAULT_LUXURY_PERFUME_SHOPS);
  static EnvSetting kids = storefront_list_setting("RADIDEV_KIDS_FASHION_SHOPS", RADIDEV_DEFAULT_KIDS_FASHION_SHOPS);
  static EnvSetting solar = storefront_list_setting("RADIDEV_SOLAR_PRO_SHOPS", RADIDEV_DEFAULT_SOLAR_PRO_SHOPS);
  static EnvSetting ours = storefront_list_setting("RADIDEV_PLATFORM_DOMAINS", RADIDEV_DEFAULT_PLATFORM_DOMAINS);
  // The lists are split anew on each call and returned by value, so callers that test many items
  // should fetch them once.
  return StorefrontDeployment{storefront_list_items(luxury.value()), storefront_list_items(kids.value()),
                              storefront_list_items(solar.value()), storefront_list_items(ours.value())};
}

std::optional<std::string> store_domain_problem(std::string_view domain, const StorefrontDeployment& deployment) {
  if (domain.find('.') == std::string_view::npos) return std::string(kNotADomain);
  std::string_view last;
  std::size_t start = 0;
  // Walks the labels between the dots and leaves the final one in last. An empty label is refused,
  // so "shop..com", a leading dot and a trailing dot all fail.
  for (;;) {
    const auto dot = domain.find('.', start);
    const auto label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.front() == '-' || !std::all_of(label.begin(), label.end(), domain_label_char)) {
      return std::string(kNotADomain);
    }
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Letters only in the last label, which also turns away numeric IP addresses, since they end in
  // a digit.
  if (last.size() < 2 || !std::all_of(last.begin(), last.end(), ascii_letter)) return std::string(kNotADomain);
  for (const auto& ours : deployment.platform_domains) {
    // Matches a platform domain itself or a name below it. With "ours.com" in the list,
    // "shop.ours.com" is refused, but "yours.com" passes because the character before the suffix
    // is "y" and not a dot. The size test comes first so that the index cannot wrap below zero.
    if (domain == ours || (domain.size() > ours.size() && domain.ends_with(ours) &&
                           domain[domain.size() - ours.size() - 1] == '.')) {
      return "Use a domain you own, not one of ours.";
    }
  }
  return std::nullopt;
}

std::optional<std::string> store_domain_problem(std::string_view domain) {
  return store_domain_problem(domain, storefront_deployment());
}

bool template_allowed(std::string_view template_id, const std::optional<std::string>& slug,
                      const StorefrontDeployment& deployment) {
  // Stays null for a template that is not tied to certain shops, and such a template is open to
  // everyone. A restricted one is allowed only to the slugs in its list, so an empty list allows
  // nobody.
  const std::vector<std::string>* shops = nullptr;
  if (template_id == "luxury-perfume") shops = &deployment.luxury_perfume_shops;
  if (template_id == "kids-fashion") shops = &deployment.kids_fashion_shops;
  if (template_id == "solar-pro") shops = &deployment.solar_pro_shops;
  if (!shops) return true;
  // The lists name shops by slug, so a shop without an address cannot be matched to one.
  if (!slug) return false;
  return std::find(shops->begin(), shops->end(), *slug) != shops->end();
}

bool template_allowed(std::string_view template_id, const std::optional<std::string>& slug) {
  return template_allowed(template_id, slug, storefront_deployment());
}

std::vector<std::string> store_contact_channel(const Json& value) {
  if (!value.is_array()) return {};
  auto has = [&](std::string_view word) {
    return std::any_of(value.begin(), value.end(), [&](const Json& e) { return e.is_string() && e.get_ref<const std::string&>() == word; });
  };
  static constexpr std::array<std::string_view, 3> kChannels = {"whatsapp", "email", "phone"};
  std::vector<std::string> out;
  // Walks the known channels and not the input, so the result has a fixed order and no repeats:
  // "phone", "email" comes back as "email", "phone". With all three present, "phone" is the one
  // left out. store_patch relies on this when it compares sizes.
  for (auto word : kChannels) {
    if (out.size() == 2) break;
    if (has(word)) out.emplace_back(word);
  }
  return out;
}

std::vector<Json> read_popular_products(const Json& value) {
  if (!value.is_array()) return {};
  std::vector<Json> out;
  for (const Json& element : value) {
    // The limit counts accepted entries, so skipped ones do not use up a place.
    if (out.size() == 8) break;
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    const std::string trimmed(trim_ws(id->get_ref<const std::string&>()));
    if (trimmed.empty()) continue;
    // Ids are compared after trimming, so " 7" and "7" are the same product. The first one wins
    // and keeps its own image.
    if (std::any_of(out.begin(), out.end(), [&](const Json& e) { return e["id"] == trimmed; })) continue;
    Json entry = {{"id", trimmed}};
    // An image that is not an https address is left out, but the product stays in the list.
    if (auto image = element.find("image"); image != element.end() && image->is_string() &&
                                           image->get_ref<const std::string&>().starts_with("https://")) {
      entry["image"] = *image;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace pos
