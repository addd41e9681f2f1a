#pragma once
// The cloud's payment-links server function on a FakeCloud, with small real effects on its two
// tables: "create" adds a link (with a slug unless told otherwise) and answers it, "list-payments"
// answers the link's payments, "set-active" and "soft-delete" change the link, "approve-payment"
// marks a waiting payment paid or failed. An answer can be scripted per action; the bodies sent
// stay in the cloud's request log.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace pos::test {

inline constexpr const char* kPaymentLinksPath = "/functions/v1/retail-payment-links";

class FakePaymentLinks {
 public:
  // Makes the two tables (empty) and answers the function.
  explicit FakePaymentLinks(FakeCloud& cloud);

  // The next call of `action` answers `reply` in place of its effect.
  void script(const std::string& action, FakeReply reply);
  // Links made from now on carry no slug.
  void make_without_slug(bool on);
  // The data bodies sent, oldest first (of one action when `action` is not empty).
  std::vector<Json> bodies(const std::string& action = "") const;

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::vector<FakeReply>> scripted;
    bool no_slug = false;
    int made = 0;
  };
  FakeCloud& cloud_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pos::test
