#pragma once
// The customer display: a second window on a monitor of its own, opened at start when the till's
// settings ask for it and by the `open_customer_display` command.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/command_fn.hpp"
#include "app/shell/shell.hpp"
#include "core/json/json.hpp"

namespace pos {

inline constexpr std::string_view kDisplayWindowLabel = "display";

// The monitor the window goes on: n >= 1 the n-th of the list (none when there are fewer); 0 the
// first whose position differs from the primary's (the first of the list when no primary is known).
std::optional<MonitorInfo> choose_display_monitor(const std::vector<MonitorInfo>& monitors,
                                                  const std::optional<MonitorInfo>& primary, std::uint32_t number);

// The window as it is opened: "index.html#/display", 1024 x 640, borderless full screen at the
// chosen monitor's top-left corner in logical units (none: the system's choice, not full screen).
WindowOptions customer_display_window(const std::optional<MonitorInfo>& monitor);

// Shows the window when it is open already (its place is kept); otherwise opens it on the chosen
// monitor. The shell's error text when the monitors cannot be listed or the window not made.
std::expected<void, std::string> customer_display_geometry(Shell& shell, std::uint32_t monitor_number);

// The monitors as the front end lists them: index from 1, name, size, and whether the monitor sits
// at the primary monitor's place (none known: no monitor is primary).
std::expected<OrderedJson, std::string> monitor_entries(Shell& shell);

CommandResult cmd_monitors(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_open_customer_display(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_close_customer_display(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
