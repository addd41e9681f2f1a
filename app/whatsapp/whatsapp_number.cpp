// The business's WhatsApp number: its row with this month's replies, its two-step PIN, the
// disconnect, and the monthly cap on replies. The PIN travels in the request body only.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/crm/crm_access.hpp"
#include "app/support/cloud_access.hpp"
#include "app/whatsapp/whatsapp_commands.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"

namespace pos {
namespace {

// is_active has to stay in this list: cmd_whatsapp_account reads it from the row to decide whether
// the month's replies are counted.
constexpr std::string_view kAccountColumns =
    "id,waba_id,phone_number_id,display_number,verified_name,quality_rating,token_expires_at,is_active,last_error,"
    "connected_at,service_message_cap,platform_type";

// The owner-or-admin gate, then the token and the business.
Gate<CrmOpening> number_gate(const App& app, std::string_view action) {
  // A refused role returns before crm_connect, so no token is sought for a user who may not act.
  // The gate's own result is passed on, which ties the connection to the business that was
  // checked.
  auto gate = require_owner_or_admin(app, action);
  if (!gate) return std::unexpected(std::move(gate.error()));
  return crm_connect(app, *gate);
}

// Shared by registering and disconnecting; the "action" in the body tells the server function
// which is meant. The function's answer is dropped on success, and a failure comes back as message
// text.
Gate<void> whatsapp_connect(const App& app, const CrmOpening& open, Json body) {
  auto done = call_edge_function(*app.cloud, open.token, "whatsapp-connect", std::move(body), open.business_id);
  if (!done) return std::unexpected(cloud_error_message(done.error()));
  return {};
}

// This month's replies; null for any answer but a whole number, and when the count fails.
Json replies_this_month(const App& app, const CrmOpening& open) {
  auto count = cloud_read_rpc(*app.cloud, open.token, "whatsapp_service_messages_this_month",
                              Json{{"p_business_id", open.business_id}});
  // A string such as "12" or a fraction such as 12.0 is not an integer to the JSON library and
  // gives null.
  if (!count || !count->is_number_integer()) return nullptr;
  // is_number_integer also accepts unsigned values, which can exceed the signed range.
  // 9223372036854775807 is still returned; one more gives null.
  if (count->is_number_unsigned() && count->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return nullptr;
  }
  return *count;
}

}  // namespace

// "012345" passes; "12345" is too short, and " 12345" has six characters but a space among them.
// The PIN stays text throughout, since a number would lose its leading zero.
bool whatsapp_pin(std::string_view pin) {
  return pin.size() == 6 && std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '9'; });
}

CommandResult cmd_whatsapp_account(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto open = crm_open(*app);
  if (!open) return command_error(std::move(open.error()));
  // Active rows sort first, then the latest connected, and one row is taken. A business with no
  // active number therefore still sees the last one it connected, and one with no row at all gets
  // null.
  auto rows = cloud_rows(*app, open->token,
                         RestQuery::table("whatsapp_accounts")
                             .eq("business_id", open->business_id)
                             .select(kAccountColumns)
                             .order("is_active", true)
                             .order("connected_at", true)
                             .limit(1)
                             .build());
  if (!rows) return command_error(std::move(rows.error()));
  if (rows->empty()) return command_ok(Json(nullptr));
  Json account = rows->front();
  // The count costs another cloud call, so it is made for an active number only; for others the
  // key is absent. A failed count leaves used_this_month null and the account is still shown.
  if (account.is_object() && json_member(account, "is_active") == Json(true)) {
    account["used_this_month"] = replies_this_month(*app, *open);
  }
  return command_ok(account);
}

CommandResult cmd_whatsapp_register(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& pin = text_arg_at(args, 0);
  // The steps of number_gate are written out here so that the PIN check can stand between them: a
  // user without the role hears that first, and a malformed PIN is turned down before a token is
  // asked for.
  auto gate = require_owner_or_admin(*app, "connect WhatsApp");
  if (!gate) return command_error(std::move(gate.error()));
  if (!whatsapp_pin(pin)) return command_error("The PIN is six digits.");
  auto open = crm_connect(*app, *gate);
  if (!open) return command_error(std::move(open.error()));
  if (auto done = whatsapp_connect(*app, *open, Json{{"action", "register"}, {"pin", pin}}); !done) {
    return command_error(std::move(done.error()));
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_whatsapp_disconnect(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto open = number_gate(*app, "disconnect WhatsApp");
  if (!open) return command_error(std::move(open.error()));
  if (auto done = whatsapp_connect(*app, *open, Json{{"action", "disconnect"}}); !done) {
    return command_error(std::move(done.error()));
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_whatsapp_set_cap(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // A missing argument and an explicit null both send null as the cap, while 0 is sent as the
  // number 0.
  const Json cap = args.has(0) && !args.at(0).is_null() ? Json(args.at(0).get<std::int64_t>()) : Json(nullptr);
  auto open = number_gate(*app, "limit WhatsApp replies");
  if (!open) return command_error(std::move(open.error()));
  // Only the active row is changed; numbers disconnected earlier keep the cap they had.
  auto done = crm_send(*app, "PATCH",
                       RestQuery::table("whatsapp_accounts")
                           .eq("business_id", open->business_id)
                           .filter_encoded("is_active", "eq", "true")
                           .build(),
                       open->token, Json{{"service_message_cap", cap}});
  if (!done) return command_error(std::move(done.error()));
  return command_ok(Json(nullptr));
}

}  // namespace pos
