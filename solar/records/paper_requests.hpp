#pragma once
// The requests of the solar papers that the front end composes whole: the customer's PV proposal
// ("solar_proposal_pdf", ProposalPdfRequest), the drawing and the elevation sheets of a project
// ("solar_drawings_pdf" and "solar_elevations_pdf", both DrawingsPdfRequest) and the supply
// agreement with its annex ("solar_supply_agreement", SolarSupplyAgreementRequest). Every field
// may be left out: {} and [] read, and an array longer than the record fails with "fewer elements
// in array". A request that does not read fails its operation with "Invalid {op} request:
// {error}"; one that reads goes to its paper unchanged. Pictures stay base64 text as they came:
// only the papers decode them. A key the text repeats keeps its last value.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/drawing_sheets.hpp"
#include "solar/records/marks.hpp"
#include "solar/records/proposal_doc.hpp"
#include "solar/records/sheet_meta.hpp"

namespace pos::solar {

// Eight fields in this order. The five texts take null as none; `included` too; `proposal` and
// `drawings` refuse null ("struct ProposalDoc", "a sequence").
struct ProposalPdfRequest {
  proposal::ProposalDoc proposal;
  std::optional<std::string> project_id;  // "projectId"
  std::optional<std::string> code;
  std::optional<std::string> logo;    // blank counts as no logo, for the paper to decide
  std::optional<std::string> accent;  // unchecked here; the paper falls back on a bad colour
  std::optional<std::string> quotation_number;  // "quotationNumber"
  std::optional<proposal::ProposalIncludedList> included;
  std::vector<ProposalDrawingInput> drawings;

  bool operator==(const ProposalPdfRequest&) const = default;
  static const RecordReader<ProposalPdfRequest>& json_reader();  // "struct ProposalPdfRequest"
};

// The sheets of both drawing papers; null is refused for both fields.
struct DrawingsPdfRequest {
  ProjectSheetMeta meta;
  std::vector<ProjectDrawingSheetInput> drawings;

  bool operator==(const DrawingsPdfRequest&) const = default;
  static const RecordReader<DrawingsPdfRequest>& json_reader();  // "struct DrawingsPdfRequest"
};

// Ten fields in this order. The three maps are JSON objects kept member for member as they came
// (any value, unknown keys included); the paper picks what it knows from them.
struct SolarSupplyAgreementRequest {
  std::map<std::string, Json> business;
  std::map<std::string, Json> invoice;
  std::map<std::string, Json> products;  // an object, not a list
  std::vector<MarkInput> marks;
  SupplierInput supplier;
  std::string today;  // display text; null refused
  std::optional<std::string> logo;
  std::optional<std::string> verification_code;  // "verificationCode"
  std::optional<std::string> combiner_png;        // "combinerPng"
  std::optional<std::string> ac_protection_png;   // "acProtectionPng"

  bool operator==(const SolarSupplyAgreementRequest&) const = default;
  static const RecordReader<SolarSupplyAgreementRequest>& json_reader();
};

// `op` is the operation served, for the failure's wording.
std::expected<ProposalPdfRequest, JsonError> read_proposal_pdf_request(const Json& value, std::string_view op,
                                                                       const ReadContext& ctx = {});
// For "solar_drawings_pdf" and "solar_elevations_pdf" alike.
std::expected<DrawingsPdfRequest, JsonError> read_drawings_pdf_request(const Json& value, std::string_view op,
                                                                       const ReadContext& ctx = {});
std::expected<SolarSupplyAgreementRequest, JsonError> read_solar_supply_agreement_request(
    const Json& value, std::string_view op, const ReadContext& ctx = {});

}  // namespace pos::solar
