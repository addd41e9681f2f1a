#include "core/json/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/json/json_bytes.hpp"
#include "core/json/short_decimal.hpp"
#include "core/util/text.hpp"

namespace pos {

namespace {
const void* object_storage(const Json& value) { return value.get_ptr<const Json::object_t*>(); }
}  // namespace

std::span<const std::string> RepeatedKeys::in(const Json& object) const {
  if (by_object_.empty() || !object.is_object()) return {};
  const auto it = by_object_.find(object_storage(object));
  if (it == by_object_.end()) return {};
  return it->second;
}

bool RepeatedKeys::contains(const Json& object, std::string_view key) const {
  const auto keys = in(object);
  return std::binary_search(keys.begin(), keys.end(), key, std::less<>{});
}

void RepeatedKeys::add(const void* object_storage, std::string_view key) {
  auto& keys = by_object_[object_storage];
  const auto at = std::lower_bound(keys.begin(), keys.end(), key, std::less<>{});
  if (at == keys.end() || *at != key) keys.emplace(at, key);
}

void RepeatedKeys::forget(const Json& discarded) {
  // The storage of a thrown-away object may be reused by a later one: drop what was noted.
  if (by_object_.empty()) return;
  if (discarded.is_object()) {
    by_object_.erase(object_storage(discarded));
    for (const auto& [key, value] : discarded.items()) forget(value);
  } else if (discarded.is_array()) {
    for (const auto& item : discarded) forget(item);
  }
}

namespace {

// The library's text of `value`, for what the writer below leaves to it.
std::string library_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A string as the library writes it (`"`, `\\` and control characters escaped, the rest as it is),
// without its decoding every byte: text that is not valid UTF-8, which the library mends, goes
// to it whole. Eight bytes are tested at once, and only a word holding a byte to look at is
// gone through byte by byte.
void write_string(std::string& out, std::string_view s) {
  const std::size_t start = out.size();
  out.push_back('"');
  bool checked = false;
  std::size_t from = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t word_end = std::min(i + 8, s.size());
    if (word_end - i == 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (!json_word_needs_look(w)) {
        i = word_end;
        continue;
      }
    }
    for (; i < word_end; ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b >= 0x80) {
        if (!checked && !valid_utf8(s)) {
          out.resize(start);
          out += library_text(Json(std::string(s)));
          return;
        }
        checked = true;
        continue;
      }
      if (b >= 0x20 && b != '"' && b != '\\') continue;
      out.append(s.substr(from, i - from));
      from = i + 1;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
          static constexpr char hex[] = "0123456789abcdef";
          const char esc[] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 0x0F]};
          out.append(esc, sizeof esc);
        }
      }
    }
  }
  out.append(s.substr(from));
  out.push_back('"');
}

// A double as the library writes it: its own shortest round-trip form ("3.0", "1e+20"), null when
// not finite.
void write_double(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  // A whole number below 10^15, which money and quantities mostly are, comes out of the library
  // as its digits and ".0" (and "-0.0" for minus zero): written so without the digit search.
  if (x == std::trunc(x) && std::fabs(x) < 1e15) {
    if (std::signbit(x)) out.push_back('-');
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(std::fabs(x))).ptr;
    out.append(digits, end);
    out += ".0";
    return;
  }
  // A short decimal (a price, an amount of cents) the same way, from its digits worked out exactly.
  std::array<char, 64> digits{};
  static_assert(digits.size() >= kNumberTextRoom);
  if (char* end = short_decimal_text(digits.data(), x)) {
    out.append(digits.data(), end);
    return;
  }
  char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), x);
  out.append(digits.data(), end);
}

// The library's compact text of `value`, byte for byte: rows and outbox entries are written as
// this text many times a sale, and the library's writer decodes every byte of every string as
// UTF-8 and writes each character through a virtual call.
void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      const auto& object = *value.get_ptr<const Json::object_t*>();
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : object) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_value(out, member);
      }
      out.push_back('}');
      return;
    }
    case Json::value_t::array: {
      const auto& array = *value.get_ptr<const Json::array_t*>();
      out.push_back('[');
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out.push_back(',');
        write_value(out, array[i]);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::string: write_string(out, *value.get_ptr<const Json::string_t*>()); return;
    case Json::value_t::boolean: out += *value.get_ptr<const Json::boolean_t*>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      char digits[24];
      const auto end = value.is_number_unsigned()
                           ? std::to_chars(digits, digits + sizeof digits, *value.get_ptr<const Json::number_unsigned_t*>())
                           : std::to_chars(digits, digits + sizeof digits, *value.get_ptr<const Json::number_integer_t*>());
      out.append(digits, end.ptr);
      return;
    }
    case Json::value_t::number_float: write_double(out, *value.get_ptr<const Json::number_float_t*>()); return;
    default: out += library_text(value); return;  // binary values and discarded ones: never in rows
  }
}

}  // namespace

std::string dump_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

void append_json(std::string& out, const Json& value) { write_value(out, value); }
void append_json_string(std::string& out, std::string_view text) { write_string(out, text); }
void append_json_number(std::string& out, double value) { write_double(out, value); }

std::string dump_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string json_string_literal(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pos
