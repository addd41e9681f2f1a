#pragma once
// Two checks that commands run on what the front end sends before anything is stored: a coupon
// brought into its stored form, and a pipeline stage's chance of winning.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos {

// The coupon row to store, or the sentence of the first coupon rule `fields` breaks. Only the
// coupon's own keys are taken (anything else the page sends never reaches the cloud); "code"
// trimmed and in capitals; "currency" always set: the sent one trimmed and in capitals, else the
// business currency for a "fixed" discount, else null; "applies_to_ids" emptied when the coupon
// applies to everything ("applies_to" missing, not text, or "all").
std::expected<Json, std::string> coupon_summary(const Json& fields, std::string_view business_currency);

// The chance as given when absent or 0 to 100; otherwise "The chance of winning is between 0 and
// 100.".
std::expected<std::optional<std::int64_t>, std::string> check_stage_probability(std::optional<std::int64_t> probability);

}  // namespace pos
