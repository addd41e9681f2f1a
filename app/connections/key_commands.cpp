// Keys with which outside assistants (through the cloud's assistant service) and other software
// reach the business. Assistant keys are made by the cloud; API keys are drawn here and only their
// digest and first characters are stored, the whole text reaching the page once.
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/connections/connection_commands.hpp"
#include "app/connections/connection_rules.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/setup_access.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/json/row_read.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kApiKeyColumns = "id,name,key_prefix,permissions,is_active,expires_at,last_used_at,created_at";
constexpr std::size_t kApiKeyShownPrefix = 12;

CloudResult<std::string> api_key_path(const SetupAccess& access, std::string_view id) {
  return RestQuery::table("api_keys").eq("business_id", access.business_id).eq("id", id).build();
}

}  // namespace

CommandResult cmd_create_ai_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string name(trim_ws(text_arg_at(args, 0)));
  const Json& scopes = args.at(1);
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  if (name.empty()) return command_error("A key needs a name: which assistant it is for.");
  Json sent = Json::array({"read"});
  for (const auto& scope : scopes) {
    if (!scope.is_string() || !assistant_scope(scope.get_ref<const std::string&>())) {
      return command_error("That is not something an assistant can be let do.");
    }
    sent.push_back(scope);
  }
  const Json expires = text_or_null(optional_text_arg(args, 2));
  const Json asked = {
      {"p_business_id", access->business_id}, {"p_name", name}, {"p_scopes", sent}, {"p_expires_at", expires}};
  // The cloud draws the secret and answers it once. An attempt whose answer was lost made a key
  // whose secret nobody holds: its retry finds that key (a live key of this name that was not
  // there before), revokes it and makes another, so one live key stands and its secret is shown.
  const auto live_keys = [&] {
    return cloud_id_rows(*app, access->token,
                         RestQuery::table("mcp_api_keys")
                             .select("id,name,created_at")
                             .eq("business_id", access->business_id)
                             .eq("name", name)
                             .is_null("revoked_at")
                             .order("created_at", true)
                             .limit(5)
                             .build());
  };
  const auto create = [&] { return cloud_rpc(*app->cloud, access->token, "create_mcp_api_key", asked); };
  std::optional<std::string> unshown;
  const auto found = [&](const Json& row) {
    unshown = row.value("id", std::string());
    return Json(nullptr);
  };
  const std::string retry_key = "ai key " + dump_json(asked);
  auto answer = send_making_call(*app, retry_key, create, live_keys, found);
  if (answer && unshown) {
    auto revoked = setup_rpc(*app, access->token, "revoke_mcp_api_key", Json{{"p_key_id", *unshown}}, true);
    if (!revoked) return command_error(std::move(revoked.error()));
    unshown.reset();
    answer = send_making_call(*app, retry_key, create, live_keys, found);
    if (answer && unshown) {
      return command_error("The key was made but its secret was lost on the way: revoke it and make another.");
    }
  }
  if (!answer) return command_error(std::move(answer.error()));
  const Json made = answer->is_array() ? (answer->empty() ? Json(nullptr) : (*answer)[0]) : *answer;
  const auto key = made.is_object() ? made.find("api_key") : made.end();
  if (!made.is_object() || key == made.end() || !key->is_string()) {
    return command_error("The cloud did not return a key.");
  }
  return command_ok(made);
}

CommandResult cmd_ai_keys(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  // Every key ever made stays a row, revoked ones too: read past the cloud's row cap.
  auto keys = cloud_all_rows(*app, access->token,
                             RestQuery::table("mcp_api_keys")
                                 .select("id,name,key_prefix,scopes,expires_at,revoked_at,last_used_at,last_used_ip,"
                                         "created_at,oauth_client_id")
                                 .eq("business_id", access->business_id)
                                 .order("created_at", true)
                                 .build());
  if (!keys) return command_error(std::move(keys.error()));
  // The 20 newest uses on purpose: the page shows no more.
  auto activity = cloud_rows(*app, access->token,
                             RestQuery::table("mcp_audit_log")
                                 .select("id,tool,ok,error,record_type,record_id,created_at,key_id")
                                 .eq("business_id", access->business_id)
                                 .order("created_at", true)
                                 .limit(20)
                                 .build());
  if (!activity) return command_error(std::move(activity.error()));
  Json answer = Json::object();
  answer["keys"] = Json(std::move(*keys));
  answer["activity"] = Json(std::move(*activity));
  return command_ok(answer);
}

