#pragma once
// The project pack request ("solar_project_pdf", ProjectPdfRequest) and the records it carries
// beside the shared ones: the inverter blocks of a system (ProjectBlockInput, also the `blocks`
// of the bill-of-materials paper) with their inverter's datasheet facts (InverterFacts), the
// panel's datasheet facts (PanelFacts) and the battery bank (BatterySummaryInput).
//
// Every field of these records has a default or may be absent, so none fails for a missing key:
// {} and [] read, any prefix of the array form reads, a longer array fails with "fewer elements in
// array", and a value that is neither an object nor an array fails with "struct <Name>". Counts
// are whole numbers without fraction or exponent ("usize": 2.0 is a floating point, -1 an invalid
// value); numbers are any JSON number, never a text ("f64"). Picture and PDF texts are kept as
// they came, unexamined: a text that does not decode only gives no sheet when the pack is drawn.
// A key the text repeats keeps its last value. The pack ignores `datasheetUrls`: the caller has
// turned it into `datasheetPdfs` before the request is read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/drawing_sheets.hpp"
#include "solar/records/equipment_specs.hpp"
#include "solar/records/resolved_rows.hpp"
#include "solar/records/sheet_meta.hpp"
#include "solar/records/string_design.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

// Sixteen fields in this order; the seven optional numbers and `brand` and `model` take null as
// none, the rest refuse it. No range is applied.
struct InverterFacts {
  std::string name;
  std::optional<std::string> brand;
  std::optional<std::string> model;
  double kw = 0;      // rated AC power
  std::string phase;  // the pack reads a text beginning "three", any case, as three-phase
  std::optional<double> max_pv_w;         // "maxPvW"
  std::uint64_t mppt_count = 0;           // "mpptCount"
  std::uint64_t strings_per_mppt = 0;     // "stringsPerMppt"
  double mppt_v_min = 0;                  // "mpptVMin"
  double mppt_v_max = 0;                  // "mpptVMax"
  std::optional<double> max_dc_v;         // "maxDcV"
  std::optional<double> startup_v;        // "startupV"
  std::optional<double> isc_per_mppt;     // "iscPerMppt"
  std::optional<double> idc_per_mppt;     // "idcPerMppt"
  std::optional<double> ac_nominal_a;     // "acNominalA"
  std::optional<double> ac_max_a;         // "acMaxA"

  bool operator==(const InverterFacts&) const = default;
  static const RecordReader<InverterFacts>& json_reader();  // "struct InverterFacts"
};

// Seven fields in this order. `label`, `inverter`, `design` and `bos` refuse null; the two
// pictures and the facts take null as none, and an empty picture text is present (and draws
// nothing).
struct ProjectBlockInput {
  std::string label;
  InverterSummaryInput inverter;
  DesignResult design;
  std::vector<BosLine> bos;
  std::optional<std::string> sld_png;   // "sldPng": the single-line diagram, base64 PNG
  std::optional<std::string> plan_png;  // "planPng": the installation plan, base64 PNG
  std::optional<InverterFacts> inverter_facts;  // "inverterFacts"

  bool operator==(const ProjectBlockInput&) const = default;
  static const RecordReader<ProjectBlockInput>& json_reader();  // "struct ProjectBlockInput"
};

// Seventeen fields in this order. The five electrical figures at STC (`wp` to `isc`) default to 0
// and refuse null; the nine others take null as none. Only the camel-case keys count: the
// catalogue's snake-case spellings (`temp_coeff_voc`) are unknown keys here.
struct PanelFacts {
  std::string name;
  std::optional<std::string> brand;
  std::optional<std::string> model;
  double wp = 0;
  double vmp = 0;
  double imp = 0;
  double voc = 0;
  double isc = 0;
  std::optional<double> temp_coeff_voc;   // "tempCoeffVoc", % per °C; the page takes -0.26 without it
  std::optional<double> temp_coeff_pmax;  // "tempCoeffPmax"
  std::optional<double> max_system_v;     // "maxSystemV"
  std::optional<double> bifacial_factor;  // "bifacialFactor"
  std::optional<double> length_mm;        // "lengthMm"
  std::optional<double> width_mm;         // "widthMm"
  std::optional<double> height_mm;        // "heightMm"
  std::optional<double> weight_kg;        // "weightKg"
  std::optional<double> efficiency;       // %

