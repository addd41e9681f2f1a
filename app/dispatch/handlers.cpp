// The code of each built command, by name. A subsystem adds its commands here as they land.
#include <algorithm>
#include <array>
#include <utility>

#include "app/bridge/bridge_replies.hpp"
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
    Entry{"bridge_reply", &cmd_bridge_reply},
    Entry{"check_for_update", &cmd_check_for_update},
    Entry{"restart_to_update", &cmd_restart_to_update},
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
