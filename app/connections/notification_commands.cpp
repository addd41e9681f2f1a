// The web-order expiry, the customer-notification switches, and the staff alert contacts and
// preferences, kept in the cloud's tables.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/connections/connection_commands.hpp"
#include "app/connections/connection_rules.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/setup_access.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The refusals in cmd_add_alert_contact spell out the 3 in their own text, so a change here must
// be made there too.
constexpr std::size_t kMostContactsPerChannel = 3;

// Shared by the expiry and the switches. Every value goes to the cloud as text, so callers turn
// numbers and booleans into strings first; the error that comes back is already a sentence fit for
// command_error.
Gate<void> store_setting(const App& app, const SetupAccess& access, std::string_view key, std::string_view value) {
  auto saved = save_cloud_setting(*app.cloud, access.token, access.business_id, key, value);
  // An upsert on the setting's key: sent again, it sets the same.
  if (!saved) return std::unexpected(cloud_write_failure_sentence(saved.error()));
  return {};
}

}  // namespace

// Stores the bounded number as decimal text under "reservation_timeout", the same key
// cmd_order_expiry reads. The argument is read before access is asked for, so a value that is not
// a number fails in the JSON conversion before the cloud is involved.
CommandResult cmd_save_order_expiry(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto minutes = bounded_order_expiry(args.at(0).get<std::int64_t>());
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  if (auto saved = store_setting(*app, *access, "reservation_timeout", std::to_string(minutes)); !saved) {
    return command_error(std::move(saved.error()));
  }
  // Answers the bounded figure, not the one asked for, so the caller can show what was really
  // stored.
  return command_ok(Json(minutes));
}

// Reads at most one row for the business and leaves its interpretation to stored_order_expiry.
CommandResult cmd_order_expiry(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto rows = cloud_rows(*app, access->token,
                         RestQuery::table("cloud_settings")
                             .select("value")
                             .eq("business_id", access->business_id)
                             .eq("key", "reservation_timeout")
                             .limit(1)
                             .build());
  if (!rows) return command_error(std::move(rows.error()));
  // No row is not an error here: it is passed on as an empty optional, while a found row goes in
  // whole, as an object holding "value".
  return command_ok(Json(stored_order_expiry(rows->empty() ? std::nullopt : std::optional<Json>(rows->front()))));
}

// Turns one customer switch on or off, writing the text "true" or "false" under the switch's own
// key.
CommandResult cmd_save_notification_flag(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& key = text_arg_at(args, 0);
  const bool on = args.at(1).get<bool>();
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  const auto keys = customer_notification_keys();
  // The key comes from the caller and names a row in the table that also holds other settings.
  // Without this check a call with "reservation_timeout" would overwrite the order expiry with
  // "true" or "false".
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
    return command_error("That is not one of the notification switches.");
  }
  if (auto saved = store_setting(*app, *access, key, on ? "true" : "false"); !saved) {
    return command_error(std::move(saved.error()));
  }
  return command_ok(Json(nullptr));
}

// Adds one contact to a channel after four steps in a fixed order: check the value, read the
// channel's rows, set aside the row of an earlier attempt, then test the limit and duplicates on
// what remains. The value is trimmed first, so surrounding spaces neither get stored nor hide a
// duplicate.
CommandResult cmd_add_alert_contact(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& channel = text_arg_at(args, 0);
  const std::string value(trim_ws(text_arg_at(args, 1)));
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  if (auto refused = check_alert_contact(channel, value)) return command_error(std::move(*refused));

  auto rows = cloud_rows(*app, access->token,
                         RestQuery::table("admin_notification_contacts")
                             .select("id,value")
                             .eq("business_id", access->business_id)
                             .eq("channel", channel)
                             .build());
  if (!rows) return command_error(std::move(rows.error()));
  // Built before the limit and duplicate checks because earlier_insert_id looks up an earlier
  // attempt by table and body. The POST below must send this same object, or the two would no
  // longer speak of the same add.
  const Json contact = {{"business_id", access->business_id}, {"channel", channel}, {"value", value}, {"is_active", true}};
  const auto table = RestQuery::table("admin_notification_contacts").build();
  // The row an earlier attempt of this very add sent, its outcome unknown, is not a clash: the
  // add sent again with its id settles it.
  const auto own = table ? earlier_insert_id(*app->cloud, *table, contact) : std::nullopt;
  // With three rows kept, one of them from the earlier attempt, two remain and the add may go out
  // again; left in, that row would trigger the limit or the duplicate refusal. The is_object test
  // comes before value(), which throws on anything but an object.
  std::erase_if(*rows, [&](const Json& row) { return own && row.is_object() && row.value("id", Json()) == *own; });
  // Inactive contacts count too: the limit is on the rows kept, not on those in use.
  if (rows->size() >= kMostContactsPerChannel) {
    // Reached with three rows already kept; with two, the add goes on and makes the third.
    return command_error(channel == "email" ? "Up to 3 email addresses can be told." : "Up to 3 numbers can be told.");
  }
  for (const auto& row : *rows) {
    if (!row.is_object()) continue;
    const auto it = row.find("value");
    if (it != row.end() && it->is_string() && ascii_case_equal(it->get_ref<const std::string&>(), value)) {
      return command_error(value + " is already on the list.");
    }
  }
  auto added = send_cloud_call(*app, "POST", table, access->token, contact);
  if (!added) return command_error(std::move(added.error()));
  return command_ok(Json(nullptr));
}

