/*
 * Checks the words, numbers and addresses that the connection commands take in, reads the stored
 * order expiry, and draws API keys. The checks keep no state and reach no cloud, so a command can
 * run them in any order before it sends anything. A key is made in one pass: random bytes are
 * drawn, marked as UUIDs, mapped to letters and digits, and put behind the prefix. The digest is
 * taken afterwards from that finished text, prefix included.
 */
#include "app/connections/connection_rules.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core/util/sha256.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The size is written out, so it has to change with the list: a word removed without lowering 28
// leaves an empty entry, and listed() would then accept empty text.
constexpr std::array<std::string_view, 28> kAlertPurposes = {
    "all",           "order_created",         "order_updated",        "invoice_created",
    "invoice_paid",  "delivery_created",      "delivery_updated",     "payment_received",
    "low_stock",     "stock_received",        "customer_created",     "quote_requested",
    "installment_requested", "agreement_signed", "subscription_started", "sale_refunded",
    "register_closed", "payment_to_verify",   "invoice_overdue",      "quote_accepted",
    "payment_slip_received", "order_cancelled", "paylink_paid",        "installment_paid",
    "installment_overdue", "subscription_cancelled", "subscription_payment_failed", "delivery_failed"};

// "read" is refused when asked for, because cmd_create_ai_key puts it in front of the chosen
// scopes itself.
constexpr std::array<std::string_view, 11> kAssistantScopes = {
    "read_customers", "read_finance",   "edit_customers",   "edit_products",      "write_customers", "write_products",
    "write_orders",   "write_invoices", "write_quotations", "write_installments", "write_expenses"};

// The pairs are not regular: orders have "create" and no "write", and services and expenses have
// no "read". A word guessed from the pattern is refused.
constexpr std::array<std::string_view, 14> kApiKeyPermissions = {
    "orders:read",     "orders:create",    "products:read",  "products:write",  "inventory:read",
    "inventory:write", "customers:read",   "customers:write", "suppliers:read", "suppliers:write",
    "services:write",  "expenses:write",   "accounting:read", "accounting:write"};

// The order here sets the order of the switch keys. Each event gives an email and an SMS key, so 6
// events and the 3 general keys make 15.
constexpr std::array<std::string_view, 6> kOrderEvents = {"order_created",    "order_confirmed", "order_ready",
                                                          "order_dispatched", "order_delivered", "order_failed"};

// A byte modulo 62 is a position in this text: 0 gives A, 26 gives a, 52 gives the digit 0.
constexpr std::string_view kKeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Empty text is refused explicitly, since all_of is true for an empty range.
bool ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool valid_email(std::string_view v) {
  const auto at = v.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (has_white_space(v.substr(0, at))) return false;
  const std::string_view domain = v.substr(at + 1);
  // The search for a dot comes first: it turns away an empty domain before front() and back()
  // would read from it.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.') return false;
  return !has_white_space(domain) && domain.find('@') == std::string_view::npos;
}

// An optional sign, then one or more ASCII digits and nothing else, within signed 64 bits.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
  // from_chars takes a minus but no plus, so the plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (!ascii_digits(digits)) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Digits alone can still overflow: 9223372036854775808 is one too many for 64 bits and gives
  // none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

bool integration_provider(std::string_view provider) {
  return provider == "dhiraagu_sms" || provider == "resend" || provider == "msgowl";
}

std::optional<std::string_view> other_sms_provider(std::string_view provider) {
  if (provider == "dhiraagu_sms") return "msgowl";
  if (provider == "msgowl") return "dhiraagu_sms";
  return std::nullopt;
}

bool test_phone_number(std::string_view phone) {
  // The length is tested first, so phone[3] exists when it is read.
  return phone.size() == 10 && ascii_digits(phone) && phone.starts_with("960") && (phone[3] == '7' || phone[3] == '9');
}

std::string test_sms_text(std::string_view name) {
  return "RadiDEV test message from Connections for " + std::string(name) + ".";
}

bool card_processor(std::string_view gateway) { return gateway == "stripe" || gateway == "bml_connect"; }

