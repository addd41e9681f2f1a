#pragma once
// The quota request letter from the customer's details: every line of the letter in Dhivehi, gaps
// filled with the utility's defaults (its name, its office, dots for a meter not yet known), laid
// out by the letter's page.
#include <expected>
#include <string>

#include "print/pdf/builder_frame.hpp"
#include "solar/pdf/quota_letter_page.hpp"
#include "solar/records/quote_results.hpp"

namespace pos::solar {

// The letter's lines for a request; no detail is required (an absent utility is STELCO).
QuotaLetterLines quota_letter_lines(const QuotaRequestValues& request);

// The letter's PDF; the page's "font: " or "pdf: " error unchanged.
std::expected<std::string, std::string> quota_letter_pdf(const QuotaRequestValues& request,
                                                         const print::PdfBuilderIo& io = {});

}  // namespace pos::solar
