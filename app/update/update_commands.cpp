/*
 * Answers the front end's update commands by looking up the shell's `Updater` and calling it. Two
 * commands only read its state, one runs a check, and one takes the waiting package and has it
 * written to disk. Each starts with `updater_of`, whose failure becomes the command's error.
 */
#include "app/update/update_commands.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/update/updater.hpp"

namespace pos {
namespace {

std::expected<std::shared_ptr<Updater>, std::string> updater_of(const AppHandle& handle, std::string_view command) {
  auto updater = managed_updater(handle.shell());
  if (!updater) {
    return std::unexpected(fmt::format(
        "state not managed for field `updater` on command `{}`: no state of that type is registered", command));
  }
  return updater;
}

}  // namespace

CommandResult cmd_update_status(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  auto updater = updater_of(handle, "update_status");
  if (!updater) return command_error(updater.error());
  return update_status_response((*updater)->status());
}

CommandResult cmd_update_ready(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  auto updater = updater_of(handle, "update_ready");
  if (!updater) return command_error(updater.error());
  auto version = (*updater)->waiting_version();
  // JSON null tells the front end that no update is waiting.
  return command_ok(version ? Json(*version) : Json(nullptr));
}

CommandResult cmd_restart_to_update(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  auto updater = updater_of(handle, "restart_to_update");
  if (!updater) return command_error(updater.error());
  // Taking empties the slot, so a second call finds nothing waiting, even if the install step
  // below fails. A later check may then download the package again.
  auto waiting = (*updater)->take_waiting();
  if (!waiting) return command_error("No update is waiting.");
  auto kept = install_update((*updater)->settings(), *waiting);
  if (!kept) return command_error(kept.error());
  // This system has no installer the program may start: the verified package stays for the user.
  return command_error(fmt::format("The update {} is checked and saved at {}. Install it from there, then start "
                                   "RADIDEV again.",
                                   waiting->version, kept->string()));
}

CommandResult cmd_check_for_update(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  auto updater = updater_of(handle, "check_for_update");
  if (!updater) return command_error(updater.error());
  (*updater)->release_check(handle.shell());
  // The check runs to its end first, so this reports its outcome. If another check is already
  // running, `release_check` returns at once and this shows that check's current state.
  return update_status_response((*updater)->status());
}

}  // namespace pos
