#pragma once
// Writing records for the front end: keys in the record's own order and spelling, every key
// written, null for an absent optional value and for a number that is not finite. One line per
// key:
//
//   OrderedJson write_label(const Label& l) {
//     return RecordWriter()
//         .put("productId", l.product_id)
//         .put("copies", l.copies)
//         .put("unitId", l.unit_id)  // std::optional: null when none
//         .take();
//   }
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

class RecordWriter {
 public:
  RecordWriter();
  ~RecordWriter();
  RecordWriter(RecordWriter&&) noexcept;
  RecordWriter& operator=(RecordWriter&&) noexcept;

  RecordWriter& put(std::string_view key, std::string_view text);
  RecordWriter& put(std::string_view key, const char* text);
  RecordWriter& put(std::string_view key, bool value);
  RecordWriter& put(std::string_view key, double value);  // null when not finite
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  RecordWriter& put(std::string_view key, I value) {
    if constexpr (std::is_signed_v<I>) return put_signed(key, static_cast<std::int64_t>(value));
    else return put_unsigned(key, static_cast<std::uint64_t>(value));
  }
  template <class V>
  RecordWriter& put(std::string_view key, const std::optional<V>& value) {
    if (!value) return put_null(key);
    return put(key, *value);
  }
  RecordWriter& put(std::string_view key, const std::vector<std::string>& texts);

  RecordWriter& put_null(std::string_view key);
  // A stored value as it is (its objects keep their byte order).
  RecordWriter& put_json(std::string_view key, const Json& value);
  // A nested record made by its own writer.
  RecordWriter& put_record(std::string_view key, OrderedJson record);
  // A list, each item written by `write` (item -> OrderedJson).
  template <class Range, class Write>
  RecordWriter& put_list(std::string_view key, const Range& items, Write write) {
    start_list(key);
    for (const auto& item : items) push_to_list(key, write(item));
    return *this;
  }

  // The record; the writer is empty afterwards.
  OrderedJson take();

 private:
  RecordWriter& put_signed(std::string_view key, std::int64_t value);
  RecordWriter& put_unsigned(std::string_view key, std::uint64_t value);
  void start_list(std::string_view key);
  void push_to_list(std::string_view key, OrderedJson item);

  std::unique_ptr<OrderedJson> record_;
};

// A number for an ordered record: itself when finite, else null.
OrderedJson ordered_finite_or_null(double value);

}  // namespace pos
