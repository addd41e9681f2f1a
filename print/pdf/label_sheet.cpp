/*
 * Lays product labels out on A4 pages and returns the finished PDF. render_label_sheet repeats the
 * rows by their copies, turns a running number into page, row and column, and has draw_one_label
 * fill that cell from inside the build_pdf callback. A label is measured before it is drawn: the
 * barcode's text is reserved at the bottom, the other texts stack from the top, and the bars get
 * the height left between. Lengths are millimetres, type sizes are points, and y grows downwards.
 */
#include "print/pdf/label_sheet.hpp"

#include <algorithm>
#include <optional>

#include "print/pdf/text_format.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

constexpr Rgb kLabelGuide{0.85f, 0.87f, 0.89f};

// Points to millimetres: 9 pt is 9 x 25.4 / 72 = 3.175 mm. A type size has to pass through here
// before it is added to a position.
float label_font_height(float pt) { return pt * 25.4f / 72.0f; }
// Text is placed by its baseline, so adding this height to a top edge gives the baseline of a line
// hanging from that edge.
float label_cap_height(float pt) { return 0.72f * label_font_height(pt); }

// The insets, wanted_bar and inner_width are millimetres; the fields ending in size or start are
// points.
struct LabelMeasures {
  float scale, vertical_inset, side_inset, wanted_bar, inner_width;
  float small_size, unit_size, name_size, price_start, code_text_start;
};

// Scale is 1 at 70 x 37 mm: name 9.5 pt, price 15 pt, side inset 4.2 held to 4, inner width 62 mm.
// The lower bounds keep small labels legible: at 35 x 37 mm the scale is 0.5 and the name takes
// 6.2 pt instead of 4.75.
LabelMeasures label_measures(float w, float h) {
  LabelMeasures m{};
  m.scale = std::clamp(std::min(w / 70, h / 37), 0.5f, 1.6f);
  m.vertical_inset = std::clamp(0.07f * std::min(w, h), 1.2f, 3.0f);
  m.side_inset = std::clamp(0.06f * w, 1.5f, 4.0f);
  m.wanted_bar = std::clamp(0.24f * h, 4.5f, 10.0f);
  m.inner_width = w - 2 * m.side_inset;
  m.small_size = std::max(6 * m.scale, 4.8f);
  m.unit_size = m.small_size + 0.5f;
  m.name_size = std::max(9.5f * m.scale, 6.2f);
  m.price_start = std::max(15 * m.scale, 9.0f);
  m.code_text_start = std::max(7 * m.scale, 5.0f);
  return m;
}

// Absent and blank texts both become none, so the layout below tests one condition and reserves no
// room for spaces.
std::optional<std::string> filled_label_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Drops the last UTF-8 character.
void pop_utf8(std::string& text) {
  // Continuation bytes have the form 10xxxxxx; the loop removes them until the lead or ASCII byte
  // has gone too, so no partial character stays behind.
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.back());
    text.pop_back();
    if ((c & 0xC0) != 0x80) break;
  }
}

