/*
 * Turns raw bytes from addresses and file names into valid UTF-8, and builds the scheme's answers
 * with a type told by the body's first bytes. `percent_decode_path` undoes the escapes byte by
 * byte and leaves the result to `utf8_lossy`, since one character may span several escapes.
 * Nothing here keeps state or touches the disk.
 */
#include "app/img/picture_paths.hpp"

namespace pos {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The lead byte fixes how many bytes follow and, in four cases, a narrower range for the first
    // of them: `E0` and `F0` shut out overlong forms, `ED` surrogates and `F4` values above
    // U+10FFFF. `need` stays 0 for a byte that cannot start a sequence, such as `80` or `C0`.
    int need = 0;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) need = 1;
    else if (c == 0xe0) need = 2, lo = 0xa0;
    else if (c >= 0xe1 && c <= 0xec) need = 2;
    else if (c == 0xed) need = 2, hi = 0x9f;
    else if (c >= 0xee && c <= 0xef) need = 2;
    else if (c == 0xf0) need = 3, lo = 0x90;
    else if (c >= 0xf1 && c <= 0xf3) need = 3;
    else if (c == 0xf4) need = 3, hi = 0x8f;
    if (need == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool good = true;
    for (int k = 0; k < need; ++k, ++j) {
      const unsigned char lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xbf;
      if (j >= n || p[j] < lo_k || p[j] > hi_k) {
        good = false;
        break;
      }
    }
    if (good) {
      out.append(s.substr(i, j - i));
    } else {
      out += "\xEF\xBF\xBD";  // the maximal valid prefix becomes one replacement
    }
    // After a failure `j` rests on the byte that did not fit, which is read again as a possible
    // start: `E2 82 41` gives one U+FFFD and then "A".
    i = j;
  }
  return out;
}

std::string percent_decode_path(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hexadecimal digits stays as it is. Decoded bytes are not scanned again, so
    // `%2541` gives `%41`, not "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

std::string_view picture_mime(std::string_view b) {
  if (b.size() < 2) return "application/octet-stream";
  if (b.starts_with("\x89PNG")) return "image/png";
  if (b.starts_with("\xFF\xD8")) return "image/jpeg";
  // RIFF also holds other formats, so the name at bytes 8 to 11 decides.
  if (b.starts_with("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.starts_with("GIF")) return "image/gif";
  if (b.starts_with("<svg") || b.starts_with("<?xml")) return "image/svg+xml";
  return "application/octet-stream";
}

SchemeResponse serve_upload_headers(int status, std::string body, PictureSource source) {
  // Read before `body` is moved away below; the view points at a literal, so it stays valid.
  std::string_view type = picture_mime(body);
  if (source == PictureSource::Web && type == "image/svg+xml") type = "application/octet-stream";
  SchemeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::string(type)},
               {"Cache-Control", "max-age=86400"},
               {"X-Content-Type-Options", "nosniff"}};
  if (source == PictureSource::Web && status == 200) r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.body = std::move(body);
  return r;
}

}  // namespace pos
