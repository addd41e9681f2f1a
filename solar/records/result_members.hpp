#pragma once
// The member writers of the compact text of solar results, shared by the result writers of the
// bridge and the record writers (yield, string design, saving, candidate system, package). Each
// writes exactly one member, key and value, into the object being written (its CompactWriter,
// which knows whether a comma is due) and descends into nested records and lists; members come
// in the record's declaration order, never sorted. A free JSON value (a material's spec, a line's
// needs) is written as held: object members in byte order of their keys, integers as integers.
// An absent optional value is null; a member is never left out. Nothing here can fail.
//
// Also the records these writers take that the engine fills: a chosen material (MaterialRef),
// one computed inverter block (ComputedBlock), and the bill and site figures of a built proposal
// (BillSummary, SiteSummary).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/cable_runs.hpp"
#include "solar/records/compact_text.hpp"
#include "solar/records/design_outputs.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/equipment_specs.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/packages.hpp"
#include "solar/records/site_inputs.hpp"
#include "solar/records/string_design.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

// A material as the engine carries it: a catalogue id or a made-up one, the name shown and the
// datasheet values the specs are read from.
struct MaterialRef {
  std::string id;
  std::string name;
  Json spec;  // held unchanged

  bool operator==(const MaterialRef&) const = default;
};

// One computed inverter block of a project.
struct ComputedBlock {
  std::string id;
  MaterialRef inverter;
  InverterSpec inverter_spec;     // "inverterSpec"
  std::uint64_t panel_count = 0;  // "panelCount"
  double kwp = 0;
  DesignResult design;
  std::vector<BosLine> bos;  // the block's own balance-of-system lines

  bool operator==(const ComputedBlock&) const = default;
};

// The monthly bill of a built proposal, before and after.
struct BillSummary {
  TariffCategory category = TariffCategory::domestic;  // "B" for a business bill, else "D"
  std::optional<ElectricUtility> utility;
  double units_per_month = 0;  // "unitsPerMonth"
  double bill_before = 0;      // "billBefore"
  double bill_after = 0;       // "billAfter"
  double monthly_saving = 0;   // "monthlySaving"
  double annual_saving = 0;    // "annualSaving"
  double coverage = 0;

  bool operator==(const BillSummary&) const = default;
};

// Where a proposed system goes.
struct SiteSummary {
  std::optional<std::string> island;
  std::optional<std::string> atoll;
  std::optional<double> lat;
  std::optional<double> lng;
  double sun_hours = 0;                         // "sunHours"
  std::string sun_basis;                        // "sunBasis": where the sun hours came from
  std::optional<double> distance_from_male_km;  // "distanceFromMaleKm"

  bool operator==(const SiteSummary&) const = default;
};

// A nested object under `key`, its members put by `fill(CompactWriter&)` into a writer of its own.
template <class Fill>
void write_object_member_json(CompactWriter& into, std::string_view key, Fill fill) {
  into.put_with(key, [&](std::string& text) {
    CompactWriter nested(text);
    fill(nested);
    nested.finish();
  });
}

// A list under `key`, each element an object whose members `fill(CompactWriter&, const Item&)` puts.
template <class Item, class Fill>
void write_object_list_json(CompactWriter& into, std::string_view key, const std::vector<Item>& items, Fill fill) {
  into.put_list(key, items, [&](std::string& text, const Item& item) {
    CompactWriter element(text);
    fill(element, item);
    element.finish();
  });
}

// A record under `key` written by its own text writer `write(const V&, std::string&)`, or null.
template <class V, class Write>
void write_optional_member_json(CompactWriter& into, std::string_view key, const std::optional<V>& value, Write write) {
  if (!value) {
    into.put_null(key);
    return;
  }
  into.put_with(key, [&](std::string& text) { write(*value, text); });
}

// "lifetime", "monthly", "losses": the yield result's last three members.
void write_yearly_yields_json(CompactWriter& into, const std::vector<YearlyYield>& rows);
void write_monthly_yields_json(CompactWriter& into, const std::vector<MonthlyYield>& rows);
void write_loss_breakdown_json(CompactWriter& into, const LossBreakdown& losses);
// "yieldResult", and the sizing's "yield" (null when there is none).
void write_yield_result_field_json(CompactWriter& into, const YieldResult& result);
void write_yield_field_json(CompactWriter& into, const std::optional<YieldResult>& result);
// "groups" and "issues" of a string design, and "design" itself.
void write_string_groups_json(CompactWriter& into, const std::vector<StringGroup>& groups);
void write_design_issues_json(CompactWriter& into, const std::vector<DesignIssue>& issues);
void write_design_field_json(CompactWriter& into, const DesignResult& design);
// "bos": id, kind, title, requirement, needs, quantity, unit, basis.
void write_bos_lines_json(CompactWriter& into, const std::vector<BosLine>& lines);
// "blocks": id, inverter, inverterSpec, panelCount, kwp, design, bos.
void write_inverter_blocks_json(CompactWriter& into, const std::vector<ComputedBlock>& blocks);
// "strings": ref, mppt, panels, kwp.
void write_sld_string_nodes_json(CompactWriter& into, const std::vector<SldStringNode>& strings);
// Under the caller's key: "panel", "inverter" or "material".
void write_material_ref_json(CompactWriter& into, std::string_view key, const MaterialRef& material);
// Datasheet values under the caller's key ("inverterSpec", "panelSpec" or "spec"), snake_case,
// the optional values null when absent.
void write_inverter_spec_json(CompactWriter& into, std::string_view key, const InverterSpec& spec);
void write_panel_spec_json(CompactWriter& into, std::string_view key, const PanelSpec& spec);
// "site" {minAmbientC, maxCellC, peakSunHours} and "runs" {dcRunM, acRunM} of a computation.
void write_site_conditions_json(CompactWriter& into, const SiteConditions& site);
void write_runs_json(CompactWriter& into, const Runs& runs);
// "battery" of a candidate: {battery {key, label, kwh, nominalV, maxStack}, count, kwh, hours} or null.
void write_battery_option_json(CompactWriter& into, const std::optional<BatteryOption>& battery);
// "plan" and "saving" of a sizing, each null when there is none.
void write_plan_field_json(CompactWriter& into, const std::optional<DesignOption>& plan);
void write_saving_field_json(CompactWriter& into, const std::optional<SavingResult>& saving);
// A package under the caller's key ("smaller", "larger"), or null.
void write_package_field_json(CompactWriter& into, std::string_view key, const std::optional<SystemPackage>& package);
// "phase": "single", "three" or null.
void write_phase_field_json(CompactWriter& into, std::optional<SupplyPhase> phase);
void write_system_type_field_json(CompactWriter& into, SystemType type);
void write_component_kind_field_json(CompactWriter& into, ComponentKind kind);
// "bill" and "site" of a built proposal.
void write_bill_summary_json(CompactWriter& into, const BillSummary& bill);
void write_site_summary_json(CompactWriter& into, const SiteSummary& site);

}  // namespace pos::solar
