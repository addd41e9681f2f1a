/*
 * Supplies the page frame, text blocks, rounded shapes and number formats that the proposal's page
 * drawers build on. proposal_new_page comes first for a page: it advances the shared page number
 * in ProposalPageState and draws the frame and footer. Text helpers that can wrap return the next
 * free y, and callers chain their layout on it. measure_section_heading repeats the arithmetic of
 * proposal_section_heading so that pages can be planned before they are drawn.
 */
#include "solar/pdf/proposal_kit.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/util/text.hpp"
#include "print/pdf/text_format.hpp"
#include "print/verification.hpp"
#include "solar/documents/figure_formats.hpp"

namespace pos::solar {

print::Rgb proposal_tint(print::Rgb accent) { return print::tint_colour(accent, 0.9f); }

void proposal_new_page(ProposalPageState& state) {
  print::PdfCanvas& canvas = state.canvas;
  canvas.new_page(print::kA4Width, print::kA4Height);
  // The count starts at 1 for the cover, so it must go up before the footer prints it: the first
  // page made here is number 2.
  ++state.page_number;
  canvas.fill_rect(18, 13, 24, 13.9f, state.accent);
  const auto& doc = state.doc();
  canvas.draw_text(doc.business_name.empty() ? std::string_view("Solar PV Proposal") : doc.business_name, print::kSemiBold,
                   7.8f, 26.5f, 14.3f, kProposalInk);
  if (!doc.reference.empty()) canvas.draw_text_right(doc.reference, print::kRegular, 7.5f, 192, 14.3f, kProposalMuted);
  canvas.draw_hline(18, 192, 18, 0.25f, kProposalRule);
  canvas.draw_hline(18, 192, 282, 0.25f, kProposalRule);
  draw_verification_footer(canvas, state.code, 18, 286.5f, 192, 283, 9);
  // The QR stands at the right end when there is a code, so the number moves left of it.
  const bool has_code = state.code && !print::verification_digits(*state.code).empty();
  canvas.draw_text_right(fmt::format("{}  of  {}", state.page_number, state.page_total), print::kMedium, 7.5f,
                         has_code ? 180.5f : 192.0f, 286.5f, kProposalMuted);
}

// A point is 1/72 inch, or 25.4/72 mm. Size 9.5 gives a step of about 4.69 mm.
float proposal_line_step(float size) { return size * 25.4f / 72.0f * 1.4f; }

float proposal_paragraph(print::PdfCanvas& canvas, std::string_view text, float x, float y, float width, float size, print::Rgb colour) {
  const float step = proposal_line_step(size);
  for (const auto& line : print::wrap_text(*canvas.fonts, print::kRegular, text, size, width)) {
    canvas.draw_text(line, print::kRegular, size, x, y, colour);
    y += step;
  }
  return y;
}

void proposal_text(print::PdfCanvas& canvas, std::string_view text, float x, float y, print::Rgb colour) {
  std::string caps(text);
  // Works on a copy and touches only a to z, so UTF-8 characters such as the middle dot survive.
  for (char& c : caps)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  canvas.draw_text(caps, print::kSemiBold, 7.2f, x, y, colour);
}

float proposal_section_heading(ProposalPageState& state, std::string_view label, std::string_view title,
                               const std::optional<std::string_view>& subtitle) {
  print::PdfCanvas& canvas = state.canvas;
  proposal_text(canvas, label, 18, 34, state.accent);
  const auto lines = print::wrap_text(*canvas.fonts, print::kSemiBold, title, 21, 174);
  float y = 42;
  for (const auto& line : lines) {
    canvas.draw_text(line, print::kSemiBold, 21, 18, y, kProposalInk);
    y += 9;
  }
  y = 42 + 9 * float(lines.size());
  // A subtitle of nothing but white space counts as absent, and the 1 mm before it is dropped too.
  // One title line gives 56 without a subtitle and about 61.7 with a subtitle of one line.
  if (subtitle && !trim_ws(*subtitle).empty()) {
    y += 1;
    y = proposal_paragraph(canvas, *subtitle, 18, y, 153.12f, 9.5f, kProposalBody);
  }
  return y + 5;
}

// Faces, sizes and wrap widths must match those in proposal_section_heading, or planned and drawn
// pages drift apart.
float measure_section_heading(print::PdfCanvas& canvas, std::string_view title, std::string_view subtitle) {
  const auto title_lines = print::wrap_text(*canvas.fonts, print::kSemiBold, title, 21, 174).size();
  const auto subtitle_lines = print::wrap_text(*canvas.fonts, print::kRegular, subtitle, 9.5f, 153.12f).size();
  return 42 + 9 * float(title_lines) + 1 + proposal_line_step(9.5f) * float(std::max<std::size_t>(subtitle_lines, 1)) + 5;
}

std::vector<print::PdfPoint> rounded_rect_points(float x, float y, float w, float h, float radius) {
  // Limiting the radius to half of each side stops the corner arcs from overlapping; a 30 by 6
  // badge with radius 3 gets fully round ends. The outer max turns a negative result into 0, which
  // means square corners.
  const float r = std::max(std::min({radius, w / 2, h / 2}), 0.0f);
  if (r <= 0.01f) return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
  struct Corner {
    float cx, cy, start;
  };
  // Each corner has its arc centre and start angle in degrees. As y grows downwards, 180 points
  // left and 270 up, so the first arc runs from the left edge to the top edge.
  const Corner corners[4] = {
      {x + r, y + r, 180}, {x + w - r, y + r, 270}, {x + w - r, y + h - r, 0}, {x + r, y + h - r, 90}};
  constexpr float kDegree = 3.14159265358979f / 180.0f;
  std::vector<print::PdfPoint> points;
  points.reserve(28);
  for (const auto& c : corners)
    for (int i = 0; i <= 6; ++i) {
      // Six steps of 15 degrees include both ends of the quarter turn, so straight sides form
      // between one arc's last point and the next arc's first.
      const float a = (float(i) / 6.0f * 90.0f + c.start) * kDegree;
      points.push_back({c.cx + r * std::cos(a), c.cy + r * std::sin(a)});
    }
  return points;
}

void fill_rounded_rect(print::PdfCanvas& canvas, float x, float y, float w, float h, float radius, print::Rgb colour) {
  canvas.fill_polygon(rounded_rect_points(x, y, w, h, radius), colour);
}

void stroke_rounded_rect(print::PdfCanvas& canvas, float x, float y, float w, float h, float radius, float line_width,
                         print::Rgb colour) {
  auto points = rounded_rect_points(x, y, w, h, radius);
  // A polyline is open, so the first point is repeated to draw the closing side.
  points.push_back(points.front());
  canvas.draw_polyline(points, line_width, colour);
}

void draw_verification_footer(print::PdfCanvas& canvas, const std::optional<std::string>& code, float x, float y,
                              float qr_right, float qr_top, float side) {
  if (!code || print::verification_digits(*code).empty()) return;
  canvas.draw_text(fmt::format("Verify this document at {}  ·  Code {}", print::verification_base(),
                               print::verification_code_text(*code)),
                   print::kRegular, 6.5f, x, y, kFooterGrey);
  // The QR is placed by its right edge, so a different side length keeps it on the margin.
  if (const auto qr = print::draw_verification_qr(*code)) canvas.draw_qr(*qr, qr_right - side, qr_top, side);
}

std::string format_figure_trimmed(double value) {
  const double rounded = std::round(value);
  std::int64_t whole = 0;
  // NaN and values outside the int64 range must be caught before the cast, which is undefined for
  // them. NaN prints as 0 and the rest stop at the limits.
  if (std::isnan(rounded)) {
    whole = 0;
  } else if (rounded >= 9223372036854775807.0) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (rounded <= -9223372036854775808.0) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(rounded);
  }
  // Going through an integer also removes the minus sign of a rounded -0.0, so a tiny negative
  // amount does not print as "-0".
  return format_grouped_number(static_cast<double>(whole), 0);
}

std::string fixed_1(double value) { return fmt::format("{:.1f}", value); }
std::string fixed_2(double value) { return fmt::format("{:.2f}", value); }

// Decimals are rounded away, so two different amounts can print alike: 99.6 and 100.4 both show
// 100.
std::string proposal_money(const ProposalPageState& state, double amount) {
  return fmt::format("{} {}", state.doc().currency, format_figure_trimmed(amount));
}

}  // namespace pos::solar
