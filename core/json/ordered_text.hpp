#pragma once
// Answer objects written straight to their text, members in the order they are put: the bytes an
// `OrderedJson` of the same members dumps to, without building the tree. For answers of many
// thousand records (a year's ledger or cash book), where the tree's allocations cost as much as
// gathering the rows.
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos {

// `"key":` in an object being written into `out`, a comma first unless the object was just opened.
inline void put_member_key(std::string& out, std::string_view key) {
  if (!out.empty() && out.back() != '{') out += ',';
  append_json_string(out, key);
  out += ':';
}

inline void put_text_member(std::string& out, std::string_view key, std::string_view text) {
  put_member_key(out, key);
  append_json_string(out, text);
}

// null when there is no text.
inline void put_optional_text_member(std::string& out, std::string_view key, const std::optional<std::string>& text) {
  if (!text) {
    put_member_key(out, key);
    out += "null";
    return;
  }
  put_text_member(out, key, *text);
}

// As a double is written ("3.0"); null when not finite.
inline void put_number_member(std::string& out, std::string_view key, double value) {
  put_member_key(out, key);
  append_json_number(out, value);
}

// null when there is no value or it is not finite.
inline void put_optional_number_member(std::string& out, std::string_view key, const std::optional<double>& value) {
  if (!value) {
    put_member_key(out, key);
    out += "null";
    return;
  }
  put_number_member(out, key, *value);
}

// `"key":[...]`, each item an object whose members `write(out, item)` puts.
template <class Range, class Write>
void put_object_list_member(std::string& out, std::string_view key, const Range& items, Write write) {
  put_member_key(out, key);
  out += '[';
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    out += '{';
    write(out, item);
    out += '}';
  }
  out += ']';
}

}  // namespace pos
