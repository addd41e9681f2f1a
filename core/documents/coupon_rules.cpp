/*
 * Coupon and affiliate input is checked rule by rule, and the first broken rule ends the check
 * with its sentence, so the order of the checks decides which message the user sees. Both
 * validators read texts through trimmed_text_field and figures through coupon_number, so a number
 * typed as text is judged like a real one. A field that is absent or unreadable falls back to a
 * default or skips its rule. Nothing is changed or kept between calls.
 */
#include "core/documents/coupon_rules.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/time/report_periods.hpp"
#include "core/time/zones.hpp"
#include "core/util/float_text.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// A JSON number as it is, or a text that reads as one once trimmed; none for anything else.
std::optional<double> coupon_number(const Json& input, std::string_view key) {
  const auto it = input.find(key);
  if (it == input.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) return float_text_value(trim_ws(it->get_ref<const std::string&>()));
  return std::nullopt;
}

// A date-time with its zone, as the validity window needs it: a bare date or a time without an
// offset does not read.
std::optional<MicroTime> coupon_instant(const Json& input, std::string_view key) {
  // A date alone has 10 characters and a date with a time to the second has 19, so the shorter
  // text is dropped before parsing. None means the window check has no such end to compare.
  const auto text = trimmed_text_field(input, key);
  if (!text || text->size() < 19) return std::nullopt;
  return parse_rfc3339(*text);
}

}  // namespace

std::optional<std::string> validate_coupon_input(const Json& input) {
  const auto code = trimmed_text_field(input, "code");
  if (!code) return "Give the coupon a code.";
  // Counted as it is stored, in capitals: a letter such as "ß" becomes two.
  if (utf8_char_count(upper_text(*code)) > 40) return "Keep the code to 40 characters.";

  const std::string type = trimmed_text_field(input, "discount_type").value_or("percentage");
  if (type != "percentage" && type != "fixed") return "A coupon takes off a percentage or a fixed amount.";
  const auto free_flag = input.find("free_shipping");
  // Only the JSON value true counts: a text "true" or a 1 leaves the coupon without free delivery,
  // so it still needs a discount above 0.
  const bool free_shipping = free_flag != input.end() && free_flag->is_boolean() && free_flag->get<bool>();

  // A missing or unreadable discount becomes 0, which passes only with free delivery. The 100
  // limit applies to percentages alone: a fixed 150 passes, a percentage of 150 does not.
  const double value = coupon_number(input, "discount_value").value_or(0);
  if (value < 0 || !std::isfinite(value)) return "The discount can't be negative.";
  if (!free_shipping && value == 0) return "Give the discount a value above 0, or make it free delivery.";
  if (type == "percentage" && value > 100) return "A percentage can't be more than 100%.";

  const std::pair<std::string_view, std::string_view> amounts[] = {{"min_purchase", "The minimum spend"},
                                                                    {"max_discount", "The most it takes off"}};
  // Both amounts are optional, and 0 is accepted.
  for (const auto& [key, label] : amounts) {
    if (const auto n = coupon_number(input, key); n && *n < 0) return std::string(label) + " can't be negative.";
  }
  const std::pair<std::string_view, std::string_view> counts[] = {{"usage_limit", "The number of uses"},
                                                                  {"usage_limit_per_customer", "Uses for each customer"}};
  for (const auto& [key, label] : counts) {
    const auto n = coupon_number(input, key);
    if (!n) continue;
    if (*n < 0) return std::string(label) + " can't be negative.";
    // Truncation drops the fraction, so 2.5 becomes 2 and differs, while 3.0 stays equal and
    // passes.
    if (std::isfinite(*n) && std::trunc(*n) != *n) return std::string(label) + " is a whole number.";
  }

  const std::string applies = trimmed_text_field(input, "applies_to").value_or("all");
  if (applies != "all" && applies != "products" && applies != "categories") {
    return "A coupon is for everything, some products, or some categories.";
  }
  // The ids matter only when the coupon is narrowed: for "all" a missing or empty list is no
  // obstacle.
  if (applies != "all") {
    const auto ids = input.find("applies_to_ids");
    if (ids == input.end() || !ids->is_array() || ids->empty()) {
      return applies == "products" ? "Pick the products it is for." : "Pick the categories it is for.";
    }
  }
  // A missing "channels" passes, but a list that is present and empty is refused, since the coupon
  // could be used nowhere.
  if (const auto channels = input.find("channels"); channels != input.end() && channels->is_array()) {
    if (channels->empty()) return "Let it be used online, at the till, or both.";
    if (coupon_has_other_channel(*channels)) return "A coupon is used online or at the till.";
  }
  const auto from = coupon_instant(input, "valid_from");
  const auto until = coupon_instant(input, "valid_until");
  // Compared only when both ends were read. Equal instants are refused too, as the window would
  // have no length.
  if (from && until && !(*until > *from)) return "It has to end after it starts.";
  return std::nullopt;
}

bool coupon_has_other_channel(const Json& channels) {
  if (!channels.is_array()) return false;
  for (const auto& channel : channels) {
    if (!channel.is_string() || (channel != "pos" && channel != "storefront")) return true;
  }
  return false;
}

std::optional<std::string> validate_affiliate_input(const Json& input) {
  if (!trimmed_text_field(input, "name")) return "Give the partner a name.";
  const std::string email = trimmed_text_field(input, "email").value_or("");
  const auto at = email.find('@');
  if (at == std::string::npos || at == 0 || email.find('.', at + 1) == std::string::npos ||
      email.find(' ') != std::string::npos) {
    return "Give the partner's email address.";
  }
  for (const std::string_view key : {"custom_commission_pct", "default_commission_pct"}) {
    const auto pct = coupon_number(input, key);
    // Written as a negated range so that a NaN, which fails every comparison, is refused as well.
    if (pct && !(*pct >= 0 && *pct <= 100)) return "Commission is a percentage, 0 to 100.";
  }
  return std::nullopt;
}

}  // namespace pos
