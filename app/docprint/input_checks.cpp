/*
 * Checks what is sent for a coupon or a pipeline stage and gives back either the value to store or
 * a sentence saying what is wrong; a coupon is validated first and then rebuilt key by key into
 * one settled form.
 */
#include "app/docprint/input_checks.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "core/documents/coupon_rules.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// The keys a stored coupon row holds.
constexpr std::array<std::string_view, 20> kCouponRowKeys = {
    "code",          "name",           "description",          "discount_type",
    "discount_value", "free_shipping", "currency",             "min_purchase",
    "max_discount",  "usage_limit",    "usage_limit_per_customer", "applies_to",
    "applies_to_ids", "excluded_product_ids", "channels",       "valid_from",
    "valid_until",   "is_active",      "stackable",            "first_order_only",
};

}  // namespace

std::expected<Json, std::string> coupon_summary(const Json& fields, std::string_view business_currency) {
  if (auto refusal = validate_coupon_input(fields)) return std::unexpected(std::move(*refusal));
  Json row = Json::object();
  // Keys that were not sent stay absent, apart from currency and applies_to_ids, which are settled
  // further down.
  for (const auto key : kCouponRowKeys) {
    if (const auto it = fields.find(key); it != fields.end()) row[std::string(key)] = *it;
  }
  if (const auto it = row.find("code"); it != row.end() && it->is_string()) {
    *it = upper_text(trim_ws(it->get_ref<const std::string&>()));
  }
  // Stays empty when the currency is missing, not text or blank, so the fallback below applies; "
  // usd " becomes "USD".
  std::optional<std::string> given;
  if (const auto it = row.find("currency"); it != row.end() && it->is_string()) {
    const auto trimmed = trim_ws(it->get_ref<const std::string&>());
    if (!trimmed.empty()) given = upper_text(trimmed);
  }
  // The type is judged trimmed by the checks, so it is tested and stored trimmed too: " fixed "
  // is a fixed amount, in the business currency when none is sent.
  const auto type = row.find("discount_type");
  if (type != row.end() && type->is_string()) *type = std::string(trim_ws(type->get_ref<const std::string&>()));
  const bool fixed = type != row.end() && type->is_string() && type->get_ref<const std::string&>() == "fixed";
  // A sent currency wins for every type. Without one, a fixed amount needs a currency to mean
  // anything and takes the business's, while other types get null.
  if (given) {
    row["currency"] = *given;
  } else if (fixed) {
    row["currency"] = std::string(business_currency);
  } else {
    row["currency"] = nullptr;
  }
  const auto applies = row.find("applies_to");
  // Ids sent along with a coupon for everything are dropped, so no leftover list is stored.
  if (applies == row.end() || !applies->is_string() || applies->get_ref<const std::string&>() == "all") {
    row["applies_to_ids"] = Json::array();
  }
  return row;
}

// Both ends pass: 0 and 100 are returned, -1 and 101 refused.
std::expected<std::optional<std::int64_t>, std::string> check_stage_probability(std::optional<std::int64_t> probability) {
  if (probability && (*probability < 0 || *probability > 100)) {
    return std::unexpected(std::string("The chance of winning is between 0 and 100."));
  }
  return probability;
}

}  // namespace pos
