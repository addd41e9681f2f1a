/*
 * One OpenSSL call makes the digest, the hex text is spelled from it, and secrets are compared by
 * OpenSSL's constant-time routine.
 */
#include "core/util/sha256.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace pos {

Sha256Digest sha256_digest(std::string_view bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    // Without a working digest no secret can be kept safely: a broken invariant.
    throw std::runtime_error("the SHA-256 digest failed");
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  static constexpr char kDigestHex[] = "0123456789abcdef";
  const Sha256Digest digest = sha256_digest(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  for (const unsigned char b : digest) {
    // The high half comes first: 0x3A gives "3", then "a".
    out.push_back(kDigestHex[b >> 4]);
    out.push_back(kDigestHex[b & 0x0F]);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty texts are settled here, since an empty view may hold a null pointer.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pos
