/*
 * Lays out an agreement from top to bottom on a canvas whose cursor_y all sections share. A
 * section asks agreement_break for the height of its next block, draws at the cursor and leaves it
 * below what was drawn. Cards and tiles are therefore measured first, with the same wrap widths
 * the drawing uses. agreement_pdf has build_pdf prepare the canvas and save the result, while
 * draw_agreement sets the order of the sections and adds the footers last, when the number of
 * pages is known.
 */
#include "print/pdf/agreement.hpp"

#include <algorithm>

#include "print/pdf/letterhead.hpp"
#include "print/pdf/report_table.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/thaana.hpp"
#include "print/print_text.hpp"

namespace pos::print {
namespace {

// Text sizes are in points, while positions, widths and line heights are in mm. The line heights
// below are worked out from these sizes, so a change to kBody or kTileValue needs a new kBodyLine
// or kTileLine as well.
constexpr float kBody = 8.5f, kSmall = 7, kTileValue = 9.5f, kAuditSize = 6.2f;
constexpr float kBodyLine = 4.347986f;  // 1.45 x 8.5 pt
constexpr float kTileLine = 4.859514f;  // 1.45 x 9.5 pt

// A block of height h that would pass the flow bottom moves whole to a new page.
void agreement_break(PdfCanvas& canvas, float h) {
  // After a break cursor_y is at the top of the new page, so callers must read it only after this
  // call. A block that ends exactly on kFlowBottom stays.
  if (canvas.cursor_y + h > kFlowBottom) canvas.new_page(kA4Width, kA4Height);
}

// Measures what draw_party_card will draw, so both must skip the same blank rows and wrap at the
// same width, or the tint would not match the text. The fixed part is 8.97 mm above the rows and
// 3.5 mm below them: a card with two one-line rows is 12.47 + 2 x 4.35 = 21.17 mm high.
float agreement_card_height(PdfCanvas& canvas, const PartyCard& card, float width) {
  float h = 12.469444f;
  for (const auto& row : card.rows) {
    if (is_blank_text(row.value)) continue;
    // 31 mm is the 27.5 mm at which values start plus a right margin of 3.5 mm; a card 88 mm wide
    // leaves 57 mm for the value.
    const auto lines = wrap_text(*canvas.fonts, kMedium, row.value, kBody, width - 31);
    h += static_cast<float>(std::max<std::size_t>(lines.size(), 1)) * kBodyLine;
  }
  return h;
}

// The height comes from the caller and may exceed what this card needs, since two cards in a row
// share the taller one's. The tint goes down first, as later drawing covers earlier.
void draw_party_card(PdfCanvas& canvas, const PartyCard& card, float x, float y, float width, float height) {
  canvas.fill_rect(x, y, x + width, y + height, tint_colour(canvas.accent, 0.95f));
  canvas.fill_rect(x, y, x + 1, y + height, canvas.accent);
  canvas.draw_text(unicode_upper(card.title), kSemiBold, kSmall, x + 3.5f, y + 5.969445f, canvas.accent);
  float row_top = y + 8.969445f;
  for (const auto& row : card.rows) {
    if (is_blank_text(row.value)) continue;
    const auto lines = wrap_text(*canvas.fonts, kMedium, row.value, kBody, width - 31);
    canvas.draw_text(row.label, kRegular, kSmall, x + 3.5f, row_top + 2.998611f, kMuted);
    for (std::size_t i = 0; i < lines.size(); ++i)
      canvas.draw_text(lines[i], kMedium, kBody, x + 27.5f, row_top + 2.998611f + kBodyLine * i, kInk);
    // Steps by the same amount agreement_card_height added for this row, at least one line, so the
    // label has its space even if the value wraps to nothing.
    row_top += static_cast<float>(std::max<std::size_t>(lines.size(), 1)) * kBodyLine;
  }
}

void draw_party_cards(PdfCanvas& canvas, const std::vector<PartyCard>& cards) {
  std::size_t next = 0;
  if (!cards.empty()) {
    // The first two share a row, both as tall as the taller.
    const std::size_t pair = std::min<std::size_t>(cards.size(), 2);
    float height = 0;
    // Both are measured before either is drawn, because the break and the shared background need
    // the final height. The cards are 88 mm wide and start at 15 and 107 mm, which leaves a 4 mm
    // gap; a lone party takes only the left half.
    for (std::size_t i = 0; i < pair; ++i) height = std::max(height, agreement_card_height(canvas, cards[i], 88));
    agreement_break(canvas, height + 2);
    for (std::size_t i = 0; i < pair; ++i)
      draw_party_card(canvas, cards[i], 15 + 92.0f * i, canvas.cursor_y, 88, height);
    canvas.cursor_y += height + 4;
    next = pair;
  }
  // From the third party on, a card spans the full 180 mm and breaks to a new page by itself.
  for (; next < cards.size(); ++next) {
    const float height = agreement_card_height(canvas, cards[next], 180);
    agreement_break(canvas, height + 2);
    draw_party_card(canvas, cards[next], 15, canvas.cursor_y, 180, height);
    canvas.cursor_y += height + 4;
  }
}

void draw_purchase_tiles(PdfCanvas& canvas, const std::vector<AgreementRow>& tiles) {
  // Two tiles make a row: five tiles give rows of two, two and one. The background spans the full
  // width even when the last row holds a single tile.
  for (std::size_t first = 0; first < tiles.size(); first += 2) {
    const std::size_t count = std::min<std::size_t>(tiles.size() - first, 2);
    std::vector<std::vector<std::string>> values;
    std::size_t most = 1;
    for (std::size_t i = 0; i < count; ++i) {
      // Wrapped here and kept for the drawing loop, since the row's height depends on the longer
      // value. The columns start at 19 and 109 mm, so 82 mm of text leaves 8 mm free before the
      // second.
      values.push_back(wrap_text(*canvas.fonts, kSemiBold, tiles[first + i].value, kTileValue, 82));
      most = std::max(most, values.back().size());
    }
    // 9.47 mm covers the label and the padding. A row of one-line values is 4.86 + 9.47 = 14.33 mm
    // high, one with a two-line value 19.19 mm.
    const float h = static_cast<float>(most) * kTileLine + 9.469444f;
    agreement_break(canvas, h);
    const float top = canvas.cursor_y;
    canvas.fill_rect(15, top, 195, top + h, tint_colour(canvas.accent, 0.93f));
    for (std::size_t i = 0; i < count; ++i) {
      const float x = 19 + 90.0f * i;
      canvas.draw_text(unicode_upper(tiles[first + i].label), kMedium, kSmall, x, top + 5.469445f, kMuted);
      for (std::size_t l = 0; l < values[i].size(); ++l)
        canvas.draw_text(values[i][l], kSemiBold, kTileValue, x, top + 10.320834f + kTileLine * l, kInk);
    }
    canvas.draw_hline(15, 195, top + h, 0.3f, kWhite);
    canvas.cursor_y = top + h + 0.6f;
  }
}

void draw_english_terms(PdfCanvas& canvas, const std::vector<TermsPart>& parts) {
  for (const auto& part : parts) {
    if (!part.title.empty()) {
      agreement_break(canvas, 18);
      canvas.cursor_y += 3.969445f;
      canvas.draw_text(unicode_upper(part.title), kSemiBold, kSmall, 15, canvas.cursor_y, kMuted);
      canvas.cursor_y += 2.5f;
    }
    // Each clause makes its own page break, so a part may spread over several pages.
    for (const auto& clause : part.clauses) draw_agreement_clause(canvas, clause);
  }
  canvas.cursor_y += 2;
}

// Reads terms_dv_intro without a check, so call it only when the intro is present, as
// draw_agreement does. The section is 3A after English terms and 3 when it stands alone, so the
// signatures remain section 4 either way.
void draw_dhivehi_terms(PdfCanvas& canvas, const AgreementPaper& paper, bool after_english) {
  draw_agreement_heading(canvas, after_english ? "3A" : "3",
                         paper.terms_dv_labelled ? "Standard terms & conditions - Dhivehi"
                                                 : "Standard terms & conditions");
  draw_thaana_paragraph(canvas, *paper.terms_dv_intro, 12.5f, kInk);
  canvas.cursor_y += 2;
  for (const auto& part : paper.terms_dv) {
    if (!part.title.empty()) {
      agreement_break(canvas, 20);
      canvas.cursor_y += 1.5f;
      draw_thaana_paragraph(canvas, part.title, 9.5f, kMuted);
      canvas.cursor_y += 1;
    }
    for (const auto& clause : part.clauses) {
      // 13.04396 mm is three body lines of 4.347986 mm, the same room draw_agreement_clause asks
      // for.
      agreement_break(canvas, 13.04396f);
      if (clause.english) {
        draw_agreement_clause(canvas, clause.text);
      } else {
        draw_thaana_paragraph(canvas, clause.text, 10, kInk);
        // Only the Thaana branch adds a gap here; draw_agreement_clause already ends with one of
        // its own.
        canvas.cursor_y += 2.4f;
      }
    }
  }
  canvas.cursor_y += 2;
}

// The line runs 65 mm from where a card's values start, the same 65 mm that bounds the name, the
// signature picture and the signing time.
void draw_writing_line(PdfCanvas& canvas, float x0, float y) { canvas.draw_hline(x0 + 19.5f, x0 + 84.5f, y, 0.25f, kRule); }

// The smallest size a card's text shrinks to before it is wrapped or cut.
constexpr float kCardSmallest = 5;

// One line of a signer card in `width` mm: shrunk to fit, then cut with "…"; never under the
// card beside it.
void draw_card_line(PdfCanvas& canvas, std::string_view text, FaceIndex face, float size, float x, float baseline,
                    float width, Rgb colour) {
  // The size is settled before the cut, so text is shortened only if it is still too wide after
  // shrinking.
  const float fitted = size_to_fit(*canvas.fonts, face, text, size, kCardSmallest, width);
  canvas.draw_text(cut_to_width(*canvas.fonts, face, text, fitted, width), face, fitted, x, baseline, colour);
}

// The signer's name ending on `baseline`: shrunk to fit, then in two lines at the smallest size,
// the second cut with "…" when even two are not enough.
void draw_card_name(PdfCanvas& canvas, std::string_view name, float x, float baseline, float width) {
  const float fitted = size_to_fit(*canvas.fonts, kMedium, name, kBody, kCardSmallest, width);
  std::vector<std::string> lines = wrap_text(*canvas.fonts, kMedium, name, fitted, width);
  // The lines after the first are joined again before the cut, so the second line is filled to the
  // full width and not ended at an earlier word wrap.
  if (lines.size() > 2) {
    std::string rest = lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i) rest += " " + lines[i];
    lines.resize(2);
    lines[1] = cut_to_width(*canvas.fonts, kMedium, rest, fitted, width);
  }
  // The last line sits on the baseline and the one before it moves up, which keeps the name clear
  // of the writing line beneath. At 5 pt the pitch is 1.3 x 1.76 = 2.29 mm.
  const float pitch = 1.3f * pt_to_mm(fitted);
  for (std::size_t i = 0; i < lines.size(); ++i)
    canvas.draw_text(lines[i], kMedium, fitted, x, baseline - pitch * static_cast<float>(lines.size() - 1 - i), kInk);
}

// Has two fixed layouts. An unsigned card gets three blank writing lines, the last at 28.6 mm,
// within the 32 mm draw_execution_section allows. A signed card shows name, picture, signing time
// and audit lines, and its height must have grown by 3.2 mm for each audit line.
void draw_signer_card(PdfCanvas& canvas, const AgreementPaper& paper, const AgreementSigner& signer, float x0,
                      float top, float height) {
  canvas.fill_rect(x0, top, x0 + 88, top + height, tint_colour(canvas.accent, 0.96f));
  canvas.fill_rect(x0, top, x0 + 88, top + 0.8f, canvas.accent);
  draw_card_line(canvas, unicode_upper(signer.role), kSemiBold, kSmall, x0 + 3.5f, top + 5.969445f, 81, canvas.accent);
  auto label = [&](std::string_view text, float baseline) {
    canvas.draw_text(text, kRegular, kSmall, x0 + 3.5f, top + baseline, kMuted);
  };
  if (!signer.signature) {
    label("Name", 13);
    draw_writing_line(canvas, x0, top + 13.6f);
    label("Signature", 20.5f);
    draw_writing_line(canvas, x0, top + 21.1f);
    label("Date", 28);
    draw_writing_line(canvas, x0, top + 28.6f);
  } else {
    const auto& signature = *signer.signature;
    label("Name", 13);
    draw_card_name(canvas, signature.name, x0 + 19.5f, top + 13, 65);
    draw_writing_line(canvas, x0, top + 13.6f);
    label("Signature", 28);
    // The picture is placed by its foot, 28.5 mm down and just above the writing line; with at
    // most 11 mm of height its top stays below the name's line at 13.6 mm. Without a usable
    // picture the line is simply left empty.
    if (auto picture = prepare_picture(signer.picture, 65, 11))
      canvas.draw_image(picture->image, x0 + 19.5f, top + 28.5f - picture->height, picture->width, picture->height);
    draw_writing_line(canvas, x0, top + 28.6f);
    label("Signed", 36);
    draw_card_line(canvas, signature.signed_at, kMedium, kBody, x0 + 19.5f, top + 36, 65, kInk);
    for (std::size_t k = 0; k < signature.audit.size(); ++k) {
      // One line each: the audit trail must not push the card past its fixed height.
      const auto lines = wrap_text(*canvas.fonts, kRegular, signature.audit[k], kAuditSize, 81);
      // The position follows k, so a blank entry leaves its slot empty and the others stay where
      // they are. Three entries sit at 40.2, 43.4 and 46.6 mm in a card of 49.6 mm.
      if (!lines.empty())
        canvas.draw_text(lines.front(), kRegular, kAuditSize, x0 + 3.5f, top + 40.2f + 3.2f * k, kMuted);
    }
  }
  // Drawn last so that the stamp lies over the card's text, whether or not the party has signed.
  // It is aligned by its right edge, so a narrow stamp still ends at 84.5 mm.
  if (signer.with_stamp && paper.stamp) {
    if (auto stamp = prepare_picture(paper.stamp, 22, 22))
      canvas.draw_image(stamp->image, x0 + 84.5f - stamp->width, top + 14, stamp->width, stamp->height);
  }
}

}  // namespace

