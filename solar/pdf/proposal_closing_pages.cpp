/*
 * Draws the end of the proposal: the timeline, the net metering paperwork, the signature block and
 * the customer's drawings. The timeline and paperwork pages return the y below their content, and
 * the signature block takes such a y to place itself on the current page. Drawings can be decoded
 * beforehand into a list held by the state; `drawing_pages` decodes for itself whatever that list
 * does not cover.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/util/text.hpp"
#include "print/pdf/word_template.hpp"
#include "solar/documents/figure_formats.hpp"
#include "solar/pdf/pictures.hpp"
#include "solar/pdf/proposal_pages.hpp"

namespace pos::solar {

namespace {

constexpr print::Rgb kInk45{0.489f, 0.489f, 0.4973f};
constexpr print::Rgb kInk55{0.582f, 0.582f, 0.5887f};
constexpr print::Rgb kInk70{0.7213f, 0.7213f, 0.7258f};
// The largest side of a drawing page's picture.
constexpr std::uint32_t kDrawingPictureSide = 3600;

// An empty list gives an empty string, which `closing_block` relies on to choose its fallback
// sentence.
std::string proposal_joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Truncated to an unsigned 32-bit figure, saturating; 0 counts as 1 so that the scale stays finite.
std::uint32_t drawing_side(float given, std::uint32_t pixels) {
  // Zero, negative and NaN sizes fail the test and fall back to the picture's pixels. A given
  // 1200.7 becomes 1200, and 0.5 truncates to 0 and is then raised to 1.
  const double v = given > 0 ? std::trunc(double(given)) : double(pixels);
  if (!(v >= 1)) return 1;
  // The limit is tested before the cast because converting a double beyond the integer's range is
  // undefined behaviour.
  return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

}  // namespace

// Each step is drawn from its top `c`, and the text goes first because its wrapped height sets
// `e`, where the connector ends and the next step begins. Returns the y below the last step, or
// below the heading when the timeline is empty.
float next_steps_page(ProposalPageState& state) {
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  const auto& doc = state.doc();
  float c = proposal_section_heading(
      state, "Next steps", "From yes to switched on",
      doc.application_pack ? std::optional<std::string_view>("Net metering is approved by the utility in stages. Here is "
                                                             "who does each part, and what you will need.")
                           : std::nullopt);
  const print::Rgb connector = print::tint_colour(state.accent, 0.6f);
  for (std::size_t i = 0; i < doc.timeline.size(); ++i) {
    const auto& step = doc.timeline[i];
    canvas.draw_text(step.title, print::kSemiBold, 10.5f, 31, c + 2.4f, kProposalInk);
    float e = proposal_paragraph(canvas, step.detail, 31, c + 7.4f, 161, 8.5f, kProposalBody);
    if (!step.needs.empty()) {
      e += 1;
      canvas.draw_text(fmt::format("BRING: {}", proposal_joined(step.needs, "  ·  ")), print::kMedium, 7.2f, 31, e + 3, kProposalMuted);
      e += 6;
    }
    e += 5;
    circle_points(canvas, 22, c + 1, 4, state.accent);
    const std::string number = std::to_string(i + 1);
    // Half the measured width is taken off so that numbers of one or two digits both sit centred
    // in the circle.
    canvas.draw_text(number, print::kSemiBold, 8.5f, 22 - canvas.text_width(print::kSemiBold, number, 8.5f) / 2, c + 2.6f,
                     kProposalWhite);
    // The circle's lower edge is at c + 5, so the line starts just under it and stops short of the
    // next step. The last step has nothing to connect to.
    if (i + 1 < doc.timeline.size()) canvas.draw_vline(22, c + 5.5f, e - 1, 0.5f, connector);
    c = e;
  }
  return c;
}

float application_pack_page(ProposalPageState& state, float y) {
  const auto& doc = state.doc();
  // Without a pack no page is opened and the caller's y comes back unchanged, so what follows
  // continues where it was.
  if (!doc.application_pack) return y;
  const auto& pack = *doc.application_pack;
  proposal_new_page(state);
  print::PdfCanvas& canvas = state.canvas;
  // STELCO is also the name printed when the bill states no utility.
  const std::string_view utility =
      doc.bill.utility && *doc.bill.utility == ElectricUtility::fenaka ? "Fenaka" : "STELCO";
  const float c = proposal_section_heading(
      state, "Net metering application", "Your application pack",
      fmt::format("We prepare the technical paperwork {} asks for; only a few documents are needed from you.", utility));
  const std::size_t a = pack.we_provide.size(), b = pack.you_provide.size();
  // Both boxes take the height of the longer list so that they end level. Four rows give 8 × 4 +
  // 28 = 60, the minimum, and ten give 108. Rows advance by 7.5, so the 8 allowed for each leaves
  // some slack.
  const float h = std::max(60.0f, 8 * float(std::max(a, b)) + 28);

  fill_rounded_rect(canvas, 18, c, 84.5f, h, 3.5f, kProposalInk);
  proposal_text(canvas, "WE PREPARE", 25, c + 9, kProposalInk60);
  canvas.draw_text(fmt::format("{} documents", a), print::kSemiBold, 11, 25, c + 15.5f, kProposalWhite);
  float line = c + 23;
  for (const auto& text : pack.we_provide) {
    circle_points(canvas, 26, line - 1, 1, state.accent);
    canvas.draw_text(text, print::kRegular, 8.5f, 30, line, kProposalInk88);
    line += 7.5f;
  }

  fill_rounded_rect(canvas, 107.5f, c, 84.5f, h, 3.5f, kProposalPanel);
  proposal_text(canvas, "FROM YOU", 114.5f, c + 9, state.accent);
  canvas.draw_text(fmt::format("{} items", b), print::kSemiBold, 11, 114.5f, c + 15.5f, kProposalInk);
  // Back to the first row's height, as the left column has moved `line` down.
  line = c + 23;
  for (const auto& item : pack.you_provide) {
    stroke_rounded_rect(canvas, 114.5f, line - 3, 3.2f, 3.2f, 0.6f, 0.35f, kProposalMuted);
    canvas.draw_text(item.item, print::kMedium, 8.5f, 120.5f, line, kProposalInk);
    line += 7.5f;
  }
  return c + h + 10;
}

void closing_block(ProposalPageState& state, float y) {
  print::PdfCanvas& canvas = state.canvas;
  const auto& doc = state.doc();
  // Keeps the top of the block between 194 and 227: a y of 150 becomes 194, and 250 becomes 227.
  // At the lowest position the box ends at 265, and the assumptions start beneath it.
  y = std::max(194.0f, std::min(y, 227.0f));
  fill_rounded_rect(canvas, 18, y, 174, 38, 3.5f, kProposalInk);
  canvas.draw_text("Ready to go ahead?", print::kSemiBold, 14, 26, y + 13, kProposalWhite);
  std::vector<std::string> parts;
  if (doc.contact.phone) parts.push_back(fmt::format("Call {}", *doc.contact.phone));
  if (doc.contact.email) parts.push_back(*doc.contact.email);
  std::string contact = proposal_joined(parts, "   ·   ");
  // With neither phone nor email the line asks for a reply instead of staying blank.
  if (contact.empty()) contact = "Reply to confirm and we'll schedule site survey.";
  canvas.draw_text(contact, print::kRegular, 8.5f, 26, y + 20.5f, kInk70);
  canvas.draw_hline(26, 96, y + 31, 0.3f, kInk45);
  canvas.draw_hline(110, 184, y + 31, 0.3f, kInk45);
  canvas.draw_text("Customer signature", print::kRegular, 7, 26, y + 35, kInk55);
  canvas.draw_text("Date", print::kRegular, 7, 110, y + 35, kInk55);
  if (!doc.assumptions.empty()) {
    const float z = y + 38;
    proposal_text(canvas, "WHAT WE HAVE ASSUMED", 18, z + 7, kProposalMuted);
    proposal_paragraph(canvas, proposal_joined(doc.assumptions, "  "), 18, z + 11.5f, 174, 6.6f, kProposalMuted);
  }
}

// Scales the picture to fit 164 by 234 without distortion, then centres it in an area of 174 by
// 244. A 4000 by 3000 picture gets a scale of 0.041, so it is 164 by 123 at x 23, y 93.5.
DrawingBox drawing_box(float width, float height, std::uint32_t pixel_width, std::uint32_t pixel_height) {
  const float w = float(drawing_side(width, pixel_width)), h = float(drawing_side(height, pixel_height));
  const float s = std::min(164.0f / w, 234.0f / h);
  // A very long, thin picture would otherwise shrink to an invisible side.
  const float dw = std::max(w * s, 1.0f), dh = std::max(h * s, 1.0f);
  return {18 + (174 - dw) / 2, 33 + (244 - dh) / 2, dw, dh};
}

// Blank text, text that is not base64 and bytes that cannot be read as a picture all give an empty
// result, which `drawing_pages` skips.
std::optional<DrawingPicture> drawing_picture(std::string_view image_base64) {
  const std::string_view text = trim_ws(image_base64);
  if (text.empty()) return std::nullopt;
  const auto bytes = print::decode_base64(text);
  if (!bytes) return std::nullopt;
  // A photo stays a photo: JPEG again instead of tens of megabytes of deflated pixels. Other
  // pictures (plans, sheets) keep their exact pixels.
  auto photo = photo_for_pdf(*bytes, kDrawingPictureSide);
  if (!photo) return std::nullopt;
  // A null `jpeg` marks a picture that is kept as exact pixels.
  DrawingPicture made{std::make_shared<const PdfPicture>(std::move(photo->picture)), nullptr};
  if (photo->jpeg) made.jpeg = std::make_shared<const std::string>(std::move(*photo->jpeg));
  return made;
}

// Unusable drawings keep an empty entry, because `drawing_pages` matches pictures to drawings by
// index.
DrawingPictures drawing_pictures(const ProposalPdfRequest& request) {
  DrawingPictures out;
  out.reserve(request.drawings.size());
  for (const auto& drawing : request.drawings) out.push_back(drawing_picture(drawing.image_base64));
  return out;
}

void drawing_pages(ProposalPageState& state) {
  print::PdfCanvas& canvas = state.canvas;
  for (std::size_t i = 0; i < state.request.drawings.size(); ++i) {
    const auto& drawing = state.request.drawings[i];
    // An empty entry in the prepared list counts as an answer and is not decoded again; only a
    // missing or shorter list leads to decoding here.
    const std::optional<DrawingPicture> picture = state.drawings && i < state.drawings->size()
                                                      ? (*state.drawings)[i]
                                                      : drawing_picture(drawing.image_base64);
    // Skipped before the page is opened, so an unusable drawing leaves no blank page.
    if (!picture) continue;
    proposal_new_page(state);
    const PdfPicture& pixels = *picture->pixels;
    // The drawing's stated size sets the proportions, and the pixel count stands in for whichever
    // side is not given.
    const DrawingBox box = drawing_box(drawing.width, drawing.height, pixels.width, pixels.height);
    // The frame reaches 5 beyond the picture on each side, which is the margin `drawing_box`
    // leaves free.
    fill_rounded_rect(canvas, box.x - 5, box.y - 5, box.w + 10, box.h + 10, 3.5f, kProposalWhite);
    stroke_rounded_rect(canvas, box.x - 5, box.y - 5, box.w + 10, box.h + 10, 3.5f, 0.3f, kProposalRule);
    canvas.draw_image(picture->pixels, box.x, box.y, box.w, box.h, picture->jpeg);
  }
}

}  // namespace pos::solar
