/*
 * Puts files into the suite's private cloud folders and reads, opens or deletes them there, for
 * the open business only. Upload builds the stored path itself and answers with it; the other
 * commands take such a full path back and pass it through one shared gate, which also supplies the
 * business and the token for the request. Cloud failures are turned into readable messages, and a
 * command that has nothing to return answers null.
 */
#include "app/solar/solar_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/shell/shell.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/solar/solar_projects.hpp"
#include "cloud/solar/solar_rows.hpp"
#include "core/util/base64.hpp"

namespace pos {
namespace {

// Filled only by solar_file_place once its checks have passed, so a command holding one can go
// straight to the cloud. It keeps its own copies of the texts, and the business is the one the
// path was checked against.
struct SolarFilePlace {
  std::string folder;
  std::string path;
  std::string business;
  std::string token;
};

std::string unsupported_solar_folder(std::string_view folder) {
  return "Unsupported Solar file folder: " + std::string(folder);
}

// A stored file of the open business: the business, a token, a served folder and a path whose
// first segment is the open business, checked before any request, so no page reaches another
// business's files.
Gate<SolarFilePlace> solar_file_place(const App& app, const CommandArgs& args) {
  // The order of the checks decides which message the page sees: with no token and an unknown
  // folder, the token's error is the one returned.
  const auto& folder = text_arg_at(args, 0);
  const auto& path = text_arg_at(args, 1);
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  if (!solar_file_folder(folder)) return std::unexpected(unsupported_solar_folder(folder));
  if (!business_file_path(path, *business)) return std::unexpected(std::string(kPathNotAllowed));
  return SolarFilePlace{folder, path, std::move(*business), std::move(*token)};
}

}  // namespace

CommandResult cmd_upload_solar_file(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto& folder = text_arg_at(args, 0);
  const auto& path = text_arg_at(args, 1);
  const auto& payload = text_arg_at(args, 2);
  const auto& content_type = text_arg_at(args, 3);
  // The shared gate does not fit here: it wants a path that already starts with the business,
  // while an upload's path gets its business folder from solar_storage_path.
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Decoded before the folder is looked at, so a broken payload is reported ahead of an unknown
  // folder; either one stops the upload before anything is sent.
  auto bytes = decode_base64_payload(payload);
  if (!bytes) return command_error(cloud_error_message(bytes.error()));
  if (!solar_file_folder(folder)) return command_error(unsupported_solar_folder(folder));
  // A path that cleans to nothing leaves the business folder alone, which names no file.
  const std::string stored = solar_storage_path(*business, path);
  if (!business_file_path(stored, *business)) return command_error(std::string(kPathNotAllowed));
  if (auto put = upload_private_file(*app->cloud, *token, *bytes, *business, folder, stored, content_type); !put) {
    return command_error(cloud_error_message(put.error()));
  }
  // The page must keep this path rather than the one it sent, because reading, opening and
  // deleting refuse a path without the business as its first segment.
  return command_ok(Json(stored));
}

CommandResult cmd_solar_file_url(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto place = solar_file_place(*app, args);
  if (!place) return command_error(place.error());
  auto url = solar_file_signed_url(*app->cloud, place->token, place->business, place->folder, place->path);
  if (!url) return command_error(cloud_error_message(url.error()));
  return command_ok(Json(*url));
}

CommandResult cmd_solar_file_base64(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto place = solar_file_place(*app, args);
  if (!place) return command_error(place.error());
  auto bytes = download_solar_file(*app->cloud, place->token, place->business, place->folder, place->path);
  if (!bytes) return command_error(cloud_error_message(bytes.error()));
  return command_ok(Json(base64_encode(*bytes)));
}

CommandResult cmd_delete_solar_file(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto place = solar_file_place(*app, args);
  if (!place) return command_error(place.error());
  if (auto gone = remove_private_file(*app->cloud, place->token, place->business, place->folder, place->path); !gone) {
    return command_error(cloud_error_message(gone.error()));
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_open_solar_file(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto place = solar_file_place(*app, args);
  if (!place) return command_error(place.error());
  auto url = solar_file_signed_url(*app->cloud, place->token, place->business, place->folder, place->path);
  // The address goes to the shell and not back to the page; the null answer says that the shell
  // took it, not that the file was fetched.
  if (!url) return command_error(cloud_error_message(url.error()));
  // The system's browser fetches the file from the signed address; nothing is kept here.
  if (auto opened = handle.shell().opener().open_url(*url); !opened) return command_error(opened.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
