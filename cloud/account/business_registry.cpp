/*
 * Looks up businesses in the cloud registry by slug or by search text, checking the input before
 * any request is made. Both calls share one GET helper that turns an error status into the
 * caller's fallback, so a registry that refuses looks the same as one that found nothing. Other
 * failures still reach the caller as errors.
 */
#include "cloud/account/business_registry.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/oauth/browser_sign_in.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kRegistryLog = "pos_cloud::account";
constexpr std::string_view kRegistryPath = "/functions/v1/retail-business-directory";

// A slug stays one path segment: nothing in it can reach another address of the cloud.
bool registry_slug(std::string_view slug) {
  // The empty check is needed because all_of is true for an empty range. "reef-mart_2" passes;
  // "a/b" and ".." do not.
  return !slug.empty() && std::ranges::all_of(slug, [](char ch) { return ascii_alnum(ch) || ch == '-' || ch == '_'; });
}

// The registry's answer; an error status is logged with `what` and answers `fallback`.
CloudResult<Json> registry_get(const CloudClient& client, std::string_view token, const std::string& path,
                               std::string_view what, Json fallback) {
  auto answer = send_cloud_json(cloud_request(client, "GET", path, token));
  if (answer) return answer;
  // Only a refusal by status may become the fallback; a lost connection or an ended session must
  // stay visible to the caller.
  if (answer.error().kind != CloudError::Kind::Api) return std::unexpected(std::move(answer.error()));
  log_warn(kRegistryLog, "the business registry could not be {}: {}", what, cloud_error_log_text(answer.error()));
  return fallback;
}

}  // namespace

CloudResult<Json> registry_business_lookup(const CloudClient& client, std::string_view token, std::string_view slug) {
  if (!registry_slug(slug)) return Json(nullptr);
  auto answer = registry_get(client, token, std::string(kRegistryPath) + "/business/" + std::string(slug), "read",
                             Json(nullptr));
  if (!answer) return answer;
  // The null fallback also ends here, as it is not an object.
  if (!answer->is_object() || !answer->contains("business")) return Json(nullptr);
  return answer;
}

CloudResult<Json> registry_business_search(const CloudClient& client, std::string_view token, std::string_view query) {
  const std::string_view text = trim_ws(query);
  // Counts characters after trimming, not bytes: " é " is one character in two bytes, so it gives
  // [].
  if (utf8_char_count(text) < 2) return Json::array();
  // Encoding keeps an "&" or "=" typed in the search inside q, where it cannot add a parameter or
  // change the limit.
  const std::string path = std::string(kRegistryPath) + "/search?q=" + form_encode(text) + "&limit=10";
  auto answer = registry_get(client, token, path, "searched", Json::array());
  if (!answer) return answer;
  if (!answer->is_object()) return Json::array();
  const auto found = answer->find("businesses");
  if (found == answer->end()) return Json::array();
  return *found;
}

}  // namespace pos
