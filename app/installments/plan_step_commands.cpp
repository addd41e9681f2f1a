// The commands that move money or change a plan's course: payments, settlement, refunds, steps,
// fulfilment and deletion. Each checks the plan is the open business's before the cloud is asked.
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/installments/plan_commands.hpp"
#include "app/installments/plan_mirror.hpp"
#include "app/records/command_helpers.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/client/cloud_client.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/documents/plan_figures.hpp"
#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kPlanStepLog = "radidev_pos::installments";
constexpr std::string_view kMoneyTaken = "Money has been taken on this plan, so it cannot be deleted. Cancel it instead.";

Gate<Json> call_plan_procedure(const App& app, std::string_view token, std::string_view name, const Json& args) {
  return send_cloud_call(app, "POST", RestQuery::rpc(name).build(), token, args);
}

// A JSON array's first element, or null.
Json first_of(const Json& answer) {
  return answer.is_array() && !answer.empty() ? answer[0] : Json(nullptr);
}

// Every non-empty text among the values of the answer's rows, each row in its keys' byte order,
// that names a file in the plan's own folder; an address of any other file is not the plan's to
// let go of.
void add_file_addresses(const Json& answer, std::string_view business_id, std::string_view plan_id,
                        std::vector<std::string>& urls) {
  if (!answer.is_array()) return;
  for (const auto& row : answer) {
    if (!row.is_object()) continue;
    for (const auto& [key, value] : row.items()) {
      if (key == "id" || !value.is_string() || value.get_ref<const std::string&>().empty()) continue;
      if (plan_file_address(business_id, plan_id, value.get_ref<const std::string&>())) {
        urls.push_back(value.get<std::string>());
      } else {
        log_warn(kPlanStepLog, "plan {} names a file outside its folder; it is kept", plan_id);
      }
    }
  }
}

// The plan's allocations in the cloud (id and amount), the mark a payment leaves: every one, past
// the cloud's row cap, so that a payment whose answer was lost is found wherever its rows sort.
CloudResult<std::vector<Json>> cloud_plan_allocations(const App& app, std::string_view token, std::string_view plan_id) {
  auto path = RestQuery::table("cloud_installment_allocations").select("id,amount,payment_id").eq("plan_id", plan_id).order("id").build();
  if (!path) return std::unexpected(path.error());
  return read_all_pages(cloud_page_reader(*app.cloud, std::string(token), true), *path);
}

// The allocations not among `before`, summed by the payment they belong to (the cloud's own
// payment id): other tills' payments on the plan land among them too.
std::map<std::string, double> new_payment_sums(const std::vector<Json>& before, const std::vector<Json>& now) {
  std::set<std::string> seen;
  for (const auto& row : before) {
    if (auto id = json_string(row, "id")) seen.insert(*id);
  }
  std::map<std::string, double> sums;
  for (const auto& row : now) {
    const auto id = json_string(row, "id");
    if (!id || seen.contains(*id)) continue;
    sums[json_string(row, "payment_id").value_or("")] += json_f64(row, "amount").value_or(0);
  }
  return sums;
}

// What the plan owes in the cloud: its advance still due and what is left on its instalments.
// A payment above it is applied only up to it.
CloudResult<double> cloud_plan_owed(const App& app, std::string_view token, std::string_view business_id,
                                    std::string_view plan_id) {
  auto plan_path = RestQuery::table("cloud_installment_plans")
                       .select("advance_payment_amount,advance_paid_amount")
                       .eq("id", plan_id)
                       .eq("business_id", business_id)
                       .build();
  if (!plan_path) return std::unexpected(plan_path.error());
  auto plan = setup_cloud_get(*app.cloud, token, *plan_path);
  if (!plan) return std::unexpected(plan.error());
  double owed = 0;
  if (!plan->empty()) {
    const double due = json_f64(plan->front(), "advance_payment_amount").value_or(0) -
                       json_f64(plan->front(), "advance_paid_amount").value_or(0);
    if (due > 0) owed += due;
  }
  auto schedule_path = RestQuery::table("cloud_installment_schedules")
                           .select("id,total_amount,fine_amount,paid_amount")
                           .eq("plan_id", plan_id)
                           .order("id")
                           .build();
  if (!schedule_path) return std::unexpected(schedule_path.error());
  auto schedules = setup_cloud_get(*app.cloud, token, *schedule_path);
  if (!schedules) return std::unexpected(schedules.error());
  for (const auto& row : *schedules) owed += schedule_left(row);
  return owed;
}

