/*
 * Turns the details of a quota request into the finished texts of a letter and hands them to the
 * page that sets them as a PDF. The composing step trims the typed details, converts the
 * customer's island to Thaana once, and reuses that result for the address block, the greeting and
 * the office's island. A blank detail either gets a fallback or leaves its text empty, which the
 * page then skips. The PDF call adds no rules of its own, so the lines can be composed without
 * drawing anything.
 */
#include "solar/pdf/quota_letter.hpp"

#include <fmt/format.h>

#include <string_view>

#include "core/util/text.hpp"
#include "solar/documents.hpp"
#include "solar/documents/utility_forms.hpp"

namespace pos::solar {
namespace {

constexpr std::string_view kUnknownMeter = "........";

// Exactly "female" in any letter case, nothing around it: the form sends the word as chosen.
bool feminine_salutation(std::string_view salutation) {
  constexpr std::string_view kFemale = "female";
  // Equal lengths are settled first, so the loop can index both texts by the same position.
  if (salutation.size() != kFemale.size()) return false;
  for (std::size_t i = 0; i < kFemale.size(); ++i) {
    const char c = salutation[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kFemale[i]) return false;
  }
  return true;
}

}  // namespace

QuotaLetterLines quota_letter_lines(const QuotaRequestValues& request) {
  const ElectricUtility utility = request.utility.value_or(ElectricUtility::stelco);
  const bool fenaka = utility == ElectricUtility::fenaka;
  // These views own no text, so whatever goes into the result is copied into a std::string before
  // returning.
  const std::string_view addressee = trim_ws(request.addressee);
  const std::string_view island = trim_ws(request.island);
  const std::string_view meter = trim_ws(request.meter_number);
  const std::string_view number = trim_ws(request.subscription_number);
  const std::string_view phone = trim_ws(request.phone);
  const std::string_view office = trim_ws(request.office_name);
  const std::string_view office_island = trim_ws(request.office_island);

  // A typed addressee replaces the utility's name in the greeting; the office line further down
  // has its own fallback.
  const std::string_view utility_name = !addressee.empty() ? addressee : utility_addressee_dhivehi(utility);
  const std::string island_thaana = island.empty() ? std::string() : to_thaana(island);

  QuotaLetterLines lines;
  lines.address = std::string(trim_ws(request.address));
  lines.island = island_thaana;
  // The converted island is tested, not the typed one, so the branch wording never appears around
  // an empty name.
  lines.manager = island_thaana.empty() ? fmt::format("{} މެނޭޖަރަށް،", utility_name)
                                        : fmt::format("{} {} ބްރާންޗް މެނޭޖަރަށް،", utility_name, island_thaana);
  lines.body = fmt::format(
      "އަޅުގަނޑު ނަމުގައި ރަޖިސްޓްރީކޮށްފައިވާ ނަންބަރު {} މީޓަރ އަށް ސޯލާރ ޕީވީ ސިސްޓަމެއް ގުޅަން ބޭނުންވާތީ، އެކަމަށް "
      "ހުއްދަ ދެވޭނެ އެންމެ މަތީ ކެޕޭސިޓީއަކީ ކޮބައިކަން އަންގަވާދެއްވުން އެދެމެވެ.",
      meter.empty() ? kUnknownMeter : meter);
  // Without a number the text stays empty, and the page then skips both the line and the space
  // below it.
  if (!number.empty())
    lines.number = fenaka ? fmt::format("ސަބްސްކްރިޕްޝަން ނަންބަރު: {}", number)
                          : fmt::format("އެކައުންޓް ނަންބަރު: {}", number);
  lines.date = dhivehi_date(trim_ws(request.date));
  lines.signature_label = feminine_salutation(request.salutation) ? "ޚާދިމަތުކުމް" : "ޚާދިމްކުމް";
  lines.name = std::string(trim_ws(request.name));
  if (!phone.empty()) lines.phone = fmt::format("ފޯނު: {}", phone);
  // The office keeps the island as typed: STELCO's office names read it in Latin letters.
  lines.office = !office.empty() ? std::string(office) : utility_name_dhivehi(utility, island);
  // A typed office island is kept as written; the customer's island is already in Thaana when it
  // stands in.
  lines.office_island = !office_island.empty() ? std::string(office_island) : island_thaana;
  return lines;
}

std::expected<std::string, std::string> quota_letter_pdf(const QuotaRequestValues& request,
                                                         const print::PdfBuilderIo& io) {
  return quota_request_letter_page(quota_letter_lines(request), io);
}

}  // namespace pos::solar
