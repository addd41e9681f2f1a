#pragma once
// `take_sale_payment`: a later payment on a sale of the open business that still owes; when it
// settles a named customer's sale, the customer is told through a queued job.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_take_sale_payment(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
