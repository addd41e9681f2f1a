/*
 * Puts lists of JSON rows and built records into their fixed orders. Most row sorts go through
 * stable_sort_by, which works out one key per row and then moves the rows into place; open bills
 * are compared pair by pair with due_key_before. The two comparators at the end serve the sort
 * templates in the header.
 */
#include "core/till/list_orders.hpp"

#include <cstdint>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text_case.hpp"

namespace pos {

namespace {

// The fallback stands in whenever json_string gives no text for the key.
std::string text_or(const Json& row, std::string_view key, std::string_view fallback) {
  auto t = json_string(row, key);
  return t ? std::move(*t) : std::string(fallback);
}

// Sorts by a key computed once per row, keeping equal rows in their incoming order.
template <class Key, class KeyOf>
void stable_sort_by(std::vector<Json>& rows, KeyOf key_of) {
  // Each key is paired with its row's index, so a costly key such as a lower-cased name is made
  // once per row and not at each comparison.
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(key_of(rows[i]), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Json> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once, so no row is moved from twice.
  for (auto& [key, i] : keys) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

std::int64_t whole_number(const Json& row, std::string_view key) {
  if (!row.is_object()) return 0;
  const auto it = row.find(key);
  if (it == row.end()) return 0;
  if (it->is_number_integer()) {
    // nlohmann also reports unsigned values as integers. 9223372036854775808 is one above
    // INT64_MAX and would turn negative in the conversion, so it counts as 0.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return it->get<std::int64_t>();
  }
  return 0;
}

}  // namespace

void sort_by_creation(std::vector<Json>& links) {
  stable_sort_by<std::string>(links, [](const Json& r) { return text_or(r, "created_at", ""); });
}

void sort_by_end_date(std::vector<Json>& owners) {
  stable_sort_by<std::string>(owners, [](const Json& r) { return text_or(r, "until", ""); });
}

std::string bill_due_key(const Json& invoice) {
  for (const std::string_view key : {"due_date", "issue_date", "created_at"}) {
    if (auto text = json_str(invoice, key)) return std::string(*text);
  }
  // As text, "2025-03-01" < "9999", so a dated bill goes ahead of an undated one.
  return "9999";
}

bool due_key_before(const Json& a, const Json& b) {
  const std::string ka = bill_due_key(a);
  const std::string kb = bill_due_key(b);
  if (ka != kb) return ka < kb;
  const auto na = json_str(a, "invoice_number");
  const auto nb = json_str(b, "invoice_number");
  // With both numbers missing this is false in either direction, which makes the bills equal, as
  // std::stable_sort requires of its comparator.
  if (!na || !nb) return !na && nb;
  return *na < *nb;
}

void sort_open_bills(std::vector<Json>& bills) { std::stable_sort(bills.begin(), bills.end(), due_key_before); }

void sort_instalments(std::vector<Json>& schedule) {
  stable_sort_by<std::pair<std::string, std::int64_t>>(schedule, [](const Json& r) {
    // The number is compared as an integer, so instalment 2 comes before 10 on the same date; as
    // text it would come after.
    return std::pair{text_or(r, "due_date", ""), whole_number(r, "installment_number")};
  });
}

void sort_products_by_name(std::vector<Json>& products) {
  stable_sort_by<std::string>(products, [](const Json& r) { return lower_text(text_or(r, "name", "Product")); });
}

bool location_group_before(const LocationGroupKey& a, const LocationGroupKey& b) {
  // Each key part sorts "true first", so compare the negations.
  return std::tuple(!a.is_default, !a.has_location, lower_text(a.name)) <
         std::tuple(!b.is_default, !b.has_location, lower_text(b.name));
}

bool plan_due_before(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.value_or("9999") < b.value_or("9999");
}

}  // namespace pos
