/*
 * Looks at each "$2", measures the hash that may start there, and copies the text around it with a
 * marker in its place.
 */
#include "core/util/secret_text.hpp"

namespace pos {
namespace {

bool pin_hash_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

bool pin_hash_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the hash that starts at `at` ("$2?$NN$" and up to 53 characters), else 0.
std::size_t pin_hash_length_at(std::string_view text, std::size_t at) {
  const std::string_view head = text.substr(at);
  if (head.size() < 8 || head[0] != '$' || head[1] != '2' || head[3] != '$' || !pin_hash_digit(head[4]) ||
      !pin_hash_digit(head[5]) || head[6] != '$') {
    return 0;
  }
  const char version = head[2];
  if (version != 'a' && version != 'b' && version != 'x' && version != 'y') return 0;
  // 7 is the head's length ("$2b$10$"). The run stops at the first character outside the hash
  // alphabet, so a hash cut short is still measured.
  std::size_t n = 7;
  while (n < head.size() && n < 7 + 53 && pin_hash_char(head[n])) ++n;
  return n > 7 ? n : 0;
}

}  // namespace

std::string hide_pin_hashes(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find("$2"); at != std::string_view::npos; at = text.find("$2", at + 1)) {
    const std::size_t length = pin_hash_length_at(text, at);
    if (length == 0) continue;
    out.append(text.substr(from, at - from));
    out.append(kHiddenText);
    from = at + length;
    // The loop searches from `at + 1`, which is `from` again, so a hash directly after this one is
    // found.
    at = from - 1;
  }
  if (from == 0) return std::string(text);
  out.append(text.substr(from));
  return out;
}

}  // namespace pos
