/*
 * Turns a document's verification code into what gets printed: plain digits, grouped text, a web
 * address and a QR symbol as a matrix, as dark runs or as SVG. The address is built from a
 * configurable base, which is checked for host and path form, and the digits of the code. Both QR
 * routes go through make_qr, which wraps libqrencode; when a symbol cannot be made they return
 * none, so the caller can go on without it.
 */
#include "print/verification.hpp"

#include <qrencode.h>

#include <cerrno>
#include <string>

#include "core/util/env_setting.hpp"
#include "core/util/log.hpp"
#include "print/print_text.hpp"

#ifndef RADIDEV_DEFAULT_VERIFICATION_BASE
#error "RADIDEV_DEFAULT_VERIFICATION_BASE is set by print/CMakeLists.txt"
#endif

namespace pos::print {
namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool sane_host(std::string_view host) {
  // The five-digit limit is tested before std::stoul runs, so the conversion cannot overflow; 0
  // and anything above 65535 are then refused.
  if (auto colon = host.find(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
      return false;
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  std::size_t start = 0;
  // The bound is <= so that a trailing dot is caught: for "a." the second round starts at 2, the
  // size, and finds an empty label.
  while (start <= host.size()) {
    std::size_t end = std::min(host.find('.', start), host.size());
    std::string_view label = host.substr(start, end - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!alnum(c) && c != '-') return false;
    start = end + 1;
  }
  return true;
}

// The match on the last segment is case-sensitive. "shop/verify" passes; "verify/" fails because
// its trailing slash leaves an empty segment.
bool sane_path(std::string_view path) {
  // `path` is what follows the host's slash: segments, the last one "verify".
  std::size_t start = 0;
  std::string_view last;
  while (start <= path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment)
      if (!alnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    last = segment;
    start = end + 1;
  }
  return last == "verify";
}

}  // namespace

std::string_view built_in_verification_base() { return RADIDEV_DEFAULT_VERIFICATION_BASE; }

bool is_sane_verification_base(std::string_view value) {
  const auto slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  return sane_host(value.substr(0, slash)) && sane_path(value.substr(slash + 1));
}

std::string verification_base() {
  // Built once, on the first call, and shared by later ones.
  static EnvSetting setting("RADIDEV_VERIFICATION_BASE", std::string(built_in_verification_base()),
                            &is_sane_verification_base, "pos_print::verify", "is not a host and path ending in /verify");
  return setting.value();
}

std::string verification_digits(std::string_view code) {
  std::string out;
  for (char c : code)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}

std::string verification_code_text(std::string_view code) {
  std::string d = verification_digits(code);
  if (d.size() == 10) return d.substr(0, 5) + " " + d.substr(5);
  return d;
}

std::optional<std::string> verification_code_or_none(const std::optional<std::string>& code) {
  // "--" has no digit and counts as no code, which keeps an address without a number from being
  // printed.
  if (!code || verification_digits(*code).empty()) return std::nullopt;
  return code;
}

std::string verification_url(std::string_view code) {
  return unicode_upper("https://" + verification_base() + "/" + verification_digits(code));
}

std::optional<QrMatrix> make_qr(std::string_view text, char level, QrFailure* failure) {
  // Any letter other than L, Q or H gives level M.
  QRecLevel lv = level == 'L' ? QR_ECLEVEL_L : level == 'Q' ? QR_ECLEVEL_Q : level == 'H' ? QR_ECLEVEL_H : QR_ECLEVEL_M;
  std::string owned(text);
  // Cleared first, so an errno left by an earlier call is not taken for the encoder's reason.
  errno = 0;
  // Byte data with embedded NULs cannot go through the string encoder; use the 8-bit one then.
  QRcode* qr = owned.find('\0') == std::string::npos
                   ? QRcode_encodeString(owned.c_str(), 0, lv, QR_MODE_8, 1)
                   : QRcode_encodeData(static_cast<int>(owned.size()),
                                       reinterpret_cast<const unsigned char*>(owned.data()), 0, lv);
  if (qr == nullptr) {
    if (failure) failure->name = errno == ERANGE ? "DataTooLong" : errno == EINVAL ? "InvalidCharacter" : "DataTooLong";
    return std::nullopt;
  }
  QrMatrix m;
  m.width = static_cast<std::size_t>(qr->width);
  m.dark.resize(m.width * m.width);
  // Only the lowest bit of a libqrencode module is its colour; the other bits describe its role in
  // the symbol.
  for (std::size_t i = 0; i < m.dark.size(); ++i) m.dark[i] = (qr->data[i] & 1) != 0;
  QRcode_free(qr);
  return m;
}

std::optional<QrMatrix> draw_verification_qr(std::string_view code) {
  QrFailure failure;
  auto m = make_qr(verification_url(code), 'L', &failure);
  if (!m) log_warn("pos_print::verify", "verification QR: {}; printing the code without it", failure.name);
  return m;
}

std::vector<DarkRun> qr_dark_runs(const QrMatrix& m) {
  std::vector<DarkRun> runs;
  for (std::size_t r = 0; r < m.width; ++r) {
    std::size_t c = 0;
    while (c < m.width) {
      if (!m.at(r, c)) {
        ++c;
        continue;
      }
      // Extends the run to the first light module or the row's end. Dark columns 0 to 6 and 8 give
      // runs {r, 0, 7} and {r, 8, 1}; a run never crosses into the next row.
      std::size_t c2 = c;
      while (c2 < m.width && m.at(r, c2)) ++c2;
      runs.push_back({r, c, c2 - c});
      c = c2;
    }
  }
  return runs;
}

std::optional<std::string> verification_qr_svg(std::string_view text) {
  auto m = make_qr(text, 'M');
  if (!m) return std::nullopt;
  // Four quiet modules on each side: a 21-module symbol gets a 29-unit view box.
  std::size_t n = m->width + 8;
  std::string path;
  for (std::size_t i = 0; i < m->dark.size(); ++i) {
    if (!m->dark[i]) continue;
    // Each dark module becomes one unit square. At width 21, index 22 is row 1, column 1, and
    // gives "M5 5h1v1h-1z".
    path += "M" + std::to_string(i % m->width + 4) + " " + std::to_string(i / m->width + 4) + "h1v1h-1z";
  }
  std::string ns = std::to_string(n);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + ns + " " + ns +
         "\" shape-rendering=\"crispEdges\"><rect width=\"" + ns + "\" height=\"" + ns +
         "\" fill=\"#fff\"/><path d=\"" + path + "\" fill=\"#000\"/></svg>";
}

}  // namespace pos::print
