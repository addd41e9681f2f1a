/*
 * Lays out the top, the party columns, the section headings and the footer of an A4 page, in
 * millimetres, between margins at 15 and 195. The letterhead, party columns and headings start at
 * the canvas's cursor_y and move it down, while the footer draws at fixed heights, so it can be
 * added after a page's content. contact_lines supplies the detail text for both the letterhead and
 * the party columns. Font sizes are in points and go through pt_to_mm before they are added to a
 * position.
 */
#include "print/pdf/letterhead.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "print/pdf/language.hpp"
#include "print/pdf/text_format.hpp"
#include "print/print_text.hpp"
#include "print/verification.hpp"

namespace pos::print {
namespace {

constexpr float kDetailPitch = 4.60375f;  // 9 pt x 1.45
constexpr float kMetaPitch = 4.859514f;   // 9.5 pt x 1.45
// Baselines 4.09222 mm apart, which is 8 pt x 1.45 in millimetres.
constexpr float kFooterLine1 = 275.82224f, kFooterLine2 = 279.91446f, kFooterLine3 = 284.00668f;

}  // namespace

std::vector<std::string> contact_lines(const PartyContact& contact) {
  std::vector<std::string> lines;
  if (auto address = non_blank_trimmed(contact.address)) {
    // A view into `address`, which lives to the end of this if block; each kept line is copied out
    // by trim_unicode.
    std::string_view rest = *address;
    while (true) {
      const std::size_t end = rest.find('\n');
      // On the last line `end` is npos, so substr takes all that remains. "A\r\n\nB" gives "A" and
      // "B": the carriage return goes and the empty line is dropped.
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string trimmed = trim_unicode(line);
      if (!trimmed.empty()) lines.push_back(std::move(trimmed));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  std::vector<std::string> reach;
  if (auto phone = non_blank_trimmed(contact.phone)) reach.push_back(*phone);
  if (auto email = non_blank_trimmed(contact.email)) reach.push_back(*email);
  if (!reach.empty()) lines.push_back(reach.size() == 1 ? reach[0] : reach[0] + "  \u00b7  " + reach[1]);
  if (auto tin = non_blank_trimmed(contact.tin)) lines.push_back("TIN " + *tin);
  if (auto reg = non_blank_trimmed(contact.registration)) lines.push_back("Reg. No. " + *reg);
  return lines;
}

void draw_letterhead(PdfCanvas& canvas, const PartyContact& business, const std::optional<std::string>& logo_bytes,
                     bool hide_name, std::string_view title, float title_size, const std::vector<MetaRow>& rows) {
  PdfFonts& fonts = *canvas.fonts;
  // The top edge of the block; every height below is measured from it.
  const float J = canvas.cursor_y;
  const std::string title_text = translate(canvas.language, title);
  std::vector<MetaRow> meta;
  for (const auto& row : rows) meta.push_back({translate(canvas.language, row.label), row.value});

  // Moves the accent 72% of the way to white for soft text on the band: a component of 0.2 becomes
  // 0.2 + 0.8 x 0.72 = 0.776.
  const Rgb tint{canvas.accent.r + (1 - canvas.accent.r) * 0.72f, canvas.accent.g + (1 - canvas.accent.g) * 0.72f,
                 canvas.accent.b + (1 - canvas.accent.b) * 0.72f};
  const Rgb title_colour = canvas.banded ? kWhite : canvas.accent;
  const Rgb strong = canvas.banded ? kWhite : kInk;
  const Rgb soft = canvas.banded ? tint : kMuted;

  // The right side is measured first, because the name and details only get the width it leaves.
  float right_width = canvas.text_width(kSemiBold, title_text, title_size);
  for (const auto& row : meta)
    right_width = std::max(right_width, canvas.text_width(kRegular, row.label, 9) + 3 +
                                            canvas.text_width(kMedium, row.value, 9.5f));

  std::optional<RgbImage> logo;
  if (logo_bytes) logo = load_logo(*logo_bytes);
  float logo_w = 0, logo_h = 0, u = 15;
  if (logo) {
    // The smaller ratio keeps the proportions inside the box: 400 x 100 pixels gives min(0.095,
    // 0.18), so 38 x 9.5 mm, and the text then starts at u = 15 + 38 + 5 = 58. The 1 mm floor
    // keeps a very thin logo visible.
    const float s = std::min(38.0f / static_cast<float>(logo->width), 18.0f / static_cast<float>(logo->height));
    logo_h = std::max(static_cast<float>(logo->height) * s, 1.0f);
    logo_w = std::max(static_cast<float>(logo->width) * s, 1.0f);
    u = 15 + logo_w + 5;
  }
  // With no logo and a right side 60 mm wide this is 195 - 60 - 8 - 15 = 112 mm. The floor of 40
  // keeps a usable column when the title or a value is very wide.
  const float name_width = std::max(195 - right_width - 8 - u, 40.0f);

  const float P = size_to_fit(fonts, kBold, business.name, 18, 13, name_width);
  std::vector<std::string> name_lines;
  // The name is hidden only when a logo was really loaded; otherwise the letterhead would not say
  // whose it is.
  if (!(hide_name && logo)) name_lines = wrap_text(fonts, kBold, business.name, P, name_width);
  const float t = name_lines.empty() ? 0 : 2.5f;

  std::vector<std::string> details;
  for (const auto& line : contact_lines(business))
    for (auto& wrapped : wrap_text(fonts, kRegular, line, 9, std::min(name_width, 95.0f)))
      details.push_back(std::move(wrapped));

  const float Z = pt_to_mm(P), T = pt_to_mm(title_size);
  // Must follow the same steps as the drawing of the rows further down, or the band or rule would
  // cut through them.
  const float right_bottom = J + T + 3 + static_cast<float>(meta.size()) * kMetaPitch;
  // The baseline of the last name line, from which the details are spaced; with no name they start
  // from the top edge.
  const float last_name = name_lines.empty() ? J : J + Z + Z * 1.45f * static_cast<float>(name_lines.size() - 1);
  const float left_bottom = last_name + t + static_cast<float>(details.size()) * kDetailPitch;
  float bottom = std::max({right_bottom, left_bottom, J + logo_h});

  // The band is filled before anything else is drawn, since it would cover what is already there.
  // That is why all heights are worked out above.
  if (canvas.banded) {
    bottom += 10;
    canvas.fill_rect(0, 0, kA4Width, bottom, canvas.accent);
    // A white plate reaching 1.5 mm beyond the logo on each side, so that the logo does not sit
    // directly on the accent colour.
    if (logo) canvas.fill_rect(13.5f, J - 1.5f, 13.5f + logo_w + 3, J - 1.5f + logo_h + 3, kWhite);
  } else {
    bottom += 6;
  }
  if (logo) canvas.draw_picture(*logo, 15, J, logo_w, logo_h);
  for (std::size_t i = 0; i < name_lines.size(); ++i)
    canvas.draw_text(name_lines[i], kBold, P, u, J + Z + Z * 1.45f * static_cast<float>(i), strong);
  for (std::size_t i = 0; i < details.size(); ++i)
    canvas.draw_text(details[i], kRegular, 9, u, last_name + t + kDetailPitch * static_cast<float>(i + 1), soft);

  canvas.draw_text_right(title_text, kSemiBold, title_size, 195, J + T, title_colour);
  float W = J + T + 3;
  for (const auto& row : meta) {
    W += kMetaPitch;
    const float value_width = canvas.text_width(kMedium, row.value, 9.5f);
    canvas.draw_text_right(row.value, kMedium, 9.5f, 195, W, strong);
    // The label ends 3 mm left of its own value, so labels follow the width of the values and do
    // not form a column.
    canvas.draw_text(row.label, kRegular, 9, 195 - value_width - 3 - canvas.text_width(kRegular, row.label, 9), W,
                     soft);
  }
  if (!canvas.banded) canvas.draw_hline(15, 195, bottom, 1.2f, canvas.accent);
  canvas.cursor_y = bottom + 8;
}

void draw_party_column(PdfCanvas& canvas, std::string_view heading, const PartyContact& party, float x,
                       float width) {
  // Steps down before drawing, as text is placed by its baseline. Nothing here starts a new page,
  // and a caller placing two columns side by side must put the cursor back between them.
  canvas.cursor_y += pt_to_mm(8);
  canvas.draw_text(translate(canvas.language, heading), kMedium, 8, x, canvas.cursor_y, kMuted);
  // A long name wraps to the column rather than running into the one beside it.
  if (!is_blank_text(party.name))
    for (const auto& line : wrap_text(*canvas.fonts, kSemiBold, trim_unicode(party.name), 10.5f, width)) {
      canvas.cursor_y += pt_to_mm(10.5f) * 1.45f;
      canvas.draw_text(line, kSemiBold, 10.5f, x, canvas.cursor_y, kInk);
    }
  for (const auto& line : contact_lines(party))
    for (const auto& wrapped : wrap_text(*canvas.fonts, kRegular, line, 9, width)) {
      canvas.cursor_y += kDetailPitch;
      canvas.draw_text(wrapped, kRegular, 9, x, canvas.cursor_y, kMuted);
    }
}

void draw_section_heading(PdfCanvas& canvas, std::string_view text) {
  // The heading uses about 7.3 mm (2.8 + 1.5 + 3), so at least 6.7 mm remain for what follows and
  // it is not left alone at the foot of a page.
  if (canvas.cursor_y + 14 > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
  canvas.cursor_y += pt_to_mm(8);
  canvas.draw_text(text, kMedium, 8, 15, canvas.cursor_y, kMuted);
  canvas.cursor_y += 1.5f;
  canvas.draw_hline(15, 195, canvas.cursor_y, 0.3f, kRule);
  canvas.cursor_y += 3;
}

void draw_page_footer(PdfCanvas& canvas, std::string_view footer, const std::optional<std::string>& code,
                      const std::optional<QrMatrix>& qr, std::size_t page, std::size_t pages, bool page_numbers) {
  canvas.draw_hline(15, 195, 270, 0.3f, kRule);
  const std::string page_text = fmt::format("Page {} of {}", page, pages);
  // Zero when numbers are off, which gives their width back to the footer text.
  const float pw = page_numbers ? canvas.text_width(kRegular, page_text, 8) : 0;
  const bool has_footer = !is_blank_text(footer);
  // The QR is drawn only together with a code. The verification line then takes the first baseline
  // and the footer text moves to the second and third.
  if (code) {
    float x0 = 15;
    if (qr) {
      canvas.draw_qr(*qr, 15, 272.5f, 8);
      x0 = 26;
    }
    canvas.draw_text(fmt::format("Verify this document at {}  \u00b7  Code {}", verification_base(),
                                 verification_code_text(*code)),
                     kRegular, 7, x0, kFooterLine1, kMuted);
    if (has_footer) {
      // Stops 6 mm short of the page number's width: with a QR and a number 18 mm wide, 195 - 18 -
      // 6 - 26 = 145 mm.
      const auto lines = wrap_text(*canvas.fonts, kRegular, footer, 8, 195 - pw - 6 - x0);
      canvas.draw_text(lines[0], kRegular, 8, x0, kFooterLine2, kMuted);
      if (lines.size() > 1) canvas.draw_text(lines[1], kRegular, 8, x0, kFooterLine3, kMuted);
    }
  } else if (has_footer) {
    // Centred on 105, the middle of the margins, 140 mm spans 35 to 175 and leaves 20 mm on the
    // right for the page number on the same baseline.
    const auto lines = wrap_text(*canvas.fonts, kRegular, footer, 8, 140);
    const float ys[2] = {kFooterLine1, kFooterLine2};
    for (std::size_t i = 0; i < std::min<std::size_t>(lines.size(), 2); ++i)
      canvas.draw_text(lines[i], kRegular, 8, 105 - canvas.text_width(kRegular, lines[i], 8) / 2, ys[i], kMuted);
  }
  if (page_numbers) canvas.draw_text_right(page_text, kRegular, 8, 195, kFooterLine1, kMuted);
}

}  // namespace pos::print
