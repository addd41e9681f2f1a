/*
 * Builds the supply agreement and, when needed, a separate annex PDF, then merges the two in that
 * order. The agreement is drawn first, and its failure ends the work before any schedule picture
 * is decoded. With no decoded picture its bytes are returned as they are, without a merge. The
 * annex takes its accent from the business object and draws its pages through one shared routine,
 * which steers the canvas's cursor from the heading down to the picture.
 */
#include "solar/pdf/supply_agreement_pdf.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "print/pdf/agreement.hpp"
#include "print/supply/supply_agreement.hpp"
#include "solar/pdf/pdf_merge.hpp"
#include "solar/pdf/pictures.hpp"
#include "solar/records/marks.hpp"
#include "solar/records/pictures.hpp"
#include "solar/records/value_members.hpp"

namespace pos::solar {

namespace {
constexpr print::Rgb kAnnexTitleInk{0.13f, 0.15f, 0.17f};
constexpr print::Rgb kAnnexCaptionInk{0.45f, 0.48f, 0.52f};
// In mm: a 180 mm column starting at 15 leaves 15 mm on the right of an A4 page as well.
constexpr float kAnnexLeft = 15, kAnnexColumn = 180, kAnnexFoot = 22;

constexpr std::string_view kCombinerCaption =
    "String protection, DC SPD, and DC isolator layout matching the project wiring.";
constexpr std::string_view kAcProtectionCaption =
    "AC isolator/MCB/RCCB and AC surge protection arrangement at the point of connection.";

// A missing key and a value that is not a string both give none, so a caller that must tell them
// apart checks for the key itself.
std::optional<std::string> accent_entry(const std::map<std::string, Json>& business, const char* key) {
  const auto found = business.find(key);
  if (found == business.end() || !found->second.is_string()) return std::nullopt;
  return found->second.get<std::string>();
}

}  // namespace

void annex_picture(print::PdfCanvas& canvas, std::string_view title, std::string_view body, std::string_view picture,
                   print::Rgb accent) {
  canvas.cursor_y = 18;
  canvas.fill_rect(15.0f, 18.0f, 16.4f, 23.733f, accent);
  canvas.cursor_y = 22.233f;
  canvas.draw_text(title, print::kBold, 12, 18.5f, canvas.cursor_y, kAnnexTitleInk);
  // The paragraph is given no y of its own, so the cursor is placed before it. The cursor's
  // position afterwards, plus 4 mm, becomes the picture's top edge.
  canvas.cursor_y = 27.233f;
  canvas.draw_paragraph(body, print::kRegular, 9, kAnnexLeft, kAnnexColumn, kAnnexCaptionInk);
  canvas.cursor_y += 4;

  auto decoded = picture_for_pdf(picture, kAnnexPictureSide);
  // The heading is already drawn when this returns. The zero tests also protect the divisions in
  // the scale below.
  if (!decoded || decoded->width == 0 || decoded->height == 0) return;
  const float width = static_cast<float>(decoded->width), height = static_cast<float>(decoded->height);
  // The tighter of the two fits wins, and small pictures are enlarged too. With the cursor at 40
  // mm, a 2400 x 1200 picture could scale by 235 / 1200 = 0.196 in height but 180 / 2400 = 0.075
  // in width, so it is drawn 180 x 90 mm.
  const float scale = std::min((print::kA4Height - canvas.cursor_y - kAnnexFoot) / height, kAnnexColumn / width);
  // Keeps a very thin strip visible: at a scale of 0.075, a side of 2 pixels would be 0.15 mm and
  // is drawn as 1 mm.
  const float drawn_width = std::max(width * scale, 1.0f);
  const float drawn_height = std::max(height * scale, 1.0f);
  // The picture is moved into shared ownership here, which is why its sizes were copied out
  // beforehand.
  canvas.draw_image(std::make_shared<const PdfPicture>(std::move(*decoded)),
                    kAnnexLeft + (kAnnexColumn - drawn_width) / 2, canvas.cursor_y, drawn_width, drawn_height);
}

std::expected<std::string, std::string> supply_annex_document(const std::optional<std::string>& accent,
                                                              const std::optional<std::string>& combiner,
                                                              const std::optional<std::string>& ac_protection,
                                                              const print::PdfBuilderIo& io) {
  const std::optional<std::string> colour = accent ? accent : std::optional<std::string>("#22A58F");
  return print::build_pdf(kSupplyAnnexTitle, print::kA4Width, print::kA4Height, colour, [&](print::PdfCanvas& canvas) {
    if (combiner) annex_picture(canvas, kCombinerScheduleTitle, kCombinerCaption, *combiner, canvas.accent);
    if (ac_protection) {
      // The document already opens on a page, so a new one is needed only between the two
      // schedules; Schedule D alone uses the first.
      if (combiner) canvas.new_page(print::kA4Width, print::kA4Height);
      annex_picture(canvas, kAcProtectionScheduleTitle, kAcProtectionCaption, *ac_protection, canvas.accent);
    }
  }, io);
}

std::optional<std::string> supply_annex_accent(const std::map<std::string, Json>& business) {
  // A "document_accent" that is no text hides "accent_color": the business chose its document
  // colour, only not readably.
  if (business.contains("document_accent")) return accent_entry(business, "document_accent");
  return accent_entry(business, "accent_color");
}

std::expected<std::string, std::string> supply_agreement_pdf(const SolarSupplyAgreementRequest& request,
                                                             const print::PdfBuilderIo& io) {
  print::AgreementDocument paper = print::supply_agreement_paper(
      write_json_object(request.business), write_json_object(request.invoice), write_json_object(request.products),
      signed_parties_of(request.marks), supplier_marks_of(request.supplier), request.today);
  // The request's logo replaces the one in the paper only if it decodes; otherwise the paper's own
  // logo setting stands.
  if (auto logo = decode_optional_picture_text(request.logo)) paper.logo = std::move(*logo);
  if (request.verification_code) paper.verification_code = *request.verification_code;
  auto agreement = print::agreement_pdf(std::move(paper), io);
  if (!agreement) return std::unexpected(std::move(agreement.error()));

  const auto combiner = decode_optional_picture_text(request.combiner_png);
  const auto ac_protection = decode_optional_picture_text(request.ac_protection_png);
  // What counts here is that the text decoded, not that it is an image: bytes that are no readable
  // picture still bring in the annex, with a heading and caption alone.
  if (!combiner && !ac_protection) return agreement;

  auto annex = supply_annex_document(supply_annex_accent(request.business), combiner, ac_protection, io);
  if (!annex) return std::unexpected(std::move(annex.error()));
  std::vector<NamedPdf> parts;
  // The order of the parts is the order of the pages, so the agreement has to go in first.
  parts.push_back({"Part 1", std::move(*agreement)});
  parts.push_back({"Part 2", std::move(*annex)});
  auto merged = merge_pdfs(parts, std::nullopt);
  if (!merged) return std::unexpected(std::move(merged.error()));
  // A member of a local is not moved implicitly on return, so without std::move the whole PDF
  // would be copied.
  return std::move(merged->bytes);
}

}  // namespace pos::solar
