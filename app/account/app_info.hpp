#pragma once
// What the front end learns about the installed program (version, data folder, cloud address,
// device id, what happened to the data at start), and what it asks of the desktop: web app pages
// and https addresses opened in the browser, desktop notifications. Three commands answer fixed
// values.
#include <memory>
#include <string_view>

#include "app/dispatch/dispatch.hpp"

namespace pos {

// A path under the web app: one leading "/", not "//", no ".." anywhere.
bool is_web_app_page(std::string_view path);
// An address the till may hand to the browser: "https://" exactly and no white space at all.
bool is_https_address(std::string_view url);

CommandResult cmd_app_info(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_open_web_app(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_open_file_url(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_system_notify(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_complete_sign_in_with(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_is_super_admin(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_push_take_tap(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
