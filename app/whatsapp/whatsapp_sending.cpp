// Sending from the business's WhatsApp number: free text into a conversation, an approved
// template or a file into a conversation or to a number, all through "whatsapp-send".
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/crm/crm_access.hpp"
#include "app/support/cloud_access.hpp"
#include "app/whatsapp/whatsapp_commands.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/json/row_read.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Checks the outer type only: the elements pass through unread, and an object or string is refused
// with a type error.
std::expected<Json, JsonError> read_json_array(const Json& value, const ReadContext&) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  return value;
}

// The counterpart for objects: keys and values are not looked at.
std::expected<Json, JsonError> read_json_map(const Json& value, const ReadContext&) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  return value;
}

// What the page gives for a template send. Only name and language must be there; the defaults make
// components an array and variables an object even when the page leaves them out, so the request
// has one shape.
struct TemplateSend {
  std::optional<std::string> conversation_id;
  std::optional<std::string> to;
  std::string name;
  std::string language;
  Json components = Json::array();
  Json variables = Json::object();
  // The reader is built on the first call and shared afterwards; C++ makes that first
  // initialisation safe between threads.
  static const RecordReader<TemplateSend>& json_reader() {
    static const auto reader = RecordReader<TemplateSend>("TemplateSend")
                                   .optional("conversationId", &TemplateSend::conversation_id)
                                   .optional("to", &TemplateSend::to)
                                   .required("name", &TemplateSend::name)
                                   .required("language", &TemplateSend::language)
                                   .with_default("components", &TemplateSend::components, Json::array(), &read_json_array)
                                   .with_default("variables", &TemplateSend::variables, Json::object(), &read_json_map);
    return reader;
  }
};

// What the page gives for a file send. The reader takes any JSON as the file, so
// cmd_whatsapp_send_file has to check its content before sending.
struct FileSend {
  std::optional<std::string> conversation_id;
  std::optional<std::string> to;
  Json file;
  std::optional<std::string> recipient_name;
  std::optional<std::string> document_label;
  // Handed on to the server function as it came, or as null when the page gives none.
  Json related;
  static const RecordReader<FileSend>& json_reader() {
    static const auto reader = RecordReader<FileSend>("FileSend")
                                   .optional("conversationId", &FileSend::conversation_id)
                                   .optional("to", &FileSend::to)
                                   .required("file", &FileSend::file, &read_any)
                                   .optional("recipientName", &FileSend::recipient_name)
                                   .optional("documentLabel", &FileSend::document_label)
                                   .with_default("related", &FileSend::related, Json(nullptr), &read_any);
    return reader;
  }
};

// Absent, empty and whitespace-only text all count as nobody named.
bool names_someone(const std::optional<std::string>& text) { return text && !is_blank(*text); }

// What the message a send makes holds, to tell it among the messages: its conversation when
// named, and its text, template or file name.
struct SentMark {
  // Empty for a send to a number, whose conversation may not be known yet; the search then covers
  // all conversations of the business.
  std::optional<std::string> conversation;
  // Must be a column of whatsapp_messages, because it becomes a filter name in the query. The
  // callers pass string literals, so the pointer stays valid.
  const char* column;
  std::string value;
};

// The token for the business the gate checked, then one "whatsapp-send" call with `body`. A message is never sent
// twice for one request of the page: after a lost answer, or on the retry it invites, a message
// like it that was not there before is that send, answered by its id and conversation.
Gate<Json> send_through_whatsapp(const App& app, const GatedBusiness& business, Json body, const SentMark& mark) {
  auto open = crm_connect(app, business);
  if (!open) return std::unexpected(std::move(open.error()));
  // The whole body is part of the key, so the same request gives the same key again, while "Hi"
  // and "Hi!" to one conversation give two.
  const std::string key = "whatsapp-send " + open->business_id + " " + dump_json(body);
  // Lists the newest 20 messages that match the mark. An older message with the same text matches
  // too, so a match alone proves nothing: what counts is whether it was there before the send.
  const auto like_it = [&]() -> CloudResult<std::vector<Json>> {
    RestQuery query = RestQuery::table("whatsapp_messages");
    query.eq("business_id", open->business_id).eq(mark.column, mark.value);
    if (mark.conversation) query.eq("conversation_id", *mark.conversation);
    auto path = query.select("id,conversation_id").order("occurred_at", true).limit(20).build();
    return cloud_id_rows(app, open->token, path);
  };
  // The body is passed without std::move, so it is still whole if the sending lambda runs again.
  return send_making_call(
      app, key, [&] { return call_edge_function(*app.cloud, open->token, "whatsapp-send", body, open->business_id); },
      like_it, [](const Json& row) {
        // The row is const, so indexing "id" needs the key to exist; the select above asks for it.
        // A row without a conversation gives null instead.
        return Json{{"messageId", row["id"]}, {"conversationId", row.value("conversation_id", Json())}};
      });
}

