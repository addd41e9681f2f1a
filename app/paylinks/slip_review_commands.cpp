// The payments customers send on payment links that wait for a person to check them (mostly bank
// transfers with their slip): listing them for a document or a plan, accepting or turning them
// down, and the plans that have some waiting.
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "app/dispatch/dispatch.hpp"
#include "app/installments/plan_mirror.hpp"
#include "app/paylinks/payment_link_commands.hpp"
#include "app/paylinks/slip_review.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/paylinks/paylinks_cloud.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

constexpr std::string_view kReviewWords = "accept or turn down a customer's payment";
constexpr std::string_view kNoLongerWaiting = "That payment is no longer waiting for review.";

// The role for the kind's area, then (when `action` is given) owner or admin in the business that
// role was checked in, and the token.
Gate<std::pair<std::string, std::string>> slip_access(const App& app, PermissionArea area, std::string_view action) {
  auto business = permitted_business_id(app, area);
  if (!business) return std::unexpected(business.error());
  if (!action.empty()) {
    if (auto owner = owner_or_admin_in(app, *business, action); !owner) return std::unexpected(owner.error());
  }
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  return std::pair{std::move(*business), std::move(*token)};
}

Json approve_payment_data(std::string_view business_id, std::string_view payment_id, bool approve) {
  return Json{{"business_id", business_id}, {"payment_id", payment_id}, {"approve", approve}};
}

// A plan's payment is reviewed on its cloud row, and only while it still waits: of two people
// reviewing it at once, the second finds it gone instead of overwriting the first.
Gate<void> review_plan_payment(const App& app, std::string_view token, std::string_view business_id,
                               std::string_view plan_id, std::string_view payment_id, bool approve,
                               const std::optional<std::string>& bank_account_id) {
  auto waiting = load_payment_links(*app.cloud, token, business_id, "installment_plan_id", plan_id);
  if (!waiting) return std::unexpected(cloud_error_message(waiting.error()));
  const Json* payment = nullptr;
  for (const Json& p : *waiting) {
    if (p.is_object() && json_str(p, "id") == std::optional<std::string_view>(payment_id)) {
      payment = &p;
      break;
    }
  }
  if (!payment) return std::unexpected(std::string(kNoLongerWaiting));
  if (approve && (!bank_account_id || bank_account_id->empty())) {
    return std::unexpected(std::string("Choose the bank account the money went into."));
  }
  Json update = {{"status", approve ? "succeeded" : "failed"},
                 {"metadata", review_metadata(*payment, approve, bank_account_id)}};
  if (approve) update["paid_at"] = now_text();
  auto changed = send_cloud_call(app, "PATCH",
                                 RestQuery::table("cloud_payment_link_payments")
                                     .eq("id", payment_id)
                                     .eq("business_id", business_id)
                                     .eq("status", "pending_review")
                                     .build(),
                                 token, update, "return=representation");
  if (!changed) return std::unexpected(changed.error());
  if (!changed->is_array() || changed->empty()) return std::unexpected(std::string(kNoLongerWaiting));
  // The cloud holds the review now: a refresh that fails must not report it as not recorded.
  refresh_after_recorded(app, token, business_id, plan_id, "A payment review");
  return {};
}

// A waiting payment's review through the payment-links function, which records the money when it
// approves: after a lost answer, or on its retry, a payment no longer waiting is the review done.
Gate<Json> review_through_links(const App& app, std::string_view token, std::string_view business_id,
                                std::string_view payment_id, const Json& data) {
  const auto read_back = [&]() -> CloudResult<RecordingReadBack> {
    auto rows = cloud_id_rows(app, token,
                              RestQuery::table("cloud_payment_link_payments")
                                  .select("id,status")
                                  .eq("business_id", business_id)
                                  .eq("id", payment_id)
                                  .build());
    if (!rows) return std::unexpected(rows.error());
    const bool reviewed = !rows->empty() && rows->front().value("status", Json()) != "pending_review" &&
                          rows->front().value("status", Json()) != "pending";
    return RecordingReadBack{reviewed, reviewed ? Json{{"success", true}} : Json()};
  };
  const RecordingRetry retry = recording_retry(app, "approve-payment " + dump_json(data));
  return send_recording_call(
      app, "approve-payment", [&] { return payment_links_action(*app.cloud, token, "approve-payment", data); }, read_back,
      &retry);
}

}  // namespace

CommandResult cmd_slips_to_review(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto kind = slip_target_kind(text_arg_at(args, 0));
  if (!kind) return command_error(kind.error());
  auto access = slip_access(*app, kind->area, {});
  if (!access) return command_error(access.error());
  auto rows = load_payment_links(*app->cloud, access->second, access->first, kind->column, text_arg_at(args, 1));
  if (!rows) return command_error(cloud_error_message(rows.error()));
  OrderedJson list = OrderedJson::array();
  for (const Json& row : *rows) list.push_back(write_slip_to_review(read_slip_row(row)));
  return command_ok(list);
}

CommandResult cmd_review_slip(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& kind_text = text_arg_at(args, 0);
  const auto kind = slip_target_kind(kind_text);
  if (!kind) return command_error(kind.error());
  auto access = slip_access(*app, kind->area, kReviewWords);
  if (!access) return command_error(access.error());
  const auto& [business_id, token] = *access;
  const std::string& payment_id = text_arg_at(args, 2);
  const bool approve = args.at(3).get<bool>();
  if (kind_text == "plan") {
    auto reviewed = review_plan_payment(*app, token, business_id, text_arg_at(args, 1), payment_id, approve,
                                        optional_text_arg(args, 4));
    if (!reviewed) return command_error(reviewed.error());
  } else {
    auto answer = review_through_links(*app, token, business_id, payment_id,
                                       approve_payment_data(business_id, payment_id, approve));
    if (!answer) return command_error(answer.error());
  }
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_review_link_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = slip_access(*app, PermissionArea::PaymentLinks, kReviewWords);
  if (!access) return command_error(access.error());
  Json data = approve_payment_data(access->first, text_arg_at(args, 0), args.at(1).get<bool>());
  if (args.has(2) && args.at(2).is_number() && args.at(2).get<double>() > 0) data["amount_override"] = args.at(2);
  auto answer = review_through_links(*app, access->second, access->first, text_arg_at(args, 0), data);
  if (!answer) return command_error(answer.error());
  app_request_full_sync(*app);
  return command_ok(Json(nullptr));
}

CommandResult cmd_plans_to_review(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = slip_access(*app, PermissionArea::Installments, {});
  if (!access) return command_error(access.error());
  auto path = RestQuery::table("cloud_payment_link_payments")
                  .select("id,amount,created_at,cloud_payment_links!inner(installment_plan_id)")
                  .eq("business_id", access->first)
                  .in("status", {"pending_review", "pending"})
                  .build();
  // The filter on the embedded link is fixed text; the order follows it.
  if (path) *path += "&cloud_payment_links.installment_plan_id=not.is.null&order=created_at.asc";
  auto answer = cloud_all_rows(*app, access->second, path);
  if (!answer) return command_error(answer.error());
  return command_ok(plans_waiting(Json(std::move(*answer))));
}

}  // namespace pos
