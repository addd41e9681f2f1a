/*
 * Records HTTP requests on their way to an inner client, reads multipart bodies back into parts,
 * and scripts two backend flows on a FakeCloud. Business creation logs its calls in a shared
 * object and gives the new business a fixed id. Onboarding keeps its state in the cloud's tables:
 * the code check writes a verified-phone row, and adoption is refused until that row exists for
 * the same user and phone. The handlers hold the cloud by reference.
 */
#include "tests/support/fake_cloud_business.hpp"

#include <nlohmann/json.hpp>

namespace pos::test {
namespace {

// The leading "; " in the marker keeps a search for name from matching inside filename="a.png".
// The value ends at the next quote, with no unescaping; an empty value is returned as empty text,
// while an absent key or an unclosed quote gives nullopt.
std::optional<std::string> disposition_value(const std::string& header, const std::string& key) {
  const std::string marker = "; " + key + "=\"";
  auto at = header.find(marker);
  if (at == std::string::npos) return std::nullopt;
  at += marker.size();
  auto end = header.find('"', at);
  if (end == std::string::npos) return std::nullopt;
  return header.substr(at, end - at);
}

}  // namespace

// Logged before forwarding, so a request that fails is in the log too. The lock is released before
// the inner call, so a slow request does not hold up readers of the log.
std::expected<HttpResponse, HttpError> RecordingHttpClient::send(const HttpRequest& request) {
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(request);
  }
  return inner_->send(request);
}

std::vector<HttpRequest> RecordingHttpClient::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// Matches the text anywhere in the URL, the query included, and searches the copy that sent() made
// under the lock.
std::vector<HttpRequest> RecordingHttpClient::sent_to(std::string_view part) const {
  std::vector<HttpRequest> out;
  for (auto& r : sent()) {
    if (r.url.find(part) != std::string::npos) out.push_back(r);
  }
  return out;
}

// Strict on purpose of comparison: a missing boundary, an unknown part header, an unfinished part
// or bytes after the closing delimiter give nullopt for the whole body, never a partial list.
std::optional<std::vector<FormPartSeen>> read_multipart(const HttpRequest& request) {
  std::string type;
  for (const auto& [name, value] : request.headers) {
    if (name == "Content-Type") type = value;
  }
  const std::string prefix = "multipart/form-data; boundary=";
  if (!type.starts_with(prefix)) return std::nullopt;
  const std::string delimiter = "--" + type.substr(prefix.size());
  const std::string& body = request.body;
  if (!body.starts_with(delimiter + "\r\n")) return std::nullopt;
  std::vector<FormPartSeen> parts;
  // Just past the first delimiter and its line break: with boundary X the delimiter is "--X", so
  // the first header starts at 5.
  std::size_t at = delimiter.size() + 2;
  for (;;) {
    const auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return std::nullopt;
    FormPartSeen part;
    std::size_t line = at;
    while (line < head_end) {
      auto eol = body.find("\r\n", line);
      if (eol == std::string::npos || eol > head_end) eol = head_end;
      const std::string header = body.substr(line, eol - line);
      if (header.starts_with("Content-Disposition: form-data")) {
        part.name = disposition_value(header, "name").value_or("");
        part.file_name = disposition_value(header, "filename");
      } else if (header.starts_with("Content-Type: ")) {
        part.content_type = header.substr(14);
      } else {
        return std::nullopt;
      }
      // The last header line ends at head_end itself, so this step goes past it and ends the loop.
      line = eol + 2;
    }
    // The line break before a delimiter belongs to the delimiter, not to the value. The search
    // starts right after the blank line, so an empty value is found with length 0.
    const auto next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) return std::nullopt;
    part.value = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    at = next + 2 + delimiter.size();
    // After a delimiter, "--" and a line break at the very end of the body close the form; a line
    // break alone starts another part.
    if (body.compare(at, 4, "--\r\n") == 0 && at + 4 == body.size()) return parts;
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
  }
}

std::shared_ptr<BusinessCalls> serve_business_creation(FakeCloud& cloud, std::string business_id) {
  for (const char* table : {"businesses", "business_members", "cloud_bank_accounts", "cloud_mobile_wallets",
                            "cloud_settings", "cloud_inventory_locations", "cloud_service_areas",
                            "cloud_shipping_profiles", "cloud_delivery_options", "cloud_categories", "cloud_taxes",
                            "cloud_products"}) {
    cloud.put_rows(table, {});
  }
  auto calls = std::make_shared<BusinessCalls>();
  cloud.on_rpc("create_business_with_owner", [&cloud, calls, business_id](const FakeRequest& r) {
    Json row = r.json()["p_business"];
    {
      std::lock_guard lock(calls->mutex);
      // Logged before the id is set, so the log shows the business as the caller sent it.
      calls->created.push_back(row);
    }
    row["id"] = business_id;
    cloud.put_rows("businesses", {row});
    return FakeReply{200, Json(business_id)};
  });
  for (const char* name : {"seed_default_coa", "seed_demo_products"}) {
    cloud.on_rpc(name, [calls, name = std::string(name)](const FakeRequest& r) {
      std::lock_guard lock(calls->mutex);
      // Both procedures share one list, which keeps their relative order, with entries such as
      // "seed_default_coa:b1". They write no rows here.
      calls->seeded.push_back(name + ":" + r.json().value("p_business_id", std::string()));
      return FakeReply{200, Json(nullptr)};
    });
  }
  cloud.on_function("retail-notify-new-business", [calls](const FakeRequest& r) {
    std::lock_guard lock(calls->mutex);
    calls->notified.push_back(r.json());
    return FakeReply{200, Json{{"ok", true}}};
  });
  cloud.on_function("retail-send-notification-email", [calls](const FakeRequest& r) {
    std::lock_guard lock(calls->mutex);
    calls->emails.push_back(r.json());
    return FakeReply{200, Json{{"sent", true}}};
  });
  cloud.on_function("zivavavede-upload-to-r2", [calls](const FakeRequest&) {
    std::lock_guard lock(calls->mutex);
    // The counter goes up under the lock, so uploads made side by side get different addresses.
    return FakeReply{200, Json{{"publicUrl", "https://cdn.test/upload-" + std::to_string(++calls->uploads)}}};
  });
  return calls;
}

