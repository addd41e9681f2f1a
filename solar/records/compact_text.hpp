#pragma once
// Compact JSON text of the solar records: "{", each field in the record's declaration order as
// `"key":value`, fields separated by ",", then "}"; no white space anywhere. Lists are arrays,
// nested records objects, maps and free JSON values objects in byte order of their keys.
//
// Numbers: a double is written with the fewest significant digits that read back to the same
// double, always with a point or an exponent: plainly when 1e-5 <= |x| < 1e16 (5.0, 0.00001,
// 0.25, -0.0), else as one digit, the rest after a point when there is a rest, "e", a sign and
// the exponent (1e+16, 1.5e-6, 2.5e+20). A double that is not finite is null. Whole-number
// fields are written as integers. (dump_json keeps the JSON library's own forms, 1e-05 and
// 1.5e-06, for stored rows; these records use their own.)
//
// Texts: a quote mark and a backslash escaped with a backslash; \b \f \n \r \t; every other
// control character below 0x20 as \u00 and two lower-case hexadecimal digits; everything else,
// "/" and non-ASCII included, as its UTF-8 bytes.
//
// A record's writer, one line per field:
//   void write_runs_json(std::string& out, const Runs& r) {
//     CompactWriter(out).put("dcRunM", r.dc_run_m).put("acRunM", r.ac_run_m).finish();
//   }
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos::solar {

// A double in the compact number form; "null" when not finite.
std::string compact_number_text(double value);
void append_compact_number(std::string& out, double value);
// A text as a JSON string in the compact form, quotes included.
void append_compact_string(std::string& out, std::string_view text);
// A free JSON value (a datasheet kept whole, say): objects in byte order of their keys, doubles
// in the compact number form, integers as integers.
void append_compact_json(std::string& out, const Json& value);

// Appends one object to `out`, member by member in the order they are put; `finish` closes it.
// A record that leaves a key out of its text simply does not put it.
class CompactWriter {
 public:
  explicit CompactWriter(std::string& out);

  CompactWriter& put(std::string_view key, std::string_view text);
  CompactWriter& put(std::string_view key, const char* text);
  CompactWriter& put(std::string_view key, const std::string& text);
  CompactWriter& put(std::string_view key, bool value);
  CompactWriter& put(std::string_view key, double value);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  CompactWriter& put(std::string_view key, I value) {
    if constexpr (std::is_signed_v<I>) return put_signed(key, static_cast<std::int64_t>(value));
    else return put_unsigned(key, static_cast<std::uint64_t>(value));
  }
  // An absent optional value is null.
  template <class V>
  CompactWriter& put(std::string_view key, const std::optional<V>& value) {
    if (!value) return put_null(key);
    return put(key, *value);
  }
  CompactWriter& put(std::string_view key, const std::vector<std::string>& texts);
  CompactWriter& put_null(std::string_view key);
  // A free JSON value, as append_compact_json writes it.
  CompactWriter& put_json(std::string_view key, const Json& value);
  // A nested value written by `write(std::string&)`: a record's own compact writer, say.
  template <class Write>
  CompactWriter& put_with(std::string_view key, Write write) {
    key_of(key);
    write(out_);
    return *this;
  }
  // A list, each item written by `write(std::string&, const Item&)`; an empty list is "[]".
  template <class Range, class Write>
  CompactWriter& put_list(std::string_view key, const Range& items, Write write) {
    key_of(key);
    out_ += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      write(out_, item);
    }
    out_ += ']';
    return *this;
  }

  // Closes the object.
  void finish();

 private:
  CompactWriter& put_signed(std::string_view key, std::int64_t value);
  CompactWriter& put_unsigned(std::string_view key, std::uint64_t value);
  // Writes the separator and `"key":`.
  void key_of(std::string_view key);

  std::string& out_;
  bool first_ = true;
};

}  // namespace pos::solar
