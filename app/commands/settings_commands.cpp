#include "app/commands/settings_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/command_context.hpp"
#include "core/books/role_permissions.hpp"
#include "core/json/record.hpp"
#include "core/store/jobs.hpp"
#include "core/till/till_code.hpp"
#include "core/util/text.hpp"

namespace pos {

CommandResult cmd_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  StoreResult<Settings> s = [&] {
    auto guard = lock_db(*app->store);
    return load_till_settings(*guard);
  }();
  if (!s) return command_error(s.error().text);
  return write_settings(*s);
}

CommandResult cmd_save_settings(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = Settings::json_reader().read(args.at(0));
  if (!input) return command_error(argument_error("save_settings", "input", input.error().message).message);
  input->till_code = clean_till_code(input->till_code);
  if (input->till_code.empty()) return command_error("The till code needs at least one letter or digit.");

  StoreResult<Settings> stored = [&] {
    auto guard = lock_db(*app->store);
    return load_till_settings(*guard);
  }();
  if (!stored) return command_error(stored.error().text);
  // The gate runs without the store's lock; whether the save needs it is decided again on the
  // record as it stands when it is written, in the same hold of the lock as the write, so a setup
  // change saved in between (the register given to the till, say) is never written over past it.
  bool needs_gate = till_setup_changed(*stored, *input);
  bool gate_passed = false;
  for (;;) {
    if (needs_gate && !gate_passed) {
      if (auto gate = require_permission(*app, PermissionArea::Settings); !gate) return command_error(gate.error());
      gate_passed = true;
    }
    auto guard = lock_db(*app->store);
    if (!gate_passed) {
      auto now = load_till_settings(*guard);
      if (!now) return command_error(now.error().text);
      if (till_setup_changed(*now, *input)) {
        needs_gate = true;
        continue;
      }
    }
    if (auto w = write_till_settings(*guard, *input); !w) return command_error(w.error().text);
    break;
  }
  StoreResult<Settings> saved = [&] {
    auto guard = lock_db(*app->store);
    return load_till_settings(*guard);
  }();
  if (!saved) return command_error(saved.error().text);
  return write_settings(*saved);
}

CommandResult cmd_document_code(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& kind = args.at(0).get_ref<const std::string&>();
  const auto& id = args.at(1).get_ref<const std::string&>();
  StoreResult<std::optional<std::string>> code = [&] {
    auto guard = lock_db(*app->store);
    return stored_doc_code(*guard, kind, id);
  }();
  if (!code) return command_error(code.error().text);
  return command_ok(*code ? Json(**code) : Json(nullptr));
}

}  // namespace pos
