#pragma once
// The picture formats this program decodes, told by their first bytes alone. Other decoders of the
// image library (SVG, MVG, PostScript, text ...) interpret their input and may read other files or
// run code, so bytes that are none of these never reach the library.
#include <string_view>

namespace pos {

// The image library's coder name ("PNG", "JPEG", "GIF", "WEBP", "BMP", "TIFF", "PNM") for bytes that
// begin like one of those formats; null for anything else.
const char* picture_coder(std::string_view bytes);

}  // namespace pos
