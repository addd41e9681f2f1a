#pragma once
// Categories and stock locations of the open business: categories, all_categories, save_category,
// save_location, delete_location, locations, product_locations and location_contents.
#include <expected>
#include <memory>

#include "app/dispatch/dispatch.hpp"
#include "core/json/record.hpp"
#include "core/stock/locations.hpp"

namespace pos {

// The "input" of save_location: camelCase keys; isDefault and isActive true or false when present.
std::expected<LocationInput, JsonError> read_location_input(const Json& value, const ReadContext& ctx = {});

CommandResult cmd_categories(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_all_categories(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_category(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_location(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_location(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_locations(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_product_locations(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_location_contents(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
