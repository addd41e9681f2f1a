#pragma once
// FakeCloud configured from outside for business creation and uploads: the tables a new business
// writes, the scripted procedures and functions of the sequence, and a multipart reader for the
// public upload function.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace pos::test {

struct FormPartSeen {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string value;
};

// The parts of a multipart/form-data request as it went out, or none when the body does not
// read as one (missing boundary, a part without its blank line, no closing delimiter).
std::optional<std::vector<FormPartSeen>> read_multipart(const HttpRequest& request);

// The client's HTTP client with every request kept as sent (the test server parses form bodies
// itself, so a form's wire form is checked here).
class RecordingHttpClient : public HttpClient {
 public:
  explicit RecordingHttpClient(std::shared_ptr<HttpClient> inner) : inner_(std::move(inner)) {}
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override;
  std::vector<HttpRequest> sent() const;
  // The requests whose address contains `part`.
  std::vector<HttpRequest> sent_to(std::string_view part) const;

 private:
  std::shared_ptr<HttpClient> inner_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> sent_;
};

// What the scripted calls received, in arrival order.
struct BusinessCalls {
  std::mutex mutex;
  std::vector<Json> created;        // p_business of create_business_with_owner
  std::vector<std::string> seeded;  // "seed_default_coa:<id>", "seed_demo_products:<id>"
  std::vector<Json> notified;       // retail-notify-new-business bodies
  std::vector<Json> emails;         // retail-send-notification-email bodies
  int uploads = 0;
};

// Creates every table a new business writes (empty) and scripts the procedures and functions of
// the sequence. create_business_with_owner answers `business_id` and stores the row under it.
// The upload function answers "https://cdn.test/upload-<n>" (n counting from 1).
std::shared_ptr<BusinessCalls> serve_business_creation(FakeCloud& cloud, std::string business_id = "biz-1");

// The cloud side of onboarding and of moving a device-only business online:
// - "retail-send-onboarding-otp" texts `code` to the phone (answers {"sent": true}); a later
//   "retail-verify-onboarding-otp" with that code adds the caller's row to cloud_verified_phones
//   and answers {"verified": true}, any other code 400 "Invalid code";
// - "store_slug_available": true unless a business has that store address;
// - "adopt_local_business": refuses with 400 and a message holding BUSINESS_EXISTS (a business of
//   that id is here), SLUG_TAKEN (another business has its store address) or PHONE_NOT_VERIFIED
//   (the business's phone is not among the caller's verified phones); else stores the business
//   under the caller as owner with its owner's membership ("0-owner-<id>", an id that sorts before
//   any made on the computer) and every row it was sent, and answers its id.
void serve_onboarding(FakeCloud& cloud, std::string code = "123456");

}  // namespace pos::test
