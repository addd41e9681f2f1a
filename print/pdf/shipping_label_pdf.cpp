/*
 * Fits a shipping label to its paper by trial. shipping_label_scale runs draw_shipping_label
 * without a canvas at falling scales until it reports a fit, and render_shipping_label runs it
 * again with a canvas at the scale found. Both passes use the same arithmetic, with LabelPen
 * leaving out the drawing but still giving widths and block ends. Sender and destination flow down
 * from the top, the package facts and delivery number are anchored to the foot, and a fit needs
 * the two not to meet.
 */
#include "print/pdf/shipping_label_pdf.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "print/pdf/embedded.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/thaana.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

// Sizes in this code are in millimetres, fonts included, while the canvas and the text measuring
// take font sizes in points. One millimetre is about 2.835 pt.
constexpr float kMmToPt = 72.0f / 25.4f;

using IconPoints = std::vector<PdfPoint>;

// Icon outlines are drawn on a 64 by 64 grid with y growing downwards; fill_icon scales them to
// the page.
const IconPoints& house_icon() {
  static const IconPoints points = {{32, 6},  {60, 30}, {54, 30}, {54, 56}, {38, 56}, {38, 40},
                                    {26, 40}, {26, 56}, {10, 56}, {10, 30}, {4, 30}};
  return points;
}

std::vector<IconPoints> boat_icon() {
  IconPoints waves;
  // The wavy band is one closed outline: its upper edge runs from x 10 to 54, and the second loop
  // comes back along the lower edge. Running both the same way would make the outline cross
  // itself.
  for (int i = 0; i <= 8; ++i) waves.push_back({10 + 5.5f * i, i % 2 == 0 ? 54.0f : 56.0f});
  for (int i = 8; i >= 0; --i) waves.push_back({10 + 5.5f * i, i % 2 == 0 ? 58.0f : 60.0f});
  return {{{30, 7}, {34, 7}, {34, 30}, {30, 30}},
          {{13, 33}, {51, 33}, {45.5f, 49.8f}, {18.5f, 49.8f}},
          std::move(waves)};
}

std::vector<IconPoints> this_way_up_icon() {
  IconPoints left = {{14, 26}, {22, 12}, {30, 26}, {25, 26}, {25, 38}, {19, 38}, {19, 26}};
  IconPoints right = left;
  // The second arrow is the first moved 20 grid units to the right.
  for (auto& p : right) p.x += 20;
  return {left, right, {{8, 46}, {56, 46}, {56, 50}, {8, 50}}, {{8, 54}, {56, 54}, {56, 60}, {8, 60}}};
}

// Baseline of line i of a block of lines of size s (mm) with line factor f.
float block_baseline(float top, float s, float f, std::size_t i) {
  // Half the line height plus 0.35 of the size puts the letters around the middle of their line.
  // With top 10, s 4 and f 1.3 the first baseline is 10 + 2.6 + 1.4 = 14, the second 19.2.
  return top + f * s / 2 + 0.35f * s + static_cast<float>(i) * f * s;
}
float block_height(std::size_t lines, float s, float f) { return static_cast<float>(lines) * f * s; }

// A null canvas turns the pen into a measuring tool: the drawing calls do nothing, while width and
// block still give the numbers the layout needs.
struct LabelPen {
  PdfCanvas* canvas;
  PdfFonts& fonts;
  float width(FaceIndex face, std::string_view text, float size_mm) const {
    return text_width(fonts, face, text, size_mm * kMmToPt);
  }
  void text(std::string_view text, FaceIndex face, float size_mm, float x, float y, Rgb colour = kBlack) const {
    if (canvas) canvas->draw_text(text, face, size_mm * kMmToPt, x, y, colour);
  }
  void centred(std::string_view text, FaceIndex face, float size_mm, float cx, float y, Rgb colour = kBlack) const {
    // this-> is needed because the parameter named text hides the method of that name.
    this->text(text, face, size_mm, cx - width(face, text, size_mm) / 2, y, colour);
  }
  // The block's lines from `top`; gives its end.
  float block(const std::vector<std::string>& lines, FaceIndex face, float s, float f, float x, float top) const {
    for (std::size_t i = 0; i < lines.size(); ++i) text(lines[i], face, s, x, block_baseline(top, s, f, i));
    return top + block_height(lines.size(), s, f);
  }
  void bar(float x, float y, float w, float h) const {
    if (canvas) canvas->fill_rect(x, y, x + w, y + h, kBlack);
  }
  void icon(float x, float y, float d, const std::vector<IconPoints>& shapes) const {
    if (!canvas) return;
    for (const auto& shape : shapes) fill_icon(*canvas, x, y, d, shape);
  }
};

