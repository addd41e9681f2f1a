#pragma once
// The shape every picker over JSON rows shares: a lazy walk that hands out one result at a time
// from `next()`, in row order (within a row, in the order of an array's elements), and none once
// the rows are used up, on every call after that too. Pickers keep no list of their own; the
// caller collects, counts or joins what they hand out. The rows, and whatever else a picker was
// given (a store connection, a folder), are borrowed and must outlive the walk; they are never
// changed, and every result is a copy the caller owns.
//
// The pickers, by what they hand out: texts (text_pickers.hpp: ids, trimmed values, shortage
// texts, pasted codes), purchase orders of import shipments (purchase_pickers.hpp), small records
// (record_pickers.hpp: receipt lines and payments, pipeline stages, digital codes), entries of one
// object (entry_pickers.hpp: known columns, affiliate and coupon fields) and pictures on this
// computer (picture_pickers.hpp).
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// One rule tried on each row in turn; a row the rule gives nothing for is passed over.
template <class T>
class RowPicker {
 public:
  using Rule = std::function<std::optional<T>(const Json& row)>;
  RowPicker(std::span<const Json> rows, Rule rule) : rows_(rows), rule_(std::move(rule)) {}

  std::optional<T> next() {
    while (!rows_.empty()) {
      const Json& row = rows_.front();
      rows_ = rows_.subspan(1);
      if (auto picked = rule_(row)) return picked;
    }
    return std::nullopt;
  }

 private:
  std::span<const Json> rows_;
  Rule rule_;
};

// For each row, each element of the array under `key` (rows without one give nothing) through
// `step`; an element the step gives nothing for is passed over.
template <class T>
class NestedPicker {
 public:
  using Step = std::optional<T> (*)(const Json& element);
  NestedPicker(std::span<const Json> rows, std::string key, Step step)
      : rows_(rows), key_(std::move(key)), step_(step) {}

  std::optional<T> next() {
    for (;;) {
      while (!elements_.empty()) {
        const Json& element = elements_.front();
        elements_ = elements_.subspan(1);
        if (auto picked = step_(element)) return picked;
      }
      if (rows_.empty()) return std::nullopt;
      const Json& row = rows_.front();
      rows_ = rows_.subspan(1);
      elements_ = array_under(row);
    }
  }

 private:
  std::span<const Json> array_under(const Json& row) const;

  std::span<const Json> rows_;
  std::span<const Json> elements_;
  std::string key_;
  Step step_;
};

// The results of one picker, then those of another.
template <class First, class Second>
class PickerChain {
 public:
  PickerChain(First first, Second second) : first_(std::move(first)), second_(std::move(second)) {}
  auto next() {
    if (auto picked = first_.next()) return picked;
    return second_.next();
  }

 private:
  First first_;
  Second second_;
};

// Every result a picker hands out, in order.
template <class Picker>
auto collect(Picker picker) {
  std::vector<typename decltype(picker.next())::value_type> out;
  while (auto picked = picker.next()) out.push_back(std::move(*picked));
  return out;
}

// Out of line so the JSON object types stay in the one place that instantiates them.
std::span<const Json> json_array_under(const Json& row, std::string_view key);

template <class T>
std::span<const Json> NestedPicker<T>::array_under(const Json& row) const {
  return json_array_under(row, key_);
}

}  // namespace pos
