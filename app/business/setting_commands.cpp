// The named setting groups of the business, read over their defaults and saved by merging.
#include <nlohmann/json.hpp>

#include "app/business/business_setup.hpp"
#include "app/business/setup_support.hpp"
#include "core/books/business_settings.hpp"
#include "core/json/row_read.hpp"

namespace pos {

CommandResult cmd_business_setting(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& key = text_arg_at(args, 0);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto guard = lock_db(*app->store);
  auto value = load_business_setting(*guard, *business, key);
  if (!value) return command_error(value.error().text);
  return command_ok(*value);
}

CommandResult cmd_save_business_setting(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& key = text_arg_at(args, 0);
  const Json& value = args.at(1);
  auto business = setup_business_id(*app);
  if (!business) return command_error(business.error());
  if (key == "books_lock") {
    // Closing or reopening the books moves what every report may still change: the owner's alone.
    auto member = member_row_of(*app, *business);
    if (!member) return command_error(member.error());
    if (!*member || json_str(**member, "role") != std::optional<std::string_view>("owner")) {
      return command_error("Only the owner can close or reopen the books.");
    }
  }
  auto saved = setup_change(*app, *business, [&](Tx& c, const ChangeContext& ctx) {
    return save_setting_row(c, ctx, *business, key, value);
  });
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

}  // namespace pos
