#pragma once
// Handing things to other programs: links opened by the system, and files, which only the phone
// app shares.
#include <memory>
#include <string_view>

#include "app/dispatch/dispatch.hpp"

namespace pos {

// True for a link this app opens: it begins with "https://", "http://", "mailto:", "tel:", "sms:"
// or "whatsapp:" (compared exactly, nothing trimmed) and holds no white space of any kind.
bool openable_link(std::string_view url);

CommandResult cmd_open_outside(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_share_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
