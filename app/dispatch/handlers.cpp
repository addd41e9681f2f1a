// The code of each built command, by name. A subsystem adds its commands here as they land.
#include <algorithm>
#include <array>
#include <utility>

#include "app/bridge/bridge_replies.hpp"
#include "app/commands/backup_commands.hpp"
#include "app/commands/settings_commands.hpp"
#include "app/commands/sync_commands.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/update/update_commands.hpp"

namespace pos {
namespace {

struct Entry {
  std::string_view name;
  CommandFn fn;
};

// Sorted by name.
constexpr std::array kHandlers{
    Entry{"backup_now", &cmd_backup_now},
    Entry{"backups", &cmd_backups},
    Entry{"bridge_reply", &cmd_bridge_reply},
    Entry{"check_for_update", &cmd_check_for_update},
    Entry{"discard_entry", &cmd_discard_entry},
    Entry{"discard_job", &cmd_discard_job},
    Entry{"document_code", &cmd_document_code},
    Entry{"jobs_list", &cmd_jobs_list},
    Entry{"needs_attention", &cmd_needs_attention},
    Entry{"open_folder", &cmd_open_folder},
    Entry{"restart_to_update", &cmd_restart_to_update},
    Entry{"restore_backup", &cmd_restore_backup},
    Entry{"retry_entry", &cmd_retry_entry},
    Entry{"retry_job", &cmd_retry_job},
    Entry{"role_permissions", &cmd_role_permissions},
    Entry{"save_settings", &cmd_save_settings},
    Entry{"settings", &cmd_settings},
    Entry{"sync_now", &cmd_sync_now},
    Entry{"sync_status", &cmd_sync_status},
    Entry{"update_ready", &cmd_update_ready},
    Entry{"update_status", &cmd_update_status},
};
static_assert(std::is_sorted(kHandlers.begin(), kHandlers.end(),
                             [](const Entry& a, const Entry& b) { return a.name < b.name; }));

}  // namespace

CommandFn command_handler(std::string_view name) {
  const auto it = std::lower_bound(kHandlers.begin(), kHandlers.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != kHandlers.end() && it->name == name ? it->fn : nullptr;
}

std::vector<std::string_view> unavailable_commands() {
  std::vector<std::string_view> out;
  for (const auto& command : command_table()) {
    if (!command_handler(command.name)) out.push_back(command.name);
  }
  return out;
}

}  // namespace pos