std::string joined_lines(const std::vector<std::string>& parts, std::string_view between) {
  std::string out;
  for (const auto& part : parts) {
    // The separator depends on what is already written, so empty parts at the front do not leave
    // one at the start.
    if (!out.empty()) out += between;
    out += part;
  }
  return out;
}

}  // namespace

std::vector<HandlingMark> shipping_label_marks(const ShippingLabel& label) {
  // The order here is the order in which the marks stand from left to right on the label.
  std::vector<HandlingMark> marks;
  if (label.is_fragile) marks.push_back(HandlingMark::Fragile);
  if (label.handle_with_care) marks.push_back(HandlingMark::HandleWithCare);
  if (label.this_side_up) marks.push_back(HandlingMark::ThisSideUp);
  if (label.keep_dry) marks.push_back(HandlingMark::KeepDry);
  return marks;
}

std::optional<std::string_view> handling_mark_picture(HandlingMark mark) {
  switch (mark) {
    case HandlingMark::Fragile:
      return embedded_file("handling_fragile.png");
    case HandlingMark::HandleWithCare:
      return embedded_file("handling_handle_with_care.png");
    case HandlingMark::KeepDry:
      return embedded_file("handling_keep_dry.png");
    case HandlingMark::ThisSideUp:
      break;
  }
  return std::nullopt;
}

std::vector<DrawnHandlingMark> prepare_handling_marks(
    const std::vector<HandlingMark>& marks,
    const std::function<std::optional<std::string_view>(HandlingMark)>& pictures) {
  std::vector<DrawnHandlingMark> out;
  for (HandlingMark mark : marks) {
    // This mark is drawn from an outline and needs no picture. Any other mark whose picture is
    // absent or does not load is left out, so an entry without a picture is always ThisSideUp,
    // which the drawing code relies on.
    if (mark == HandlingMark::ThisSideUp) {
      out.push_back({mark, std::nullopt});
      continue;
    }
    const auto bytes = pictures(mark);
    auto picture = bytes ? load_logo(*bytes) : std::nullopt;
    if (picture) out.push_back({mark, std::move(picture)});
  }
  return out;
}

std::vector<std::string> wrap_with_ellipsis(PdfFonts& fonts, FaceIndex face, std::string_view text, float size_mm,
                                            float width, std::size_t max_lines) {
  // At least 1 mm is used, so a column squeezed to nothing or below still gives the wrapping a
  // positive width.
  const float w = std::max(width, 1.0f);
  const float size = size_mm * kMmToPt;
  std::vector<std::string> lines;
  for (auto& line : wrap_text(fonts, face, text, size, w)) {
    // Blank lines are dropped before counting, so they do not use up max_lines.
    if (!is_blank_text(line)) lines.push_back(std::move(line));
  }
  if (lines.size() <= max_lines) return lines;
  lines.resize(max_lines);
  // With max_lines 0 the list is empty here, and back() below would be undefined.
  if (lines.empty()) return lines;
  std::string& last = lines.back();
  const std::string ellipsis = "\u2026";
  while (!last.empty() && text_width(fonts, face, last + ellipsis, size) > w) {
    // Removes one whole UTF-8 character: continuation bytes have the form 10xxxxxx and are popped
    // until the leading byte has gone too. For C3 A9 both bytes go, so the text is not cut in the
    // middle of a character.
    while (!last.empty()) {
      const auto c = static_cast<unsigned char>(last.back());
      last.pop_back();
      if ((c & 0xC0) != 0x80) break;
    }
  }
  last += ellipsis;
  return lines;
}

void fill_icon(PdfCanvas& canvas, float x, float y, float d, const std::vector<PdfPoint>& points) {
  std::vector<PdfPoint> mapped;
  mapped.reserve(points.size());
  // A grid coordinate of 32 in an icon 16 mm wide lands 8 mm from its left edge.
  for (const auto& p : points) mapped.push_back({x + p.x * d / 64, y + p.y * d / 64});
  canvas.fill_polygon(mapped, kBlack);
}

