// The live chat with the support staff: started (and the staff told), written in, read, ended.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/helpdesk/helpdesk_commands.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/setup_access.hpp"
#include "cloud/auth/tokens.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/clock.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The business's name for the staff's notice: null without one, and when the store cannot say.
Json notice_business_name(const App& app, std::string_view business_id) {
  // The result has two layers: the outer one is empty when the read failed, the inner one when no
  // name is kept. Both are tested before the double dereference, so a failed read turns into null
  // and does not stop the chat.
  auto name = local_business_name(app, business_id);
  return name && *name ? Json(**name) : Json(nullptr);
}

}  // namespace

Gate<SupportSender> support_sender(const App& app) {
  const auto session = current_session(app);
  if (!session) return std::unexpected(std::string("Sign in first."));
  const auto email = session_user_email(*session);
  return SupportSender{session_user_id(*session), email ? *email : std::string("Customer")};
}

Gate<SupportOpening> open_as_sender(const App& app) {
  auto open = token_and_business(app);
  if (!open) return std::unexpected(std::move(open.error()));
  auto sender = support_sender(app);
  if (!sender) return std::unexpected(std::move(sender.error()));
  return SupportOpening{std::move(open->token), std::move(open->business_id), std::move(*sender)};
}

// Writes the chat row first and sends the notice second, so a refused insert ends the command
// before the staff hear of anything. Once the row stands the answer is that row, whether the
// notice was sent, failed or was skipped.
CommandResult cmd_start_support_chat(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto open = open_as_sender(*app);
  if (!open) return command_error(std::move(open.error()));
  const std::string& token = open->token;
  const std::string& business = open->business_id;
  auto chat = support_cloud_insert(*app->cloud, token, "support_chat_sessions",
                                   Json{{"business_id", business}, {"started_by", open->sender.user_id}});
  if (!chat) return command_error(cloud_write_failure_sentence(chat.error()));

  // The staff are told a chat waits; the chat stands whatever becomes of the notice. A notice that
  // was on its way when the program stopped may have gone: the retry that finds its chat does not
  // tell the staff twice.
  const Json chat_id = json_member(*chat, "id");
  // The key joins the business and the chat, so a later chat gets a notice of its own: business
  // "b1" and chat "c7" give "support chat notice b1 c7". Without a text id no chat can be told
  // from another, and the check below is skipped.
  const std::string notice_key =
      "support chat notice " + business + " " + (chat_id.is_string() ? chat_id.get<std::string>() : std::string());
  // A mark still standing under this key means an earlier attempt reached the send and never got
  // to forget it. The mark is dropped here and the chat returned without a second notice.
  if (chat_id.is_string() && app->cloud->unconfirmed.id_for(notice_key)) {
    app->cloud->unconfirmed.forget(notice_key);
    return command_ok(*chat);
  }
  auto notice = cloud_request(*app->cloud, "POST", "/functions/v1/retail-send-platform-notification", token);
  notice.json(Json{{"category", "live_chat"},
                   {"title", "Live Chat Started"},
                   {"message", "A new live chat session was opened and is awaiting a super-admin response."},
                   {"businessName", notice_business_name(*app, business)}});
  {
    // The mark has to be made before the send: a stop between the two then leaves it for the check
    // above to find. Made afterwards, it would miss the very case it is for.
    const auto ahead = app->cloud->unconfirmed.sending(chat_id.is_string() ? notice_key : std::string(), "notice");
    (void)notice.send();
    // Whatever came back, nobody sends this notice again.
    app->cloud->unconfirmed.forget(notice_key);
  }
  return command_ok(*chat);
}

// Refusals come in a fixed order: token, sender, empty message, open business, then the chat
// itself. The message is trimmed before the test, so spaces alone count as empty, and the trimmed
// text is what gets stored: "  hi " is written as "hi".
CommandResult cmd_support_chat_say(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& chat_id = text_arg_at(args, 0);
  const std::string message(trim_ws(text_arg_at(args, 1)));
  auto token = cloud_access_token(*app);
  if (!token) return command_error(std::move(token.error()));
  auto sender = support_sender(*app);
  if (!sender) return command_error(std::move(sender.error()));
  if (message.empty()) return command_error("Write something first.");
  auto business = open_business_id(*app);
  if (!business) return command_error(std::move(business.error()));
  // The line names only the chat: only a chat of the open business is written to.
  auto ours = business_row(*app, *token, "support_chat_sessions", *business, chat_id, "id");
  // An error here means the look-up itself failed; an empty result on the next line means it
  // worked but this business has no such chat. A chat of another business gets the same sentence
  // as one that does not exist.
  if (!ours) return command_error(std::move(ours.error()));
  if (!*ours) return command_error("That chat is not here.");
  auto line = support_cloud_insert(*app->cloud, *token, "support_chat_messages",
                                   Json{{"session_id", chat_id}, {"sender_id", sender->user_id},
                                        {"sender_type", "customer"}, {"message", message}});
  if (!line) return command_error(cloud_write_failure_sentence(line.error()));
  return command_ok(*line);
}

// Reads one active chat and then its lines. Having no active chat is a normal answer, null, and
// not an error, so a caller must be ready for null as well as for the object built at the end.
CommandResult cmd_support_chat(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto open = token_and_business(*app);
  if (!open) return command_error(std::move(open.error()));
  auto chats = cloud_rows(*app, open->token,
                          RestQuery::table("support_chat_sessions")
                              .eq("business_id", open->business_id)
                              .eq("status", "active")
                              .select("id,status,started_by,created_at,closed_at")
                              .order("created_at", true)
                              .limit(1)
                              .build());
  if (!chats) return command_error(std::move(chats.error()));
  if (chats->empty()) return command_ok(Json(nullptr));
  const Json chat = chats->front();
  const Json id = json_member(chat, "id");
  // The messages are filtered by chat alone, not by business. That they belong to the open
  // business rests on the id coming from the row read above with the business filter, so this id
  // must not be replaced by one the caller hands in. At most 500 lines come back.
  auto lines = cloud_rows(*app, open->token,
                          RestQuery::table("support_chat_messages")
                              .eq("session_id", id.is_string() ? id.get<std::string>() : std::string())
                              .select("id,session_id,sender_id,sender_type,message,created_at")
                              .order("created_at")
                              .limit(500)
                              .build());
  if (!lines) return command_error(std::move(lines.error()));
  Json answer = Json::object();
  answer["session"] = chat;
  answer["messages"] = Json(std::move(*lines));
  return command_ok(answer);
}

// Closes the chat with a single update, with no look-up before it. The business filter next to the
// id keeps a chat of another business from being changed. The status is not part of the filter, so
// ending a closed chat again writes a new closing time, taken from this computer's clock in UTC.
CommandResult cmd_end_support_chat(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& chat_id = text_arg_at(args, 0);
  auto open = token_and_business(*app);
  if (!open) return command_error(std::move(open.error()));
  auto closed = send_cloud_call(*app, "PATCH",
                                RestQuery::table("support_chat_sessions")
                                    .eq("business_id", open->business_id)
                                    .eq("id", chat_id)
                                    .build(),
                                open->token, Json{{"status", "closed"}, {"closed_at", rfc3339_utc(clock().now())}});
  if (!closed) return command_error(std::move(closed.error()));
  return command_ok(Json(nullptr));
}

}  // namespace pos
