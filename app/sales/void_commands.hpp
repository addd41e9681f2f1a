#pragma once
// Changing a committed sale: `void_sale` cancels a sale of the open business on this computer and
// gives back what it took; `edit_sale` asks the cloud to change a sale's lines (or to say what the
// change would do) and writes nothing here.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_void_sale(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_edit_sale(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
