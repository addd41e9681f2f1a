/*
 * Opens the cash drawer by sending the kick bytes to a printer chosen for receipts, then records
 * the opening as a drawer event. An open business comes first, then a manager's PIN where the till
 * settings ask for one. A step that fails ends the command with its error, so the event is written
 * only after the bytes were sent without one.
 */
#include "app/printing/drawer_command.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/printer_choice.hpp"
#include "app/printing/print_arguments.hpp"
#include "app/printing/printer_devices.hpp"
#include "app/team/manager_pin.hpp"
#include "cloud/auth/session.hpp"
#include "core/books/drawer_events.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/text.hpp"
#include "print/escpos.hpp"

namespace pos {

CommandResult cmd_open_drawer(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // Settings that cannot be read ask for the PIN.
  const bool needs_pin = [&] {
    // The lambda's scope drops the store lock before the PIN check and the printing; the record at
    // the end takes it again.
    auto guard = lock_db(*app->store);
    auto settings = load_till_settings(*guard);
    return !settings || settings->no_sale_needs_pin;
  }();
  std::optional<std::string> by_name;
  if (auto session = current_session(*app)) by_name = session_user_email(*session);

  if (needs_pin) {
    // The PIN goes no further than the check: it is never stored or logged.
    auto check = check_manager_pin(*app, *business, text_argument(args, 2).value_or(""));
    if (!check) return command_error(check.error());
    if (std::holds_alternative<NotAManager>(*check)) return command_error("That PIN is not a manager's.");
    // An approval that carries a name replaces the session's e-mail in the record; one without a
    // name leaves it.
    if (const auto* approved = std::get_if<Approved>(&*check); approved && approved->name) by_name = approved->name;
  }

  auto choice = choose_printer(*app, target_argument(args, 0), PrinterFor::Receipt);
  if (!choice) return command_error(choice.error());
  auto sent = print_bytes(app.get(), choice->target, print::drawer_kick_bytes());
  if (!sent) return command_error(sent.error());

  const auto typed = text_argument(args, 1);
  // A typed "change" is recorded as "No sale: change"; an absent or blank reason as "No sale: no
  // reason given".
  const std::string reason = "No sale: " + (typed && !is_blank(*typed) ? *typed : std::string("no reason given"));
  auto guard = lock_db(*app->store);
  auto recorded = record_drawer_event(*guard, *business, reason, std::nullopt, by_name);
  if (!recorded) return command_error(recorded.error().text);
  return command_ok(Json(nullptr));
}

}  // namespace pos
