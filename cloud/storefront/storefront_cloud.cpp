/*
 * Reads and writes a business's web shop through the cloud's REST tables and functions. Loading
 * runs its requests one after another, stops at the first failure and folds the answers into one
 * document. Saving has two phases: store_patch and setting_rows turn the page's members into a row
 * patch and upsert rows, or into a refusal, and only then does shop_send write them. Contact
 * channels and popular products pass through the same rules in both directions. Nothing is kept
 * between calls, and each completed save, domain check or domain removal ends with a cache purge.
 */
#include "cloud/storefront/storefront_cloud.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud/rest/rest_query.hpp"
#include "cloud/storefront/storefront_rules.hpp"
#include "core/json/row_read.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// Every column store_fields reads has to be named here: one left out raises no error, it just
// looks as if the shop had never set it.
constexpr std::string_view kBusinessColumns =
    "name,email,phone,store_enabled,store_slug,store_social_links,custom_domain,custom_domain_verified,"
    "store_description,store_theme,storefront_template,currency";

// A product listed in the web shop: active, shown there, not deleted, for sale, not a variant.
RestQuery listed_products(std::string_view business_id) {
  // The common base of the three product counts in load_storefront, so a product without a photo
  // or description is counted only when it also belongs to the listed total.
  auto q = RestQuery::table("cloud_products");
  q.eq("business_id", business_id)
      .eq("is_active", "true")
      .eq("display_in_webshop", "true")
      .eq("is_deleted", "false")
      .eq("not_for_sale", "false")
      .is_null("parent_product_id");
  return q;
}

// Visible in the web shop: no visibility, no "webshop" member in it, or anything but false.
std::vector<RestCondition> shop_visible() {
  // Three cases, because in SQL a comparison with null is neither true nor false: neq alone would
  // drop products that have no visibility or no webshop member. The ->> operator yields text,
  // hence the comparison with the word false.
  return {{"visibility", "is", "null"}, {"visibility->>webshop", "is", "null"}, {"visibility->>webshop", "neq", "false"}};
}

// A missing text may be stored as null or as an empty string, and both count as blank. A value
// made of spaces does not.
std::vector<RestCondition> shop_blank(const std::string& column) { return {{column, "is", "null"}, {column, "eq", ""}}; }

// The path is built first, so a query that cannot be built returns its error without a request.
CloudResult<std::vector<Json>> storefront_rows(const CloudClient& client, std::string_view token, const RestQuery& q) {
  auto path = q.build();
  if (!path) return std::unexpected(path.error());
  return storefront_cloud_get(client, token, *path);
}

// A count of the answer's head; its own failure only when no answer came.
CloudResult<std::int64_t> storefront_count(const CloudClient& client, std::string_view token, RestQuery q) {
  // The query came in by value, so these additions stay in this copy. The rows themselves are not
  // used, so one short column is enough.
  auto path = q.select("id").limit(1).build();
  if (!path) return std::unexpected(path.error());
  return cloud_count(client, token, *path);
}

// A wrong type counts as missing, so a number or a null gives the fallback. An empty string is
// still a string and is returned as it is.
Json shop_text_or(const Json& row, const char* key, Json fallback) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? *it : fallback;
}

