#include "app/digital/digital_goods_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/files/private_files.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/uploads/digital_goods.hpp"
#include "core/pickers/record_pickers.hpp"
#include "core/pickers/text_pickers.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kCodesTable = "cloud_digital_assets";
constexpr std::string_view kDeliveriesTable = "cloud_digital_deliveries";
constexpr std::string_view kDigitalFolder = "digital-files/";

// What a cloud command of digital goods works with once its gates, in their order, have passed:
// the role may use the area (no business open refuses too), the open business, a bearer token
// (offline: the connection sentence).
struct DigitalCall {
  std::string business_id;
  std::string token;
};

Gate<DigitalCall> digital_call(const App& app, PermissionArea area) {
  auto business = permitted_business_id(app, area);
  if (!business) return std::unexpected(business.error());
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return DigitalCall{std::move(*business), std::move(*token)};
}

// The product's newest stored codes of any status.
Gate<std::vector<Json>> stored_codes(const App& app, const DigitalCall& call, const std::string& product_id) {
  auto rows = digital_asset_codes(*app.cloud, call.token, call.business_id, product_id);
  if (!rows) return std::unexpected(cloud_error_message(rows.error()));
  return std::move(*rows);
}

std::size_t count_status(const std::vector<Json>& rows, std::string_view status) {
  return static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](const Json& row) {
    if (!row.is_object()) return false;
    const auto it = row.find("status");
    return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == status;
  }));
}

std::vector<std::string> texts_of(const Json& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// A key of the open business's own files: "digital-files/<business>/" and then a path with no
// empty, "." or ".." step and no backslash, so the storage cannot fold it into another folder.
bool business_file_key(std::string_view key, std::string_view business_id) {
  const std::string prefix = std::string(kDigitalFolder) + std::string(business_id) + "/";
  return key.starts_with(prefix) && valid_private_path(key.substr(prefix.size()));
}

}  // namespace

CommandResult cmd_digital_codes(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto call = digital_call(*app, PermissionArea::Products);
  if (!call) return command_error(call.error());
  auto rows = stored_codes(*app, *call, text_arg_at(args, 0));
  if (!rows) return command_error(rows.error());

  // Only the masked form of a code ever leaves this command.
  OrderedJson codes = OrderedJson::array();
  auto listed = write_digital_assets(*rows);
  while (auto entry = listed.next()) {
    OrderedJson e = OrderedJson::object();
    e["id"] = entry->id;
    e["masked"] = entry->masked;
    e["status"] = entry->status;
    codes.push_back(std::move(e));
  }
  OrderedJson out = OrderedJson::object();
  out["codes"] = std::move(codes);
  out["available"] = count_status(*rows, "available");
  out["sold"] = count_status(*rows, "sold");
  out["reserved"] = count_status(*rows, "reserved");
  return command_ok(out);
}

CommandResult cmd_add_digital_codes(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& product_id = text_arg_at(args, 0);
  const std::vector<std::string> pasted = texts_of(args.at(1));
  auto call = digital_call(*app, PermissionArea::Products);
  if (!call) return command_error(call.error());
  // The paste is judged against what is stored, so even a blank one needs the cloud first.
  auto rows = stored_codes(*app, *call, product_id);
  if (!rows) return command_error(rows.error());
  const auto rows_of = [&](const std::vector<std::string>& codes) {
    Json body = Json::array();
    for (const auto& code : codes) {
      body.push_back({{"business_id", call->business_id},
                      {"product_id", product_id},
                      {"asset_type", "license_key"},
                      {"asset_value", code},
                      {"status", "available"}});
    }
    return body;
  };
  const auto table = RestQuery::table(kCodesTable).build();
  // The codes an earlier attempt of this very paste sent, its outcome unknown, are not clashes:
  // the paste sent again with their ids settles it.
  const std::vector<std::string> own =
      table ? earlier_insert_ids(*app->cloud, *table, rows_of(clean_pasted_codes(pasted, {}))) : std::vector<std::string>{};
  CodeSet existing;
  for (const auto& row : *rows) {
    if (!row.is_object()) continue;
    if (std::ranges::find(own, row.value("id", std::string())) != own.end()) continue;
    if (auto it = row.find("asset_value"); it != row.end() && it->is_string()) existing.insert(it->get<std::string>());
  }
  const std::vector<std::string> fresh = clean_pasted_codes(pasted, existing);
  if (fresh.empty()) {
    const bool blank = std::all_of(pasted.begin(), pasted.end(), [](const std::string& t) { return is_blank(t); });
    return command_error(blank ? "Paste at least one code." : "Those codes are already in the list.");
  }
  if (fresh.size() > kMostCodesPerPaste) return command_error("Add up to 500 codes at a time.");

  // One request, so a failed call adds none of them.
  auto sent = send_cloud_call(*app, "POST", table, call->token, rows_of(fresh), "return=minimal");
  if (!sent) return command_error(sent.error());
  return command_ok(Json(fresh.size()));
}