void serve_onboarding(FakeCloud& cloud, std::string code) {
  for (const char* table : {"businesses", "business_members", "cloud_verified_phones", "cloud_inventory_locations",
                            "cloud_settings", "cloud_bank_accounts", "cloud_mobile_wallets"}) {
    cloud.put_rows(table, {});
  }
  // Handlers that need this take it by copy, because the local one is gone by the time they run.
  const auto any_row = [&cloud](const std::string& table, const std::function<bool(const Json&)>& match) {
    for (const auto& row : cloud.rows(table)) {
      if (match(row)) return true;
    }
    return false;
  };
  cloud.on_function("retail-send-onboarding-otp",
                    [](const FakeRequest&) { return FakeReply{200, Json{{"sent", true}}}; });
  cloud.on_function("retail-verify-onboarding-otp", [&cloud, code](const FakeRequest& r) {
    const Json body = r.json();
    if (body.value("code", std::string()) != code) return FakeReply{400, Json{{"message", "Invalid code"}}};
    const std::string phone = body.value("phone", std::string());
    // Ties the phone to the signed-in caller; adoption looks for both in one row. A wrong code has
    // returned by now and leaves no row.
    cloud.put_rows("cloud_verified_phones",
                   {Json{{"id", "vp-" + phone}, {"user_id", cloud.caller_of(r).value_or("")}, {"phone", phone}}});
    return FakeReply{200, Json{{"verified", true}}};
  });
  cloud.on_rpc("store_slug_available", [any_row](const FakeRequest& r) {
    const Json slug = r.json().value("p_slug", Json());
    return FakeReply{200, Json(!any_row("businesses", [&](const Json& b) { return b.value("store_slug", Json()) == slug; }))};
  });
  // The checks run in the order id, slug, phone, and the first that fails names the refusal.
  // Nothing is written until all three pass.
  cloud.on_rpc("adopt_local_business", [&cloud, any_row](const FakeRequest& r) {
    const Json body = r.json();
    Json business = body.value("p_business", Json::object());
    const std::string id = business.value("id", std::string());
    const std::string user = cloud.caller_of(r).value_or("");
    const auto refuse = [](std::string_view code) {
      return FakeReply{400, Json{{"message", std::string(code) + ": the business cannot be adopted"}}};
    };
    if (any_row("businesses", [&](const Json& b) { return b.value("id", std::string()) == id; })) {
      return refuse("BUSINESS_EXISTS");
    }
    const Json slug = business.value("store_slug", Json());
    // Two absent slugs compare equal as null, so without the is_string test a second business with
    // no slug would be refused as SLUG_TAKEN.
    if (slug.is_string() && any_row("businesses", [&](const Json& b) { return b.value("store_slug", Json()) == slug; })) {
      return refuse("SLUG_TAKEN");
    }
    const Json phone = business.value("phone", Json());
    // A phone verified by another user does not count. The phones are compared as JSON, so a
    // number never equals the same digits sent as text.
    if (!any_row("cloud_verified_phones",
                 [&](const Json& v) { return v.value("user_id", std::string()) == user && v.value("phone", Json()) == phone; })) {
      return refuse("PHONE_NOT_VERIFIED");
    }
    // The caller becomes the owner whatever owner_id the body carried.
    business["owner_id"] = user;
    cloud.put_rows("businesses", {business});
    // The owner's membership under an id of the cloud's own, which sorts before every id made on
    // the computer: a till that kept its own owner row beside it would find the cloud's first.
    cloud.put_rows("business_members",
                   {Json{{"id", "0-owner-" + id}, {"business_id", id}, {"user_id", user}, {"role", "owner"}}});
    // Each item names its own table, and its row goes in as sent, after the business and the
    // membership.
    for (const auto& item : body.value("p_rows", Json::array())) {
      cloud.put_rows(item.value("table", std::string()), {item.value("row", Json::object())});
    }
    return FakeReply{200, Json(id)};
  });
}

}  // namespace pos::test
