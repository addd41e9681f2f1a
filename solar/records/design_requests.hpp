#pragma once
// The requests of the solar bridge that carry designs and projects: one array to design
// ("solar_design_array", DesignArrayReq), the size figures of several projects
// ("solar_projects_sizes", ManyDesignsReq) and a proposal to build for one project
// ("solar_build_proposal", BuildProposalReq). A request that does not read fails its operation
// with "Invalid {op} request: {error}". A key the text repeats keeps its last value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/equipment_specs.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/site_inputs.hpp"
#include "solar/records/solar_project.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar {

// The array form is exactly five elements, the last two possibly null.
struct DesignArrayReq {
  PanelSpec panel;                     // required
  InverterSpec inverter;               // required
  std::uint64_t panel_count = 0;       // "panelCount", required, a whole number ("usize")
  std::optional<SiteConditions> site;  // none: the operation's 18, 70 and 5.6
  // "manualTrackers": none lets the design lay the strings out; an empty list is a layout of no
  // trackers, not none.
  std::optional<std::vector<TrackerEntry>> manual_trackers;

  bool operator==(const DesignArrayReq&) const = default;
  static const RecordReader<DesignArrayReq>& json_reader();  // "struct DesignArrayReq", 5 elements
};

// {} and [] give two empty lists; null for either is refused.
struct ManyDesignsReq {
  std::vector<IdDesign> projects;
  std::vector<SolarMaterial> materials;

  bool operator==(const ManyDesignsReq&) const = default;
  static const RecordReader<ManyDesignsReq>& json_reader();  // "struct ManyDesignsReq"
};

// The array form is four or five elements: only `currency` may be left off.
struct BuildProposalReq {
  SolarProject project;  // required
  std::vector<SolarMaterial> materials;
  std::optional<std::string> customer_name;  // "customerName"
  std::optional<double> cash_total;          // "cashTotal"
  std::string currency = "MVR";              // null refused; not checked

  bool operator==(const BuildProposalReq&) const = default;
  static const RecordReader<BuildProposalReq>& json_reader();  // "struct BuildProposalReq", 5 elements
};

std::expected<DesignArrayReq, JsonError> read_design_array_req(std::string_view op, const Json& value,
                                                               const ReadContext& ctx = {});
std::expected<ManyDesignsReq, JsonError> read_many_designs_req(std::string_view op, const Json& value,
                                                               const ReadContext& ctx = {});
std::expected<BuildProposalReq, JsonError> read_build_proposal_req(std::string_view op, const Json& value,
                                                                   const ReadContext& ctx = {});

}  // namespace pos::solar
