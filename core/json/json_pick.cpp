#include "core/json/json_pick.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

using FieldKind = JsonField::Kind;

// As the parser: the 128th open bracket is refused.
constexpr int kPickDepthLimit = 128;

bool pick_digit(char c) { return c >= '0' && c <= '9'; }

int pick_hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The wanted keys by their length, for a pick of many: a member's key is compared with those of its
// length alone. A sale's document is picked for some thirty keys, and going through all of them
// for each of its members was a third of the scan's own time (a sale's facts are made 7 % faster
// without it). Each length's keys in their given order, so the first of two equal wanted keys is
// the one found, as by going through them all.
struct KeysByLength {
  static constexpr std::uint8_t kNone = 0xFF;
  static constexpr std::size_t kLengths = 32;
  // A few keys are gone through sooner than this is made; more than the most, as before.
  static constexpr std::size_t kFewest = 9, kMost = 64;
  static std::size_t bucket(std::size_t length) { return std::min(length, kLengths - 1); }

  explicit KeysByLength(std::span<const std::string_view> keys) {
    used = keys.size() >= kFewest && keys.size() <= kMost;
    if (!used) return;
    first.fill(kNone);
    for (std::size_t i = keys.size(); i-- > 0;) {
      const std::size_t b = bucket(keys[i].size());
      next[i] = first[b];
      first[b] = static_cast<std::uint8_t>(i);
    }
  }
  bool used = false;
  std::array<std::uint8_t, kLengths> first;
  std::array<std::uint8_t, kMost> next;
};