std::vector<std::string> customer_notification_keys() {
  std::vector<std::string> keys = {"notify_own_actions", "customer_notifications_master_email",
                                   "customer_notifications_master_sms"};
  for (auto event : kOrderEvents) {
    keys.push_back("customer_notifications_" + std::string(event) + "_email");
    keys.push_back("customer_notifications_" + std::string(event) + "_sms");
  }
  return keys;
}

std::int64_t bounded_order_expiry(std::int64_t minutes) { return std::clamp<std::int64_t>(minutes, 1, 1440); }

// Takes the value as a JSON integer or as text, with or without quotes inside it: "45" in quotes
// gives 45, while 0, -5, 30.5 and a missing row give 60. There is no upper limit here; a stored
// 5000 comes back as 5000.
std::int64_t stored_order_expiry(const std::optional<Json>& row) {
  constexpr std::int64_t kDefault = 60;
  if (!row || !row->is_object()) return kDefault;
  const auto it = row->find("value");
  if (it == row->end()) return kDefault;
  if (it->is_string()) {
    std::string_view text = trim_ws(it->get_ref<const std::string&>());
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    const auto n = signed_decimal(text);
    return n && *n > 0 ? *n : kDefault;
  }
  if (it->is_number_integer()) {
    // An unsigned value above the signed maximum would turn negative or wrap in the conversion
    // below, so it is caught first.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return kDefault;
    const auto n = it->get<std::int64_t>();
    return n > 0 ? n : kDefault;
  }
  return kDefault;
}

bool alert_purpose(std::string_view purpose) { return listed(kAlertPurposes, purpose); }

std::optional<std::string> check_alert_contact(std::string_view channel, std::string_view value) {
  if (channel == "sms") {
    // The length is counted in bytes, which equals the digits once the digit test passes; a
    // leading + fails that test.
    if (value.size() >= 7 && value.size() <= 15 && ascii_digits(value)) return std::nullopt;
    return "A number is its digits with the country code: 9607771234, no + or spaces.";
  }
  if (channel == "email") {
    if (valid_email(value)) return std::nullopt;
    return "That is not an email address.";
  }
  return "A contact is an email or an SMS number.";
}

bool ascii_case_equal(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Sizes are compared first because this form of std::equal would read past the end of a shorter
  // b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

bool assistant_scope(std::string_view scope) { return listed(kAssistantScopes, scope); }

bool api_key_permission(std::string_view permission) { return listed(kApiKeyPermissions, permission); }

bool assistant_provider(std::string_view provider) {
  return provider == "anthropic" || provider == "openai" || provider == "gemini";
}

std::string api_key_body(const unsigned char (&bytes)[48]) {
  std::string body;
  body.reserve(48);
  // Values past the alphabet wrap round: 62 gives A again, and 255 gives position 7, H.
  for (unsigned char b : bytes) body.push_back(kKeyAlphabet[b % kKeyAlphabet.size()]);
  return body;
}

std::expected<std::string, std::string> new_api_key_text() {
  unsigned char bytes[48];
  if (RAND_bytes(bytes, static_cast<int>(sizeof bytes)) != 1) {
    return std::unexpected(std::string("This computer could not make a key: its random source failed."));
  }
  // Three version-4 UUIDs in their standard byte order.
  for (std::size_t uuid = 0; uuid < 3; ++uuid) {
    unsigned char* u = bytes + uuid * 16;
    // Byte 6 becomes 0x40 to 0x4F, the version mark, and byte 8 below becomes 0x80 to 0xBF, the
    // variant mark; the other bits stay random.
    u[6] = static_cast<unsigned char>((u[6] & 0x0F) | 0x40);
    u[8] = static_cast<unsigned char>((u[8] & 0x3F) | 0x80);
  }
  std::string key(kApiKeyPrefix);
  key += api_key_body(bytes);
  // A plain memset of a buffer not read again may be optimised away; this call is not.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return key;
}

std::string api_key_hash(std::string_view key) { return sha256_hex(key); }

}  // namespace pos
