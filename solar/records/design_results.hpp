#pragma once
// The results of the design-side calculations of the solar bridge, each written straight to
// compact JSON text: a whole project computed (ComputedProject), the string design of one array,
// the yield of a system, the candidate systems of a plan, the package that best fits a wanted
// size (PackageMatch), the outline of a proposal (ProposalSummary), a pasted datasheet read
// (MaterialImport) and a quotation compared with its design (QuotationCheck). Members come in the
// order of each record's declaration, none is left out, an absent value is null. Writing cannot
// fail.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "solar/records/result_members.hpp"

namespace pos::solar {

struct ComputedBattery {
  MaterialRef material;
  std::uint64_t count = 0;
  double kwh = 0;  // the whole bank

  bool operator==(const ComputedBattery&) const = default;
};

struct ComputedProject {
  MaterialRef panel;
  MaterialRef inverter;  // of the first computed block
  std::optional<ComputedBattery> battery;
  PanelSpec panel_spec;        // "panelSpec"
  InverterSpec inverter_spec;  // "inverterSpec", of the first computed block
  DesignResult design;         // of the first computed block
  std::vector<BosLine> bos;    // of the first computed block
  std::vector<ComputedBlock> blocks;
  std::vector<std::string> warnings;
  YieldResult yield_result;  // "yieldResult"
  double kwp = 0;
  SiteConditions site;
  Runs runs;

  bool operator==(const ComputedProject&) const = default;
};

struct PackageMatch {
  SystemPackage best;
  double difference = 0;                 // best's kW less the wanted size
  std::optional<SystemPackage> smaller;  // the next below best in size, none when best is the smallest
  std::optional<SystemPackage> larger;
  bool capped_to_single_phase = false;  // "cappedToSinglePhase"

  bool operator==(const PackageMatch&) const = default;
};

struct ProposalSummarySystem {
  double kwp = 0;
  std::uint64_t panel_count = 0;                      // "panelCount"
  std::string panel_label;                            // "panelLabel"
  std::string inverter_label;                         // "inverterLabel"
  double inverter_kw = 0;                             // "inverterKw"
  std::string phase;                                  // as the proposal states it
  double battery_kwh = 0;                             // "batteryKwh"
  SystemType system_type = SystemType::net_metering;  // "systemType"
  double roof_m2 = 0;                                 // "roofM2"
  std::vector<SldStringNode> strings;

  bool operator==(const ProposalSummarySystem&) const = default;
};

struct ProposalSummary {
  std::string reference;
  std::string project_name;   // "projectName"
  std::string customer_name;  // "customerName"
  ProposalSummarySystem system;
  SiteSummary site;
  BillSummary bill;
  YieldResult yield_result;          // "yieldResult"
  std::uint64_t capacity_rooms = 0;  // "capacityRooms"
  std::optional<double> cash_total;  // "cashTotal"
  std::string currency;

  bool operator==(const ProposalSummary&) const = default;
};

struct MaterialImport {
  ComponentKind kind = ComponentKind::other;
  Json spec = Json::object();        // the values found, under the spec keys of that kind
  std::vector<std::string> matched;  // the keys of `spec`, in byte order

  bool operator==(const MaterialImport&) const = default;
};

struct QuotationCheck {
  std::string kind;  // "same", "apply" or "replace"
  std::vector<std::string> differences;

  bool operator==(const QuotationCheck&) const = default;
};

// "null" when there is no result.
std::string write_computed_project_json(const std::optional<ComputedProject>& project);
std::string write_design_result_text(const DesignResult& design);
std::string write_yield_text(const YieldResult& result);
// "[" the options in list order "]"; "[]" for none.
std::string write_design_options_text(const std::vector<DesignOption>& options);
std::string write_package_match_json(const std::optional<PackageMatch>& match);
std::string write_proposal_summary_json(const std::optional<ProposalSummary>& summary);
std::string write_material_import_json(const MaterialImport& import);
std::string write_quotation_check_json(const QuotationCheck& check);

}  // namespace pos::solar
