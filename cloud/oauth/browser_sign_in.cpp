/*
 * Signs a user in, or connects a provider, by sending the browser to the cloud and waiting for its
 * return on a local port. Both entry points start a RedirectListener first, since its port and
 * random values go into the address being asked for, and then move it into sign_in_with_provider.
 * That loop reads local connections until one asks for the callback path, trades the code it
 * brings together with the listener's verifier, and shows the browser the outcome. Challenge and
 * verifier must come from the same listener, so a listener serves one flow.
 */
#include "cloud/oauth/browser_sign_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cloud/auth/session.hpp"
#include "core/util/base64.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "core/util/sha256.hpp"

namespace pos {
namespace {

// Ends in a slash because the state is appended directly. The redirect address and the path the
// wait loop expects are both built from it, so they stay equal when it changes.
constexpr std::string_view kCallback = "/desktop/v1/oauth/callback/";

std::string errno_text() { return std::strerror(errno); }

bool known_provider(std::string_view p) { return p == "google" || p == "apple"; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quotes pass through unchanged, so the result fits between tags, as answer_page uses it, but not
// inside an attribute value.
std::string html_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Names and values are encoded separately, so an "&" inside a value can't split a pair: {"a",
// "b&c"} and {"d", "e f"} give "a=b%26c&d=e+f".
std::string query_of(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string q;
  for (const auto& [k, v] : pairs) {
    if (!q.empty()) q += '&';
    q += form_encode(k) + "=" + form_encode(v);
  }
  return q;
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL keeps a browser that has gone
// away from raising SIGPIPE, which by default would end the process; a failed send ends the
// writing unreported.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Time left on the process clock, so a test can move past the limit without waiting for it.
std::chrono::milliseconds remaining(TimePoint deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock().now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// How long one wait for the browser lasts before the clock is read again.
constexpr long long kBrowserPollSlice = 200;

// One connection to the listener while its request line comes in.
struct BrowserConnection {
  int fd = -1;
  std::string bytes;
  std::chrono::steady_clock::time_point last_seen;
};

// A connection that sends nothing for this long is closed; at most this many are held open at once
// (the oldest goes first); a request line longer than this is refused.
constexpr std::chrono::seconds kBrowserConnectionQuiet{10};
constexpr std::size_t kBrowserConnectionsMost = 32;
constexpr std::size_t kBrowserRequestMost = 16384;

constexpr std::string_view kCallbackNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

CloudResult<Tokens> trade_code(CloudClient& client, const std::string& code, const std::string& verifier,
                               std::chrono::milliseconds left) {
  auto req = cloud_request(client, "POST", "/auth/v1/token?grant_type=pkce");
  req.json(Json{{"auth_code", code}, {"code_verifier", verifier}});
  // The trade gets the shorter of the request's own timeout and the time left. With 5000 ms left
  // and a longer default it is 5000 ms; with nothing left it is 1 ms, never zero.
  req.request.timeout = std::min(req.request.timeout, std::max(left, std::chrono::milliseconds(1)));
  auto res = req.send();
  if (!res) return std::unexpected(res.error());
  const std::string body = lossy_utf8(res->body);
  if (res->status < 200 || res->status > 299) {
    return std::unexpected(strip_status_prefix(CloudError::api(cloud_error_body(res->status, body))));
  }
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(CloudError::other(parsed.error().message));
  return adopt_token_response(client, *parsed);
}

}  // namespace

RedirectListener::RedirectListener(RedirectListener&& o) noexcept { *this = std::move(o); }

// Closes the socket held so far, then leaves -1 in the source so that one object alone closes the
// descriptor. Without the self check, close() would lose the very socket being kept.
RedirectListener& RedirectListener::operator=(RedirectListener&& o) noexcept {
  if (this != &o) {
    close();
    fd = std::exchange(o.fd, -1);
    port = o.port;
    state = std::move(o.state);
    verifier = std::move(o.verifier);
    challenge = std::move(o.challenge);
    redirect_to = std::move(o.redirect_to);
  }
  return *this;
}

RedirectListener::~RedirectListener() { close(); }

// Setting -1 makes a second call do nothing. The flow relies on that: sign_in_with_provider closes
// the listener, and the destructor calls this again.
void RedirectListener::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

CloudError browser_error_text(std::string_view failure) {
  return CloudError::api("Could not open your web browser: " + std::string(failure));
}

// An id gives 32 digits once its dashes are out, so a state takes one id and a verifier two;
// resize cuts any surplus.
std::string random_hex(std::size_t n) {
  std::string out;
  while (out.size() < n) {
    for (char c : new_id()) {
      if (c != '-') out += c;
    }
  }
  out.resize(n);
  return out;
}

// The 32-byte digest encodes to 44 characters, the last one "=", so the challenge is 43 long. "+"
// and "/" are swapped for characters that need no escaping in an address.
std::string pkce_challenge(std::string_view verifier) {
  const Sha256Digest digest = sha256_digest(verifier);
  std::string b64 = base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  for (auto& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (b64.ends_with('=')) b64.pop_back();
  return b64;
}

std::string form_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a byte above 0x7F could otherwise be negative, and c >> 4 would
  // index before the table. "/" (0x2F) becomes "%2F".
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string decode_query_value(std::string_view raw) {
  // Bytes are gathered first and read as UTF-8 only at the end, because one character can span
  // several escapes: "%C3%A9" is a single "é".
  std::string bytes;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
               hex_value(raw[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, which is "/". A cut-off "%2" at the end, or "%zz", never
      // gets here and is kept as it stands.
      bytes += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return lossy_utf8(bytes);
}

std::string answer_page(std::string_view title, std::string_view message) {
  const std::string t = html_escape(title), m = html_escape(message);
  std::string page =
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>RADIDEV</title>\n<style>\n"
      ":root{color-scheme:light dark;--bg:#f6f7f9;--card:#fff;--text:#0f172a;--muted:#64748b}\n"
      "@media (prefers-color-scheme: dark){:root{--bg:#0b1120;--card:#111827;--text:#e5e7eb;--muted:#94a3b8}}\n"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:var(--bg);color:var(--text);font:16px/1.5 -apple-system,BlinkMacSystemFont,\"Segoe UI\",Roboto,"
      "sans-serif;padding:16px}\n"
      "main{background:var(--card);border-radius:16px;padding:32px 28px;max-width:380px;text-align:center;"
      "box-shadow:0 1px 2px rgba(0,0,0,.06),0 8px 24px rgba(0,0,0,.06)}\n"
      "h1{font-size:20px;margin:0 0 8px}\np{margin:0;color:var(--muted)}\n</style>\n</head>\n<body>\n<main>\n<h1>" +
      t + "</h1>\n<p>" + m + "</p>\n</main>\n</body>\n</html>\n";
  // The length must count bytes, which size() gives, not characters. The status is 200 for a
  // failed sign-in too; only the page's text tells the outcome.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + page;
}

CloudResult<RedirectListener> start_redirect_listener() {
  RedirectListener l;
  // Held by the listener from the start, so the early returns below close it through the
  // destructor.
  l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd < 0) return std::unexpected(CloudError::other(errno_text()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Loopback only, so other machines can't connect. Port 0 lets the kernel pick a free one, which
  // getsockname reads back before redirect_to is built.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(l.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(l.fd, 8) != 0) {
    return std::unexpected(CloudError::other(errno_text()));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(CloudError::other(errno_text()));
  }
  l.port = ntohs(addr.sin_port);
  l.state = random_hex(32);
  l.verifier = random_hex(64);
  l.challenge = pkce_challenge(l.verifier);
  l.redirect_to = "http://127.0.0.1:" + std::to_string(l.port) + std::string(kCallback) + l.state;
  return l;
}

// Owns the listener, so its port is closed on every way out. Each pass polls, drops quiet
// connections, reads the ready ones, accepts at most one more and then handles at most one
// finished request line. The state is part of the expected path, so comparing paths also checks
// the state; any other request gets a 404 and the wait goes on.
CloudResult<Tokens> sign_in_with_provider(RedirectListener listener, CloudClient& client, std::string_view ok_title,
                                          std::string_view bad_title, std::chrono::milliseconds wait) {
  const auto deadline = clock().now() + wait;
  const std::string expected_path = std::string(kCallback) + listener.state;
  const CloudError too_long = CloudError::api("It took too long; start again.");
  // Every connection is read side by side: one that sends nothing (a browser's early connection,
  // or any local process) never holds back the one that brings the browser back.
  std::vector<BrowserConnection> open;
  // Erasing moves later connections down one place, so loops that drop walk from the end.
  const auto drop = [&open](std::size_t i) {
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  const auto drop_all = [&] {
    while (!open.empty()) drop(open.size() - 1);
  };
  for (;;) {
    const auto left = remaining(deadline);
    if (left.count() == 0) {
      drop_all();
      return std::unexpected(too_long);
    }
    std::vector<pollfd> polled;
    // The listener takes slot 0, so connection i sits in slot i + 1 until something is dropped.
    polled.push_back(pollfd{listener.fd, POLLIN, 0});
    for (const auto& c : open) polled.push_back(pollfd{c.fd, POLLIN, 0});
    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::min<long long>(left.count(), kBrowserPollSlice)));
    // An interrupted poll is no failure: ready stays negative, no revents are used, and a later
    // pass polls again.
    if (ready < 0 && errno != EINTR) {
      drop_all();
      return std::unexpected(CloudError::other(errno_text()));
    }
    const auto now = std::chrono::steady_clock::now();
    // Newest last: a connection quiet for too long, or the oldest when too many are open, goes.
    for (std::size_t i = open.size(); i-- > 0;) {
      const bool readable = ready > 0 && (polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      if (!readable && now - open[i].last_seen > kBrowserConnectionQuiet) drop(i);
    }

    if (ready > 0) {
      for (std::size_t i = polled.size(); i-- > 1;) {
        if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        // Looked up by descriptor, because drops shift the positions in open against those in
        // polled.
        const auto at = std::find_if(open.begin(), open.end(), [&](const BrowserConnection& c) { return c.fd == polled[i].fd; });
        if (at == open.end()) continue;
        const auto index = static_cast<std::size_t>(at - open.begin());
        char buf[4096];
        // One recv for each readiness, so it doesn't wait for more; a long line is collected over
        // several passes. Zero means the other side closed, and what it sent is discarded.
        const ssize_t n = ::recv(at->fd, buf, sizeof buf, 0);
        if (n <= 0) {
          drop(index);
          continue;
        }
        at->bytes.append(buf, static_cast<std::size_t>(n));
        at->last_seen = now;
        // A request line longer than any callback's is no browser's return.
        if (at->bytes.find('\n') == std::string::npos && at->bytes.size() > kBrowserRequestMost) {
          write_all(at->fd, kCallbackNotFound);
          drop(index);
        }
      }
      if ((polled[0].revents & POLLIN) != 0) {
        // Accepting comes after the reads because the new descriptor may reuse the number of one
        // just closed, and would then match its old entry in polled. Appending keeps open in order
        // of arrival, so drop(0) takes the oldest.
        const int conn = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) {
          if (open.size() >= kBrowserConnectionsMost) drop(0);
          open.push_back(BrowserConnection{conn, {}, now});
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
          drop_all();
          return std::unexpected(CloudError::other(errno_text()));
        }
      }
    }
    // The first connection whose request line is in, in the order they came.
    const auto whole = std::find_if(open.begin(), open.end(),
                                    [](const BrowserConnection& c) { return c.bytes.find('\n') != std::string::npos; });
    if (whole == open.end()) continue;
    // Copied out because the erase invalidates `whole`. The descriptor leaves the list still open,
    // so drop_all no longer covers it and each path below closes it itself.
    const std::pair<int, std::string> request{whole->fd, whole->bytes.substr(0, whole->bytes.find('\n'))};
    open.erase(whole);  // answered below

    const int conn = request.first;
    const std::string text = lossy_utf8(request.second);
    std::string target;
    {
      // Takes the second word: "GET /a?b=1 HTTP/1.1" gives "/a?b=1". The method isn't looked at,
      // and a line of one word leaves target empty, which can't match the callback path.
      const auto first = text.find_first_not_of(" \t\r\n");
      const auto gap = first == std::string::npos ? std::string::npos : text.find_first_of(" \t\r\n", first);
      const auto begin = gap == std::string::npos ? std::string::npos : text.find_first_not_of(" \t\r\n", gap);
      if (begin != std::string::npos) target = text.substr(begin, text.find_first_of(" \t\r\n", begin) - begin);
    }
    const auto q = target.find('?');
    const std::string path = target.substr(0, q);
    const std::string query = q == std::string::npos ? std::string() : target.substr(q + 1);
    if (path != expected_path) {
      write_all(conn, kCallbackNotFound);
      ::close(conn);
      continue;
    }

    std::map<std::string, std::string> pairs;
    std::size_t start = 0;
    while (start <= query.size() && !query.empty()) {
      const auto amp = query.find('&', start);
      const std::string pair_text = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
      if (const auto eq = pair_text.find('='); eq != std::string::npos) {
        // Splits at the first "=", so later ones stay in the value. "code=a%2Fb&x" stores only
        // "code" as "a/b"; a repeated name keeps its last value, and names aren't decoded.
        pairs[pair_text.substr(0, eq)] = decode_query_value(std::string_view(pair_text).substr(eq + 1));
      }
      if (amp == std::string::npos) break;
      start = amp + 1;
    }

    CloudResult<Tokens> result = std::unexpected(CloudError::api("It was not completed."));
    // A code wins over any error beside it, and the description over the bare error name. With
    // none of them the text set above stands.
    if (auto code = pairs.find("code"); code != pairs.end()) {
      result = trade_code(client, code->second, listener.verifier, remaining(deadline));
    } else if (auto d = pairs.find("error_description"); d != pairs.end()) {
      result = std::unexpected(CloudError::api(d->second));
    } else if (auto e = pairs.find("error"); e != pairs.end()) {
      result = std::unexpected(CloudError::api(e->second));
    }
    // Built only after the trade, so the browser waits for its answer but is told the real
    // outcome.
    const std::string page = result ? answer_page(ok_title, "You can close this tab and go back to RADIDEV.")
                                    : answer_page(bad_title, cloud_error_message(result.error()));
    write_all(conn, page);
    ::shutdown(conn, SHUT_WR);
    ::close(conn);
    // A refusal or failed trade ends the flow too; another attempt needs a new listener.
    drop_all();
    listener.close();
    return result;
  }
}

CloudResult<Tokens> browser_sign_in(CloudClient& client, std::string_view provider, const BrowserOpener& open,
                                    std::chrono::milliseconds wait) {
  if (!known_provider(provider)) return std::unexpected(CloudError::api("Unknown sign-in provider."));
  auto listener = start_redirect_listener();
  if (!listener) return std::unexpected(listener.error());
  if (!url_allowed(client.base_url)) return std::unexpected(CloudError::other("the cloud address is not a web address"));
  // Only the challenge goes into the address; the verifier stays in the listener until trade_code
  // sends it with the code.
  const std::string address = client.base_url + "/auth/v1/authorize?" +
                              query_of({{"provider", provider},
                                        {"redirect_to", listener->redirect_to},
                                        {"code_challenge", listener->challenge},
                                        {"code_challenge_method", "s256"}});
  if (auto failed = open(address)) return std::unexpected(browser_error_text(*failed));
  return sign_in_with_provider(std::move(*listener), client, "You're signed in", "Sign-in didn't work", wait);
}

// Unlike browser_sign_in, this first asks the cloud for the address, in a request made with the
// user's access token, and opens the "url" from the JSON answer. The browser's return is then
// handled in the same way.
CloudResult<Tokens> browser_link(CloudClient& client, std::string_view provider, std::string_view access_token,
                                 const BrowserOpener& open, std::chrono::milliseconds wait) {
  if (!known_provider(provider)) return std::unexpected(CloudError::api("Unknown sign-in provider."));
  auto listener = start_redirect_listener();
  if (!listener) return std::unexpected(listener.error());
  const std::string path = "/auth/v1/user/identities/authorize?" +
                           query_of({{"provider", provider},
                                     {"redirect_to", listener->redirect_to},
                                     {"code_challenge", listener->challenge},
                                     {"code_challenge_method", "s256"},
                                     {"skip_http_redirect", "true"}});
  auto res = cloud_request(client, "GET", path, access_token).send();
  if (!res) return std::unexpected(res.error());
  const std::string body = lossy_utf8(res->body);
  // The refusal is shown with its status: the user may need it to tell the cases apart.
  if (res->status < 200 || res->status > 299) return std::unexpected(CloudError::api(cloud_error_body(res->status, body)));
  auto parsed = parse_json(body);
  if (!parsed) return std::unexpected(CloudError::other(parsed.error().message));
  // Tested in this order because [] by name throws on an array or a text.
  if (!parsed->is_object() || !parsed->contains("url") || !(*parsed)["url"].is_string()) {
    return std::unexpected(CloudError::api("The cloud gave no address to connect with."));
  }
  if (auto failed = open((*parsed)["url"].get<std::string>())) return std::unexpected(browser_error_text(*failed));
  return sign_in_with_provider(std::move(*listener), client, "Connected", "Connecting didn't work", wait);
}

}  // namespace pos