std::optional<PreparedPicture> prepare_picture(const std::optional<std::string>& bytes, float box_width,
                                               float box_height) {
  if (!bytes) return std::nullopt;
  // Never embedded larger than the cap, so never decoded much larger either.
  auto decoded = load_logo(*bytes, kPictureMaxWidth, kPictureMaxHeight);
  if (!decoded) return std::nullopt;
  const float w = static_cast<float>(decoded->width), h = static_cast<float>(decoded->height);
  // The smaller ratio makes both sides fit and may enlarge as well as shrink. A 600 x 200 px
  // signature in a 65 x 11 mm box gets min(0.108, 0.055) = 0.055 and prints 33 x 11 mm.
  const float k = std::min(box_width / w, box_height / h);
  // The printed size comes from the decoded picture, before its pixels are reduced. The 1 mm
  // minimum matters for thin strips: 850 x 10 px in the same box would be 0.76 mm high and gets 1
  // mm.
  return PreparedPicture{reduce_picture(*decoded), std::max(k * w, 1.0f), std::max(k * h, 1.0f)};
}

void draw_agreement_heading(PdfCanvas& canvas, std::string_view number, std::string_view title) {
  agreement_break(canvas, 22);
  canvas.cursor_y += 3;
  canvas.fill_rect(15, canvas.cursor_y, 16.2f, canvas.cursor_y + 5.027778f, canvas.accent);
  // 3.527778 mm is the 10 pt size of the title, so the cursor now stands on its baseline.
  canvas.cursor_y += 3.527778f;
  canvas.draw_text(std::string(number) + "   " + unicode_upper(title), kBold, 10, 18.5f, canvas.cursor_y, kInk);
  canvas.cursor_y += 4;
}

