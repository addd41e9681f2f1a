#include "core/images/picture_paths.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/core.h>

#include "core/util/files.hpp"

namespace pos {
namespace {

char host_char_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool host_ends_with(std::string_view s, std::string_view suffix) { return s.size() >= suffix.size() && s.ends_with(suffix); }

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
  for (char c : address.substr(0, colon)) scheme += host_char_lower(c);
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
  for (char c : host) out += host_char_lower(c);
  return out;
}

}  // namespace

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
  if (host == "localhost" || host_ends_with(host, ".localhost") || host_ends_with(host, ".local") ||
      host_ends_with(host, ".internal") || host_ends_with(host, ".lan")) {
    return false;
  }
  return true;
}

bool is_plain_upload_name(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

std::optional<std::filesystem::path> resolve_upload_path(const std::filesystem::path& data_dir,
                                                         std::string_view reference) {
  constexpr std::string_view kLocal = "local/";
  if (reference.starts_with(kLocal) && is_plain_upload_name(reference.substr(kLocal.size()))) {
    const auto folder = data_dir / "uploads";
    return regular_file_inside(folder / reference.substr(kLocal.size()), folder);
  }
  // A "local/" reference that is not one plain name is judged as an address, where it fails.
  if (!is_public_web_address(reference)) return std::nullopt;
  return regular_file_inside(image_cache_path(data_dir, reference), data_dir / "images");
}

}  // namespace pos
