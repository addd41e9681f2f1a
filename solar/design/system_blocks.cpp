/*
 * Runs each inverter's strings and combiner boxes through inverter_block_report, then merges the
 * issues under a prefix that says where they arose and adds up the totals. string_schedule_rows
 * calls system_blocks itself and flattens the evaluated strings, so strings without a known
 * inverter have no row there. string_summaries works straight from the panels' specs, needs no
 * site conditions and does list such strings.
 */
#include "solar/design/system_blocks.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "solar/design/material_specs.hpp"

namespace pos::solar {
namespace {

// The standard module size shown when a panel gives none that is plausible.
constexpr double kStandardPanelLengthMm = 2278;
constexpr double kStandardPanelWidthMm = 1134;
constexpr double kStandardPanelThicknessMm = 35;

void located_issues(std::vector<DesignIssue>& out, const std::vector<DesignIssue>& issues, const std::string& where) {
  for (const auto& i : issues) out.push_back(DesignIssue{i.level, where + i.message});
}

// `thickness_mm` is read only when `height_mm` yields no value. Whichever is taken must be at
// least 10 mm, otherwise the standard thickness stands in.
double panel_thickness_mm(const Json& spec) {
  auto value = json_get(spec, "height_mm");
  if (!value) value = json_get(spec, "thickness_mm");
  return value && *value >= 10 ? *value : kStandardPanelThicknessMm;
}

}  // namespace

SystemBlocks system_blocks(const SolarSystem& system, const SiteConditions& site) {
  SystemBlocks out;
  // Issues carry the inverter's label only when there are two or more to tell apart.
  const bool several = system.inverters.size() >= 2;
  for (const auto& inverter : system.inverters) {
    // The filter keeps the system's order. A string whose inverter is unknown enters no block, so
    // it adds nothing to the panel and kWp totals.
    std::vector<SystemString> strings;
    for (const auto& s : system.strings)
      if (s.inverter_id == inverter.id) strings.push_back(s);
    std::vector<SystemCombiner> combiners;
    for (const auto& c : system.combiners)
      if (c.inverter_id == inverter.id) combiners.push_back(c);
    auto block = inverter_block_report(inverter, strings, combiners, site.min_ambient_c, site.max_cell_c);

    const std::string prefix = several ? inverter.label + ": " : "";
    located_issues(out.issues, block.issues, prefix);
    for (const auto& t : block.trackers) located_issues(out.issues, t.issues, fmt::format("{}MPPT {} — ", prefix, t.mppt));
    for (const auto& c : block.combiners) located_issues(out.issues, c.issues, prefix + c.label + " — ");
    // The name is worked out from the whole block's strings, so the full list goes along with the
    // string.
    for (const auto& s : block.strings)
      located_issues(out.issues, s.issues, prefix + string_name_in_block(block.strings, s) + " — ");
    out.panels += block.panels;
    out.kwp += block.kwp;
    out.inverter_kw += json_get(inverter.spec, "kw").value_or(0);
    out.blocks.push_back(std::move(block));
  }

  std::uint64_t orphans = 0;
  for (const auto& s : system.strings) {
    const bool known = std::any_of(system.inverters.begin(), system.inverters.end(),
                                   [&](const SystemInverter& i) { return i.id == s.inverter_id; });
    if (!known) ++orphans;
    // A series string is one circuit; other wirings count their parallel runs, at least one. A
    // series-parallel string of three runs adds 3. This loop covers orphans too.
    out.string_count += s.wiring == "series" ? 1 : (s.parallel_runs == 0 ? 1 : s.parallel_runs);
  }
  if (orphans > 0)
    out.issues.push_back(DesignIssue{
        "error", fmt::format("{} string{} point{} at an inverter that is no longer in the system.", orphans,
                             orphans == 1 ? "" : "s", orphans == 1 ? "s" : "")});
  // The split comes last so that it takes in the orphans' error. Any level other than "error" goes
  // to the warnings.
  for (const auto& i : out.issues) (i.level == "error" ? out.errors : out.warnings).push_back(i);
  return out;
}

std::vector<StringScheduleRow> string_schedule_rows(const SolarSystem& system, const SiteConditions& site) {
  std::vector<StringScheduleRow> rows;
  const auto blocks = system_blocks(system, site);
  for (const auto& block : blocks.blocks) {
    for (const auto& s : block.strings) {
      StringScheduleRow row;
      row.ref = s.ref;
      row.mppt = s.string.mppt;
      row.inverter = block.inverter.label;
      row.panels = s.panels;
      row.kwp = s.dc_watts / 1000;
      row.voc_cold = s.voc_cold;
      row.vmp_hot = s.vmp_hot;
      // Panels in parallel share one panel's voltage, so they count as one in series: ten 40 V
      // panels give 400 V in series but 40 V in parallel.
      const auto in_series = s.string.wiring == "parallel" ? 1 : std::max<std::uint64_t>(s.string.panels_in_series, 1);
      row.vmp_stc = static_cast<double>(in_series) * json_get(s.string.panel.spec, "vmp").value_or(0);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::vector<StringSummaryRow> string_summaries(const SolarSystem& system) {
  std::map<std::string, std::string> labels;
  for (const auto& i : system.inverters) labels[i.id] = i.label;
  // One count per tracker number over the whole system, across inverters.
  std::map<std::uint64_t, std::uint64_t> last_on;
  std::vector<StringSummaryRow> rows;
  for (const auto& s : system.strings) {
    // Only series-parallel strings are split into runs; a parallel string stays one row.
    const std::uint64_t k = s.wiring == "series-parallel" ? std::max<std::uint64_t>(s.parallel_runs, 1) : 1;
    const auto it = last_on.find(s.mppt);
    const std::uint64_t first = it == last_on.end() ? 1 : it->second + 1;
    // Remembers the last number used on this tracker. After a three-run string took 1.1 to 1.3,
    // the next string on tracker 1 starts at 1.4, even under another inverter.
    last_on[s.mppt] = first + k - 1;

    const auto panel = read_panel_spec(s.panel.spec);
    StringSummaryRow base;
    base.string_id = s.id;
    const auto label = labels.find(s.inverter_id);
    if (label != labels.end()) base.inverter = label->second;
    base.panel.label = s.panel.label;
    base.panel.wp = panel.wp;
    const double length = panel.length_mm.value_or(0);
    const double width = panel.width_mm.value_or(0);
    // Length and width are replaced together if either is below 100 mm, so a real side is never
    // paired with a standard one. A missing size reads as 0 and fails the same test.
    base.assumed_size = length < 100 || width < 100;
    base.panel.length_mm = base.assumed_size ? kStandardPanelLengthMm : length;
    base.panel.width_mm = base.assumed_size ? kStandardPanelWidthMm : width;
    base.panel.thickness_mm = panel_thickness_mm(s.panel.spec);
    double volts_factor = 1;
    double amps_factor = 1;
    // In parallel the currents add up: 2 × 3 panels give six times the current at one panel's
    // voltage. Otherwise the voltages add up, and the figures describe a single run.
    if (s.wiring == "parallel") {
      base.panels = std::max<std::uint64_t>(s.panels_in_series, 1) * std::max<std::uint64_t>(s.parallel_runs, 1);
      amps_factor = static_cast<double>(base.panels);
    } else {
      base.panels = std::max<std::uint64_t>(s.panels_in_series, 1);
      volts_factor = static_cast<double>(base.panels);
    }
    base.amps = panel.imp * amps_factor;
    base.volts = panel.vmp * volts_factor;
    base.isc = panel.isc * amps_factor;
    base.voc = panel.voc * volts_factor;
    // Each run repeats the same figures, so two runs of ten panels make two rows of ten. The id
    // gains its "#" suffix only from two runs up, and a lone run keeps the string's own id.
    for (std::uint64_t run = 1; run <= k; ++run) {
      auto row = base;
      row.id = k >= 2 ? fmt::format("{}#{}", s.id, run) : s.id;
      row.ref = fmt::format("{}.{}", s.mppt, first + run - 1);
      row.run = run;
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace pos::solar
