#pragma once
// Password sign-in, the sign-in state, sign-out and push registration, and the two steps other
// account commands end with: `finish_sign_in` (every way of getting a session) and
// `sign_out_device` (sign-out and account deletion).
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"

namespace pos {

inline constexpr std::string_view kListNotFetched =
    "Signed in, but the business list could not be fetched. Check the connection and try again.";

// With a session already kept: brings the business list down, opens `preferred` when it is in
// the list (byte for byte), else the only business when there is exactly one, clears the screen
// lock and gives the sign-in state. A failure leaves the session kept.
Gate<AuthState> finish_sign_in(App& app, const std::optional<std::string>& preferred);

// Signs this computer out: the push token switched off in the cloud and forgotten, the session
// dropped (kept copy included) and the cloud told, no business open. Refused while a business
// kept only on this computer has no account to sign back in to.
Gate<void> sign_out_device(App& app);

CommandResult cmd_sign_in(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_auth_state(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_sign_out(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_push_register(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
