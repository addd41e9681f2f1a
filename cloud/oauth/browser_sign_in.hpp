#pragma once
// Browser sign-in with Google or Apple: a one-shot listener on 127.0.0.1 takes the provider's
// redirect, and the code is traded for a session with a PKCE (S256) verifier.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client/cloud_client.hpp"

namespace pos {

// Opens an address in the user's browser; the failure's text, or no value when it opened.
using BrowserOpener = std::function<std::optional<std::string>(const std::string& url)>;

inline constexpr std::chrono::seconds kBrowserWait{600};

// The error of a browser that could not be opened: "Could not open your web browser: " and the
// opener's text.
CloudError browser_error_text(std::string_view failure);

// The listening socket and the random values of one flow. Closes its socket when destroyed.
class RedirectListener {
 public:
  RedirectListener() = default;
  RedirectListener(RedirectListener&& o) noexcept;
  RedirectListener& operator=(RedirectListener&& o) noexcept;
  RedirectListener(const RedirectListener&) = delete;
  RedirectListener& operator=(const RedirectListener&) = delete;
  ~RedirectListener();
  void close();

  int fd = -1;
  std::uint16_t port = 0;
  std::string state;        // 32 hex digits
  std::string verifier;     // 64 hex digits
  std::string challenge;    // base64url(SHA-256(verifier)) without "="
  std::string redirect_to;  // http://127.0.0.1:<port>/desktop/v1/oauth/callback/<state>
};

// `n` lowercase hex digits from fresh version-4 UUIDs.
std::string random_hex(std::size_t n);
// base64url of SHA-256 of `verifier`, no padding.
std::string pkce_challenge(std::string_view verifier);

CloudResult<RedirectListener> start_redirect_listener();

// Waits (at most `wait` on the process clock) for the browser to come back on the callback path,
// trades the code and holds and keeps the new session; answers the browser with a small page
// either way.
CloudResult<Tokens> sign_in_with_provider(RedirectListener listener, CloudClient& client, std::string_view ok_title,
                                          std::string_view bad_title, std::chrono::milliseconds wait = kBrowserWait);

CloudResult<Tokens> browser_sign_in(CloudClient& client, std::string_view provider, const BrowserOpener& open,
                                    std::chrono::milliseconds wait = kBrowserWait);
CloudResult<Tokens> browser_link(CloudClient& client, std::string_view provider, std::string_view access_token,
                                 const BrowserOpener& open, std::chrono::milliseconds wait = kBrowserWait);

// The whole HTTP answer written to the browser.
std::string answer_page(std::string_view title, std::string_view message);
// "+" as space, %XX as a byte (other "%" kept), invalid UTF-8 replaced.
std::string decode_query_value(std::string_view raw);
// application/x-www-form-urlencoded: space as "+", unreserved kept, the rest %XX.
std::string form_encode(std::string_view value);

}  // namespace pos
