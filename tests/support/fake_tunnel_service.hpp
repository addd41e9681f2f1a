#pragma once
// The cloud's local-shop tunnel service on a FakeCloud: "register" hands out a fresh registration
// (token and key counted, easy to look for), the same one again for a "request" key it has seen
// (without one, a fresh site each time), "send-code" takes the e-mail, "domain" keeps the shop's
// custom domain and "status" tells its certificate. Every body is kept; an action's answer
// can be scripted, or held as a slow hosted service would hold it.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace pos::test {

class FakeTunnelService {
 public:
  explicit FakeTunnelService(FakeCloud& cloud);
  ~FakeTunnelService();  // lets every held request go
  FakeTunnelService(const FakeTunnelService&) = delete;
  FakeTunnelService& operator=(const FakeTunnelService&) = delete;

  // The bodies received, oldest first; only those of `action` when one is given.
  std::vector<Json> bodies(const std::string& action = "") const;
  // Every later request of `action` is answered with `reply` (none: the service's own answer).
  void script(const std::string& action, std::optional<FakeReply> reply);
  // What "status" says of the certificate ("pending" until set).
  void set_ssl(const std::string& ssl);
  // Every later request of `action` waits, unanswered, until `release`.
  void hold(const std::string& action);
  void release();
  // The requests waiting now; `wait_held` waits (up to `limit`) until `n` are.
  std::size_t held() const;
  bool wait_held(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The registration the last "register" handed out.
  std::optional<Json> last_registration() const;
  // The custom domains the site of `key` holds (one at most while "domain" sets it).
  std::vector<std::string> domains_of(const std::string& key) const;
  // How many sites "register" made.
  int sites() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pos::test
