// The customer display's commands: the monitor list, opening and closing the window.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/display/customer_display.hpp"

namespace pos {

// Unlike customer_display_geometry, which gives up when the primary monitor cannot be queried,
// this fails only when the list itself cannot be read.
std::expected<OrderedJson, std::string> monitor_entries(Shell& shell) {
  // A primary monitor that cannot be found only leaves every entry not primary.
  std::optional<MonitorInfo> primary;
  if (auto p = shell.primary_monitor()) primary = *p;
  auto monitors = shell.available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // Starting from an explicit array makes an empty monitor list come out as [] and not as null.
  OrderedJson out = OrderedJson::array();
  std::uint32_t index = 0;
  for (const MonitorInfo& m : *monitors) {
    OrderedJson entry;
    // Incremented before use, so the first entry gets 1. This is the number choose_display_monitor
    // expects back: index 2 selects monitors[1], provided the shell still lists them in the same
    // order.
    entry["index"] = ++index;
    entry["name"] = m.name.empty() ? OrderedJson(nullptr) : OrderedJson(m.name);
    entry["width"] = m.width;
    entry["height"] = m.height;
    // Monitors are matched by position alone, so two entries that share the primary's position
    // would both be marked primary.
    entry["primary"] = primary && primary->x == m.x && primary->y == m.y;
    out.push_back(std::move(entry));
  }
  return out;
}

CommandResult cmd_monitors(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  auto entries = monitor_entries(handle.shell());
  if (!entries) return command_error(entries.error());
  return command_ok(*entries);
}

CommandResult cmd_open_customer_display(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs& args) {
  // Without an argument the number is 0, which leaves the choice to choose_display_monitor.
  const std::uint32_t monitor = args.has(0) ? args.at(0).get<std::uint32_t>() : 0;
  if (auto shown = customer_display_geometry(handle.shell(), monitor); !shown) return command_error(shown.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_close_customer_display(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  // No display open is no failure.
  if (auto closed = handle.shell().close_window(kDisplayWindowLabel); !closed) return command_error(closed.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
