#include "core/util/base64.hpp"

#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <cstring>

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

std::string base64_invalid_symbol(std::size_t offset, char c) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned>(static_cast<unsigned char>(c)), offset);
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  text = trim_ws(text);
  const std::size_t rem = text.size() % 4;
  // One character over whole quads that is not base64 at all (a stray line break, say) is named
  // before anything else.
  if (rem == 1 && text.back() != '=' && kBase64Values[static_cast<unsigned char>(text.back())] == kNotBase64) {
    return std::unexpected(base64_invalid_symbol(text.size() - 1, text.back()));
  }
  // Every quad but the last is plain symbols; "=" there is a symbol out of place.
  const std::size_t body = text.size() >= 4 ? text.size() - (rem == 0 ? 4 : rem) : 0;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto m = kBase64Values[static_cast<unsigned char>(text[i + k])];
      if (m == kNotBase64) return std::unexpected(base64_invalid_symbol(i + k, text[i + k]));
      v = v << 6 | static_cast<std::uint32_t>(m);
    }
    out += static_cast<char>(v >> 16 & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }

  // The last quad, possibly short, possibly padded.
  std::size_t morsels = 0, padding = 0, first_pad = 0;
  std::uint32_t value = 0;
  char last_symbol = 0;
  for (std::size_t i = body; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      // Padding may only follow two or three symbols of the quad.
      if (i - body < 2) return std::unexpected(base64_invalid_symbol(i, c));
      if (padding++ == 0) first_pad = i;
      continue;
    }
    if (padding > 0) return std::unexpected(base64_invalid_symbol(first_pad, '='));
    const auto m = kBase64Values[static_cast<unsigned char>(c)];
    if (m == kNotBase64) return std::unexpected(base64_invalid_symbol(i, c));
    last_symbol = c;
    value |= static_cast<std::uint32_t>(m) << (26 - 6 * morsels);
    ++morsels;
  }
  if (!text.empty() && morsels < 2) return std::unexpected(fmt::format("Invalid input length: {}", body + morsels));
  if ((padding + morsels) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
  const std::size_t bytes = morsels * 6 / 8;
  // Bits the last symbol carries beyond the bytes it completes make the text non-canonical.
  if ((value & (~std::uint32_t{0} >> (bytes * 8))) != 0) {
    return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                       static_cast<unsigned>(static_cast<unsigned char>(last_symbol)),
                                       body + morsels - 1));
  }
  for (std::size_t k = 0; k < bytes; ++k) out += static_cast<char>(value >> (24 - 8 * k) & 0xFF);
  return out;
}

std::expected<std::size_t, std::string> base64_decoded_size(std::string_view text) {
  text = trim_ws(text);
  auto padding = checked_base64(text);
  if (!padding) return std::unexpected(padding.error());
  return text.size() / 4 * 3 - *padding;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Two output characters per 12 bits: half the look-ups of one per 6 bits, for packs of tens of
  // megabytes handed to the front end.
  static const auto kPairs = [] {
    std::array<char, 2 * 4096> pairs{};
    for (unsigned v = 0; v < 4096; ++v) {
      pairs[2 * v] = kAlphabet[v >> 6];
      pairs[2 * v + 1] = kAlphabet[v & 63];
    }
    return pairs;
  }();
  std::string out;
  const std::size_t size = (bytes.size() + 2) / 3 * 4;
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, p += 4) {
      const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
      std::memcpy(p, &kPairs[2 * (v >> 12)], 2);
      std::memcpy(p + 2, &kPairs[2 * (v & 4095)], 2);
    }
    if (const std::size_t rest = bytes.size() - whole; rest > 0) {
      unsigned v = unsigned(in[whole]) << 16;
      if (rest == 2) v |= unsigned(in[whole + 1]) << 8;
      p[0] = kAlphabet[v >> 18 & 63];
      p[1] = kAlphabet[v >> 12 & 63];
      p[2] = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
      p[3] = '=';
    }
    return size;
  });
  return out;
}

}  // namespace pos
