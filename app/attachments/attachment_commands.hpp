#pragma once
// Papers of money movements kept with their records (an expense, a bill-inbox item, a supplier
// bill, a till sale's payment, an invoice payment): picking them, attaching a copy that uploads in
// the background, listing what still waits, taking one off and opening a filed one from the cloud;
// and picking and saving the Word documents the front end makes.
#include <cstdint>
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_pick_attachment(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_pick_attachments(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_pick_word_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_word_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_attach_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_detach_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_waiting_attachments(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_open_attachment(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

// The largest attachment (10 MiB) and the largest Word document saved (5 MiB).
inline constexpr std::uintmax_t kAttachmentLargestBytes = 10485760;
inline constexpr std::size_t kWordFileLargestBytes = 5242880;

}  // namespace pos
