#include "print/pdf/jpeg_codec.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace pos::print {

namespace jpeg_codec_detail {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back to the
// call that started the work. Everything the jump crosses lives in a state object outside the
// jumping frame, so no value there is left indeterminate and no C++ destructor is skipped.
struct Trap {
  jpeg_error_mgr mgr;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  int code = 0;
};

[[noreturn]] void trap_error_exit(j_common_ptr info) {
  auto* trap = reinterpret_cast<Trap*>(info->err);
  trap->code = info->err->msg_code;
  std::longjmp(trap->jump, 1);
}

// A warning is damaged data: a file cut short, corrupt entropy codes, stray bytes between markers.
// The picture is refused rather than drawn with grey blocks.
void trap_message(j_common_ptr info, int level) {
  if (level >= 0) return;
  auto* trap = reinterpret_cast<Trap*>(info->err);
  trap->code = info->err->msg_code;
  std::longjmp(trap->jump, 1);
}

void trap_silence(j_common_ptr) {}

void arm(Trap& trap, jpeg_error_mgr*& err) {
  err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = trap_error_exit;
  trap.mgr.emit_message = trap_message;
  trap.mgr.output_message = trap_silence;
}

struct DecodeState {
  jpeg_decompress_struct info{};
  Trap trap;
  std::string_view bytes;
  const JpegWanted* wanted = nullptr;
  std::uint64_t memory = 0;
  RgbImage image;
  std::vector<std::uint8_t> row;
  JpegFault fault = JpegFault::unreadable;
};

bool is_memory_fault(int code) { return code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE; }

// CMYK as Adobe stores it, each sample inverted (255 is no ink): red = C x K / 255, rounded.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
    const unsigned k = cmyk[3];
    rgb[0] = static_cast<std::uint8_t>((cmyk[0] * k + 127) / 255);
    rgb[1] = static_cast<std::uint8_t>((cmyk[1] * k + 127) / 255);
    rgb[2] = static_cast<std::uint8_t>((cmyk[2] * k + 127) / 255);
  }
}

bool run_decode(DecodeState& s) {
  if (setjmp(s.trap.jump)) {
    if (is_memory_fault(s.trap.code)) s.fault = JpegFault::too_large;
    jpeg_destroy_decompress(&s.info);
    return false;
  }
  jpeg_create_decompress(&s.info);
  s.info.mem->max_memory_to_use = static_cast<long>(s.memory);
  jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(s.bytes.data()), static_cast<unsigned long>(s.bytes.size()));
  jpeg_read_header(&s.info, TRUE);
  const auto wanted = (*s.wanted)(JpegSize{s.info.image_width, s.info.image_height});
  if (!wanted) {
    s.fault = wanted.error();
    jpeg_destroy_decompress(&s.info);
    return false;
  }
  const bool cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
  s.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  // The smallest eighth whose output still covers the wanted size; 8/8 is the stored size.
  for (unsigned eighths = 1; eighths <= 8; ++eighths) {
    s.info.scale_num = eighths;
    s.info.scale_denom = 8;
    jpeg_calc_output_dimensions(&s.info);
    if (s.info.output_width >= wanted->width && s.info.output_height >= wanted->height) break;
  }
  jpeg_start_decompress(&s.info);
  const std::uint32_t width = s.info.output_width, height = s.info.output_height;
  s.image.width = width;
  s.image.height = height;
  s.image.rgb.resize(std::size_t(width) * height * 3);
  if (cmyk) s.row.resize(std::size_t(width) * 4);
  while (s.info.output_scanline < height) {
    std::uint8_t* out = s.image.rgb.data() + std::size_t(s.info.output_scanline) * width * 3;
    JSAMPROW target = cmyk ? s.row.data() : out;
    if (jpeg_read_scanlines(&s.info, &target, 1) != 1) ERREXIT(&s.info, JERR_BAD_BUFFER_MODE);
    if (cmyk) cmyk_row_to_rgb(s.row.data(), out, width);
  }
  jpeg_finish_decompress(&s.info);
  jpeg_destroy_decompress(&s.info);
  return true;
}

struct EncodeState {
  jpeg_compress_struct info{};
  Trap trap;
  const RgbImage* image = nullptr;
  int quality = 0;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

bool run_encode(EncodeState& s) {
  if (setjmp(s.trap.jump)) {
    jpeg_destroy_compress(&s.info);
    return false;
  }
  jpeg_create_compress(&s.info);
  jpeg_mem_dest(&s.info, &s.buffer, &s.size);
  s.info.image_width = s.image->width;
  s.info.image_height = s.image->height;
  s.info.input_components = 3;
  s.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s.info);
  jpeg_set_quality(&s.info, s.quality, TRUE);
  // Full-resolution colour: halving it smears the thin coloured lines of drawings and stamps.
  for (int c = 0; c < 3; ++c) {
    s.info.comp_info[c].h_samp_factor = 1;
    s.info.comp_info[c].v_samp_factor = 1;
  }
  s.info.density_unit = 1;
  s.info.X_density = 72;
  s.info.Y_density = 72;
  // Optimised Huffman tables cost a second pass for about a tenth of the size.
  s.info.optimize_coding = FALSE;
  jpeg_start_compress(&s.info, TRUE);
  const std::size_t stride = std::size_t(s.image->width) * 3;
  while (s.info.next_scanline < s.info.image_height) {
    auto* row = const_cast<JSAMPLE*>(s.image->rgb.data() + s.info.next_scanline * stride);
    jpeg_write_scanlines(&s.info, &row, 1);
  }
  jpeg_finish_compress(&s.info);
  jpeg_destroy_compress(&s.info);
  return true;
}

}  // namespace jpeg_codec_detail

std::expected<RgbImage, JpegFault> decode_jpeg(std::string_view bytes, const JpegWanted& wanted, std::uint64_t memory) {
  namespace d = jpeg_codec_detail;
  auto state = std::make_unique<d::DecodeState>();
  d::arm(state->trap, state->info.err);
  state->bytes = bytes;
  state->wanted = &wanted;
  state->memory = memory;
  if (!d::run_decode(*state)) return std::unexpected(state->fault);
  return std::move(state->image);
}

std::optional<std::string> encode_jpeg(const RgbImage& image, int quality) {
  namespace d = jpeg_codec_detail;
  if (image.width == 0 || image.height == 0 || image.rgb.size() < std::size_t(image.width) * image.height * 3)
    return std::nullopt;
  auto state = std::make_unique<d::EncodeState>();
  d::arm(state->trap, state->info.err);
  state->image = &image;
  state->quality = quality;
  const bool done = d::run_encode(*state);
  std::optional<std::string> file;
  if (done && state->size > 0) file.emplace(reinterpret_cast<const char*>(state->buffer), state->size);
  std::free(state->buffer);
  return file;
}

}  // namespace pos::print
