#pragma once
// The program's HTTP client seam: one request in, one answer or one transport failure out.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pos {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // A body read piece by piece while it is sent (large files): fills up to `max` bytes and gives
  // how many, 0 at the end. Used in place of `body` when set; `body_length` is then sent as the
  // Content-Length.
  std::function<std::size_t(char* buffer, std::size_t max)> body_source;
  std::optional<std::uint64_t> body_length;
  std::chrono::milliseconds timeout{60000};          // the whole request, to the end of the body
  std::chrono::milliseconds connect_timeout{8000};
  // Stops reading an answer whose body grows past this many bytes (a Transport failure).
  std::optional<std::size_t> max_body;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

struct HttpError {
  // Refused: no connection could be made (refused, no route, name not found); Timeout: the time
  // ran out; Transport: any other failure once connected (TLS, an empty or cut-short answer).
  enum class Kind { InvalidUrl, Refused, Transport, Timeout };
  Kind kind = Kind::Transport;
  std::string message;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual std::expected<HttpResponse, HttpError> send(const HttpRequest& request) = 0;
};

// Addresses the program may call: https anywhere, plain http only to this computer (tests and
// local services). Anything else, including a malformed address, is refused.
bool url_allowed(std::string_view url);

// The libcurl client: no redirects followed, TLS verified, never verbose (it would print the
// Authorization header). Refuses addresses `url_allowed` refuses.
std::shared_ptr<HttpClient> make_http_client(std::string user_agent = {}, HttpHeaders default_headers = {});

}  // namespace pos