void draw_one_label(PdfCanvas& canvas, const LabelItem& row, float x0, float y0, float w, float h) {
  PdfFonts& fonts = *canvas.fonts;
  const LabelMeasures m = label_measures(w, h);

  std::optional<std::string> price_text;
  if (row.price) {
    std::string text = trim_unicode(format_money(*row.price, trim_unicode(row.currency)));
    price_text = text.empty() ? std::string("MVR") : text;
  }
  const std::optional<BarcodeValue> code = label_barcode(row);
  const auto business = filled_label_text(row.business_name);
  const auto sku = filled_label_text(row.sku);
  bool top_line = business || sku;
  const auto unit = filled_label_text(row.unit);

  // Lower edge of the bars, worked up from the bottom with the code's text at its starting size.
  // At 70 x 37 mm it is 37 - 2.59 - 2.28, about 32.1 mm down. The text may shrink later, but this
  // edge stays.
  const float bar_limit = y0 + h - m.vertical_inset - (label_cap_height(m.code_text_start) + 0.5f);

  float price_size = m.price_start;
  if (price_text) {
    const auto price_wide = [&](float size) {
      float width = canvas.text_width(kBold, *price_text, size);
      if (unit) width += 1.2f + canvas.text_width(kRegular, *unit, m.unit_size);
      return width > m.inner_width;
    };
    while (price_wide(price_size) && price_size > 7) price_size -= 0.5f;
  }

  std::size_t max_lines = 2;
  std::vector<std::string> name_lines;
  float space = 0;
  // Makes room for the bars by giving up the second name line first, then the top line. Each
  // further pass has lost one of them, so the loop ends; after that the bars take whatever space
  // there is, even less than wanted_bar. Without a code the first pass stands.
  for (;;) {
    name_lines = wrap_lines_limited(fonts, kSemiBold, row.name, m.name_size, m.inner_width, max_lines);
    float top = y0 + m.vertical_inset;
    if (top_line) top += 1.25f * label_font_height(m.small_size);
    float bottom = top + static_cast<float>(name_lines.size()) * 1.15f * label_font_height(m.name_size);
    if (price_text) bottom += label_cap_height(price_size) + 1;
    space = bar_limit - (bottom + 1.4f);
    if (!code || space >= m.wanted_bar) break;
    if (name_lines.size() == 2) {
      max_lines = 1;
    } else if (top_line) {
      top_line = false;
    } else {
      break;
    }
  }

  float y = y0 + m.vertical_inset;
  if (top_line) {
    const float y1 = y0 + m.vertical_inset + label_cap_height(m.small_size);
    const float sku_room = 0.6f * m.inner_width;
    if (sku) {
      const std::string fitted = fit_with_ellipsis(fonts, kMedium, *sku, m.small_size, sku_room);
      canvas.draw_text_right(fitted, kMedium, m.small_size, x0 + w - m.side_inset, y1, kMuted);
    }
    if (business) {
      // The SKU has first claim, up to 60% of the inner width: of 62 mm it takes at most 37.2,
      // which leaves the business name 22.8 after the 2 mm gap.
      const float room = sku ? m.inner_width - (std::min(canvas.text_width(kMedium, *sku, m.small_size), sku_room) + 2)
                             : m.inner_width;
      if (room > 4) {
        const std::string fitted = fit_with_ellipsis(fonts, kRegular, *business, m.small_size, room);
        canvas.draw_text(fitted, kRegular, m.small_size, x0 + m.side_inset, y1, kMuted);
      }
    }
    y = y1;
  }

  const float name_pitch = 1.15f * label_font_height(m.name_size);
  for (std::size_t i = 0; i < name_lines.size(); ++i) {
    canvas.draw_text(name_lines[i], kSemiBold, m.name_size, x0 + m.side_inset,
                     y + label_cap_height(m.name_size) + 0.25f + static_cast<float>(i) * name_pitch, kInk);
  }
  y += static_cast<float>(name_lines.size()) * name_pitch;

  if (price_text) {
    const float baseline = y + 0.4f + label_cap_height(price_size);
    const float start = x0 + m.side_inset;
    canvas.draw_text(*price_text, kBold, price_size, start, baseline, kInk);
    if (unit) {
      const float unit_x = start + canvas.text_width(kBold, *price_text, price_size) + 1.2f;
      const float room = std::max(x0 + w - m.side_inset - unit_x, 0.0f);
      canvas.draw_text(fit_with_ellipsis(fonts, kRegular, *unit, m.unit_size, room), kRegular, m.unit_size, unit_x,
                       baseline, kMuted);
    }
  }

  if (!code) return;
  const bool ean = code->kind == BarcodeValue::Kind::Ean13;
  std::vector<std::uint8_t> modules;
  if (ean) {
    modules = ean13_modules(code->text).value_or(std::vector<std::uint8_t>{});
  } else {
    modules = code128_pattern(code->text);
  }
  // A code that cannot be encoded gives no modules; the label then keeps its texts and goes
  // without a barcode.
  if (modules.empty()) return;
  const float quiet_left = ean ? 11.0f : 10.0f, quiet_right = ean ? 7.0f : 10.0f;
  const float count = static_cast<float>(modules.size());
  // Width of one module, reduced when bars and quiet zones would not fit. An EAN-13 needs 95 + 11
  // + 7 = 113 modules, 37.3 mm at 0.33; on a 35 mm label u becomes 33.4 / 113, about 0.296 mm.
  const float u = std::min(ean ? 0.33f : 0.30f, (w - 1.6f) / (count + quiet_left + quiet_right));
  const float start = x0 + (w - (count + quiet_left + quiet_right) * u) / 2 + quiet_left * u;

  float text_size = m.code_text_start;
  if (text_size > 3) {
    const auto too_wide = [&](float size) {
      // Six zeros stand for either half of the EAN digits, which must stay inside its 42 modules,
      // clear of the guard bars.
      return ean ? canvas.text_width(kRegular, "000000", size) > 40 * u
                 : canvas.text_width(kRegular, code->text, size) > count * u;
    };
    while (too_wide(text_size) && text_size > 3) text_size -= 0.25f;
  }
  // Space can be negative on a crowded label or very large on a tall one, hence both bounds.
  const float bar = std::clamp(space, 2.0f, 16.0f);
  const float guard_drop = bar_limit + 0.6f * label_cap_height(text_size);
  // Adjoining dark modules become one rectangle; drawn one by one they could show hairline gaps
  // between them.
  for (std::size_t j = 0; j < modules.size();) {
    if (!modules[j]) {
      ++j;
      continue;
    }
    std::size_t k = j;
    while (k < modules.size() && modules[k]) ++k;
    // The EAN-13 guards are modules 0-2, 45-49 and 92-94. Light modules separate them from the
    // digits' bars, so the start of a run is enough to tell.
    const bool guard = ean && (j <= 2 || (j >= 45 && j <= 49) || j >= 92);
    canvas.fill_rect(start + static_cast<float>(j) * u, bar_limit - bar, start + static_cast<float>(k) * u,
                     guard ? guard_drop : bar_limit, kBlack);
    j = k;
  }
  const float baseline = bar_limit + 0.45f + label_cap_height(text_size);
  if (ean) {
    const std::string& digits = code->text;
    canvas.draw_text_right(digits.substr(0, 1), kRegular, text_size, start - 1.5f * u, baseline, kBlack);
    const auto centred = [&](std::string_view text, float module) {
      const float x = start + module * u - canvas.text_width(kRegular, text, text_size) / 2;
      canvas.draw_text(text, kRegular, text_size, x, baseline, kBlack);
    };
    // Centres of the two digit groups: 3 + 42 / 2 = 24 and 50 + 42 / 2 = 71.
    centred(std::string_view(digits).substr(1, 6), 24);
    centred(std::string_view(digits).substr(7, 6), 71);
  } else {
    const float x = start + count * u / 2 - canvas.text_width(kRegular, code->text, text_size) / 2;
    canvas.draw_text(code->text, kRegular, text_size, x, baseline, kBlack);
  }
}

}  // namespace

