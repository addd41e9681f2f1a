// The JSON text reader. Its messages and positions are those the stored records and the front
// end were written against: a position is "line L column C" where C counts the bytes read on
// line L, and a failure found by looking one byte ahead points just past that byte.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/json_bytes.hpp"
#include "core/json/json_scan.hpp"
#include "core/util/text.hpp"
#include "core/json/json_doc.hpp"
#include "core/json/call_line.hpp"

namespace pos {
namespace {

constexpr int kDepthLimit = 128;  // the 128th open bracket is refused

class Parser {
 public:
  Parser(std::string_view text, RepeatedKeys* repeated, bool lone_surrogates = false)
      : s_(text), repeated_(repeated), lone_surrogates_(lone_surrogates) {}

  std::expected<Json, JsonError> run() {
    Json value;
    if (!parse_value(value)) return std::unexpected(std::move(error_));
    skip_ws();
    if (index_ < s_.size()) {
      peek_fail("trailing characters");
      return std::unexpected(std::move(error_));
    }
    return value;
  }

 private:
  std::string_view s_;
  std::size_t index_ = 0;
  int depth_left_ = kDepthLimit;
  RepeatedKeys* repeated_;
  bool lone_surrogates_;  // an unpaired surrogate escape reads as U+FFFD instead of failing
  JsonError error_;

  bool at_end() const { return index_ >= s_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s_[index_]); }
  // The byte after the current one, or 0 at the end (nothing here treats 0 as meaningful).
  unsigned char peek_or_null() const { return at_end() ? 0 : peek(); }

  void skip_ws() {
    while (!at_end()) {
      const char c = s_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++index_;
    }
  }

  bool fail_at(std::string_view message, std::size_t at) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < at; ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    error_.message = std::string(message) + " at line " + std::to_string(line) + " column " +
                     std::to_string(column);
    return false;
  }
  // A fault in a byte already consumed.
  bool fail(std::string_view message) { return fail_at(message, index_); }
  // A fault in the byte looked at but not consumed.
  bool peek_fail(std::string_view message) { return fail_at(message, std::min(s_.size(), index_ + 1)); }

  bool parse_value(Json& out) {
    skip_ws();
    if (at_end()) return peek_fail("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        ++index_;
        if (!parse_ident("ull")) return false;
        out = nullptr;
        return true;
      case 't':
        ++index_;
        if (!parse_ident("rue")) return false;
        out = true;
        return true;
      case 'f':
        ++index_;
        if (!parse_ident("alse")) return false;
        out = false;
        return true;
      case '-':
        ++index_;
        return parse_number(false, out);
      case '"': {
        ++index_;
        std::string text;
        if (!parse_string(text)) return false;
        out = std::move(text);
        return true;
      }
      case '[':
        if (--depth_left_ == 0) return peek_fail("recursion limit exceeded");
        ++index_;
        if (!parse_array(out)) return false;
        ++depth_left_;
        return true;
      case '{':
        if (--depth_left_ == 0) return peek_fail("recursion limit exceeded");
        ++index_;
        if (!parse_object(out)) return false;
        ++depth_left_;
        return true;
      default:
        if (peek() >= '0' && peek() <= '9') return parse_number(true, out);
        return peek_fail("expected value");
    }
  }