// The plan row and its allocations as the cloud holds them: a settlement or a refund changes one.
struct PlanMark {
  Json plan;
  std::vector<Json> allocations;
  bool operator==(const PlanMark&) const = default;
};

CloudResult<PlanMark> cloud_plan_mark(const App& app, std::string_view token, std::string_view business_id,
                                      std::string_view plan_id) {
  auto path = RestQuery::table("cloud_installment_plans").select("*").eq("id", plan_id).eq("business_id", business_id).build();
  if (!path) return std::unexpected(path.error());
  auto plan = setup_cloud_get(*app.cloud, token, *path);
  if (!plan) return std::unexpected(plan.error());
  auto allocations = cloud_plan_allocations(app, token, plan_id);
  if (!allocations) return std::unexpected(allocations.error());
  return PlanMark{plan->empty() ? Json(nullptr) : plan->front(), std::move(*allocations)};
}

// A settlement or refund call whose answer, when lost, is taken as recorded once the plan's mark
// has moved.
Gate<Json> send_plan_mark_call(const App& app, std::string_view token, std::string_view business_id,
                               std::string_view plan_id, std::string_view procedure, const Json& args) {
  auto before = cloud_plan_mark(app, token, business_id, plan_id);
  if (!before) return std::unexpected(cloud_failure_sentence(before.error()));
  return send_recording_call(app, "POST", RestQuery::rpc(procedure).build(), token, args, {},
                             [&]() -> CloudResult<RecordingReadBack> {
                               auto now = cloud_plan_mark(app, token, business_id, plan_id);
                               if (!now) return std::unexpected(now.error());
                               return RecordingReadBack{*now != *before, Json(nullptr)};
                             });
}

}  // namespace

const RecordReader<InstallmentPayment>& InstallmentPayment::json_reader() {
  using P = InstallmentPayment;
  static const auto reader = RecordReader<P>("InstallmentPayment")
                                 .required("planId", &P::plan_id)
                                 .optional("scheduleId", &P::schedule_id)
                                 .required("amount", &P::amount)
                                 .required("method", &P::method)
                                 .optional("bankAccountId", &P::bank_account_id)
                                 .optional("reference", &P::reference)
                                 .optional("date", &P::date);
  return reader;
}

const RecordReader<Settlement>& Settlement::json_reader() {
  using S = Settlement;
  static const auto reader = RecordReader<S>("Settlement")
                                 .required("planId", &S::plan_id)
                                 .required("amount", &S::amount)
                                 .required("method", &S::method)
                                 .optional("bankAccountId", &S::bank_account_id)
                                 .optional("reference", &S::reference);
  return reader;
}

std::string plan_payment_method(std::string_view method) {
  if (method == "cash" || method == "card") return std::string(method);
  if (method == "transfer" || method == "bank_transfer") return "transfer";
  return "other";
}

std::string plan_day_time(const std::optional<std::string>& day) {
  if (day && day->size() == 10) return *noon_utc_of_date(day);
  return now_text();
}