void draw_agreement_clause(PdfCanvas& canvas, std::string_view clause) {
  const std::string text = trim_unicode(clause);
  const auto colon = text.find(':');
  // A heading needs a leading digit and its first colon at byte 1 to 70. "1. Payment: due monthly"
  // has it at 10 and is split, with the colon itself left out of print; "Note: due monthly" starts
  // with a letter and stays one paragraph.
  const bool heading = colon != std::string::npos && colon < 71 && colon > 0 && text[0] >= '0' && text[0] <= '9';
  // Asks for three body lines, so a clause does not start on the last line or two of a page. A
  // longer one still flows on, because draw_paragraph breaks line by line.
  agreement_break(canvas, 13.04396f);
  if (heading) {
    canvas.draw_paragraph(trim_unicode(text.substr(0, colon)), kSemiBold, kBody, 15, 180, kInk);
    const std::string body = trim_unicode(text.substr(colon + 1));
    if (!body.empty()) canvas.draw_paragraph(body, kRegular, kBody, 15, 180, kInk);
  } else if (!text.empty()) {
    canvas.draw_paragraph(text, kRegular, kBody, 15, 180, kInk);
  }
  canvas.cursor_y += 2.2f;
}

void draw_execution_section(PdfCanvas& canvas, const AgreementPaper& paper) {
  draw_agreement_heading(canvas, "4", "Execution & signatures");
  canvas.draw_paragraph("Signed by the parties on the date written beside each signature.", kRegular, kBody, 15,
                        180, kMuted);
  canvas.cursor_y += 2;
  const auto& signers = paper.signers;
  for (std::size_t first = 0; first < signers.size(); first += 2) {
    const std::size_t count = std::min<std::size_t>(signers.size() - first, 2);
    bool any_signed = false;
    std::size_t audit = 0;
    for (std::size_t i = 0; i < count; ++i)
      if (const auto& s = signers[first + i].signature) {
        any_signed = true;
        audit = std::max(audit, s->audit.size());
      }
    // Both cards of a row take this height. A signer with two audit lines beside one who has not
    // signed gives 40 + 6.4 = 46.4 mm for both; a row without signatures gets 32 mm.
    const float height = any_signed ? 40 + 3.2f * static_cast<float>(audit) : 32;
    agreement_break(canvas, height + 4);
    const float top = canvas.cursor_y;
    for (std::size_t i = 0; i < count; ++i) draw_signer_card(canvas, paper, signers[first + i], 15 + 92.0f * i, top, height);
    canvas.cursor_y = top + height + 4;
  }
}

