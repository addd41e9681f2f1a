#pragma once
// The web shop's commands: its settings page and save, custom domain and cache purge, pictures
// and videos, pages, traffic figures, and the channel inboxes and Meta connection. All of it
// lives in the cloud: these commands keep nothing on this computer and need it online.
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/command_fn.hpp"
#include "app/support/command_context.hpp"

namespace pos {

// What the online store's commands pass first: the role for "the online store", then a cloud
// token; the business is the one the role was checked in.
struct StorefrontAccess {
  std::string token;
  std::string business_id;
};
Gate<StorefrontAccess> storefront_access(const App& app);
// The same for another area of cloud-only commands: the role for `area`, then the token; the
// business is the one the role was checked in.
Gate<StorefrontAccess> cloud_command_access(const App& app, PermissionArea area);
// The token, for the business a gate checked the role in (passed before it).
Gate<StorefrontAccess> checked_command_access(const App& app, const GatedBusiness& business);

CommandResult cmd_storefront(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_save_storefront(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_purge_storefront(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_check_store_domain(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_remove_store_domain(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_upload_store_image(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_storefront_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_storefront_traffic(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_storefront_live(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_link_report_rows(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

CommandResult cmd_mailbox(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_agent(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_social(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_meta_connect(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_meta_conversions(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