// A blank id must not reach the mark: it would become a filter on a blank conversation, and the
// message just sent would not be found.
std::optional<std::string> named_conversation(const std::optional<std::string>& id) {
  return names_someone(id) ? id : std::nullopt;
}

}  // namespace

CommandResult cmd_whatsapp_send(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& conversation = text_arg_at(args, 0);
  // The trimmed text serves as both the message and the mark: "  Hi " is sent as "Hi" and looked
  // for as "Hit" without its spaces would be a different text.
  const std::string text(trim_ws(text_arg_at(args, 1)));
  // The gate comes before the check for empty text, so a user without access gets the gate's error
  // whatever was typed.
  auto gate = crm_gate(*app);
  if (!gate) return command_error(std::move(gate.error()));
  if (text.empty()) return command_error("Write something first.");
  auto sent = send_through_whatsapp(*app, *gate, Json{{"conversationId", conversation}, {"text", text}},
                                    SentMark{conversation, "body", text});
  if (!sent) return command_error(std::move(sent.error()));
  return command_ok(*sent);
}

CommandResult cmd_whatsapp_send_template(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = TemplateSend::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("whatsapp_send_template", "input", input.error().message).message);
  auto gate = crm_gate(*app);
  if (!gate) return command_error(std::move(gate.error()));
  // Conversation and number are both present in the body, as null when the page gave none.
  Json body = {{"conversationId", text_or_null(input->conversation_id)},
               {"to", text_or_null(input->to)},
               {"template",
                {{"name", input->name},
                 {"language", input->language},
                 {"components", input->components},
                 {"variables", input->variables}}}};
  // The mark knows the template by name alone; its variables and components tell requests apart
  // only through the key built from the body.
  auto sent = send_through_whatsapp(*app, *gate, std::move(body),
                                    SentMark{named_conversation(input->conversation_id), "template_name", input->name});
  if (!sent) return command_error(std::move(sent.error()));
  return command_ok(*sent);
}

CommandResult cmd_whatsapp_send_file(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = FileSend::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("whatsapp_send_file", "input", input.error().message).message);
  auto gate = crm_gate(*app);
  if (!gate) return command_error(std::move(gate.error()));
  // The file may be any JSON at this point, so a missing, non-text or empty "base64" is refused
  // here. The content itself is not decoded.
  const Json base64 = json_member(input->file, "base64");
  if (!base64.is_string() || base64.get_ref<const std::string&>().empty()) return command_error("Nothing to send.");
  // One of the two is enough: a blank conversation id with a number passes, and two blanks are
  // refused before a token is asked for.
  if (!names_someone(input->conversation_id) && !names_someone(input->to)) {
    return command_error("Who is it to? Enter their WhatsApp number.");
  }
  Json body = {{"conversationId", text_or_null(input->conversation_id)},
               {"to", text_or_null(input->to)},
               {"file", input->file},
               {"recipientName", text_or_null(input->recipient_name)},
               {"documentLabel", text_or_null(input->document_label)},
               {"related", input->related}};
  // The body holds its own copy of the file, so the name can still be read from the input. It is
  // the mark by which the sent message is found again.
  const Json file_name = json_member(input->file, "filename");
  auto sent = send_through_whatsapp(
      *app, *gate, std::move(body),
      SentMark{named_conversation(input->conversation_id), "media_filename",
               file_name.is_string() ? file_name.get<std::string>() : std::string()});
  if (!sent) return command_error(std::move(sent.error()));
  // Only the conversation reaches the page: the chat a send to a number started.
  return command_ok(Json{{"conversationId", json_member(*sent, "conversationId")}});
}

}  // namespace pos
