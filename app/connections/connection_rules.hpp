#pragma once
// The checks and readings of the setup area's connection commands that need no cloud: provider
// and scope words, the test phone number, the alert contact rule, the stored order expiry, the
// customer-notification switch keys, and the making of API key texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// The messaging providers a shop connects here.
bool integration_provider(std::string_view provider);
// The other SMS provider of an SMS provider ("msgowl" <-> "dhiraagu_sms"); none for any other.
std::optional<std::string_view> other_sms_provider(std::string_view provider);
// A test SMS recipient, already trimmed: 10 ASCII digits, "960", then 7 or 9.
bool test_phone_number(std::string_view phone);
// The SMS text of the connection test for the business named `name` (used as stored).
std::string test_sms_text(std::string_view name);

// The card processors whose settings are saved here.
bool card_processor(std::string_view gateway);

// The 15 customer-notification switch keys, in the order the notifications page reads them.
std::vector<std::string> customer_notification_keys();
// `minutes` kept within 1 to 1440.
std::int64_t bounded_order_expiry(std::int64_t minutes);
// The stored expiry (the first cloud_settings row, or none), as minutes: 60 when nothing usable.
std::int64_t stored_order_expiry(const std::optional<Json>& row);

// The alert purposes a preference can be saved for.
bool alert_purpose(std::string_view purpose);
// The contact rule on a channel and an already trimmed value: none when it passes, else the
// sentence.
std::optional<std::string> check_alert_contact(std::string_view channel, std::string_view value);
// Whether two texts are equal with A-Z folded to a-z and nothing else.
bool ascii_case_equal(std::string_view a, std::string_view b);

// The scopes an assistant key may be given (not "read", which every key gets first).
bool assistant_scope(std::string_view scope);
// The permissions an API key may carry.
bool api_key_permission(std::string_view permission);
// The model providers of the built-in assistant.
bool assistant_provider(std::string_view provider);

// What every issued API key begins with; issued keys keep it, so it never changes.
inline constexpr std::string_view kApiKeyPrefix = "rdev_";
// A new API key: the prefix, then 48 characters drawn from three random version-4 UUIDs; the
// sentence when the system's random source fails.
std::expected<std::string, std::string> new_api_key_text();
// The 48 characters of a key body from 48 bytes, each byte taken modulo 62.
std::string api_key_body(const unsigned char (&bytes)[48]);
// SHA-256 of the whole key text as 64 lower-case hexadecimal digits.
std::string api_key_hash(std::string_view key);

}  // namespace pos
