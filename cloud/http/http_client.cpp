/*
 * Sends HTTP requests through libcurl and checks beforehand which addresses may be called. A send
 * passes url_allowed, sets up its own curl handle, lets the callbacks fill the response while curl
 * runs, and then releases the handle and header list before looking at the result. The client
 * object holds just the user agent and default headers, which a send reads but does not change.
 * Transport failures become HttpError values; a completed exchange is a response, whatever its
 * status.
 */
#include "cloud/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/core.h>

namespace pos {
namespace {

// Guards curl's global setup, which is meant to run once per process, however many clients are
// made.
std::once_flag curl_once;

bool iequals(std::string_view a, std::string_view b) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 0x7F can be as plain char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The host of a refused address, for its message: the rest (a signed upload address's signature,
// a user name and password) must not reach a text shown to the user or kept in a job row.
std::string refused_host(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "no host";
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // Without a closing bracket, find gives npos and adding 1 wraps it to 0, so the host is empty
    // and the message says "no host".
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  std::string out;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) break;
    out += c;
  }
  return out.empty() ? "no host" : out;
}

// What on_body needs for one transfer: where to append, and the largest size allowed, none meaning
// no limit. It does not own the body.
struct BodySink {
  std::string* body;
  std::optional<std::size_t> max;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  // Returning less than given makes curl stop the transfer with a write error.
  if (sink->max && sink->body->size() + size * n > *sink->max) return 0;
  sink->body->append(data, size * n);
  return size * n;
}

// Hands curl's buffer to the caller's source, which returns how many bytes it wrote; 0 tells curl
// that the body has ended.
size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* source = static_cast<std::function<std::size_t(char*, std::size_t)>*>(user);
  return (*source)(buffer, size * n);
}

// Called by curl once per header line. The full length is returned even for lines that are
// skipped, such as the blank one at the end, because a smaller number would make curl abort the
// transfer.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<HttpHeaders*>(user);
  std::string_view line(data, size * n);
  // A new status line (after an interim 100 Continue) starts the headers afresh.
  if (line.starts_with("HTTP/")) {
    headers->clear();
    return size * n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

// Codes not named here become Transport, among them the write error raised when a body grows past
// its limit.
HttpError::Kind error_kind(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_URL_MALFORMAT:
      return HttpError::Kind::InvalidUrl;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpError::Kind::Refused;
    default:
      return HttpError::Kind::Transport;
  }
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(std::string ua, HttpHeaders defaults) : user_agent_(std::move(ua)), defaults_(std::move(defaults)) {
    std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::expected<HttpResponse, HttpError> send(const HttpRequest& req) override {
    // The check comes before any curl setup, so a refused address causes no network traffic.
    if (!url_allowed(req.url)) {
      return std::unexpected(HttpError{HttpError::Kind::InvalidUrl, fmt::format("refused address: {}", refused_host(req.url))});
    }
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected(HttpError{HttpError::Kind::Transport, "the HTTP client could not start"});
    HttpResponse res;
    curl_slist* headers = nullptr;
    // curl copies each string into its list, so the temporaries may go at the end of the
    // statement.
    for (const auto& [k, v] : defaults_) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is handed back as a 3xx response. Following it would lead to an address that
    // url_allowed has not seen.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which do not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    if (!user_agent_.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
    // A copy, because READDATA takes a pointer that is not const while the request is const. It is
    // declared at this level so that it is still alive during the transfer.
    auto source = req.body_source;
    if (source) {
      // Streamed body: curl pulls it while sending, so a large file never sits in memory whole.
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(curl, CURLOPT_READDATA, &source);
      if (req.body_length) {
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*req.body_length));
      }
      // An upload is a PUT by default, so another method has to be named.
      if (req.method != "PUT") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      // A header name with nothing after the colon removes that header, so curl does not pause for
      // a "100 Continue" before sending the body.
      headers = curl_slist_append(headers, "Expect:");
    } else if (req.method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
      // curl keeps this pointer without copying, so the request's body must stay unchanged until
      // the transfer ends. The explicit size lets a body with zero bytes inside go out whole.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    BodySink sink{&res.body, req.max_body};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &res.headers);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The list may be freed only now: curl reads it during the transfer and does not take it over.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A body received in part is dropped along with the response when the transfer fails.
    if (rc != CURLE_OK) {
      return std::unexpected(HttpError{error_kind(rc), curl_easy_strerror(rc)});
    }
    res.status = static_cast<int>(status);
    return res;
  }

 private:
  std::string user_agent_;
  HttpHeaders defaults_;
};

}  // namespace

// The first match wins when a header is repeated. A missing header and one with an empty value
// both give the empty string.
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return {};
}

bool url_allowed(std::string_view url) {
  std::string_view rest;
  bool https = false;
  const auto l = lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  if (l.starts_with("https://")) {
    https = true;
    rest = url.substr(8);
  } else if (l.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  const auto end = rest.find_first_of("/?#");
  const auto authority = rest.substr(0, end);
  // Names and passwords before an "@" are refused even over https. An "@" in the path or query is
  // allowed, as the authority ends before it.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return false;
  }
  // Plain http goes on to the host test below and is accepted for this machine alone.
  if (https) return true;
  // Host without the port; a bracketed IPv6 literal keeps its brackets.
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // "[::1]:8080" becomes "[::1]"; the colons inside the brackets are why the port cannot simply
    // be cut at a colon.
    host = host.substr(0, host.find(']') + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  const auto h = lower(host);
  const bool ipv4_loopback =
      h.starts_with("127.") && h.find_first_not_of("0123456789.") == std::string::npos && std::count(h.begin(), h.end(), '.') == 3;
  return h == "localhost" || h == "[::1]" || ipv4_loopback;
}

std::shared_ptr<HttpClient> make_http_client(std::string user_agent, HttpHeaders default_headers) {
  return std::make_shared<CurlHttpClient>(std::move(user_agent), std::move(default_headers));
}

}  // namespace pos
