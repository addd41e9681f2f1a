/*
 * Turns the stored path of a signed agreement copy into a download address. The permission check
 * supplies the open business's id, the first segment of the path must equal it, and only then are
 * a token and the address requested from the cloud.
 */
#include "app/agreements/agreement_copy.hpp"

#include <nlohmann/json.hpp>

#include "app/support/cloud_access.hpp"
#include "cloud/files/private_files.hpp"

namespace pos {

CommandResult cmd_agreement_copy_url(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& path = args.at(0).get_ref<const std::string&>();
  auto business = permitted_business_id(*app, PermissionArea::Invoices);
  if (!business) return command_error(business.error());
  // The path names the business that owns the file; only the open business's copies are asked for.
  std::string_view owner = path;
  while (owner.starts_with('/')) owner.remove_prefix(1);
  // "/b1/x/copy.pdf" leaves "b1"; a path with no further slash is compared whole, because substr
  // accepts npos as a length.
  owner = owner.substr(0, owner.find('/'));
  if (owner != *business) return command_error("That agreement copy is not here.");
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto url = private_file_download_url(*app->cloud, *token, *business, "agreement-signings", path);
  if (!url) return command_error(cloud_error_message(url.error()));
  return command_ok(Json(*url));
}

}  // namespace pos
