#include "app/solar/solar_commands.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/solar/solar_suite.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/auth/session.hpp"
#include "cloud/rest/cloud_calls.hpp"

namespace pos {
namespace {

// The suite's web app keeps the token it is given for a while: it gets one with at least this
// long left, wider than the margin of the program's own calls.
constexpr std::int64_t kSolarSessionMargin = 900;

}  // namespace

CommandResult cmd_solar_session(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  if (auto online = cloud_access_token(*app); !online) return command_error(online.error());
  auto kept = app->cloud->session.get();
  if (!kept) return command_error(cloud_error_message(CloudError::session_ended()));
  const auto since_epoch = solar_clock().now().time_since_epoch();
  const std::int64_t now = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  std::string token = kept->access_token;
  if (kept->expires_at <= now + kSolarSessionMargin) {
    auto fresh = refresh_session(*app->cloud, *kept);
    if (!fresh) return command_error(cloud_failure_sentence(fresh.error()));
    token = fresh->access_token;
  }
  // Maps are optional for the web app: without a key it simply shows no map.
  Json maps_key = nullptr;
  if (auto maps = google_maps_key(*app->cloud, token); maps && !maps->empty()) maps_key = *maps;
  OrderedJson answer = OrderedJson::object();
  answer["url"] = app->cloud->base_url;
  answer["key"] = app->cloud->anon_key;
  answer["accessToken"] = token;
  answer["businessId"] = *business;
  answer["mapsKey"] = maps_key;
  return command_ok(answer);
}

}  // namespace pos
