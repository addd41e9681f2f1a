#pragma once
// Checking a minisign signature of a downloaded package against the release-signing public key.
// Both forms are accepted: "ED" (Ed25519 over the BLAKE2b-512 digest of the file) and the legacy
// "Ed" (Ed25519 over the file itself). The trusted comment's global signature must verify too, so a
// signature file whose comment was edited is refused.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pos {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Reads a public key given as the base64 text of a whole minisign public-key file (the form of the
// updater setting), as the file's text itself, or as its bare second line.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text);

// Verifies `message` against a signature given as the base64 text of a whole ".minisig" file (the
// form release feeds carry) or as that file's text. The error text says what did not match.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                                 std::string_view message);

// Base64 helpers (standard alphabet); decoding ignores surrounding white space.
std::expected<std::string, std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

}  // namespace pos
