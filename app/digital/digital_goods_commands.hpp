#pragma once
// The staff's side of digital goods: a product's stock of codes (listed only masked, pasted in,
// taken out while unsold), the deliveries a web-shop order owes, and the product's download file.
// Codes, deliveries and files live only in the cloud; every command but the file pick asks it
// afresh and needs the computer online.
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_digital_codes(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_add_digital_codes(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_remove_digital_code(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_digital_deliveries(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_mark_digital_delivered(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_pick_digital_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_upload_digital_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_digital_file_link(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The most new codes one paste may add.
inline constexpr std::size_t kMostCodesPerPaste = 500;

}  // namespace pos
