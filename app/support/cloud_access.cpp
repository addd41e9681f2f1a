#include "app/support/cloud_access.hpp"

#include <nlohmann/json.hpp>

#include "app/support/sync_link.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "cloud/sync/push.hpp"
#include "core/numbering/local_series.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {
constexpr std::string_view kTarget = "radidev_pos::commands";
}  // namespace

Gate<std::string> cloud_access_token(const App& app) {
  if (!app_online(app)) {
    if (!app.sync_link || !app.sync_link->probe_cloud_health()) return std::unexpected(std::string(kNeedsInternet));
  }
  if (!app.cloud) return std::unexpected(cloud_error_message(CloudError::session_ended()));
  auto token = valid_access_token(*app.cloud);
  if (!token) return std::unexpected(cloud_error_message(token.error()));
  return std::move(*token);
}

Gate<Json> send_cloud_call(const App& app, std::string_view method, const CloudResult<std::string>& path,
                           std::string_view token, const Json& body, std::string_view prefer) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto req = cloud_request(*app.cloud, method, *path, token);
  if (!prefer.empty()) req.header("Prefer", prefer);
  if (!body.is_null()) req.json(body);
  auto answer = send_cloud_json(req);
  if (!answer) return std::unexpected(cloud_error_message(strip_status_prefix(answer.error())));
  return std::move(*answer);
}

namespace {
// No answer came: the cloud was out of reach, or the exchange broke off (a cut-short answer, a
// failed connection) with the transport's own text.
bool unanswered(const CloudError& e) {
  return e.kind == CloudError::Kind::Unreachable || e.kind == CloudError::Kind::Other;
}
}  // namespace

std::string cloud_failure_sentence(const CloudError& e) {
  if (unanswered(e)) return cloud_error_message(CloudError::unreachable());
  return cloud_error_message(strip_status_prefix(e));
}

Gate<Json> send_recording_call(const App& app, std::string_view method, const CloudResult<std::string>& path,
                               std::string_view token, const Json& body, std::string_view prefer,
                               const std::function<CloudResult<RecordingReadBack>()>& read_back) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto req = cloud_request(*app.cloud, method, *path, token);
  if (!prefer.empty()) req.header("Prefer", prefer);
  if (!body.is_null()) req.json(body);
  auto answer = send_cloud_json(req);
  if (answer) return std::move(*answer);
  // A refusal is an answer: nothing was recorded. Without an answer the request may have reached
  // the cloud and been applied, so what it holds decides.
  if (!unanswered(answer.error())) return std::unexpected(cloud_failure_sentence(answer.error()));
  auto found = read_back();
  if (!found) {
    log_warn(kTarget, "a recording call's answer was lost and the read after it failed: {}", *path);
    return std::unexpected(std::string(kRecordingNotConfirmed));
  }
  if (!found->recorded) return std::unexpected(cloud_failure_sentence(answer.error()));
  log_info(kTarget, "a recording call's answer was lost; the cloud holds it: {}", *path);
  return std::move(found->answer);
}

Gate<std::vector<Json>> cloud_rows(const App& app, std::string_view token, const CloudResult<std::string>& path) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto rows = setup_cloud_get(*app.cloud, token, *path);
  if (!rows) return std::unexpected(cloud_error_message(rows.error()));
  return std::move(*rows);
}

Gate<std::vector<Json>> cloud_all_rows(const App& app, std::string_view token, const CloudResult<std::string>& path) {
  if (!path) return std::unexpected(cloud_error_message(path.error()));
  auto rows = cloud_get_all_pages(*app.cloud, token, *path);
  if (!rows) return std::unexpected(cloud_failure_sentence(rows.error()));
  return std::move(*rows);
}

Gate<std::optional<Json>> business_row(const App& app, std::string_view token, std::string_view table,
                                       std::string_view business_id, std::string_view id, std::string_view columns) {
  auto rows = cloud_rows(app, token,
                         RestQuery::table(table).eq("business_id", business_id).eq("id", id).select(columns).limit(1).build());
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<Json>();
  return std::optional<Json>(std::move(rows->front()));
}

std::optional<std::string> cloud_document_number(const App& app, std::string_view procedure, const Json& args) {
  if (!app_online(app) || !app.cloud) return std::nullopt;
  auto token = valid_access_token(*app.cloud);
  if (!token) return std::nullopt;
  // The short limit of procedure calls: a cloud that takes the connection and never answers must
  // not keep a cashier waiting for the client's whole-request limit.
  auto answer = cloud_rpc_json(*app.cloud, procedure, args, *token);
  if (answer) {
    if (answer->is_string() && !answer->get_ref<const std::string&>().empty()) {
      return answer->get<std::string>();
    }
    log_warn(kTarget, "unexpected number from the cloud: {} rpc={}", dump_json(*answer), procedure);
    return std::nullopt;
  }
  if (answer.error().kind == CloudError::Kind::Unreachable) {
    if (app.sync_link) app.sync_link->set_connectivity(false);
    return std::nullopt;
  }
  log_warn(kTarget, "the cloud would not give a number: {} rpc={}", cloud_error_message(answer.error()), procedure);
  return std::nullopt;
}

Gate<std::string> document_number(const App& app, std::string_view business_id, std::string_view procedure,
                                  const Json& args, std::string_view series) {
  if (auto n = cloud_document_number(app, procedure, args)) return std::move(*n);
  auto guard = lock_db(*app.store);
  auto local = next_local_number(*guard, business_id, series);
  if (!local) return std::unexpected(local.error().text);
  return std::move(*local);
}

Gate<std::vector<Json>> cloud_rows_of_ids(
    const App& app, std::string_view token, const std::vector<std::string>& ids,
    const std::function<CloudResult<std::string>(const std::vector<std::string>&)>& path_of, bool one_row_each) {
  if (ids.empty()) return std::vector<Json>{};
  auto rows = read_rows_of_ids(cloud_page_reader(*app.cloud, std::string(token), false), ids, path_of, one_row_each);
  if (!rows) return std::unexpected(cloud_failure_sentence(rows.error()));
  return std::move(*rows);
}

}  // namespace pos
