/*
 * Runs one blocking GET through libcurl and gathers the answer in memory. `streamed_get` checks
 * the scheme, sets up a fresh handle and hands curl three callbacks that share one
 * `StreamedTransfer` on its stack: one opens the socket, one reads the status line, one collects
 * the body. A callback that stops the transfer leaves a flag there, and the flags are read before
 * curl's own result code to choose the error kind.
 */
#include "app/update/streamed_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace pos {
namespace {

// Shared by the callbacks and `streamed_get` for one request. It holds plain pointers to the
// caller's request and the handle, which works because the transfer ends before `streamed_get`
// returns.
struct StreamedTransfer {
  const StreamedGet* request = nullptr;
  CURL* curl = nullptr;
  StreamedAnswer answer;
  bool too_large = false;
  bool address_refused = false;
};

// Curl calls this once per header line. It must return the full byte count, since any other value
// aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<StreamedTransfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line starts a new answer (a 100 Continue, say): keep the last one's reason.
  if (line.starts_with("HTTP/")) {
    // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". A
    // line without a second space gives an empty reason.
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    std::string reason = sp2 == std::string_view::npos ? std::string() : std::string(line.substr(sp2 + 1));
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    t->answer.reason = std::move(reason);
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<StreamedTransfer*>(user);
  const std::size_t n = size * count;
  const auto& r = *t->request;
  // Tested before appending, so the body never grows past the cap. With a cap of 10 and 8 bytes
  // held, a chunk of 4 stops the transfer, while a chunk of 2 is still taken.
  if (r.max_bytes && t->answer.body.size() + n > r.max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->answer.body.append(data, n);
  if (r.on_chunk) {
    // Curl reports -1 when the server announced no length; the callback then gets 0.
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    r.on_chunk(t->answer.body.size(), length > 0 ? static_cast<std::uint64_t>(length) : 0);
  }
  return n;
}

// Curl calls this after name lookup with the actual address, so the check sees where the
// connection goes and not just the host name.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<StreamedTransfer*>(user);
  if (t->request->allow_address && !t->request->allow_address(address->addr)) {
    // The flag is never cleared: once one address is refused the whole request ends as `Refused`,
    // even if curl goes on to another address of the host.
    t->address_refused = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

// Process-wide curl setup must run once; `call_once` makes threads that arrive together wait for
// it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<StreamedAnswer, StreamedError> streamed_get(const StreamedGet& request) {
  using Kind = StreamedError::Kind;
  // `https_only` wins over `http_any_host`. With `http_any_host` set but no `allow_address`, every
  // address is refused, because nothing would guard the connections.
  const bool scheme_ok = request.https_only    ? request.url.starts_with("https://")
                         : request.http_any_host ? (request.allow_address && (request.url.starts_with("http://") ||
                                                                               request.url.starts_with("https://")))
                                                 : url_allowed(request.url);
  if (!scheme_ok) {
    return std::unexpected(StreamedError{Kind::Refused, "this address may not be fetched: " + request.url});
  }
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(StreamedError{Kind::Transport, "the HTTP client could not be made"});
  StreamedTransfer t;
  t.request = &request;
  t.curl = curl.get();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // A redirect comes back as a plain 3xx answer, so the scheme check above covers the only address
  // that is asked for.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which do not mix with threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
  // This limit covers the whole transfer, body included, so large downloads need a long one;
  // connecting has its own limit of 8 seconds.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 8000L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  // A reused connection would skip the address check.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  // Through a proxy the check would see the proxy's address and the proxy would pick the target's:
  // a checked fetch always connects directly.
  if (request.allow_address) curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  // Curl keeps only the pointers to both lists, so they are freed after the transfer and not
  // before.
  curl_slist* resolve = nullptr;
  for (const auto& r : request.resolve) resolve = curl_slist_append(resolve, r.c_str());
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  // The flags come first: curl reports a stop by a callback as a general failure, which would
  // otherwise end up as `Transport`.
  if (t.too_large) return std::unexpected(StreamedError{Kind::TooLarge, "the answer is larger than allowed"});
  if (t.address_refused) {
    return std::unexpected(StreamedError{Kind::Refused, "the address resolves to a place that may not be fetched"});
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) return std::unexpected(StreamedError{Kind::Timeout, curl_easy_strerror(rc)});
  if (rc != CURLE_OK) return std::unexpected(StreamedError{Kind::Transport, curl_easy_strerror(rc)});
  // Any completed HTTP answer counts as success here, 404 and 500 included; callers judge the
  // status themselves.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.answer.status = static_cast<int>(status);
  return std::move(t.answer);
}

}  // namespace pos
