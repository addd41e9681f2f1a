#pragma once
// The businesses kept on this computer: the list of those the user may use, the open one, opening
// one and switching to another, and `open_business_here`, the one step that makes a business the
// open one (sign-in, sign-up, new businesses and moving a business online end with it).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"

namespace pos {

inline constexpr std::string_view kBusinessNotHere = "That business is not on this computer.";

// How long `businesses` waits for the cloud's list before it answers from this computer alone.
inline constexpr std::chrono::seconds kBusinessRefreshBound{5};

// Makes `business_id` the open business: the App's slot, meta "business_id", the published sync
// status, the local shop's alignment task and the "business opened" log line, also for the business
// already open. Checks neither sign-in, membership nor the register: callers check first. Gives the
// business's stored document; a business without a local row changes nothing.
Gate<Json> open_business_here(App& app, std::string_view business_id);

// The logo of a business in the list: the first of `settings_rows` (cloud_settings documents, in
// the order given) whose `value` is a text that, with the double quotes at both of its ends taken
// off, is not empty and begins with "http" or "data:".
std::optional<std::string> business_list_logo_url(const std::vector<const Json*>& settings_rows);

CommandResult cmd_businesses(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_current_business(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_open_business(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_switch_business(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
