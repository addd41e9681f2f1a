#include "solar/records/lenient.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/util/float_text.hpp"
#include "core/util/text.hpp"
#include "solar/records/compact_text.hpp"

namespace pos::solar {
namespace {

// The number a lenient reader starts from, before its own ending; none when the value gives
// none. Infinities and nan pass through for the endings to judge.
std::optional<double> lenient_candidate(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  return float_text_value(trim_ws(*value.get_ptr<const std::string*>()));
}

std::optional<std::uint64_t> rounded_and_held(const Json& value) {
  const auto n = read_lenient_optional_number(value);
  if (!n) return std::nullopt;
  const double r = std::round(*n);  // halves away from zero
  if (r <= 0) return 0;
  if (r >= 10000) return 10000;
  return static_cast<std::uint64_t>(r);
}

}  // namespace

std::optional<double> read_lenient_optional_number(const Json& value) {
  const auto n = lenient_candidate(value);
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

double read_lenient_number(const Json& value) { return read_lenient_optional_number(value).value_or(0.0); }

std::uint64_t read_lenient_count(const Json& value) {
  const auto n = lenient_candidate(value);
  if (!n || std::isnan(*n) || *n <= 0) return 0;
  // 2^64 is the first double past the largest count.
  if (*n >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*n);  // cut toward zero
}

std::uint64_t read_lenient_integer(const Json& value) { return rounded_and_held(value).value_or(0); }

std::optional<std::uint64_t> read_lenient_integer_field(const Json& value) { return rounded_and_held(value); }

std::uint64_t read_lenient_integer_or_one(const Json& value) { return rounded_and_held(value).value_or(1); }

std::string read_lenient_text(const Json& value) {
  if (value.is_string()) return *value.get_ptr<const std::string*>();
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_number_float()) return compact_number_text(value.get<double>());
  return {};
}

std::optional<std::string> read_lenient_optional_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return *value.get_ptr<const std::string*>();
}

}  // namespace pos::solar