bool draw_shipping_label(PdfCanvas* canvas, PdfFonts& fonts, const ShippingLabel& label,
                         const ShippingLabelExtras& extras, float page_width, float page_height, float scale) {
  const LabelPen pen{canvas, fonts};
  // k is the unit of the whole layout: 1 mm on a label whose shorter side is 100 mm at scale 1.
  // Sizes and gaps are multiples of it, so a smaller scale shrinks them together.
  const float k = std::min(page_width, page_height) / 100 * scale;
  const float m = 3.4f * k, C = page_width - 2 * m, g = 2.2f * k;

  // Header.
  float header_width = C, logo_bottom = m;
  // A logo without width or height is skipped, which also keeps the divisions below from dividing
  // by zero.
  if (extras.logo && extras.logo->width > 0 && extras.logo->height > 0) {
    const float pw = static_cast<float>(extras.logo->width), ph = static_cast<float>(extras.logo->height);
    // h is the logo's drawn width, limited by a height of 6.5k and by 35% of the content width. At
    // k 1 on a 100 mm wide page, a 400 by 100 logo is 26 mm wide and 6.5 high; an 800 by 100 one
    // stops at 32.62 wide and 4.08 high.
    const float h = std::min(pw * 6.5f * k / ph, 0.35f * C);
    const float height = ph * h / pw;
    if (canvas) canvas->draw_picture(*extras.logo, m + C - h, m, h, height);
    header_width = C - (g + h);
    logo_bottom = m + height;
  }
  pen.text("FROM", kBold, 2.4f * k, m, m + 2.4f * k);
  const auto sender = wrap_with_ellipsis(fonts, kRegular, label.from_line, 2.9f * k, header_width, 4);
  const float sender_end = pen.block(sender, kRegular, 2.9f * k, 1.3f, m, m + 1.3f * 2.4f * k);
  // The bar goes under whichever ends lower, the sender's lines or the logo.
  const float bar_top = std::max(sender_end, logo_bottom) + g;
  pen.bar(m, bar_top, C, 1.5f * k);
  const float V = bar_top + 1.5f * k + g;

  // Destination and code box.
  const auto code = label.island_code ? std::optional<std::string>(trim_unicode(*label.island_code)) : std::nullopt;
  // A code of nothing but white space is empty after trimming and gets no box, so the destination
  // then has the full width.
  const bool code_box = code && !code->empty();
  float D = C, box = 0, column = 0, centre = 0;
  std::vector<std::string> captions;
  if (code_box) {
    if (label.island_line) captions = wrap_with_ellipsis(fonts, kBold, unicode_upper(*label.island_line), 3.3f * k, 0.38f * C, 2);
    box = pen.width(kBold, *code, 10.5f * k) + 2 * 2.4f * k;
    // The column is as wide as the wider of the box and its captions, and both are centred in it.
    // With k 1, C 93.2, a box of 25 and a caption of 30, the centre is at 81.6 and D is 60.2,
    // after a gap of 3.
    column = box;
    for (const auto& line : captions) column = std::max(column, pen.width(kBold, line, 3.3f * k));
    centre = m + C - column / 2;
    D = C - (column + 3 * k);
  }
  pen.text(label.vessel ? "DELIVER TO VESSEL" : "DELIVER TO", kBold, 2.7f * k, m, V + 2.7f * k);
  const auto name = wrap_with_ellipsis(fonts, kBold, unicode_upper(label.title), 6.6f * k, D, 3);
  // y carries the end of each block to the next, so an absent phone or email line takes no space.
  float y = pen.block(name, kBold, 6.6f * k, 1.1f, m, V + 1.3f * 2.7f * k + 0.6f * k);
  const auto address =
      wrap_with_ellipsis(fonts, kRegular, unicode_upper(joined_lines(label.detail_lines, "\n")), 3.9f * k, D, 6);
  y = pen.block(address, kRegular, 3.9f * k, 1.35f, m, y + 0.8f * k);
  std::string phone_line;
  if (label.phone && !is_blank_text(*label.phone)) {
    // The phone line is not shortened with an ellipsis; beside a code box, one wider than D makes
    // this scale fail at the end.
    phone_line = fmt::format("TEL {}", trim_unicode(*label.phone));
    y = pen.block({phone_line}, kBold, 4.6f * k, 1.25f, m, y + 0.8f * k);
  }
  if (label.recipient_email && !is_blank_text(*label.recipient_email)) {
    y = pen.block(wrap_with_ellipsis(fonts, kRegular, *label.recipient_email, 2.9f * k, D, 1), kRegular, 2.9f * k,
                  1.3f, m, y);
  }
  float destination_end = y;
  if (code_box) {
    const float box_height = 2 * 1.5f * k + 10.5f * k;
    pen.bar(centre - box / 2, V, box, box_height);
    pen.centred(*code, kBold, 10.5f * k, centre, V + 1.5f * k + 0.86f * 10.5f * k, kWhite);
    const float icon_top = V + 3 * k + 10.5f * k + 1.2f * k;
    const float d = 6 * k;
    if (label.vessel) {
      pen.icon(centre - d / 2, icon_top, d, boat_icon());
    } else {
      pen.icon(centre - d / 2, icon_top, d, {house_icon()});
    }
    const float caption_top = icon_top + d + k;
    for (std::size_t i = 0; i < captions.size(); ++i)
      pen.centred(captions[i], kBold, 3.3f * k, centre, block_baseline(caption_top, 3.3f * k, 1.2f, i));
    // The destination ends at the lower of the address text and the code column, and the final fit
    // test uses that value.
    destination_end = std::max(destination_end, caption_top + block_height(captions.size(), 3.3f * k, 1.2f));
  }

  // Bottom section, anchored to the page's foot.
  std::vector<std::pair<std::string, std::string>> facts = {{"PKGS", fmt::format("{:02}", label.package_count)}};
  if (label.package_weight) facts.push_back({"WEIGHT", *label.package_weight});
  if (!label.date_text.empty()) facts.push_back({"DATE", label.date_text});
  std::vector<float> fact_widths;
  float facts_width = 0;
  for (const auto& [name_text, value] : facts) {
    fact_widths.push_back(std::max(pen.width(kBold, name_text, 2.7f * k), pen.width(kBold, value, 4.2f * k)));
    facts_width += fact_widths.back();
  }
  facts_width += 5 * k * static_cast<float>(facts.size() - 1);
  const auto details = wrap_with_ellipsis(fonts, kRegular, joined_lines(label.package_lines, " \u00b7 "), 2.9f * k, C, 2);
  std::vector<std::string> instructions;
  if (label.instructions)
    instructions = wrap_with_ellipsis(fonts, kRegular, unicode_upper(*label.instructions), 2.9f * k, C - 2 * 1.6f * k, 2);
  const float I = instructions.empty() ? 0 : 2 * 1.2f * k + block_height(instructions.size(), 2.9f * k, 1.3f);
  const bool tracking = label.tracking_line && !is_blank_text(*label.tracking_line);
  // N is the height of the delivery number block: at k 1 it is 3.38 + 5.67 = 9.05, or 12.43 with a
  // tracking line.
  const float N = 1.3f * 2.6f * k + 1.05f * 5.4f * k + (tracking ? 1.3f * 2.6f * k : 0);
  // The closing band is as high as the tallest of the number block, the marks and the QR code;
  // each of them is then centred in it.
  float E = N;
  if (!extras.marks.empty()) E = std::max(E, 7 * k);
  if (extras.qr) E = std::max(E, 17 * k);
  // T adds up the heights that the drawing below steps through with b. A change to a gap or line
  // factor there has to be made here too, or the section no longer ends at the bottom margin and
  // the fit test is wrong.
  const float T = 0.4f * k + g + 1.3f * 2.7f * k + 1.15f * 4.2f * k +
                  (details.empty() ? 0 : g + block_height(details.size(), 2.9f * k, 1.3f)) + (instructions.empty() ? 0 : g + I) +
                  g + 1.5f * k + g + E;

  if (canvas) {
    // Starting T above the bottom margin makes the closing band end exactly on it.
    float b = page_height - m - T;
    pen.bar(m, b, C, 0.4f * k);
    b += 0.4f * k + g;
    float x = m;
    for (std::size_t i = 0; i < facts.size(); ++i) {
      pen.text(facts[i].first, kBold, 2.7f * k, x, block_baseline(b, 2.7f * k, 1.3f, 0));
      pen.text(facts[i].second, kBold, 4.2f * k, x, block_baseline(b + 1.3f * 2.7f * k, 4.2f * k, 1.15f, 0));
      x += fact_widths[i] + 5 * k;
    }
    b += 1.3f * 2.7f * k + 1.15f * 4.2f * k;
    if (!details.empty()) b = pen.block(details, kRegular, 2.9f * k, 1.3f, m, b + g);
    if (!instructions.empty()) {
      b += g;
      canvas->draw_rect(m, b, C, I, 0.3f * k * kPointsPerMm, kBlack);
      pen.block(instructions, kRegular, 2.9f * k, 1.3f, m + 1.6f * k, b + 1.2f * k);
      b += I;
    }
    b += g;
    pen.bar(m, b, C, 1.5f * k);
    const float band = b + 1.5f * k + g;
    if (extras.qr && extras.qr->width > 0) {
      const float square = 17 * k;
      // Four extra modules leave a quiet border of two on each side. A code 21 modules wide at k 1
      // gets modules of 17 / 25 = 0.68 mm.
      const float module = square / static_cast<float>(extras.qr->width + 4);
      const float top = band + (E - square) / 2;
      canvas->draw_qr(*extras.qr, m + 2 * module, top + 2 * module, module * static_cast<float>(extras.qr->width));
    }
    // The number starts after the 17k square and a gap of 3k.
    const float nx = extras.qr ? m + 20 * k : m;
    float ny = band + (E - N) / 2;
    ny = pen.block({"DELIVERY NOTE"}, kBold, 2.6f * k, 1.3f, nx, ny);
    ny = pen.block({label.order_number}, kBold, 5.4f * k, 1.05f, nx, ny);
    if (tracking) pen.block({unicode_upper(*label.tracking_line)}, kBold, 2.6f * k, 1.3f, nx, ny);
    const float side = 7 * k, between = 1.4f * k;
    const float row = static_cast<float>(extras.marks.size()) * side + static_cast<float>(extras.marks.size() - 1) * between;
    // The marks end at the right margin: two of them at k 1 take 7 + 1.4 + 7 = 15.4 mm.
    float mx = m + C - row;
    const float my = band + (E - side) / 2;
    for (const DrawnHandlingMark& mark : extras.marks) {
      if (mark.picture)
        canvas->draw_picture(*mark.picture, mx, my, side, side);
      else
        pen.icon(mx, my, side, this_way_up_icon());
      mx += side + between;
    }
  }

  // Whether it fits.
  if (facts_width > C) return false;
  // Beside a code box the address must keep at least 40% of the content width, and the phone line
  // must fit in what it keeps.
  if (code_box && (D < 0.4f * C || (!phone_line.empty() && pen.width(kBold, phone_line, 4.6f * k) > D))) return false;
  float number_width = pen.width(kBold, "DELIVERY NOTE", 2.6f * k);
  number_width = std::max(number_width, pen.width(kBold, label.order_number, 5.4f * k));
  if (tracking) number_width = std::max(number_width, pen.width(kBold, unicode_upper(*label.tracking_line), 2.6f * k));
  // The marks need 3k of clear space to the number on top of their own width and the gaps between
  // them.
  const float marks_width =
      extras.marks.empty() ? 0
                           : 3 * k + static_cast<float>(extras.marks.size()) * 7 * k +
                                 static_cast<float>(extras.marks.size() - 1) * 1.4f * k;
  if (marks_width + number_width + (extras.qr ? 20 * k : 0) > C) return false;
  // The destination must end two gaps above the foot section. The 0.01 mm allows for float
  // rounding, so an exact fit is not refused.
  return destination_end + 2 * g + T <= page_height - m + 0.01f;
}

