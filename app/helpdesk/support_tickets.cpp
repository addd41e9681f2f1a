// Support tickets: the business's list, one ticket with its thread, opening one with photos, and
// replying to one of the business's tickets.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/helpdesk/helpdesk_commands.hpp"
#include "app/img/brand_pictures.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/setup_access.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/uploads/public_uploads.hpp"
#include "core/json/record.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Shared by the list and the single ticket, so a ticket has the same fields in both answers. A
// column added here shows up in the two of them.
constexpr std::string_view kTicketColumns = "id,title,description,status,priority,created_at,updated_at,resolved_at,closed_at";
// Used both for reading and for replying, and the same whether the id is unknown or belongs to
// another business.
constexpr std::string_view kTicketNotHere = "That ticket is not here.";

// What the caller sends to open a ticket. The reader checks only that the fields are there and
// have the right form; an empty title or an unknown priority passes it and is refused later by the
// command. The photos are paths of picked files, and leaving them out means none.
struct NewTicket {
  std::string title;
  std::optional<std::string> description;
  std::string priority;
  std::vector<std::string> photos;
  static const RecordReader<NewTicket>& json_reader() {
    // A function-local static is built once, on the first call, and C++ makes that first call safe
    // across threads.
    static const auto reader = RecordReader<NewTicket>("NewTicket")
                                   .required("title", &NewTicket::title)
                                   .optional("description", &NewTicket::description)
                                   .required("priority", &NewTicket::priority)
                                   .with_default("photos", &NewTicket::photos, std::vector<std::string>{});
    return reader;
  }
};

// The comparison is exact, so "High" or " low" is refused.
bool ticket_priority(std::string_view priority) {
  return priority == "low" || priority == "medium" || priority == "high" || priority == "urgent";
}

}  // namespace

// No status is filtered on, so closed and resolved tickets are listed too, up to 200 rows.
CommandResult cmd_support_tickets(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto open = token_and_business(*app);
  if (!open) return command_error(std::move(open.error()));
  auto rows = cloud_rows(*app, open->token,
                         RestQuery::table("support_tickets")
                             .eq("business_id", open->business_id)
                             .select(kTicketColumns)
                             .order("created_at", true)
                             .limit(200)
                             .build());
  if (!rows) return command_error(std::move(rows.error()));
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_support_ticket(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto open = token_and_business(*app);
  if (!open) return command_error(std::move(open.error()));
  auto ticket = business_row(*app, open->token, "support_tickets", open->business_id, id, kTicketColumns);
  if (!ticket) return command_error(std::move(ticket.error()));
  if (!*ticket) return command_error(std::string(kTicketNotHere));
  // The thread is filtered by ticket id alone. The look-up above has already tied that id to the
  // open business, so it has to stay ahead of this read.
  auto messages = cloud_rows(*app, open->token,
                             RestQuery::table("ticket_messages")
                                 .eq("ticket_id", id)
                                 .select("id,ticket_id,sender_id,sender_name,message,created_at")
                                 .order("created_at")
                                 .limit(500)
                                 .build());
  if (!messages) return command_error(std::move(messages.error()));
  Json answer = Json::object();
  answer["ticket"] = std::move(**ticket);
  answer["messages"] = Json(std::move(*messages));
  return command_ok(answer);
}

// Works from the cheapest to undo to the hardest: input and photos first, then the session, title
// and priority, then the ticket row, and last each photo with its message. An error after the
// insert leaves the ticket and the earlier photos in the cloud, and calling again with the same
// input carries on from there.
CommandResult cmd_open_support_ticket(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = NewTicket::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("open_support_ticket", "input", input.error().message).message);
  // Every photo is checked (and read) before anything reaches the cloud, offline too.
  std::vector<Picture> photos;
  for (const auto& path : input->photos) {
    auto photo = ticket_photo_type(path);
    if (!photo) return command_error(std::move(photo.error()));
    // All photos stay in memory until the last one is uploaded. At up to 10 MB each, five of them
    // can take 50 MB.
    photos.push_back(std::move(*photo));
  }
  auto open = open_as_sender(*app);
  if (!open) return command_error(std::move(open.error()));
  const std::string& token = open->token;
  const std::string& business = open->business_id;
  const SupportSender& sender = open->sender;
  const std::string title(trim_ws(input->title));
  if (title.empty()) return command_error("Say what it is about first.");
  if (!ticket_priority(input->priority)) return command_error("Not a priority the team uses.");
  // This is a view into the text held by `input`, which must therefore live until the row is
  // built. A missing description and one of spaces alone both end as null in the row.
  const std::string_view description = input->description ? trim_ws(*input->description) : std::string_view{};

  auto ticket = support_cloud_insert(*app->cloud, token, "support_tickets",
                                     Json{{"business_id", business},
                                          {"title", title},
                                          {"description", description.empty() ? Json(nullptr) : Json(std::string(description))},
                                          {"priority", input->priority},
                                          {"created_by", sender.user_id}});
  if (!ticket) return command_error(cloud_write_failure_sentence(ticket.error()));
  const Json id = json_member(*ticket, "id");
  const std::string ticket_id = id.is_string() ? id.get<std::string>() : std::string();
  // A retry after a later photo failed finds the ticket and the photos before it as the first
  // attempt left them: each photo goes to the place its first attempt picked.
  for (std::size_t at = 0; at < photos.size(); ++at) {
    const Picture& photo = photos[at];
    // A retry makes a new name here as well, but the key passed below, such as "ticket t1 photo
    // 0", leads back to the first attempt's place. The key counts by position, so the photos must
    // keep their order between attempts.
    const std::string file_name = new_id() + "." + photo.extension;
    const std::string path = "zivavavede-uploads/" + business + "/support/" + ticket_id + "/" + file_name;
    auto address = upload_public_file_once(*app, token, photo.bytes,
                                           "ticket " + ticket_id + " photo " + std::to_string(at),
                                           StampedPlace{path, file_name}, photo.content_type);
    if (!address) return command_error(std::move(address.error()));
    // A photo enters the thread as an ordinary message whose text is "[img:", the address and "]".
    // It is posted after its upload, so no message points at a picture that did not arrive.
    auto posted = add_ticket_message(*app->cloud, token, ticket_id, sender, "[img:" + *address + "]");
    if (!posted) return command_error(cloud_write_failure_sentence(posted.error()));
  }
  return command_ok(*ticket);
}

// Checks in the same order as the chat's say command: token, sender, blank message, business,
// ticket. Unlike there, the message is only tested for being blank and is stored as typed, with
// its outer spaces and line breaks.
CommandResult cmd_reply_support_ticket(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& ticket_id = text_arg_at(args, 0);
  const std::string& message = text_arg_at(args, 1);
  auto token = cloud_access_token(*app);
  if (!token) return command_error(std::move(token.error()));
  auto sender = support_sender(*app);
  if (!sender) return command_error(std::move(sender.error()));
  if (is_blank(message)) return command_error("Write something first.");
  // The message row names only the ticket: only a ticket of the open business is written to.
  auto business = open_business_id(*app);
  if (!business) return command_error(std::move(business.error()));
  // Only the id is asked for, since the row serves just to show that the ticket belongs to this
  // business.
  auto ticket = business_row(*app, *token, "support_tickets", *business, ticket_id, "id");
  if (!ticket) return command_error(std::move(ticket.error()));
  if (!*ticket) return command_error(std::string(kTicketNotHere));
  auto posted = add_ticket_message(*app->cloud, *token, ticket_id, *sender, message);
  if (!posted) return command_error(cloud_write_failure_sentence(posted.error()));
  return command_ok(*posted);
}

}  // namespace pos
