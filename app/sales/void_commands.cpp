#include "app/sales/void_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/auth/tokens.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/sale_voids.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {

CommandResult cmd_void_sale(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Pos);
  if (!business) return command_error(business.error());
  // Only a sale of the open business can be voided from here.
  VoidRequest request;
  request.sale_id = args.at(0).get<std::string>();
  request.reason = args.at(1).get<std::string>();
  if (const auto session = current_session(*app)) {
    request.user_name = current_user_name(*app);
    std::string id = session_user_id(*session);
    if (!id.empty()) request.user_id = std::move(id);
  }

  StoreResult<Json> voided = [&]() -> StoreResult<Json> {
    auto guard = lock_db(*app->store);
    auto tx = Tx::begin(*guard);
    if (!tx) return std::unexpected(tx.error());
    auto r = record_void(*tx, *business, request);
    if (!r) return r;
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return r;
  }();
  if (!voided) return command_error(voided.error().text);
  app_request_full_sync(*app);
  return command_ok(*voided);
}

CommandResult cmd_edit_sale(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Pos);
  if (!business) return command_error(business.error());
  const std::string sale_id = args.at(0).get<std::string>();
  const bool apply = args.at(2).get<bool>();
  // The cloud changes the sale; it must still be a sale of the open business on this computer.
  {
    auto guard = lock_db(*app->store);
    auto sale = get_row(*guard, "cloud_transactions", sale_id);
    if (!sale) return command_error(sale.error().text);
    if (!*sale || json_str(**sale, "business_id") != std::optional<std::string_view>(*business)) {
      return command_error("That sale is not here.");
    }
  }
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  if (apply) app_request_full_sync(*app);

  Json reason = nullptr;
  if (args.has(3) && args.at(3).is_string() && !is_blank(args.at(3).get_ref<const std::string&>())) {
    reason = args.at(3);
  }
  const auto by = current_user_name(*app);
  Json call = Json::object();
  call["p_sale_id"] = sale_id;
  call["p_items"] = args.at(1);
  call["p_apply"] = apply;
  call["p_reason"] = std::move(reason);
  call["p_by"] = by ? Json(*by) : Json(nullptr);
  const auto path = RestQuery::rpc("pos_edit_sale").build();
  // A preview only reads. An applied edit follows the function's own rules (what it adds beside
  // the new lines is its own), so one whose answer was lost is looked for in the sale before it
  // is sent again; the sale as it then stands is the answer.
  auto answer = !apply ? send_cloud_read(*app, path, *token, call)
                       : send_changing_call(
                             *app, "pos_edit_sale " + dump_json(call),
                             [&] { return cloud_rpc(*app->cloud, *token, "pos_edit_sale", call); },
                             [&]() -> CloudResult<Json> {
                               auto rows = cloud_id_rows(
                                   *app, *token,
                                   RestQuery::table("cloud_transactions").eq("business_id", *business).eq("id", sale_id).select("*").limit(1).build());
                               if (!rows) return std::unexpected(rows.error());
                               return rows->empty() ? Json(nullptr) : std::move(rows->front());
                             },
                             [](const Json& sale) { return sale; });
  if (!answer) return command_error(std::move(answer.error()));
  if (apply) app_request_full_sync(*app);
  return command_ok(*answer);
}

}  // namespace pos
