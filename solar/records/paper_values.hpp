#pragma once
// The records of the solar papers and the bill of materials as JSON values: the priced summary
// lines, balance-of-system lines, catalogue materials, a project and its design as members, the
// documents attached to a project, the inverter blocks of a project paper with their inverter
// summary and datasheet facts, plan snapshots, datasheet values under a caller's key, the sheet
// heading and the panel summary. Each value reads back through its record's reader unchanged;
// the datasheet values come out under their declared keys, never an alias (a panel read with
// "height_mm" is written with "thickness_mm").
#include <string_view>
#include <vector>

#include "solar/records/bom_records.hpp"
#include "solar/records/compact_text.hpp"
#include "solar/records/equipment_specs.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/plan_snap.hpp"
#include "solar/records/project_documents.hpp"
#include "solar/records/project_pack.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/sheet_meta.hpp"
#include "solar/records/solar_project.hpp"
#include "solar/records/value_members.hpp"

namespace pos::solar {

Json write_plan_snap(const PlanSnap& snap);
Json bos_line_value(const BosLine& line);
Json inverter_facts_value(const InverterFacts& facts);
Json project_block_input_value(const ProjectBlockInput& block);

// Under the key the caller gives: "rows" or "unpriced" of a summary.
void write_quote_lines(ValueRecordWriter& into, std::string_view key, const std::vector<BomSummaryLine>& lines);
void write_bos_lines(ValueRecordWriter& into, const std::vector<BosLine>& lines);           // "bos"
void write_component_kind_field(ValueRecordWriter& into, ComponentKind kind);               // "kind"
void write_materials_field(ValueRecordWriter& into, const std::vector<SolarMaterial>& materials);  // "materials"
// The same member straight into compact text, for an answer that only prints the catalogue: the
// bytes `write_json_value_text` gives of the value above. `into` takes its members in byte order.
void write_materials_field(CompactWriter& into, const std::vector<SolarMaterial>& materials);  // "materials"
void write_project_field(ValueRecordWriter& into, const SolarProject& project);             // "project"
void write_project_design_field(ValueRecordWriter& into, const ProjectDesign& design);      // "design"
void write_solar_project_documents(ValueRecordWriter& into,
                                   const std::vector<SolarProjectDocument>& documents);     // "documents"
void write_inverter_blocks(ValueRecordWriter& into, const std::vector<ProjectBlockInput>& blocks);  // "blocks"
void write_inverter_summary_input(ValueRecordWriter& into, const InverterSummaryInput& inverter);  // "inverter"
// Under "panel" or "inverter" of a design plan.
void write_plan_snap_field(ValueRecordWriter& into, std::string_view key, const PlanSnap& snap);

// Datasheet values under the caller's key: "spec", or "panel" and "inverter" of a design request.
void write_inverter_spec(ValueRecordWriter& into, std::string_view key, const InverterSpec& spec);
void write_panel_spec(ValueRecordWriter& into, std::string_view key, const PanelSpec& spec);
void write_project_sheet_meta(ValueRecordWriter& into, const ProjectSheetMeta& meta);        // "meta"
void write_panel_summary_input(ValueRecordWriter& into, const PanelSummaryInput& panel);    // "panel"

}  // namespace pos::solar
