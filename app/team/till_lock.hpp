#pragma once
// The screen lock and the member's own four-digit till PIN: setting it (stored only as a bcrypt
// hash), locking, unlocking with growing waits after wrong PINs, and the biometric answers of the
// desktop, which has none.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// Four ASCII digits once white space is trimmed from both ends.
bool four_digit_pin(std::string_view pin);

// Whole seconds left of the wrong-PIN lockout on the App's monotonic clock, or none.
std::optional<std::int64_t> pin_lockout_remaining(const App& app);
// "Too many wrong PINs. Try again in {n} seconds." while a lockout runs; none while entry is open.
std::optional<std::string> pin_lockout_refusal(const App& app);
// Counts a wrong PIN or resets the count on a match.
void record_pin_attempt(const App& app, bool matched);

CommandResult cmd_lock(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_pin(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_pin_unlock(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_biometric_status(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_biometric_unlock(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