// Takes characters off the end until the rest and the ellipsis fit together. If nothing fits, the
// ellipsis is returned alone, even when it is wider than `width`.
std::string fit_with_ellipsis(const PdfFonts& fonts, FaceIndex face, std::string_view text, float size, float width) {
  const FontFace& font = fonts.face(face);
  if (text_width(font, text, size) <= width) return std::string(text);
  const std::string ellipsis = font.glyph(U'\u2026') != 0 ? "\u2026" : "...";
  std::string kept(text);
  while (!kept.empty()) {
    pop_utf8(kept);
    if (text_width(font, kept + ellipsis, size) <= width) return kept + ellipsis;
  }
  return ellipsis;
}

std::vector<std::string> wrap_lines_limited(PdfFonts& fonts, FaceIndex face, std::string_view text, float size,
                                            float width, std::size_t max_lines) {
  std::vector<std::string> lines;
  for (auto& line : wrap_text(fonts, face, trim_unicode(text), size, width)) {
    if (!is_blank_text(line)) lines.push_back(std::move(line));
  }
  // Has to come before the `max_lines - 1` below, which would wrap round at zero.
  if (max_lines == 0) return {};
  if (lines.size() <= max_lines) return lines;
  std::string rest;
  for (std::size_t i = max_lines - 1; i < lines.size(); ++i) {
    if (!rest.empty()) rest += ' ';
    rest += lines[i];
  }
  lines.resize(max_lines - 1);
  lines.push_back(fit_with_ellipsis(fonts, face, rest, size, width));
  return lines;
}