void draw_identity_pages(PdfCanvas& canvas, const AgreementPaper& paper) {
  canvas.new_page(kA4Width, kA4Height);
  canvas.cursor_y += 3.880555f;
  const std::string title = paper.identities_title.empty() ? "Signatory identification" : paper.identities_title;
  canvas.draw_text(unicode_upper(title), kBold, 11, 15, canvas.cursor_y, kInk);
  canvas.cursor_y += 3;
  canvas.draw_paragraph(
      "The identity documents of the signatories to this Agreement, as photographed at the time of signing.",
      kRegular, kBody, 15, 180, kMuted);
  canvas.cursor_y += 3;
  for (const auto& identity : paper.identities) {
    // Asks for the caption, both photographs and their labels together, so that a signatory's
    // block is not split between pages.
    agreement_break(canvas, 68.375f);
    canvas.cursor_y += 2.998611f;
    const std::string caption =
        identity.name.empty() ? identity.role : identity.name + "  \u00B7  " + identity.role;
    canvas.draw_text(caption, kSemiBold, kBody, 15, canvas.cursor_y, kInk);
    canvas.cursor_y += 2.5f;
    const float top = canvas.cursor_y;
    // Pointers, so the encoded photographs are not copied for the loop.
    const std::optional<std::string>* photos[2] = {&identity.front, &identity.back};
    for (int i = 0; i < 2; ++i) {
      const float left = 15 + 93.0f * i;
      canvas.fill_rect(left, top, left + 87, top + 54.375f, tint_colour(canvas.accent, 0.96f));
      // The box is 1 mm smaller than the frame on each side and the photograph is centred in it. A
      // missing side keeps its tinted frame and its label.
      if (auto photo = prepare_picture(*photos[i], 85, 52.375f))
        canvas.draw_image(photo->image, left + (87 - photo->width) / 2, top + (54.375f - photo->height) / 2,
                          photo->width, photo->height);
      canvas.draw_text(i == 0 ? "Front" : "Back", kRegular, kSmall, left, top + 57.875f, kMuted);
    }
    canvas.cursor_y = top + 61.375f;
  }
}

