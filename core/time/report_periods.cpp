/*
 * Holds the date, label and money rules of reports as functions that keep no state between calls.
 * A row's day comes from its first usable date field, moved to the zone when it is a full time
 * stamp, and sorting compares that same key. For money, a caller steps through a document's
 * payments with one span and converts the amounts it gets into the document's currency.
 */
#include "core/time/report_periods.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {


std::string shifted_day(std::string_view text, int days) {
  const auto day = parse_day(text);
  if (!day) return std::string(text);
  const std::chrono::year_month_day moved{std::chrono::sys_days(*day) + std::chrono::days(days)};
  if (!moved.ok()) return std::string(text);
  return day_text(moved);
}

// The raw text of `key` when it is a string that is not blank.
std::optional<std::string_view> non_blank_str(const Json& row, std::string_view key) {
  const auto text = json_str(row, key);
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

}  // namespace

std::string payment_method_label(std::optional<std::string_view> code) {
  if (!code) return "Not recorded";
  // Trimming and lowering come before the lookup, so " CASH " finds "Cash". An unknown "GIFT_CARD"
  // leaves the table loop and becomes "Gift card".
  const std::string lowered = lower_text(trim_ws(*code));
  if (lowered.empty()) return "Not recorded";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kLabels = {{
      {"cash", "Cash"},
      {"card", "Card"},
      {"bank", "Bank transfer"},
      {"transfer", "Bank transfer"},
      {"bank_transfer", "Bank transfer"},
      {"wallet", "Wallet"},
      {"mobile_wallet", "Wallet"},
      {"qr_pay", "QR pay"},
      {"bml", "Online card"},
      {"bml_connect", "Online card"},
      {"credit", "Credit"},
      {"unpaid", "Credit"},
      {"cod", "Cash on delivery"},
      {"cash_on_delivery", "Cash on delivery"},
  }};
  for (const auto& [known, label] : kLabels) {
    if (lowered == known) return std::string(label);
  }
  std::string words = lowered;
  std::ranges::replace(words, '_', ' ');
  return upper_first_char(words);
}

// A time's local day can be one off its UTC day in either direction, so the wider window also
// holds rows outside the period, which need a test on their local day. March 2024 gives
// "2024-02-29" and "2024-04-01".
std::pair<std::string, std::string> report_date_range(std::string_view from, std::string_view to) {
  return {shifted_day(from, -1), shifted_day(to, 1)};
}

std::optional<std::string> report_local_date(std::string_view stamp, std::optional<std::string_view> zone) {
  auto parts = time_parts_in_zone(stamp, zone);
  if (!parts) return std::nullopt;
  return std::move(parts->date);
}

std::optional<std::string> trimmed_text_field(const Json& row, std::string_view key) {
  const auto text = non_blank_str(row, key);
  if (!text) return std::nullopt;
  return std::string(trim_ws(*text));
}

// A blank `issue_date` falls through to `created_at`. With neither, the key is empty and sorts
// before every day.
std::string row_date_key(const Json& row, std::optional<std::string_view> zone) {
  auto raw = non_blank_str(row, "issue_date");
  if (!raw) raw = non_blank_str(row, "created_at");
  if (!raw) return {};
  const std::string_view text = trim_ws(*raw);
  if (text.find('T') != std::string_view::npos) {
    // In a zone at +05:00, "2024-05-01T22:00:00+00:00" files under "2024-05-02". A stamp that does
    // not read, such as one without an offset, falls to the cut below.
    if (auto day = report_local_date(text, zone)) return std::move(*day);
  }
  return std::string(leading_chars(text, 10));
}

// Equal days give false both ways, as a sort needs. Both keys are worked out again on each call.
bool row_date_before(const Json& a, const Json& b, std::optional<std::string_view> zone) {
  return row_date_key(a, zone) < row_date_key(b, zone);
}

std::map<std::string, Json, std::less<>> report_rows_by_id(const std::vector<Json>& rows) {
  std::map<std::string, Json, std::less<>> out;
  for (const auto& row : rows) {
    // insert_or_assign lets the later row replace the earlier one; emplace would keep the first. A
    // row without a text id is left out.
    if (auto id = json_string(row, "id")) out.insert_or_assign(std::move(*id), row);
  }
  return out;
}

// The element is taken off the span before it is tested, so a skipped one is not met again. The
// pointer aims into the caller's array and stays good while `unread` moves on.
const Json* next_counted_payment(std::span<const Json>& unread) {
  while (!unread.empty()) {
    const Json& element = unread.front();
    unread = unread.subspan(1);
    if (!element.is_object()) continue;
    if (json_str(element, "method") == "credit") continue;
    if (json_str_field(element, "amount") > 0) return &element;
  }
  return nullptr;
}

// The document's rate is base units per document unit. At rate 15, 300 in the base currency gives
// 20, and 10 in a third currency with its own rate of 18 gives 180 / 15 = 12. The document's
// currency is tested first, so a document in the base currency is never divided.
double amount_in_currency(const Json& payment, std::string_view document_currency, std::string_view base_currency,
                          double document_rate) {
  double amount = json_str_field(payment, "amount");
  const std::string currency = trimmed_text_field(payment, "currency").value_or(std::string(document_currency));
  if (ascii_iequal(currency, document_currency)) return amount;
  const double rate = document_rate > 0 ? document_rate : 1.0;
  if (ascii_iequal(currency, base_currency)) return amount / rate;
  if (const auto own = json_f64(payment, "exchange_rate"); own && *own > 0) amount *= *own;
  return amount / rate;
}

// The list names what is left out, so a missing or unlisted status counts; a new status that
// should not count has to be added to it.
bool counts_on_statement(const Json& document) {
  if (json_str(document, "type") == "quotation") return false;
  const auto status = json_str(document, "status");
  if (!status) return true;
  static constexpr std::array<std::string_view, 7> kLeftOut = {"draft",    "quoted",    "expired",  "accepted",
                                                               "rejected", "converted", "cancelled"};
  return std::ranges::find(kLeftOut, *status) == kLeftOut.end();
}

}  // namespace pos