CommandResult cmd_remove_digital_code(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto call = digital_call(*app, PermissionArea::Products);
  if (!call) return command_error(call.error());
  // Only a code of this business that is still unsold goes; any other id removes nothing.
  auto path = RestQuery::table(kCodesTable)
                  .eq("id", text_arg_at(args, 0))
                  .eq("business_id", call->business_id)
                  .eq("status", "available")
                  .build();
  auto gone = send_cloud_call(*app, "DELETE", path, call->token, Json(nullptr), "return=minimal");
  if (!gone) return command_error(gone.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_digital_deliveries(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto call = digital_call(*app, PermissionArea::Orders);
  if (!call) return command_error(call.error());
  auto path = RestQuery::table(kDeliveriesTable)
                  .select("id,product_name,quantity,fulfilment,status,customer_email,error,sent_at,max_downloads,"
                          "download_count,expires_at,created_at")
                  .eq("business_id", call->business_id)
                  .eq("order_id", text_arg_at(args, 0))
                  .order("created_at")
                  .build();
  // Every delivery of the order, past the cloud's row cap; `created_at` is read only to put the
  // pages back in order.
  auto rows = cloud_all_rows(*app, call->token, path);
  if (!rows) return command_error(rows.error());
  for (auto& row : *rows) row.erase("created_at");
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_mark_digital_delivered(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto call = digital_call(*app, PermissionArea::Orders);
  if (!call) return command_error(call.error());
  // A delivery already done (or in any other state) is left as it is.
  auto path = RestQuery::table(kDeliveriesTable)
                  .eq("id", text_arg_at(args, 0))
                  .eq("business_id", call->business_id)
                  .in("status", {"owed", "failed"})
                  .build();
  auto patched = send_cloud_call(*app, "PATCH", path, call->token, Json{{"status", "done"}}, "return=minimal");
  if (!patched) return command_error(patched.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_pick_digital_file(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  auto picked = pick_one_file(handle.shell().dialogs(), OpenFileDialog{});
  if (!picked) return command_error(picked.error());
  return command_ok(*picked ? Json(**picked) : Json(nullptr));
}

CommandResult cmd_upload_digital_file(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& path = text_arg_at(args, 0);
  if (auto picked = ensure_picked_file(path); !picked) return command_error(picked.error());
  auto call = digital_call(*app, PermissionArea::Products);
  if (!call) return command_error(call.error());
  // The same file is the same path, size and moment of its last change: the retry of an answer
  // lost while it was sent goes to the place the cloud gave that attempt, not to a second one.
  std::error_code size_error;
  std::error_code time_error;
  const auto size = std::filesystem::file_size(path, size_error);
  const auto changed = std::filesystem::last_write_time(path, time_error).time_since_epoch().count();
  const std::string asked = "upload_digital_file " + call->business_id + " " + path + " " +
                            std::to_string(size_error ? 0 : size) + " " + std::to_string(time_error ? 0 : changed);
  auto sent = send_to_given_place_once(
      *app, asked,
      [&]() -> CloudResult<std::string> {
        auto where = digital_file_place(*app->cloud, call->token, call->business_id, path);
        if (!where) return std::unexpected(std::move(where.error()));
        return dump_json(*where);
      },
      [&](const std::string& place) -> CloudResult<Json> {
        auto file = send_digital_file_to(*app->cloud, call->token, call->business_id, path,
                                         Json::parse(place, nullptr, false));
        if (!file) return std::unexpected(std::move(file.error()));
        return Json{{"key", file->key}, {"fileName", file->file_name}, {"bytes", file->bytes}};
      });
  if (!sent) return command_error(sent.error());
  OrderedJson out = OrderedJson::object();
  out["key"] = (*sent)["key"];
  out["fileName"] = (*sent)["fileName"];
  out["bytes"] = (*sent)["bytes"];
  return command_ok(out);
}

CommandResult cmd_digital_file_link(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& key = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Products);
  if (!business) return command_error(business.error());
  // Judged before the connection, so another business's key is refused offline too.
  if (!business_file_key(key, *business)) return command_error("That file is not this business's.");
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto answer = private_files_call(*app->cloud, *token,
                                   Json{{"action", "download-url"}, {"businessId", *business}, {"key", key}});
  if (!answer) return command_error(cloud_error_message(answer.error()));
  if (answer->is_object()) {
    if (auto it = answer->find("url"); it != answer->end() && it->is_string()) return command_ok(*it);
  }
  return command_error("No link came back.");
}

}  // namespace pos
