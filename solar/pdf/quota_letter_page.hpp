#pragma once
// The quota request letter's page: a one-page Letter-size letter to the electricity utility in
// Dhivehi, every line shaped in the Thaana face and set right to left (numbers and Latin words
// inside a line keep their own order), the request paragraph justified under a first-line indent.
// The caller composes the variable lines; the page adds the fixed phrases and places everything.
#include <expected>
#include <string>

#include "print/pdf/builder_frame.hpp"
#include "print/pdf/canvas.hpp"

namespace pos::solar {

// The letter's variable lines, in the order the page sets them; an empty text draws no line.
struct QuotaLetterLines {
  std::string address;          // the sender's address; " ،" is appended unless it ends in "،"
  std::string island;           // the sender's island, in Thaana
  float right_margin = 190.5f;  // mm: right end of the address block, the body and the office lines
  std::string manager;          // the greeting to the utility's manager
  std::string body;             // the request paragraph
  float text_width = 165.1f;    // mm: a full body line; the first is 25.4 mm narrower
  std::string number;           // the account or subscription line
  std::string date;             // the date in Dhivehi
  std::string signature_label;  // the closing word over the signature
  std::string name;
  std::string phone;
  std::string office;
  std::string office_island;
};

inline constexpr float kQuotaLetterWidth = 215.9f, kQuotaLetterHeight = 279.4f;  // US Letter, mm

// The letter drawn on the canvas's current page; sets the canvas's shape-all switch, so Latin
// letters and digits are shaped with the Thaana face wherever it has them.
void draw_quota_letter(print::PdfCanvas& canvas, const QuotaLetterLines& lines);

// The letter as a PDF titled "Quota Request Letter". Errors: "font: ..." when the faces (the
// Thaana one included) cannot be loaded, "pdf: ..." when the writer fails.
std::expected<std::string, std::string> quota_request_letter_page(const QuotaLetterLines& lines,
                                                                  const print::PdfBuilderIo& io = {});

}  // namespace pos::solar
