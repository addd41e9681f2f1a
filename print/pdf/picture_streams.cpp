/*
 * Compresses pictures and swaps them into a finished PDF in place of one-pixel images.
 * stand_in_pixel encodes a picture's index as a colour, put_pictures_in_place reads that index
 * back from the images it finds, and deflate_picture makes the bytes that replace them. The two
 * sides must agree on the colour layout, and the row filter must match the decode parameters set
 * on the stream. Failure shows as empty data from deflate_picture and as an error message from
 * put_pictures_in_place.
 */
#include "print/pdf/picture_streams.hpp"

#include <libdeflate.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace pos::print {

namespace {

// libdeflate's fastest level: on pixels already filtered by rows it comes within a few per cent
// of the default level's size at a third of its time or less.
constexpr int kPictureDeflateLevel = 1;

// Stops at the first pixel whose components differ, so colour pictures usually cost little. The
// caller has already checked that the buffer holds `pixels` x 3 bytes.
bool all_grey(const RgbImage& image, std::size_t pixels) {
  const std::uint8_t* p = image.rgb.data();
  for (std::size_t i = 0; i < pixels; ++i, p += 3)
    if (p[0] != p[1] || p[1] != p[2]) return false;
  return true;
}

}  // namespace

// Index 300 gives green 1 and blue 44, as 1 x 256 + 44 = 300. The index must be below
// kMostStandIns, or green would reach the fixed red and larger values would lose their upper bits.
std::array<std::uint8_t, 3> stand_in_pixel(std::uint32_t index) {
  return {kStandInRed, static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index & 0xFF)};
}

PictureStream deflate_picture(const RgbImage& image) {
  PictureStream out;
  const std::size_t pixels = std::size_t(image.width) * image.height;
  // Empty data is the sign of failure. Checking the size here keeps the row reads below inside the
  // buffer.
  if (pixels == 0 || image.rgb.size() < pixels * 3) return out;
  out.grey = all_grey(image, pixels);
  const std::size_t components = out.grey ? 1 : 3;
  const std::size_t row = std::size_t(image.width) * components;
  // Each row: the predictor's tag (2, "Up"), then each byte less the one above it.
  std::vector<std::uint8_t> filtered((row + 1) * image.height);
  // `above` starts as zeros, as the PNG filter defines for the first row, so that row is stored
  // unchanged.
  std::vector<std::uint8_t> above(row, 0), current(row);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* src = image.rgb.data() + std::size_t(y) * image.width * 3;
    if (out.grey) {
      for (std::size_t x = 0; x < row; ++x) current[x] = src[x * 3];
    } else {
      std::memcpy(current.data(), src, row);
    }
    std::uint8_t* dst = filtered.data() + (row + 1) * y;
    dst[0] = 2;
    // The difference wraps modulo 256 and the reader's addition wraps back: 5 under 250 is stored
    // as 11, and 250 + 11 = 261 gives 5 again.
    for (std::size_t i = 0; i < row; ++i) dst[i + 1] = static_cast<std::uint8_t>(current[i] - above[i]);
    // This row becomes the one above the next without a copy; the old buffer is fully overwritten
    // on the next pass.
    std::swap(above, current);
  }
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(kPictureDeflateLevel), libdeflate_free_compressor);
  if (!compressor) return out;
  // Room for the worst case, cut to the real length afterwards. The zlib form is used because
  // FlateDecode expects its header and checksum.
  out.data.resize(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
  const std::size_t written = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(),
                                                       out.data.data(), out.data.size());
  out.data.resize(written);
  return out;
}

std::expected<std::string, std::string> put_pictures_in_place(const std::string& pdf,
                                                              const std::vector<const RgbImage*>& pictures) {
  try {
    QPDF document;
    document.setSuppressWarnings(true);
    // QPDF reads from this memory without copying it, so `pdf` must stay unchanged while
    // `document` is in use.
    document.processMemoryFile("pictures", pdf.data(), pdf.size());
    std::vector<bool> placed(pictures.size(), false);
    std::vector<std::optional<PictureStream>> streams(pictures.size());
    for (QPDFObjectHandle& object : document.getAllObjects()) {
      if (!object.isStream()) continue;
      QPDFObjectHandle dict = object.getDict();
      // The cheap dictionary checks come first, so only 1 x 1 images have their data decoded.
      if (!dict.getKey("/Subtype").isNameAndEquals("/Image") || !dict.getKey("/Width").isInteger() ||
          !dict.getKey("/Height").isInteger() || dict.getKey("/Width").getIntValue() != 1 ||
          dict.getKey("/Height").getIntValue() != 1)
        continue;
      const std::shared_ptr<Buffer> pixel = object.getStreamData(qpdf_dl_generalized);
      // Three bytes mean one RGB pixel. Together with the fixed red and the index range this
      // passes over other tiny images, such as a grey one of a single byte.
      if (pixel->getSize() != 3 || pixel->getBuffer()[0] != kStandInRed) continue;
      const std::uint32_t index = (std::uint32_t(pixel->getBuffer()[1]) << 8) | pixel->getBuffer()[2];
      if (index >= pictures.size()) continue;
      const RgbImage& picture = *pictures[index];
      // Cairo writes a surface drawn many times once; should it ever write one twice, each copy
      // gets the picture.
      if (!streams[index]) streams[index] = deflate_picture(picture);
      const PictureStream& stream = *streams[index];
      if (stream.data.empty()) return std::unexpected(std::string("a picture could not be compressed"));
      // A reader derives the row length from these values, so they must describe the rows as
      // filtered: a grey picture 1000 wide has 1000 bytes a row plus the tag, a colour one 3000
      // plus the tag. Predictor 15 tells it to take the filter from each row's tag.
      QPDFObjectHandle parms = QPDFObjectHandle::newDictionary();
      parms.replaceKey("/Predictor", QPDFObjectHandle::newInteger(15));
      parms.replaceKey("/Colors", QPDFObjectHandle::newInteger(stream.grey ? 1 : 3));
      parms.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
      parms.replaceKey("/Columns", QPDFObjectHandle::newInteger(picture.width));
      object.replaceStreamData(stream.data, QPDFObjectHandle::newName("/FlateDecode"), parms);
      // The dictionary still describes a 1 x 1 image and must change along with the data. The size
      // on the page stays, because it comes from the drawing commands and not from these keys.
      dict.replaceKey("/Width", QPDFObjectHandle::newInteger(picture.width));
      dict.replaceKey("/Height", QPDFObjectHandle::newInteger(picture.height));
      dict.replaceKey("/ColorSpace", QPDFObjectHandle::newName(stream.grey ? "/DeviceGray" : "/DeviceRGB"));
      dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
      placed[index] = true;
    }
    if (std::find(placed.begin(), placed.end(), false) != placed.end())
      return std::unexpected(std::string("a picture's place was not found in the written file"));
    QPDFWriter writer(document);
    writer.setOutputMemory();
    // Every stream is written as it stands: cairo's are deflated already, ours just now.
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.write();
    const auto buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& fault) {
    return std::unexpected(std::string(fault.what()));
  }
}

}  // namespace pos::print
