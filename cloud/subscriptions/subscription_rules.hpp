#pragma once
// The rules the cloud applies to every customer subscription of a business (when invoices are
// raised, grace, automatic cancellation, e-mailing, what customers may do on their own page):
// one row per business in cloud_subscription_settings. Nothing on this computer keeps or reads it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client/cloud_client.hpp"

namespace pos {

inline constexpr std::string_view kCancelNeedsPastDue = "It has to be past due for at least a day before it is cancelled.";

// The refusal of a settings value whose cancellation day count is not above its grace days, both
// as sent (before any bound); none when it passes. A value that is not an object passes.
std::optional<std::string> check_subscription_settings(const Json& settings);

// The whole row a save writes: every column from `settings` held to its bounds, or its default
// when the value is missing or of the wrong kind, stamped with `now`.
Json subscription_settings_row(const Json& settings, std::string_view business_id,
                               std::chrono::system_clock::time_point now);

// The business's six rule columns as the cloud holds them; null when it never saved any.
CloudResult<Json> fetch_subscription_settings(const CloudClient& client, std::string_view token,
                                              std::string_view business_id);
// Writes `row` over the business's row (upsert on business_id); the answer is not read.
CloudResult<void> upsert_subscription_settings(const CloudClient& client, std::string_view token, const Json& row);

}  // namespace pos
