#include "core/kept/order_keys.hpp"

#include <sqlite3.h>

#include <array>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace pos {
namespace {

// The codes in the bytes' order: 0 ends a key; a byte of its own code, or a run of bytes
// (`last` above `first`) whose code is followed by the byte's 8 bits. Code 31 is unused, so no
// key of a text begins with 0xFF.
struct OrderCode {
  unsigned char first;
  unsigned char last;
};
constexpr std::array<OrderCode, 30> kOrderCodes = {{
    {0x00, 0x2A}, {'+', '+'}, {0x2C, 0x2C}, {'-', '-'}, {'.', '.'}, {0x2F, 0x2F}, {'0', '0'}, {'1', '1'},
    {'2', '2'},   {'3', '3'}, {'4', '4'},   {'5', '5'}, {'6', '6'}, {'7', '7'},   {'8', '8'}, {'9', '9'},
    {':', ':'},   {0x3B, 0x53}, {'T', 'T'}, {0x55, 0x59}, {'Z', 'Z'}, {0x5B, 0x60}, {'a', 'a'}, {'b', 'b'},
    {'c', 'c'},   {'d', 'd'}, {'e', 'e'},   {'f', 'f'}, {0x67, 0xDF}, {0xE0, 0xFF},
}};
constexpr unsigned char kBlobKey = 0xFF;

// Each byte's code (1 to 30) and whether the byte itself follows it.
struct ByteCode {
  unsigned char code;
  bool spelled;
};
constexpr std::array<ByteCode, 256> byte_codes() {
  std::array<ByteCode, 256> out{};
  for (std::size_t i = 0; i < kOrderCodes.size(); ++i) {
    for (unsigned b = kOrderCodes[i].first; b <= kOrderCodes[i].last; ++b) {
      out[b] = {static_cast<unsigned char>(i + 1), kOrderCodes[i].first != kOrderCodes[i].last};
    }
  }
  return out;
}
constexpr std::array<ByteCode, 256> kByteCodes = byte_codes();

class KeyBits {
 public:
  explicit KeyBits(std::string& out) : out_(out) {}
  void put(unsigned value, int bits) {
    acc_ = (acc_ << bits) | value;
    held_ += bits;
    while (held_ >= 8) {
      held_ -= 8;
      out_.push_back(static_cast<char>((acc_ >> held_) & 0xFF));
    }
  }
  void close() {
    if (held_ > 0) out_.push_back(static_cast<char>((acc_ << (8 - held_)) & 0xFF));
    held_ = 0;
  }

