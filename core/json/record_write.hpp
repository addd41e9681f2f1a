#pragma once
// Writing records to JSON values: every key written, null for an absent optional value and for a
// number that is not finite. One line per key:
//
//   OrderedJson write_label(const Label& l) {
//     return RecordWriter()
//         .put("productId", l.product_id)
//         .put("copies", l.copies)
//         .put("unitId", l.unit_id)  // std::optional: null when none
//         .take();
//   }
//
// Two forms of one writer: `RecordWriter` builds an `OrderedJson` whose keys keep the order they
// were put in (the front end's records), `ValueRecordWriter` a `Json` whose keys come out in byte
// order whatever order they were put in (records written to a JSON value, such as the solar
// records). A key put twice keeps its first place and its last value.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

template <class J>
class BasicRecordWriter {
 public:
  BasicRecordWriter();
  ~BasicRecordWriter();
  BasicRecordWriter(BasicRecordWriter&&) noexcept;
  BasicRecordWriter& operator=(BasicRecordWriter&&) noexcept;

  BasicRecordWriter& put(std::string_view key, std::string_view text);
  BasicRecordWriter& put(std::string_view key, const char* text);
  BasicRecordWriter& put(std::string_view key, bool value);
  BasicRecordWriter& put(std::string_view key, double value);  // null when not finite
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  BasicRecordWriter& put(std::string_view key, I value) {
    if constexpr (std::is_signed_v<I>) return put_signed(key, static_cast<std::int64_t>(value));
    else return put_unsigned(key, static_cast<std::uint64_t>(value));
  }
  template <class V>
  BasicRecordWriter& put(std::string_view key, const std::optional<V>& value) {
    if (!value) return put_null(key);
    return put(key, *value);
  }
  BasicRecordWriter& put(std::string_view key, const std::vector<std::string>& texts);

  BasicRecordWriter& put_null(std::string_view key);
  // A stored value as it is (its objects keep their byte order).
  BasicRecordWriter& put_json(std::string_view key, const Json& value);
  // A nested record made by its own writer.
  BasicRecordWriter& put_record(std::string_view key, J record);
  // A list, each item written by `write` (item -> J).
  template <class Range, class Write>
  BasicRecordWriter& put_list(std::string_view key, const Range& items, Write write) {
    start_list(key);
    for (const auto& item : items) push_to_list(key, write(item));
    return *this;
  }

  // The record; the writer is empty afterwards.
  J take();

 private:
  BasicRecordWriter& put_signed(std::string_view key, std::int64_t value);
  BasicRecordWriter& put_unsigned(std::string_view key, std::uint64_t value);
  void start_list(std::string_view key);
  void push_to_list(std::string_view key, J item);

  std::unique_ptr<J> record_;
};

extern template class BasicRecordWriter<OrderedJson>;
extern template class BasicRecordWriter<Json>;

using RecordWriter = BasicRecordWriter<OrderedJson>;
using ValueRecordWriter = BasicRecordWriter<Json>;

// A number for an ordered record: itself when finite, else null.
OrderedJson ordered_finite_or_null(double value);

}  // namespace pos