// Maps column names to the page's member names, the reverse of store_patch. quoteRequests,
// checkoutDisabled, quoteContacts and popularProducts have no column of their own: they live
// inside the store_theme object.
Json store_fields(const Json& row) {
  // The contains check has to come before the index: on a const Json, operator[] with a missing
  // key is undefined behaviour.
  const Json theme = row.contains("store_theme") && row["store_theme"].is_object() ? row["store_theme"] : Json::object();
  Json custom = shop_text_or(row, "custom_domain", nullptr);
  // An empty domain becomes null, so the page sees "no domain" in one form only.
  if (custom.is_string() && custom.get_ref<const std::string&>().empty()) custom = nullptr;
  const Json social = row.contains("store_social_links") && row["store_social_links"].is_object()
                          ? row["store_social_links"]
                          : Json::object();
  // Stored lists go through the same readers as a save, so unknown channels, repeated products and
  // entries past the limit do not reach the page.
  Json contacts = Json::array();
  for (auto& c : store_contact_channel(json_member(theme, "quoteContacts"))) contacts.push_back(c);
  Json popular = Json::array();
  for (auto& p : read_popular_products(json_member(theme, "popularProducts"))) popular.push_back(std::move(p));
  return Json{{"name", json_member(row, "name")},
              {"enabled", json_bool(row, "store_enabled")},
              {"slug", shop_text_or(row, "store_slug", nullptr)},
              {"description", shop_text_or(row, "store_description", "")},
              {"template", shop_text_or(row, "storefront_template", "classic")},
              {"socialLinks", social},
              {"customDomain", custom},
              {"customDomainVerified", json_bool(row, "custom_domain_verified")},
              {"quoteRequests", json_bool(theme, "quoteRequests")},
              {"checkoutDisabled", json_bool(theme, "checkoutDisabled")},
              {"quoteContacts", std::move(contacts)},
              {"popularProducts", std::move(popular)},
              {"email", trimmed_or_null(json_str(row, "email"))},
              {"phone", trimmed_or_null(json_str(row, "phone"))}};
}

// Puts a message meant for the user into the error type that failed requests also return, so
// callers handle both in one way.
CloudError shop_refusal(std::string message) { return CloudError::api(std::move(message)); }

// The business-row half of a save: the patch to send, or the first check's message. Reads the
// current address and theme only when a member needs them.
CloudResult<Json> store_patch(const CloudClient& client, std::string_view token, std::string_view business_id,
                              const Json& store) {
  // A member absent from store adds nothing to the patch, so a partial save leaves the other
  // columns alone.
  Json patch = Json::object();
  static constexpr std::pair<const char*, const char*> kCopied[] = {{"enabled", "store_enabled"},
                                                                    {"description", "store_description"},
                                                                    {"template", "storefront_template"},
                                                                    {"socialLinks", "store_social_links"}};
  for (const auto& [member, column] : kCopied) {
    if (store.contains(member)) patch[column] = store[member];
  }
  // Links that are blank or not text are dropped: a filled first link with a blank second one is
  // stored as the first alone, and a lone blank link turns the column into null.
  if (auto links = patch.find("store_social_links"); links != patch.end() && links->is_object()) {
    Json kept = Json::object();
    for (const auto& [name, link] : links->items()) {
      if (link.is_string() && !is_blank(link.get_ref<const std::string&>())) kept[name] = link;
    }
    *links = kept.empty() ? Json(nullptr) : kept;
  }
  static constexpr const char* kThemeMembers[] = {"quoteRequests", "checkoutDisabled", "quoteContacts",
                                                  "popularProducts"};
  // The theme members share one column, so a change to any of them rewrites that column and needs
  // its current content.
  const bool touches_theme =
      std::any_of(std::begin(kThemeMembers), std::end(kThemeMembers), [&](const char* m) { return store.contains(m); });
  // Template and slug are judged against the stored address, and theme members are merged into the
  // stored theme. When none of them is sent, the read below is not needed.
  if (!touches_theme && !store.contains("template") && !store.contains("slug")) return patch;

  auto path = RestQuery::table("businesses").eq("id", business_id).select("store_slug,store_theme").limit(1);
  auto rows = storefront_rows(client, token, path);
  if (!rows) return std::unexpected(rows.error());
  // No row reads as an empty object, which means no address and no theme.
  const Json current = rows->empty() ? Json::object() : rows->front();
  std::optional<std::string> address;
  // An empty slug counts as no address, so the shop may still choose its first one below.
  if (auto slug = json_member(current, "store_slug"); slug.is_string() && !slug.get_ref<const std::string&>().empty()) {
    address = slug.get<std::string>();
  }
  // Judged by the stored address, not by a slug in the same save: a shop that is just choosing its
  // first address cannot take a restricted template in that save.
  if (auto t = store.find("template"); t != store.end() && t->is_string() &&
                                      !template_allowed(t->get_ref<const std::string&>(), address)) {
    return std::unexpected(shop_refusal("That template was made for another shop."));
  }
  if (auto slug = store.find("slug"); slug != store.end() && slug->is_string()) {
    // An address can be set once through here. After that any slug text is refused, even the
    // stored one sent again.
    if (address) return std::unexpected(shop_refusal("The shop's address is set and cannot be changed here."));
    // Cleaned before the check, because storefront_slug_problem accepts no capitals or spaces: "
    // My-Shop " is checked and stored as "my-shop".
    const std::string wanted = ascii_lower(trim_ws(slug->get_ref<const std::string&>()));
    if (auto problem = storefront_slug_problem(wanted)) return std::unexpected(shop_refusal(*problem));
    patch["store_slug"] = wanted;
  }
  if (!touches_theme) return patch;
  // The patch replaces the whole store_theme column, so the edit starts from the stored object.
  // Starting from an empty one would wipe every theme member that this save does not mention.
  const Json held = json_member(current, "store_theme");
  Json theme = held.is_object() ? held : Json::object();
  for (const char* member : {"quoteRequests", "checkoutDisabled"}) {
    // On is stored as true and off as the member's absence. A value that is not a boolean changes
    // nothing.
    auto v = store.find(member);
    if (v == store.end() || !v->is_boolean()) continue;
    if (v->get<bool>()) {
      theme[member] = true;
    } else {
      theme.erase(member);
    }
  }
  if (auto v = store.find("quoteContacts"); v != store.end()) {
    // The reader drops unknown and repeated channels and stops at two, so a difference in size
    // shows that something was dropped. Three valid channels give 2 against 3, and "email" sent
    // twice gives 1 against 2: both are refused, as is an empty list.
    const auto channels = store_contact_channel(*v);
    const std::size_t sent = v->is_array() ? v->size() : 0;
    if (channels.empty() || channels.size() != sent) {
      return std::unexpected(shop_refusal("Choose one or two ways for customers to reach you."));
    }
    theme["quoteContacts"] = channels;
  }
  if (auto v = store.find("popularProducts"); v != store.end()) {
    // Tested on the raw list, because read_popular_products stops at 8 entries by itself: without
    // this a ninth product would vanish without a message.
    if (v->is_array() && v->size() > 8) return std::unexpected(shop_refusal("The Popular row holds up to 8 products."));
    auto entries = read_popular_products(*v);
    // An empty list, a value that is not a list, or entries without a usable id all end here and
    // remove the member.
    if (entries.empty()) {
      theme.erase("popularProducts");
    } else {
      theme["popularProducts"] = Json(std::move(entries));
    }
  }
  patch["store_theme"] = std::move(theme);
  return patch;
}

