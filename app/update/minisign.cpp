/*
 * Decodes and checks minisign keys and signatures with libsodium. Key and signature texts take the
 * same path: `file_text` yields the plain file, `lines_of` cuts it into lines, and `decode_base64`
 * turns the line that matters into raw bytes of a fixed layout. `parse_minisign_public_key` gives
 * the key that `verify_minisign` needs, which then checks two signatures in turn: one over the
 * message and one over the trusted comment. Failures come back as sentences in the `std::expected`
 * error; nothing here throws on bad input by design of its own.
 */
#include "app/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace pos {
namespace {

// False when the crypto library could not start; nothing is then verified.
bool ensure_sodium() {
  // `sodium_init` gives 0 on the first start, 1 when already started and -1 on failure, so both 0
  // and 1 count as ready. The static runs it once, even with several threads calling.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Empty lines are dropped, so an index into the result counts non-empty lines only. The views
// point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // `<=` lets `start` reach the end when the text closes with a newline: "a\n" gives "a", then an
  // empty rest that is skipped before the loop breaks.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The file text: as given when it already has the comment line, else the decoded base64 text.
std::expected<std::string, std::string> file_text(std::string_view given) {
  given = trim(given);
  if (given.starts_with("untrusted comment:")) return std::string(given);
  auto decoded = decode_base64(given);
  if (!decoded) return std::unexpected(decoded.error());
  return *decoded;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  text = trim(text);
  // Room for the longest result, with slack for an unpadded tail: 56 characters give 45 bytes of
  // buffer for 42 decoded ones. `len` later cuts it to the real size.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // With no ignore list and no end pointer, libsodium fails unless the whole text is base64, so a
  // line break in the middle is refused; `trim` only helps at the ends.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    // Keys made by other tools may leave the padding off.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
      return std::unexpected(std::string("the text is not base64"));
    }
  }
  out.resize(len);
  return out;
}

std::string encode_base64(std::string_view in) {
  ensure_sodium();
  // The encoded length counts the closing zero byte, which the resize below cuts off again.
  std::string out(sodium_base64_encoded_len(in.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(in.data()), in.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::unexpected(std::string("no update signing key is set in this build"));
  std::string key_line;
  // 56 characters is the base64 size of the 42 key bytes, so a single line of that length is taken
  // as the bare key line. Everything else goes through `file_text`.
  if (text.size() == 56 && text.find('\n') == std::string_view::npos) {
    key_line = std::string(text);
  } else {
    auto file = file_text(text);
    if (!file) return std::unexpected("the update signing key is not valid: " + file.error());
    const auto lines = lines_of(*file);
    if (lines.empty()) return std::unexpected(std::string("the update signing key is not valid"));
    // The key is the last non-empty line, which skips the comment above it.
    key_line = std::string(lines.back());
  }
  auto raw = decode_base64(key_line);
  // The size is tested before the bytes are read. The 42 bytes are 2 for the algorithm, 8 for the
  // key id and 32 for the key, hence the offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(std::string("the update signing key is not a minisign Ed25519 public key"));
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                                 std::string_view message) {
  if (!ensure_sodium()) return std::unexpected(std::string("the signature check could not start"));
  auto file = file_text(signature);
  if (!file) return std::unexpected("the signature is not valid: " + file.error());
  // The lines are views into `*file`, so `file` has to stay alive to the end of the function.
  const auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
    return std::unexpected(std::string("the signature is not a minisign signature"));
  }
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the Ed25519 signature, which
  // therefore starts at offset 10.
  auto sig = decode_base64(lines[1]);
  if (!sig || sig->size() != 74) return std::unexpected(std::string("the signature is not a minisign signature"));
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(std::string("the signature uses an unknown algorithm"));
  // Comparing ids first gives a clear message for a wrong key; the id itself proves nothing, the
  // checks below do.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return std::unexpected(std::string("the package was signed with another key"));
  }
  const auto* sig_bytes = bytes(*sig) + 10;
  int bad;
  if (prehashed) {
    // The digest must be the full 64 bytes, since the signature was made over that length; a
    // shorter BLAKE2b output is a different hash, not a prefix.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    bad = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, key.key.data());
  } else {
    bad = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                      message.size(), key.key.data());
  }
  if (bad) return std::unexpected(std::string("the package's signature does not match its contents"));
  // The global signature covers the signature bytes and the trusted comment.
  const std::string_view comment = lines[2].substr(std::strlen("trusted comment: "));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string("the signature's trusted comment is not signed"));
  }
  // The signed bytes are the 64 signature bytes followed by the comment without its prefix. This
  // ties the comment to this one signature, so a comment taken from another signature file fails.
  std::string signed_part(sig->data() + 10, 64);
  signed_part.append(comment);
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_part), signed_part.size(), key.key.data())) {
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  }
  return {};
}

}  // namespace pos
