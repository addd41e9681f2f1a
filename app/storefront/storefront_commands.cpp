#include "app/storefront/storefront_commands.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <span>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatch.hpp"
#include "app/img/picked_files.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/insights/storefront_insights.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/storefront/storefront_cloud.hpp"
#include "cloud/text/cleaning.hpp"
#include "cloud/uploads/public_uploads.hpp"
#include "core/util/clock.hpp"
#include "core/util/files.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// A kind of file the shop may show: its extension as stored, its MIME type and its size limit.
struct StoreFileKind {
  std::string_view extension;
  std::string_view stored;
  std::string_view mime;
  std::size_t megabytes;
};

constexpr std::array<StoreFileKind, 9> kStoreFileKinds = {{
    {"png", "png", "image/png", 5},
    {"jpg", "jpg", "image/jpeg", 5},
    {"jpeg", "jpg", "image/jpeg", 5},
    {"webp", "webp", "image/webp", 5},
    {"svg", "svg", "image/svg+xml", 5},
    {"ico", "ico", "image/x-icon", 5},
    {"mp4", "mp4", "video/mp4", 50},
    {"webm", "webm", "video/webm", 50},
    {"mov", "mov", "video/quicktime", 50},
}};

// The stored extensions of the kinds above: the set the shop's folder takes.
constexpr std::array<std::string_view, 8> kStoreUploadExtensions = {"png", "jpg", "webp", "svg",
                                                                    "ico", "mp4", "webm", "mov"};

constexpr std::string_view kStoreFileKindText = "A PNG, JPEG, WebP or SVG picture, or an MP4 or WebM video.";

// The extension of the path's last component: after its last dot, none for a name without one,
// a hidden name whose only dot leads, "..", or a name ending in a dot.
std::optional<std::string> store_file_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

CommandResult cloud_answer(const CloudResult<Json>& answer) {
  if (!answer) return command_error(cloud_error_message(answer.error()));
  return command_ok(*answer);
}

CommandResult cloud_done(const CloudResult<void>& done) {
  if (!done) return command_error(cloud_error_message(done.error()));
  return command_ok(Json(nullptr));
}

// The request a channel or page action sends: the input's members when it is an object, with the
// action set over any the input held ("businessId" is set by the call itself).
Json action_body(const CommandArgs& args, std::size_t input_index, const std::string& action) {
  Json body = args.has(input_index) && args.at(input_index).is_object() ? args.at(input_index) : Json::object();
  body["action"] = action;
  return body;
}

// One family of relayed actions: the server function, the names it takes (compared byte for
// byte) and the answer to any other name.
struct ActionRelay {
  std::string_view function;
  std::span<const std::string_view> actions;
  std::string_view unknown = "Unknown action.";
  // The function's writes land the same when sent twice (a page's draft set by its address). A
  // relay without this cannot tell what an action does: after a lost answer the same action sent
  // again is held back once with the "may already be recorded" sentence, never sent blind.
  bool same_when_sent_again = false;
};

// The relayed actions that only read, whichever function takes them: a failed one is a read's.
constexpr std::array<std::string_view, 8> kReadingActions = {"get",    "list",    "messages",     "state",
                                                             "thread", "threads", "settings-get", "attachment"};

CommandResult relay_action(const App& app, const ActionRelay& relay, const std::string& token,
                           const std::string& business_id, const CommandArgs& args) {
  const std::string& action = text_arg_at(args, 0);
  if (std::find(relay.actions.begin(), relay.actions.end(), action) == relay.actions.end()) {
    return command_error(std::string(relay.unknown));
  }
  Json body = action_body(args, 1, action);
  if (std::find(kReadingActions.begin(), kReadingActions.end(), action) != kReadingActions.end()) {
    return cloud_answer(read_edge_function(*app.cloud, token, relay.function, std::move(body), business_id));
  }
  if (relay.same_when_sent_again) {
    return cloud_answer(call_edge_function(*app.cloud, token, relay.function, std::move(body), business_id));
  }
  // The key is what the page asked for, so only the same action with the same input is held back.
  const std::string asked = "relay " + std::string(relay.function) + " " + business_id + "\n" + body.dump();
  auto sent = send_unrecorded_call(
      app, asked, [&] { return call_edge_function(*app.cloud, token, relay.function, body, business_id); },
      kCloudNotConfirmed);
  if (!sent) return command_error(sent.error());
  return command_ok(std::move(sent->answer));
}

}  // namespace

Gate<StorefrontAccess> cloud_command_access(const App& app, PermissionArea area) {
  auto allowed = permitted_business_id(app, area);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  return checked_command_access(app, *allowed);
}

Gate<StorefrontAccess> checked_command_access(const App& app, const GatedBusiness& business) {
  // The request goes to the business whose role was checked: the token's renewal is a round trip
  // in which another window may open another business.
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return StorefrontAccess{std::move(*token), business};
}

