#pragma once
// Tolerant reading of a stored project's members: what cannot be read is dropped, silently (no
// message, no log line), so one damaged member never stops a project from loading.
//
// Two rules serve every member:
// - a member record that fails to read is none: `read_or_none(table, value)`;
// - a list member keeps the elements that read, in input order, and drops the others; a value
//   that is not an array is the empty list (`read_tolerant_list`). A member whose non-array
//   value is none rather than empty (a design's inverter blocks) checks the kind first.
#include <optional>
#include <utility>
#include <vector>

#include "core/json/record.hpp"

namespace pos::solar {

// The record `table` reads from `value`, or none for any failure (null included).
template <class T>
std::optional<T> read_or_none(const RecordReader<T>& table, const Json& value) {
  auto r = table.read(value);
  if (!r) return std::nullopt;
  return std::optional<T>(std::move(*r));
}

// The tolerant list rule. `read_element(const Json&)` gives an std::expected or an
// std::optional of the element; a failure or none drops the element.
template <class T, class ReadElement>
std::vector<T> read_tolerant_list(const Json& value, ReadElement read_element) {
  std::vector<T> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  for (const auto& item : *value.template get_ptr<const Json::array_t*>()) {
    if (auto r = read_element(item)) out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace pos::solar