// Deletes by row id, as handed out in the contacts of cmd_notification_settings.
CommandResult cmd_remove_alert_contact(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  // The business filter goes with the id, so a contact of another business is never touched.
  auto removed = send_cloud_call(*app, "DELETE",
                                 RestQuery::table("admin_notification_contacts")
                                     .eq("business_id", access->business_id)
                                     .eq("id", id)
                                     .build(),
                                 access->token, Json(nullptr));
  if (!removed) return command_error(std::move(removed.error()));
  return command_ok(Json(nullptr));
}

// Sets the three channels for one purpose together. The caller must pass all three flags each
// time, since each save writes every one of them and not just the one that changed.
CommandResult cmd_save_alert_preference(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& purpose = text_arg_at(args, 0);
  const bool email = args.at(1).get<bool>();
  const bool sms = args.at(2).get<bool>();
  const bool push = args.at(3).get<bool>();
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  // Checked before the write, so a purpose alert_purpose does not know never becomes a row.
  if (!alert_purpose(purpose)) return command_error("That is not something the team can be told about.");
  // The conflict columns and the merge preference work as a pair: the first save for a business
  // and purpose inserts a row, a later one updates it. Without the pair a second save would be a
  // plain insert.
  auto saved = send_cloud_call(*app, "POST",
                               RestQuery::table("admin_notification_preferences")
                                   .param("on_conflict", "business_id,purpose")
                                   .build(),
                               access->token,
                               Json{{"business_id", access->business_id}, {"purpose", purpose},
                                    {"email_enabled", email}, {"sms_enabled", sms}, {"push_enabled", push}},
                               "resolution=merge-duplicates");
  if (!saved) return command_error(std::move(saved.error()));
  return command_ok(Json(nullptr));
}

// Gathers the whole settings page from four reads made one after another. The first failure ends
// the command with its sentence, so the caller gets either a complete page or an error, never a
// part.
CommandResult cmd_notification_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  const std::string& business = access->business_id;
  auto contacts = cloud_rows(*app, access->token,
                             RestQuery::table("admin_notification_contacts")
                                 .select("id,channel,value,is_active")
                                 .eq("business_id", business)
                                 .order("created_at")
                                 .build());
  if (!contacts) return command_error(std::move(contacts.error()));
  auto preferences = cloud_rows(*app, access->token,
                                RestQuery::table("admin_notification_preferences")
                                    .select("purpose,email_enabled,sms_enabled,push_enabled")
                                    .eq("business_id", business)
                                    .build());
  if (!preferences) return command_error(std::move(preferences.error()));
  auto settings = cloud_rows(*app, access->token,
                             RestQuery::table("cloud_settings")
                                 .select("key,value")
                                 .eq("business_id", business)
                                 .in("key", customer_notification_keys())
                                 .build());
  if (!settings) return command_error(std::move(settings.error()));
  auto providers = cloud_rows(*app, access->token,
                              RestQuery::table("business_integrations")
                                  .select("provider,is_active")
                                  .eq("business_id", business)
                                  .in("provider", {"msgowl", "dhiraagu_sms"})
                                  .build());
  if (!providers) return command_error(std::move(providers.error()));

  // Stays null when no listed provider is active, which tells the page there is no gateway.
  Json gateway = nullptr;
  for (const auto& row : *providers) {
    if (!row.is_object()) continue;
    const auto active = row.find("is_active");
    // Only a JSON true counts; a missing, null or text "true" flag leaves the provider out.
    if (active == row.end() || !active->is_boolean() || !active->get<bool>()) continue;
    gateway = json_member(row, "provider");
    // The first active row decides, and later ones are not looked at.
    break;
  }
  Json page = Json::object();
  page["contacts"] = Json(std::move(*contacts));
  page["preferences"] = Json(std::move(*preferences));
  page["settings"] = Json(std::move(*settings));
  page["smsGateway"] = std::move(gateway);
  return command_ok(page);
}

}  // namespace pos
