/*
 * Turns the panel's and the inverter's ratings into a window of string lengths and a number of
 * strings per tracker, then either lays panels out within them or judges a layout drawn by hand.
 * tracker_capacity works that window out from the cold and hot voltages of one panel, and both
 * arrange_strings and check_string_layout start from it. Both hand their groups to string_limits,
 * which computes the figures and adds the electrical issues. A result is ok exactly when no issue
 * has the level "error". Nothing is kept between calls.
 */
#include "solar/design/strings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/util/text.hpp"

namespace pos::solar {
namespace {

// These two caps hold a layout to 32 × 16 = 512 strings. That keeps the strings-times-trackers
// product far from overflow and bounds the search loop in arrange_strings, whatever counts the
// inverter's record gives.
constexpr std::uint64_t kMostTrackers = 32;
constexpr std::uint64_t kMostStringsPerTracker = 16;
constexpr double kAssumedVocCoeff = -0.35;  // %/°C, a typical crystalline panel

// Converting a double that does not fit the integer type is undefined behaviour, so the range is
// settled first. The negated test sends NaN to 0 along with zero and negatives. The large literal
// rounds to 2^64 as a double, so >= catches every value that would not fit. The cast drops the
// fraction, so callers floor or ceil beforehand.
std::uint64_t saturating_count(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// A Voc coefficient of zero or above counts as missing, just like NaN. The assumed one then
// replaces it in cold_voc_per_panel, and string_limits warns about it.
bool has_voc_coeff(const PanelSpec& panel) { return std::isfinite(panel.temp_coeff_voc) && panel.temp_coeff_voc < 0; }

// Power falls as a cell warms: a positive coefficient is a sign typed wrong, and taking it would
// raise the hot voltage instead of lowering it.
bool has_pmax_coeff(const PanelSpec& panel) {
  // Zero is accepted here, unlike for Voc: the hot voltage then falls by the current coefficient
  // alone.
  return panel.temp_coeff_pmax && std::isfinite(*panel.temp_coeff_pmax) && *panel.temp_coeff_pmax <= 0;
}
bool pmax_coeff_positive(const PanelSpec& panel) { return panel.temp_coeff_pmax && *panel.temp_coeff_pmax > 0; }

// The cold string must stay under the panel's own system rating as well as the inverter's input.
double string_voltage_ceiling(const PanelSpec& panel, const InverterSpec& inverter) {
  // An inverter maximum of 1100 V with a panel rated for 1000 V gives 1000 V. The panel's rating
  // counts only beside an inverter maximum; without one the value returned is not positive, which
  // callers read as no ceiling.
  if (inverter.max_dc_v > 0 && panel.max_system_v && *panel.max_system_v > 0)
    return std::min(inverter.max_dc_v, *panel.max_system_v);
  return inverter.max_dc_v;
}

// The strings one tracker takes by its inputs and its short-circuit limit; the operating
// current limit only clips, so a layout is never refused for it.
std::uint64_t strings_by_short_circuit(const PanelSpec& panel, const InverterSpec& inverter) {
  // Zero inputs means the count was not given and is taken as one string.
  std::uint64_t per = inverter.strings_per_mppt == 0 ? 1 : std::min(inverter.strings_per_mppt, kMostStringsPerTracker);
  // A tracker limit of 32 A and a panel Isc of 14 A give floor(2.28) = 2 strings. A limit of 10 A
  // gives 0, which arrange_strings refuses. If either current is missing, the inputs alone decide.
  if (panel.isc > 0 && inverter.isc_per_mppt > 0)
    per = std::min(per, saturating_count(std::floor(inverter.isc_per_mppt / panel.isc)));
  return per;
}

const char* plural_s(std::uint64_t count) { return count == 1 ? "" : "s"; }

std::uint64_t usable_trackers(const InverterSpec& inverter) { return std::min(inverter.mppt_count, kMostTrackers); }

void add_issue(std::vector<DesignIssue>& issues, std::string_view level, std::string message) {
  issues.push_back(DesignIssue{std::string(level), std::move(message)});
}

// An empty list and a list of warnings alone both pass.
bool no_error(const std::vector<DesignIssue>& issues) {
  return std::none_of(issues.begin(), issues.end(), [](const DesignIssue& i) { return i.level == "error"; });
}

// Places `count` strings of `panels` from tracker `next` on, `per_tracker` to a tracker.
void pack_strings(std::vector<StringGroup>& groups, std::uint64_t& next, std::uint64_t count, std::uint64_t panels,
                  std::uint64_t per_tracker) {
  // Five strings at two per tracker become groups of 2, 2 and 1. `next` is left on the first
  // tracker not yet used, so a second call with another length starts on a fresh one.
  // `per_tracker` must be above 0, or `count` would never shrink.
  while (count > 0) {
    const auto here = std::min(count, per_tracker);
    groups.push_back(StringGroup{next, here, panels});
    count -= here;
    ++next;
  }
}

}  // namespace

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  // The test divides because the product itself would already have wrapped; a zero `a` is let
  // through first so that nothing is divided by zero.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::numeric_limits<std::uint64_t>::max();
  return a + b;
}

double cold_voc_per_panel(const PanelSpec& panel, double min_ambient_c) {
  // The coefficient is in percent per degree, hence the division by 100. At -10 °C with -0.35 the
  // factor is 1 + (-35 × -0.0035) = 1.1225, so a 50 V panel reaches about 56.1 V.
  const double beta = has_voc_coeff(panel) ? panel.temp_coeff_voc / 100 : kAssumedVocCoeff / 100;
  return panel.voc * (1 + (min_ambient_c - 25) * beta);
}

double hot_vmp_per_panel(const PanelSpec& panel, double max_cell_c) {
  // The best figure at hand wins: the Pmax coefficient, then the Voc one, then the assumed one.
  const double gamma = has_pmax_coeff(panel)  ? *panel.temp_coeff_pmax
                       : has_voc_coeff(panel) ? panel.temp_coeff_voc
                                              : kAssumedVocCoeff;
  const double alpha = panel.temp_coeff_isc.value_or(0.04);
  // Power is voltage times current, so the voltage's coefficient is roughly the power's less the
  // current's. With -0.35 and 0.05 at a 70 °C cell the change is 45 × -0.40 = -18%, and a 40 V
  // panel falls to 32.8 V.
  return panel.vmp * (1 + (max_cell_c - 25) * (gamma - alpha) / 100);
}

TrackerCapacity tracker_capacity(const PanelSpec& panel, const InverterSpec& inverter, double min_ambient_c,
                                 double max_cell_c) {
  TrackerCapacity c;
  const double cold = cold_voc_per_panel(panel, min_ambient_c);
  const double hot = hot_vmp_per_panel(panel, max_cell_c);
  const double ceiling = string_voltage_ceiling(panel, inverter);
  // Rounded down, since one more panel would pass the ceiling: 1000 V over 56.1 V is 17.8, so 17
  // panels. A missing ceiling or voltage gives 0, which check_string_layout reads as no limit to
  // hold a string to.
  c.series_max = ceiling > 0 && cold > 0 ? saturating_count(std::floor(ceiling / cold)) : 0;
  // Rounded up, since one panel fewer would drop out of the tracking window: 200 V over 32.8 V is
  // 6.1, so 7 panels. Without a stated minimum a single panel will do.
  c.series_min = inverter.mppt_v_min > 0 && hot > 0 ? saturating_count(std::ceil(inverter.mppt_v_min / hot)) : 1;
  // The short-circuit limit can bring this to 0, and the operating-current step below cannot raise
  // it again, because it only takes a minimum.
  std::uint64_t per = strings_by_short_circuit(panel, inverter);
  // The operating current limit only clips, so it never takes the last string away.
  if (panel.imp > 0 && inverter.idc_per_mppt > 0)
    per = std::min(per, std::max<std::uint64_t>(1, saturating_count(std::floor(inverter.idc_per_mppt / panel.imp))));
  c.strings_per_tracker = per;
  // At most 16 × 32, so a plain product is enough here; the panel count below has no such bound on
  // `series_max` and saturates.
  c.max_strings = per * usable_trackers(inverter);
  c.max_panels = saturating_product(c.max_strings, c.series_max);
  return c;
}

DesignResult design_error_result(std::uint64_t panels_requested, std::uint64_t series_min, std::uint64_t series_max,
                                 std::string message) {
  // The length window is still filled in, while the figures and the groups keep their defaults.
  DesignResult r;
  r.ok = false;
  r.panels_requested = panels_requested;
  r.series_min = series_min;
  r.series_max = series_max;
  add_issue(r.issues, "error", std::move(message));
  return r;
}

DesignResult arrange_strings(const PanelSpec& panel, const InverterSpec& inverter, std::uint64_t panel_count,
                             const SiteConditions& site) {
  const auto cap = tracker_capacity(panel, inverter, site.min_ambient_c, site.max_cell_c);
  const auto fail = [&](std::string message) {
    return design_error_result(panel_count, cap.series_min, cap.series_max, std::move(message));
  };
  // The order of these refusals matters. Without a maximum DC voltage `series_max` is 0, and
  // without trackers `max_panels` is 0, so the later checks would blame the string length or the
  // panel count instead of the missing spec.
  if (panel_count == 0) return fail("No panels to lay out.");
  if (inverter.max_dc_v <= 0)
    return fail(
        "The inverter has no maximum DC voltage set, so no string length can be checked. Add it to the inverter's "
        "specs.");
  if (inverter.mppt_count == 0)
    return fail("The inverter has no tracker (MPPT) count set. Add it to the inverter's specs.");
  if (cap.strings_per_tracker == 0)
    return fail(fmt::format(
        "This panel draws {} A short-circuit, more than the tracker accepts ({} A). It cannot be used with this "
        "inverter.",
        plain_decimal(panel.isc), plain_decimal(inverter.isc_per_mppt)));
  if (cap.series_max < cap.series_min)
    return fail(fmt::format(
        "No workable string length: at {} °C the ceiling is {} panels, but {} are needed to stay in the MPPT window "
        "at {} °C.",
        plain_decimal(site.min_ambient_c), cap.series_max, cap.series_min, plain_decimal(site.max_cell_c)));
  if (panel_count > cap.max_panels)
    return fail(fmt::format("{} panels exceed this inverter: {} tracker{} × {} string{} of at most {} panels holds {}.",
                            panel_count, inverter.mppt_count, plural_s(inverter.mppt_count), cap.strings_per_tracker,
                            plural_s(cap.strings_per_tracker), cap.series_max, cap.max_panels));

  const std::uint64_t n = panel_count;
  const std::uint64_t s = cap.strings_per_tracker;
  const std::uint64_t t = usable_trackers(inverter);
  std::uint64_t equal_k = 0;
  std::uint64_t any_k = 0;
  // Tries string counts upward and stops at the first equal split, keeping the smallest uneven one
  // in reserve. With 21 panels, a window of 7 to 17 and three trackers of one string each, k = 2
  // gives 11 + 10 and goes to `any_k`, then k = 3 gives 7 + 7 + 7 and wins although it needs more
  // strings.
  for (std::uint64_t k = 1; k <= s * t && equal_k == 0; ++k) {
    const auto q = n / k;
    // `r` of the k strings carry one panel more than the others, so the total is r × (q + 1) + (k
    // - r) × q = n.
    const auto r = n % k;
    const auto longest = r > 0 ? q + 1 : q;
    // Strings of two lengths never share a tracker.
    const auto trackers_needed = (r + s - 1) / s + (k - r + s - 1) / s;
    // Each length rounds up to whole trackers by itself. With two strings per tracker, three long
    // strings and one short one need 2 + 1 = 3 trackers, although four strings of one length would
    // fit on two.
    if (q < cap.series_min || longest > cap.series_max || trackers_needed > t) continue;
    if (any_k == 0) any_k = k;
    if (r == 0) equal_k = k;
  }
  const auto k = equal_k != 0 ? equal_k : any_k;
  // Reached when the count falls between the multiples of the window: 18 panels with 10 to 17 per
  // string are too many for one string and too few for two.
  if (k == 0)
    return fail(fmt::format("{} panels cannot form a valid string here — a string needs {}–{} panels.", n,
                            cap.series_min, cap.series_max));

  std::vector<StringGroup> groups;
  const auto q = n / k;
  const auto r = n % k;
  if (r == 0) {
    // Equal strings are spread over the trackers instead of filling them in turn: five strings on
    // three trackers go 2, 2, 1. No tracker gets more than `s`, because k is at most s × t.
    for (std::uint64_t tracker = 1; tracker <= t; ++tracker) {
      const auto here = k / t + (tracker <= k % t ? 1 : 0);
      if (here > 0) groups.push_back(StringGroup{tracker, here, q});
    }
  } else {
    // Two lengths are packed tracker by tracker, the longer first. Passing the same `next` to both
    // calls keeps them apart, in the way `trackers_needed` counted them.
    std::uint64_t next = 1;
    pack_strings(groups, next, r, q + 1, s);
    pack_strings(groups, next, k - r, q, s);
  }
  // The final word on ok comes from string_limits, so a layout inside the window can still carry
  // warnings, such as clipping.
  return string_limits(groups, n, "no arrangement of whole strings uses them all. Add or remove a few to even it out.",
                       panel, inverter, cap.series_min, cap.series_max, site.min_ambient_c, site.max_cell_c);
}

DesignResult check_string_layout(const PanelSpec& panel, const InverterSpec& inverter, std::uint64_t panel_count,
                                 const std::vector<TrackerEntry>& trackers, const SiteConditions& site,
                                 bool check_by_current) {
  const auto cap = tracker_capacity(panel, inverter, site.min_ambient_c, site.max_cell_c);
  const auto t = usable_trackers(inverter);
  // Unlike arrange_strings, this gathers problems instead of stopping at the first one, and
  // returns early only when no tracker holds a string.
  std::vector<DesignIssue> issues;
  std::vector<StringGroup> groups;
  std::uint64_t beyond = 0;
  for (std::size_t i = 0; i < trackers.size(); ++i) {
    const auto& e = trackers[i];
    // Empty entries are skipped but still hold their place: strings on the first and third entries
    // come out as MPPT 1 and MPPT 3.
    if (e.strings == 0 || e.panels_per_string == 0) continue;
    // Strings past the last usable tracker are only counted, so their panels enter neither `used`
    // nor the figures.
    if (i < t) groups.push_back(StringGroup{i + 1, e.strings, e.panels_per_string});
    else ++beyond;
  }
  if (beyond > 0)
    add_issue(issues, "error",
              fmt::format("This layout uses {} tracker{} but the inverter has {}. Move those strings onto its trackers.",
                          t + beyond, plural_s(t + beyond), t));
  // string_limits expects at least one group, so the result is put together here and keeps any
  // error already found.
  if (groups.empty()) {
    add_issue(issues, "error", "No strings yet — give at least one tracker some panels.");
    DesignResult r;
    r.ok = false;
    r.panels_requested = panel_count;
    r.series_min = cap.series_min;
    r.series_max = cap.series_max;
    r.issues = std::move(issues);
    return r;
  }
  std::uint64_t used = 0;
  for (const auto& g : groups) used = saturating_sum(used, saturating_product(g.strings, g.panels_per_string));
  if (used > panel_count)
    add_issue(issues, "error",
              fmt::format("This layout uses {} panels but the project has {}. Shorten a string, drop one, or raise the "
                          "panel count.",
                          used, panel_count));
  // `inputs` is the inverter's own count, while `strings_taken` is also held down by the
  // short-circuit limit and the cap of 16.
  const auto inputs = inverter.strings_per_mppt == 0 ? 1 : inverter.strings_per_mppt;
  const auto strings_taken = strings_by_short_circuit(panel, inverter);
  for (const auto& g : groups) {
    const auto label = fmt::format("MPPT {}", g.mppt);
    const double strings = static_cast<double>(g.strings);
    // Judged by current, strings beyond the inputs earn only a warning, since they can be combined
    // ahead of the tracker; what makes an error is too much short-circuit current. Judged by
    // count, one string too many is already an error.
    if (check_by_current) {
      const double isc_total = strings * panel.isc;
      if (inverter.isc_per_mppt > 0 && isc_total > inverter.isc_per_mppt)
        add_issue(issues, "error",
                  fmt::format("{}: {:.1f} A short-circuit is more than this tracker accepts ({} A).", label, isc_total,
                              plain_decimal(inverter.isc_per_mppt)));
      else if (inverter.isc_per_mppt <= 0 && g.strings > 1)
        add_issue(issues, "warning",
                  fmt::format("{}: the inverter has no short-circuit current limit per tracker set, so {} paralleled "
                              "strings ({:.1f} A) can't be checked.",
                              label, g.strings, isc_total));
      const double idc_total = strings * panel.imp;
      if (inverter.idc_per_mppt > 0 && idc_total > inverter.idc_per_mppt)
        add_issue(issues, "warning",
                  fmt::format("{}: {:.1f} A operating current is above the tracker's {} A — it will clip.", label,
                              idc_total, plain_decimal(inverter.idc_per_mppt)));
      if (g.strings > inputs)
        add_issue(issues, "warning",
                  fmt::format("{}: {} strings on an input that takes {} — they have to be combined before it.", label,
                              g.strings, inputs));
    } else if (g.strings > strings_taken) {
      add_issue(issues, "error",
                fmt::format("{} has {} strings; this inverter takes {} per tracker.", label, g.strings, strings_taken));
    }
    // Without a maximum DC voltage there is no ceiling to hold a string to; the evaluation says so.
    if (cap.series_max != 0 && g.panels_per_string > cap.series_max)
      add_issue(issues, "error",
                fmt::format("{}: {} panels in series is above the {} allowed at {} °C.", label, g.panels_per_string,
                            cap.series_max, plain_decimal(site.min_ambient_c)));
    // `series_min` is 1 when the inverter states no MPPT minimum, and empty strings were dropped
    // earlier, so nothing is reported in that case.
    if (g.panels_per_string < cap.series_min)
      add_issue(issues, "error",
                fmt::format("{}: {} panels in series is below the {} needed to keep tracking at {} °C.", label,
                            g.panels_per_string, cap.series_min, plain_decimal(site.max_cell_c)));
  }
  auto result = string_limits(groups, panel_count, "not laid out onto a tracker yet.", panel, inverter, cap.series_min,
                              cap.series_max, site.min_ambient_c, site.max_cell_c);
  issues.insert(issues.end(), std::make_move_iterator(result.issues.begin()),
                std::make_move_iterator(result.issues.end()));
  result.issues = std::move(issues);
  // string_limits judged only its own issues, so ok is worked out again over the joined list, with
  // the layout's issues first.
  result.ok = no_error(result.issues);
  return result;
}

DesignResult string_limits(const std::vector<StringGroup>& groups, std::uint64_t panels_requested,
                           std::string_view left_over_reason, const PanelSpec& panel, const InverterSpec& inverter,
                           std::uint64_t series_min, std::uint64_t series_max, double min_ambient_c,
                           double max_cell_c) {
  DesignResult r;
  r.panels_requested = panels_requested;
  // Zero means no string seen yet. The longest string sets the cold voltage and the shortest the
  // hot one: with strings of 10 and 9 panels, the ceiling is tested with 10 and the MPPT minimum
  // with 9.
  std::uint64_t shortest = 0;
  double most_isc = 0;
  for (const auto& g : groups) {
    r.panels_used = saturating_sum(r.panels_used, saturating_product(g.strings, g.panels_per_string));
    r.string_count = saturating_sum(r.string_count, g.strings);
    r.panels_per_string = std::max(r.panels_per_string, g.panels_per_string);
    if (g.panels_per_string > 0 && (shortest == 0 || g.panels_per_string < shortest)) shortest = g.panels_per_string;
    most_isc = std::max(most_isc, static_cast<double>(g.strings) * panel.isc);
  }
  // A layout drawn by hand can use more panels than requested, and the unsigned difference would
  // then wrap.
  r.panels_left_over = panels_requested > r.panels_used ? panels_requested - r.panels_used : 0;
  r.voc_cold = cold_voc_per_panel(panel, min_ambient_c) * static_cast<double>(r.panels_per_string);
  r.vmp_hot = hot_vmp_per_panel(panel, max_cell_c) * static_cast<double>(shortest);
  r.string_vmp = panel.vmp * static_cast<double>(r.panels_per_string);
  r.isc_per_mppt = most_isc;
  r.dc_watts = static_cast<double>(r.panels_used) * panel.wp;
  // Twenty panels of 500 W on an 8 kW inverter give 10000 / 8000 = 1.25. An inverter without a
  // rating gives 0 instead of a division by zero.
  r.dc_ac_ratio = inverter.kw > 0 ? r.dc_watts / (inverter.kw * 1000) : 0;
  r.series_min = series_min;
  r.series_max = series_max;
  r.groups = groups;

  auto& issues = r.issues;
  if (panels_requested > r.panels_used)
    add_issue(issues, "warning",
              fmt::format("{} panel{} left over — {}", r.panels_left_over, plural_s(r.panels_left_over),
                          left_over_reason));
  if (inverter.max_dc_v <= 0)
    add_issue(issues, "error",
              fmt::format("The inverter has no maximum DC voltage set, so the {:.0f} V cold string can't be checked. "
                          "Add it to the inverter's specs.",
                          r.voc_cold));
  else if (inverter.mppt_count == 0)
    add_issue(issues, "error", "The inverter has no tracker (MPPT) count set. Add it to the inverter's specs.");
  if (inverter.idc_per_mppt > 0) {
    for (const auto& g : groups) {
      const double current = static_cast<double>(g.strings) * panel.imp;
      if (current > inverter.idc_per_mppt) {
        add_issue(issues, "warning",
                  fmt::format("MPPT {}: {:.1f} A operating current is above the tracker's {} A — it will clip.",
                              g.mppt, current, plain_decimal(inverter.idc_per_mppt)));
        // One warning is enough, so only the first tracker over its limit is named.
        break;
      }
    }
  }
  if (inverter.idc_per_mppt <= 0 || inverter.isc_per_mppt <= 0) {
    const char* what = inverter.idc_per_mppt <= 0 && inverter.isc_per_mppt <= 0 ? "current limits"
                       : inverter.isc_per_mppt <= 0                              ? "short-circuit current limit"
                                                                                 : "operating current limit";
    add_issue(issues, "warning",
              fmt::format("The inverter has no {} per tracker set, so the strings' current can't be checked against it.",
                          what));
  }
  // strings_by_short_circuit leaves the limit out when Isc is missing, so the string count then
  // rests on the inputs alone.
  if (!(panel.isc > 0) && inverter.isc_per_mppt > 0)
    add_issue(issues, "warning",
              fmt::format("The panel has no short-circuit current (Isc) set, so the strings' current can't be checked "
                          "against the tracker's {} A limit. Add it to the panel's specs.",
                          plain_decimal(inverter.isc_per_mppt)));
  if (!has_voc_coeff(panel))
    add_issue(issues, "warning",
              fmt::format("The panel has no Voc temperature coefficient; {} %/°C is assumed for the cold voltage.",
                          plain_decimal(kAssumedVocCoeff)));
  if (pmax_coeff_positive(panel))
    add_issue(issues, "warning",
              "The panel's Pmax temperature coefficient is positive, so it is taken as absent. Check its sign in the "
              "panel's specs.");
  const double ceiling = string_voltage_ceiling(panel, inverter);
  // Written as a negation so that a NaN voltage lands here as well.
  if (!(cold_voc_per_panel(panel, min_ambient_c) > 0)) {
    // A string of no voltage passes every ceiling: say the figure is missing instead.
    add_issue(issues, "error",
              "The panel has no open-circuit voltage (Voc) set, so the cold string can't be checked. Add it to the "
              "panel's specs.");
  } else {
    // The inverter's limit and the panel's rating are tested apart, so a string above both gets
    // both errors. Either one silences the near-limit warning below.
    bool over = false;
    if (inverter.max_dc_v > 0 && r.voc_cold > inverter.max_dc_v) {
      add_issue(issues, "error",
                fmt::format("String voltage reaches {:.0f} V when cold, above the inverter's {} V limit.", r.voc_cold,
                            plain_decimal(inverter.max_dc_v)));
      over = true;
    }
    if (panel.max_system_v && *panel.max_system_v > 0 && r.voc_cold > *panel.max_system_v) {
      add_issue(issues, "error",
                fmt::format("String voltage reaches {:.0f} V when cold, above the panel's {} V system rating.",
                            r.voc_cold, plain_decimal(*panel.max_system_v)));
      over = true;
    }
    // With a 1000 V ceiling, 955 V warns and 940 V does not. Exactly 1000 V also only warns,
    // because the errors need a voltage above the limit.
    if (!over && ceiling > 0 && r.voc_cold > 0.95 * ceiling)
      add_issue(issues, "warning",
                fmt::format("String voltage reaches {:.0f} V when cold, within 5% of the {} V limit.", r.voc_cold,
                            plain_decimal(ceiling)));
  }
  if (shortest > 0 && inverter.mppt_v_min > 0 && r.vmp_hot < inverter.mppt_v_min)
    add_issue(issues, "error",
              fmt::format("When hot the string falls to {:.0f} V, below the {} V MPPT minimum.", r.vmp_hot,
                          plain_decimal(inverter.mppt_v_min)));
  if (inverter.max_pv_w > 0 && r.dc_watts > inverter.max_pv_w)
    add_issue(issues, "warning",
              fmt::format("{:.1f} kWp exceeds the inverter's {:.1f} kWp input rating.", r.dc_watts / 1000,
                          inverter.max_pv_w / 1000));
  // Tested ahead of the ratio, which a negative rating would turn negative and so report as an
  // oversized inverter. Ratios from 0.8 to 1.35 inclusive pass without a word.
  if (panel.wp < 0)
    add_issue(issues, "error", "The panel's rated power (Wp) is below 0. Correct it in the panel's specs.");
  else if (r.dc_ac_ratio > 1.35)
    add_issue(issues, "warning",
              fmt::format("Array is {:.2f}× the inverter's AC rating; output will clip at midday.", r.dc_ac_ratio));
  else if (r.panels_used > 0 && r.dc_ac_ratio < 0.8)
    add_issue(issues, "warning",
              fmt::format("Array is only {:.2f}× the inverter's AC rating — the inverter is oversized for it.",
                          r.dc_ac_ratio));
  r.ok = no_error(issues);
  return r;
}

}  // namespace pos::solar
