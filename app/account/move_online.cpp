#include "app/account/move_online.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/account/account_support.hpp"
#include "app/account/businesses_here.hpp"
#include "app/records/result_records.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/sync_link.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/business/new_business.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/text/cleaning.hpp"
#include "core/books/local_business.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The answer of a code sent again after a send whose answer was lost: two texts may arrive.
constexpr std::string_view kNewPhoneCodeSent =
    "A new code was sent. If two texts arrive, use the newest: the code sent before it no longer counts.";

// The business on its way online, by id, as plain text.
constexpr std::string_view kMoveOnlineKey = "move_online";

CommandResult auth_answer(const App& app) {
  auto auth = load_profile(app);
  if (!auth) return command_error(auth.error());
  return command_ok(write_auth_state(*auth));
}

// The same for `business`, the open business as the command read it once.
CommandResult auth_answer_of(const App& app, const std::string& business) {
  auto auth = load_profile_of(app, business);
  if (!auth) return command_error(auth.error());
  return command_ok(write_auth_state(*auth));
}

// The adopt procedure's refusal as the user reads it: the first code found in the failure's
// sentence names the sentence; any other sentence stands.
std::string adopt_failure_text(std::string sentence) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kCodes = {{
      {"SLUG_TAKEN", "That store address is someone else's. Choose another."},
      {"PHONE_NOT_VERIFIED", "Verify the business's phone number with the code we text it."},
      {"BUSINESS_EXISTS", "This business is already online under another account."},
  }};
  for (const auto& [code, text] : kCodes) {
    if (sentence.find(code) != std::string::npos) return std::string(code) + ": " + std::string(text);
  }
  return sentence;
}

}  // namespace

CommandResult cmd_phone_status(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string phone = international_phone_number(text_arg_at(args, 0));
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const auto session = current_session(*app);
  if (!session) return command_error("Sign in first.");
  // The user id comes from our own session, yet it is encoded like any value put in a query.
  const std::string path = "/rest/v1/cloud_verified_phones?select=phone&user_id=eq." +
                           percent_encode_text(session_user_id(*session)) + "&phone=eq." + percent_encode_text(phone);
  auto answer = send_cloud_json(cloud_request(*app->cloud, "GET", path, *token));
  if (!answer) return command_error(cloud_error_message(answer.error()));
  const bool verified = answer->is_array() && !answer->empty();
  return std::string(write_phone_status(PhoneStatus{phone, verified}));
}

CommandResult cmd_send_phone_code(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string phone = international_phone_number(text_arg_at(args, 0));
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const auto text_or_json_null = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
  auto req = cloud_request(*app->cloud, "POST", "/functions/v1/retail-send-onboarding-otp", *token);
  req.json(Json{{"phone", phone},
                {"email", text_or_json_null(optional_text_arg(args, 1))},
                {"businessName", text_or_json_null(optional_text_arg(args, 2))}});
  // A code sent again is a new code: the page's "send again" asks for just that. Nothing says
  // whether a send whose answer was lost texted one, so its retry sends and says which one counts.
  auto sent = send_unrecorded_call(*app, "phone code " + phone, [&] { return send_cloud_json(req); });
  if (!sent) return command_error(std::move(sent.error()));
  if (!sent->after_lost_answer) return command_ok(sent->answer);
  Json answer = sent->answer.is_object() ? std::move(sent->answer) : Json::object();
  answer["notice"] = std::string(kNewPhoneCodeSent);
  return command_ok(answer);
}

CommandResult cmd_verify_phone_code(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string phone = international_phone_number(text_arg_at(args, 0));
  const std::string code(trim_ws(text_arg_at(args, 1)));
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const auto session = current_session(*app);
  if (!session) return command_error("Sign in first.");
  // A code is used once: after a lost answer, the number in the user's verified phones says it
  // was taken, so the retry is not refused for a code already spent.
  const std::string verified_path = "/rest/v1/cloud_verified_phones?select=phone&user_id=eq." +
                                    percent_encode_text(session_user_id(*session)) + "&phone=eq." +
                                    percent_encode_text(phone);
  // Kept by the number alone: the code is a secret, and any code's retry reads the same row back.
  const RecordingRetry retry = recording_retry(*app, "verify phone " + phone);
  auto answer = send_recording_call(
      *app, "POST", std::string("/functions/v1/retail-verify-onboarding-otp"), *token,
      Json{{"phone", phone}, {"code", code}}, {},
      [&]() -> CloudResult<RecordingReadBack> {
        auto rows = send_cloud_json(cloud_request(*app->cloud, "GET", verified_path, *token));
        if (!rows) return std::unexpected(rows.error());
        const bool held = rows->is_array() && !rows->empty();
        return RecordingReadBack{held, held ? Json{{"verified", true}} : Json(nullptr)};
      },
      &retry);
  if (!answer) return command_error(std::move(answer.error()));
  const bool verified = answer->is_object() && answer->contains("verified") && (*answer)["verified"].is_boolean() &&
                        (*answer)["verified"].get<bool>();
  if (!verified) return command_error("That code didn't work. Check it and try again.");
  return std::string(write_phone_status(PhoneStatus{phone, true}));
}

CommandResult cmd_begin_move_online(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  {
    auto guard = lock_db(*app->store);
    auto local = is_local_business(*guard, *business);
    if (!local) return command_error(local.error().text);
    if (!*local) return command_error("This business is already online.");
  }
  {
    auto guard = lock_db(*app->store);
    if (auto set = meta_set(*guard, kMoveOnlineKey, *business); !set) return command_error(set.error().text);
  }
  return auth_answer_of(*app, *business);
}