// The settings half: the rows to upsert, or the first check's message. Keys in byte order.
CloudResult<Json> setting_rows(std::string_view business_id, const Json& settings) {
  // The same list load_storefront filters by. One key outside it refuses the whole set, before any
  // row is sent.
  const auto& allowed = storefront_setting_keys();
  Json rows = Json::array();
  // Json objects keep their keys in byte order, the order the checks run in.
  for (const auto& [key, value] : settings.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return std::unexpected(shop_refusal(key + " is not one of the store's settings."));
    }
    // Stays null for blank text and for a value that is not text. load_storefront leaves null
    // settings out, so saving a blank is how a setting is cleared.
    Json stored = nullptr;
    if (value.is_string() && !is_blank(value.get_ref<const std::string&>())) {
      stored = std::string(trim_ws(value.get_ref<const std::string&>()));
    }
    // Runs on the trimmed text and is skipped for null, so the ID can still be cleared.
    if (key == "store_meta_pixel_id" && stored.is_string()) {
      if (auto problem = pixel_id_problem(stored.get_ref<const std::string&>())) return std::unexpected(shop_refusal(*problem));
    }
    rows.push_back(Json{{"business_id", std::string(business_id)}, {"key", key}, {"value", stored}});
    // A new site_logo_url is written under businessLogo too. When the caller sends businessLogo
    // itself, that key already gets its own row, and a second one would put the same business_id
    // and key twice into one upsert, which PostgreSQL rejects.
    if (key == "site_logo_url" && !settings.contains("businessLogo")) {
      rows.push_back(Json{{"business_id", std::string(business_id)}, {"key", "businessLogo"}, {"value", stored}});
    }
  }
  return rows;
}

