#include "app/solar/solar_assist.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "cloud/business/web_app.hpp"

namespace pos {

CloudResult<Json> post_solar_assist(const CloudClient& client, std::string_view token, std::string_view base,
                                    std::string_view path, const Json& body) {
  while (base.ends_with('/')) base.remove_suffix(1);
  // The token must not travel in the clear or to a host other than the web app's.
  if (!is_usable_web_app_base(base)) return std::unexpected(CloudError::other("the web app address is not an https address"));
  auto req = plain_request(client, "POST", std::string(base) + std::string(path));
  req.header("Authorization", "Bearer " + std::string(token));
  // The assistant reads a drawing or a bill and keeps nothing: a call that gets no answer is a read.
  req.reading().json(body);
  auto res = req.send();
  if (!res) return std::unexpected(res.error());
  const std::string text = lossy_utf8(res->body);
  Json answer = json_or_null(text);
  if (answer.is_object()) {
    // The service's own words, even an empty text, and even on a success status.
    if (auto it = answer.find("error"); it != answer.end() && it->is_string()) {
      return std::unexpected(CloudError::api(it->get<std::string>()));
    }
  }
  if (res->status >= 200 && res->status <= 299) return answer;
  return std::unexpected(CloudError::api(cloud_error_body(res->status, text)));
}

}  // namespace pos
