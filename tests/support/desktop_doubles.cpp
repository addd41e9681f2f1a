/*
 * Plays the browser's part in a sign-in. Opening an address records it and, when it carries
 * redirect_to, starts a thread that makes the round trip to the provider and back to the listener.
 * Tests set the behaviour before opening, call join(), then read the results; one mutex guards the
 * state shared with those threads.
 */
#include "tests/support/desktop_doubles.hpp"

#include "cloud/http/http_client.hpp"

namespace pos::test {

std::string url_query_value(const std::string& url, const std::string& name) {
  const auto q = url.find('?');
  if (q == std::string::npos) return {};
  const std::string rest = url.substr(q + 1);
  std::size_t start = 0;
  // For "a=1&redirect_to=x" the first pass ends at the ampersand at 3, and the second starts at 4
  // and matches. Comparing with the "=" included keeps a name from matching a longer one.
  while (start <= rest.size()) {
    const auto amp = rest.find('&', start);
    const std::string pair = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (pair.starts_with(name + "=")) return decode_query_value(pair.substr(name.size() + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return {};
}

BrowserDouble::BrowserDouble(std::vector<std::string> stray_paths) : stray_paths_(std::move(stray_paths)) {}

// The visit threads use this object's members, so they must end before it does.
BrowserDouble::~BrowserDouble() { join(); }

std::expected<void, std::string> BrowserDouble::open_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // Recorded before the failure check, so opened() lists failed attempts too.
  opened_.push_back(path.string());
  if (failure_) return std::unexpected(*failure_);
  return {};
}

std::expected<void, std::string> BrowserDouble::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  if (failure_) return std::unexpected(*failure_);
  // Only a sign-in address (one that names the listener) is visited; others are just kept.
  if (!stay_away_ && !url_query_value(url, "redirect_to").empty()) visits_.emplace_back([this, url] { visit(url); });
  return {};
}

BrowserOpener BrowserDouble::function() {
  // The result is inverted here: no value means success, a text is the error. The function holds
  // this, so the double must outlive it.
  return [this](const std::string& url) -> std::optional<std::string> {
    auto opened = open_url(url);
    if (opened) return std::nullopt;
    return opened.error();
  };
}

void BrowserDouble::cancel_with(std::string error, std::string description) {
  std::lock_guard lock(mutex_);
  cancel_ = std::make_pair(std::move(error), std::move(description));
}

void BrowserDouble::stay_away() {
  std::lock_guard lock(mutex_);
  stay_away_ = true;
}

void BrowserDouble::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

void BrowserDouble::join() {
  std::vector<std::thread> running;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it: visit() locks the same mutex, and joining
    // while holding it would deadlock.
    running.swap(visits_);
  }
  for (auto& t : running) {
    if (t.joinable()) t.join();
  }
}

std::vector<std::string> BrowserDouble::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::string BrowserDouble::page() const {
  std::lock_guard lock(mutex_);
  return page_;
}

std::vector<int> BrowserDouble::stray_statuses() const {
  std::lock_guard lock(mutex_);
  return stray_statuses_;
}

void BrowserDouble::visit(std::string url) {
  auto http = make_http_client();
  std::optional<std::pair<std::string, std::string>> cancel;
  std::vector<std::string> strays;
  {
    std::lock_guard lock(mutex_);
    cancel = cancel_;
    strays = stray_paths_;
  }
  // The linking answer's address and the sign-in address both name the listener in redirect_to.
  const std::string redirect_to = url_query_value(url, "redirect_to");
  for (const auto& path : strays) {
    auto r = http->send(HttpRequest{.url = redirect_to.substr(0, redirect_to.find("/desktop")) + path});
    std::lock_guard lock(mutex_);
    if (r) stray_statuses_.push_back(r->status);
  }
  std::string back;
  if (cancel) {
    // A refusal skips the provider's page altogether; the texts are encoded so that spaces or
    // ampersands in them survive the query.
    back = redirect_to + "?error=" + form_encode(cancel->first) + "&error_description=" + form_encode(cancel->second);
  } else {
    auto provider = http->send(HttpRequest{.url = url});
    // Without a redirect the listener is never called back, and page_ keeps its earlier value.
    if (!provider || provider->status != 302) return;
    back = provider->header("Location");
  }
  auto answer = http->send(HttpRequest{.url = back});
  std::lock_guard lock(mutex_);
  if (answer) page_ = answer->body;
}

}  // namespace pos::test
