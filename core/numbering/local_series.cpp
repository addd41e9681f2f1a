#include "core/numbering/local_series.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/core.h>

#include "core/documents/document_rows.hpp"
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

// Where the local series' numbers end up. Every series shares one counter key space, so a
// number is looked for in all of them.
struct NumberedColumn {
  std::string_view table;
  std::string_view key;
};
constexpr NumberedColumn kNumberedColumns[] = {
    {"cloud_transactions", "transaction_number"}, {"cloud_invoices", "invoice_number"},
    {"cloud_delivery_orders", "order_number"},    {"cloud_purchase_orders", "order_number"},
    {"cloud_supplier_bills", "bill_number"},      {"cloud_webshop_orders", "order_number"},
};

// The highest number "{series}-{till}-n" the store already holds.
StoreResult<std::uint64_t> highest_series_number_stored(Connection& c, std::string_view business_id,
                                                        std::string_view series, std::string_view till) {
  const std::string prefix = fmt::format("{}-{}-", series, till);
  std::uint64_t highest = 0;
  for (const auto& column : kNumberedColumns) {
    auto used = highest_number_with_prefix(c, business_id, column.table, column.key, prefix);
    if (!used) return std::unexpected(std::move(used.error()));
    highest = std::max(highest, *used);
  }
  return highest;
}

}  // namespace

std::string local_series_key(std::string_view business_id, std::string_view series, std::string_view till_code) {
  std::string till;
  for (char ch : till_code) {
    if (ascii_alnum(ch)) till.push_back(ch);
  }
  if (till.empty()) till = "T1";
  return fmt::format("counter:{}:{}:{}", business_id, series, till);
}

StoreResult<std::string> next_local_number(Connection& c, std::string_view business_id, std::string_view series) {
  auto settings = load_till_settings(c);
  if (!settings) return std::unexpected(std::move(settings.error()));
  return next_local_number(c, business_id, series, settings->till_code);
}

StoreResult<std::string> next_local_number(Connection& c, std::string_view business_id, std::string_view series,
                                           std::string_view till_code) {
  const std::string key = local_series_key(business_id, series, till_code);
  // The till part of the key is the cleaned code; the number shows the same text.
  const std::string till = key.substr(key.rfind(':') + 1);

  auto stored = meta_get(c, key);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::optional<std::uint64_t> last = *stored ? read_counter(**stored) : std::nullopt;
  if (!last) {
    // No counter, or one whose text is damaged: starting again at 1 would hand out numbers the
    // documents already carry, so go on after the highest one the store holds.
    auto used = highest_series_number_stored(c, business_id, series, till);
    if (!used) return std::unexpected(std::move(used.error()));
    last = *used;
  }
  // Wrapping round would hand out numbers already used.
  if (*last == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(store_error(fmt::format("The number series {} of this till is used up.", series)));
  }
  const std::uint64_t n = *last + 1;
  auto wrote = c.execute(
      "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      {key, std::to_string(n)});
  if (!wrote) return std::unexpected(std::move(wrote.error()));
  return fmt::format("{}-{}-{:04}", series, till, n);
}

}  // namespace pos