float shipping_label_scale(PdfFonts& fonts, const ShippingLabel& label, const ShippingLabelExtras& extras, int* passes) {
  for (int step = 0; step <= 46; ++step) {
    // The scale is worked out from the step and not by repeated subtraction, which would gather
    // rounding errors. The 47 steps run from 1.75 down to 0.6, largest first, so the first fit is
    // the largest one tried.
    const float scale = 1.75f - 0.025f * static_cast<float>(step);
    if (passes) *passes = step + 1;
    if (draw_shipping_label(nullptr, fonts, label, extras, label.page_width_mm, label.page_height_mm, scale))
      return scale;
  }
  // When even the smallest scale does not fit, it is returned all the same and the label is drawn
  // at it; passes then reads 47, as it also does when the last step fits.
  return 0.6f;
}

std::expected<std::string, std::string> render_shipping_label(const ShippingLabel& label, const PdfBuilderIo& io) {
  // The negated comparison also refuses NaN, which `<= 10` would let through.
  if (!(label.page_width_mm > 10) || !(label.page_height_mm > 10))
    return std::unexpected(std::string("the label needs a real paper size"));
  ShippingLabelExtras extras;
  extras.marks = prepare_handling_marks(shipping_label_marks(label));
  extras.logo = label.logo;
  const std::string number = trim_unicode(label.order_number);
  // The QR code holds the trimmed order number; a blank one leaves the code out, and the number
  // block moves to the left margin.
  if (!number.empty()) extras.qr = make_qr(number, 'M');
  return build_pdf(fmt::format("Shipping label {}", label.order_number), label.page_width_mm, label.page_height_mm,
                   std::nullopt, [&](PdfCanvas& canvas) {
                     // The scale is searched inside the callback because measuring needs the
                     // canvas's fonts, so the trial passes and the real one measure with the same
                     // set.
                     const float scale = shipping_label_scale(*canvas.fonts, label, extras);
                     draw_shipping_label(&canvas, *canvas.fonts, label, extras, label.page_width_mm,
                                         label.page_height_mm, scale);
                   }, io);
}

}  // namespace pos::print
