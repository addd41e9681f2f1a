/*
 * Declares how the JSON of three paper requests becomes typed records, and reads each one by its
 * declaration. Each json_reader lists the members of its record once and hands out that one
 * reader; the matching read function gives it to read_request together with the operation's name
 * and the caller's context. Nested records go through readers of their own, wrapped in
 * read_on_its_own, while plain texts go straight to their fields.
 */
#include "solar/records/paper_requests.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/record_lists.hpp"
#include "solar/records/request.hpp"

namespace pos::solar {

// `required` does not make a key compulsory here: with defaulted_as_whole a key left out takes the
// field's default. The order of the calls is also the order of the array form, so moving a line
// changes what an array request means while object requests still read the same.
const RecordReader<ProposalPdfRequest>& ProposalPdfRequest::json_reader() {
  using P = ProposalPdfRequest;
  static const auto reader =
      RecordReader<P>("ProposalPdfRequest")
          .required("proposal", &P::proposal, read_on_its_own(&proposal::read_proposal_doc))
          .required("projectId", &P::project_id)
          .required("code", &P::code)
          .required("logo", &P::logo)
          .required("accent", &P::accent)
          .required("quotationNumber", &P::quotation_number)
          .required("included", &P::included, read_on_its_own(&proposal::read_proposal_included_list))
          .required("drawings", &P::drawings, read_on_its_own(&read_proposal_drawing_input_list))
          .defaulted_as_whole()
          .keep_last_repeat();
  return reader;
}

// In the array form `[meta]` alone reads with no drawings, and a third element is refused.
const RecordReader<DrawingsPdfRequest>& DrawingsPdfRequest::json_reader() {
  using D = DrawingsPdfRequest;
  static const auto reader =
      RecordReader<D>("DrawingsPdfRequest")
          .required("meta", &D::meta, read_on_its_own(&read_project_sheet_meta))
          .required("drawings", &D::drawings, read_on_its_own(&read_project_drawing_sheet_input_list))
          .defaulted_as_whole()
          .keep_last_repeat();
  return reader;
}

// The three maps share one type, so exchanging two of their lines would still compile and would
// silently swap them in array requests.
const RecordReader<SolarSupplyAgreementRequest>& SolarSupplyAgreementRequest::json_reader() {
  using S = SolarSupplyAgreementRequest;
  static const auto reader = RecordReader<S>("SolarSupplyAgreementRequest")
                                 .required("business", &S::business, &read_json_map)
                                 .required("invoice", &S::invoice, &read_json_map)
                                 .required("products", &S::products, &read_json_map)
                                 .required("marks", &S::marks, read_on_its_own(&read_mark_input_list))
                                 .required("supplier", &S::supplier, read_on_its_own(&read_supplier_input))
                                 .required("today", &S::today)
                                 .required("logo", &S::logo)
                                 .required("verificationCode", &S::verification_code)
                                 .required("combinerPng", &S::combiner_png)
                                 .required("acProtectionPng", &S::ac_protection_png)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

std::expected<ProposalPdfRequest, JsonError> read_proposal_pdf_request(const Json& value, std::string_view op,
                                                                       const ReadContext& ctx) {
  return read_request(op, value, ProposalPdfRequest::json_reader(), ctx);
}

// Two operations share this reader, so the name must come from the caller: with `op`
// "solar_elevations_pdf" the failure begins "Invalid solar_elevations_pdf request:".
std::expected<DrawingsPdfRequest, JsonError> read_drawings_pdf_request(const Json& value, std::string_view op,
                                                                       const ReadContext& ctx) {
  return read_request(op, value, DrawingsPdfRequest::json_reader(), ctx);
}

std::expected<SolarSupplyAgreementRequest, JsonError> read_solar_supply_agreement_request(
    const Json& value, std::string_view op, const ReadContext& ctx) {
  return read_request(op, value, SolarSupplyAgreementRequest::json_reader(), ctx);
}

}  // namespace pos::solar
