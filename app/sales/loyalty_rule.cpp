/*
 * Reads one row for the open business under the store lock and passes it on.
 */
#include "app/sales/loyalty_rule.hpp"

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "core/sales/cash_rounding.hpp"

namespace pos {

CommandResult cmd_loyalty_rule(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto rule = [&] {
    auto guard = lock_db(*app->store);
    return loyalty_rule_row(*guard, *business);
  }();
  if (!rule) return command_error(rule.error().text);
  // The outer result was the read itself; the inner optional is empty when the business has no
  // rule, which is not an error.
  return command_ok(*rule ? std::move(**rule) : Json(nullptr));
}

}  // namespace pos
