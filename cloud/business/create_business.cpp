/*
 * Checks a new business, creates its row in the cloud, then fills in its starting data through a
 * run of separate requests. create_cloud_business drives it: create_business_row yields the
 * cloud's id, which the later rows carry, and each later step goes through note, which turns a
 * failure into a warning. Creation prefers a server procedure and falls back to plain inserts when
 * that is missing. So that a lost answer does not lead to a second business, client.unconfirmed
 * keeps the code of an attempt whose outcome is unknown, and the next attempt for the same owner
 * and name starts from it.
 */
#include "cloud/business/create_business.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kAccountLog = "pos_cloud::account";
constexpr std::string_view kNoBusinessNamed = "The cloud did not say which business it made.";

std::string trimmed(std::string_view text) { return std::string(trim_ws(text)); }

// Common path for calls that need just the JSON answer. The path arrives as a result so callers
// can pass a builder's output unchecked; one that could not be built returns its error here,
// before a request exists.
CloudResult<Json> send(const CloudResult<std::string>& path, const CloudClient& client, std::string_view token,
                       std::string_view method, const std::optional<Json>& body,
                       std::optional<std::string_view> prefer = std::nullopt) {
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, method, *path, token);
  if (prefer) req.header("Prefer", *prefer);
  if (body) req.json(*body);
  return send_cloud_json(req);
}

// The on_conflict pair with merge-duplicates makes this an upsert: a setting that already exists
// for the business and key is overwritten instead of refused, so the same key can be written
// again.
CloudResult<Json> upsert_settings(const CloudClient& client, std::string_view token, const Json& rows) {
  return send(RestQuery::table("cloud_settings").param("on_conflict", "business_id,key").build(), client, token,
              "POST", rows, "resolution=merge-duplicates");
}

CloudResult<Json> call_rpc(const CloudClient& client, std::string_view token, std::string_view name, const Json& args) {
  return send(RestQuery::rpc(name).build(), client, token, "POST", args);
}

CloudResult<Json> call_function(const CloudClient& client, std::string_view token, std::string_view name,
                                const Json& body) {
  return send(RestQuery::function(name).build(), client, token, "POST", body);
}

