// Signing a plan's agreement on the web app, the agreement's free terms, the reminders given to a
// borrower, the information requests sent to them, and the report of the plan book. Every command
// works only on a plan the open business has in the local store.
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/docprint/plan_agreement_pdf.hpp"
#include "app/installments/plan_commands.hpp"
#include "app/installments/plan_mirror.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/auth/tokens.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/signing/agreement_files.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "core/books/business_zone.hpp"
#include "core/documents/plan_detail.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/plan_analytics.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kPlanSubject = "installment_plan";

AgreementSubject plan_subject(std::string_view business_id, std::string_view plan_id) {
  return AgreementSubject{std::string(business_id), std::string(kPlanSubject), std::string(plan_id)};
}

// The link's `id` when it is a JSON text.
std::optional<std::string> signing_link_id(const Json& link) {
  if (!link.is_object()) return std::nullopt;
  const auto it = link.find("id");
  if (it == link.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The signing state of the current link: its signatures are read only for a link with a text id.
Gate<Json> plan_signing_state(const App& app, std::string_view token, const AgreementSubject& subject) {
  auto link = current_agreement_link(*app.cloud, token, subject);
  if (!link) return std::unexpected(cloud_error_message(link.error()));
  std::vector<Json> signatures;
  if (const auto id = signing_link_id(*link)) {
    auto read = agreement_link_signatures(*app.cloud, token, *id);
    if (!read) return std::unexpected(cloud_error_message(read.error()));
    signatures = std::move(*read);
  }
  return plan_signing_view(*link, signatures);
}

CommandResult plan_answer(const Gate<Json>& result) {
  if (!result) return command_error(result.error());
  return command_ok(*result);
}

bool plan_has_schedule(const PlanDetail& plan, std::string_view schedule_id) {
  for (const auto& row : plan.schedules) {
    if (json_str(row, "id") == std::optional<std::string_view>(schedule_id)) return true;
  }
  return false;
}

// Cancels every request of the plan still open, through the cloud's own cancel.
Gate<void> cancel_open_plan_info_requests(const App& app, std::string_view token, std::string_view plan_id) {
  // Every open one, past the cloud's row cap: one left unread stays a live link.
  auto open = cloud_all_rows(
      app, token,
      RestQuery::table("cloud_installment_info_requests").select("id").eq("plan_id", plan_id).eq("status", "open").build());
  if (!open) return std::unexpected(open.error());
  for (const auto& row : *open) {
    const auto id = row.is_object() ? json_string(row, "id") : std::nullopt;
    if (!id) continue;
    auto cancelled = send_cloud_call(app, "POST", RestQuery::rpc("cancel_installment_info_request").build(), token,
                                     Json{{"p_request_id", *id}});
    if (!cancelled) return std::unexpected(cancelled.error());
  }
  return {};
}

// The plan's newest request with its link.
Gate<Json> newest_plan_info_request(const App& app, std::string_view token, std::string_view plan_id) {
  auto request = fetch_plan_info_requests(app, token, plan_id);
  if (!request) return request;
  return plan_info_request_url(std::move(*request));
}

// Before anybody signs: the copy shown for signing, drawn from the plan as it stands, with what it
// was drawn from kept beside it (first, so a stored copy always has its content).
Gate<void> store_copy_for_signing(const App& app, std::string_view token, std::string_view business_id,
                                  std::string_view plan_id, const Json& link, const std::string& link_id) {
  auto content = plan_agreement_content_in(app, business_id, plan_id);
  if (!content) return std::unexpected(content.error());
  auto pdf = plan_agreement_paper_pdf(app, *content, std::string(token), {}, link);
  if (!pdf) return std::unexpected(pdf.error());
  if (auto kept = store_link_file(*app.cloud, token, plan_agreement_content_text(*content), business_id, link_id,
                                  agreement_content_path(business_id, link_id), "application/json");
      !kept) {
    return std::unexpected(cloud_error_message(kept.error()));
  }
  if (auto stored = store_agreement_pdf(*app.cloud, token, pdf->bytes, business_id, link_id, Json(now_text()));
      !stored) {
    return std::unexpected(cloud_error_message(stored.error()));
  }
  return {};
}

// Once anybody has signed, the stored copy is the paper they signed and is never drawn over. The
// signatures given so far are drawn on that paper's own content and stored beside it; its path,
// or none for a link whose content was never kept (its copy stays as it is all the same).
Gate<std::optional<std::string>> store_signed_copy(const App& app, std::string_view token,
                                                   std::string_view business_id, const Json& link,
                                                   const std::string& link_id, const std::vector<Json>& signatures) {
  auto pdf = signed_plan_agreement_pdf(app, std::string(token), business_id, link, signatures);
  if (!pdf) return std::unexpected(pdf.error());
  if (!*pdf) {
    log_warn("radidev_pos::installments", "the signed agreement of link {} has no kept content; no signed copy drawn",
             link_id);
    return std::optional<std::string>();
  }
  const std::string path = signed_agreement_path(business_id, link_id);
  if (auto stored = store_link_file(*app.cloud, token, (*pdf)->bytes, business_id, link_id, path, "application/pdf");
      !stored) {
    return std::unexpected(cloud_error_message(stored.error()));
  }
  return std::optional<std::string>(path);
}

}  // namespace

Json plan_signing_parties(const PlanDetail& plan) {
  Json parties = Json::array();
  std::string borrower = "Customer";
  if (auto name = json_str(plan.plan, "borrower_full_name")) {
    borrower = std::string(*name);
  } else if (plan.customer) {
    if (auto customer = json_str(*plan.customer, "name")) borrower = std::string(*customer);
  }
  parties.push_back(Json{{"index", 0}, {"name", borrower}});
  std::int64_t n = 0;
  for (const auto& row : plan.guarantors) {
    ++n;
    const auto name = json_str(row, "full_name");
    Json party = {{"index", n}, {"name", name ? std::string(*name) : "Guarantor " + std::to_string(n)}};
    // The row's id tells two guarantors of one name apart, so a signature stays with its signer.
    if (const auto id = json_str(row, "id")) party["id"] = std::string(*id);
    parties.push_back(std::move(party));
  }
  return parties;
}

Gate<void> withdraw_unsigned_plan_agreement(const App& app, std::string_view token, std::string_view business_id,
                                            std::string_view plan_id, OnceSigned once_signed) {
  const AgreementSubject subject = plan_subject(business_id, plan_id);
  auto link = current_agreement_link(*app.cloud, token, subject);
  if (!link) return std::unexpected(cloud_error_message(link.error()));
  if (link->is_null()) return {};
  // A link without a text id cannot be read for signatures and cannot be signed through: it goes.
  if (const auto id = signing_link_id(*link)) {
    auto signatures = agreement_link_signatures(*app.cloud, token, *id);
    if (!signatures) return std::unexpected(cloud_error_message(signatures.error()));
    if (!signatures->empty()) {
      if (once_signed == OnceSigned::refuse) return std::unexpected(std::string(kPlanAgreementSigned));
      return {};
    }
  }
  if (auto revoked = revoke_agreement_links(*app.cloud, token, subject); !revoked) {
    return std::unexpected(cloud_error_message(revoked.error()));
  }
  return {};
}

Json merged_plan_agreement(const Json& plan_row, const Json& keys) {
  Json merged = Json::object();
  if (plan_row.is_object()) {
    if (const auto it = plan_row.find("agreement"); it != plan_row.end() && it->is_object()) merged = *it;
  }
  for (const auto& [key, value] : keys.items()) merged[key] = value;
  return merged;
}

std::int64_t plan_info_guarantors(std::int64_t wanted) { return wanted < 0 ? 0 : (wanted > 5 ? 5 : wanted); }

CommandResult cmd_start_plan_signing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  const Json parties = plan_signing_parties(call->plan);
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const AgreementSubject subject = plan_subject(call->business_id, plan_id);
  // The current whole-agreement link, made with today's parties only when there is none.
  auto link = create_agreement_link(*app->cloud, *token, subject, parties, std::nullopt);
  if (!link) return command_error(cloud_error_message(link.error()));
  // A link naming other parties than the plan does now cannot be signed by the new ones: with no
  // signature on it yet it gives way to a new link. A signed one stays (party changes wait for
  // its withdrawal), and each signature is drawn only over its own party.
  if (const auto old_id = signing_link_id(*link); old_id && json_member(*link, "parties") != parties) {
    auto given = agreement_link_signatures(*app->cloud, *token, *old_id);
    if (!given) return command_error(cloud_error_message(given.error()));
    if (given->empty()) {
      if (auto revoked = revoke_agreement_link(*app->cloud, *token, subject, *old_id); !revoked) {
        return command_error(cloud_error_message(revoked.error()));
      }
      link = create_agreement_link(*app->cloud, *token, subject, parties, std::nullopt);
      if (!link) return command_error(cloud_error_message(link.error()));
    }
  }
  const auto link_id = signing_link_id(*link);
  if (!link_id) return command_error("The signing link has no id.");
  auto given = agreement_link_signatures(*app->cloud, *token, *link_id);
  if (!given) return command_error(cloud_error_message(given.error()));
  std::optional<std::string> signed_copy;
  if (given->empty()) {
    auto shown = store_copy_for_signing(*app, *token, call->business_id, plan_id, *link, *link_id);
    if (!shown) return command_error(shown.error());
  } else {
    auto drawn = store_signed_copy(*app, *token, call->business_id, *link, *link_id, *given);
    if (!drawn) return command_error(drawn.error());
    signed_copy = std::move(*drawn);
  }
  // Read again so the answer shows the stored copy's path and time.
  auto current = current_agreement_link(*app->cloud, *token, subject);
  if (!current) return command_error(cloud_error_message(current.error()));
  auto signatures = agreement_link_signatures(*app->cloud, *token, *link_id);
  if (!signatures) return command_error(cloud_error_message(signatures.error()));
  Json answer = plan_signing_view(*current, *signatures);
  if (signed_copy) answer["signedCopyPath"] = *signed_copy;
  return command_ok(std::move(answer));
}

