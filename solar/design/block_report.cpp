/*
 * Turns one inverter, its strings and its drawn combiner boxes into a block report: figures and
 * issues per string, then per tracker, then for the whole array, then the boxes. Data moves one
 * way: string_report feeds tracker_report, and the tracker reports feed arrange_combiners, so
 * inverter_block_report must run them in that order. Incomplete or impossible input does not stop
 * the calculation; it becomes an issue of level "error" or "warning" on the part it concerns.
 * String references are worked out for the whole list first, because a string's number depends on
 * those before it on the same tracker.
 */
#include "solar/design/block_report.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "core/util/text.hpp"
#include "solar/design/material_specs.hpp"
#include "solar/design/strings.hpp"

namespace pos::solar {
namespace {

// Shared by drawn boxes that cover an overloaded tracker and by the automatic box, so both give
// the same reason.
constexpr std::string_view kOverloadedNote = "More runs than the inverter's tracker terminals take";
constexpr std::string_view kBoxLabel = "DC combiner box";

void block_issue(std::vector<DesignIssue>& issues, std::string_view level, std::string message) {
  issues.push_back(DesignIssue{std::string(level), std::move(message)});
}

std::string joined_with_and(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += " and ";
    out += parts[i];
  }
  return out;
}

// Works on its own copy of the string and rewrites the counts its wiring ignores. tracker_report
// reads the copy, so a "series" string with a leftover 3 in parallel_runs counts as one run there.
// Voltage grows with the panels in series, current with the parallel runs.
StringReport string_report(const SystemString& given, const std::map<std::string, std::string>& refs,
                           const InverterSpec& inverter, double min_ambient_c, double max_cell_c) {
  StringReport r;
  r.string = given;
  auto& s = r.string;
  const auto ref = refs.find(s.id);
  // The fallback takes the first place on the tracker, for an id that the reference map does not
  // hold.
  r.ref = ref != refs.end() ? ref->second : fmt::format("{}.1", s.mppt);
  double in_series = 0;
  double runs = 1;
  const double parallel = static_cast<double>(s.parallel_runs == 0 ? 1 : s.parallel_runs);
  if (s.wiring == "series") {
    s.parallel_runs = 1;
    in_series = static_cast<double>(s.panels_in_series);
    r.panels = s.panels_in_series;
  } else if (s.wiring == "parallel") {
    s.panels_in_series = 1;
    in_series = 1;
    r.panels = s.parallel_runs;
    runs = parallel;
  } else {
    in_series = static_cast<double>(s.panels_in_series);
    r.panels = saturating_product(s.panels_in_series, s.parallel_runs);
    runs = parallel;
  }
  // Leaves before any electrical figure is set, so an empty string gets this one warning and no
  // voltage or specification messages. Its runs are still set and still count on the tracker.
  if (r.panels == 0) {
    block_issue(r.issues, "warning", "No panels on this string yet.");
    return r;
  }
  const auto panel = read_panel_spec(s.panel.spec);
  // Voc rises as a panel cools, so a usable coefficient is finite and negative. Anything else
  // falls back to -0.35 % per °C, the -0.0035 below.
  const bool voc_coeff = std::isfinite(panel.temp_coeff_voc) && panel.temp_coeff_voc < 0;
  const double beta = voc_coeff ? panel.temp_coeff_voc / 100 : -0.0035;
  // A positive Pmax coefficient is a sign typed wrong: taken, it would raise the hot voltage.
  const bool pmax_coeff =
      panel.temp_coeff_pmax && std::isfinite(*panel.temp_coeff_pmax) && *panel.temp_coeff_pmax <= 0;
  // Gamma stays in percent and is divided by 100 in the hot formula, while beta is already a
  // fraction. The order of preference is the panel's Pmax coefficient, then its Voc coefficient,
  // then -0.35.
  const double gamma = pmax_coeff ? *panel.temp_coeff_pmax : voc_coeff ? panel.temp_coeff_voc : -0.35;
  const double alpha = panel.temp_coeff_isc.value_or(0.04);
  // Both corrections start from the 25 °C of standard test conditions. With beta -0.0035 and -10
  // °C the factor is 1.1225, so ten 50 V panels reach 561.25 V. With gamma -0.35, alpha 0.04 and
  // cells at 70 °C the hot factor is 0.8245, so ten panels of 41 V Vmp drop to about 338 V.
  const double cold_factor = beta * (min_ambient_c - 25) + 1;
  r.voc_cold = cold_factor * panel.voc * in_series;
  r.vmp_hot = ((gamma - alpha) / 100 * (max_cell_c - 25) + 1) * panel.vmp * in_series;
  r.voc_stc = in_series * panel.voc;
  r.isc = runs * panel.isc;
  r.imp = runs * panel.imp;
  r.dc_watts = static_cast<double>(r.panels) * panel.wp;

  // 0 stands for no system rating and switches that check off. A missing inverter maximum, in
  // contrast, is reported as an error below.
  const double system_v = panel.max_system_v && *panel.max_system_v > 0 ? *panel.max_system_v : 0;
  // Written as a negated comparison so that NaN also lands here; a plain "<= 0" would let it
  // through.
  if (!(cold_factor * panel.voc > 0)) {
    // A string of no voltage passes every ceiling: say the figure is missing instead.
    block_issue(r.issues, "error",
                "The panel has no open-circuit voltage (Voc) set, so the cold string can't be checked. Add it to the "
                "panel's specs.");
  } else {
    bool over = false;
    if (inverter.max_dc_v <= 0) {
      block_issue(r.issues, "error",
                  fmt::format("Reaches {:.0f} V when cold, but the inverter has no maximum DC voltage set to check it "
                              "against. Add it to the inverter's specs.",
                              r.voc_cold));
    } else if (r.voc_cold > inverter.max_dc_v) {
      block_issue(r.issues, "error",
                  fmt::format("Reaches {:.0f} V when cold, above the inverter's {} V ceiling.", r.voc_cold,
                              plain_decimal(inverter.max_dc_v)));
      over = true;
    }
    if (system_v > 0 && r.voc_cold > system_v) {
      block_issue(r.issues, "error",
                  fmt::format("Reaches {:.0f} V when cold, above the panel's {} V system rating.", r.voc_cold,
                              plain_decimal(system_v)));
      over = true;
    }
    // The lower of the two ratings decides the margin. With a 1000 V inverter and 1500 V panels
    // the warning starts above 950 V. A string already over either limit has its error and gets no
    // second message.
    const double ceiling = system_v > 0 ? std::min(inverter.max_dc_v, system_v) : inverter.max_dc_v;
    if (!over && inverter.max_dc_v > 0 && r.voc_cold > 0.95 * ceiling)
      block_issue(r.issues, "warning",
                  fmt::format("Reaches {:.0f} V when cold, within 5% of the {} V ceiling.", r.voc_cold,
                              plain_decimal(ceiling)));
  }
  if (inverter.mppt_v_min > 0 && r.vmp_hot < inverter.mppt_v_min)
    block_issue(r.issues, "error",
                fmt::format("Drops to {:.0f} V when hot, below the {} V MPPT minimum.", r.vmp_hot,
                            plain_decimal(inverter.mppt_v_min)));
  if (inverter.mppt_v_max > 0 && r.vmp_hot > inverter.mppt_v_max)
    block_issue(r.issues, "warning",
                fmt::format("Reaches {:.0f} V when hot, above the {} V MPPT ceiling.", r.vmp_hot,
                            plain_decimal(inverter.mppt_v_max)));
  if (panel.temp_coeff_pmax && *panel.temp_coeff_pmax > 0)
    block_issue(r.issues, "warning",
                "The panel's Pmax temperature coefficient is positive, so it is taken as absent. Check its sign in the "
                "panel's specs.");
  // A negative Wp makes the string's watts negative and would lower the block's total, so it is
  // reported here at the string.
  if (panel.wp < 0)
    block_issue(r.issues, "error", "The panel's rated power (Wp) is below 0. Correct it in the panel's specs.");
  return r;
}

// Gathers the strings on one tracker and checks their sums against the inverter's limits per
// tracker. A limit of 0 or less counts as not given and is skipped.
TrackerReport tracker_report(std::uint64_t mppt, const std::vector<StringReport>& strings, const InverterSpec& inverter,
                             std::uint64_t inputs) {
  TrackerReport t;
  t.mppt = mppt;
  std::set<std::uint64_t> lengths;
  std::vector<std::string> modules;
  bool any_hot = false;
  bool unknown_isc = false;
  for (const auto& s : strings) {
    if (s.string.mppt != mppt) continue;
    t.strings.push_back(s);
    t.runs = saturating_sum(t.runs, s.string.parallel_runs);
    t.isc += s.isc;
    t.imp += s.imp;
    // An empty string has already added its runs above, but it must not take part in the checks
    // for missing Isc, unequal lengths or mixed modules.
    if (s.panels == 0) continue;
    if (!(s.isc > 0)) unknown_isc = true;
    lengths.insert(s.string.panels_in_series);
    // Modules are told apart by label alone, so panels with equal labels count as the same module.
    if (std::find(modules.begin(), modules.end(), s.string.panel.label) == modules.end())
      modules.push_back(s.string.panel.label);
    // NaN is kept out because no later value compares less than NaN, so it would stay as the
    // minimum.
    if (!std::isnan(s.vmp_hot) && (!any_hot || s.vmp_hot < t.vmp_hot_min)) {
      t.vmp_hot_min = s.vmp_hot;
      any_hot = true;
    }
    t.voc_cold_max = std::max(t.voc_cold_max, s.voc_cold);
  }
  if (!std::isfinite(t.vmp_hot_min)) t.vmp_hot_min = 0;

  if (inverter.isc_per_mppt > 0 && t.isc > inverter.isc_per_mppt)
    block_issue(t.issues, "error",
                fmt::format("{:.1f} A short-circuit is more than this tracker accepts ({} A).", t.isc,
                            plain_decimal(inverter.isc_per_mppt)));
  // A string whose panel gives no Isc adds nothing to the sum, so the sum proves nothing.
  if (inverter.isc_per_mppt > 0 && unknown_isc)
    block_issue(t.issues, "warning",
                fmt::format("The panel has no short-circuit current (Isc) set, so the strings' current can't be "
                            "checked against the tracker's {} A limit. Add it to the panel's specs.",
                            plain_decimal(inverter.isc_per_mppt)));
  if (inverter.idc_per_mppt > 0 && t.imp > inverter.idc_per_mppt)
    block_issue(t.issues, "warning",
                fmt::format("{:.1f} A operating current is above the tracker's {} A — it will clip.", t.imp,
                            plain_decimal(inverter.idc_per_mppt)));
  if (t.runs > inputs)
    block_issue(t.issues, "warning",
                fmt::format("{} runs on an input that takes {} — they have to be combined before it.", t.runs, inputs));
  if (lengths.size() >= 2) {
    std::vector<std::string> texts;
    // The set is ordered and holds no repeats, so strings of 10, 9 and 10 panels read "9 and 10".
    for (auto n : lengths) texts.push_back(std::to_string(n));
    block_issue(t.issues, "warning",
                fmt::format("Strings of {} panels share this tracker; unequal strings lose the difference.",
                            joined_with_and(texts)));
  }
  if (modules.size() >= 2)
    block_issue(t.issues, "warning",
                fmt::format("{} share this tracker; different modules track as the weaker of the two. Put them on "
                            "separate inputs.",
                            joined_with_and(modules)));
  return t;
}

}  // namespace

