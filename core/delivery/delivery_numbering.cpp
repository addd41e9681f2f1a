/*
 * Hands out numbers from a counter kept per business, prefix and till, so tills with different
 * codes never produce the same text. The till code is cleaned first because it becomes part of
 * both the counter's key and the number. Reading and storing the count are separate steps and no
 * transaction is opened here.
 */
#include "core/delivery/delivery_numbering.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>

#include <fmt/core.h>

#include "core/till/till_settings.hpp"
#include "core/store/meta.hpp"

namespace pos {
namespace {

// The till code of this computer's settings: upper case, ASCII letters and digits only, "T1"
// when nothing is left.
StoreResult<std::string> till_code(Connection& c) {
  auto settings = load_till_settings(c);
  if (!settings) return std::unexpected(settings.error());
  std::string code;
  for (char ch : settings->till_code) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x80 && std::isalnum(u)) code += static_cast<char>(std::toupper(u));
  }
  if (code.empty()) code = "T1";
  return code;
}

// A stored counter; anything unreadable starts the series again from 0.
std::uint64_t read_delivery_counter(std::string_view text) {
  // from_chars takes no plus sign, so one is dropped: "+41" reads as 41. "12x", "-3" and a value
  // too large for 64 bits all give 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

StoreResult<std::string> next_series_number(Connection& c, std::string_view business_id, std::string_view prefix) {
  auto till = till_code(c);
  if (!till) return std::unexpected(till.error());
  const auto key = fmt::format("counter:{}:{}:{}", business_id, prefix, *till);
  auto stored = meta_get(c, key);
  if (!stored) return std::unexpected(stored.error());
  const std::uint64_t next = (*stored ? read_delivery_counter(**stored) : 0) + 1;
  if (auto w = meta_set(c, key, std::to_string(next)); !w) return std::unexpected(w.error());
  // Four digits is a minimum width: a stored 41 gives "DO-T1-0042", and 10000 prints in full.
  return fmt::format("{}-{}-{:04}", prefix, *till, next);
}

}  // namespace

StoreResult<std::string> next_delivery_number(Connection& c, std::string_view business_id) {
  return next_series_number(c, business_id, "DO");
}

}  // namespace pos
