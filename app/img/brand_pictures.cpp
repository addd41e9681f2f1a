/*
 * Loads files the user picked into memory with an extension and a content type, and shrinks
 * pictures already loaded. The three public checks run the same template and differ only in their
 * table of extensions, size limit and sentences. They go by the file's name and refuse with a
 * sentence, while the re-encoding goes by the first bytes and falls back to the picture it was
 * given. The two halves meet only in the Picture value, so re-encoding never touches the file
 * again.
 */
#include "app/img/brand_pictures.hpp"

#include <Magick++.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/img/picked_files.hpp"
#include "app/img/pictures.hpp"
#include "core/images/picture_format.hpp"

namespace pos {
namespace {

// `given` is compared with the lower-cased extension of the path; the other two are copied into
// the result.
struct AcceptedExtension {
  std::string_view given;
  std::string_view extension;
  std::string_view content_type;
};

// "jpeg" is stored as "jpg" here, so one format does not end up under two extensions.
constexpr std::array<AcceptedExtension, 4> kPictureExtensions = {{{"png", "png", "image/png"},
                                                                  {"jpg", "jpg", "image/jpeg"},
                                                                  {"jpeg", "jpg", "image/jpeg"},
                                                                  {"webp", "webp", "image/webp"}}};
constexpr std::array<AcceptedExtension, 4> kCertificateExtensions = {{{"pdf", "pdf", "application/pdf"},
                                                                      {"png", "png", "image/png"},
                                                                      {"jpg", "jpg", "image/jpeg"},
                                                                      {"jpeg", "jpg", "image/jpeg"}}};
// A ticket's photo keeps its own extension, lower-cased: "jpeg" and "heif" stay as they are.
constexpr std::array<AcceptedExtension, 7> kTicketPhotoExtensions = {{{"jpg", "jpg", "image/jpeg"},
                                                                      {"jpeg", "jpeg", "image/jpeg"},
                                                                      {"png", "png", "image/png"},
                                                                      {"webp", "webp", "image/webp"},
                                                                      {"gif", "gif", "image/gif"},
                                                                      {"heic", "heic", "image/heic"},
                                                                      {"heif", "heif", "image/heic"}}};

// The lower-cased text after the last "." of the file name; empty when there is none.
std::string picked_extension(std::string_view path) {
  // Only the file name is searched, so a dot in a folder's name is not taken for an extension:
  // "/a.b/logo" has none.
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A name that starts with its only dot, such as ".png", has no extension. "scan.tar.PNG" gives
  // "png", and "photo." gives an empty text, which the caller refuses too.
  if (name == ".." || dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// The name is checked before the file is opened, so a wrong extension is reported even for a file
// that cannot be read.
template <std::size_t N>
std::expected<Picture, std::string> checked_picked_file(std::string_view path,
                                                        const std::array<AcceptedExtension, N>& accepted,
                                                        std::string_view type_sentence, std::uintmax_t limit,
                                                        std::string_view size_sentence) {
  if (auto picked = ensure_picked_file(path); !picked) return std::unexpected(picked.error());
  const std::string ext = picked_extension(path);
  const auto* found = std::find_if(accepted.begin(), accepted.end(), [&](const auto& a) { return a.given == ext; });
  if (ext.empty() || found == accepted.end()) return std::unexpected(std::string(type_sentence));
  // The copy is needed because a string_view need not end in the zero byte that fopen relies on.
  std::FILE* file = std::fopen(std::string(path).c_str(), "rb");
  if (!file) return std::unexpected(std::system_category().message(errno));
  std::string bytes;
  std::array<char, 64 * 1024> chunk{};
  bool failed = false;
  // Reading stops just past the limit: a larger file is refused without being held whole.
  while (bytes.size() <= limit) {
    // A short read means the end of the file or an error, and only ferror tells them apart. A file
    // of exactly 5 MB fills 80 chunks, is still within the limit, reads nothing on the next turn
    // and is accepted; one byte more makes the size pass the limit.
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
    bytes.append(chunk.data(), n);
    if (n < chunk.size()) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  // Saved before fclose, which may change errno itself.
  const int read_error = errno;
  std::fclose(file);
  if (failed) return std::unexpected(std::system_category().message(read_error));
  if (bytes.size() > limit) return std::unexpected(std::string(size_sentence));
  return Picture{std::move(bytes), std::string(found->extension), std::string(found->content_type)};
}

// Brand pictures are re-encoded only from the formats the picker offers; the rest go up as picked.
const char* reencodable_format(std::string_view b) {
  const char* coder = picture_coder(b);
  if (coder == nullptr) return nullptr;
  const std::string_view name(coder);
  return name == "PNG" || name == "JPEG" || name == "WEBP" ? coder : nullptr;
}

// The decoder may take at most this much for one picture's pixels.
constexpr double kDecodeByteLimit = static_cast<double>(kPictureDecodeLimit);

}  // namespace

std::expected<Picture, std::string> picture_type(std::string_view path) {
  return checked_picked_file(path, kPictureExtensions, "A PNG, JPEG or WebP picture.", 5ull * 1024 * 1024,
                             "Choose a picture under 5 MB.");
}

std::expected<Picture, std::string> ticket_photo_type(std::string_view path) {
  return checked_picked_file(path, kTicketPhotoExtensions, "A photo: JPEG, PNG, WebP, GIF or HEIC.",
                             10ull * 1024 * 1024, "A photo of 10 MB or less.");
}

std::expected<Picture, std::string> brand_file_type(std::string_view path) {
  return checked_picked_file(path, kCertificateExtensions, "A PDF, PNG or JPEG of the certificate.",
                             10ull * 1024 * 1024, "That file is over 10 MB. Use a smaller one.");
}

// Each way out that cannot improve the picture returns a copy of the one given, so a caller needs
// no error handling.
Picture reencode_picture(const Picture& picture, std::uint32_t max_width, std::uint32_t max_height) {
  const char* format = reencodable_format(picture.bytes);
  if (!format) return picture;
  picture_library_ready();
  try {
    const Magick::Blob blob(picture.bytes.data(), picture.bytes.size());
    Magick::Image image;
    // Naming the format makes the decoder the one the first bytes called for.
    image.magick(format);
    // The header first: a picture whose pixels would pass the bound is never decoded.
    image.ping(blob);
    const double width = image.columns(), height = image.rows();
    // Eight bytes are counted for each pixel: 4000 x 3000 comes to 96,000,000. The sides are
    // doubles, so the product cannot wrap round.
    if (width * height * 8 > kDecodeByteLimit) return picture;
    image.read(blob);
    const double w = std::max(1.0, static_cast<double>(image.columns()));
    const double h = std::max(1.0, static_cast<double>(image.rows()));
    // The smallest factor wins, so both sides fit: 2000 x 1000 into 500 x 500 gives min(1, 0.25,
    // 0.5) = 0.25, hence 500 x 250.
    const double factor = std::min({1.0, max_width / w, max_height / h});
    const bool scaled = factor < 1.0;
    if (scaled) {
      // A very thin picture could round to nothing: 3000 x 1 at a factor of 0.1 gives a height of
      // 0.1, which is raised to 1. The upper bound keeps the cast to unsigned in range.
      const auto side = [](double v) { return std::clamp(std::round(v), 1.0, 4294967295.0); };
      Magick::Geometry size(static_cast<unsigned>(side(w * factor)), static_cast<unsigned>(side(h * factor)));
      size.aspect(true);  // exactly these sides: the factor already keeps the proportions
      image.filterType(Magick::LanczosFilter);
      image.resize(size);
    }
    // JPEG cannot hold transparency, so a WebP with it becomes a PNG and one without becomes a
    // JPEG.
    const bool as_png = picture.extension == "png" || image.matte();
    std::string bytes;
    if (as_png) {
      Magick::Blob out;
      image.magick("PNG");
      image.quality(15);  // zlib's fastest level (tens) with a filter chosen for each row (units: 5)
      image.write(&out);
      bytes.assign(static_cast<const char*>(out.data()), out.length());
    } else {
      bytes = encode_plain_jpeg(image);
    }
    if (bytes.empty()) return picture;
    // A scaled picture is kept even when its bytes grew, because its sides are what was asked for.
    if (!scaled && bytes.size() >= picture.bytes.size()) return picture;
    // Extension and content type follow the new bytes, not the picked file.
    return as_png ? Picture{std::move(bytes), "png", "image/png"} : Picture{std::move(bytes), "jpg", "image/jpeg"};
  } catch (const std::exception&) {
    return picture;
  }
}

}  // namespace pos
