#pragma once
// The document verification code as printed: its digits, the grouped text, the verification page
// address and that address as a QR code.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos::print {

// Host and path of the public verification page, without a scheme ("verify.example.com/verify").
// A deployment setting: RADIDEV_VERIFICATION_BASE when it is set and sane, else the build's default.
std::string verification_base();
// The build's default (the RADIDEV_VERIFICATION_BASE cache entry of CMake).
std::string_view built_in_verification_base();
// Whether `value` is usable as a base: a host (with an optional port) and a path ending in
// "/verify", no scheme, nothing but host and path characters. It is printed and put in the QR, so
// a stray scheme, space or query would give customers a broken address.
bool is_sane_verification_base(std::string_view value);

std::string verification_digits(std::string_view code);
// "12345 67890" for ten digits; the digits ungrouped otherwise.
std::string verification_code_text(std::string_view code);
// The code unchanged, or none when it has no digit.
std::optional<std::string> verification_code_or_none(const std::optional<std::string>& code);
// "HTTPS://VERIFY.RADIDEV.APP/VERIFY/1234567890": all capitals, so the QR fits alphanumeric mode.
std::string verification_url(std::string_view code);

struct QrMatrix {
  std::size_t width = 0;
  std::vector<bool> dark;  // width * width, row by row from the top
  bool at(std::size_t row, std::size_t col) const { return dark[row * width + col]; }
};

struct DarkRun {
  std::size_t row = 0;
  std::size_t column = 0;
  std::size_t length = 0;
  bool operator==(const DarkRun&) const = default;
};

// QR (level L) of the code's address; none, with a warning, when it cannot be made.
std::optional<QrMatrix> draw_verification_qr(std::string_view code);
std::vector<DarkRun> qr_dark_runs(const QrMatrix& matrix);
// A one-line SVG of the QR (level M) of `text` with a four-module quiet zone.
std::optional<std::string> verification_qr_svg(std::string_view text);

// The QR symbol of `text` at level 'L', 'M', 'Q' or 'H'; on failure the failure's name
// ("DataTooLong", ...).
struct QrFailure {
  std::string name;
};
std::optional<QrMatrix> make_qr(std::string_view text, char level, QrFailure* failure = nullptr);

}  // namespace pos::print