// Numbers the strings per tracker in list order. On tracker 2, a series string followed by a
// series-parallel string of 3 runs gives "2.1" and "2.2-2.4", and the next string starts at 2.5.
// If an id repeats, the later string's reference replaces the earlier one.
std::map<std::string, std::string> string_references(const std::vector<SystemString>& strings) {
  std::map<std::string, std::string> refs;
  std::map<std::uint64_t, std::uint64_t> last_on;
  for (const auto& s : strings) {
    // A series-parallel string takes one number per run; other wirings take one in all. Zero runs
    // still take one, or the next string on the tracker would get the same reference.
    const std::uint64_t k =
        s.wiring == "series-parallel" ? (s.parallel_runs == 0 ? 1 : s.parallel_runs) : 1;
    const auto it = last_on.find(s.mppt);
    const std::uint64_t first = it == last_on.end() ? 1 : it->second + 1;
    last_on[s.mppt] = first + k - 1;
    refs[s.id] = k < 2 ? fmt::format("{}.{}", s.mppt, first)
                       : fmt::format("{}.{}-{}.{}", s.mppt, first, s.mppt, first + k - 1);
  }
  return refs;
}

// Drawn boxes come first and mark their trackers as covered; uncovered trackers with more runs
// than inputs then share one automatic box. With 2 inputs and undrawn trackers of 3, 2 and 4 runs,
// that box takes the first and third: 7 runs and 7 ways.
std::vector<CombinerBox> arrange_combiners(const std::vector<TrackerReport>& trackers, std::uint64_t inputs_per_tracker,
                                           const std::vector<SystemCombiner>& combiners) {
  std::vector<CombinerBox> boxes;
  std::set<std::uint64_t> covered;
  const auto tracker_of = [&](std::uint64_t mppt) -> const TrackerReport* {
    for (const auto& t : trackers)
      if (t.mppt == mppt) return &t;
    return nullptr;
  };
  for (const auto& drawn : combiners) {
    CombinerBox box;
    box.id = drawn.id;
    box.label = is_blank(drawn.label) ? std::string(kBoxLabel) : drawn.label;
    box.protection = drawn.protection.empty() ? "fuse" : drawn.protection;
    box.ip = drawn.ip.empty() ? "IP65" : drawn.ip;
    box.spd = drawn.spd;
    // A drawn box that names no trackers covers all of them. Named trackers that the inverter does
    // not have are dropped.
    if (drawn.mppts.empty()) {
      for (const auto& t : trackers) box.mppts.push_back(t.mppt);
    } else {
      for (auto m : drawn.mppts)
        if (tracker_of(m)) box.mppts.push_back(m);
    }
    covered.insert(box.mppts.begin(), box.mppts.end());
    // Each tracker counts once, however often the box lists it.
    for (const auto& t : trackers) {
      if (std::find(box.mppts.begin(), box.mppts.end(), t.mppt) == box.mppts.end()) continue;
      box.runs = saturating_sum(box.runs, t.runs);
      box.isc += t.isc;
      if (t.runs > inputs_per_tracker) box.overloaded = true;
    }
    // Zero ways means the size was left open, so the box gets as many as its runs need and cannot
    // fail the check below.
    box.ways = drawn.ways == 0 ? box.runs : drawn.ways;
    if (box.ways < box.runs)
      block_issue(box.issues, "error", fmt::format("{} ways cannot carry {} incoming runs.", box.ways, box.runs));
    box.note = box.overloaded ? std::string(kOverloadedNote) : "Added for protection and isolation";
    boxes.push_back(std::move(box));
  }
  CombinerBox automatic;
  for (const auto& t : trackers) {
    if (covered.contains(t.mppt) || t.runs <= inputs_per_tracker) continue;
    automatic.mppts.push_back(t.mppt);
    automatic.runs = saturating_sum(automatic.runs, t.runs);
    automatic.isc += t.isc;
  }
  if (!automatic.mppts.empty()) {
    automatic.id = "comb-auto";
    automatic.label = std::string(kBoxLabel);
    automatic.protection = "fuse";
    automatic.ip = "IP65";
    automatic.note = std::string(kOverloadedNote);
    automatic.ways = automatic.runs;
    automatic.spd = true;
    automatic.overloaded = true;
    boxes.push_back(std::move(automatic));
  }
  return boxes;
}