CommandResult cmd_plan_signing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  return plan_answer(plan_signing_state(*app, *token, plan_subject(call->business_id, plan_id)));
}

CommandResult cmd_withdraw_plan_signing(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  if (auto revoked = revoke_agreement_links(*app->cloud, *token, plan_subject(call->business_id, plan_id)); !revoked) {
    return command_error(cloud_error_message(revoked.error()));
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_save_plan_agreement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  const Json& keys = args.at(1);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  if (!keys.is_object()) return command_error("The agreement is not in a shape that can be kept.");
  const Json merged = merged_plan_agreement(call->plan.plan, keys);
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  if (auto open = withdraw_unsigned_plan_agreement(*app, *token, call->business_id, plan_id, OnceSigned::refuse);
      !open) {
    return command_error(open.error());
  }
  if (auto patched = patch_installment_plan(*app, *token, plan_id, Json{{"agreement", merged}}); !patched) {
    return command_error(patched.error());
  }
  if (auto refreshed = refresh_local_installment_plan(*app, *token, call->business_id, plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_log_installment_reminder(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = take_argument<ManualReminder>("log_installment_reminder", "input", *args.payload);
  if (!input) return command_error(input.error().message);
  auto call = plan_of_open_business(*app, input->plan_id);
  if (!call) return command_error(call.error());
  // The log row names the instalment as given: one of another plan, or another business's, is no
  // reminder of this plan's.
  if (input->schedule_id && !input->schedule_id->empty() && !plan_has_schedule(call->plan, *input->schedule_id)) {
    return command_error("That instalment is not on this plan.");
  }
  std::optional<std::string> user_id;
  if (auto session = current_tokens(*app->cloud)) {
    if (auto id = session_user_id(*session); !id.empty()) user_id = std::move(id);
  }
  auto row = reminder_row(*input, call->business_id, user_id);
  if (!row) return command_error(row.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto inserted = send_cloud_call(*app, "POST", RestQuery::table("cloud_installment_reminders").build(), *token, *row);
  if (!inserted) return command_error(inserted.error());
  if (auto refreshed = refresh_local_installment_plan(*app, *token, call->business_id, input->plan_id); !refreshed) {
    return command_error(refreshed.error());
  }
  return command_ok(Json(nullptr));
}

CommandResult cmd_plan_info_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  return plan_answer(newest_plan_info_request(*app, *token, plan_id));
}

CommandResult cmd_create_plan_info_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& plan_id = text_arg_at(args, 0);
  const auto valid_days = args.at(1).get<std::int64_t>();
  const auto min_guarantors = args.at(2).get<std::int64_t>();
  auto call = plan_of_open_business(*app, plan_id);
  if (!call) return command_error(call.error());
  if (valid_days < 1 || valid_days > 90) return command_error("Open for 1 to 90 days.");
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // Only the newest request is shown: an older one left open would be a live link to the
  // borrower's identity details that nobody can see or cancel.
  if (auto closed = cancel_open_plan_info_requests(*app, *token, plan_id); !closed) return command_error(closed.error());
  auto made = send_cloud_call(*app, "POST", RestQuery::rpc("create_installment_info_request").build(), *token,
                              Json{{"p_plan_id", plan_id},
                                   {"p_valid_days", valid_days},
                                   {"p_min_guarantors", plan_info_guarantors(min_guarantors)}});
  if (!made) return command_error(made.error());
  return plan_answer(newest_plan_info_request(*app, *token, plan_id));
}

CommandResult cmd_cancel_plan_info_request(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& request_id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Installments);
  if (!business) return command_error(business.error());
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  // The request must belong to a plan of the open business kept here.
  auto found = send_cloud_call(
      *app, "GET",
      RestQuery::table("cloud_installment_info_requests").select("plan_id").eq("id", request_id).limit(1).build(),
      *token, Json(nullptr));
  if (!found) return command_error(found.error());
  const Json first = found->is_array() && !found->empty() ? (*found)[0] : Json(nullptr);
  const auto plan_id = first.is_object() ? json_string(first, "plan_id") : std::nullopt;
  if (!plan_id) return command_error("That request is not here.");
  auto local = local_plan_of(*app, *business, *plan_id);
  if (!local) return command_error(local.error());
  if (!*local) return command_error("That request is not here.");
  auto cancelled = send_cloud_call(*app, "POST", RestQuery::rpc("cancel_installment_info_request").build(), *token,
                                   Json{{"p_request_id", request_id}});
  if (!cancelled) return command_error(cancelled.error());
  return command_ok(Json(nullptr));
}

CommandResult cmd_plan_analytics(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Analytics);
  if (!business) return command_error(business.error());
  auto figures = [&] {
    auto reader = read_db(*app->store);
    const std::string today = today_in_zone(business_timezone(*reader, *business));
    return query_plan_analytics(*reader, *business, text_arg_at(args, 0), text_arg_at(args, 1), today);
  }();
  if (!figures) return command_error(figures.error().text);
  return command_ok(write_plan_analytics(*figures));
}

}  // namespace pos