  bool operator==(const PanelFacts&) const = default;
  static const RecordReader<PanelFacts>& json_reader();  // "struct PanelFacts"
};

// The bill of materials lists the bank only when `count` is above 0.
struct BatterySummaryInput {
  std::string name;
  double kwh = 0;  // usable energy of one unit
  std::uint64_t count = 0;

  bool operator==(const BatterySummaryInput&) const = default;
  static const RecordReader<BatterySummaryInput>& json_reader();  // "struct BatterySummaryInput"
};

// Seventeen fields in this order. Null reads as none only for `battery`, `panelFacts`,
// `resolved` and `minAmbientC`; for every other field it is refused like any wrong value.
// `resolved` given as [] is an empty list, not none.
struct ProjectPdfRequest {
  ProjectSheetMeta meta;  // printed in the frame of every page
  double kwp = 0;
  std::uint64_t panel_count = 0;  // "panelCount"
  PanelSummaryInput panel;
  std::optional<BatterySummaryInput> battery;  // none: no battery
  InverterSummaryInput inverter;  // a system of one block, used when `blocks` is empty
  DesignResult design;
  std::vector<BosLine> bos;  // a system of one block, used when `blocks` is empty
  std::vector<ProjectBlockInput> blocks;
  YieldResult yield_result = default_pack_yield_result();  // "yieldResult"
  std::vector<ProjectDrawingSheetInput> site_drawings;     // "siteDrawings"
  std::optional<PanelFacts> panel_facts;                   // "panelFacts": none, no datasheet page
  std::optional<std::vector<ResolvedRow>> resolved;
  std::string currency;  // empty: the yield report shows "MVR"
  bool zero_export = false;  // "zeroExport"
  std::optional<double> min_ambient_c;  // "minAmbientC"; carried, not used by the pack
  std::vector<std::string> datasheet_pdfs;  // "datasheetPdfs": one PDF as base64 each, in order

  // What a request without `yieldResult` reports: every figure 0 and the usual loss fractions.
  static YieldResult default_pack_yield_result();

  bool operator==(const ProjectPdfRequest&) const = default;
  static const RecordReader<ProjectPdfRequest>& json_reader();  // "struct ProjectPdfRequest"
};

// None for null; otherwise the record or its failure.
std::expected<std::optional<InverterFacts>, JsonError> read_inverter_facts(const Json& value,
                                                                           const ReadContext& ctx = {});
std::expected<std::optional<PanelFacts>, JsonError> read_panel_facts(const Json& value, const ReadContext& ctx = {});
std::expected<std::optional<BatterySummaryInput>, JsonError> read_battery_summary_input(const Json& value,
                                                                                       const ReadContext& ctx = {});
// The value of a `blocks` key: a JSON array of blocks ("a sequence" otherwise, null included);
// the first bad block fails the whole list.
std::expected<std::vector<ProjectBlockInput>, JsonError> read_project_block_input(const Json& value,
                                                                                  const ReadContext& ctx = {});

std::expected<ProjectPdfRequest, JsonError> read_project_pdf_request(const Json& value, std::string_view op,
                                                                     const ReadContext& ctx = {});
// The same reading of a payload the caller gives up: the picture and datasheet texts, megabytes
// each, are moved into the record rather than copied. On a failure the payload is left with those
// texts emptied.
std::expected<ProjectPdfRequest, JsonError> read_project_pdf_request(Json&& value, std::string_view op,
                                                                     const ReadContext& ctx = {});

}  // namespace pos::solar
