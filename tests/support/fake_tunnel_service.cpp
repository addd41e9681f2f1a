/*
 * Plays the "local-shop-tunnel" function from one State, which the cloud's handler and the test's
 * own calls share under a single mutex. A request is recorded first, waits while its action is
 * held, then takes the scripted answer if there is one, and only after that reaches the built-in
 * actions. Holds and scripts therefore apply to unknown actions too.
 */
#include "tests/support/fake_tunnel_service.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <set>

namespace pos::test {

struct FakeTunnelService::State {
  mutable std::mutex mutex;
  // Signalled both ways: by the handler when a request starts or ends its wait, and by `release`
  // when the holds are lifted.
  mutable std::condition_variable changed;
  std::set<std::string> holding;
  std::size_t held = 0;
  std::vector<Json> bodies;
  std::map<std::string, FakeReply> scripted;
  std::optional<Json> registration;
  // Registrations by their "request" key; one made without a key is not kept here.
  std::map<std::string, Json> by_request;
  std::map<std::string, std::vector<std::string>> domains;  // by site key
  std::string ssl = "pending";
  int registered = 0;
};

FakeTunnelService::FakeTunnelService(FakeCloud& cloud) : state_(std::make_shared<State>()) {
  // The handler owns a share of the state, so a request still running after this object is
  // destroyed has valid memory to finish with.
  cloud.on_function("local-shop-tunnel", [state = state_](const FakeRequest& req) {
    const Json body = req.json();
    std::unique_lock lock(state->mutex);
    state->bodies.push_back(body);
    const std::string action = body.is_object() ? body.value("action", std::string()) : std::string();
    if (state->holding.contains(action)) {
      ++state->held;
      state->changed.notify_all();
      // Waiting gives up the mutex, so other requests and the test's calls go on meanwhile.
      state->changed.wait(lock, [&] { return !state->holding.contains(action); });
      --state->held;
      state->changed.notify_all();
    }
    // Looked up after the wait, so a script set while the request is held decides its answer. A
    // scripted "register" makes no site and leaves the last registration as it was.
    if (auto it = state->scripted.find(action); it != state->scripted.end()) return it->second;
    if (action == "register") {
      const std::string request = body.value("request", std::string());
      // A repeat gets the stored registration whatever slug it now sends: "r1" sent twice gives
      // "t-1" both times and counts one site.
      if (auto seen = state->by_request.find(request); !request.empty() && seen != state->by_request.end()) {
        state->registration = seen->second;
        return FakeReply{200, seen->second};
      }
      const int n = ++state->registered;
      std::string slug = body.value("slug", std::string());
      if (slug.empty()) slug = "shop";
      const std::string host = slug + ".shops.test";
      state->registration = Json{{"slug", slug},
                                 {"hostname", host},
                                 {"url", "https://" + host},
                                 {"token", "tunnel-token-" + std::to_string(n) + "-secret"},
                                 {"key", "shop-key-" + std::to_string(n) + "-secret"},
                                 {"tunnelId", "t-" + std::to_string(n)}};
      if (!request.empty()) state->by_request[request] = *state->registration;
      return FakeReply{200, *state->registration};
    }
    if (action == "send-code") return FakeReply{200, Json{{"sent", true}}};
    // The site's domain is set to the one given (none: taken off); a domain another site holds is
    // refused.
    if (action == "domain") {
      const std::string key = body.value("key", std::string());
      const Json given = body.value("domain", Json());
      // Other sites are checked before anything changes, so a 409 leaves this site's domain in
      // place. A site may send its own domain again.
      if (given.is_string()) {
        for (const auto& [other, held] : state->domains) {
          if (other != key && std::ranges::find(held, given.get<std::string>()) != held.end()) {
            return FakeReply{409, Json{{"error", "That domain is used by another shop."}}};
          }
        }
      }
      auto& held = state->domains[key];
      held.clear();
      if (given.is_string()) held.push_back(given.get<std::string>());
      return FakeReply{200, Json{{"ok", true}}};
    }
    if (action == "status") return FakeReply{200, Json{{"domainStatus", {{"ssl", state->ssl}}}}};
    return FakeReply{400, Json{{"error", "Unknown action"}}};
  });
}

// Without this, a held request would wait for ever, since nothing else could lift the hold.
FakeTunnelService::~FakeTunnelService() { release(); }

void FakeTunnelService::hold(const std::string& action) {
  std::lock_guard lock(state_->mutex);
  state_->holding.insert(action);
}

void FakeTunnelService::release() {
  std::lock_guard lock(state_->mutex);
  state_->holding.clear();
  state_->changed.notify_all();
}

std::size_t FakeTunnelService::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

// False when `limit` passes first. More than `n` waiting also counts, and a request that has left
// its wait no longer does.
bool FakeTunnelService::wait_held(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->held >= n; });
}

std::vector<Json> FakeTunnelService::bodies(const std::string& action) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Json> out;
  for (const auto& b : state_->bodies) {
    // A body that is not an object has no action to read, so it is listed only when no action is
    // given.
    if (action.empty() || (b.is_object() && b.value("action", std::string()) == action)) out.push_back(b);
  }
  return out;
}

void FakeTunnelService::script(const std::string& action, std::optional<FakeReply> reply) {
  std::lock_guard lock(state_->mutex);
  if (reply) {
    state_->scripted[action] = std::move(*reply);
  } else {
    state_->scripted.erase(action);
  }
}

void FakeTunnelService::set_ssl(const std::string& ssl) {
  std::lock_guard lock(state_->mutex);
  state_->ssl = ssl;
}

std::optional<Json> FakeTunnelService::last_registration() const {
  std::lock_guard lock(state_->mutex);
  return state_->registration;
}

std::vector<std::string> FakeTunnelService::domains_of(const std::string& key) const {
  std::lock_guard lock(state_->mutex);
  // Looked up with `find`, so asking about an unknown key adds no entry.
  const auto it = state_->domains.find(key);
  return it == state_->domains.end() ? std::vector<std::string>() : it->second;
}

int FakeTunnelService::sites() const {
  std::lock_guard lock(state_->mutex);
  return state_->registered;
}

}  // namespace pos::test
