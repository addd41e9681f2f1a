#include "core/numbering/local_series.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/core.h>

#include "core/store/meta.hpp"
#include "core/till/till_settings.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A whole unsigned decimal text, one leading "+" allowed, nothing else.
std::optional<std::uint64_t> read_counter(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string local_series_key(std::string_view business_id, std::string_view series, std::string_view till_code) {
  // Upper case as the settings clean the code, so a code stored before that cleaning ("t1")
  // counts on in the series its saved form ("T1") uses.
  std::string till;
  for (char ch : till_code) {
    if (ascii_alnum(ch)) till.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
  }
  if (till.empty()) till = "T1";
  return fmt::format("counter:{}:{}:{}", business_id, series, till);
}

StoreResult<std::string> next_local_number(Connection& c, std::string_view business_id, std::string_view series) {
  auto settings = load_till_settings(c);
  if (!settings) return std::unexpected(std::move(settings.error()));
  const std::string key = local_series_key(business_id, series, settings->till_code);
  // The till part of the key is the cleaned code; the number shows the same text.
  const std::string till = key.substr(key.rfind(':') + 1);

  auto stored = meta_get(c, key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::uint64_t n = 1;
  if (*stored) {
    if (auto last = read_counter(**stored)) {
      // Wrapping round would hand out numbers already used.
      if (*last == std::numeric_limits<std::uint64_t>::max()) {
        return std::unexpected(store_error(fmt::format("The number series {} of this till is used up.", series)));
      }
      n = *last + 1;
    }
  }
  auto wrote = c.execute(
      "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {key, std::to_string(n)});
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  return fmt::format("{}-{}-{:04}", series, till, n);
}

}  // namespace pos