void draw_agreement(PdfCanvas& canvas, const AgreementPaper& paper) {
  draw_letterhead(canvas, paper.business, paper.logo, false, unicode_upper(paper.title), 16,
                  {{paper.reference_label.empty() ? "Plan" : paper.reference_label, paper.reference},
                   {"Date", paper.date}});

  draw_agreement_heading(canvas, "1", "Parties to the agreement");
  canvas.draw_paragraph(paper.intro, kRegular, kBody, 15, 180, kInk);
  canvas.cursor_y += 2;
  draw_party_cards(canvas, paper.parties);
  if (paper.parties_note) canvas.draw_paragraph(*paper.parties_note, kRegular, kBody, 15, 180, kInk);
  canvas.cursor_y += 4;

  draw_agreement_heading(canvas, "2",
                         paper.purchase_title.empty() ? "Payment terms & purchase summary" : paper.purchase_title);
  draw_purchase_tiles(canvas, paper.purchase);
  canvas.cursor_y += 5;

  // Decides the Dhivehi section's number too: without English terms it becomes section 3 itself.
  const bool english = !paper.terms.empty();
  if (english) {
    draw_agreement_heading(canvas, "3", "Standard terms & conditions");
    draw_english_terms(canvas, paper.terms);
  }
  if (paper.terms_dv_intro) draw_dhivehi_terms(canvas, paper, english);

  draw_execution_section(canvas, paper);
  for (const auto& table : paper.schedules) {
    canvas.cursor_y += 2;
    // A schedule lists what the agreement covers; a report's "in this period" would not fit.
    draw_table_rows(canvas, table, paper.currency, "None listed.");
  }
  if (paper.closing_note && !is_blank_text(*paper.closing_note)) {
    canvas.cursor_y += 2;
    canvas.draw_paragraph(*paper.closing_note, kRegular, kSmall, 15, 180, kMuted);
  }
  // The check matters because draw_identity_pages opens a new page before anything else, which
  // would leave a nearly empty page in an agreement without identities.
  if (!paper.identities.empty()) draw_identity_pages(canvas, paper);
  // Must stay last: the footers give the total number of pages and are drawn only on pages that
  // exist by now.
  draw_page_footers(canvas, "", paper.verification_code, true);
}

std::expected<std::string, std::string> agreement_pdf(AgreementPaper paper, const PdfBuilderIo& io) {
  // The callback refers to this function's own paper, which is fine because build_pdf runs it
  // before returning.
  return build_pdf(paper.pdf_title, kA4Width, kA4Height, paper.accent,
                   [&](PdfCanvas& canvas) { draw_agreement(canvas, paper); }, io);
}

}  // namespace pos::print