std::expected<PlanStepCall, std::string> plan_step_call(std::string_view plan_id, std::string_view step,
                                                        const std::optional<std::string>& reason,
                                                        const std::optional<std::string>& date,
                                                        const std::optional<std::string>& reference) {
  const Json id(plan_id);
  const Json why = text_or_null(non_blank_text(reason));
  if (step == "start") {
    if (!date) return std::unexpected(std::string("Pick the date the schedule starts."));
    return PlanStepCall{"start_installment_schedule", {{"p_plan_id", id}, {"p_start_date", *date}}};
  }
  if (step == "delivered") {
    return PlanStepCall{"record_installment_delivery",
                        {{"p_plan_id", id},
                         {"p_delivered_at", plan_day_time(date)},
                         {"p_note_url", nullptr},
                         {"p_note_reference", text_or_null(non_blank_text(reference))}}};
  }
  if (step == "undeliver") return PlanStepCall{"clear_installment_delivery", {{"p_plan_id", id}}};
  if (step == "accept") return PlanStepCall{"accept_installment_plan", {{"p_plan_id", id}, {"p_accepted", true}}};
  if (step == "unaccept") return PlanStepCall{"accept_installment_plan", {{"p_plan_id", id}, {"p_accepted", false}}};
  if (step == "activate") return PlanStepCall{"activate_installment_plan", {{"p_plan_id", id}, {"p_force", false}}};
  if (step == "cancel") {
    return PlanStepCall{"close_installment_plan", {{"p_plan_id", id}, {"p_status", "cancelled"}, {"p_reason", why}}};
  }
  if (step == "default") {
    return PlanStepCall{"close_installment_plan", {{"p_plan_id", id}, {"p_status", "defaulted"}, {"p_reason", why}}};
  }
  if (step == "reopen") return PlanStepCall{"reopen_installment_plan", {{"p_plan_id", id}}};
  return std::unexpected("Unknown step " + std::string(step) + ".");
}

Json plan_refund_args(const Json& input) {
  const auto value = [&](const char* key) -> Json {
    if (!input.is_object()) return nullptr;
    const auto it = input.find(key);
    return it == input.end() ? Json(nullptr) : *it;
  };
  const Json restock = value("restock");
  return Json{{"p_plan_id", value("planId")},
              {"p_amount", value("amount")},
              {"p_method", value("method")},
              {"p_account", value("bankAccountId")},
              {"p_restock", restock.is_boolean() ? restock.get<bool>() : false},
              {"p_reason", value("reason")}};
}

CommandResult cmd_record_installment_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = take_argument<InstallmentPayment>("record_installment_payment", "input", *args.payload);
  if (!input) return command_error(input.error().message);
  auto call = plan_of_open_business(*app, input->plan_id);
  if (!call) return command_error(call.error());
  if (!(input->amount > 0)) return command_error("Enter an amount greater than zero.");
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // The payment's own id: the cloud records a payment once, and a retry after a lost answer
  // carries the id of the attempt it retries.
  const RecordingRetry retry = recording_retry(
      *app, "apply_installment_payment " + dump_json(Json{{"plan", input->plan_id},
                                                           {"schedule", text_or_null(input->schedule_id)},
                                                           {"amount", input->amount},
                                                           {"method", input->method},
                                                           {"account", text_or_null(input->bank_account_id)},
                                                           {"reference", text_or_null(input->reference)},
                                                           {"date", text_or_null(input->date)}}));
  const Json procedure_args = {{"p_plan_id", input->plan_id},
                               {"p_schedule_id", text_or_null(input->schedule_id)},
                               {"p_amount", input->amount},
                               {"p_payment_method", plan_payment_method(input->method)},
                               {"p_bank_account_id", text_or_null(input->bank_account_id)},
                               {"p_reference", text_or_null(non_blank_text(input->reference))},
                               {"p_paid_at", plan_day_time(input->date)},
                               {"p_payment_id", retry.id},
                               {"p_source", "manual"}};
  // The allocations and what the plan owes before the call: after a lost answer, allocations
  // carrying this payment's id are it, recorded. A cloud that gives the payment an id of its own
  // is read by the sums: new allocations making up the amount are this payment; a payment above
  // what was owed is applied only up to that, the rest left unapplied, so new ones making up all
  // that was owed are it too.
  auto owed = cloud_plan_owed(*app, *token, call->business_id, input->plan_id);
  if (!owed) return command_error(cloud_failure_sentence(owed.error()));
  auto before = cloud_plan_allocations(*app, *token, input->plan_id);
  if (!before) return command_error(cloud_failure_sentence(before.error()));
  const double amount = input->amount;
  auto reply = send_recording_call(
      *app, "POST", RestQuery::rpc("apply_installment_payment").build(), *token, procedure_args, {},
      [&]() -> CloudResult<RecordingReadBack> {
        auto now = cloud_plan_allocations(*app, *token, input->plan_id);
        if (!now) return std::unexpected(now.error());
        for (const auto& row : *now) {
          if (json_string(row, "payment_id") == retry.id) return RecordingReadBack{true, Json(nullptr)};
        }
        const auto added = new_payment_sums(*before, *now);
        // No new allocation: not recorded. One new payment: it is this one when it makes up the
        // amount (or all that was owed). Several: another till paid on the plan meanwhile, and
        // which is this one cannot be told, so the cashier is asked to look.
        if (added.size() > 1) {
          return std::unexpected(CloudError{CloudError::Kind::Other, "several payments landed on the plan"});
        }
        const double sum = added.empty() ? 0.0 : added.begin()->second;
        const bool whole = std::abs(sum - amount) <= 0.005;
        const bool all_owed = amount > *owed + 0.005 && sum > 0.005 && std::abs(sum - *owed) <= 0.005;
        return RecordingReadBack{whole || all_owed, Json(nullptr)};
      },
      &retry);
  if (!reply) return command_error(reply.error());
  refresh_after_recorded(*app, *token, call->business_id, input->plan_id, "a payment");
  return command_ok(*reply);
}