std::expected<std::string, std::string> render_label_sheet(const std::vector<LabelItem>& rows,
                                                           const LabelSheetPreset& preset, std::uint32_t skip,
                                                           bool guides, const PdfBuilderIo& io) {
  // Written as !(x > 0) so that a NaN size is refused too.
  if (preset.columns == 0 || preset.rows == 0 || !(preset.label_width_mm > 0) || !(preset.label_height_mm > 0))
    return std::unexpected(std::string("the label sheet needs at least one row and column of a real size"));
  // Pointers into `rows`, which must stay unchanged until the PDF is built.
  std::vector<const LabelItem*> labels;
  for (const auto& row : rows) {
    for (std::uint32_t i = 0; i < row.copies; ++i) labels.push_back(&row);
  }
  if (labels.empty()) return std::unexpected(std::string("no labels to print"));
  const std::size_t cells = static_cast<std::size_t>(preset.columns) * preset.rows;
  // A skip past the sheet starts at its last cell: 30 on 24 cells gives 23. The check above
  // guarantees at least one cell.
  const std::size_t first = std::min<std::size_t>(skip, cells - 1);
  const float w = preset.label_width_mm, h = preset.label_height_mm;
  const auto cell_left = [&](std::size_t column) {
    return preset.margin_left_mm + static_cast<float>(column) * (w + preset.gap_x_mm);
  };
  const auto cell_top = [&](std::size_t row) {
    return preset.margin_top_mm + static_cast<float>(row) * (h + preset.gap_y_mm);
  };
  return build_pdf("Labels", kA4Width, kA4Height, std::nullopt, [&](PdfCanvas& canvas) {
    for (std::size_t k = 0; k < labels.size(); ++k) {
      // With 3 columns, 8 rows and 5 cells skipped, label 20 gets p = 25: page 1, column 1, row 0.
      const std::size_t p = k + first;
      const std::size_t page = p / cells;
      while (canvas.pages.size() <= page) canvas.new_page(kA4Width, kA4Height);
      canvas.use_page(page);
      const std::size_t column = p % preset.columns, row = (p % cells) / preset.columns;
      draw_one_label(canvas, *labels[k], cell_left(column), cell_top(row), w, h);
    }
    // Guides come after the labels, when the number of pages is final, and so cover empty cells as
    // well.
    if (!guides) return;
    for (std::size_t page = 0; page < canvas.pages.size(); ++page) {
      canvas.use_page(page);
      for (std::size_t row = 0; row < preset.rows; ++row) {
        for (std::size_t column = 0; column < preset.columns; ++column) {
          const float x = cell_left(column), y = cell_top(row);
          canvas.draw_vline(x, y, y + h, 0.25f, kLabelGuide);
          canvas.draw_vline(x + w, y, y + h, 0.25f, kLabelGuide);
          canvas.draw_hline(x, x + w, y, 0.25f, kLabelGuide);
          canvas.draw_hline(x, x + w, y + h, 0.25f, kLabelGuide);
        }
      }
    }
  }, io);
}

}  // namespace pos::print
