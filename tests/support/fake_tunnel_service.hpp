#pragma once
// The cloud's local-shop tunnel service on a FakeCloud: "register" hands out a fresh registration
// (token and key counted, easy to look for), "send-code" takes the e-mail, "domain" keeps the
// shop's custom domain and "status" tells its certificate. Every body is kept; an action's answer
// can be scripted.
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

  // The bodies received, oldest first; only those of `action` when one is given.
  std::vector<Json> bodies(const std::string& action = "") const;
  // Every later request of `action` is answered with `reply` (none: the service's own answer).
  void script(const std::string& action, std::optional<FakeReply> reply);
  // What "status" says of the certificate ("pending" until set).
  void set_ssl(const std::string& ssl);
  // The registration the last "register" handed out.
  std::optional<Json> last_registration() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pos::test
