#include "app/registers/open_close.hpp"

#include <nlohmann/json.hpp>

#include "app/support/store_transaction.hpp"
#include "cloud/auth/tokens.hpp"
#include "core/json/record.hpp"
#include "core/till/register_session.hpp"
#include "core/till/registers.hpp"

namespace pos {
namespace {

// The person acting: whoever uses this till (the signed-in user, else the local owner) names the
// session; their id wins over what the page sent, so a session is never booked to someone else,
// and the page's name is kept when it gave one.
template <class Input>
void stamp_person(const App& app, Input& input) {
  auto user = till_user(app);
  if (!user) return;
  input.by_user_id = std::move(user->id);
  if (!input.by) input.by = std::move(user->name);
}

// The reading and the gates shared by both commands: an unreadable `input` is refused before
// anything else, then the till right, the open business (which replaces the page's business id)
// and the acting person.
template <class Input>
Gate<Input> prepared_input(const App& app, std::string_view command, const CommandArgs& args) {
  // The input is an object: a positional array would take any two values for a business and an
  // amount.
  auto input = object_form_only(Input::json_reader())(args.at(0), ReadContext{});
  if (!input) return std::unexpected(argument_error(command, "input", input.error().message).message);
  auto business = permitted_business_id(app, PermissionArea::Pos);
  if (!business) return std::unexpected(business.error());
  input->business_id = *business;
  stamp_person(app, *input);
  return std::move(*input);
}

}  // namespace

Gate<std::optional<SessionWithSummary>> open_session_summary(const App& app) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  auto guard = lock_db(*app.store);
  auto session = current_register_session(*guard, *business);
  if (!session) return std::unexpected(session.error().text);
  if (!*session) return std::optional<SessionWithSummary>{};
  auto summary = register_session_summary(*guard, **session);
  if (!summary) return std::unexpected(summary.error().text);
  return std::optional<SessionWithSummary>(SessionWithSummary{std::move(**session), std::move(*summary)});
}

CommandResult cmd_open_register(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = prepared_input<OpenInput>(*app, "open_register", args);
  if (!input) return command_error(input.error());
  auto opened = in_store_transaction(*app, [&](Tx& c) { return open_register_session(c, *input); });
  if (!opened) return command_error(opened.error().text);
  app_request_full_sync(*app);

  auto current = open_session_summary(*app);
  if (!current) return command_error(current.error());
  return write_register_session(*current);
}

CommandResult cmd_close_register(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = prepared_input<CloseInput>(*app, "close_register", args);
  if (!input) return command_error(input.error());
  auto closed = in_store_transaction(*app, [&](Tx& c) { return close_register_session(c, *input); });
  if (!closed) return command_error(closed.error().text);
  app_request_full_sync(*app);
  return write_register_session(SessionWithSummary{std::move(closed->session), std::move(closed->summary)});
}

}  // namespace pos
