#pragma once
// ProjectDesign: the design of a solar project (its `design`, camelCase keys): the chosen
// materials and counts, the package it came from, plan, layout, runs and designed system, the
// inverter blocks, the parts-list choices and prices, discount, battery, net-metering state, the
// papers' data, the system type and the bill it is sized from.
//
// Every one of its 25 keys is lenient: null, and any value that does not convert, leaves the key
// absent, so a faulty key never fails the design. The design itself fails only when it is neither
// an object nor an array, or an array of more than 25 elements; as a project's `design` even that
// gives the empty design (read_design_member). Each key is read by the member reader named beside
// it, the same in the object and the array form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/bill_reading.hpp"
#include "solar/records/cable_runs.hpp"
#include "solar/records/design_plan.hpp"
#include "solar/records/designed_system.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/inverter_blocks.hpp"
#include "solar/records/net_metering.hpp"

namespace pos::solar {

struct ProjectDesign {
  std::optional<std::string> panel_material_id;              // read_lenient_optional_text
  std::optional<std::string> inverter_material_id;           // read_lenient_optional_text
  std::optional<std::uint64_t> panel_count;                  // read_lenient_integer_field
  std::optional<LayoutOverride> layout;                      // read_layout_override
  std::optional<Runs> runs;                                  // read_runs
  std::optional<std::string> package_variant_id;             // read_lenient_optional_text
  std::optional<std::string> package_label;                  // read_lenient_optional_text
  std::optional<SolarSystem> system;                         // read_solar_system
  std::optional<std::vector<InverterBlock>> inverters;       // read_inverter_blocks
  std::optional<DesignPlan> plan;                            // read_design_plan
  std::optional<std::map<std::string, std::string>> assignments;  // read_text_map_member
  std::optional<std::map<std::string, double>> custom_prices;     // read_price_map_member
  std::optional<ProjectDiscount> discount;                   // read_project_discount
  std::optional<ProjectBattery> battery;                     // read_project_battery
  std::optional<NetMeteringState> net_metering;              // read_net_metering_state
  std::optional<Json> quota_request;                         // read_json_member
  std::optional<Json> supply_agreement;                      // read_json_member
  std::optional<std::string> string_protection;              // read_lenient_optional_text
  std::optional<SystemType> system_type;                     // read_system_type_member
  std::optional<bool> y_connectors;                          // read_flag_member
  std::optional<BillReading> bill_reading;                   // read_bill_reading_member
  std::optional<std::string> category;                       // read_lenient_optional_text
  std::optional<std::string> battery_material_id;            // read_lenient_optional_text
  std::optional<std::uint64_t> battery_count;                // read_lenient_integer_field
  std::optional<RavelundLink> ravelund;                      // read_ravelund_link

  bool operator==(const ProjectDesign&) const = default;
  static const RecordReader<ProjectDesign>& json_reader();  // "struct ProjectDesign"
};

// "invalid type: {found}, expected struct ProjectDesign" for a value that is neither an object
// nor an array; "invalid length {L}, expected fewer elements in array" beyond 25 elements.
std::expected<ProjectDesign, JsonError> read_project_design(const Json& value, const ReadContext& ctx = {});

}  // namespace pos::solar
