/*
 * Turns account-page requests into cloud calls and answers with what the cloud or the local store
 * then holds. The commands that need a user check the session, fetch an access token and only then
 * send, and each failure returns at once as a command error. A name change goes to the cloud first
 * and is copied from its answer into the local profiles row, from which the auth state is then
 * loaded. Deleting the account adds a register check before the call and a read-back for lost
 * answers, and signs the device out last.
 */
#include "app/account/account_profile.hpp"

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/account/account_support.hpp"
#include "app/account/password_sign_in.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/auth/tokens.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/store/row_writes.hpp"
#include "core/till/register_session.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kProfileSignInFirst = "Sign in first.";

}  // namespace

std::string utc_text_shortest(TimePoint t) {
  using namespace std::chrono;
  // Works in whole nanoseconds, so the fraction below is an exact integer and its trailing zeros
  // can be tested by remainder.
  const auto ns = time_point_cast<nanoseconds>(t);
  auto secs = time_point_cast<seconds>(ns);
  auto frac = ns - secs;
  // The cast to seconds cuts toward zero, so a time before 1970 leaves a negative fraction.
  // Borrowing one second repairs it: -0.25 s gives secs 0 and frac -0.25 s, which becomes secs -1
  // and frac 0.75 s, printed as 23:59:59.750.
  if (frac.count() < 0) {
    secs -= seconds(1);
    frac += seconds(1);
  }
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  // gmtime_r fills the caller's own tm, so threads formatting times at once share no buffer.
  gmtime_r(&tt, &tm);
  std::string fraction;
  const auto n = frac.count();
  // Picks the shortest of the four widths that loses nothing. 250,000,000 ns divides by a million
  // and gives ".250"; 1,500,000 ns divides only by a thousand and gives ".001500"; 1 ns gives
  // ".000000001"; 0 gives no fraction at all.
  if (n % 1'000'000 == 0) {
    if (n != 0) fraction = fmt::format(".{:03}", n / 1'000'000);
  } else if (n % 1'000 == 0) {
    fraction = fmt::format(".{:06}", n / 1'000);
  } else {
    fraction = fmt::format(".{:09}", n);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, fraction);
}

CommandResult cmd_set_my_name(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto session = current_session(*app);
  if (!session) return command_error(std::string(kProfileSignInFirst));
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const std::string user = session_user_id(*session);
  // Trimmed before the empty check, so a name of blanks alone is refused and outer blanks are not
  // stored.
  const std::string name(trim_ws(text_arg_at(args, 0)));
  if (name.empty()) return command_error("Type a name.");
  // The name is written in two cloud places, the user's metadata and the profiles row. If this
  // first write fails, the command ends before the profiles row is touched.
  if (auto meta = send_cloud_call(*app, "PUT", std::string("/auth/v1/user"), *token,
                                    Json{{"data", {{"full_name", name}}}});
      !meta) {
    return command_error(meta.error());
  }
  // "return=representation" asks for the changed rows back, so the local copy is written from what
  // the cloud stored and not from what was typed.
  auto answer = send_cloud_call(*app, "PATCH", RestQuery::table("profiles").eq("id", user).build(), *token,
                                  Json{{"full_name", name}, {"updated_at", utc_text_shortest(clock().now())}},
                                  "return=representation");
  if (!answer) return command_error(answer.error());
  // An answer without a row object leaves the local store as it was. The lock lasts only for this
  // block and is released before load_profile runs.
  if (answer->is_array() && !answer->empty() && (*answer)[0].is_object()) {
    auto guard = lock_db(*app->store);
    if (auto applied = apply_cloud_row(*guard, "profiles", (*answer)[0]); !applied) {
      return command_error(applied.error().text);
    }
  }
  auto state = load_profile(*app);
  if (!state) return command_error(state.error());
  return auth_state_response(*state);
}

CommandResult cmd_product_news(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  const auto session = current_session(*app);
  if (!session) return command_error(std::string(kProfileSignInFirst));
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto answer = send_cloud_call(
      *app, "GET",
      RestQuery::table("account_email_preferences").eq("user_id", session_user_id(*session)).select("product_news").build(),
      *token, Json(nullptr));
  if (!answer) return command_error(answer.error());
  // On unless the user turned it off.
  bool on = true;
  // The answer is a list of rows. An empty list, or a row whose value is missing or not a boolean,
  // leaves the default in place, so a user without a stored choice reads as on.
  if (answer->is_array() && !answer->empty() && (*answer)[0].is_object()) {
    const Json& row = (*answer)[0];
    if (auto it = row.find("product_news"); it != row.end() && it->is_boolean()) on = it->get<bool>();
  }
  return command_ok(Json(on));
}

CommandResult cmd_set_product_news(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const bool on = args.at(0).get<bool>();
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto answer = send_cloud_call(*app, "POST", RestQuery::rpc("set_my_product_news").build(), *token,
                                  Json{{"p_on", on}});
  if (!answer) return command_error(answer.error());
  // The cloud's boolean wins over the requested one; any other kind of answer falls back to the
  // value just sent.
  return command_ok(Json(answer->is_boolean() ? answer->get<bool>() : on));
}

CommandResult cmd_delete_my_account(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Outer blanks are forgiven but case is not: " DELETE ACCOUNT " passes and "delete account" is
  // refused.
  if (trim_ws(text_arg_at(args, 0)) != "DELETE ACCOUNT") return command_error("Type DELETE ACCOUNT to confirm.");
  // Checked before anything is sent. A register state that cannot be read also stops the deletion,
  // and the store lock ends with this block, so it is not held during the cloud calls. With no
  // business open there is no register to check.
  if (auto business = app->business_id()) {
    auto guard = lock_db(*app->store);
    auto open = current_register_session(*guard, *business);
    if (!open) return command_error(open.error().text);
    if (*open) return command_error("The register is open. Close it (cash-up) before deleting the account.");
  }
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  const auto session = current_session(*app);
  if (!session) return command_error(std::string(kProfileSignInFirst));
  // After a lost answer the account may be gone already: the sign-in service then no longer knows
  // the user its still valid token names, and the retry answers done instead of an error.
  const auto gone = [&]() -> CloudResult<RecordingReadBack> {
    // Asks for the user the token names. A 2xx answer means the account still exists, so the
    // deletion has not happened; only "user_not_found" with 403 or 404 counts as done. Everything
    // else stays an error, because an outage must not pass for a deleted account.
    auto req = cloud_request(*app->cloud, "GET", "/auth/v1/user", *token);
    req.reading();
    auto res = req.send();
    if (!res) return std::unexpected(res.error());
    if (res->status >= 200 && res->status <= 299) return RecordingReadBack{};
    // The is_object test has to come before value(), which throws on other kinds of JSON. A
    // missing error_code yields null and compares unequal.
    const Json body = json_or_null(res->body);
    const bool no_user = (res->status == 403 || res->status == 404) && body.is_object() &&
                         body.value("error_code", Json()) == "user_not_found";
    if (no_user) return RecordingReadBack{true, Json(nullptr)};
    return std::unexpected(CloudError::api(cloud_error_body(res->status, res->body)));
  };
  // The attempt is named by user id, so a repeat by the same user carries the same name and
  // another user's attempt a different one.
  const RecordingRetry retry = recording_retry(*app, "delete account " + session_user_id(*session));
  if (auto deleted = send_recording_call(*app, "POST", RestQuery::rpc("delete_user_account").build(), *token,
                                         Json::object(), {}, gone, &retry);
      !deleted) {
    return command_error(deleted.error());
  }
  log_info(kAccountLog, "account deleted");
  // Reached only once the deletion is confirmed, by its answer or by the read-back, so a failed
  // deletion leaves this device signed in.
  if (auto out = sign_out_device(*app); !out) return command_error(out.error());
  return command_ok(Json(nullptr));
}

}  // namespace pos