CommandResult cmd_revoke_ai_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  // The procedure takes the key's id alone: only a key of the open business is passed to it.
  auto ours = business_row(*app, access->token, "mcp_api_keys", access->business_id, id, "id");
  if (!ours) return command_error(std::move(ours.error()));
  if (!*ours) return command_error("That key is not here.");
  auto revoked = setup_rpc(*app, access->token, "revoke_mcp_api_key", Json{{"p_key_id", id}}, true);
  if (!revoked) return command_error(std::move(revoked.error()));
  return command_ok(Json(nullptr));
}

CommandResult cmd_create_api_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string name(trim_ws(text_arg_at(args, 0)));
  const Json& permissions = args.at(1);
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  if (name.empty()) return command_error("A key needs a name: what it is for.");
  if (permissions.empty()) return command_error("Pick what the key may do.");
  for (const auto& permission : permissions) {
    if (!permission.is_string() || !api_key_permission(permission.get_ref<const std::string&>())) {
      return command_error("Pick what the key may do.");
    }
  }
  const Json expires = text_or_null(optional_text_arg(args, 2));
  // Each attempt draws a new secret. The retry of one whose answer was lost looks for that
  // attempt's key by the id made here first; found, it answers that key's secret, kept in memory
  // beside the id (never in the store: a secret is not kept in the clear) until the attempt is
  // settled, instead of making a second key. A restart in between forgets the secret: the key it
  // belonged to is withdrawn and another made, so one live key is left and its secret answered.
  const std::string asked = access->business_id + " " + name + " " + permissions.dump() + " " + expires.dump();
  const std::string kept_secret = std::string(UnconfirmedWrites::kInMemoryOnly) + "api key secret " + asked;
  std::optional<std::string> secret;
  const auto make_key = [&]() {
    return insert_row_for(
        *app, access->token, "api_keys", asked,
        [&]() -> Gate<Json> {
          auto drawn = new_api_key_text();
          if (!drawn) return std::unexpected(std::move(drawn.error()));
          secret = std::move(*drawn);
          return Json{{"business_id", access->business_id},
                      {"name", name},
                      {"key_hash", api_key_hash(*secret)},
                      {"key_prefix", secret->substr(0, kApiKeyShownPrefix)},
                      {"permissions", permissions},
                      {"expires_at", expires},
                      {"is_active", true}};
        },
        kApiKeyColumns);
  };
  auto saved = make_key();
  if (saved && !secret) secret = app->cloud->unconfirmed.id_for(kept_secret);
  if (saved && !secret && saved->is_array() && !saved->empty() && (*saved)[0].is_object()) {
    // Found the key an attempt before a restart made, its secret gone with that run.
    const std::string lost = (*saved)[0].value("id", std::string());
    if (lost.empty()) return command_error("The cloud did not save the key.");
    auto withdrawn = send_cloud_call(*app, "PATCH", api_key_path(*access, lost), access->token, Json{{"is_active", false}});
    if (!withdrawn) return command_error(std::move(withdrawn.error()));
    saved = make_key();
  }
  if (!saved) {
    if (secret && saved.error() == kRecordingNotConfirmed) {
      app->cloud->unconfirmed.remember(kept_secret, *secret);
    } else {
      app->cloud->unconfirmed.forget(kept_secret);
    }
    return command_error(std::move(saved.error()));
  }
  app->cloud->unconfirmed.forget(kept_secret);
  if (!saved->is_array() || saved->empty()) return command_error("The cloud did not save the key.");
  if (!secret) return command_error("The key was made but its secret is no longer here: revoke it and make another.");
  Json answer = Json::object();
  answer["key"] = (*saved)[0];
  answer["secret"] = std::move(*secret);
  return command_ok(answer);
}

CommandResult cmd_api_keys(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto rows = cloud_all_rows(*app, access->token,
                             RestQuery::table("api_keys")
                                 .select(kApiKeyColumns)
                                 .eq("business_id", access->business_id)
                                 .order("created_at", true)
                                 .build());
  if (!rows) return command_error(std::move(rows.error()));
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_revoke_api_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto done = send_cloud_call(*app, "PATCH", api_key_path(*access, text_arg_at(args, 0)), access->token,
                              Json{{"is_active", false}});
  if (!done) return command_error(std::move(done.error()));
  return command_ok(Json(nullptr));
}

CommandResult cmd_delete_api_key(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto access = require_setup_access(*app);
  if (!access) return command_error(std::move(access.error()));
  auto done = send_cloud_call(*app, "DELETE", api_key_path(*access, text_arg_at(args, 0)), access->token, Json(nullptr));
  if (!done) return command_error(std::move(done.error()));
  return command_ok(Json(nullptr));
}

}  // namespace pos