 private:
  std::string& out_;
  std::uint32_t acc_ = 0;
  int held_ = 0;
};

std::string_view order_key_bytes(sqlite3_value* v, bool blob) {
  const void* p = blob ? sqlite3_value_blob(v) : static_cast<const void*>(sqlite3_value_text(v));
  const int n = sqlite3_value_bytes(v);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
}

void sql_order_key(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_TEXT: {
      const std::string key = text_order_key(order_key_bytes(argv[0], false));
      sqlite3_result_blob(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      return;
    }
    case SQLITE_BLOB: {
      std::string key(1, static_cast<char>(kBlobKey));
      key += order_key_bytes(argv[0], true);
      sqlite3_result_blob(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      return;
    }
    default:
      sqlite3_result_value(ctx, argv[0]);
  }
}

void sql_order_value(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_BLOB) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  const std::string_view key = order_key_bytes(argv[0], true);
  if (!key.empty() && static_cast<unsigned char>(key.front()) == kBlobKey) {
    sqlite3_result_blob(ctx, key.data() + 1, static_cast<int>(key.size() - 1), SQLITE_TRANSIENT);
    return;
  }
  const auto text = text_of_order_key(key);
  if (!text) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
}

// A shaped key's place: how many values it takes, and the value of a byte there (the text's end
// is -1): a value of the class's own bytes, or one of those below, between or above them, which
// the rest of the text follows.
struct ShapePlace {
  unsigned radix;
  unsigned value;
  bool own;
};
// The highest digit of a place of digits ('d' any, '1' to '8' a digit from 0 to that one); none for
// another class.
std::optional<char> shape_top_digit(char cls) {
  if (cls == 'd') return '9';
  if (cls >= '1' && cls <= '8') return cls;
  return std::nullopt;
}

ShapePlace shape_place(char cls, int byte) {
  const auto in = [byte](char lo, char hi) { return byte >= lo && byte <= hi; };
  if (cls == 'h') {
    // Below '0', '0'-'9', between them and 'a', 'a'-'f', above 'f'.
    if (in('0', '9')) return {19, static_cast<unsigned>(byte - '0') + 1, true};
    if (in('a', 'f')) return {19, static_cast<unsigned>(byte - 'a') + 12, true};
    return {19, byte < '0' ? 0U : byte < 'a' ? 11U : 18U, false};
  }
  if (const auto top = shape_top_digit(cls)) {
    const auto radix = static_cast<unsigned>(*top - '0') + 3;
    if (in('0', *top)) return {radix, static_cast<unsigned>(byte - '0') + 1, true};
    return {radix, byte < '0' ? 0U : radix - 1, false};
  }
  const int own = static_cast<unsigned char>(cls);
  if (byte == own) return {3, 1, true};
  return {3, byte < own ? 0U : 2U, false};
}

// The byte a place's own value stands for; none for a value that stands for other bytes.
std::optional<char> shape_byte(char cls, unsigned value) {
  if (cls == 'h') {
    if (value >= 1 && value <= 10) return static_cast<char>('0' + value - 1);
    if (value >= 12 && value <= 17) return static_cast<char>('a' + value - 12);
    return std::nullopt;
  }
  if (const auto top = shape_top_digit(cls)) {
    if (value >= 1 && value <= static_cast<unsigned>(*top - '0') + 1) return static_cast<char>('0' + value - 1);
    return std::nullopt;
  }
  if (value == 1) return cls;
  return std::nullopt;
}

// Each class's radix, looked up (a read works out every place of a key per row).
unsigned shape_radix(char cls) {
  static const std::array<unsigned char, 256> radices = [] {
    std::array<unsigned char, 256> out{};
    for (unsigned c = 0; c < out.size(); ++c) {
      out[c] = static_cast<unsigned char>(shape_place(static_cast<char>(c), -1).radix);
    }
    return out;
  }();
  return radices[static_cast<unsigned char>(cls)];
}

// Each class's byte for each of its values, 0 for a value that stands for other bytes: looked up, as
// a random id's digits and letters would send a test of the value either way by chance.
constexpr std::size_t kMostPlaceValues = 19;
const std::array<std::array<char, kMostPlaceValues>, 256>& shape_bytes() {
  static const auto table = [] {
    std::array<std::array<char, kMostPlaceValues>, 256> out{};
    for (unsigned c = 1; c < out.size(); ++c) {
      const char cls = static_cast<char>(c);
      for (unsigned v = 0; v < shape_radix(cls) && v < kMostPlaceValues; ++v) out[c][v] = shape_byte(cls, v).value_or('\0');
    }
    return out;
  }();
  return table;
}

// The last place's value of `v` in radix `radix`, taken off it: the radices the shapes use each
// divide by a constant, which the compiler makes a multiplication.
unsigned take_place(std::uint64_t& v, unsigned radix) {
  const auto by = [&v]<std::uint64_t R>() {
    const auto place = static_cast<unsigned>(v % R);
    v /= R;
    return place;
  };
  switch (radix) {
    case 3: return by.template operator()<3>();
    case 12: return by.template operator()<12>();
    case 19: return by.template operator()<19>();
    default: {
      const auto place = static_cast<unsigned>(v % radix);
      v /= radix;
      return place;
    }
  }
}

// The number's width in bytes: enough for the product of the places' radices.
std::size_t count_shape_width(std::string_view shape) {
  std::vector<unsigned> n{1};  // little-endian bytes
  for (const char cls : shape) {
    unsigned carry = 0;
    for (auto& b : n) {
      const unsigned v = b * shape_radix(cls) + carry;
      b = v & 0xFF;
      carry = v >> 8;
    }
    while (carry > 0) {
      n.push_back(carry & 0xFF);
      carry >>= 8;
    }
  }
  // The product itself is one past the largest number: its width holds them all.
  while (n.size() > 1 && n.back() == 0) n.pop_back();
  return n.size();
}

// Worked out once for the shapes the functions name (a read gives a key back per row).
std::size_t shape_width(std::string_view shape) {
  static const std::size_t id = count_shape_width(kIdKeyShape), time = count_shape_width(kTimeKeyShape);
  if (shape == kIdKeyShape) return id;
  if (shape == kTimeKeyShape) return time;
  return count_shape_width(shape);
}

std::string_view shape_of_function(sqlite3_context* ctx) {
  return *static_cast<const std::string_view*>(sqlite3_user_data(ctx));
}

void sql_shaped_key(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sql_order_key(ctx, argc, argv);
    return;
  }
  const std::string key = shaped_order_key(shape_of_function(ctx), order_key_bytes(argv[0], false));
  sqlite3_result_blob(ctx, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
}

void sql_shaped_value(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  const std::string_view key = sqlite3_value_type(argv[0]) == SQLITE_BLOB ? order_key_bytes(argv[0], true) : "";
  if (key.empty() || static_cast<unsigned char>(key.front()) == kBlobKey) {
    sql_order_value(ctx, argc, argv);
    return;
  }
  const auto text = text_of_shaped_key(shape_of_function(ctx), key);
  if (!text) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text(ctx, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
}

// The shape's places in runs whose radices multiply to less than 2^64, from the first place: the
// number is multiplied or divided by a run's product at once, a pass over its 64-bit words a run
// rather than a pass over its bytes a place (a read gives an id back per row: three passes of three
// words for an id where 36 passes of 18 bytes took ten times as long).
using WideWord = unsigned __int128;
struct ShapeRun {
  std::size_t from, to;
  std::uint64_t product;
};
std::vector<ShapeRun> shape_runs(std::string_view shape) {
  std::vector<ShapeRun> out;
  for (std::size_t i = 0; i < shape.size();) {
    ShapeRun run{i, i, 1};
    while (run.to < shape.size() && WideWord{run.product} * shape_radix(shape[run.to]) <= ~std::uint64_t{0}) {
      run.product *= shape_radix(shape[run.to]);
      ++run.to;
    }
    out.push_back(run);
    i = run.to;
  }
  return out;
}

const std::vector<ShapeRun>& runs_of(std::string_view shape) {
  static const std::vector<ShapeRun> id = shape_runs(kIdKeyShape), time = shape_runs(kTimeKeyShape);
  if (shape == kIdKeyShape) return id;
  if (shape == kTimeKeyShape) return time;
  static thread_local std::vector<ShapeRun> other;
  other = shape_runs(shape);
  return other;
}

}  // namespace

std::string shaped_order_key(std::string_view shape, std::string_view text) {
  const std::size_t width = shape_width(shape);
  std::string out(width, '\0');
  // out as a big-endian number: times a run's product, plus the run's value.
  const auto push = [&out](std::uint64_t product, std::uint64_t value) {
    WideWord carry = value;
    for (std::size_t i = out.size(); i-- > 0;) {
      const WideWord v = WideWord{static_cast<unsigned char>(out[i])} * product + carry;
      out[i] = static_cast<char>(v & 0xFF);
      carry = v >> 8;
    }
  };
  std::optional<std::size_t> rest;
  for (const ShapeRun& run : runs_of(shape)) {
    std::uint64_t value = 0;
    for (std::size_t i = run.from; i < run.to; ++i) {
      const ShapePlace p =
          rest ? ShapePlace{shape_radix(shape[i]), 0, true}
               : shape_place(shape[i], i < text.size() ? static_cast<unsigned char>(text[i]) : -1);
      value = value * p.radix + p.value;
      if (!rest && !p.own) rest = i;
    }
    push(run.product, value);
  }
  if (!rest && text.size() > shape.size()) rest = shape.size();
  if (rest) out += text_order_key(text.substr(*rest));
  return out;
}

std::optional<std::string> text_of_shaped_key(std::string_view shape, std::string_view key) {
  const std::size_t width = shape_width(shape);
  if (key.size() < width) return std::nullopt;
  // The number as big-endian 64-bit words, the first holding what the width leaves over.
  std::vector<std::uint64_t> n((width + 7) / 8, 0);
  for (std::size_t j = 0; j < width; ++j) {
    auto& word = n[(j + (n.size() * 8 - width)) / 8];
    word = (word << 8) | static_cast<unsigned char>(key[j]);
  }
  // Each run's value, the last run first: the number's remainder by the run's product (its leading
  // words of 0 passed over), then each place's, the last first, the remainder by its radix.
  std::vector<unsigned> values(shape.size());
  std::size_t lead = 0;
  const auto& runs = runs_of(shape);
  for (std::size_t r = runs.size(); r-- > 0;) {
    std::uint64_t rem = 0;
    while (lead < n.size() && n[lead] == 0) ++lead;
    for (std::size_t j = lead; j < n.size(); ++j) {
      const WideWord v = (WideWord{rem} << 64) | n[j];
      n[j] = static_cast<std::uint64_t>(v / runs[r].product);
      rem = static_cast<std::uint64_t>(v - WideWord{n[j]} * runs[r].product);
    }
    for (std::size_t i = runs[r].to; i-- > runs[r].from;) {
      values[i] = take_place(rem, shape_radix(shape[i]));
    }
  }
  if (std::ranges::any_of(n, [](std::uint64_t w) { return w != 0; })) return std::nullopt;
  std::string out(shape.size(), '\0');
  std::size_t length = 0;
  std::optional<std::size_t> rest;
  const auto& bytes = shape_bytes();
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (rest) {
      if (values[i] != 0) return std::nullopt;
      continue;
    }
    if (const char b = bytes[static_cast<unsigned char>(shape[i])][values[i]]; b != '\0') {
      out[length++] = b;
    } else {
      rest = i;
    }
  }
  out.resize(length);
  const std::string_view tail = key.substr(width);
  if (!rest) {
    if (tail.empty()) return out;
    auto more = text_of_order_key(tail);
    // Past the form the text goes on: a key of nothing more is no text's.
    if (!more || more->empty()) return std::nullopt;
    return out + *more;
  }
  auto more = text_of_order_key(tail);
  if (!more) return std::nullopt;
  // The rest begins with a byte of the value its place took (the text's end for the value below).
  const ShapePlace p = shape_place(shape[*rest], more->empty() ? -1 : static_cast<unsigned char>(more->front()));
  if (p.own || p.value != values[*rest]) return std::nullopt;
  return out + *more;
}

