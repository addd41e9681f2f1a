#include "core/util/base64.hpp"

#include <fmt/core.h>

#include <array>
#include <cstdint>

#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::int8_t kNotBase64 = -1;

constexpr std::array<std::int8_t, 256> base64_values() {
  std::array<std::int8_t, 256> v{};
  v.fill(kNotBase64);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}
constexpr auto kBase64Values = base64_values();

std::string shown_character(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7f) return fmt::format("\"{}\"", c);
  return fmt::format("byte 0x{:02X}", u);
}

// Checks the trimmed text; the count of "=" at its end when it is sound.
std::expected<std::size_t, std::string> checked_base64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::unexpected(
        fmt::format("That is not base64: its length, {} characters, is not a multiple of four.", text.size()));
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data = text.size() - padding;
  for (std::size_t i = 0; i < data; ++i) {
    if (text[i] == '=')
      return std::unexpected(fmt::format("That is not base64: \"=\" at offset {} is not at its end.", i));
    if (kBase64Values[static_cast<unsigned char>(text[i])] == kNotBase64) {
      return std::unexpected(
          fmt::format("That is not base64: {} at offset {} is not allowed.", shown_character(text[i]), i));
    }
  }
  if (padding > 0) {
    // The last character before the padding may only carry the bits the bytes need.
    const auto last = kBase64Values[static_cast<unsigned char>(text[data - 1])];
    const int unused = padding == 1 ? 0x03 : 0x0f;
    if ((last & unused) != 0) {
      return std::unexpected(
          fmt::format("That is not base64: its last character {} at offset {} sets bits that no byte uses.",
                      shown_character(text[data - 1]), data - 1));
    }
  }
  return padding;
}

}  // namespace

std::expected<std::size_t, std::string> base64_decoded_size(std::string_view text) {
  text = trim_ws(text);
  auto padding = checked_base64(text);
  if (!padding) return std::unexpected(padding.error());
  return text.size() / 4 * 3 - *padding;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace pos