// One pass over JSON text that accepts exactly what `parse_json` accepts, decoding only the
// values asked for. Nothing is allocated unless a wanted string holds an escape.
class JsonTextScan {
 public:
  explicit JsonTextScan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }
  const char* here() const { return p_; }
  void step() { ++p_; }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  // The whole text is one value with nothing after it.
  bool skip_document() {
    if (!skip_value()) return false;
    skip_ws();
    return at_end();
  }

  bool skip_value() {
    skip_ws();
    if (at_end()) return false;
    switch (*p_) {
      case '"':
        ++p_;
        return string_body(nullptr);
      case '{':
        return container(true);
      case '[':
        return container(false);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number(nullptr);
    }
  }

  // Reads one value: scalars decoded, arrays and objects kept as their text.
  bool read_value(JsonField& field, JsonScratch& scratch) {
    skip_ws();
    if (at_end()) return false;
    field = JsonField{};
    const char* start = p_;
    switch (*p_) {
      case '"':
        field.kind = FieldKind::string;
        ++p_;
        return read_string(field.text, scratch);
      case '{':
      case '[': {
        const bool object = *p_ == '{';
        field.kind = object ? FieldKind::object : FieldKind::array;
        if (!container(object)) return false;
        field.value = JsonSource::of_text(std::string_view(start, static_cast<std::size_t>(p_ - start)));
        return true;
      }
      case 't':
        field.kind = FieldKind::boolean;
        field.boolean = true;
        return word("true");
      case 'f':
        field.kind = FieldKind::boolean;
        return word("false");
      case 'n':
        field.kind = FieldKind::null;
        return word("null");
      default:
        field.kind = FieldKind::number;
        return number(&field.number);
    }
  }

  // The members of the object at the current place: the wanted ones read into `out`, the others
  // checked and passed over. The scan must stand on the opening brace.
  // With `seen` (one flag a key), a wanted key met again sets `repeated`.
  bool pick_object(std::span<const std::string_view> keys, std::span<JsonField> out, JsonScratch& scratch,
                   std::span<bool> seen = {}, bool* repeated = nullptr) {
    if (--depth_left_ == 0) return false;
    ++p_;
    skip_ws();
    if (!at_end() && *p_ == '}') {
      ++p_;
      ++depth_left_;
      return true;
    }
    const KeysByLength by_length(keys);
    for (;;) {
      skip_ws();
      if (at_end() || *p_ != '"') return false;
      ++p_;
      key_buffer_.clear();
      std::string_view key;
      if (!string_body(&key, &key_buffer_)) return false;
      skip_ws();
      if (at_end() || *p_ != ':') return false;
      ++p_;
      std::size_t wanted = keys.size();
      // Length and first byte first: most wanted keys differ in one of them.
      const auto is_key = [&](std::size_t i) {
        const std::string_view k = keys[i];
        return k.size() == key.size() && (k.empty() || (k[0] == key[0] && k == key));
      };
      if (by_length.used) {
        for (std::uint8_t i = by_length.first[KeysByLength::bucket(key.size())]; i != KeysByLength::kNone;
             i = by_length.next[i]) {
          if (is_key(i)) {
            wanted = i;
            break;
          }
        }
      } else {
        for (std::size_t i = 0; i < keys.size(); ++i) {
          if (is_key(i)) {
            wanted = i;
            break;
          }
        }
      }
      if (wanted < keys.size() && !seen.empty()) {
        if (seen[wanted]) *repeated = true;
        seen[wanted] = true;
      }
      if (wanted < keys.size() ? !read_value(out[wanted], scratch) : !skip_value()) return false;
      skip_ws();
      if (at_end()) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      ++depth_left_;
      return true;
    }
  }

 private:
  const char* p_;
  const char* end_;
  int depth_left_ = kPickDepthLimit;
  std::string key_buffer_;

  bool word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  bool container(bool object) {
    if (--depth_left_ == 0) return false;
    ++p_;
    skip_ws();
    const char close = object ? '}' : ']';
    if (!at_end() && *p_ == close) {
      ++p_;
      ++depth_left_;
      return true;
    }
    for (;;) {
      if (object) {
        skip_ws();
        if (at_end() || *p_ != '"') return false;
        ++p_;
        if (!string_body(nullptr)) return false;
        skip_ws();
        if (at_end() || *p_ != ':') return false;
        ++p_;
      }
      // After a comma a closing bracket is no value, so a trailing comma fails here.
      if (!skip_value()) return false;
      skip_ws();
      if (at_end()) return false;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != close) return false;
      ++p_;
      ++depth_left_;
      return true;
    }
  }

  bool read_string(std::string_view& out, JsonScratch& scratch) {
    value_buffer_.clear();
    if (!string_body(&out, &value_buffer_)) return false;
    if (!value_buffer_.empty() && out.data() == value_buffer_.data()) {
      out = scratch.emplace_front(std::move(value_buffer_));
      value_buffer_ = std::string();
    }
    return true;
  }
  std::string value_buffer_;

  // The rest of a string after its opening quote. With `out`, its text: a view into the source
  // when it holds no escape, else the decoded text written to `decoded`.
  bool string_body(std::string_view* out, std::string* decoded = nullptr) {
    const char* start = p_;
    bool high = false;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        const std::string_view raw(start, static_cast<std::size_t>(p_ - start));
        if (high && !valid_utf8(raw)) return false;
        ++p_;
        if (out) *out = raw;
        return true;
      }
      if (c == '\\') return escaped_string(start, out, out ? decoded : nullptr);
      if (c < 0x20) return false;
      high = high || c >= 0x80;
      ++p_;
    }
    return false;
  }

  // A string with escapes, from the first backslash on; raw runs are checked one by one, which
  // is the same as checking the whole decoded text, as an escape always writes whole characters.
  bool escaped_string(const char* start, std::string_view* out, std::string* decoded) {
    const char* run = start;
    for (;;) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\') {
        const std::string_view raw(run, static_cast<std::size_t>(p_ - run));
        if (!valid_utf8(raw)) return false;
        if (decoded) decoded->append(raw);
        ++p_;
        if (c == '"') {
          if (out) *out = *decoded;
          return true;
        }
        if (!escape(decoded)) return false;
        run = p_;
        continue;
      }
      if (c < 0x20) return false;
      ++p_;
    }
  }

  bool hex4(std::uint32_t& unit) {
    if (end_ - p_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int v = pick_hex_value(static_cast<unsigned char>(*p_++));
      if (v < 0) return false;
      unit = (unit << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
  }

  bool escape(std::string* decoded) {
    if (at_end()) return false;
    char plain = 0;
    switch (*p_++) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return false;
    }
    if (plain != 0) {
      if (decoded) decoded->push_back(plain);
      return true;
    }
    std::uint32_t unit = 0;
    if (!hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed at once by an escaped low one.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      std::uint32_t low = 0;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = (((unit - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
    }
    if (decoded) append_utf8(*decoded, static_cast<char32_t>(unit));
    return true;
  }

  void skip_digits() {
    while (p_ != end_ && pick_digit(*p_)) ++p_;
  }

  // A number; with `out`, its value as the parsed value's get<double>() would give it.
  bool number(double* out) {
    const char* begin = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (at_end() || !pick_digit(*p_)) return false;
    const bool leading_zero = *p_++ == '0';
    if (leading_zero && !at_end() && pick_digit(*p_)) return false;
    skip_digits();
    const char* int_end = p_;
    bool is_float = false;
    if (!at_end() && *p_ == '.') {
      is_float = true;
      ++p_;
      const char* fraction = p_;
      skip_digits();
      if (p_ == fraction) return false;
    }
    std::size_t exponent_digits = 0;
    if (!at_end() && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (!at_end() && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* exponent = p_;
      skip_digits();
      if (p_ == exponent) return false;
      exponent_digits = static_cast<std::size_t>(p_ - exponent);
    }
    if (!out) return true;
    if (!is_float) {
      // The parser keeps integers that fit as u64 (or i64 when negative) and converts on reading.
      std::uint64_t magnitude = 0;
      const auto r = std::from_chars(negative ? begin + 1 : begin, int_end, magnitude);
      if (r.ec == std::errc{}) {
        if (!negative) {
          *out = static_cast<double>(magnitude);
          return true;
        }
        if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
          *out = static_cast<double>(static_cast<std::int64_t>(0 - magnitude));
          return true;
        }
      }
    }
    if (exponent_digits < 10) {
      double value = 0;
      const auto r = std::from_chars(begin, p_, value);
      if (r.ec == std::errc{} && r.ptr == p_) {
        *out = value;
        return true;
      }
    }
    // Beyond the range of a double either way, or an exponent past 32 bits: the parser's own
    // rules decide between zero and a refusal.
    const auto parsed = parse_json(std::string_view(begin, static_cast<std::size_t>(p_ - begin)));
    if (!parsed) return false;
    *out = parsed->get<double>();
    return true;
  }
};

// Moves the scan of an array's remaining text to its next element; false, the rest dropped, at
// the end.
bool pick_element_start(JsonTextScan& scan, std::string_view& rest) {
  scan.skip_ws();
  if (!scan.at_end() && *scan.here() == ',') {
    scan.step();
    scan.skip_ws();
  }
  if (scan.at_end() || *scan.here() == ']') {
    rest = {};
    return false;
  }
  return true;
}

}  // namespace

JsonField json_field_of(const Json& value) {
  JsonField f;
  switch (value.type()) {
    case Json::value_t::null:
      f.kind = FieldKind::null;
      break;
    case Json::value_t::boolean:
      f.kind = FieldKind::boolean;
      f.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      f.kind = FieldKind::number;
      f.number = value.get<double>();
      break;
    case Json::value_t::string:
      f.kind = FieldKind::string;
      f.text = value.get_ref<const std::string&>();
      break;
    case Json::value_t::array:
      f.kind = FieldKind::array;
      f.value = JsonSource(value);
      break;
    default:  // objects, and the kinds no stored text gives
      f.kind = FieldKind::object;
      f.value = JsonSource(value);
      break;
  }
  return f;
}

bool JsonSource::is_object() const {
  if (tree_) return tree_->is_object();
  JsonTextScan scan(text_);
  scan.skip_ws();
  return !scan.at_end() && *scan.here() == '{';
}

double JsonField::number_value() const {
  if (kind == Kind::number) return number;
  if (kind == Kind::string) return text_number_value(text);
  return 0;
}

std::optional<std::string_view> JsonField::trimmed_text() const {
  if (kind != Kind::string) return std::nullopt;
  const std::string_view trimmed = trim_ws(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

bool pick_json_members(const JsonSource& source, std::span<const std::string_view> keys, std::span<JsonField> out,
                       JsonScratch& scratch) {
  bool repeated = false;
  return pick_json_members(source, keys, out, scratch, repeated);
}

bool pick_json_members(const JsonSource& source, std::span<const std::string_view> keys, std::span<JsonField> out,
                       JsonScratch& scratch, bool& wanted_key_repeated) {
  wanted_key_repeated = false;
  for (JsonField& f : out) f = JsonField{};
  if (const Json* tree = source.tree()) {
    if (!tree->is_object()) return true;
    // One walk over the members: a lookup per key would walk the tree again for every key.
    for (const auto& [key, value] : tree->get_ref<const Json::object_t&>()) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
          out[i] = json_field_of(value);
          break;
        }
      }
    }
    return true;
  }
  JsonTextScan scan(source.text());
  scan.skip_ws();
  bool ok = false;
  if (!scan.at_end() && *scan.here() == '{') {
    // A flag a wanted key; a handful are asked, so they sit on the stack.
    bool few[16] = {};
    std::span<bool> seen;
    std::unique_ptr<bool[]> flags;
    if (keys.size() <= std::size(few)) {
      seen = std::span<bool>(few, keys.size());
    } else {
      flags = std::make_unique<bool[]>(keys.size());
      seen = std::span<bool>(flags.get(), keys.size());
    }
    ok = scan.pick_object(keys, out, scratch, seen, &wanted_key_repeated);
    scan.skip_ws();
    ok = ok && scan.at_end();
  } else {
    ok = scan.skip_document();
  }
  if (!ok) {
    for (JsonField& f : out) f = JsonField{};
  }
  return ok;
}

JsonElements::JsonElements(const JsonField& array) {
  if (array.kind != FieldKind::array) return;
  if (const Json* tree = array.value.tree()) {
    tree_ = tree;
    return;
  }
  // Past the opening bracket; the text was checked when the field was read.
  rest_ = array.value.text().substr(1);
}

std::optional<JsonSource> JsonElements::next() {
  if (tree_) {
    const auto& items = tree_->get_ref<const Json::array_t&>();
    if (index_ >= items.size()) return std::nullopt;
    return JsonSource(items[index_++]);
  }
  JsonTextScan scan(rest_);
  if (!pick_element_start(scan, rest_)) return std::nullopt;
  const char* start = scan.here();
  if (!scan.skip_value()) {
    rest_ = {};
    return std::nullopt;
  }
  const std::string_view element(start, static_cast<std::size_t>(scan.here() - start));
  rest_.remove_prefix(static_cast<std::size_t>(scan.here() - rest_.data()));
  return JsonSource::of_text(element);
}

bool JsonElements::next_members(std::span<const std::string_view> keys, std::span<JsonField> out,
                                JsonScratch& scratch, bool& is_object) {
  if (tree_) {
    const auto element = next();
    if (!element) return false;
    is_object = element->is_object();
    pick_json_members(*element, keys, out, scratch);
    return true;
  }
  for (JsonField& f : out) f = JsonField{};
  JsonTextScan scan(rest_);
  if (!pick_element_start(scan, rest_)) return false;
  is_object = *scan.here() == '{';
  if (!(is_object ? scan.pick_object(keys, out, scratch) : scan.skip_value())) {
    for (JsonField& f : out) f = JsonField{};
    rest_ = {};
    return false;
  }
  rest_.remove_prefix(static_cast<std::size_t>(scan.here() - rest_.data()));
  return true;
}

}  // namespace pos
