#pragma once
// The page kit of the customer's solar proposal: its palette, the page state the page drawers
// share, the page frame with its footer, section headings, paragraphs, caps labels, rounded
// panels and whole figures. Lengths are mm from the page's top-left corner, a text's y is its
// baseline, sizes are points.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/pdf/canvas.hpp"
#include "solar/records/paper_requests.hpp"

namespace pos::solar {

// The proposal's palette: warm greys around the request's accent.
inline constexpr print::Rgb kProposalInk{0.071f, 0.071f, 0.086f};
inline constexpr print::Rgb kProposalBody{0.294f, 0.294f, 0.325f};
inline constexpr print::Rgb kProposalMuted{0.549f, 0.549f, 0.584f};
inline constexpr print::Rgb kProposalRule{0.906f, 0.894f, 0.878f};
inline constexpr print::Rgb kProposalPanel{0.965f, 0.957f, 0.941f};
inline constexpr print::Rgb kProposalPlate{0.949f, 0.949f, 0.949f};
inline constexpr print::Rgb kProposalCardLabel{0.6098f, 0.6098f, 0.6161f};
inline constexpr print::Rgb kProposalCardRule{0.2754f, 0.2754f, 0.2871f};
inline constexpr print::Rgb kFooterGrey{0.55f, 0.55f, 0.58f};
inline constexpr print::Rgb kProposalGreen{0.078f, 0.525f, 0.29f};
inline constexpr print::Rgb kProposalAmber{0.949f, 0.651f, 0.047f};
inline constexpr print::Rgb kProposalWhite{1, 1, 1};
// Ink moved t % of the way to white, for texts and tracks on dark and light fills.
inline constexpr print::Rgb kProposalInk60{0.6284f, 0.6284f, 0.6344f};
inline constexpr print::Rgb kProposalInk65{0.6748f, 0.6748f, 0.6801f};
inline constexpr print::Rgb kProposalInk88{0.8885f, 0.8885f, 0.8903f};

// The accent when the request names none.
inline constexpr std::string_view kProposalDefaultAccent = "#e0262f";

// The accent moved 90 % towards white: the light brand fills.
print::Rgb proposal_tint(print::Rgb accent);

// A drawing's picture as its page embeds it: the pixels, and for a photo (a JPEG attachment) the
// same pixels as a JPEG file, which the PDF holds instead of the compressed pixels.
struct DrawingPicture {
  std::shared_ptr<const print::RgbImage> pixels;
  std::shared_ptr<const std::string> jpeg;
};
// The request's drawings in order, each made once for both passes; none for one that cannot be shown.
using DrawingPictures = std::vector<std::optional<DrawingPicture>>;

// What every page drawer of one proposal receives. Belongs to one drawing of the proposal.
struct ProposalPageState {
  print::PdfCanvas& canvas;
  const ProposalPdfRequest& request;
  std::optional<std::string> logo;  // decoded bytes; the cover decides whether they are a picture
  std::optional<std::string> code;  // the verification code
  std::optional<std::string> quotation_number;
  const proposal::ProposalIncludedList* included = nullptr;
  std::uint32_t page_number = 1;  // the cover is page 1
  std::uint32_t page_total = 0;   // 0 while the pages are counted
  print::Rgb accent;
  print::Rgb tint;
  const DrawingPictures* drawings = nullptr;  // made ahead by the caller; null: made while drawing

  const proposal::ProposalDoc& doc() const { return request.proposal; }
};

// The next A4 page with its frame: accent tab, running title and reference, rules, verification
// footer and "n  of  N".
void proposal_new_page(ProposalPageState& state);

// Label, wrapped title and optional subtitle at the top of the page; the y where content starts.
float proposal_section_heading(ProposalPageState& state, std::string_view label, std::string_view title,
                               const std::optional<std::string_view>& subtitle);
// What proposal_section_heading would return, drawing nothing; always counts one subtitle line
// and its 1 mm, also for an empty subtitle.
float measure_section_heading(print::PdfCanvas& canvas, std::string_view title, std::string_view subtitle);

// The step between the baselines of a paragraph at `size` pt: 1.4 x the size.
float proposal_line_step(float size);
// Regular text wrapped to `width`, first baseline at y; the y one line step below the last line.
float proposal_paragraph(print::PdfCanvas& canvas, std::string_view text, float x, float y, float width, float size,
                         print::Rgb colour);
// The text with a to z in capitals, SemiBold 7.2 pt.
void proposal_text(print::PdfCanvas& canvas, std::string_view text, float x, float y, print::Rgb colour);

// The outline of a rounded rectangle: the 4 corners when the radius (held to half the shorter side)
// is 0.01 mm or less, else 7 points on each corner arc from the top-left, clockwise.
std::vector<print::PdfPoint> rounded_rect_points(float x, float y, float w, float h, float radius);
void fill_rounded_rect(print::PdfCanvas& canvas, float x, float y, float w, float h, float radius, print::Rgb colour);
void stroke_rounded_rect(print::PdfCanvas& canvas, float x, float y, float w, float h, float radius, float line_width,
                         print::Rgb colour);

// "Verify this document at {address}  ·  Code {12345 67890}" with its baseline at (x, y) and the
// QR of the verification link `side` mm square, right edge at qr_right, top at qr_top. Nothing
// when the code has no digit; only the line when the QR cannot be made.
void draw_verification_footer(print::PdfCanvas& canvas, const std::optional<std::string>& code, float x, float y,
                              float qr_right, float qr_top, float side);

// Rounded half away from zero and grouped, no decimals: 1234.5 gives "1,235", -0.3 gives "0".
std::string format_figure_trimmed(double value);

// "{:.1}" and "{:.2}" of the proposal's texts: fixed-point, no grouping.
std::string fixed_1(double value);
std::string fixed_2(double value);
// "{currency} {whole figure}".
std::string proposal_money(const ProposalPageState& state, double amount);

}  // namespace pos::solar
