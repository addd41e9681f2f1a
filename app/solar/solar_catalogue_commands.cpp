/*
 * Serves the suite's commands for materials, engineers, products, packages and two business
 * settings, all kept in the cloud. A command passes its gate for the open business and a token,
 * makes its cloud calls filtered or stamped with that business, and turns the result into an
 * answer or one sentence. Reads and writes refuse differently, because a write without an answer
 * may still have taken effect. Saves copy listed keys from the page's object, and the presence of
 * an id decides between a new row and a change.
 */
#include "app/solar/solar_commands.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/docprint/kind_renderers.hpp"
#include "app/solar/solar_access.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/solar/solar_catalogue.hpp"
#include "cloud/solar/solar_projects.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"

namespace pos {
namespace {

// What the page may set on a material. The keys `id`, `business_id`, `created_by` and `updated_at`
// are not listed, so values sent for them never reach the row through the copy; adding a key here
// opens that column to the page.
constexpr std::array kMaterialKeys{"kind",          "name",          "sku",           "model",
                                   "brand",         "unit",          "unit_price",    "product_id",
                                   "spec",          "datasheet_path", "datasheet_name", "datasheet_size",
                                   "datasheet_uploaded_at", "is_active"};
// The same kind of list for an engineer; again the business and the time stamp stay outside the
// page's reach.
constexpr std::array kEngineerKeys{"name_dv", "address_dv", "name", "licence_no", "phone", "email", "notes", "is_active"};
// Keys of rows in `cloud_settings`. Load and save share each constant, so changing one would leave
// the values already stored under the old key unread.
constexpr std::string_view kSuiteSettingKey = "solar_suite";
constexpr std::string_view kBomDefaultsKey = "solar_bom_defaults";

// The cloud's refusal in its words; a read that got no answer "could not be reached", a write that
// may have landed the sentence that asks to look before trying again.
CommandResult catalogue_refusal(const CloudError& e) {
  // These two kinds get the general failure sentence; the remaining kinds keep the error's own
  // message.
  if (e.kind == CloudError::Kind::Unreachable || e.kind == CloudError::Kind::Other) {
    return command_error(cloud_failure_sentence(e));
  }
  return command_error(cloud_error_message(e));
}

// Asks first whether the write may have landed; only a write that cannot have landed falls through
// to the wording used for reads. Use this for inserts, changes and deletes, so the user is not
// told to simply try again when a row may already exist.
CommandResult catalogue_write_refusal(const CloudError& e) {
  if (may_have_landed(e)) return command_error(cloud_write_failure_sentence(e));
  return catalogue_refusal(e);
}

// For reads only: it never warns that something may have been stored.
CommandResult catalogue_answer(const CloudResult<Json>& answer) {
  if (!answer) return catalogue_refusal(answer.error());
  return command_ok(*answer);
}

// The counterpart for calls that store something; it differs from the read version only in the
// refusal.
CommandResult catalogue_write_answer(const CloudResult<Json>& answer) {
  if (!answer) return catalogue_write_refusal(answer.error());
  return command_ok(*answer);
}

// Keeps the texts in their order, duplicates included, and drops other entries: ["a", 5, "a"]
// gives "a", "a". A null list gives an empty one.
std::vector<std::string> text_list(const Json& list) {
  std::vector<std::string> out;
  for (const auto& v : list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// The row a save sends: the open business, the keys the page may set (copied as sent, null
// included), and the time of the save. Nothing else of `input` is taken.
template <std::size_t N>
Json saved_row(const SolarAccess& access, const Json& input, const std::array<const char*, N>& keys) {
  Json row = Json::object();
  // Taken from the gate, not from the page, so a `business_id` inside `input` has no effect.
  row["business_id"] = access.business;
  if (input.is_object()) {
    for (const char* key : keys) {
      // A key the page left out stays out of the row, which is different from a null, which is
      // sent. An input that is no object yields a row with just the business and the time.
      if (auto it = input.find(key); it != input.end()) row[key] = *it;
    }
  }
  // Stamped by this computer's clock in UTC at the moment the row is built.
  row["updated_at"] = rfc3339_utc(clock().now());
  return row;
}

// The id of a change: a non-empty text, used as sent; none means a new row.
std::optional<std::string> change_id(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  auto id = input.find("id");
  // A missing, empty or non-text id counts as no id. So {"id": ""} and {"id": 7} both lead to an
  // insert, while {"id": "m1"} changes the row m1.
  if (id == input.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  return id->get<std::string>();
}

// Filters by both id and business, so an id that belongs to another business matches no row.
// Building can fail, and callers then stop before sending anything.
CloudResult<std::string> business_row_path(std::string_view table, std::string_view id, std::string_view business) {
  return RestQuery::table(table).eq("id", id).eq("business_id", business).build();
}

CloudResult<Json> save_catalogue_row(const App& app, const SolarAccess& access, std::string_view table,
                                     const std::optional<std::string>& id, const Json& row) {
  // An insert needs no filter, since the row itself names the business. A change goes through the
  // filtered path below.
  if (!id) return insert_solar_row(*app.cloud, access.token, "/rest/v1/" + std::string(table), row);
  auto path = business_row_path(table, *id, access.business);
  if (!path) return std::unexpected(path.error());
  return update_solar_row(*app.cloud, access.token, *path, row);
}

// One change of a row of the open business, no row asked back; null once the cloud took it (also
// when no row of the business had that id).
CommandResult change_business_row(const App& app, std::string_view table, std::string_view id, std::string_view method,
                                  const Json* body) {
  // The gate is inside this helper, so its callers pass just the table, the id and the method, and
  // must not expect a check of their own.
  auto access = solar_access(app);
  if (!access) return command_error(access.error());
  auto path = business_row_path(table, id, access->business);
  if (!path) return catalogue_refusal(path.error());
  auto req = cloud_request(*app.cloud, method, *path, access->token);
  // A null `body` sends the request without one, as the delete does; the pointer is used only
  // during this call.
  if (body) req.json(*body);
  if (auto sent = send_cloud_json(req); !sent) return catalogue_write_refusal(sent.error());
  return command_ok(Json(nullptr));
}

// Stores one setting of the business: inserted, or its value and stamp replaced; null once done.
CommandResult save_solar_setting(const App& app, const SolarAccess& access, std::string_view key, const Json& value) {
  // Names the columns that identify a setting, so a second save of the same key in the same
  // business meets the existing row. It works together with the Prefer header below: without that
  // header the clash would be refused instead of merged.
  auto path = RestQuery::table("cloud_settings").param("on_conflict", "business_id,key").build();
  if (!path) return catalogue_refusal(path.error());
  auto req = cloud_request(*app.cloud, "POST", *path, access.token);
  req.header("Prefer", "resolution=merge-duplicates")
      .json(Json{{"business_id", access.business},
                 {"key", std::string(key)},
                 {"value", value},
                 {"updated_at", rfc3339_utc(clock().now())}});
  // The write wording applies although repeating this save would only replace the same row again.
  if (auto sent = send_cloud_json(req); !sent) return catalogue_write_refusal(sent.error());
  return command_ok(Json(nullptr));
}

// The suite's classic switch: a boolean "classic" of an object, true in every other case.
bool classic_of(const Json& value) {
  // Defaults to true on purpose of the data, not of the caller: null, {} and {"classic": "no"} all
  // give true, and {"classic": false} is the one form that gives false.
  if (!value.is_object()) return true;
  auto it = value.find("classic");
  // The order matters: the iterator is compared with the end before it is read, and the type is
  // tested before get<bool>, which throws on another type.
  return it == value.end() || !it->is_boolean() || it->get<bool>();
}

}  // namespace

CommandResult cmd_solar_materials(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Retired materials are asked for only by a true boolean; absent, null or another type counts as
  // false.
  const bool retired = args.has(0) && args.at(0).is_boolean() && args.at(0).get<bool>();
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  auto rows = fetch_solar_materials(solar_cloud_reader(*app->cloud, access->token), access->business, retired);
  if (!rows) return catalogue_refusal(rows.error());
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_save_solar_material(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& material = args.at(0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  // No user id is not an error: the save goes on and a new row simply has no `created_by`.
  const auto user = solar_user_id(*app);
  Json row = saved_row(*access, material, kMaterialKeys);
  // Read from the page's object, not from `row`, because the copy leaves the id out.
  const auto id = change_id(material);
  // Who created a material is written once, at creation.
  if (!id && user) row["created_by"] = *user;
  return catalogue_write_answer(save_catalogue_row(*app, *access, "cloud_solar_materials", id, row));
}

CommandResult cmd_remove_solar_material(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Retired, never deleted: designs and parts lists keep naming the row.
  const Json retired = {{"is_active", false}, {"updated_at", rfc3339_utc(clock().now())}};
  // Sends the two fields alone, so the rest of the material stays as it was. The answer is null
  // even when no row matched.
  return change_business_row(*app, "cloud_solar_materials", text_arg_at(args, 0), "PATCH", &retired);
}

CommandResult cmd_solar_document_components(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& kind = text_arg_at(args, 0);
  const auto& id = text_arg_at(args, 1);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  // The kind is normalized before the comparison, and everything but an installment plan takes the
  // other branch of the lookup.
  const bool plan = normalize_document_kind(kind) == "installment_plan";
  return catalogue_answer(
      solar_document_components(solar_cloud_reader(*app->cloud, access->token), access->business, plan, id));
}

CommandResult cmd_solar_product_costs(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Entries that are not texts are dropped here, so they neither reach the cloud nor cause an
  // error.
  const auto ids = text_list(args.at(0));
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  return catalogue_answer(solar_product_costs(solar_cloud_reader(*app->cloud, access->token), access->business, ids));
}

CommandResult cmd_solar_packages(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  return catalogue_answer(fetch_solar_packages(solar_cloud_reader(*app->cloud, access->token), access->business));
}

CommandResult cmd_solar_importable_products(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  // Takes the client and the token directly, where the neighbouring reads go through a reader made
  // from both.
  return catalogue_answer(solar_importable_products(*app->cloud, access->token, access->business));
}

CommandResult cmd_solar_linked_products(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto ids = text_list(args.at(0));
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  return catalogue_answer(solar_linked_products(solar_cloud_reader(*app->cloud, access->token), access->business, ids));
}

CommandResult cmd_solar_package_quote_lines(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& variant = text_arg_at(args, 0);
  // Only false leaves the installation lines out; absent and null keep them.
  const bool installation = !(args.has(1) && args.at(1).is_boolean() && !args.at(1).get<bool>());
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  return catalogue_answer(package_quote_lines(solar_cloud_reader(*app->cloud, access->token), access->business,
                                              variant, installation));
}

CommandResult cmd_solar_suite_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  auto value = fetch_cloud_setting_value(*app->cloud, access->token, access->business, kSuiteSettingKey);
  // A failed read is reported and never passed off as the default, so the page cannot mistake an
  // outage for a stored choice.
  if (!value) return catalogue_refusal(value.error());
  return command_ok(Json{{"classic", classic_of(*value)}});
}

CommandResult cmd_save_solar_suite_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& value = args.at(0);
  // This save asks for the Settings permission first. The business it returns is passed on to the
  // token gate, so the setting is written for the business in which the role was checked.
  auto gate = permitted_business_id(*app, PermissionArea::Settings);
  if (!gate) return command_error(gate.error());
  auto access = solar_access_in(*app, *gate);
  if (!access) return command_error(access.error());
  // Only the switch is stored; other members of the value are the page's own.
  return save_solar_setting(*app, *access, kSuiteSettingKey, Json{{"classic", classic_of(value)}});
}

CommandResult cmd_solar_bom_defaults(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  auto value = fetch_cloud_setting_value(*app->cloud, access->token, access->business, kBomDefaultsKey);
  if (!value) return catalogue_refusal(value.error());
  // The page gets an object in every successful case: a stored null or list is answered as {}.
  return command_ok(value->is_object() ? *value : Json::object());
}

CommandResult cmd_save_solar_bom_defaults(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& value = args.at(0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  // The value is stored whole and as sent, unlike the suite switch, which is reduced to one
  // member.
  return save_solar_setting(*app, *access, kBomDefaultsKey, value);
}

CommandResult cmd_solar_engineers(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  auto rows = fetch_solar_engineers(solar_cloud_reader(*app->cloud, access->token), access->business);
  if (!rows) return catalogue_refusal(rows.error());
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_save_solar_engineer(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& engineer = args.at(0);
  auto access = solar_access(*app);
  if (!access) return command_error(access.error());
  Json row = saved_row(*access, engineer, kEngineerKeys);
  // The id decides about the empty name below: a new engineer with no name or a null one gets "",
  // while a change sends a null as it came. The key is looked up with contains first, since
  // indexing a missing key would add it.
  const auto id = change_id(engineer);
  // A new engineer always has a Thaana name, empty until one is typed; a change leaves it alone.
  if (!id && (!row.contains("name_dv") || row["name_dv"].is_null())) row["name_dv"] = "";
  return catalogue_write_answer(save_catalogue_row(*app, *access, "cloud_solar_engineers", id, row));
}

// Removes the row itself, where a material is merely marked inactive. An engineer can also be kept
// but switched off by saving `is_active`, which is among the keys the page may set.
CommandResult cmd_delete_solar_engineer(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return change_business_row(*app, "cloud_solar_engineers", text_arg_at(args, 0), "DELETE", nullptr);
}

}  // namespace pos
