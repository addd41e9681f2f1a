/*
 * Compares the leading bytes with one signature after another; the first match gives the name.
 */
#include "core/images/picture_format.hpp"

namespace pos {

const char* picture_coder(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "PNG";
  if (b.starts_with("\xff\xd8\xff")) return "JPEG";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "GIF";
  if (b.starts_with("BM")) return "BMP";
  // The explicit length of 4 keeps the zero byte in the signature.
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) return "TIFF";
  // RIFF also holds other formats, so bytes 8 to 11 decide.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "WEBP";
  // Netpbm: "P1" to "P6" and then white space.
  if (b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
      (b[2] == ' ' || b[2] == '\n' || b[2] == '\r' || b[2] == '\t')) {
    return "PNM";
  }
  return nullptr;
}

}  // namespace pos