CommandResult cmd_move_online(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  std::string business_id;
  {
    auto guard = lock_db(*app->store);
    auto marked = meta_get(*guard, kMoveOnlineKey);
    if (!marked) return command_error(marked.error().text);
    if (!*marked) return command_error("No business is on its way online.");
    business_id = std::move(**marked);
  }
  const auto session = current_session(*app);
  if (!session) return command_error("Sign in or create an account first.");
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  if (auto slug = optional_text_arg(args, 0); slug && !is_blank(*slug)) {
    const std::string trimmed(trim_ws(*slug));
    if (auto problem = store_slug_problem(trimmed)) return command_error("Store address: " + *problem);
    auto guard = lock_db(*app->store);
    if (auto merged = merge_row_local(*guard, "businesses", business_id, Json{{"store_slug", trimmed}}); !merged) {
      return command_error(merged.error().text);
    }
  }
  LocalBusinessRows rows;
  {
    auto guard = lock_db(*app->store);
    auto read = local_business_row(*guard, business_id);
    if (!read) return command_error(read.error().text);
    rows = std::move(*read);
  }
  Json listed = Json::array();
  for (auto& [table, row] : rows.rows) listed.push_back(Json{{"table", table}, {"row", std::move(row)}});
  // The owner's membership as the cloud made it: the PIN set here goes onto it and the row made
  // here goes, so this till holds one row for the owner, whatever order their ids sort in.
  const std::string user_id = session_user_id(*session);
  auto owner_query = RestQuery::table("business_members")
                         .select("*")
                         .eq("business_id", business_id)
                         .eq("user_id", user_id)
                         .order("id")
                         .limit(1)
                         .build();
  if (!owner_query) return command_error(cloud_error_message(owner_query.error()));
  // The business keeps its id: after a lost answer, the owner's membership of it in the cloud
  // says it was taken, and the retry of such an attempt looks before it sends again.
  const RecordingRetry retry = recording_retry(*app, "adopt business " + business_id);
  auto answer = send_recording_call(
      *app, "POST", std::string("/rest/v1/rpc/adopt_local_business"), *token,
      Json{{"p_business", std::move(rows.business)}, {"p_rows", std::move(listed)}}, {},
      [&]() -> CloudResult<RecordingReadBack> {
        auto owner = send_cloud_json(cloud_request(*app->cloud, "GET", *owner_query, *token));
        if (!owner) return std::unexpected(owner.error());
        const bool held = owner->is_array() && !owner->empty();
        return RecordingReadBack{held, held ? Json(business_id) : Json(nullptr)};
      },
      &retry);
  if (!answer) return command_error(adopt_failure_text(std::move(answer.error())));
  if (!answer->is_string()) return command_error("The cloud did not say which business it took.");
  if (answer->get_ref<const std::string&>() != business_id) {
    return command_error("The cloud took a different business than this one.");
  }
  auto owner_rows = send_cloud_json(cloud_request(*app->cloud, "GET", *owner_query, *token));
  if (!owner_rows) return command_error(cloud_failure_sentence(owner_rows.error()));
  std::optional<Json> cloud_owner;
  if (owner_rows->is_array() && !owner_rows->empty() && (*owner_rows)[0].is_object()) cloud_owner = (*owner_rows)[0];
  std::int64_t changed = 0;
  {
    auto guard = lock_db(*app->store);
    auto swapped = settle_moved_business(*guard, business_id, user_id, cloud_owner);
    if (!swapped) return command_error(swapped.error().text);
    changed = *swapped;
  }
  {
    auto guard = lock_db(*app->store);
    if (auto gone = meta_delete(*guard, kMoveOnlineKey); !gone) return command_error(gone.error().text);
  }
  log_info(kAccountLog, "moved online business={} rows={}", business_id, changed);
  if (app->sync_link) (void)app->sync_link->pull_business_list();
  if (auto opened = open_business_here(*app, business_id); !opened) return command_error(opened.error());
  // The lock screen stays as it was: only the PIN or a new sign-in opens it.
  app_request_full_sync(*app);
  return auth_answer(*app);
}

CommandResult cmd_cancel_move_online(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  std::optional<std::string> marked;
  {
    auto guard = lock_db(*app->store);
    auto read = meta_get(*guard, kMoveOnlineKey);
    if (!read) return command_error(read.error().text);
    marked = std::move(*read);
    if (auto gone = meta_delete(*guard, kMoveOnlineKey); !gone) return command_error(gone.error().text);
  }
  if (current_session(*app)) sign_out_cloud(*app->cloud);
  if (marked) {
    bool local = false;
    {
      auto guard = lock_db(*app->store);
      auto asked = is_local_business(*guard, *marked);
      local = asked && *asked;
    }
    if (local) {
      if (auto opened = open_business_here(*app, *marked); !opened) return command_error(opened.error());
    }
  }
  return auth_answer(*app);
}

CommandResult cmd_check_store_slug(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& slug = text_arg_at(args, 0);
  if (auto problem = store_slug_problem(slug)) return command_ok(Json{{"problem", *problem}});
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto req = cloud_request(*app->cloud, "POST", "/rest/v1/rpc/store_slug_available", *token);
  req.reading().json(Json{{"p_slug", slug}});
  auto answer = send_cloud_json(req);
  if (!answer) return command_error(cloud_error_message(answer.error()));
  const bool free = answer->is_boolean() && answer->get<bool>();
  return command_ok(Json{{"problem", free ? Json(nullptr) : Json("That address is taken. Pick another.")}});
}

}  // namespace pos
