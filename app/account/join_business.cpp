#include "app/account/join_business.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/account/password_sign_in.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/sync_link.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A non-empty text `message` of an object answer.
std::optional<std::string> redeem_message(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto m = json_str(answer, "message");
  if (!m || m->empty()) return std::nullopt;
  return std::string(*m);
}

}  // namespace

std::optional<std::string> newly_joined_business(const std::vector<std::string>& known,
                                                 const std::vector<std::string>& refreshed) {
  if (refreshed.empty()) return std::nullopt;
  if (known.empty()) return refreshed.front();
  for (const auto& id : refreshed) {
    if (std::find(known.begin(), known.end(), id) == known.end()) return id;
  }
  return std::nullopt;
}

CommandResult cmd_redeem_access_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string key(trim_ws(text_arg_at(args, 0)));
  if (key.empty()) return command_error("Enter the access key.");
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  std::vector<std::string> known;
  {
    auto guard = lock_db(*app->store);
    auto rows = select_rows(*guard, "businesses", "1=1", {}, "id", kEveryRow, 0);
    if (!rows) return command_error(rows.error().text);
    for (const auto& row : *rows) {
      if (auto id = json_str(row, "id")) known.emplace_back(*id);
    }
  }
  const auto session = current_session(*app);
  if (!session) return command_error("Sign in first.");
  // A key makes a membership once: after a lost answer (or a stop before it came), a business in
  // the user's list now and not in it before the first attempt is the one the key let in. The list
  // before is kept with the attempt, since what this computer holds may have caught up since. The
  // attempt is kept by the user, not the key: the key is a secret, and whichever key the retry
  // carries, a business joined since the first attempt is that attempt's.
  auto answer = send_making_call(
      *app, "redeem key for " + session_user_id(*session),
      [&] { return cloud_rpc_keeping_status(*app->cloud, *token, "redeem_business_key", Json{{"key_text", key}}); },
      [&]() -> CloudResult<std::vector<Json>> {
        if (!app->sync_link) return std::unexpected(CloudError::other(std::string(kListNotFetched)));
        auto listed = app->sync_link->pull_business_list();
        if (!listed) return std::unexpected(listed.error());
        std::vector<Json> rows;
        for (const auto& id : *listed) rows.push_back(Json{{"id", id}});
        return rows;
      },
      [](const Json&) { return Json{{"success", true}}; }, true);
  if (!answer) return command_error(std::move(answer.error()));
  const bool accepted = answer->is_object() && answer->contains("success") && (*answer)["success"] == Json(true);
  auto message = redeem_message(*answer);
  if (!accepted) return command_error(message.value_or("That key could not be used."));
  if (!app->sync_link) return command_error(std::string(kListNotFetched));
  auto refreshed = app->sync_link->pull_business_list();
  if (!refreshed) return command_error(cloud_error_message(refreshed.error()));
  auto state = finish_sign_in(*app, newly_joined_business(known, *refreshed));
  if (!state) return command_error(state.error());
  OrderedJson out = OrderedJson::object();
  out["message"] = message.value_or("Successfully joined the business.");
  out["auth"] = write_auth_state(*state);
  return command_ok(out);
}

}  // namespace pos
