#pragma once
// The web shop's data model in the cloud and its pure checks: the shop's setting keys, a stored
// setting read as text, the rules of the shop's address, the Meta Pixel ID and a custom domain,
// the templates kept for particular shops, and the readers of the contact channels and the
// Popular row. Nothing here touches the store or the network.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// The 118 keys of cloud_settings that belong to the shop: brand and page head, page texts and
// switches, template assets, shop policies, in that order.
const std::vector<std::string>& storefront_setting_keys();

// A setting's stored value as text: null none; a text holding the JSON of a string unquoted,
// any other text as it is; other values as their compact JSON.
std::optional<std::string> setting_text(const Json& value);

// The shop's address (already trimmed and lower-cased): its first problem, none when it is fine.
std::optional<std::string> storefront_slug_problem(std::string_view slug);
// A Meta Pixel ID: none when blank or 8 to 20 ASCII digits once trimmed.
std::optional<std::string> pixel_id_problem(std::string_view text);
// A typed domain as a bare lower-case host: trimmed, schemes, the path and trailing dots off.
std::string normalize_store_domain(std::string_view typed);

// The deployment's side of the rules: the shops each reserved template is made for, and the
// platform's own domain names. Build settings (comma-separated lists), overridable from the
// environment (RADIDEV_LUXURY_PERFUME_SHOPS, RADIDEV_KIDS_FASHION_SHOPS, RADIDEV_SOLAR_PRO_SHOPS,
// RADIDEV_PLATFORM_DOMAINS); empty by default, so a reserved template is then nobody's and no
// domain is the platform's.
struct StorefrontDeployment {
  std::vector<std::string> luxury_perfume_shops, kids_fashion_shops, solar_pro_shops;
  std::vector<std::string> platform_domains;
};
StorefrontDeployment storefront_deployment();

// A normalised domain's problem: not a domain, or the platform's own or one below it.
std::optional<std::string> store_domain_problem(std::string_view domain, const StorefrontDeployment& deployment);
std::optional<std::string> store_domain_problem(std::string_view domain);

// Whether the shop with `slug` (none: a shop without an address) may use `template_id`.
bool template_allowed(std::string_view template_id, const std::optional<std::string>& slug,
                      const StorefrontDeployment& deployment);
bool template_allowed(std::string_view template_id, const std::optional<std::string>& slug);

// One or two of "whatsapp", "email", "phone", in that order, from the texts of a JSON array.
std::vector<std::string> store_contact_channel(const Json& value);
// Up to eight Popular-row entries {"id"[, "image"]}: trimmed distinct ids, https pictures only.
std::vector<Json> read_popular_products(const Json& value);

}  // namespace pos
