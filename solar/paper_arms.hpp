#pragma once
// The bridge's paper operations: each reads its request into one record and hands it, unchanged,
// to its document builder, whose PDF bytes (or error sentence) are the answer. A builder not in
// this build leaves its operation answering the "not available" sentence after a good reading,
// so a bad request is still told apart from a missing paper.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/bridge.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/drawing_sheets.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/equipment_specs.hpp"
#include "solar/records/paper_requests.hpp"
#include "solar/records/project_pack.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/resolved_rows.hpp"
#include "solar/records/sheet_meta.hpp"
#include "solar/records/string_design.hpp"
#include "solar/records/utility_requests.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

// Every field defaulted: "{}" reads. `resolved` absent or null is none, [] an empty list.
struct BomPdfRequest {
  ProjectSheetMeta meta;
  PanelSummaryInput panel;
  std::optional<BatterySummaryInput> battery;
  std::vector<ProjectBlockInput> blocks;
  std::uint64_t panel_count = 0;  // "panelCount"
  DesignResult design;
  std::optional<std::vector<ResolvedRow>> resolved;

  bool operator==(const BomPdfRequest&) const = default;
  static const RecordReader<BomPdfRequest>& json_reader();  // "struct BomPdfRequest"
};

struct YieldPdfRequest {
  ProjectSheetMeta meta;
  double kwp = 0;
  DesignResult design;
  std::vector<BosLine> bos;
  YieldResult yield_result = ProjectPdfRequest::default_pack_yield_result();  // "yieldResult"
  std::string currency;
  bool zero_export = false;  // "zeroExport"

  bool operator==(const YieldPdfRequest&) const = default;
  static const RecordReader<YieldPdfRequest>& json_reader();  // "struct YieldPdfRequest"
};

// The edited package of the net-metering application: STELCO when no utility is named.
struct NetMeteringBundleRequest {
  ElectricUtility utility = ElectricUtility::stelco;
  std::map<std::string, std::string> values;
  bool without_engineer = false;  // "withoutEngineer"
  std::vector<BundleAttachment> attachments;

  bool operator==(const NetMeteringBundleRequest&) const = default;
  static const RecordReader<NetMeteringBundleRequest>& json_reader();  // "struct NetMeteringBundleRequest"
};

// The quota letter's lines in their array order (utility first); texts refuse null.
const RecordReader<QuotaRequestValues>& quota_request_values_reader();

// `op` is the operation served, for the failure's wording.
std::expected<BomPdfRequest, JsonError> read_bom_pdf_request(const Json& value, std::string_view op);
std::expected<YieldPdfRequest, JsonError> read_yield_pdf_request(const Json& value, std::string_view op);
std::expected<QuotaRequestValues, JsonError> read_quota_request_values(const Json& value, std::string_view op);
std::expected<NetMeteringBundleRequest, JsonError> read_net_metering_bundle_request(const Json& value,
                                                                                   std::string_view op);

// A builder's PDF bytes, or its sentence for the user.
using SolarPaper = std::expected<std::string, std::string>;

// The document builders the paper operations hand their records to; an empty one is a paper not
// in this build.
struct SolarPaperBuilders {
  std::function<SolarPaper(BomPdfRequest)> bom_pdf;
  std::function<SolarPaper(YieldPdfRequest)> yield_pdf;
  std::function<SolarPaper(ProjectPdfRequest)> project_pdf;
  std::function<SolarPaper(QuotaRequestValues)> quota_letter;
  std::function<SolarPaper(ElectricUtility, std::map<std::string, std::string>, bool)> net_metering;
  std::function<SolarPaper(ProposalPdfRequest)> proposal_pdf;
  std::function<SolarPaper(DrawingsPdfRequest)> drawings_pdf;
  std::function<SolarPaper(DrawingsPdfRequest)> elevations_pdf;
  std::function<SolarPaper(SolarSupplyAgreementRequest)> supply_agreement;
  std::function<SolarPaper(NetMeteringBundleRequest)> net_metering_bundle;
};

// The builders of this build.
const SolarPaperBuilders& solar_paper_builders();

// Test seam: other builders for the life of this object (one at a time, set before the calls
// it serves and not while calls run).
class ScopedSolarPaperBuilders {
 public:
  explicit ScopedSolarPaperBuilders(SolarPaperBuilders builders);
  ~ScopedSolarPaperBuilders();
  ScopedSolarPaperBuilders(const ScopedSolarPaperBuilders&) = delete;
  ScopedSolarPaperBuilders& operator=(const ScopedSolarPaperBuilders&) = delete;

 private:
  SolarPaperBuilders builders_;
  const SolarPaperBuilders* previous_;
};

// The arms of the dispatch table.
SolarOutcome solar_bom_pdf_arm(std::string_view op, Json request);
SolarOutcome solar_yield_pdf_arm(std::string_view op, Json request);
SolarOutcome solar_project_pdf_arm(std::string_view op, Json request);
SolarOutcome solar_quota_letter_arm(std::string_view op, Json request);
SolarOutcome solar_net_metering_arm(std::string_view op, Json request);
SolarOutcome solar_proposal_pdf_arm(std::string_view op, Json request);
SolarOutcome solar_drawings_pdf_arm(std::string_view op, Json request);
SolarOutcome solar_elevations_pdf_arm(std::string_view op, Json request);
SolarOutcome solar_supply_agreement_arm(std::string_view op, Json request);
SolarOutcome solar_net_metering_bundle_arm(std::string_view op, Json request);

}  // namespace pos::solar