  bool parse_ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail("EOF while parsing a value");
      const char c = s_[index_++];
      if (c != expected) return fail("expected ident");
    }
    return true;
  }

  bool parse_array(Json& out) {
    out = Json::array();
    auto& items = *out.get_ptr<Json::array_t*>();
    bool first = true;
    for (;;) {
      skip_ws();
      if (at_end()) return peek_fail("EOF while parsing a list");
      if (peek() == ']') {
        ++index_;
        return true;
      }
      if (!first) {
        if (peek() != ',') return peek_fail("expected `,` or `]`");
        ++index_;
        skip_ws();
        if (at_end()) return peek_fail("EOF while parsing a value");
        if (peek() == ']') return peek_fail("trailing comma");
      }
      first = false;
      Json item;
      if (!parse_value(item)) return false;
      items.push_back(std::move(item));
    }
  }

  bool parse_object(Json& out) {
    out = Json::object();
    auto& members = *out.get_ptr<Json::object_t*>();
    bool first = true;
    for (;;) {
      skip_ws();
      if (at_end()) return peek_fail("EOF while parsing an object");
      if (peek() == '}') {
        ++index_;
        return true;
      }
      if (!first) {
        if (peek() != ',') return peek_fail("expected `,` or `}`");
        ++index_;
        skip_ws();
        if (at_end()) return peek_fail("EOF while parsing a value");
        if (peek() == '}') return peek_fail("trailing comma");
      }
      first = false;
      if (peek() != '"') return peek_fail("key must be a string");
      ++index_;
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (at_end()) return peek_fail("EOF while parsing an object");
      if (peek() != ':') return peek_fail("expected `:`");
      ++index_;
      Json value;
      if (!parse_value(value)) return false;
      // The store's documents, written by the program, hold their keys in byte order: the end as
      // the hint makes each such insert constant time (any other order is still placed right).
      const std::size_t had = members.size();
      const auto it = members.try_emplace(members.end(), std::move(key));
      const bool inserted = members.size() != had;
      if (!inserted && repeated_) {
        repeated_->forget(it->second);
        repeated_->add(&members, it->first);
      }
      it->second = std::move(value);
    }
  }

  // --- strings ---

  static int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(std::uint32_t& out) {
    if (index_ + 4 > s_.size()) {
      index_ = s_.size();
      return fail("EOF while parsing a string");
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = hex_value(static_cast<unsigned char>(s_[index_++]));
      if (v < 0) return fail("invalid escape");
      out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  }


  bool parse_escape(std::string& out) {
    if (at_end()) return fail("EOF while parsing a string");
    const char c = s_[index_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return fail("invalid escape");
    }
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) return false;
    if (lone_surrogates_ && unit >= 0xD800 && unit <= 0xDFFF) return take_surrogate(unit, out);
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low one.
      for (char expected : {'\\', 'u'}) {
        if (at_end()) return fail("EOF while parsing a string");
        const bool ok = s_[index_] == expected;
        ++index_;
        if (!ok) return fail("unexpected end of hex escape");
      }
      std::uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      unit = (((unit - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
    }
    append_utf8(out, static_cast<char32_t>(unit));
    return true;
  }

  // A surrogate escape read leniently: a high one followed at once by an escaped low one is their
  // character; any other is U+FFFD, and what follows it is read on its own.
  bool take_surrogate(std::uint32_t unit, std::string& out) {
    if (unit <= 0xDBFF && index_ + 6 <= s_.size() && s_[index_] == '\\' && s_[index_ + 1] == 'u') {
      std::uint32_t low = 0;
      bool hex = true;
      for (std::size_t i = index_ + 2; i < index_ + 6; ++i) {
        const int v = hex_value(static_cast<unsigned char>(s_[i]));
        hex = hex && v >= 0;
        low = (low << 4) | static_cast<std::uint32_t>(v < 0 ? 0 : v);
      }
      if (hex && low >= 0xDC00 && low <= 0xDFFF) {
        index_ += 6;
        append_utf8(out, static_cast<char32_t>((((unit - 0xD800) << 10) | (low - 0xDC00)) + 0x10000));
        return true;
      }
    }
    append_utf8(out, U'\uFFFD');
    return true;
  }

  // Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
  static bool valid_utf8(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size()) {
      const auto b = static_cast<unsigned char>(t[i]);
      if (b < 0x80) {
        ++i;
        continue;
      }
      int extra = 0;
      unsigned char lo = 0x80, hi = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
      } else {
        return false;
      }
      if (i + extra >= t.size()) return false;
      for (int k = 1; k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(t[i + k]);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
      }
      i += extra + 1;
    }
    return true;
  }

  bool parse_string(std::string& out) {
    std::size_t start = index_;
    // Only a string holding a byte past ASCII, raw or from an escape, can fail the UTF-8 check.
    bool beyond_ascii = false;
    for (;;) {
      // Eight plain ASCII bytes at a time; a word holding anything else is gone through by byte.
      while (index_ < s_.size()) {
        std::uint64_t w;
        if (index_ + 8 <= s_.size()) {
          std::memcpy(&w, s_.data() + index_, 8);
          if (!json_word_needs_look(w)) {
            index_ += 8;
            continue;
          }
        }
        const auto c = static_cast<unsigned char>(s_[index_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        beyond_ascii |= c >= 0x80;
        ++index_;
      }
      if (at_end()) return fail("EOF while parsing a string");
      const char c = s_[index_];
      if (c == '"') {
        out.append(s_.substr(start, index_ - start));
        ++index_;
        // Raw bytes are checked once the string is complete, as the position says.
        if (beyond_ascii && !valid_utf8(out)) return fail("invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        out.append(s_.substr(start, index_ - start));
        ++index_;
        if (!parse_escape(out)) return false;
        beyond_ascii = true;
        start = index_;
        continue;
      }
      ++index_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  // --- numbers ---

  static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool parse_number(bool positive, Json& out) {
    const std::size_t begin = positive ? index_ : index_ - 1;
    if (at_end()) return fail("EOF while parsing a value");
    const unsigned char first = s_[index_++];
    if (!is_digit(first)) return fail("invalid number");
    if (first == '0' && is_digit(peek_or_null())) return peek_fail("invalid number");
    while (is_digit(peek_or_null())) ++index_;
    const std::size_t int_end = index_;
    bool is_float = false;
    if (peek_or_null() == '.') {
      is_float = true;
      ++index_;
      const std::size_t frac_begin = index_;
      while (is_digit(peek_or_null())) ++index_;
      if (index_ == frac_begin) {
        return at_end() ? peek_fail("EOF while parsing a value") : peek_fail("invalid number");
      }
    }
    const std::size_t mantissa_end = index_;
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      is_float = true;
      ++index_;
      bool positive_exp = true;
      if (peek_or_null() == '+' || peek_or_null() == '-') positive_exp = s_[index_++] == '+';
      if (at_end()) return fail("EOF while parsing a value");
      if (!is_digit(s_[index_++])) return fail("invalid number");
      std::int64_t exp = s_[index_ - 1] - '0';
      while (is_digit(peek_or_null())) {
        ++index_;
        exp = exp * 10 + (s_[index_ - 1] - '0');
        if (exp > std::numeric_limits<std::int32_t>::max()) {
          // An exponent beyond 32 bits: infinite unless the number is zero or shrinking.
          if (positive_exp && !all_zero_digits(begin, mantissa_end)) return fail("number out of range");
          while (is_digit(peek_or_null())) ++index_;
          out = positive ? 0.0 : -0.0;
          return true;
        }
      }
    }
    const std::string_view digits = s_.substr(begin, index_ - begin);
    if (!is_float) {
      // Integers keep their exact value while it fits; "-0" and larger magnitudes are doubles.
      std::uint64_t magnitude = 0;
      const auto body = s_.substr(positive ? begin : begin + 1, int_end - (positive ? begin : begin + 1));
      const auto r = std::from_chars(body.data(), body.data() + body.size(), magnitude);
      if (r.ec == std::errc{}) {
        if (positive) {
          out = magnitude;
          return true;
        }
        if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
          out = static_cast<std::int64_t>(0 - magnitude);
          return true;
        }
      }
    }
    double value = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (r.ec == std::errc::result_out_of_range) {
      if (overflows(begin, int_end, mantissa_end)) return fail("number out of range");
      value = positive ? 0.0 : -0.0;
    } else if (r.ec != std::errc{} || r.ptr != digits.data() + digits.size()) {
      return fail("invalid number");  // not reached: the text was checked above
    }
    out = value;
    return true;
  }

  bool all_zero_digits(std::size_t begin, std::size_t end) const {
    for (std::size_t i = begin; i < end; ++i) {
      if (is_digit(s_[i]) && s_[i] != '0') return false;
    }
    return true;
  }

  // Out of range either way: decides by the decimal magnitude whether it grew or vanished.
  bool overflows(std::size_t begin, std::size_t int_end, std::size_t mantissa_end) const {
    std::int64_t magnitude = 0;
    std::size_t i = begin;
    if (s_[i] == '-') ++i;
    if (s_[i] != '0') {
      magnitude = static_cast<std::int64_t>(int_end - i) - 1;
    } else {
      magnitude = -1;
      for (std::size_t k = int_end + 1; k < mantissa_end && s_[k] == '0'; ++k) --magnitude;
    }
    if (mantissa_end < s_.size() && index_ > mantissa_end) {
      std::size_t k = mantissa_end + 1;
      bool negative = false;
      if (s_[k] == '+' || s_[k] == '-') negative = s_[k++] == '-';
      std::int64_t exp = 0;
      for (; k < index_; ++k) exp = exp * 10 + (s_[k] - '0');
      magnitude += negative ? -exp : exp;
    }
    return magnitude > 0;
  }
};

}  // namespace

std::expected<Json, JsonError> parse_json(std::string_view text) {
  return Parser(text, nullptr).run();
}

std::expected<JsonDoc, JsonError> parse_json_doc(std::string_view text) {
  JsonDoc doc;
  auto value = Parser(text, &doc.repeated).run();
  if (!value) return std::unexpected(std::move(value.error()));
  doc.value = std::move(*value);
  return doc;
}

std::expected<JsonDoc, JsonError> parse_call_line(std::string_view text) {
  JsonDoc doc;
  auto value = Parser(text, &doc.repeated, true).run();
  if (!value) return std::unexpected(std::move(value.error()));
  doc.value = std::move(*value);
  return doc;
}

namespace {

// Walks the members of the object a call line holds without building its values, so that the
// ones that can be read alone are found even when another member fails the reader.
class CallLineScan : JsonBracketScan {
 public:
  explicit CallLineScan(std::string_view text) : JsonBracketScan(text) {}

  Json members() {
    Json out = Json::object();
    skip_ws();
    if (!take('{')) return out;
    for (bool first = true;; first = false) {
      skip_ws();
      if (take('}')) return out;
      if (!first && !take(',')) return out;
      skip_ws();
      const std::size_t key_at = i_;
      if (!skip_string()) return out;
      auto key = Parser(s_.substr(key_at, i_ - key_at), nullptr, true).run();
      skip_ws();
      if (!key || !take(':')) return out;
      skip_ws();
      const std::size_t value_at = i_;
      if (!skip_value()) return out;
      // A member given twice keeps its last readable value, as the reader keeps the last.
      if (auto value = Parser(s_.substr(value_at, i_ - value_at), nullptr, true).run(); value && !value->is_structured()) {
        out[key->get<std::string>()] = std::move(*value);
      }
    }
  }
};

}  // namespace

Json call_line_members(std::string_view text) { return CallLineScan(text).members(); }

void carry_repeats(const RepeatedKeys& repeated, const Json& original, const Json& copy, RepeatedKeys& into) {
  if (repeated.empty()) return;
  if (original.is_object() && copy.is_object()) {
    for (const auto& key : repeated.in(original)) into.add(copy.get_ptr<const Json::object_t*>(), key);
    for (auto it = original.begin(); it != original.end(); ++it) {
      if (auto c = copy.find(it.key()); c != copy.end()) carry_repeats(repeated, *it, *c, into);
    }
  } else if (original.is_array() && copy.is_array()) {
    for (std::size_t i = 0; i < original.size() && i < copy.size(); ++i) {
      carry_repeats(repeated, original[i], copy[i], into);
    }
  }
}

}  // namespace pos
