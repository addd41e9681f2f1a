#include "cloud/subscriptions/subscription_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "cloud/rest/cloud_calls.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/time/rfc3339.hpp"

namespace pos {
namespace {

constexpr std::string_view kRuleColumns =
    "invoice_days_before,grace_days,cancel_after_days,email_invoices,portal_allow_cancel,portal_allow_pause";

// A day count only when written as a whole number that fits 64 signed bits: 10.0, 1e1, "10",
// true and null are no value, so a sloppy page never saves a count it did not mean.
std::optional<std::int64_t> rule_day_count(const Json& settings, const char* key) {
  if (!settings.is_object()) return std::nullopt;
  const auto it = settings.find(key);
  if (it == settings.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

// A switch only when given as JSON true or false; "false" and 0 are no value.
std::optional<bool> rule_switch(const Json& settings, const char* key) {
  if (!settings.is_object()) return std::nullopt;
  const auto it = settings.find(key);
  if (it == settings.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The grace and cancellation days as they are stored: a missing grace takes its default, each
// value is brought into its bounds.
std::int64_t stored_grace_days(const Json& settings) {
  return std::clamp<std::int64_t>(rule_day_count(settings, "grace_days").value_or(3), 0, 60);
}
std::optional<std::int64_t> stored_cancel_days(const Json& settings) {
  const auto cancel = rule_day_count(settings, "cancel_after_days");
  if (!cancel) return std::nullopt;
  return std::clamp<std::int64_t>(*cancel, 1, 365);
}

}  // namespace

// Judged on the pair that would be stored, so no save keeps a cancellation within the grace days
// (a missing grace is stored as 3, a grace of 100 as 60).
std::optional<std::string> check_subscription_settings(const Json& settings) {
  if (!settings.is_object()) return std::nullopt;
  if (const auto cancel = stored_cancel_days(settings); cancel && *cancel <= stored_grace_days(settings)) {
    return std::string(kCancelNeedsPastDue);
  }
  return std::nullopt;
}

Json subscription_settings_row(const Json& settings, std::string_view business_id,
                               std::chrono::system_clock::time_point now) {
  Json row = Json::object();
  row["business_id"] = std::string(business_id);
  row["invoice_days_before"] = std::clamp<std::int64_t>(rule_day_count(settings, "invoice_days_before").value_or(7), 0, 60);
  row["grace_days"] = stored_grace_days(settings);
  if (const auto cancel = stored_cancel_days(settings)) {
    row["cancel_after_days"] = *cancel;
  } else {
    row["cancel_after_days"] = nullptr;
  }
  row["email_invoices"] = rule_switch(settings, "email_invoices").value_or(true);
  row["portal_allow_cancel"] = rule_switch(settings, "portal_allow_cancel").value_or(true);
  row["portal_allow_pause"] = rule_switch(settings, "portal_allow_pause").value_or(false);
  row["updated_at"] = rfc3339_utc(now);
  return row;
}

CloudResult<Json> fetch_subscription_settings(const CloudClient& client, std::string_view token,
                                              std::string_view business_id) {
  auto path = RestQuery::table("cloud_subscription_settings")
                  .select(kRuleColumns)
                  .id_eq("business_id", business_id)
                  .limit(1)
                  .build();
  if (!path) return std::unexpected(path.error());
  auto rows = setup_cloud_get(client, token, *path);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return Json(nullptr);
  return std::move(rows->front());
}

CloudResult<void> upsert_subscription_settings(const CloudClient& client, std::string_view token, const Json& row) {
  auto path = RestQuery::table("cloud_subscription_settings").param("on_conflict", "business_id").build();
  if (!path) return std::unexpected(path.error());
  auto req = cloud_request(client, "POST", *path, token);
  req.header("Prefer", "resolution=merge-duplicates");
  req.json(row);
  auto answer = cloud_send_json(req);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

}  // namespace pos
