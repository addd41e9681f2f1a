/*
 * Chooses a monitor and opens the second window on it. customer_display_geometry asks the shell
 * for the monitors and the primary, runs them through choose_display_monitor and builds the window
 * options from the result. Finding no monitor is not an error: the empty optional travels on and
 * the window is still created.
 */
#include "app/display/customer_display.hpp"

namespace pos {

std::optional<MonitorInfo> choose_display_monitor(const std::vector<MonitorInfo>& monitors,
                                                  const std::optional<MonitorInfo>& primary, std::uint32_t number) {
  if (number >= 1) {
    if (monitors.size() < number) return std::nullopt;
    return monitors[number - 1];
  }
  if (primary) {
    // With a single monitor that is also the primary, the loop finds nothing and the result is
    // none, not the primary.
    for (const auto& m : monitors) {
      if (m.x != primary->x || m.y != primary->y) return m;
    }
    return std::nullopt;
  }
  if (monitors.empty()) return std::nullopt;
  return monitors.front();
}

WindowOptions customer_display_window(const std::optional<MonitorInfo>& monitor) {
  WindowOptions options;
  options.label = std::string(kDisplayWindowLabel);
  options.url = "index.html#/display";
  options.title = "RADIDEV \u2014 customer display";
  options.width = 1024;
  options.height = 640;
  // Positions are divided by the scale, so x 1920 at scale 1.5 becomes 1280. A scale of zero
  // cannot be divided by and is treated like no monitor.
  if (monitor && monitor->scale_factor > 0) {
    options.position = std::pair(monitor->x / monitor->scale_factor, monitor->y / monitor->scale_factor);
    options.fullscreen = true;
  }
  return options;
}

std::expected<void, std::string> customer_display_geometry(Shell& shell, std::uint32_t monitor_number) {
  // A window that is already open ends the call here, so monitor_number has no effect on it.
  if (shell.show_window(kDisplayWindowLabel)) return {};
  auto monitors = shell.available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  auto primary = shell.primary_monitor();
  if (!primary) return std::unexpected(primary.error());
  return shell.create_window(customer_display_window(choose_display_monitor(*monitors, *primary, monitor_number)));
}

}  // namespace pos
