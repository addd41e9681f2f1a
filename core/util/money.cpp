#include "core/util/money.hpp"

#include "core/util/float_text.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace pos {
namespace {

// Rounds to `decimals` places, halves away from zero. Most decimal halves (1.005, 2.675) are held
// a hair below the half, so the scaled value is first pushed away from zero by a few units of its
// last place; that only moves values already within rounding noise of a half.
double round_places(double amount, int decimals) {
  if (!std::isfinite(amount)) return amount;
  const double scale = std::pow(10.0, decimals);
  const double scaled = amount * scale;
  // Past 2^52 every double is a whole number of the unit: nothing left to round.
  if (!std::isfinite(scaled) || std::abs(scaled) >= 4503599627370496.0) return amount;
  const double nudged = scaled + std::copysign(std::abs(scaled) * 4 * DBL_EPSILON, scaled);
  const double rounded = std::round(nudged) / scale;
  return rounded == 0.0 ? 0.0 : rounded;
}

}  // namespace

double round_money(double x) {
  const double r = std::round(x * 100) / 100;
  return r == 0 ? 0.0 : r;  // no -0 in stored amounts
}

double round_cents(double amount) { return round_places(amount, 2); }

double without_float_noise(double value) {
  if (!std::isfinite(value)) return value;
  const double read = locale_free_strtod(fmt::format("{:.15g}", value).c_str(), nullptr);
  return read == 0 ? 0.0 : read;
}

double to_base_currency(double amount, std::optional<double> exchange_rate, double fallback) {
  const bool usable = exchange_rate && std::isfinite(*exchange_rate) && *exchange_rate > 0.0;
  return amount * (usable ? *exchange_rate : fallback);
}

bool is_owed(double balance) { return balance > 0.005; }

namespace {

// A value that rounds to zero prints without a sign.
std::string unsigned_zero(std::string text) {
  if (text.starts_with('-') && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace

std::string money_text(double amount, int decimals) {
  decimals = std::clamp(decimals, 0, 9);
  return unsigned_zero(fmt::format("{:.{}f}", round_places(amount, decimals), decimals));
}

std::string shortest_number_text(double value) { return fmt::format("{}", value); }
std::string two_decimals(double amount) { return unsigned_zero(fmt::format("{:.2f}", amount)); }

}  // namespace pos
