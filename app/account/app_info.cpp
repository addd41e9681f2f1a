/*
 * Answers questions about the running program from the App's state and the local store, and passes
 * requests on to the desktop shell. Page paths and addresses are checked by two small predicates
 * before the opener sees them, and what the shell reports becomes either a null answer or its
 * error text.
 */
#include "app/account/app_info.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/shell/shell.hpp"
#include "app/update/update_status.hpp"
#include "cloud/business/web_app.hpp"
#include "core/json/row_read.hpp"
#include "core/till/device_id.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Success carries no value, so the front end gets null; the shell's own error text is passed on
// unchanged.
CommandResult opened_or_error(const std::expected<void, std::string>& opened) {
  if (!opened) return command_error(opened.error());
  return command_ok(Json(nullptr));
}

}  // namespace

bool is_web_app_page(std::string_view path) {
  // The path is appended to the web app's base as it stands, so it must begin with a slash.
  // "/orders" passes; "orders", "//orders" and "/a/../b" do not, and neither does "/a..b", since
  // two dots are refused wherever they occur.
  return path.starts_with('/') && !path.starts_with("//") && path.find("..") == std::string_view::npos;
}

bool is_https_address(std::string_view url) { return url.starts_with("https://") && !has_white_space(url); }

CommandResult cmd_app_info(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // The lambda limits the store lock to this one read; the answer is put together after the lock
  // is released.
  StoreResult<std::string> device = [&] {
    auto guard = lock_db(*app->store);
    return device_id(*guard);
  }();
  if (!device) return command_error(device.error().text);
  OrderedJson out = OrderedJson::object();
  out["version"] = std::string(kProgramVersion);
  out["dataDir"] = app->data_dir.string();
  // Without a cloud client the configured endpoint's address is shown, so the field is filled
  // either way.
  out["cloudUrl"] = app->cloud ? app->cloud->base_url : app->endpoint.base_url;
  out["deviceId"] = *device;
  // Both recovery fields stay in the answer as null when there is nothing to tell, so the front
  // end can count on the keys.
  out["recovery"] = ordered_text_or_null(app->recovery);
  out["restoredFrom"] = ordered_text_or_null(app->restored_from);
  return command_ok(out);
}

CommandResult cmd_open_web_app(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs& args) {
  const auto& path = args.at(0).get_ref<const std::string&>();
  // The check must stay ahead of the joining: it judges the bare path, before the base address is
  // put in front.
  if (!is_web_app_page(path)) return command_error("That is not a page of the web app.");
  return opened_or_error(handle.shell().opener().open_url(web_app_base() + path));
}

CommandResult cmd_open_file_url(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs& args) {
  const auto& url = args.at(0).get_ref<const std::string&>();
  if (!is_https_address(url)) return command_error("That is not a web address.");
  return opened_or_error(handle.shell().opener().open_url(url));
}

CommandResult cmd_system_notify(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs& args) {
  const auto& title = args.at(0).get_ref<const std::string&>();
  const auto& body = args.at(1).get_ref<const std::string&>();
  return opened_or_error(handle.shell().notifier().notify(title, body));
}

// Browser sign-in is finished inside `sign_in_with`; nothing is ever left to complete.
CommandResult cmd_complete_sign_in_with(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  return command_ok(Json{{"status", "none"}});
}

CommandResult cmd_is_super_admin(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  return command_ok(Json(false));
}

// Push notifications do not reach this platform, so there is never a tap to take.
CommandResult cmd_push_take_tap(AppHandle&, const std::shared_ptr<App>&, const CommandArgs&) {
  return command_ok(Json(nullptr));
}

}  // namespace pos