CloudResult<Json> as_step(const CloudResult<void>& r) {
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

// Step 1 when the creating procedure is missing: insert the business, add the owner, and remove
// the business again when the owner cannot be added.
CloudResult<std::string> create_without_procedure(const CloudClient& client, std::string_view token,
                                                  std::string_view owner_id, const Json& business_row) {
  auto inserted = send(RestQuery::table("businesses").select("id").build(), client, token, "POST", business_row,
                       "return=representation");
  if (!inserted) return std::unexpected(creation_error(inserted.error()));
  // A success status without a text id is still an error: no owner could be attached to a business
  // whose id is unknown.
  if (!inserted->is_array() || inserted->empty() || !(*inserted)[0].is_object() ||
      !(*inserted)[0].contains("id") || !(*inserted)[0]["id"].is_string()) {
    return std::unexpected(CloudError::api(std::string(kNoBusinessNamed)));
  }
  const std::string id = (*inserted)[0]["id"].get<std::string>();
  auto member = send(RestQuery::table("business_members").build(), client, token, "POST",
                     Json{{"business_id", id}, {"user_id", std::string(owner_id)}, {"role", "owner"}});
  // The id filter confines the removal to the row just inserted; the error reported is the
  // membership's, without its status prefix.
  if (!member) {
    (void)send(RestQuery::table("businesses").eq("id", id).build(), client, token, "DELETE", std::nullopt);
    return std::unexpected(CloudError::api("You could not be added as the business's owner, so it was not made: " +
                                           cloud_error_message(strip_status_prefix(member.error()))));
  }
  return id;
}

// The id of the user's business made with `code` (the code each new business row carries), none
// when the cloud holds no such business.
CloudResult<std::optional<std::string>> business_made_with(const CloudClient& client, std::string_view token,
                                                           std::string_view owner_id, std::string_view code) {
  // Here business_id is the code from new_business_row, not the cloud's id, which is the column
  // selected. The owner filter keeps a match within the user's own businesses.
  auto rows = send(
      RestQuery::table("businesses").eq("owner_id", owner_id).eq("business_id", code).select("id").limit(1).build(),
      client, token, "GET", std::nullopt);
  if (!rows) return std::unexpected(rows.error());
  // An empty list is a definite no and returns an empty optional, while a failed lookup above is
  // an error; create_business_row relies on telling the two apart.
  for (const auto& row : answer_rows(*rows)) {
    if (const Json id = json_member(row, "id"); id.is_string()) return std::optional<std::string>(id.get<std::string>());
  }
  return std::optional<std::string>();
}

CloudResult<std::string> send_business_row(const CloudClient& client, std::string_view token, std::string_view owner_id,
                                           const Json& business_row) {
  // Built by hand instead of through call_rpc because the status and raw body are needed below to
  // tell a missing procedure from a refused creation.
  auto path = RestQuery::rpc("create_business_with_owner").build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, "POST", *path, token);
  req.json(Json{{"p_business", business_row}});
  auto answer = req.send();
  if (!answer) return std::unexpected(answer.error());
  const auto& res = *answer;
  if (res.status >= 200 && res.status <= 299) {
    auto id = json_or_null(res.body);
    if (!id.is_string()) return std::unexpected(CloudError::api(std::string(kNoBusinessNamed)));
    return id.get<std::string>();
  }
  // PGRST202 is PostgREST's code for a function it cannot find. The body has to confirm it, since
  // a 404 alone can mean something else, and the fallback would then insert a business after an
  // unrelated error.
  if (res.status == 404 && (res.body.find("PGRST202") != std::string::npos ||
                            res.body.find("create_business_with_owner") != std::string::npos)) {
    return create_without_procedure(client, token, owner_id, business_row);
  }
  return std::unexpected(creation_error(CloudError::api(cloud_error_body(res.status, res.body))));
}

// A business is made once: after a lost answer, the user's business carrying this attempt's code
// is the one it made. An attempt left unconfirmed is kept under what was asked with its code, so
// the retry (whose row has a code of its own) looks for that one first.
CloudResult<std::string> create_business_row(const CloudClient& client, std::string_view token,
                                             std::string_view owner_id, const Json& business_row) {
  // The key joins owner and name but not the code, because new_business_row draws a fresh code on
  // each call: a retry for owner u1 and name "Cafe" gives the key create business u1 "Cafe" again
  // and so finds the earlier code.
  const std::string key =
      "create business " + std::string(owner_id) + " " + dump_json(json_member(business_row, "name"));
  const Json code = json_member(business_row, "business_id");
  // An earlier attempt may have succeeded although its answer was lost. If its code turns up in
  // the cloud, that business is returned and the new row is not sent.
  if (auto earlier = client.unconfirmed.id_for(key)) {
    if (auto found = business_made_with(client, token, owner_id, *earlier); found && *found) {
      client.unconfirmed.forget(key);
      return std::move(**found);
    }
  }
  const auto ahead = client.unconfirmed.sending(code.is_string() ? key : std::string(),
                                                code.is_string() ? code.get<std::string>() : std::string());
  auto made = send_business_row(client, token, owner_id, business_row);
  // Three outcomes are final: a success, an error that shows the request cannot have landed, and a
  // row with no text code, which could not be looked up afterwards.
  if (made || !may_have_landed(made.error()) || !code.is_string()) {
    client.unconfirmed.forget(key);
    return made;
  }
  // The outcome is unknown here, so the cloud is asked for this attempt's own code; a hit turns
  // the lost answer into a success.
  auto found = business_made_with(client, token, owner_id, code.get<std::string>());
  if (found && *found) {
    client.unconfirmed.forget(key);
    return std::move(**found);
  }
  // Kept whether the lookup failed or found nothing, so that the next attempt looks for this code
  // before it sends a row.
  client.unconfirmed.remember(key, code.get<std::string>());
  // The answer broke off and the cloud holds no such business: none was made.
  if (found && !may_land_later(made.error())) return std::unexpected(CloudError::unreachable());
  return made;
}

