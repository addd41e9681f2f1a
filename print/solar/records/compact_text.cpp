/*
 * Builds compact JSON text, with no spaces, by appending to a string the caller owns.
 * CompactWriter writes one object: its constructor opens the brace, each put goes through key_of
 * for the comma and key and then adds the value, and finish closes the brace. Numbers held as
 * doubles take the same form whether put directly or found deep inside a Json value.
 */
#include "print/solar/records/compact_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/json/number_text.hpp"

namespace pos::solar {

std::string compact_number_text(double value) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(value)) return "null";
  const double magnitude = std::fabs(value);
  // Zero is tested by itself because it lies below the 1e-5 bound and would otherwise get an
  // exponent.
  if (magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e16)) return full_decimal_text(value);
  const ShortestDigits d = shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  // One digit goes before the point and the rest after it: digits "25" with exponent -7 give
  // "2.5e-7", and a lone digit "3" with exponent 20 gives "3e+20", without a point.
  out += d.digits.front();
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += d.exponent < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(d.exponent));
  return out;
}

void append_compact_number(std::string& out, double value) { out += compact_number_text(value); }

void append_compact_string(std::string& out, std::string_view text) { append_json_string(out, text); }

// Containers are walked here instead of being handed to append_json, so that floats at any depth
// go through compact_number_text. Members keep the order in which the object holds them.
void append_compact_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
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

CompactWriter::CompactWriter(std::string& out) : out_(out) { out_ += '{'; }

// Repeated keys are not detected: a key put twice appears twice in the text.
void CompactWriter::key_of(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  append_compact_string(out_, key);
  out_ += ':';
}

CompactWriter& CompactWriter::put(std::string_view key, std::string_view text) {
  key_of(key);
  append_compact_string(out_, text);
  return *this;
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and beats the one to string_view.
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
  // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not looked at.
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
