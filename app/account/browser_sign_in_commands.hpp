#pragma once
// Signing in with Google or Apple through the user's default browser, and linking either to the
// signed-in account. The cloud client owns the loopback listener, the code exchange and the page
// the browser shows; these commands pick the provider, open the browser, bring the window back and
// finish like the password sign-in.
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "core/util/clock.hpp"

namespace pos {

// An account counts as made for this sign-in when the cloud created it at most 900 seconds
// before `now` and at most 60 seconds after it (clocks differ), both bounds included.
bool account_is_new(std::string_view created_at, TimePoint now);

CommandResult cmd_sign_in_with(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_link_sign_in(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