CommandResult cmd_installment_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  const std::string& payment_id = text_arg_at(args, 1);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  auto allocations = [&] {
    auto reader = read_db(*app->store);
    return plan_allocations(*reader, plan_id, payment_id);
  }();
  if (!allocations) return command_error(allocations.error().text);

  OrderedJson out = OrderedJson::object();
  OrderedJson rows = OrderedJson::array();
  std::optional<std::string> looked_up = allocations->empty() ? std::optional<std::string>(payment_id) : std::nullopt;
  for (const auto& row : *allocations) {
    if (!looked_up) looked_up = json_string(row, "payment_id");
    rows.push_back(OrderedJson::parse(dump_json(row)));
  }
  out["allocations"] = std::move(rows);
  out["record"] = nullptr;
  out["online"] = true;
  // Payments taken by hand carry no link payment: nothing to ask the cloud.
  if (!looked_up) return command_ok(out);
  auto token = cloud_access_token(*app);
  if (!token) {
    out["online"] = false;
    return command_ok(out);
  }
  auto found = send_cloud_call(*app, "GET",
                               RestQuery::table("cloud_payment_link_payments")
                                   .select("*")
                                   .eq("business_id", call->business_id)
                                   .eq("id", *looked_up)
                                   .limit(1)
                                   .build(),
                               *token, Json(nullptr));
  if (found) out["record"] = OrderedJson::parse(dump_json(first_of(*found)));
  return command_ok(out);
}

CommandResult cmd_settle_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = take_argument<Settlement>("settle_installment_plan", "input", *args.payload);
  if (!input) return command_error(input.error().message);
  auto call = plan_of_open_business(*app, input->plan_id);
  if (!call) return command_error(call.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const Json procedure_args = {{"p_plan_id", input->plan_id},
                               {"p_amount", input->amount},
                               {"p_payment_method", plan_payment_method(input->method)},
                               {"p_bank_account_id", text_or_null(input->bank_account_id)},
                               {"p_reference", text_or_null(non_blank_text(input->reference))},
                               {"p_receipt_url", nullptr}};
  auto reply = send_plan_mark_call(*app, *token, call->business_id, input->plan_id, "settle_installment_plan",
                                   procedure_args);
  if (!reply) return command_error(reply.error());
  refresh_after_recorded(*app, *token, call->business_id, input->plan_id, "a settlement");
  return command_ok(*reply);
}

