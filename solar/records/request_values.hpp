#pragma once
// Bill readings, the household questionnaire and the members of the design, yield and sizing
// requests and of the parts-list rows as JSON values. An absent member is null, never left out,
// and an empty list is [] (not the same as none); a tracker entry is written in the form it came
// in (the pair as [strings, panelsPerString], the object with both names).
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solar/records/bill_reading.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/equipment_classes.hpp"
#include "solar/records/home_inputs.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/project_pack.hpp"
#include "solar/records/resolved_rows.hpp"
#include "solar/records/site_inputs.hpp"
#include "solar/records/value_members.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

Json write_bill_reading(const BillReading& bill);
Json write_home_inputs(const HomeInputs& home);

void write_home_field(ValueRecordWriter& into, const std::optional<HomeInputs>& home);                 // "home"
void write_meter_readings(ValueRecordWriter& into, const std::optional<MeterReadings>& readings);     // "meterReadings"
void write_ac_units(ValueRecordWriter& into, const std::optional<std::vector<AcUnit>>& units);        // "acUnits"
void write_optional_losses(ValueRecordWriter& into, const std::optional<LossBreakdown>& losses);      // "losses"
void write_on_site_constraint(ValueRecordWriter& into, const std::optional<OnSiteConstraint>& limits);  // "onSite"
void write_manual_trackers(ValueRecordWriter& into,
                           const std::optional<std::vector<TrackerEntry>>& trackers);  // "manualTrackers"
void write_site_conditions(ValueRecordWriter& into, const std::optional<SiteConditions>& site);       // "site"
void write_panel_choices(ValueRecordWriter& into, const std::optional<std::vector<PanelClass>>& choices);
void write_battery_choices(ValueRecordWriter& into, const std::optional<std::vector<BatteryClass>>& choices);
void write_inverter_choices(ValueRecordWriter& into, const std::optional<std::vector<InverterClass>>& choices);
void write_battery_summary_input(ValueRecordWriter& into, const std::optional<BatterySummaryInput>& battery);  // "battery"
void write_bom_components(ValueRecordWriter& into,
                          const std::optional<std::vector<BomComponent>>& components);  // "components"
void write_bom_needs(ValueRecordWriter& into, const std::optional<BomNeeds>& needs);    // "needs"
void write_material_field(ValueRecordWriter& into, const std::optional<SolarMaterial>& material);  // "material"
void write_resolved_field(ValueRecordWriter& into, const std::optional<std::vector<ResolvedRow>>& rows);  // "resolved"
// "business", "invoice" or "products" of the supply agreement request.
void write_json_object_field(ValueRecordWriter& into, std::string_view key, const std::map<std::string, Json>& object);

}  // namespace pos::solar
