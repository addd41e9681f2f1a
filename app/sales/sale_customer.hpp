#pragma once
// Two small till commands beside the sale: `tender_options` (the business's accounts a customer
// can pay into) and `set_sale_customer` (a customer put on a sale recorded without one).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_tender_options(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_set_sale_customer(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