CommandResult cmd_installment_plan_refundable(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // The procedure only works out what may be refunded: a read, whose lost answer is a read that failed.
  auto reply = send_cloud_read(*app, RestQuery::rpc("installment_plan_refundable").build(), *token,
                               Json{{"p_plan_id", plan_id}});
  if (!reply) return command_error(reply.error());
  return command_ok(*reply);
}

CommandResult cmd_refund_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& input = args.at(0);
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  // A plan named by text must be one of the open business's; any other value reaches the
  // procedure as it is, naming no plan.
  std::optional<std::string> plan_id;
  if (input.is_object() && input.contains("planId") && input["planId"].is_string()) {
    plan_id = input["planId"].get<std::string>();
    auto local = local_installment_plan(*app, *business, *plan_id);
    if (!local) return command_error(local.error());
  }
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Without a plan there is nothing a refund could be recorded on to look at.
  auto reply = plan_id ? send_plan_mark_call(*app, *token, *business, *plan_id, "refund_installment_plan",
                                             plan_refund_args(input))
                       : call_plan_procedure(*app, *token, "refund_installment_plan", plan_refund_args(input));
  if (!reply) return command_error(reply.error());
  // The refund touches stock and books too: a full round brings all of it here.
  app_request_full_sync(*app);
  return command_ok(*reply);
}