// Records the whole current policy list with a flag for each, stamped by the process clock. In
// create_cloud_business the check has already demanded every acceptance, so the flags come out
// true there.
CloudResult<Json> policy_acceptance(const CloudClient& client, std::string_view token, const std::string& id,
                                    const NewBusiness& record) {
  Json policies = Json::array();
  for (const auto& p : business_policies()) {
    bool accepted = false;
    for (const auto& a : record.accepted_policies) accepted = accepted || a == p.key;
    policies.push_back(Json{{"key", std::string(p.key)}, {"path", std::string(p.path)}, {"accepted", accepted}});
  }
  Json row = {{"business_id", id},
              {"key", "policy_acceptance"},
              {"value", {{"acceptedAt", rfc3339_utc(clock().now())}, {"policies", policies}}}};
  return upsert_settings(client, token, Json::array({row}));
}

// Runs three inserts in a fixed order, since each needs ids from the one before: areas, then a
// profile per area, then the options under both. The first failure ends the chain, and the caller
// reports it as one Shipping warning.
CloudResult<Json> shipping(const CloudClient& client, std::string_view token, const std::string& id,
                           const NewBusiness& record) {
  // Every island area lies in the business's own atoll; a vessel has none.
  const Json own_atoll = trimmed_or_null(record.atoll);
  Json areas = Json::array();
  for (const auto& a : record.delivery_areas) {
    const bool vessel = a.name == "Boat / Vessel";
    areas.push_back(Json{{"business_id", id},
                         {"name", a.name},
                         {"type", vessel ? "boat_vessel" : "city_island"},
                         {"atoll", vessel ? Json(nullptr) : own_atoll}});
  }
  auto area_answer = send_cloud_json(insert_cloud_row(client, token, "cloud_service_areas", areas));
  if (!area_answer) return area_answer;

  Json profiles = Json::array();
  // Runs parallel to record.delivery_areas: area_ids[i] is the cloud id of area i, which the
  // options loop relies on. Returning on a missing id keeps the two in step.
  std::vector<std::string> area_ids;
  for (const auto& a : record.delivery_areas) {
    // Ids are found by name and not by position, so the order of the rows in the answer does not
    // matter.
    auto area_id = row_id_by_name(*area_answer, a.name);
    if (!area_id) return std::unexpected(CloudError::api("No service area came back for " + a.name + "."));
    area_ids.push_back(*area_id);
    profiles.push_back(Json{{"business_id", id},
                            {"name", "Standard Shipping"},
                            {"service_area_id", *area_id},
                            {"base_rate", finite_or_null(a.base_rate)},
                            {"base_threshold_du", 100},
                            {"calculation_method", "stepped"},
                            {"is_active", true}});
  }
  auto profile_answer = send_cloud_json(insert_cloud_row(client, token, "cloud_shipping_profiles", profiles));
  if (!profile_answer) return profile_answer;

  Json options = Json::array();
  for (std::size_t i = 0; i < record.delivery_areas.size(); ++i) {
    const auto& a = record.delivery_areas[i];
    std::optional<std::string> profile_id;
    if (profile_answer->is_array()) {
      for (const auto& p : *profile_answer) {
        // Profiles share the name Standard Shipping, so the area's id is what tells them apart.
        // The search stops at the first match even if its id is not text, and the error below then
        // names the area.
        if (p.is_object() && p.contains("service_area_id") && p["service_area_id"] == area_ids[i]) {
          if (p.contains("id") && p["id"].is_string()) profile_id = p["id"].get<std::string>();
          break;
        }
      }
    }
    if (!profile_id) return std::unexpected(CloudError::api("No shipping profile came back for " + a.name + "."));
    std::int64_t order = 0;
    for (const auto& o : a.delivery_options) {
      options.push_back(Json{{"business_id", id},
                             {"name", o.name},
                             {"service_area_id", area_ids[i]},
                             {"profile_id", *profile_id},
                             {"fee", finite_or_null(o.fee)},
                             {"is_free", o.is_free},
                             {"estimated_time", o.estimated_time},
                             {"max_delivery_hours", o.max_delivery_hours},
                             {"is_active", true},
                             {"sort_order", order++}});
    }
  }
  return send_cloud_json(insert_cloud_row(client, token, "cloud_delivery_options", options));
}