std::string text_order_key(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 5 / 8 + 2);
  KeyBits bits(out);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    bits.put(kByteCodes[b].code, 5);
    if (kByteCodes[b].spelled) bits.put(b, 8);
  }
  bits.put(0, 5);
  bits.close();
  return out;
}

std::optional<std::string> text_of_order_key(std::string_view key) {
  std::string out;
  out.reserve(key.size() * 8 / 5);
  // The key's bits taken into `acc` a byte at a time (the next `held` of them at its low end), not
  // bit by bit: a read of a period's cash lines gives back two keys a line.
  std::size_t bit = 0, next = 0;
  std::uint32_t acc = 0;
  int held = 0;
  const auto take = [&](int n) -> std::optional<unsigned> {
    if (bit + static_cast<std::size_t>(n) > key.size() * 8) return std::nullopt;
    while (held < n) {
      acc = (acc << 8) | static_cast<unsigned char>(key[next++]);
      held += 8;
    }
    held -= n;
    bit += static_cast<std::size_t>(n);
    return (acc >> held) & ((1U << n) - 1);
  };
  for (;;) {
    const auto code = take(5);
    if (!code || *code > kOrderCodes.size()) return std::nullopt;
    if (*code == 0) break;
    const OrderCode& c = kOrderCodes[*code - 1];
    if (c.first == c.last) {
      out.push_back(static_cast<char>(c.first));
      continue;
    }
    const auto b = take(8);
    if (!b || *b < c.first || *b > c.last) return std::nullopt;
    out.push_back(static_cast<char>(*b));
  }
  // What is left is the last byte's padding, and nothing more.
  if ((bit + 7) / 8 != key.size()) return std::nullopt;
  return out;
}

int register_order_key_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  const int rc = sqlite3_create_function_v2(db, "pos_order_key", 1, kFlags, nullptr, sql_order_key, nullptr, nullptr,
                                            nullptr);
  if (rc != SQLITE_OK) return rc;
  if (const int r = sqlite3_create_function_v2(db, "pos_order_value", 1, kFlags, nullptr, sql_order_value, nullptr,
                                               nullptr, nullptr);
      r != SQLITE_OK) {
    return r;
  }
  static constexpr std::string_view kShapes[] = {kIdKeyShape, kTimeKeyShape};
  static constexpr std::array<std::pair<const char*, const char*>, 2> kNames = {
      {{"pos_id_key", "pos_id_value"}, {"pos_time_key", "pos_time_value"}}};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    void* shape = const_cast<std::string_view*>(&kShapes[i]);
    for (const auto& [name, fn] : {std::pair{kNames[i].first, &sql_shaped_key}, std::pair{kNames[i].second, &sql_shaped_value}}) {
      if (const int r = sqlite3_create_function_v2(db, name, 1, kFlags, shape, fn, nullptr, nullptr, nullptr);
          r != SQLITE_OK) {
        return r;
      }
    }
  }
  return SQLITE_OK;
}

}  // namespace pos
