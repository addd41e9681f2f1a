#include "solar/pdf/quota_letter_page.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "print/pdf/thaana.hpp"

namespace pos::solar {
namespace {

constexpr print::Rgb kLetterInk{0, 0, 0};
constexpr float kLetterSize = 12, kOfficeSize = 11, kInvocationSize = 16;

// The Bismillah ligature: the embedded Thaana face has no Bismillah for the grave accent (the
// letter face's habit), but it has the Unicode ligature.
constexpr std::string_view kInvocation = "\uFDFD";
constexpr float kPageCentre = 107.95f, kInvocationBaseline = 30.635f;
constexpr float kSignatureCentre = 59.266663f;
constexpr float kFirstLineIndent = 25.4f;
constexpr float kBodyPitchPoints = 26.4f;
constexpr std::string_view kSalutation = "ވެދުން ސަލާމަށްފަހު ދަންނަވަމެވެ.";
constexpr std::string_view kClosing = "އިޙްތިރާމް ގަބޫލުކުރެއްވުން އެދެމެވެ.";
constexpr std::string_view kArabicComma = "\u060C";

// The letter keeps its running position in points; a line set there has its baseline this far
// below it (the face's ascent at the size), in mm from the top.
float baseline_12(float m) { return (m + 11.13f) * 25.4f / 72.0f; }
float baseline_11(float m) { return (m + 10.2025f) * 25.4f / 72.0f; }

void right_line(print::PdfCanvas& canvas, std::string_view text, float size, float right, float baseline) {
  print::draw_thaana_text(canvas, text, size, right, baseline, kLetterInk);
}

// Centred: the line ends half its own width right of the centre.
void centred_line(print::PdfCanvas& canvas, std::string_view text, float size, float centre, float baseline) {
  const float width = print::thaana_line_width(*canvas.fonts, text, size, print::thaana_latin(canvas));
  right_line(canvas, text, size, centre + width / 2, baseline);
}

struct BodyLine {
  std::vector<print::WordRun> words;
  float words_width = 0;  // the words alone, no spaces
};

// Greedy fill: the first line is an indent narrower than the rest.
std::vector<BodyLine> body_lines(std::vector<print::WordRun> words, float space, float first_width, float width) {
  std::vector<BodyLine> lines;
  float used = 0;
  for (auto& word : words) {
    const float limit = lines.size() == 1 ? first_width : width;
    if (lines.empty() || used + space + word.width > limit) {
      lines.emplace_back();
      used = 0;
    }
    used += lines.back().words.empty() ? word.width : space + word.width;
    lines.back().words_width += word.width;
    lines.back().words.push_back(std::move(word));
  }
  return lines;
}

// The paragraph from position m; returns the number of lines drawn.
std::size_t draw_body(print::PdfCanvas& canvas, const QuotaLetterLines& lines, float m) {
  auto words = print::word_runs(*canvas.fonts, lines.body, kLetterSize, print::thaana_latin(canvas));
  const float space = print::thaana_space_width(*canvas.fonts, kLetterSize);
  const float first_width = lines.text_width - kFirstLineIndent;
  const auto set = body_lines(std::move(words), space, first_width, lines.text_width);
  for (std::size_t k = 0; k < set.size(); ++k) {
    const BodyLine& line = set[k];
    const bool first = k == 0;
    const float room = first ? first_width : lines.text_width;
    const std::size_t count = line.words.size();
    float gap = space;
    // Every line but the last is spread to the full measure; a lone word cannot be.
    if (k + 1 < set.size() && count >= 2)
      gap = (room - (space * static_cast<float>(count - 1) + line.words_width)) / static_cast<float>(count - 1) + space;
    const float right = first ? lines.right_margin - kFirstLineIndent : lines.right_margin;
    const float baseline = baseline_12(m) + static_cast<float>(k) * kBodyPitchPoints * 25.4f / 72.0f;
    print::draw_rtl_line(canvas, line.words, right, baseline, gap, kLetterInk);
  }
  return set.size();
}

}  // namespace

void draw_quota_letter(print::PdfCanvas& canvas, const QuotaLetterLines& lines) {
  canvas.shape_all = true;
  centred_line(canvas, kInvocation, kInvocationSize, kPageCentre, kInvocationBaseline);

  float m = 113.4f;
  std::optional<float> last_header;
  if (!lines.address.empty()) {
    std::string address = lines.address;
    if (!address.ends_with(kArabicComma)) address += std::string(" ") + std::string(kArabicComma);
    right_line(canvas, address, kLetterSize, lines.right_margin, baseline_12(m));
    last_header = m;
  }
  if (!lines.island.empty()) {
    const float at = last_header ? *last_header + 20.4f : m;
    right_line(canvas, lines.island, kLetterSize, lines.right_margin, baseline_12(at));
    last_header = at;
  }
  if (last_header) m = *last_header + 61.9f;

  // The greeting, the salutation and the paragraph's first line share the indent's edge.
  const float indent_edge = 165.1f;
  if (!lines.manager.empty()) right_line(canvas, lines.manager, kLetterSize, indent_edge, baseline_12(m));
  m += 20.4f;
  right_line(canvas, kSalutation, kLetterSize, indent_edge, baseline_12(m));

  m += 29.8f;
  const std::size_t body = draw_body(canvas, lines, m);
  m += kBodyPitchPoints * static_cast<float>(body > 0 ? body - 1 : 0) + 38.1f;

  if (!lines.number.empty()) {
    right_line(canvas, lines.number, kLetterSize, indent_edge, baseline_12(m));
    m += 35.8f;
  }
  right_line(canvas, kClosing, kLetterSize, indent_edge, baseline_12(m));
  if (!lines.date.empty()) right_line(canvas, lines.date, kLetterSize, indent_edge, baseline_12(m + 41.5f));

  float p = m + 95.0f;
  if (!lines.signature_label.empty())
    centred_line(canvas, lines.signature_label, kLetterSize, kSignatureCentre, baseline_12(p));
  p += 53.6f;  // room for the signature, drawn or not
  for (const std::string* line : {&lines.name, &lines.phone}) {
    if (line->empty()) continue;
    centred_line(canvas, *line, kLetterSize, kSignatureCentre, baseline_12(p));
    p += 20.6f;
  }

  p += 107.8f;
  if (!lines.office.empty()) right_line(canvas, lines.office, kOfficeSize, lines.right_margin, baseline_11(p));
  if (!lines.office_island.empty())
    right_line(canvas, lines.office_island, kOfficeSize, lines.right_margin, baseline_11(p + 18.7f));
}

std::expected<std::string, std::string> quota_request_letter_page(const QuotaLetterLines& lines,
                                                                  const print::PdfBuilderIo& io) {
  std::optional<std::string> face_error;
  auto bytes = print::build_pdf(
      "Quota Request Letter", kQuotaLetterWidth, kQuotaLetterHeight, std::nullopt,
      [&](print::PdfCanvas& canvas) {
        // Every line is Thaana: without the face the letter would come out blank.
        if (auto face = print::thaana_face_check(*canvas.fonts); !face) {
          face_error = face.error();
          return;
        }
        draw_quota_letter(canvas, lines);
      },
      io);
  if (face_error) return std::unexpected("font: " + *face_error);
  return bytes;
}

}  // namespace pos::solar
