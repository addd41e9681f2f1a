#pragma once
// Setting up delivery for the open business: how it is priced (the shipping mode), where the
// business delivers (areas) and how (delivery methods). Local changes only, pushed by the sync.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_save_shipping_mode(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_add_service_area(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_service_area(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_delivery_option(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_delete_delivery_option(AppHandle& handle, const std::shared_ptr<App>& app,
                                         const CommandArgs& args);

}  // namespace pos
