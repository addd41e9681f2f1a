/*
 * Answers the payment-links function from two tables kept on the fake cloud. A call first takes a
 * scripted reply waiting for its action; without one, the action's branch reads or edits the rows
 * and answers. The scripts, the slug switch and the link counter sit in one state behind a mutex,
 * shared by the handler and the test's own calls. The handler reaches the cloud through `this`, so
 * the object must live, unmoved, for as long as the cloud may call it.
 */
#include "tests/support/fake_payment_links.hpp"

#include <nlohmann/json.hpp>

namespace pos::test {
namespace {

// A refusal keeps status 200 and names its reason in "error", so a caller has to read the body to
// notice it.
FakeReply refused(const std::string& text) { return FakeReply{200, Json{{"error", text}}}; }

bool of_business(const Json& row, const Json& data, const char* key, const char* data_key) {
  return row.value("business_id", "") == data.value("business_id", "") && row.value(key, "") == data.value(data_key, "");
}

}  // namespace

FakePaymentLinks::FakePaymentLinks(FakeCloud& cloud) : cloud_(cloud) {
  cloud_.put_rows("cloud_payment_links", {});
  cloud_.put_rows("cloud_payment_link_payments", {});
  cloud_.on_function("retail-payment-links", [this, state = state_](const FakeRequest& req) -> FakeReply {
    Json data = req.json();
    const std::string action = data.is_object() ? data.value("action", "") : "";
    {
      std::lock_guard lock(state->mutex);
      auto it = state->scripted.find(action);
      if (it != state->scripted.end() && !it->second.empty()) {
        // Replies leave from the front, one a call: with two scripted for "create", the third
        // "create" makes a link again.
        FakeReply reply = std::move(it->second.front());
        it->second.erase(it->second.begin());
        return reply;
      }
    }
    if (action == "create") {
      Json link = data;
      link.erase("action");
      int n = 0;
      bool no_slug = false;
      {
        std::lock_guard lock(state->mutex);
        // Counted under the lock so that no two links share a number; the first is "link-1" with
        // slug "pay1". Links without a slug use up a number too.
        n = ++state->made;
        no_slug = state->no_slug;
      }
      link["id"] = "link-" + std::to_string(n);
      if (!no_slug) link["slug"] = "pay" + std::to_string(n);
      link["created_at"] = cloud_.stamp();
      link["deleted_at"] = nullptr;
      if (!link.contains("is_active")) link["is_active"] = true;
      cloud_.put_rows("cloud_payment_links", {link});
      return FakeReply{200, Json{{"data", link}}};
    }
    if (action == "list-payments") {
      Json payments = Json::array();
      for (const auto& p : cloud_.rows("cloud_payment_link_payments")) {
        if (of_business(p, data, "link_id", "link_id")) payments.push_back(p);
      }
      return FakeReply{200, Json{{"data", payments}}};
    }
    if (action == "set-active" || action == "soft-delete") {
      bool found = false;
      const std::string now = cloud_.stamp();  // before the table's lock is taken
      cloud_.edit_rows("cloud_payment_links", [&](std::vector<Json>& rows) {
        for (auto& r : rows) {
          if (!of_business(r, data, "id", "link_id")) continue;
          found = true;
          if (action == "set-active") r["is_active"] = data.value("is_active", false);
          else r["deleted_at"] = now;
        }
      });
      if (!found) return refused("Link not found");
      return FakeReply{200, Json{{"success", true}, {"data", {{"id", data.value("link_id", "")}}}}};
    }
    if (action == "approve-payment") {
      bool found = false;
      cloud_.edit_rows("cloud_payment_link_payments", [&](std::vector<Json>& rows) {
        for (auto& r : rows) {
          // Only a waiting payment matches, so approving the same one twice is refused the second
          // time.
          if (!of_business(r, data, "id", "payment_id") || r.value("status", "") != "pending_review") continue;
          found = true;
          const bool approve = data.value("approve", false);
          r["status"] = approve ? "paid" : "failed";
          // An override counts only on approval; a rejected payment keeps its amount.
          if (approve && data.contains("amount_override")) r["amount"] = data["amount_override"];
        }
      });
      if (!found) return refused("This payment is not waiting for review");
      return FakeReply{200, Json{{"success", true}}};
    }
    return refused("Unknown action");
  });
}

void FakePaymentLinks::script(const std::string& action, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->scripted[action].push_back(std::move(reply));
}

void FakePaymentLinks::make_without_slug(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->no_slug = on;
}

std::vector<Json> FakePaymentLinks::bodies(const std::string& action) const {
  std::vector<Json> out;
  for (const auto& r : cloud_.requests_to(kPaymentLinksPath, "POST")) {
    Json body = r.json();
    // A body that is not an object is listed only when no action is asked for.
    if (action.empty() || (body.is_object() && body.value("action", "") == action)) out.push_back(std::move(body));
  }
  return out;
}

}  // namespace pos::test
