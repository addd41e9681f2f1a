/*
 * Appends JSON text straight to a string the caller owns. The free functions write single values,
 * and CompactWriter puts the object syntax around them: its constructor writes the opening brace,
 * key_of the commas and keys, finish the closing brace. An object is therefore complete only after
 * one call of finish. Nested writers share the same string, so an inner object must be finished
 * before the outer writer puts its next member.
 */
#include "solar/records/compact_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pos::solar {

// Straight into the text, without a string per number: a result holds hundreds of them.
void append_compact_number(std::string& out, double value) {
  // JSON has no NaN or infinity, and to_chars would write them as "nan" or "inf".
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Both forms fit: at most 17 significant digits plus sign, point and leading zeros or exponent
  // come to about 24 characters, which is why the error code of to_chars is not looked at.
  char text[40];
  const double magnitude = std::fabs(value);
  // Zero needs its own test, being below 1e-5. -0.0 also equals 0 here and keeps its sign, giving
  // "-0.0".
  if (magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
    // The shortest round-trip digits in plain form ("0.00001", "1000000000000000"), with ".0" on a
    // whole value.
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    out.append(text, end);
    // 5.0 comes out of to_chars as "5"; without the suffix it would read back as an integer.
    if (std::string_view(text, static_cast<std::size_t>(end - text)).find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // "-d.ddde+XX" written as "-d.ddde+X": the exponent without leading zeros.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const std::string_view sci(text, static_cast<std::size_t>(end - text));
  const std::size_t e = sci.find('e');
  out.append(sci.substr(0, e + 2));  // the mantissa, "e" and the sign
  // For 1.5e-6 to_chars gives "1.5e-06": e is 3, "1.5e-" is already appended, and "06" is cut to
  // "6". The size test in the loop keeps the last digit.
  std::string_view exponent = sci.substr(e + 2);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out.append(exponent);
}

std::string compact_number_text(double value) {
  std::string out;
  append_compact_number(out, value);
  return out;
}

void append_compact_string(std::string& out, std::string_view text) { append_json_string(out, text); }

// Walks containers itself instead of handing them to append_json, so that doubles at any depth
// reach append_compact_number. It recurses once per nesting level.
void append_compact_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      // get_ptr gives the stored container without a copy, and is not null because the type was
      // just matched.
      for (const auto& [key, member] : *value.get_ptr<const Json::object_t*>()) {
        if (!first) out += ',';
        first = false;
        append_compact_string(out, key);
        out += ':';
        append_compact_json(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : *value.get_ptr<const Json::array_t*>()) {
        if (!first) out += ',';
        first = false;
        append_compact_json(out, item);
      }
      out += ']';
      return;
    }
    case Json::value_t::number_float: append_compact_number(out, value.get<double>()); return;
    default: append_json(out, value); return;  // texts, integers, true/false, null
  }
}

// Keeps a reference, so the string must outlive the writer.
CompactWriter::CompactWriter(std::string& out) : out_(out) { out_ += '{'; }

// Must be followed by exactly one value; the comma depends on first_ alone, not on what was
// written after the last key.
void CompactWriter::key_of(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  // Record keys are plain ASCII names and go in as they are; a key that came as data (a needs
  // map's, say) and holds something to escape takes the full string writer.
  for (const char c : key) {
    // char may be signed, so the cast is needed for bytes from 0x80 up to compare as 128 to 255.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || c == '"' || c == '\\') {
      // Nothing of the key is in the text yet, so handing over the whole key here duplicates
      // nothing.
      append_compact_string(out_, key);
      out_ += ':';
      return;
    }
  }
  out_ += '"';
  out_.append(key);
  out_ += "\":";
}

CompactWriter& CompactWriter::put(std::string_view key, std::string_view text) {
  key_of(key);
  append_compact_string(out_, text);
  return *this;
}

// Without this overload a string literal would pick the bool one, as pointer to bool is a built-in
// conversion and beats the one to string_view, and "abc" would be written as true.
CompactWriter& CompactWriter::put(std::string_view key, const char* text) { return put(key, std::string_view(text)); }

CompactWriter& CompactWriter::put(std::string_view key, const std::string& text) {
  return put(key, std::string_view(text));
}

CompactWriter& CompactWriter::put(std::string_view key, bool value) {
  key_of(key);
  out_ += value ? "true" : "false";
  return *this;
}

CompactWriter& CompactWriter::put(std::string_view key, double value) {
  key_of(key);
  append_compact_number(out_, value);
  return *this;
}

CompactWriter& CompactWriter::put(std::string_view key, const std::vector<std::string>& texts) {
  return put_list(key, texts, [](std::string& out, const std::string& t) { append_compact_string(out, t); });
}

CompactWriter& CompactWriter::put_null(std::string_view key) {
  key_of(key);
  out_ += "null";
  return *this;
}

CompactWriter& CompactWriter::put_json(std::string_view key, const Json& value) {
  key_of(key);
  append_compact_json(out_, value);
  return *this;
}

CompactWriter& CompactWriter::put_signed(std::string_view key, std::int64_t value) {
  key_of(key);
  // The longest 64-bit values take 20 characters, sign included.
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  return *this;
}

CompactWriter& CompactWriter::put_unsigned(std::string_view key, std::uint64_t value) {
  key_of(key);
  char digits[24];
  out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  return *this;
}

void CompactWriter::finish() { out_ += '}'; }

}  // namespace pos::solar