// The one way table writes leave here: the business patch, the settings upsert and the domain
// removal. A query that cannot be built returns before any request, and an empty prefer sends no
// header.
CloudResult<Json> shop_send(const CloudClient& client, std::string_view token, std::string_view method,
                            const RestQuery& q, const Json& body, std::string_view prefer = {}) {
  auto path = q.build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, method, *path, token);
  if (!prefer.empty()) req.header("Prefer", prefer);
  req.json(body);
  return cloud_send_json(req);
}

}  // namespace

// One failed request fails the whole load, so the page does not have to tell a missing section
// from an empty one.
CloudResult<Json> load_storefront(const CloudClient& client, std::string_view token, std::string_view business_id) {
  auto business = storefront_rows(
      client, token, RestQuery::table("businesses").eq("id", business_id).select(kBusinessColumns).limit(1));
  if (!business) return std::unexpected(business.error());
  if (business->empty()) return std::unexpected(shop_refusal("This business is not in the cloud."));
  const Json row = business->front().is_object() ? business->front() : Json::object();
  std::optional<std::string> address;
  if (auto slug = json_member(row, "store_slug"); slug.is_string()) address = slug.get<std::string>();

  auto setting_list = storefront_rows(client, token,
                                      RestQuery::table("cloud_settings")
                                          .eq("business_id", business_id)
                                          .select("key,value")
                                          .in("key", storefront_setting_keys()));
  if (!setting_list) return std::unexpected(setting_list.error());
  Json settings = Json::object();
  for (const Json& r : *setting_list) {
    // A row without a text key or without a value is skipped and does not fail the load. A null
    // value leaves its key out of the settings.
    if (!r.is_object() || !r.contains("key") || !r["key"].is_string() || !r.contains("value")) continue;
    if (auto text = setting_text(r["value"])) settings[r["key"].get<std::string>()] = *text;
  }

  auto locations = storefront_rows(client, token,
                                   RestQuery::table("cloud_inventory_locations")
                                       .eq("business_id", business_id)
                                       .eq("is_active", "true")
                                       .select("id,name")
                                       .order("is_default", true));
  if (!locations) return std::unexpected(locations.error());

  auto templates = storefront_rows(client, token,
                                   RestQuery::table("zivavavede_storefront_templates")
                                       .eq("is_active", "true")
                                       .select("id,name,description,preview_image_url")
                                       .order("sort_order"));
  if (!templates) return std::unexpected(templates.error());
  Json usable = Json::array();
  // Read once for the whole loop: the shorter template_allowed overload would gather the
  // deployment's lists again for each row.
  const auto deployment = storefront_deployment();
  for (auto& t : *templates) {
    if (!t.is_object() || !t.contains("id") || !t["id"].is_string()) continue;
    // The same rule store_patch applies, so the page offers no template that a save would refuse
    // for this shop's address.
    if (template_allowed(t["id"].get_ref<const std::string&>(), address, deployment)) usable.push_back(std::move(t));
  }

  auto listed = storefront_count(client, token, listed_products(business_id).any_of(shop_visible()));
  if (!listed) return std::unexpected(listed.error());
  // Two groups that must both hold: visible in the shop, and image null or empty. One flat any_of
  // over the five conditions would count every visible product, with or without a photo.
  auto no_photo = storefront_count(client, token, listed_products(business_id).all_of_any({shop_visible(), shop_blank("image")}));
  if (!no_photo) return std::unexpected(no_photo.error());
  auto no_description =
      storefront_count(client, token, listed_products(business_id).all_of_any({shop_visible(), shop_blank("description")}));
  if (!no_description) return std::unexpected(no_description.error());
  auto areas = storefront_count(
      client, token, RestQuery::table("cloud_service_areas").eq("business_id", business_id).eq("is_active", "true"));
  if (!areas) return std::unexpected(areas.error());

  auto orders = storefront_rows(client, token,
                                RestQuery::table("cloud_webshop_orders")
                                    .eq("business_id", business_id)
                                    .select("id,order_number,customer_name,total,status,created_at")
                                    .order("created_at", true)
                                    .limit(5));
  if (!orders) return std::unexpected(orders.error());

  return Json{{"store", store_fields(row)},
              {"settings", std::move(settings)},
              {"locations", Json(std::move(*locations))},
              {"templates", std::move(usable)},
              {"ready", Json{{"listed", *listed}, {"noPhoto", *no_photo}, {"noDescription", *no_description}, {"areas", *areas}}},
              {"recentOrders", Json(std::move(*orders))}};
}

