#pragma once
// The account page: the name shown for the user, the product-news choice, and deleting the
// account (typed confirmation, never with this till's register open; ends signed out).
#include <memory>
#include <string>

#include "app/dispatch/dispatch.hpp"
#include "core/util/clock.hpp"

namespace pos {

// `t` as UTC RFC 3339 text with "+00:00" and as few fractional digits as it needs: none, 3, 6 or 9.
std::string utc_text_shortest(TimePoint t);

CommandResult cmd_set_my_name(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_product_news(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_product_news(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_my_account(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
