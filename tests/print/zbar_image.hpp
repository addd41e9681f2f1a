#pragma once
// Renders bar patterns and QR matrices to a PGM file and reads them back with zbarimg, so the
// symbols are checked by an independent decoder.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "print/verification.hpp"

namespace pos::print::testing {

inline bool zbarimg_installed() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

inline void write_pgm(const std::string& path, std::size_t w, std::size_t h, const std::vector<std::uint8_t>& grey) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << w << " " << h << "\n255\n";
  f.write(reinterpret_cast<const char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
}

// One row of modules (1 = bar) drawn `scale` pixels wide each, with ten modules of quiet zone.
inline void write_bars(const std::string& path, const std::vector<std::uint8_t>& modules, std::size_t scale = 3) {
  const std::size_t quiet = 10, w = (modules.size() + 2 * quiet) * scale, h = 80;
  std::vector<std::uint8_t> grey(w * h, 255);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t m = 0; m < modules.size(); ++m)
      if (modules[m])
        for (std::size_t s = 0; s < scale; ++s) grey[y * w + (quiet + m) * scale + s] = 0;
  write_pgm(path, w, h, grey);
}

inline void write_qr(const std::string& path, const QrMatrix& m, std::size_t scale = 4) {
  const std::size_t n = (m.width + 8) * scale;
  std::vector<std::uint8_t> grey(n * n, 255);
  for (std::size_t y = 0; y < n; ++y)
    for (std::size_t x = 0; x < n; ++x) {
      std::size_t r = y / scale, c = x / scale;
      if (r >= 4 && c >= 4 && r - 4 < m.width && c - 4 < m.width && m.at(r - 4, c - 4)) grey[y * n + x] = 0;
    }
  write_pgm(path, n, n, grey);
}

// "EAN-13:5901234123457" and the like, one symbol per line.
inline std::string zbar_decode(const std::string& path) {
  std::string out;
  FILE* p = ::popen(("zbarimg -q '" + path + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace pos::print::testing
