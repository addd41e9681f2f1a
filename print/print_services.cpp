#include "print/print_services.hpp"

#include <Magick++.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <mutex>

#include "core/util/log.hpp"

namespace pos::print {

std::string format_money(double amount, std::string_view currency) {
  // A not-a-number amount prints as zero and a huge one saturates; casting either is undefined.
  double cents_f = std::round(std::fabs(amount) * 100.0);
  unsigned long long cents = 0;
  if (cents_f >= 18446744073709551615.0)
    cents = ~0ULL;
  else if (cents_f > 0)
    cents = static_cast<unsigned long long>(cents_f);
  std::string whole = std::to_string(cents / 100);
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(whole[i]);
  }
  std::string sign = (amount < 0 && cents != 0) ? "-" : "";
  std::string body = fmt::format("{}.{:02}", grouped, cents % 100);
  if (currency.empty()) return sign + body;
  return fmt::format("{}{} {}", sign, currency, body);
}

RgbImage logo_rgb(const RgbaImage& image) {
  const std::size_t pixels = std::min<std::size_t>(std::size_t(image.width) * image.height, image.rgba.size() / 4);
  RgbImage out{image.width, image.height, std::vector<std::uint8_t>(std::size_t(image.width) * image.height * 3, 255)};
  for (std::size_t i = 0; i < pixels; ++i) {
    // Most pictures are opaque throughout: their colours pass unchanged (the blend below gives the
    // same bytes at full opacity) without a rounding per channel of every pixel.
    if (image.rgba[i * 4 + 3] == 255) {
      std::memcpy(&out.rgb[i * 3], &image.rgba[i * 4], 3);
      continue;
    }
    const double a = image.rgba[i * 4 + 3] / 255.0;
    for (int k = 0; k < 3; ++k) {
      const long v = std::lround(image.rgba[i * 4 + k] * a + (1 - a) * 255.0);
      out.rgb[i * 3 + k] = static_cast<std::uint8_t>(std::clamp(v, 0L, 255L));
    }
  }
  return out;
}

void magick_ready() {
  static std::once_flag init;
  std::call_once(init, [] { Magick::InitializeMagick(nullptr); });
}

std::optional<RgbImage> load_logo(std::string_view bytes, std::uint32_t fit_width, std::uint32_t fit_height) {
  magick_ready();
  RgbImage out;
  try {
    Magick::Blob blob(bytes.data(), bytes.size());
    Magick::Image image;
    // The size is read from the header first: a picture of hundreds of megapixels would take
    // gigabytes to decode, and pictures reach documents from stored designs and uploads.
    image.ping(blob);
    if (double(image.columns()) * double(image.rows()) > kLogoMaxPixels) {
      log_warn("pos_print::logo", "logo: the image is {} x {} pixels, too large; printing without it",
               image.columns(), image.rows());
      return std::nullopt;
    }
    if (fit_width > 0 && fit_height > 0 && image.magick() == "JPEG" &&
        (image.columns() > fit_width || image.rows() > fit_height)) {
      // The size that fits the box, asked of the decoder before reading: libjpeg then scales by
      // the smallest of 1/2, 1/4, 1/8 that keeps the picture at least that large.
      const double s = std::min(double(fit_width) / image.columns(), double(fit_height) / image.rows());
      const auto w = static_cast<unsigned>(std::ceil(std::max(s * image.columns(), 1.0)));
      const auto h = static_cast<unsigned>(std::ceil(std::max(s * image.rows(), 1.0)));
      image.size(Magick::Geometry(w, h));
    }
    image.read(blob);
    out.width = static_cast<std::uint32_t>(image.columns());
    out.height = static_cast<std::uint32_t>(image.rows());
    if (out.width == 0 || out.height == 0) {
      log_warn("pos_print::logo", "logo: the image is empty; printing without it");
      return std::nullopt;
    }
    if (!image.matte()) {
      // Opaque: the colours as they are, without an alpha channel to blend away.
      out.rgb.resize(std::size_t(out.width) * out.height * 3);
      image.write(0, 0, out.width, out.height, "RGB", Magick::CharPixel, out.rgb.data());
      return out;
    }
    RgbaImage decoded{out.width, out.height, std::vector<std::uint8_t>(std::size_t(out.width) * out.height * 4)};
    // GraphicsMagick stores opacity in "A" as transparency; "RGBA" export gives alpha proper.
    image.write(0, 0, out.width, out.height, "RGBA", Magick::CharPixel, decoded.rgba.data());
    out = logo_rgb(decoded);
  } catch (const std::exception& e) {
    log_warn("pos_print::logo", "logo: could not decode ({}); printing without it", e.what());
    return std::nullopt;
  }
  return out;
}

}  // namespace pos::print
