/*
 * Asks the cloud to count or delete unused stored files and rebuilds its answer from a fixed set
 * of figures, so the page gets the same members whatever the cloud left out. Each command first
 * needs setup access, whose token and business its request then carries. A failure at either step
 * ends the command with an error.
 */
#include "app/storage/storage_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/setup_access.hpp"
#include "cloud/rest/cloud_calls.hpp"

namespace pos {
namespace {

double cloud_figure(const Json& answer, std::string_view key) {
  const Json value = json_member(answer, key);
  return value.is_number() ? value.get<double>() : 0.0;
}

CommandResult unused_files_summary(const std::shared_ptr<App>& app) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto found = setup_read_rpc(*app, access->token, "storage_find_unlinked",
                              Json{{"p_business_id", access->business_id}, {"p_force", false}});
  if (!found) return command_error(std::move(found.error()));
  return command_ok(unused_file_figures(*found));
}

}  // namespace

Json unused_file_figures(const Json& answer) {
  const Json files = json_member(answer, "files");
  std::int64_t count = 0;
  // The JSON library counts unsigned values as integers too, and one above INT64_MAX would turn
  // negative in the signed read: 9223372036854775808 gives 0 here. So does 12.0, which is held as
  // a floating-point number.
  if (files.is_number_integer() &&
      !(files.is_number_unsigned() && files.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    count = files.get<std::int64_t>();
  }
  return Json{{"files", count}, {"bytes", cloud_figure(answer, "bytes")}};
}

Json cleanup_figures(const Json& answer) {
  Json figures = Json::object();
  // An answer of {"deleted": 3} gives deleted 3.0 and the other three 0.0.
  for (auto key : {"deleted", "bytes", "kept", "remaining"}) figures[key] = cloud_figure(answer, key);
  return figures;
}

CommandResult cmd_find_unused_files(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  return unused_files_summary(app);
}

CommandResult cmd_storage_overview(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  return unused_files_summary(app);
}

CommandResult cmd_clear_unused_files(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Only a JSON true asks for everything; the text "true" or the number 1 falls back to the ids.
  const bool all = args.has(1) && args.at(1).is_boolean() && args.at(1).get<bool>();
  Json request = {{"action", "delete"}};
  if (all) {
    request["all"] = true;
  } else {
    // A missing or malformed list is sent as an empty one, never widened to all files.
    request["ids"] = args.has(0) && args.at(0).is_array() ? args.at(0) : Json::array();
  }
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto cleared = call_edge_function(*app->cloud, access->token, "retail-storage-cleanup", std::move(request),
                                    access->business_id);
  if (!cleared) return command_error(cloud_error_message(cleared.error()));
  return command_ok(cleanup_figures(*cleared));
}

}  // namespace pos
