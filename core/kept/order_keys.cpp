#include "core/kept/order_keys.hpp"

#include <sqlite3.h>

#include <array>
#include <cstdint>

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

}  // namespace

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
  return sqlite3_create_function_v2(db, "pos_order_value", 1, kFlags, nullptr, sql_order_value, nullptr, nullptr,
                                    nullptr);
}

}  // namespace pos