// Prefers the user's trimmed label, then the reference of the first string with the same id, then
// "?".
std::string string_name_in_block(const std::vector<StringReport>& strings, const StringReport& string) {
  if (string.string.label && !is_blank(*string.string.label)) return std::string(trim_ws(*string.string.label));
  const auto first = std::find_if(strings.begin(), strings.end(),
                                  [&](const StringReport& o) { return o.string.id == string.string.id; });
  return fmt::format("String {}", first != strings.end() ? first->ref : "?");
}

BlockReport inverter_block_report(const SystemInverter& inverter, const std::vector<SystemString>& strings,
                                  const std::vector<SystemCombiner>& combiners, double min_ambient_c,
                                  double max_cell_c) {
  BlockReport b;
  b.inverter = inverter;
  const auto spec = read_inverter_spec(inverter.spec);
  const auto refs = string_references(strings);
  for (const auto& s : strings) b.strings.push_back(string_report(s, refs, spec, min_ambient_c, max_cell_c));

  if (spec.mppt_count == 0)
    block_issue(b.issues, "error", "The inverter has no tracker (MPPT) count set. Add it to the inverter's specs.");
  // A count of 0 is treated as one tracker so that strings on tracker 1 are still checked. The
  // caps of 32 trackers and 16 inputs bound the loop and the comparisons, whatever the spec says.
  const std::uint64_t n = spec.mppt_count == 0 ? 1 : std::min<std::uint64_t>(spec.mppt_count, 32);
  const std::uint64_t inputs = spec.strings_per_mppt == 0 ? 1 : std::min<std::uint64_t>(spec.strings_per_mppt, 16);
  for (std::uint64_t t = 1; t <= n; ++t) b.trackers.push_back(tracker_report(t, b.strings, spec, inputs));

  for (const auto& s : b.strings) {
    const auto mppt = s.string.mppt;
    // Such a string matches no tracker report, so its current is in no tracker check; this error
    // is what shows it. Its panels and watts still count in the totals below.
    if (mppt != 0 && mppt <= n) continue;
    block_issue(b.issues, "error",
                fmt::format("{} is on MPPT {}, and this inverter has {}.", string_name_in_block(b.strings, s), mppt, n));
  }

  for (const auto& s : b.strings) {
    b.panels = saturating_sum(b.panels, s.panels);
    b.dc_watts += s.dc_watts;
  }
  b.kwp = b.dc_watts / 1000;
  // 0 stands for no ratio when the inverter's power is not known. 8100 W of panels on 5 kW give
  // 1.62 and the clipping warning; on 10 kW they give 0.81 and the low-load one. An array of no
  // watts gets neither.
  b.dc_ac_ratio = spec.kw * 1000 > 0 ? b.dc_watts / (spec.kw * 1000) : 0;
  if (spec.kw * 1000 > 0 && b.dc_watts > 0) {
    if (b.dc_ac_ratio > 1.35)
      block_issue(b.issues, "warning",
                  fmt::format("Array is {:.2f}× the inverter — it will clip the best hours of a clear day.",
                              b.dc_ac_ratio));
    else if (b.dc_ac_ratio < 0.85)
      block_issue(b.issues, "warning",
                  fmt::format("Array is {:.2f}× the inverter — it will rarely reach nameplate.", b.dc_ac_ratio));
  }
  if (spec.max_pv_w > 0 && b.dc_watts > spec.max_pv_w)
    block_issue(b.issues, "warning",
                fmt::format("{:.1f} kWp exceeds the inverter's {:.1f} kWp PV input limit.", b.dc_watts / 1000,
                            spec.max_pv_w / 1000));
  // Uses the same capped input count as the tracker reports, so a tracker warned about too many
  // runs is also one that marks its box as overloaded.
  b.combiners = arrange_combiners(b.trackers, inputs, combiners);
  return b;
}

}  // namespace pos::solar