CommandResult cmd_installment_plan_step(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  const std::string& step = text_arg_at(args, 1);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto chosen = plan_step_call(plan_id, step, optional_text_arg(args, 2), optional_text_arg(args, 3),
                               optional_text_arg(args, 4));
  if (!chosen) return command_error(chosen.error());
  auto reply = call_plan_procedure(*app, *token, chosen->procedure, chosen->args);
  if (!reply) return command_error(reply.error());
  if (auto refreshed = refresh_local_installment_plan(*app, *token, call->business_id, plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(*reply);
}

CommandResult cmd_set_installment_fulfilment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto input = take_argument<Fulfilment>("set_installment_fulfilment", "input", *args.payload);
  if (!input) return command_error(input.error().message);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  auto change = plan_fulfilment_change(*input, !call->plan.schedules.empty());
  if (!change) return command_error(change.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  if (auto patched = patch_installment_plan(*app, *token, plan_id, *change); !patched) return command_error(patched.error());
  if (auto refreshed = refresh_local_installment_plan(*app, *token, call->business_id, plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_delete_installment_plan(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  const std::string& business = call->business_id;
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const auto get = [&](const RestQuery& q) { return send_cloud_call(*app, "GET", q.build(), *token, Json(nullptr)); };
  const std::string only_pending = "Only a plan still pending can be deleted. Cancel it instead.";
  const std::string delete_key = "delete installment plan " + plan_id;

  auto status = get(RestQuery::table("cloud_installment_plans").select("status").eq("id", plan_id).eq("business_id", business));
  if (!status) return command_error(status.error());
  const Json first = first_of(*status);
  const auto status_text = first.is_object() ? json_str(first, "status") : std::nullopt;
  if (!status_text) {
    // The delete an earlier attempt sent, its outcome unknown (the program stopped before the
    // answer came): the plan gone is that delete done.
    if (!earlier_call_unconfirmed(*app, delete_key)) return command_error("That plan is not here any more.");
    earlier_call_settled(*app, delete_key);
    if (auto refreshed = refresh_local_installment_plan(*app, *token, business, plan_id); !refreshed) {
      return command_error(refreshed.error());
    }
    return command_ok(Json(nullptr));
  }
  if (*status_text != "pending") return command_error(only_pending);

  auto paid = get(RestQuery::table("cloud_installment_allocations").select("id").eq("plan_id", plan_id).limit(1));
  if (!paid) return command_error(paid.error());
  if (paid->is_array() && !paid->empty()) return command_error(std::string(kMoneyTaken));

  // Best effort: without the addresses the files simply stay.
  std::vector<std::string> urls;
  if (auto own = get(RestQuery::table("cloud_installment_plans")
                         .select("customer_id_document_url,customer_id_back_url,contract_document_url,delivery_note_url")
                         .eq("id", plan_id)
                         .eq("business_id", business))) {
    // Every guarantor's files, past the cloud's row cap: one left unread keeps its files for good.
    if (auto guarantors = cloud_all_rows(*app, *token,
                                         RestQuery::table("cloud_installment_guarantors")
                                             .select("id,id_document_url,id_document_back_url,employment_letter_url")
                                             .eq("plan_id", plan_id)
                                             .build(),
                                         true)) {
      add_file_addresses(*own, business, plan_id, urls);
      add_file_addresses(Json(std::move(*guarantors)), business, plan_id, urls);
    }
  }

  // One conditional step, the plan row first: it goes only while still pending with no money on
  // it (a pending plan's money is its advance, moved in the payment's own commit), and comes back
  // when it went. Only then are its instalments and goods lines taken and its files let go, so a
  // plan that moved on since the checks above keeps all of them.
  // Sent as a change of the plan row: when the answer is lost, the row read again tells whether
  // it went (gone: deleted; still there: refused or moved on, as the answer's empty list says).
  const auto plan_row = [&]() -> CloudResult<Json> {
    auto rows = cloud_id_rows(*app, *token,
                              RestQuery::table("cloud_installment_plans")
                                  .select("id,status,advance_paid_amount")
                                  .eq("id", plan_id)
                                  .eq("business_id", business)
                                  .build());
    if (!rows) return std::unexpected(rows.error());
    return rows->empty() ? Json(nullptr) : rows->front();
  };
  auto deleted = send_changing_call(
      *app, delete_key,
      [&]() -> CloudResult<Json> {
        auto path = RestQuery::table("cloud_installment_plans")
                        .eq("id", plan_id)
                        .eq("business_id", business)
                        .eq("status", "pending")
                        .param("or", "(advance_paid_amount.is.null,advance_paid_amount.lte.0)")
                        .build();
        if (!path) return std::unexpected(path.error());
        auto req = cloud_request(*app->cloud, "DELETE", *path, *token);
        req.header("Prefer", "return=representation");
        return send_cloud_json(std::move(req));
      },
      plan_row, [&](const Json& now) { return now.is_null() ? Json::array({Json{{"id", plan_id}}}) : Json::array(); });
  if (!deleted) return command_error(deleted.error());
  if (!deleted->is_array() || deleted->empty()) {
    auto paid_since = get(RestQuery::table("cloud_installment_allocations").select("id").eq("plan_id", plan_id).limit(1));
    // The refusal stands whatever the refresh does: the plan is still there either way.
    (void)refresh_local_installment_plan(*app, *token, business, plan_id);
    if (paid_since && paid_since->is_array() && !paid_since->empty()) return command_error(std::string(kMoneyTaken));
    return command_error(only_pending);
  }
  for (const char* table : {"cloud_installment_schedules", "cloud_installment_plan_items"}) {
    auto removed = send_cloud_call(*app, "DELETE", RestQuery::table(table).eq("plan_id", plan_id).build(), *token,
                                   Json(nullptr), "return=minimal");
    // The plan is gone: rows left behind name no plan, and a retry would find none to delete.
    if (!removed) log_warn(kPlanStepLog, "plan {} was deleted, but its {} rows stay: {}", plan_id, table, removed.error());
  }
  if (!urls.empty()) {
    // The release is asked for once; a failure leaves the files in storage and the plan deleted.
    (void)send_cloud_call(*app, "POST", RestQuery::function("retail-storage-cleanup").build(), *token,
                          Json{{"action", "release"}, {"businessId", business}, {"urls", urls}});
  }
  if (auto refreshed = refresh_local_installment_plan(*app, *token, business, plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(Json(nullptr));
}

}  // namespace pos
