#pragma once
// What poppler's readers see in a PDF: page sizes, text, words with their boxes, fonts, and a
// QR decoded from the rendered page.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "print/print_services.hpp"
#include "tests/print/tool_run.hpp"

namespace pos::print::testing {

inline bool pdf_readers_installed() {
  return tool_installed("pdfinfo") && tool_installed("pdftotext") && tool_installed("pdftoppm");
}

// The readers and qpdf, which checks a file's structure.
inline bool pdf_checkers_installed() { return pdf_readers_installed() && tool_installed("qpdf"); }

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct PageSize {
  double width_pt = 0, height_pt = 0;
  int pages = 0;
};

inline PageSize pdf_page_size(const std::string& path) {
  PageSize size;
  auto info = run_tool({"pdfinfo", path});
  std::smatch m;
  if (std::regex_search(info.out, m, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)"))) {
    size.width_pt = std::stod(m[1]);
    size.height_pt = std::stod(m[2]);
  }
  if (std::regex_search(info.out, m, std::regex(R"(Pages:\s+([0-9]+))"))) size.pages = std::stoi(m[1]);
  return size;
}

// Every page's size in points, in page order, as `pdfinfo -f 1 -l N` lists them (`pages` is the
// document's page count in each).
inline std::vector<PageSize> pdf_page_sizes(const std::string& path) {
  const int pages = pdf_page_size(path).pages;
  std::vector<PageSize> sizes;
  if (pages == 0) return sizes;
  const std::string info = run_tool({"pdfinfo", "-f", "1", "-l", std::to_string(pages), path}).out;
  static const std::regex line(R"(Page\s+[0-9]+ size:\s+([0-9.]+) x ([0-9.]+) pts)");
  for (auto it = std::sregex_iterator(info.begin(), info.end(), line); it != std::sregex_iterator(); ++it)
    sizes.push_back({std::stod((*it)[1]), std::stod((*it)[2]), pages});
  return sizes;
}

inline std::string pdf_text(const std::string& path, int page = 0) {
  std::vector<std::string> args = {"pdftotext", "-enc", "UTF-8"};
  if (page > 0) args.insert(args.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  args.insert(args.end(), {path, "-"});
  return run_tool(args).out;
}

// The text with its layout kept, whole document or one page (from 1).
inline std::string pdf_layout_text(const std::string& path, int page = 0) {
  std::vector<std::string> args = {"pdftotext", "-enc", "UTF-8", "-layout"};
  if (page > 0) args.insert(args.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  args.insert(args.end(), {path, "-"});
  return run_tool(args).out;
}

// The value of one "Field:" line of pdfinfo.
inline std::string pdf_info_field(const std::string& info, const std::string& field) {
  std::smatch m;
  const std::regex line("(^|\n)" + field + ":\\s+([^\n]*)");
  return std::regex_search(info, m, line) ? std::string(m[2]) : std::string();
}

// qpdf finds the file sound and pdfinfo gives it `title` and the creator RADIDEV; returns what
// pdfinfo printed.
inline std::string expect_sound_pdf(const std::string& path, const std::string& title) {
  EXPECT_EQ(run_tool({"qpdf", "--check", path}).status, 0) << path;
  const std::string info = run_tool({"pdfinfo", path}).out;
  EXPECT_EQ(pdf_info_field(info, "Title"), title);
  EXPECT_EQ(pdf_info_field(info, "Creator"), "RADIDEV");
  return info;
}

struct PdfWord {
  std::string text;
  double x_min, y_min, x_max, y_max;  // points from the page's top-left corner
};

// The words of the whole document, or of one page (from 1).
inline std::vector<PdfWord> pdf_words(const std::string& path, int page = 0) {
  std::vector<PdfWord> words;
  std::vector<std::string> args = {"pdftotext", "-enc", "UTF-8", "-bbox"};
  if (page > 0) args.insert(args.end(), {"-f", std::to_string(page), "-l", std::to_string(page)});
  args.insert(args.end(), {path, "-"});
  const std::string html = run_tool(args).out;
  static const std::regex word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  static const std::pair<std::string, std::string> kEntities[] = {
      {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
    std::string text = (*it)[5];
    for (const auto& [entity, character] : kEntities)
      for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
        text.replace(at, entity.size(), character);
    words.push_back({text, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  }
  return words;
}

inline const PdfWord* find_word(const std::vector<PdfWord>& words, const std::string& text) {
  for (const auto& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

// One embedded face as pdffonts lists it: the name without its subset tag, and whether it is
// embedded and carries a Unicode map.
// The phrase around the first word `anchor`: the words on its line, in their order from the left
// as poppler placed them, one space apart, up to a gap wider than 8 pt on either side (the next
// column); each run of words holding Thaana letters is written "<dv>" (poppler's text order breaks
// a shaped Thaana word up, its boxes do not). Empty without such a word.
inline std::string phrase_left_to_right(const std::vector<PdfWord>& words, const std::string& anchor) {
  const PdfWord* at = find_word(words, anchor);
  if (at == nullptr) return {};
  std::vector<const PdfWord*> line;
  for (const auto& w : words)
    if (w.y_max > at->y_min && w.y_min < at->y_max) line.push_back(&w);
  std::sort(line.begin(), line.end(), [](const PdfWord* a, const PdfWord* b) { return a->x_min < b->x_min; });
  std::size_t first = std::find(line.begin(), line.end(), at) - line.begin(), last = first;
  while (first > 0 && line[first]->x_min - line[first - 1]->x_max < 8) --first;
  while (last + 1 < line.size() && line[last + 1]->x_min - line[last]->x_max < 8) ++last;
  std::string out;
  bool in_dhivehi = false;
  for (std::size_t i = first; i <= last; ++i) {
    const std::string& text = line[i]->text;
    const bool dhivehi = text.find('\xde') != std::string::npos || text.find('\xdf') != std::string::npos;
    if (dhivehi && in_dhivehi) continue;
    in_dhivehi = dhivehi;
    out += (out.empty() ? "" : " ") + (dhivehi ? std::string("<dv>") : text);
  }
  return out;
}

struct ListedFont {
  std::string name;
  bool embedded = false, unicode = false;
};

// pdffonts columns: name, type (one or two words), encoding, emb, sub, uni, object, generation.
inline std::vector<ListedFont> pdf_listed_fonts(const std::string& path) {
  std::vector<ListedFont> fonts;
  std::istringstream lines(run_tool({"pdffonts", path}).out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::vector<std::string> cols{std::istream_iterator<std::string>(in), {}};
    if (cols.size() < 7 || cols[0].find('+') == std::string::npos) continue;
    fonts.push_back({cols[0].substr(cols[0].find('+') + 1), cols[cols.size() - 5] == "yes", cols[cols.size() - 3] == "yes"});
  }
  return fonts;
}

// The first page rendered in 8-bit grey, one byte per pixel, rows from the top.
struct GreyPage {
  int width = 0, height = 0, dpi = 0;
  std::string pixels;
  // Pixels darker than mid-grey inside a box given in points from the top-left corner.
  int dark_in(double x_min, double y_min, double x_max, double y_max) const {
    const double scale = dpi / 72.0;
    int dark = 0;
    for (int y = std::max(0, int(y_min * scale)); y < std::min(height, int(y_max * scale) + 1); ++y)
      for (int x = std::max(0, int(x_min * scale)); x < std::min(width, int(x_max * scale) + 1); ++x)
        dark += static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]) < 128;
    return dark;
  }
};

// The samples of a binary PGM ("P5", one a pixel) or PPM ("P6", three) file of 255 levels into
// `page`; false, `page` untouched, when the file is not one.
template <class Page>
bool read_netpbm_page(const std::string& file, const std::string& want_magic, int channels, Page& page) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  in.get();
  if (magic != want_magic || maxval != 255) return false;
  page.width = width;
  page.height = height;
  page.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  in.read(page.pixels.data(), static_cast<std::streamsize>(page.pixels.size()));
  return true;
}

inline GreyPage pdf_grey_page(const std::string& path, const std::string& base, int dpi) {
  run_tool({"pdftoppm", "-r", std::to_string(dpi), "-f", "1", "-l", "1", "-singlefile", "-gray", path, base});
  GreyPage page;
  if (!read_netpbm_page(base + ".pgm", "P5", 1, page)) return {};
  page.dpi = dpi;
  return page;
}

// Page `page` (from 1) rendered in colour at `dpi`.
struct ColourPage {
  int width = 0, height = 0, dpi = 0;
  std::string pixels;  // RGB, rows from the top
  // The colour at (x, y) mm from the top-left corner.
  std::array<int, 3> at_mm(double x, double y) const {
    const auto px = static_cast<std::size_t>(x / 25.4 * dpi), py = static_cast<std::size_t>(y / 25.4 * dpi);
    const std::size_t i = (py * static_cast<std::size_t>(width) + px) * 3;
    return {static_cast<unsigned char>(pixels.at(i)), static_cast<unsigned char>(pixels.at(i + 1)),
            static_cast<unsigned char>(pixels.at(i + 2))};
  }
};
inline ColourPage pdf_colour_page(const std::string& path, const std::string& base, int page, int dpi) {
  const std::string n = std::to_string(page);
  run_tool({"pdftoppm", "-r", std::to_string(dpi), "-f", n, "-l", n, "-singlefile", path, base});
  ColourPage out;
  if (!read_netpbm_page(base + ".ppm", "P6", 3, out)) return {};
  out.dpi = dpi;
  return out;
}

// "QR-Code:..." lines of the symbols found on the first page rendered in grey at `dpi`, each pixel
// then repeated `magnify` times across and down. Repeating adds nothing to what the render holds;
// it gives zbar's finder the few pixels per module it needs on small codes.
inline std::string pdf_qr_codes_at(const std::string& path, const std::string& base, int dpi, int magnify) {
  const GreyPage page = pdf_grey_page(path, base, dpi);
  if (page.width == 0) return {};
  const int w = page.width * magnify, h = page.height * magnify;
  std::string pixels;
  pixels.reserve(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < page.height; ++y) {
    std::string row;
    for (int x = 0; x < page.width; ++x) row.append(magnify, page.pixels[static_cast<std::size_t>(y) * page.width + x]);
    for (int k = 0; k < magnify; ++k) pixels += row;
  }
  const std::string magnified = base + "-x" + std::to_string(magnify) + ".pgm";
  write_bytes(magnified, "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + pixels);
  auto out = run_tool({"zbarimg", "-q", magnified}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// "QR-Code:..." lines of the symbols found on the first page rendered at 300 dpi.
inline std::string pdf_qr_codes(const std::string& path, const std::string& png_base) {
  run_tool({"pdftoppm", "-r", "300", "-f", "1", "-l", "1", "-singlefile", "-png", path, png_base});
  auto out = run_tool({"zbarimg", "-q", png_base + ".png"}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Page `page` (from 1) of the PDF rendered in grey at 100 dpi and compared with the reviewed
// picture `golden` of the test program's golden folder, RADIDEV_PRINT_GOLDEN_DIR (tests/print/golden,
// or tests/solar/golden for the solar papers). RADIDEV_WRITE_GOLDEN=1 makes the picture again
// after a deliberate change; look at it before committing. Tolerance for another rasteriser's
// anti-aliasing: on average under 2 grey levels a pixel, and under 0.5 % of the pixels off by more
// than a quarter of the range. A glyph placed a stroke's width away, or a line missing, breaks both.
inline void expect_page_as_golden(const std::string& path, int page, const std::string& golden,
                                  const std::string& work_base) {
  const std::string base = work_base + std::to_string(page);
  run_tool({"pdftoppm", "-r", "100", "-gray", "-png", "-singlefile", "-f", std::to_string(page), "-l",
            std::to_string(page), path, base});
  const std::filesystem::path golden_path = std::filesystem::path(RADIDEV_PRINT_GOLDEN_DIR) / golden;
  if (std::getenv("RADIDEV_WRITE_GOLDEN") != nullptr)
    std::filesystem::copy_file(base + ".png", golden_path, std::filesystem::copy_options::overwrite_existing);
  auto read_all = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  };
  const auto rendered = load_logo(read_all(base + ".png"));
  const auto reviewed = load_logo(read_all(golden_path));
  ASSERT_TRUE(rendered.has_value()) << base;
  ASSERT_TRUE(reviewed.has_value()) << golden_path;
  ASSERT_EQ(rendered->width, reviewed->width);
  ASSERT_EQ(rendered->height, reviewed->height);
  double total = 0;
  std::size_t far = 0;
  for (std::size_t i = 0; i < rendered->rgb.size(); i += 3) {
    const int d = std::abs(int(rendered->rgb[i]) - int(reviewed->rgb[i]));
    total += d;
    far += d > 64;
  }
  const double pixels = rendered->rgb.size() / 3.0;
  EXPECT_LT(total / pixels, 2.0) << golden;
  EXPECT_LT(far / pixels, 0.005) << golden;
  // The page is not blank: the comparison has something to compare.
  std::size_t ink = 0;
  for (std::size_t i = 0; i < reviewed->rgb.size(); i += 3) ink += reviewed->rgb[i] < 128;
  EXPECT_GT(ink, 200u) << golden;
}

}  // namespace pos::print::testing
