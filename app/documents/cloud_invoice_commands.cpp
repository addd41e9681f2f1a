// Invoice work the cloud does as a whole: taking items back, the returns of an invoice, releasing
// stock held past its time, and the progress of customers' requests for quotation. Nothing here
// writes the local store; the changes come down with the next pull.
#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/documents/document_commands.hpp"
#include "app/documents/document_frame.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/client/cloud_client.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/sync/push.hpp"
#include "cloud/text/cleaning.hpp"

namespace pos {
namespace {

// The invoices gate, then a bearer token.
Gate<std::string> invoices_cloud_token(const App& app) {
  if (auto gate = require_permission(app, PermissionArea::Invoices); !gate) return std::unexpected(gate.error());
  return cloud_access_token(app);
}

// The stored procedure's parameters from the page's input; a key it lacks (or an input that is no
// object) takes its default, and "restock" is true only as the boolean.
Json invoice_return_body(const Json& input) {
  const auto value_or = [&](std::string_view key, Json fallback) {
    if (!input.is_object()) return fallback;
    const auto it = input.find(key);
    return it == input.end() ? fallback : *it;
  };
  const Json restock = value_or("restock", false);
  return Json{{"p_invoice_id", value_or("invoiceId", nullptr)},
              {"p_lines", value_or("lines", Json::array())},
              {"p_restock", restock.is_boolean() && restock.get<bool>()},
              {"p_refund_method", value_or("refundMethod", nullptr)},
              {"p_refund_account", value_or("refundAccountId", nullptr)},
              {"p_reason", value_or("reason", nullptr)}};
}

// A whole number not below zero; any other answer released nothing.
std::int64_t released_count(const Json& answer) {
  if (answer.is_number_unsigned()) return static_cast<std::int64_t>(answer.get<std::uint64_t>());
  if (answer.is_number_integer() && answer.get<std::int64_t>() >= 0) return answer.get<std::int64_t>();
  return 0;
}

// PATCH one cloud_rfqs row by its id (checked and encoded by the query builder, so no id can widen
// the filter), with the extra filters and the body given.
CommandResult patch_rfq(const App& app, const std::string& token, RestQuery query, const Json& body) {
  auto path = query.build();
  if (!path) return command_error(cloud_error_message(path.error()));
  // A change of status that a retry makes again or finds made: safe to send again.
  auto answer = send_cloud_call(app, "PATCH", path, token, body);
  if (!answer) return command_error(answer.error());
  return command_ok(Json(nullptr));
}

}  // namespace

CommandResult cmd_return_invoice_items(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto token = invoices_cloud_token(*app);
  if (!token) return command_error(token.error());
  auto path = RestQuery::rpc("return_invoice_items").build();
  if (!path) return command_error(cloud_error_message(path.error()));
  const Json body = invoice_return_body(args.at(0));
  // A return moves stock and money: after a lost answer (or a stop before it came), a return of
  // the invoice there now and not before is this one, and stands for the answer.
  const auto returns = [&]() -> CloudResult<std::vector<Json>> {
    if (!body["p_invoice_id"].is_string()) return std::unexpected(CloudError::other("no invoice to read"));
    auto read = RestQuery::table("cloud_invoice_returns")
                    .eq("invoice_id", body["p_invoice_id"].get<std::string>())
                    .select("*")
                    .build();
    if (!read) return std::unexpected(read.error());
    return cloud_get_all_pages(*app->cloud, *token, *read);
  };
  auto answer = send_making_call(
      *app, "return invoice items " + dump_json(body),
      [&]() -> CloudResult<Json> {
        auto req = cloud_request(*app->cloud, "POST", *path, *token);
        req.json(body);
        return send_cloud_json(req);
      },
      returns, [](const Json& row) { return row; }, true);
  if (!answer) return command_error(answer.error());
  app_request_full_sync(*app);
  return command_ok(*answer);
}

CommandResult cmd_invoice_returns(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto token = invoices_cloud_token(*app);
  if (!token) return command_error(token.error());
  auto path = RestQuery::table("cloud_invoice_returns")
                  .eq("invoice_id", safe_path_segment(text_arg_at(args, 0)))
                  .order("created_at")
                  .select("*")
                  .build();
  auto rows = cloud_all_rows(*app, *token, path);
  if (!rows) return command_error(rows.error());
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_release_overdue_reservations(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto token = invoices_cloud_token(*app);
  if (!token) return command_error(token.error());
  // Releasing what is overdue again releases nothing more: safe to send again.
  auto answer = cloud_rpc_json(*app->cloud, "expire_overdue_invoice_reservations", Json::object(), *token);
  if (!answer) {
    if (may_have_landed(answer.error())) return command_error(std::string(kCloudNotConfirmed));
    return command_error(cloud_error_message(answer.error()));
  }
  const std::int64_t released = released_count(*answer);
  if (released > 0) app_request_full_sync(*app);
  return command_ok(Json(released));
}

CommandResult cmd_rfq_started(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto token = invoices_cloud_token(*app);
  if (!token) return command_error(token.error());
  return patch_rfq(*app, *token, RestQuery::table("cloud_rfqs").id_eq("id", text_arg_at(args, 0)).eq("status", "new"),
                   Json{{"status", "in_progress"}});
}

CommandResult cmd_rfq_quoted(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto token = invoices_cloud_token(*app);
  if (!token) return command_error(token.error());
  return patch_rfq(*app, *token, RestQuery::table("cloud_rfqs").id_eq("id", text_arg_at(args, 0)),
                   Json{{"quote_id", text_arg_at(args, 1)}, {"status", "quoted"}});
}

}  // namespace pos
