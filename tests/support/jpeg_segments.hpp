#pragma once
// What a JPEG file's segments say, read marker by marker up to the start of the scan: the frame
// (baseline or not, size, components), the JFIF header, the quantisation and Huffman tables as
// stored, and the markers of anything else (metadata, comments) the file carries.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace pos::test {

struct JpegComponent {
  int id = 0;
  int sampling = 0;  // horizontal factor in the high four bits, vertical in the low
  int table = 0;     // its quantisation table
};

struct JpegSegments {
  bool valid = false;           // starts with SOI and reaches a frame and a scan
  int frame_marker = 0;         // 0xC0 baseline, 0xC1 extended, 0xC2 progressive, ...
  int precision = 0, width = 0, height = 0;
  std::vector<JpegComponent> components;
  bool jfif = false;
  int density_unit = -1, x_density = 0, y_density = 0;
  std::map<int, std::array<int, 64>> quant;  // by table id, in the file's (zig-zag) order
  struct Huffman {
    std::array<int, 16> counts{};  // codes of each length 1..16
    std::vector<int> values;
  };
  std::map<int, Huffman> huffman;  // by class << 4 | id: 0x00 DC 0, 0x10 AC 0, 0x01 DC 1, 0x11 AC 1
  std::vector<int> other_markers;  // APPn other than the JFIF APP0, COM, ...
};

inline JpegSegments jpeg_segments(const std::string& b) {
  JpegSegments out;
  const auto byte = [&](std::size_t at) { return at < b.size() ? static_cast<int>(static_cast<unsigned char>(b[at])) : -1; };
  if (byte(0) != 0xFF || byte(1) != 0xD8) return out;
  std::size_t i = 2;
  while (byte(i) == 0xFF) {
    const int marker = byte(i + 1);
    const std::size_t length = static_cast<std::size_t>(byte(i + 2) << 8 | byte(i + 3));
    const std::size_t body = i + 4, end = i + 2 + length;
    if (length < 2 || end > b.size()) return out;
    if (marker == 0xDA) {
      out.valid = out.frame_marker != 0;
      return out;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      out.frame_marker = marker;
      out.precision = byte(body);
      out.height = byte(body + 1) << 8 | byte(body + 2);
      out.width = byte(body + 3) << 8 | byte(body + 4);
      for (int n = 0; n < byte(body + 5); ++n) {
        const std::size_t c = body + 6 + 3 * static_cast<std::size_t>(n);
        out.components.push_back({byte(c), byte(c + 1), byte(c + 2)});
      }
    } else if (marker == 0xE0 && b.compare(body, 5, std::string("JFIF\0", 5)) == 0) {
      out.jfif = true;
      out.density_unit = byte(body + 7);
      out.x_density = byte(body + 8) << 8 | byte(body + 9);
      out.y_density = byte(body + 10) << 8 | byte(body + 11);
    } else if (marker == 0xDB) {
      for (std::size_t t = body; t < end;) {
        const int info = byte(t);
        const bool wide = (info >> 4) != 0;
        std::array<int, 64> q{};
        for (std::size_t k = 0; k < 64; ++k) {
          q[k] = wide ? byte(t + 1 + 2 * k) << 8 | byte(t + 2 + 2 * k) : byte(t + 1 + k);
        }
        out.quant[info & 0x0F] = q;
        t += 1 + (wide ? 128 : 64);
      }
    } else if (marker == 0xC4) {
      for (std::size_t t = body; t < end;) {
        JpegSegments::Huffman h;
        std::size_t total = 0;
        for (std::size_t k = 0; k < 16; ++k) total += static_cast<std::size_t>(h.counts[k] = byte(t + 1 + k));
        for (std::size_t k = 0; k < total; ++k) h.values.push_back(byte(t + 17 + k));
        out.huffman[byte(t)] = h;
        t += 17 + total;
      }
    } else {
      out.other_markers.push_back(marker);
    }
    i = end;
  }
  return out;
}

}  // namespace pos::test
