#pragma once
// The agreement between a seller and its buyers as an A4 PDF: parties, the purchase in figures,
// the English and Dhivehi terms, the signature cards, schedules and the identity photographs of
// the signatories. Instalment, supply and solar supply agreements differ only in the record.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "print/papers/document_paper.hpp"
#include "print/pdf/builder_frame.hpp"
#include "print/pdf/canvas.hpp"
#include "print/workbook.hpp"

namespace pos::print {

struct AgreementRow {
  std::string label;
  std::string value;
};

struct PartyCard {
  std::string title;  // the party's role
  std::vector<AgreementRow> rows;
};

struct TermsPart {
  std::string title;  // may be empty
  std::vector<std::string> clauses;
};

struct DvClause {
  std::string text;
  bool english = false;  // English text among the Dhivehi terms, drawn like an English clause
};

struct DvTermsPart {
  std::string title;  // Dhivehi, may be empty
  std::vector<DvClause> clauses;
};

struct AgreementSignature {
  std::string name;
  std::string signed_at;  // already formatted for print
  std::vector<std::string> audit;
};

struct AgreementSigner {
  std::string role;
  std::optional<AgreementSignature> signature;  // none while the party has not signed
  std::optional<std::string> picture;           // the handwritten signature, encoded
  bool with_stamp = false;
};

struct SignerIdentity {
  std::string name;  // may be empty
  std::string role;
  std::optional<std::string> front;  // encoded photographs of the identity document
  std::optional<std::string> back;
};

struct AgreementPaper {
  std::string title;
  std::string pdf_title;
  std::string reference_label;  // empty: "Plan"
  std::string reference;
  std::string date;
  PartyContact business;
  std::optional<std::string> logo;
  std::optional<std::string> accent;
  std::string intro;
  std::vector<PartyCard> parties;
  std::optional<std::string> parties_note;
  std::string purchase_title;  // empty: "Payment terms & purchase summary"
  std::vector<AgreementRow> purchase;
  std::vector<TermsPart> terms;
  std::optional<std::string> terms_dv_intro;  // present: the Dhivehi terms are drawn
  std::vector<DvTermsPart> terms_dv;
  bool terms_dv_labelled = false;
  std::vector<AgreementSigner> signers;
  std::optional<std::string> stamp;
  std::vector<ReportTable> schedules;
  std::string currency;
  std::optional<std::string> closing_note;
  std::vector<SignerIdentity> identities;
  std::string identities_title;  // empty: "Signatory identification"
  std::optional<std::string> verification_code;
};

// The agreement PDF, or "font: ..." / "pdf: ..." when the faces or the writer fail. Pictures that
// are missing or do not decode are left out (with a log line).
std::expected<std::string, std::string> agreement_pdf(AgreementPaper paper, const PdfBuilderIo& io = {});

// The whole agreement from the top of the canvas's first page, footers included.
void draw_agreement(PdfCanvas& canvas, const AgreementPaper& paper);

// A decoded picture reduced to at most 900 x 426 px, and the size it takes inside a box.
struct PreparedPicture {
  RgbImage image;
  float width = 0, height = 0;  // mm
};
// Fits the picture in box_width x box_height mm keeping its aspect (each side at least 1 mm);
// none when the bytes are missing, empty or do not decode.
std::optional<PreparedPicture> prepare_picture(const std::optional<std::string>& bytes, float box_width,
                                               float box_height);

// The numbered section heading: an accent bar, then "{number}   {TITLE}" in Bold 10 pt.
void draw_agreement_heading(PdfCanvas& canvas, std::string_view number, std::string_view title);
// One English clause: "1. Heading: body" prints the heading on its own line in SemiBold.
void draw_agreement_clause(PdfCanvas& canvas, std::string_view clause);
// Section 4 with one card per signer, two to a row.
void draw_execution_section(PdfCanvas& canvas, const AgreementPaper& paper);
// From a new page: the identity photographs of the signatories, three blocks to a page.
void draw_identity_pages(PdfCanvas& canvas, const AgreementPaper& paper);

}  // namespace pos::print
