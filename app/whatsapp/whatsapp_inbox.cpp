// The inbox: conversations, one conversation's latest messages, and marking one read.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/crm/crm_access.hpp"
#include "app/support/cloud_access.hpp"
#include "app/whatsapp/whatsapp_commands.hpp"
#include "cloud/rest/rest_query.hpp"

namespace pos {
namespace {

// The rows reach the page as the cloud returns them, so adding or dropping a column here changes
// what the page receives.
constexpr std::string_view kConversationColumns =
    "id,wa_id,profile_name,customer_id,last_message_at,last_inbound_at,unread_count,status,last_message_preview,"
    "last_message_direction,last_message_type,last_message_status";
// The reading command also filters on business_id, which is not selected: a filter column need not
// be in this list.
constexpr std::string_view kMessageColumns =
    "id,conversation_id,direction,type,body,media_filename,media_url,media_mime,template_name,status,error_message,"
    "occurred_at,by_agent";

}  // namespace

// One read of at most 200 conversations, latest message first. There is no paging, so with 250
// conversations the 50 quietest are not in the answer.
CommandResult cmd_whatsapp_conversations(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto open = crm_open(*app);
  if (!open) return command_error(std::move(open.error()));
  auto rows = cloud_rows(*app, open->token,
                            RestQuery::table("whatsapp_conversations")
                                .eq("business_id", open->business_id)
                                .select(kConversationColumns)
                                .order("last_message_at", true, true)
                                .limit(200)
                                .build());
  if (!rows) return command_error(std::move(rows.error()));
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_whatsapp_messages(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& conversation = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(std::move(open.error()));
  // Business and conversation are both filtered, so a conversation id of another business matches
  // no rows and gives an empty list. The descending sort has to go with the limit: of 1200
  // messages it picks 701 to 1200, where an ascending one would pick 1 to 500.
  auto rows = cloud_rows(*app, open->token,
                            RestQuery::table("whatsapp_messages")
                                .eq("business_id", open->business_id)
                                .eq("conversation_id", conversation)
                                .select(kMessageColumns)
                                .order("occurred_at", true)
                                .limit(500)
                                .build());
  if (!rows) return command_error(std::move(rows.error()));
  // The newest 500 come first from the cloud; the chat reads them oldest first.
  std::reverse(rows->begin(), rows->end());
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_whatsapp_read(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& conversation = text_arg_at(args, 0);
  auto open = crm_open(*app);
  if (!open) return command_error(std::move(open.error()));
  // The PATCH changes every row its filters match, so both filters are needed: without the id, all
  // conversations of the business would be marked read. Writing the fixed value 0 makes a repeated
  // call harmless.
  auto done = crm_send(*app, "PATCH",
                       RestQuery::table("whatsapp_conversations")
                           .eq("business_id", open->business_id)
                           .eq("id", conversation)
                           .build(),
                       open->token, Json{{"unread_count", 0}});
  if (!done) return command_error(std::move(done.error()));
  return command_ok(Json(nullptr));
}

}  // namespace pos
