#include "print/verification.hpp"

#include <qrencode.h>

#include <cerrno>
#include <string>

#include "core/util/log.hpp"
#include "print/print_text.hpp"

namespace pos::print {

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
  if (!code || verification_digits(*code).empty()) return std::nullopt;
  return code;
}

std::string verification_url(std::string_view code) {
  return unicode_upper("https://" + std::string(kVerificationBase) + "/" + verification_digits(code));
}

std::optional<QrMatrix> make_qr(std::string_view text, char level, QrFailure* failure) {
  QRecLevel lv = level == 'L' ? QR_ECLEVEL_L : level == 'Q' ? QR_ECLEVEL_Q : level == 'H' ? QR_ECLEVEL_H : QR_ECLEVEL_M;
  std::string owned(text);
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
  std::size_t n = m->width + 8;
  std::string path;
  for (std::size_t i = 0; i < m->dark.size(); ++i) {
    if (!m->dark[i]) continue;
    path += "M" + std::to_string(i % m->width + 4) + " " + std::to_string(i / m->width + 4) + "h1v1h-1z";
  }
  std::string ns = std::to_string(n);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + ns + " " + ns +
         "\" shape-rendering=\"crispEdges\"><rect width=\"" + ns + "\" height=\"" + ns +
         "\" fill=\"#fff\"/><path d=\"" + path + "\" fill=\"#000\"/></svg>";
}

}  // namespace pos::print