CloudResult<void> save_storefront_settings(const CloudClient& client, std::string_view token,
                                           std::string_view business_id, const Json* store, const Json* settings) {
  // An empty patch or row list means there is nothing to send, so a half that is null or not an
  // object costs no write.
  Json patch = Json::object();
  if (store && store->is_object()) {
    auto built = store_patch(client, token, business_id, *store);
    if (!built) return std::unexpected(built.error());
    patch = std::move(*built);
  }
  // The settings are checked before anything is written, so a refused save leaves the shop as it was.
  Json rows = Json::array();
  if (settings && settings->is_object()) {
    auto built = setting_rows(business_id, *settings);
    if (!built) return std::unexpected(built.error());
    rows = std::move(*built);
  }
  if (!patch.empty()) {
    auto sent = shop_send(client, token, "PATCH", RestQuery::table("businesses").eq("id", business_id), patch);
    if (!sent) return std::unexpected(sent.error());
  }
  if (!rows.empty()) {
    // merge-duplicates turns a clash on business_id and key into an update of the stored row.
    // Without it, saving a setting that already has a row would fail as a duplicate.
    auto sent = shop_send(client, token, "POST",
                          RestQuery::table("cloud_settings").param("on_conflict", "business_id,key"), rows,
                          "resolution=merge-duplicates");
    if (!sent) return std::unexpected(sent.error());
  }
  // Comes after the writes: with an earlier purge the cache could fill again from the old data.
  purge_storefront_cache(client, token, business_id);
  return {};
}

void purge_storefront_cache(const CloudClient& client, std::string_view token, std::string_view business_id) {
  auto req = cloud_request(client, "POST", "/functions/v1/zivavavede-storefront-purge-cache", token);
  req.json(Json{{"businessId", std::string(business_id)}});
  (void)cloud_send_json(req);  // a stale cache is the cloud's to mend; the change itself stands
}

CloudResult<Json> check_store_domain_cloud(const CloudClient& client, std::string_view token,
                                           std::string_view business_id, std::string_view typed) {
  // The cleaned domain is what gets checked, sent and returned, so the page can show it in place
  // of the typed text.
  const std::string domain = normalize_store_domain(typed);
  if (auto problem = store_domain_problem(domain)) return std::unexpected(shop_refusal(*problem));
  auto req = cloud_request(client, "POST", "/functions/v1/retail-verify-custom-domain", token);
  req.json(Json{{"businessId", std::string(business_id)}, {"domain", domain}});
  auto answer = cloud_send_json(req);
  if (!answer) return std::unexpected(answer.error());
  // A request that succeeded can still carry a refusal in "error". Its text is passed on
  // unchanged, and no purge follows.
  if (auto error = json_member(*answer, "error"); error.is_string()) return std::unexpected(shop_refusal(error.get<std::string>()));
  purge_storefront_cache(client, token, business_id);
  // Only a literal true counts as verified; a missing member or another type reads as false.
  const Json verified = json_member(*answer, "verified");
  return Json{{"domain", domain},
              {"verified", verified.is_boolean() && verified.get<bool>()},
              {"message", json_member(*answer, "message")},
              {"companion", json_member(*answer, "companion")}};
}

CloudResult<void> remove_store_domain_cloud(const CloudClient& client, std::string_view token,
                                            std::string_view business_id) {
  // The three columns are cleared together, so neither the verified flag nor its time outlives the
  // domain it was given for.
  auto sent = shop_send(client, token, "PATCH", RestQuery::table("businesses").eq("id", business_id),
                        Json{{"custom_domain", nullptr}, {"custom_domain_verified", false}, {"custom_domain_verified_at", nullptr}});
  if (!sent) return std::unexpected(sent.error());
  purge_storefront_cache(client, token, business_id);
  return {};
}

}  // namespace pos
