#include "app/img/picture_paths.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/core.h>

namespace pos {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with(std::string_view s, std::string_view suffix) { return s.size() >= suffix.size() && s.ends_with(suffix); }

bool public_v4(const std::uint8_t a[4]) {
  const auto in = [&](std::uint8_t net0, std::uint8_t net1, int prefix) {
    const std::uint32_t ip = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
    const std::uint32_t net = (std::uint32_t{net0} << 24) | (std::uint32_t{net1} << 16);
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (ip & mask) == (net & mask);
  };
  return !(in(0, 0, 8) ||        // "this network", the any-address
           in(10, 0, 8) ||       // private
           in(100, 64, 10) ||    // shared address space
           in(127, 0, 8) ||      // loopback
           in(169, 254, 16) ||   // link-local
           in(172, 16, 12) ||    // private
           in(192, 168, 16) ||   // private
           in(198, 18, 15) ||    // benchmarking
           in(224, 0, 4) ||      // multicast
           in(240, 0, 4));       // reserved and broadcast
}

bool public_v6(const std::uint8_t a[16]) {
  // Addresses that carry an IPv4 address reach that address (through a translator, a 6to4 relay
  // or the host itself), so they are judged by it: IPv4-mapped ::ffff:0:0/96, IPv4-compatible
  // ::/96 (whose :: and ::1 are 0.0.0.0 and 0.0.0.1), NAT64 64:ff9b::/96 and 6to4 2002::/16.
  static const std::uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const std::uint8_t compatible_prefix[12] = {};
  static const std::uint8_t nat64_prefix[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(a, mapped_prefix, 12) == 0 || std::memcmp(a, compatible_prefix, 12) == 0 ||
      std::memcmp(a, nat64_prefix, 12) == 0) {
    return public_v4(a + 12);
  }
  if (a[0] == 0x20 && a[1] == 0x02) return public_v4(a + 2);
  if ((a[0] & 0xfe) == 0xfc) return false;                            // unique-local fc00::/7
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;            // link-local fe80::/10
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;            // old site-local fec0::/10
  if (a[0] == 0xff) return false;                                     // multicast
  return true;
}

// The host of an http(s) address, brackets removed; empty when the address does not parse.
std::string host_of(std::string_view address, bool* ok) {
  *ok = false;
  std::string_view rest;
  std::string scheme;
  const auto colon = address.find("://");
  if (colon == std::string_view::npos) return {};
  for (char c : address.substr(0, colon)) scheme += lower(c);
  if (scheme != "http" && scheme != "https") return {};
  rest = address.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(1, close - 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return {};
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return {};
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '%') return {};
  }
  *ok = true;
  std::string out;
  for (char c : host) out += lower(c);
  return out;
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
    i = j;
  }
  return out;
}

std::string percent_decode_path(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return utf8_lossy(bytes);
}

std::filesystem::path image_cache_path(const std::filesystem::path& data_dir, std::string_view address) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : address) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return data_dir / "images" / fmt::format("{:016x}{:04x}", hash, address.size() % 65535);
}

bool is_public_ip(std::string_view address) {
  const std::string text(address);
  std::uint8_t v4[4];
  std::uint8_t v6[16];
  if (::inet_pton(AF_INET, text.c_str(), v4) == 1) return public_v4(v4);
  if (::inet_pton(AF_INET6, text.c_str(), v6) == 1) return public_v6(v6);
  return false;
}

bool is_public_ip(const sockaddr& address) {
  if (address.sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    return public_v4(reinterpret_cast<const std::uint8_t*>(&in.sin_addr));
  }
  if (address.sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    return public_v6(reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr));
  }
  return false;
}

bool is_public_web_address(std::string_view address) {
  bool ok = false;
  std::string host = host_of(address, &ok);
  if (!ok) return false;
  std::uint8_t buf[16];
  if (::inet_pton(AF_INET6, host.c_str(), buf) == 1) return public_v6(buf);
  if (::inet_pton(AF_INET, host.c_str(), buf) == 1) return public_v4(buf);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.find('.') == std::string::npos) return false;
  // A last label that is a number makes the whole host an address in the forms inet_pton does not
  // take ("127.1", "0x7f.0.0.1"); a real top-level name never is one.
  const std::string_view last = std::string_view(host).substr(host.rfind('.') + 1);
  if (last.empty() || last.starts_with("0x") || last.find_first_not_of("0123456789") == std::string_view::npos) {
    return false;
  }
  if (host == "localhost" || ends_with(host, ".localhost") || ends_with(host, ".local") ||
      ends_with(host, ".internal") || ends_with(host, ".lan")) {
    return false;
  }
  return true;
}

std::string_view sniff_picture_type(std::string_view b) {
  if (b.size() < 2) return "application/octet-stream";
  if (b.starts_with("\x89PNG")) return "image/png";
  if (b.starts_with("\xFF\xD8")) return "image/jpeg";
  if (b.starts_with("RIFF") && b.size() >= 12 && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.starts_with("GIF")) return "image/gif";
  if (b.starts_with("<svg") || b.starts_with("<?xml")) return "image/svg+xml";
  return "application/octet-stream";
}

SchemeResponse serve_upload_headers(int status, std::string body, PictureSource source) {
  std::string_view type = sniff_picture_type(body);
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
