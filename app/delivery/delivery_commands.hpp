#pragma once
// The delivery order commands: drivers, making, handing on, closing and labelling deliveries,
// their lists, status changes and customer notices, and where and how the business delivers.
// All of them work on the local store; the only cloud call is the optional delivery number.
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_drivers(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_create_delivery(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_assign_delivery(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_mark_delivered(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_shipping_label(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_deliveries(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_deliveries_for(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delivery(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delivery_updates(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_delivery_status(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_notify_delivery_customer(AppHandle& handle, const std::shared_ptr<App>& app,
                                           const CommandArgs& args);
CommandResult cmd_delivery_zones(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The channel a fulfilment flow runs on: "webshop", "installment_plan", "pos" or "invoice",
// matched exactly; anything else is "Fulfilment does not run on that."
std::expected<std::string, std::string> fulfilment_channel(std::string_view channel);

}  // namespace pos