// Sent as a PATCH on the new business, since new_business_row carries none of these columns. A
// colour or template that is absent or blank takes its default; the slug goes as it is because
// store_slug_problem has already passed it.
Json store_settings(const NewBusiness& r) {
  auto or_default = [](const std::optional<std::string>& v, const char* fallback) {
    return v && !is_blank(*v) ? trimmed(*v) : std::string(fallback);
  };
  return Json{{"store_enabled", r.storefront_enabled},
              {"store_slug", r.store_slug},
              {"storefront_template", or_default(r.storefront_template, "quessin")},
              {"store_theme",
               {{"primaryColor", or_default(r.primary_color, "#3B82F6")},
                {"accentColor", or_default(r.accent_color, "#10B981")},
                {"businessHours", {{"always_open", true}}}}}};
}

Json with_business(std::vector<Json> rows, const std::string& id) {
  Json out = Json::array();
  for (auto& r : rows) {
    r["business_id"] = id;
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

// The Prefer header makes PostgREST return the inserted rows, from which shipping and
// create_starter_products learn the new ids.
CloudRequest insert_cloud_row(const CloudClient& client, std::string_view token, std::string_view table, const Json& body) {
  auto req = post_cloud_rows(client, token, table, body);
  req.header("Prefer", "return=representation");
  return req;
}

CloudRequest post_cloud_rows(const CloudClient& client, std::string_view token, std::string_view table, const Json& body) {
  auto path = RestQuery::table(table).build();
  // The return type has no room for an error, so a table name that cannot be built into a path is
  // recorded in req.problem and a bare path stands in its place.
  CloudRequest req = cloud_request(client, "POST", path ? *path : std::string("/rest/v1/"), token);
  if (!path) req.problem = path.error().text;
  req.json(body);
  return req;
}

void note_step_failure(std::string_view business_id, std::vector<std::string>& warnings, std::string_view label,
                       const CloudResult<Json>& step) {
  if (step) return;
  warnings.push_back(fmt::format("{}: {}", label, cloud_error_message(strip_status_prefix(step.error()))));
  log_warn(kAccountLog, "onboarding: {} failed: {} business={}", label, cloud_error_log_text(step.error()), business_id);
}

CloudError creation_error(CloudError e) {
  auto stripped = strip_status_prefix(std::move(e));
  if (stripped.kind == CloudError::Kind::Api && stripped.text.find("PHONE_NOT_VERIFIED") != std::string::npos) {
    return CloudError::api("Verify the business's phone number first.");
  }
  return stripped;
}

std::optional<std::string> row_id_by_name(const Json& answer, std::string_view name) {
  // create_starter_products passes JSON null when the category insert failed or was not made, and
  // so gets no id.
  if (!answer.is_array()) return std::nullopt;
  for (const auto& row : answer) {
    if (!row.is_object()) continue;
    auto n = row.find("name");
    if (n == row.end() || !n->is_string() || n->get_ref<const std::string&>() != name) continue;
    auto id = row.find("id");
    if (id != row.end() && id->is_string()) return id->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

CloudResult<void> create_starter_products(const CloudClient& client, std::string_view token,
                                          std::string_view business_id, const NewBusiness& record,
                                          const std::vector<NewProduct>& products) {
  const std::string id(business_id);
  // Distinct trimmed names in order of first appearance, which becomes sort_order: " Drinks",
  // "Food", "Drinks" gives Drinks 0 and Food 1. Products are matched later by the same trimmed
  // name, so both trims must stay alike.
  std::vector<std::string> categories;
  for (const auto& p : products) {
    auto c = trimmed(p.category);
    if (!c.empty() && std::find(categories.begin(), categories.end(), c) == categories.end()) categories.push_back(c);
  }
  Json category_answer = nullptr;
  if (!categories.empty()) {
    Json rows = Json::array();
    for (std::size_t i = 0; i < categories.size(); ++i) {
      rows.push_back(Json{{"business_id", id}, {"name", categories[i]}, {"sort_order", i}, {"is_active", true}});
    }
    // The catalogue still works without categories; their failure is not the products'.
    if (auto got = send_cloud_json(insert_cloud_row(client, token, "cloud_categories", rows))) category_answer = *got;
  }
  // A missing tax does not stop the products either: tax_id stays null unless the rate is
  // positive, the insert succeeds and its first row has a text id.
  Json tax_id = nullptr;
  if (record.gst_registered && record.tax_rate && *record.tax_rate > 0) {
    const double rate = *record.tax_rate;
    Json row = {{"business_id", id},
                {"name", starter_tax_name(record, rate)},
                {"rate", rate},
                {"is_active", true},
                {"is_default", true}};
    if (auto got = send_cloud_json(insert_cloud_row(client, token, "cloud_taxes", row))) {
      if (got->is_array() && !got->empty()) {
        if (auto first_id = json_member((*got)[0], "id"); first_id.is_string()) tax_id = first_id;
      }
    }
  }
  Json rows = Json::array();
  for (const auto& p : products) {
    // A service holds no stock, so the flag counts for the exact type "product" alone; untracked
    // items send stock 0 whatever the record says.
    const bool tracked = p.type == "product" && p.track_stock;
    auto category_id = row_id_by_name(category_answer, trimmed(p.category));
    // Gaps are sent as null instead of being left out, because a PostgREST bulk insert expects the
    // same keys in all rows.
    rows.push_back(Json{{"business_id", id},
                        {"tax_id", tax_id},
                        {"name", trimmed(p.name)},
                        {"sku", is_blank(p.sku) ? Json(nullptr) : Json(trimmed(p.sku))},
                        {"category_id", category_id ? Json(*category_id) : Json(nullptr)},
                        {"description", p.description.empty() ? Json(nullptr) : Json(p.description)},
                        {"price", finite_or_null(p.price)},
                        {"cost", p.cost ? finite_or_null(*p.cost) : Json(nullptr)},
                        {"image", nullptr},
                        {"is_active", true},
                        {"track_stock", tracked},
                        {"stock", tracked ? finite_or_null(p.stock) : Json(0)},
                        {"product_type", p.type == "service" ? "service" : "product"}});
  }
  auto created = send_cloud_json(insert_cloud_row(client, token, "cloud_products", rows));
  if (!created) return std::unexpected(created.error());
  return {};
}

CloudResult<CreatedBusiness> create_cloud_business(const CloudClient& client, std::string_view token,
                                                   std::string_view owner_id,
                                                   const std::optional<std::string>& owner_email,
                                                   const NewBusiness& record, const std::optional<Picture>& logo,
                                                   const BusinessCreationSettings& settings) {
  // Checked before anything is sent, so a refused record leaves nothing in the cloud.
  if (auto checked = check_new_business(record, business_policies()); !checked) return std::unexpected(checked.error());
  auto created = create_business_row(client, token, owner_id, new_business_row(owner_id, record));
  if (!created) return std::unexpected(created.error());

  // From here the business exists and the call succeeds whatever follows; failures end up in
  // out.warnings.
  CreatedBusiness out{*created, {}};
  // A reference into out, which note captures by reference too, so out has to outlive both and its
  // business_id must not be reassigned.
  const std::string& id = out.business_id;
  auto note = [&](std::string_view label, const CloudResult<Json>& step) {
    note_step_failure(id, out.warnings, label, step);
  };

  if (logo) {
    auto uploaded = upload_brand_image(client, token, logo->bytes, id, "logo", logo->extension, logo->content_type);
    note("Logo", uploaded ? CloudResult<Json>(Json(uploaded->address)) : std::unexpected(uploaded.error()));
  }
  if (record.bank && !is_blank(record.bank->bank_name) && !is_blank(record.bank->account_name) &&
      !is_blank(record.bank->account_number)) {
    Json row = {{"business_id", id},
                {"bank_name", trimmed(record.bank->bank_name)},
                {"account_name", trimmed(record.bank->account_name)},
                {"account_number", trimmed(record.bank->account_number)},
                {"currency", record.currency.empty() ? std::string("MVR") : record.currency},
                {"is_active", true},
                {"enabled_for_checkout", true}};
    note("Bank account", send_cloud_json(post_cloud_rows(client, token, "cloud_bank_accounts", Json::array({row}))));
  }
  if (auto wallets = new_wallet_rows(record); !wallets.empty()) {
    note("Mobile wallet",
         send_cloud_json(post_cloud_rows(client, token, "cloud_mobile_wallets", with_business(std::move(wallets), id))));
  }
  if (!is_blank(record.atoll.value_or("")) || !is_blank(record.island.value_or(""))) {
    // Both settings are written when either place is given, the other as null: an island without
    // an atoll leaves business_atoll null.
    Json rows = Json::array({Json{{"business_id", id}, {"key", "business_atoll"}, {"value", trimmed_or_null(record.atoll)}},
                             Json{{"business_id", id}, {"key", "business_island"}, {"value", trimmed_or_null(record.island)}}});
    note("Atoll and island", upsert_settings(client, token, rows));
  }
  note("Policy acceptance", policy_acceptance(client, token, id, record));
  note("Main stock location",
       send_cloud_json(post_cloud_rows(client, token, "cloud_inventory_locations",
                                       Json{{"business_id", id}, {"name", "Main"}, {"is_default", true}, {"is_active", true}})));
  // A service business gets no delivery set-up even when the record lists areas.
  if (record.mode != "service" && !record.delivery_areas.empty()) note("Shipping", shipping(client, token, id, record));
  // The id filter confines the PATCH to this business; without it PostgREST would apply the change
  // to every row the token may update.
  note("Storefront", send(RestQuery::table("businesses").eq("id", id).build(), client, token, "PATCH", store_settings(record)));
  note("Chart of accounts", call_rpc(client, token, "seed_default_coa", Json{{"p_business_id", id}}));
  std::vector<NewProduct> starters;
  for (const auto& p : record.products) {
    // Unnamed entries are dropped here, since create_starter_products sends the products it is
    // given without checking their names.
    if (!is_blank(p.name)) starters.push_back(p);
  }
  if (!starters.empty()) note("Products", as_step(create_starter_products(client, token, id, record, starters)));
  note("Demo products", call_rpc(client, token, "seed_demo_products", Json{{"p_business_id", id}}));
  // new_tax_rate_rows marks these as not default; the default rate belongs to
  // create_starter_products.
  if (auto taxes = new_tax_rate_rows(record); !taxes.empty()) {
    note("Other tax rates",
         send_cloud_json(insert_cloud_row(client, token, "cloud_taxes", with_business(std::move(taxes), id))));
  }
  note("New-business alert", call_function(client, token, "retail-notify-new-business", Json{{"businessId", id}}));
  if (owner_email) {
    Json welcome = {{"type", "onboarding_success"},
                    {"to", *owner_email},
                    {"data",
                     {{"businessName", trimmed(record.name)},
                      {"userEmail", *owner_email},
                      {"dashboardUrl", settings.web_app_url + "/"}}}};
    note("Welcome email", call_function(client, token, "retail-send-notification-email", welcome));
  }
  return out;
}

}  // namespace pos
