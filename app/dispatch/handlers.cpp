// The code of each built command, by name. A subsystem adds its commands here as they land.
#include <algorithm>
#include <array>
#include <utility>

#include "app/dispatch/dispatch.hpp"

namespace pos {
namespace {

struct Entry {
  std::string_view name;
  CommandFn fn;
};

// Sorted by name.
constexpr std::array<Entry, 0> kHandlers{};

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
