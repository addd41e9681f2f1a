#pragma once
// A solar project and its design as JSON values, with every record the design holds: inverter
// blocks and tracker layouts, cable runs, the designed system, the sizing plan with its battery,
// discount, battery, net-metering state and the Ravelund link. Every member is written (an absent
// one as null, so "system": null for a design without a designed system); a member read under a
// second spelling is written under its own key ("label" of a combiner read from "name").
// read_solar_project and read_project_design read the values back as the same records.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "solar/records/project_design.hpp"
#include "solar/records/solar_project.hpp"
#include "solar/records/value_members.hpp"

namespace pos::solar {

Json write_project_design(const ProjectDesign& design);
Json write_solar_project(const SolarProject& project);
Json solar_system_value(const SolarSystem& system);
Json design_plan_value(const DesignPlan& plan);
Json net_metering_state_value(const NetMeteringState& state);

// The design's members, each null when absent.
void write_layout_override(ValueRecordWriter& into, const std::optional<LayoutOverride>& layout);     // "layout"
void write_runs(ValueRecordWriter& into, const std::optional<Runs>& runs);                           // "runs"
void write_solar_system(ValueRecordWriter& into, const std::optional<SolarSystem>& system);          // "system"
void write_design_inverters(ValueRecordWriter& into,
                            const std::optional<std::vector<InverterBlock>>& blocks);               // "inverters"
void write_design_plan(ValueRecordWriter& into, const std::optional<DesignPlan>& plan);              // "plan"
void write_assignments(ValueRecordWriter& into,
                       const std::optional<std::map<std::string, std::string>>& assignments);        // "assignments"
void write_custom_prices(ValueRecordWriter& into,
                         const std::optional<std::map<std::string, double>>& prices);               // "customPrices"
void write_project_discount(ValueRecordWriter& into, const std::optional<ProjectDiscount>& discount);  // "discount"
void write_project_battery(ValueRecordWriter& into, const std::optional<ProjectBattery>& battery);     // "battery"
void write_net_metering_state(ValueRecordWriter& into, const std::optional<NetMeteringState>& state);  // "netMetering"
void write_bill_reading_field(ValueRecordWriter& into, const std::optional<BillReading>& bill);       // "billReading"
void write_ravelund_link(ValueRecordWriter& into, const std::optional<RavelundLink>& link);           // "ravelund"
void write_plan_field(ValueRecordWriter& into, const std::optional<PlanSnap>& plan);                  // "plan"
void write_battery_plan_snap(ValueRecordWriter& into, const std::optional<BatteryPlanSnap>& battery);  // "battery"
// A whole design as the member "design" of a request or result, null when there is none.
void write_design_field(ValueRecordWriter& into, const std::optional<ProjectDesign>& design);

}  // namespace pos::solar
