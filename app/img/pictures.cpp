#include "app/img/pictures.hpp"

#include <Magick++.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cloud/jobs/staged_files.hpp"
#include "core/images/picture_format.hpp"
#include "core/util/files.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

std::string not_a_photo(std::string_view reason) { return std::string(kNotAPhotoText) + std::string(reason); }

// The new size of a picture larger than the bound on either side; its own size otherwise.
std::pair<std::size_t, std::size_t> bounded_photo_size(std::size_t width, std::size_t height) {
  if (width <= kPhotoLargestSide && height <= kPhotoLargestSide) return {width, height};
  const double factor = std::min(double(kPhotoLargestSide) / double(width), double(kPhotoLargestSide) / double(height));
  const auto side = [factor](std::size_t n) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(double(n) * factor)));
  };
  return {side(width), side(height)};
}

}  // namespace

void picture_library_ready() {
  static std::once_flag init;
  std::call_once(init, [] { Magick::InitializeMagick(nullptr); });
}

std::string encode_plain_jpeg(Magick::Image& image) {
  // Transparency is dropped, not blended: the stored colours of clear pixels stay.
  image.matte(false);
  image.colorSpace(Magick::RGBColorspace);
  image.type(Magick::TrueColorType);
  image.depth(8);
  // A colour profile or camera data of the source would otherwise ride along.
  image.strip();
  image.magick("JPEG");
  image.quality(85);
  image.interlaceType(Magick::NoInterlace);
  // The source's resolution (a PNG's pHYs) would otherwise become the JFIF density.
  image.density(Magick::Geometry(1, 1));
  image.resolutionUnits(Magick::UndefinedResolution);
  MagickLib::CloneString(&image.imageInfo()->sampling_factor, "1x1,1x1,1x1");
  // The library computes its own Huffman tables for small pictures unless told not to.
  image.defineValue("jpeg", "optimize-coding", "false");
  // The encoder writes a picture its reader marked grey (or black and white) with one channel.
  image.image()->is_grayscale = 0;
  image.image()->is_monochrome = 0;
  Magick::Blob out;
  image.write(&out);
  std::string jpeg(static_cast<const char*>(out.data()), out.length());
  // The library marks its JFIF density as dots per inch whatever it is told; 1 x 1 is an aspect
  // ratio only, so its unit byte (right after "JFIF\0" and the version) becomes 0.
  constexpr std::string_view kJfifStart("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
  if (jpeg.size() > 18 && std::string_view(jpeg).substr(0, kJfifStart.size()) == kJfifStart) jpeg[13] = '\0';
  return jpeg;
}

std::expected<std::string, std::string> decode_picture(std::string_view bytes) {
  const char* coder = picture_coder(bytes);
  if (coder == nullptr) {
    return std::unexpected(not_a_photo("it is not a PNG, JPEG, GIF, WebP, BMP, TIFF or PNM picture"));
  }
  picture_library_ready();
  Magick::Image image;
  try {
    const Magick::Blob blob(bytes.data(), bytes.size());
    // The size comes from the header first, so a picture whose pixels would take gigabytes is
    // refused before anything is allocated for them.
    Magick::Image header;
    header.magick(coder);
    header.subImage(0);
    header.subRange(1);
    header.ping(blob);
    const std::uint64_t pixels = std::uint64_t(header.columns()) * std::uint64_t(header.rows());
    if (pixels == 0) return std::unexpected(not_a_photo("the picture has no pixels"));
    if (pixels > kPictureDecodeLimit / sizeof(Magick::PixelPacket)) {
      return std::unexpected(
          not_a_photo(fmt::format("at {} x {} pixels it is too large to open", header.columns(), header.rows())));
    }
    image.magick(coder);
    image.subImage(0);
    image.subRange(1);
    image.read(blob);
  } catch (const Magick::Error& e) {
    return std::unexpected(not_a_photo(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(not_a_photo(e.what()));
  }
  try {
    const auto [width, height] = bounded_photo_size(image.columns(), image.rows());
    if (width != image.columns() || height != image.rows()) {
      Magick::Geometry size(static_cast<unsigned>(width), static_cast<unsigned>(height));
      size.aspect(true);  // the rounded size exactly, not the library's own fit
      image.filterType(Magick::LanczosFilter);
      image.resize(size);
    }
    return encode_plain_jpeg(image);
  } catch (const std::exception& e) {
    log_warn("pos_app::pictures", "encoding a photo: {}", e.what());
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> read_picked_picture(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  if (size > kPictureDecodeLimit) return std::unexpected(not_a_photo("the file is too large to open"));
  return read_whole_file(path);
}

bool has_pdf_extension(std::string_view path) {
  if (path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  for (char& ch : tail) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return tail == ".pdf";
}

std::expected<std::string, std::string> read_limited_pdf(const std::string& path, std::uintmax_t largest,
                                                         std::string_view too_large) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  if (size > largest) return std::unexpected(std::string(too_large));
  auto bytes = read_whole_file(path);
  if (!bytes) return bytes;
  if (bytes->size() > largest) return std::unexpected(std::string(too_large));
  return bytes;
}

std::expected<std::string, std::string> save_upload_picture(const std::filesystem::path& data_dir,
                                                            std::string_view bytes) {
  auto jpeg = decode_picture(bytes);
  if (!jpeg) return std::unexpected(jpeg.error());
  const std::filesystem::path folder = data_dir / kStagingFolder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  std::string name = new_id_text() + ".jpg";
  // The upload job may pick the file up at any moment: it appears whole or not at all.
  if (auto failed = write_file_atomic(folder / name, *jpeg)) return std::unexpected(os_error_text(failed));
  return name;
}

std::optional<std::string> first_text_field(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (const std::string_view key : keys) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) continue;
    const std::string_view text = trim_ws(it->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace pos
