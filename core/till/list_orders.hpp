#pragma once
// The fixed orders of lists that store functions build in memory before returning them. Every
// order is stable; texts compare byte by byte, a prefix first; lower-casing is the full Unicode
// mapping of both texts, so names differing only in case keep their incoming order.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// Purchase-order links by `created_at` (a link without one first).
void sort_by_creation(std::vector<Json>& links);

// Past owners by `until` (an entry without one would come first).
void sort_by_end_date(std::vector<Json>& owners);

// The first of `due_date`, `issue_date`, `created_at` that is a text (an empty one included),
// else "9999", so undated bills sort last.
std::string bill_due_key(const Json& invoice);
// Earlier due key first (byte order); equal keys by `invoice_number`, a bill without a number
// before one with a number.
bool due_key_before(const Json& a, const Json& b);
// A customer's open bills in `due_key_before` order, equal ones kept in their incoming order.
void sort_open_bills(std::vector<Json>& bills);

// An instalment schedule by `due_date` (missing first), then `installment_number` as a whole
// number (missing or not an integer counts as 0).
void sort_instalments(std::vector<Json>& schedule);

// Stock per product by the product's `name` lower-cased ("Product" when it has none).
void sort_products_by_name(std::vector<Json>& products);

// Keys of the built records the other orders work on.
struct LocationGroupKey {
  bool is_default = false;     // the business's default location
  bool has_location = true;    // false for the group of batches without a location ("No location")
  std::string name;
};
// Default location first, then real locations, then the group without a location; then by name
// lower-cased.
bool location_group_before(const LocationGroupKey& a, const LocationGroupKey& b);
// Plans by next due date; a plan without one last (counts as "9999").
bool plan_due_before(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Sorts built records by those keys; `key_of` gives a record's key.
template <class T, class KeyOf>
void sort_location_groups(std::vector<T>& groups, KeyOf key_of) {
  std::stable_sort(groups.begin(), groups.end(),
                   [&](const T& a, const T& b) { return location_group_before(key_of(a), key_of(b)); });
}
template <class T, class DueOf>
void sort_plans_by_next_due(std::vector<T>& plans, DueOf due_of) {
  std::stable_sort(plans.begin(), plans.end(), [&](const T& a, const T& b) { return plan_due_before(due_of(a), due_of(b)); });
}

}  // namespace pos
