/*
 * Serves the paper operations: an arm reads its JSON into a typed record, and hand_to_builder
 * passes that record to one entry of a table of document builders. The table is reached through
 * one atomic pointer, which starts at the built-in table and which ScopedSolarPaperBuilders swaps
 * for its own lifetime. Because the table is looked up only after a successful read, a malformed
 * request fails the same way whether or not its paper has a builder. Simple arms share paper_arm;
 * those whose reader or builder has another shape call solar_with_request themselves.
 */
#include "solar/paper_arms.hpp"

#include <atomic>
#include <utility>

#include <nlohmann/json.hpp>

#include "solar/pdf/drawing_papers.hpp"
#include "solar/pdf/net_metering.hpp"
#include "solar/pdf/net_metering_bundle.hpp"
#include "solar/pdf/project_pack_pdf.hpp"
#include "solar/pdf/proposal_pdf.hpp"
#include "solar/pdf/quota_letter.hpp"
#include "solar/pdf/sheet_documents.hpp"
#include "solar/pdf/supply_agreement_pdf.hpp"
#include "solar/records/record_lists.hpp"
#include "solar/records/request.hpp"

namespace pos::solar {

// The fields are listed as required, yet defaulted_as_whole lets a missing one keep the value the
// struct gives it, so an empty object reads as a record with panel_count 0 and no battery. Key
// names are the JSON spelling and differ from the members, as with panelCount and panel_count. A
// new field needs both a member with a default and a line here.
const RecordReader<BomPdfRequest>& BomPdfRequest::json_reader() {
  using R = BomPdfRequest;
  static const auto reader = RecordReader<R>("BomPdfRequest")
                                 .required("meta", &R::meta, read_on_its_own(&read_project_sheet_meta))
                                 .required("panel", &R::panel, read_on_its_own(&read_panel_summary_input))
                                 .required("battery", &R::battery, read_on_its_own(&read_battery_summary_input))
                                 .required("blocks", &R::blocks, read_on_its_own(&read_project_block_input))
                                 .required("panelCount", &R::panel_count, &read_usize)
                                 .required("design", &R::design, read_on_its_own(&read_design_result))
                                 .required("resolved", &R::resolved, read_on_its_own(&read_resolved_row))
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

// A missing yieldResult does not become a blank result: it keeps the struct's initializer, which
// is the same default the project pack uses. Missing kwp and currency stay 0 and empty.
const RecordReader<YieldPdfRequest>& YieldPdfRequest::json_reader() {
  using R = YieldPdfRequest;
  static const auto reader = RecordReader<R>("YieldPdfRequest")
                                 .required("meta", &R::meta, read_on_its_own(&read_project_sheet_meta))
                                 .required("kwp", &R::kwp)
                                 .required("design", &R::design, read_on_its_own(&read_design_result))
                                 .required("bos", &R::bos, read_on_its_own(&read_bos_line_list))
                                 .required("yieldResult", &R::yield_result, read_on_its_own(&read_yield_result))
                                 .required("currency", &R::currency)
                                 .required("zeroExport", &R::zero_export)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

// An absent utility keeps the struct's STELCO, but the reader is not wrapped in or_null as it is
// in the quota letter's record, where a null utility is accepted.
const RecordReader<NetMeteringBundleRequest>& NetMeteringBundleRequest::json_reader() {
  using R = NetMeteringBundleRequest;
  static const auto reader =
      RecordReader<R>("NetMeteringBundleRequest")
          .required("utility", &R::utility, &read_electric_utility)
          .required("values", &R::values, read_on_its_own(&read_text_map))
          .required("withoutEngineer", &R::without_engineer)
          .required("attachments", &R::attachments, read_on_its_own(&read_bundle_attachment_list))
          .defaulted_as_whole()
          .keep_last_repeat();
  return reader;
}

const RecordReader<QuotaRequestValues>& quota_request_values_reader() {
  using Q = QuotaRequestValues;
  // Only the utility is wrapped in or_null; the text lines are read plainly. The order of the
  // calls is the order of the letter's lines when they come as an array, so a line inserted in the
  // middle shifts the ones after it.
  static const auto reader = RecordReader<Q>("QuotaRequestValues")
                                 .required("utility", &Q::utility, or_null<ElectricUtility>(&read_electric_utility))
                                 .required("addressee", &Q::addressee)
                                 .required("address", &Q::address)
                                 .required("island", &Q::island)
                                 .required("meterNumber", &Q::meter_number)
                                 .required("subscriptionNumber", &Q::subscription_number)
                                 .required("phone", &Q::phone)
                                 .required("name", &Q::name)
                                 .required("date", &Q::date)
                                 .required("salutation", &Q::salutation)
                                 .required("officeName", &Q::office_name)
                                 .required("officeIsland", &Q::office_island)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

// Takes the value first and the operation second, the reverse of read_request. paper_arm calls its
// reader as read(request, op), so these wrappers must keep this order.
std::expected<BomPdfRequest, JsonError> read_bom_pdf_request(const Json& value, std::string_view op) {
  return read_request(op, value, BomPdfRequest::json_reader());
}
std::expected<YieldPdfRequest, JsonError> read_yield_pdf_request(const Json& value, std::string_view op) {
  return read_request(op, value, YieldPdfRequest::json_reader());
}
std::expected<QuotaRequestValues, JsonError> read_quota_request_values(const Json& value, std::string_view op) {
  return read_request(op, value, quota_request_values_reader());
}
std::expected<NetMeteringBundleRequest, JsonError> read_net_metering_bundle_request(const Json& value,
                                                                                   std::string_view op) {
  return read_request(op, value, NetMeteringBundleRequest::json_reader());
}

namespace {

// The document builders of this build; each further one lands with its paper.
const SolarPaperBuilders kBuiltPapers{
    .bom_pdf = [](BomPdfRequest request) -> SolarPaper { return bom_document(request); },
    .yield_pdf = [](YieldPdfRequest request) -> SolarPaper { return yield_report_document(request); },
    .project_pdf = [](ProjectPdfRequest request) -> SolarPaper { return project_pack_pdf(request); },
    .quota_letter = [](QuotaRequestValues request) -> SolarPaper { return quota_letter_pdf(request); },
    .net_metering = [](ElectricUtility utility, std::map<std::string, std::string> values, bool without_engineer)
        -> SolarPaper { return net_metering_application_pdf(utility, values, without_engineer); },
    .proposal_pdf = [](ProposalPdfRequest request) -> SolarPaper { return proposal_pdf(request); },
    .drawings_pdf = [](DrawingsPdfRequest request) -> SolarPaper { return drawings_pdf(request); },
    .elevations_pdf = [](DrawingsPdfRequest request) -> SolarPaper { return elevations_pdf(request); },
    .supply_agreement = [](SolarSupplyAgreementRequest request) -> SolarPaper { return supply_agreement_pdf(request); },
    .net_metering_bundle = [](NetMeteringBundleRequest request) -> SolarPaper { return net_metering_bundle_pdf(request); },
};
// Holds an address, not a copy. The built-in table has static storage and so outlives the calls; a
// table swapped in lives inside its ScopedSolarPaperBuilders object and is valid only as long as
// that object.
std::atomic<const SolarPaperBuilders*> g_paper_builders{&kBuiltPapers};

// The builder's bytes or sentence as the answer; no builder: the "not available" sentence.
template <class Builder, class... Args>
SolarOutcome hand_to_builder(std::string_view op, const Builder& builder, Args&&... args) {
  // An empty std::function tests false, and calling it would throw std::bad_function_call, so this
  // test has to come before the call.
  if (!builder) return solar_error(solar_operation_unavailable(op));
  // Perfect forwarding lets a moved record travel into the builder's by-value parameter without a
  // copy, which matters for records that carry attachments.
  auto paper = builder(std::forward<Args>(args)...);
  // The builder's failure is already a sentence for the user and is passed on unchanged; only past
  // this line does paper hold bytes.
  if (!paper) return solar_error(std::move(paper.error()));
  return solar_answer(std::move(*paper));
}

// Reads the request, then hands the record over, given up.
template <class Read, class Member>
SolarOutcome paper_arm(std::string_view op, const Json& request, Read read, Member member) {
  // member is a pointer to a field of the table and is applied inside the lambda, so the table in
  // force at that moment is used, a swapped one included. The lambda holds op and member by
  // reference and therefore must run before this function returns.
  return solar_with_request(read(request, op),
                            [&](auto record) { return hand_to_builder(op, solar_paper_builders().*member, std::move(record)); });
}

}  // namespace

// The acquire load pairs with the exchange and the release store below: a thread that sees a new
// address also sees the finished table behind it. The reference should be used at once and not
// kept, since a swapped table goes away with its owner.
const SolarPaperBuilders& solar_paper_builders() { return *g_paper_builders.load(std::memory_order_acquire); }

// Members are initialized in declaration order, so builders_ is complete before its address is
// published by the exchange. Declaring previous_ first would expose a table not yet constructed.
// The exchange stores the new address and fetches the old one in a single step.
ScopedSolarPaperBuilders::ScopedSolarPaperBuilders(SolarPaperBuilders builders)
    : builders_(std::move(builders)), previous_(g_paper_builders.exchange(&builders_, std::memory_order_acq_rel)) {}

// The old address goes back in the destructor's body, before builders_ is destroyed. Objects must
// end in the reverse order of their creation: if A is made, then B, and A ends first, B would
// later restore the address of A's dead table.
ScopedSolarPaperBuilders::~ScopedSolarPaperBuilders() { g_paper_builders.store(previous_, std::memory_order_release); }

// The reader's record type and the builder's parameter must agree; a mismatched pair is refused by
// the compiler when paper_arm is instantiated.
SolarOutcome solar_bom_pdf_arm(std::string_view op, Json request) {
  return paper_arm(op, request, &read_bom_pdf_request, &SolarPaperBuilders::bom_pdf);
}
SolarOutcome solar_yield_pdf_arm(std::string_view op, Json request) {
  return paper_arm(op, request, &read_yield_pdf_request, &SolarPaperBuilders::yield_pdf);
}
SolarOutcome solar_project_pdf_arm(std::string_view op, Json request) {
  // The pack's pictures and datasheets are megabytes: moved out of the request, not copied.
  return solar_with_request(read_project_pdf_request(std::move(request), op), [&](ProjectPdfRequest record) {
    // The record is this lambda's own, so moving it on carries the pictures through to the builder
    // without a copy.
    return hand_to_builder(op, solar_paper_builders().project_pdf, std::move(record));
  });
}
SolarOutcome solar_quota_letter_arm(std::string_view op, Json request) {
  return paper_arm(op, request, &read_quota_request_values, &SolarPaperBuilders::quota_letter);
}
// This builder takes three arguments instead of a record, so paper_arm does not fit. Only the map
// is moved; the utility and the flag are plain values, and moving one member leaves the others
// intact.
SolarOutcome solar_net_metering_arm(std::string_view op, Json request) {
  return solar_with_request(read_net_metering_form_req(request, op), [&](NetMeteringFormReq record) {
    return hand_to_builder(op, solar_paper_builders().net_metering, record.utility, std::move(record.values),
                           record.without_engineer);
  });
}
SolarOutcome solar_proposal_pdf_arm(std::string_view op, Json request) {
  return solar_with_request(read_proposal_pdf_request(request, op), [&](ProposalPdfRequest record) {
    return hand_to_builder(op, solar_paper_builders().proposal_pdf, std::move(record));
  });
}
SolarOutcome solar_drawings_pdf_arm(std::string_view op, Json request) {
  return solar_with_request(read_drawings_pdf_request(request, op), [&](DrawingsPdfRequest record) {
    return hand_to_builder(op, solar_paper_builders().drawings_pdf, std::move(record));
  });
}
// Reads the same record as the drawings arm and differs only in the builder chosen, so a change to
// that record's reading affects both papers.
SolarOutcome solar_elevations_pdf_arm(std::string_view op, Json request) {
  return solar_with_request(read_drawings_pdf_request(request, op), [&](DrawingsPdfRequest record) {
    return hand_to_builder(op, solar_paper_builders().elevations_pdf, std::move(record));
  });
}
SolarOutcome solar_supply_agreement_arm(std::string_view op, Json request) {
  return solar_with_request(read_solar_supply_agreement_request(request, op), [&](SolarSupplyAgreementRequest record) {
    return hand_to_builder(op, solar_paper_builders().supply_agreement, std::move(record));
  });
}
// The record holds the attachments, and paper_arm moves it into the builder, though the reader
// itself works from a request it does not consume.
SolarOutcome solar_net_metering_bundle_arm(std::string_view op, Json request) {
  return paper_arm(op, request, &read_net_metering_bundle_request, &SolarPaperBuilders::net_metering_bundle);
}

}  // namespace pos::solar
