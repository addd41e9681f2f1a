/*
 * Derives a UUID-shaped id from a key, using the first 16 bytes of a SHA-256 digest, so equal keys
 * give equal ids.
 */
#include "core/util/named_ids.hpp"

#include "core/util/sha256.hpp"

namespace pos {

std::string named_id(std::string_view key) {
  // Changing this prefix would change the id of every key.
  Sha256Digest d = sha256_digest("radidev-row:" + std::string(key));
  d[6] = static_cast<unsigned char>((d[6] & 0x0f) | 0x80);  // version 8
  d[8] = static_cast<unsigned char>((d[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 0x0f]);
  }
  return out;
}

}  // namespace pos