namespace {

CommandResult channel_command(const App& app, PermissionArea area, const ActionRelay& relay,
                              const CommandArgs& args) {
  auto access = cloud_command_access(app, area);
  if (!access) return command_error(access.error());
  return relay_action(app, relay, access->token, access->business_id, args);
}

constexpr std::array<std::string_view, 5> kPageActions = {"get", "save", "publish", "restore", "unpublish"};
constexpr std::array<std::string_view, 13> kMailboxActions = {
    "get", "send", "move", "mark", "check", "thread", "connect", "threads", "add_alias", "disconnect",
    "save_alias", "attachment", "remove_alias"};
constexpr std::array<std::string_view, 6> kAgentActions = {"state", "suggest", "dismiss", "override", "settings-get",
                                                           "settings-save"};
constexpr std::array<std::string_view, 6> kSocialActions = {"list", "send", "read", "link", "messages", "send-file"};
constexpr std::array<std::string_view, 6> kMetaConnectActions = {"get", "set", "choose", "sync", "disconnect",
                                                                 "messaging-on"};
constexpr std::array<std::string_view, 3> kMetaConversionActions = {"get", "save", "check"};

}  // namespace

Gate<StorefrontAccess> storefront_access(const App& app) { return cloud_command_access(app, PermissionArea::Storefront); }

CommandResult cmd_storefront(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = storefront_access(*app);
  if (!access) return command_error(access.error());
  return cloud_answer(load_storefront(*app->cloud, access->token, access->business_id));
}

CommandResult cmd_save_storefront(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = storefront_access(*app);
  if (!access) return command_error(access.error());
  const Json* store = args.has(0) ? &args.at(0) : nullptr;
  const Json* settings = args.has(1) ? &args.at(1) : nullptr;
  return cloud_done(save_storefront_settings(*app->cloud, access->token, access->business_id, store, settings));
}

CommandResult cmd_purge_storefront(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = storefront_access(*app);
  if (!access) return command_error(access.error());
  purge_storefront_cache(*app->cloud, access->token, access->business_id);
  return command_ok(Json(nullptr));
}

CommandResult cmd_check_store_domain(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = storefront_access(*app);
  if (!access) return command_error(access.error());
  return cloud_answer(check_store_domain_cloud(*app->cloud, access->token, access->business_id, text_arg_at(args, 0)));
}

CommandResult cmd_remove_store_domain(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = storefront_access(*app);
  if (!access) return command_error(access.error());
  return cloud_done(remove_store_domain_cloud(*app->cloud, access->token, access->business_id));
}

CommandResult cmd_upload_store_image(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = storefront_access(*app);
  if (!access) return command_error(access.error());
  const std::string slot = safe_path_segment(text_arg_at(args, 0));
  const std::string& path = text_arg_at(args, 1);
  if (auto picked = ensure_picked_file(path); !picked) return command_error(picked.error());
  const auto extension = store_file_extension(path);
  const auto kind = std::find_if(kStoreFileKinds.begin(), kStoreFileKinds.end(),
                                 [&](const StoreFileKind& k) { return extension && k.extension == *extension; });
  if (kind == kStoreFileKinds.end()) return command_error(std::string(kStoreFileKindText));
  auto bytes = read_file_bytes(std::filesystem::path(path), kind->megabytes * 1024 * 1024);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large) {
      return command_error("That file is over " + std::to_string(kind->megabytes) + " MB. Use a smaller one.");
    }
    return command_error(os_error_text(bytes.error()));
  }
  const UploadFolder folder{"storefront", kStoreUploadExtensions};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
  auto place = stamped_place(access->business_id, folder, slot, kind->stored, ms);
  if (!place) return command_error(cloud_error_message(place.error()));
  auto address = upload_public_file_once(*app, access->token, *bytes, "upload_store_image " + access->business_id + " " + slot,
                                         *place, kind->mime);
  if (!address) return command_error(address.error());
  return command_ok(Json(*address));
}

CommandResult cmd_storefront_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = storefront_access(*app);
  if (!access) return command_error(access.error());
  return relay_action(*app, ActionRelay{"storefront-page", kPageActions, "Unknown action.", true}, access->token, access->business_id, args);
}

CommandResult cmd_storefront_traffic(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = cloud_command_access(*app, PermissionArea::Analytics);
  if (!access) return command_error(access.error());
  const auto days = static_cast<std::uint32_t>(std::min<std::uint64_t>(args.at(0).get<std::uint64_t>(), 365));
  return cloud_answer(storefront_traffic_summary(*app->cloud, access->token, access->business_id, days));
}

CommandResult cmd_storefront_live(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = cloud_command_access(*app, PermissionArea::Analytics);
  if (!access) return command_error(access.error());
  return cloud_answer(storefront_live_events(*app->cloud, access->token, access->business_id, text_arg_at(args, 0)));
}

CommandResult cmd_link_report_rows(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = cloud_command_access(*app, PermissionArea::Analytics);
  if (!access) return command_error(access.error());
  return cloud_answer(payment_link_report(*app->cloud, access->token, access->business_id, text_arg_at(args, 0)));
}

CommandResult cmd_mailbox(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // It reads and answers the shop's mail, so it asks the same role as the other inboxes.
  return channel_command(*app, PermissionArea::Crm, ActionRelay{"mailbox", kMailboxActions}, args);
}

CommandResult cmd_agent(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return channel_command(*app, PermissionArea::Crm, ActionRelay{"agent-reply", kAgentActions}, args);
}

CommandResult cmd_social(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return channel_command(*app, PermissionArea::Crm, ActionRelay{"meta-messages", kSocialActions}, args);
}

CommandResult cmd_meta_connect(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return channel_command(*app, PermissionArea::Settings,
                         ActionRelay{"meta-connect", kMetaConnectActions, "Connect Facebook on the web app."}, args);
}

CommandResult cmd_meta_conversions(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return channel_command(*app, PermissionArea::Storefront, ActionRelay{"meta-conversions", kMetaConversionActions},
                         args);
}

}  // namespace pos
