/*
 * Turns a target size, or a month's electricity use, into ranked pairings of panel and inverter.
 * plan_candidates tries the panels against the inverters, drops pairs that break a limit and sorts
 * the rest by score, lowest first; plan_shortfall puts into words why a request found none.
 * size_from_usage converts units to kW, feeds that to both and then runs yield and tariff on the
 * winner. The run_ functions at the end put these behind the bridge and refuse impossible site
 * temperatures before anything is computed.
 */
#include "solar/sizing.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "solar/bridge_arms.hpp"
#include "solar/catalog.hpp"
#include "solar/design/strings.hpp"
#include "solar/design/yield.hpp"
#include "solar/places.hpp"
#include "solar/records/compact_text.hpp"
#include "solar/records/design_results.hpp"
#include "solar/tariff.hpp"
#include "solar/request_checks.hpp"

namespace pos::solar {
namespace {

// A number inside a sentence: its shortest exact form without a trailing ".0".
std::string plain_number(double x) {
  std::string text = compact_number_text(x);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string plural(std::uint64_t n, std::string_view word) {
  return fmt::format("{}{}", word, n == 1 ? "" : "s");
}

// Levels are matched as exact text; plan_candidates asks for "error", which rules a pairing out,
// and "warning", which only costs it score.
std::size_t count_issues(const DesignResult& design, std::string_view level) {
  return static_cast<std::size_t>(
      std::ranges::count_if(design.issues, [&](const DesignIssue& i) { return i.level == level; }));
}

// Reads the design, the size and the battery from the option, so all of them must be filled in
// first; called before the battery is chosen, it would leave out the sentence about the bank.
std::vector<std::string> rationale(const DesignOption& o) {
  const DesignResult& d = o.design;
  const InverterSpec& inv = o.inverter.spec;
  std::vector<std::string> out;
  out.push_back(fmt::format("{} × {:.0f} W ({:.2f} kWp) paired with a {} {} kW inverter.", o.panel_count, o.panel.spec.wp,
                            o.kwp, inv.phase, plain_number(inv.kw)));
  out.push_back(fmt::format("{} {} of {} across {} {}.", d.string_count, plural(d.string_count, "string"),
                            d.panels_per_string, d.groups.size(), plural(d.groups.size(), "tracker")));
  out.push_back(fmt::format("String reaches {:.0f} V cold against the inverter's {} V ceiling, and holds {:.0f} V hot "
                            "above its {} V floor.",
                            d.voc_cold, plain_number(inv.max_dc_v), d.vmp_hot, plain_number(inv.mppt_v_min)));
  out.push_back(fmt::format("Array is {:.2f}× the inverter — panels rarely make nameplate, so a little over is the point.",
                            d.dc_ac_ratio));
  if (o.battery)
    out.push_back(fmt::format("{} × {} kWh gives a {:.1f} kWh bank, about {:.0f} h of essentials.", o.battery->count,
                              plain_number(o.battery->battery.kwh), o.battery->kwh, o.battery->hours));
  return out;
}

}  // namespace

std::optional<BatteryOption> choose_battery(const std::vector<BatteryClass>& classes, double backup_kwh,
                                            double array_kwp) {
  // The negated test also turns NaN away, not just zero and negative backup.
  if (!(backup_kwh > 0)) return std::nullopt;
  std::optional<BatteryOption> best;
  double best_waste = 0;
  for (const BatteryClass& c : classes) {
    if (!(c.kwh > 0)) continue;
    const double need = std::ceil(backup_kwh / c.kwh);
    // Compared as a double before the cast below, so a need too large for an integer is dropped
    // here and never converted.
    if (need > static_cast<double>(c.max_stack)) continue;
    const double bank = c.kwh * need;
    // Waste is the capacity beyond the backup plus a small charge per unit, which favours fewer
    // units when banks are equal. For 12 kWh of backup, 5 kWh units need 3: 0.03 + 3 = 3.03. 10
    // kWh units need 2: 0.02 + 8 = 8.02, so the 5 kWh class wins.
    const double waste = 0.01 * need + (bank - backup_kwh);
    // A tie keeps the class that comes earlier in the list.
    if (best && !(waste < best_waste)) continue;
    // Hours assume that essentials draw a tenth of the array's kWp: a 10 kWh bank on 5 kWp lasts
    // 10 / 0.5 = 20 h. Without an array the hours are 0, which avoids dividing by zero.
    best = BatteryOption{c, static_cast<std::uint64_t>(need), bank, array_kwp > 0 ? bank / (0.1 * array_kwp) : 0};
    best_waste = waste;
  }
  return best;
}

std::vector<DesignOption> plan_candidates(const PlanInput& p) {
  const double target = p.target_kw;
  // A zero, negative or NaN target plans nothing. The score divides by the target, so it has to be
  // positive from here on.
  if (!(1000 * target > 0)) return {};
  const SiteConditions site = p.site.value_or(SiteConditions{});
  // 0: no smallest inverter wanted.
  const double min_kw = p.min_inverter_kw && *p.min_inverter_kw > 0 ? *p.min_inverter_kw : 0.0;
  const bool has_min = min_kw > 0;
  // Without a requested phase, the larger of array and smallest inverter decides: a 6 kW target
  // with a 10 kW minimum is planned three-phase. Exactly 8 kW stays single.
  const std::string phase =
      p.phase ? *p.phase : (std::max(target, min_kw) > kSinglePhaseLimitKw ? "three" : "single");
  // A panel or inverter list that is given replaces the standard classes even when it is empty,
  // which yields no candidates; an empty battery list falls back to the standard ones.
  const std::vector<PanelClass> panels = p.panel_choices ? *p.panel_choices : panel_classes();
  const std::vector<InverterClass> inverters = p.inverter_choices ? *p.inverter_choices : inverter_classes();
  const std::vector<BatteryClass> batteries =
      p.battery_choices && !p.battery_choices->empty() ? *p.battery_choices : battery_classes();
  const double backup = p.backup_kwh.value_or(0);
  const double ceiling = p.max_kw.value_or(std::numeric_limits<double>::infinity());
  // Inverters picked by hand are tried whatever their phase; standard classes, or a list marked as
  // a catalogue, must match it.
  const bool filter_phase = !p.inverter_choices || p.catalogue;

  std::vector<DesignOption> out;
  for (const PanelClass& panel : panels) {
    // The nearest whole number of panels, at least one: 6 kW of 550 W panels is 10.9, so 11.
    const double n = std::max(1.0, std::round(1000 * target / panel.spec.wp));
    for (const InverterClass& inverter : inverters) {
      if (filter_phase && inverter.spec.phase != phase) continue;
      if (backup > 0 && !inverter.hybrid) continue;
      if (has_min && inverter.spec.kw < min_kw) continue;
      // Goes by the inverter's own phase, not the requested one, because the phase filter above
      // may be off.
      const double limit = std::min(ceiling, inverter.spec.phase == "single" ? kSinglePhaseLimitKw
                                                                               : std::numeric_limits<double>::infinity());
      // A target beyond the limit drops the inverter outright. The trimming below only takes back
      // what rounding the panel count added; it doesn't shrink the system that was asked for.
      if (target > limit) continue;
      // Starts again from n for each inverter, since the limit differs between them. At 8 kW with
      // 550 W panels n is 15, or 8.25 kW; on a single-phase inverter one panel comes off, leaving
      // 7.7 kW.
      double count = n;
      while (count * panel.spec.wp / 1000 > limit && count > 1) count -= 1;
      const double kwp = count * panel.spec.wp / 1000;
      // The trimming stops at one panel, which can still be over the limit.
      if (kwp > limit) continue;
      DesignOption o;
      o.panel = panel;
      o.inverter = inverter;
      o.panel_count = static_cast<std::uint64_t>(count);
      o.kwp = kwp;
      o.design = arrange_strings(panel.spec, inverter.spec, o.panel_count, site);
      const DesignResult& d = o.design;
      // Array to inverter must lie between 0.85 and 1.35. The lower bound is lifted when a
      // smallest inverter is wanted, because a unit sized for a load may be large for its array.
      if (!d.ok || count_issues(d, "error") > 0 || d.dc_ac_ratio > 1.35 || (d.dc_ac_ratio < 0.85 && !has_min)) continue;
      // With a smallest inverter, fit is the relative excess over it: 6 kW for a wanted 5 gives
      // 0.2. Otherwise it is the relative distance from a ratio of 1.15.
      const double fit = has_min ? (inverter.spec.kw - min_kw) / min_kw : std::abs(d.dc_ac_ratio - 1.15) / 1.15;
      // When no class can stack to the backup, the candidate stays in the list without a battery.
      o.battery = choose_battery(batteries, backup, kwp);
      o.rationale = rationale(o);
      // Lower is better. For a 6 kW target, 6.05 kWp at a ratio of 1.21 with one warning and two
      // strings scores about 0.017 + 0.052 + 0.05 + 0.008 = 0.127.
      o.score = 2 * std::abs(kwp - target) / target + fit + 0.05 * static_cast<double>(count_issues(d, "warning")) +
                0.004 * static_cast<double>(d.string_count);
      out.push_back(std::move(o));
    }
  }
  // Stable, so equal scores keep the order of the panel list, then of the inverter list.
  // size_from_usage takes the front element as its plan.
  std::ranges::stable_sort(out, [](const DesignOption& a, const DesignOption& b) { return a.score < b.score; });
  return out;
}

// Doesn't test whether planning failed: it returns a sentence for any input, so the answer means
// something only after plan_candidates came back empty. The tests run from the most specific cause
// to the most general, and the first match wins.
std::string plan_shortfall(const PlanInput& p) {
  const double target = p.target_kw;
  const bool chosen = p.inverter_choices && !p.inverter_choices->empty();
  const double backup = p.backup_kwh.value_or(0);
  if (p.min_inverter_kw && *p.min_inverter_kw > 0) {
    const double peak = *p.min_inverter_kw;
    const std::vector<InverterClass> list = chosen ? *p.inverter_choices : inverter_classes();
    // Counts only inverters of the named phase, and only hybrids when backup is wanted, so the
    // figure quoted can be below the biggest in the list.
    double largest = 0;
    for (const InverterClass& i : list)
      if ((!p.phase || i.spec.phase == *p.phase) && (!(backup > 0) || i.hybrid)) largest = std::max(largest, i.spec.kw);
    if (largest < peak)
      return fmt::format("No inverter here carries a {} kW peak load on its own (the largest is {} kW). Pick three phase "
                         "or a bigger inverter, or split the load.",
                         plain_number(peak), plain_number(largest));
  }
  if (!chosen || p.catalogue) {
    const std::string phase = p.phase ? *p.phase : (target <= kSinglePhaseLimitKw ? "single" : "three");
    const std::vector<InverterClass> list = chosen && p.catalogue ? *p.inverter_choices : inverter_classes();
    // Points into the local list above and stays null when no inverter has the phase.
    const InverterClass* biggest = nullptr;
    for (const InverterClass& i : list)
      if (i.spec.phase == phase && (!biggest || i.spec.kw >= biggest->spec.kw)) biggest = &i;
    if (p.phase && *p.phase == "single" && target > kSinglePhaseLimitKw)
      return fmt::format("{} kW is more than a single phase will carry. A three-phase supply is needed past about {} kW.",
                         plain_number(target), plain_number(kSinglePhaseLimitKw));
    // 1.35 is the upper ratio plan_candidates accepts, so it must change in both places. A 50 kW
    // inverter, for instance, reaches 67.5 kW.
    if (biggest && target > 1.35 * biggest->spec.kw)
      return fmt::format("{} kW is past the largest single inverter this plans with ({} kW). A system this size is built "
                         "from several inverters, which the planner does not yet lay out.",
                         plain_number(target), plain_number(biggest->spec.kw));
    return "No standard module and inverter pairing fits this size. Try a round number of kW.";
  }
  // Reached only with a non-empty list picked by hand, which is what makes the dereference and
  // front() valid.
  const std::vector<InverterClass>& list = *p.inverter_choices;
  const std::string& label = list.front().label;
  if (backup > 0 && std::ranges::none_of(list, &InverterClass::hybrid))
    return fmt::format("A battery needs a hybrid inverter, and the {} is grid-tie only. Pick a hybrid inverter, or leave "
                       "the inverter on Auto.",
                       label);
  if (std::ranges::all_of(list, [](const InverterClass& i) { return i.spec.phase == "single"; }) &&
      target > kSinglePhaseLimitKw)
    return fmt::format("{} kW is more than a single phase will carry, and the {} is single-phase. Pick a three-phase "
                       "inverter for a system this size.",
                       plain_number(target), label);
  double largest = 0;
  for (const InverterClass& i : list) largest = std::max(largest, i.spec.kw);
  // Within 1.35 times the largest inverter, size is not the obstacle, so the stringing is named.
  // With a 10 kW inverter, a 13 kW target gets this sentence and 14 kW the one below.
  if (largest <= 0 || target <= 1.35 * largest)
    return fmt::format("The panel and the {} don't string together for {} kW within its voltage and current limits. "
                       "Leave the panel or the inverter on Auto.",
                       label, plain_number(target));
  return fmt::format("{} kW is more than the {} ({} kW) takes. Pick a bigger inverter, or leave it on Auto.",
                     plain_number(target), label, plain_number(largest));
}

UsageSizing size_from_usage(const SizeInput& s) {
  const SiteConditions site = s.site.value_or(SiteConditions{});
  // Sun hours typed into the request win over the lookup by atoll and site.
  const double sun =
      s.peak_sun_hours ? *s.peak_sun_hours : site_sun_hours(s.atoll.value_or(""), site.peak_sun_hours).peak_sun_hours;
  // A positive coefficient, typed in or on the panel, is a sign typed wrong: taken as absent.
  const double coefficient = yield_temp_coeff_pmax(s.temp_coeff_pmax);
  // Coverage is held between a tenth and the whole bill; absent means the whole.
  const double share = std::clamp(s.coverage.value_or(1.0), 0.1, 1.0);
  UsageSizing r;
  r.units_per_month = std::max(0.0, s.units_per_month);
  r.daily_use_kwh = r.units_per_month / 30;
  const double daily = r.daily_use_kwh;
  // A 1 kWp array is run through the yield calculation to learn what each kWp makes in a year at
  // this site.
  YieldInput unit_array;
  unit_array.kwp = 1;
  unit_array.peak_sun_hours = sun;
  unit_array.temp_coeff_pmax = coefficient;
  r.specific_yield = calculate_yield(unit_array).specific_yield;
  // The floor of 1 keeps the divisions below finite when there is no sun.
  const double yield_per_kwp = std::max(r.specific_yield, 1.0);
  // 600 units a month in full at 1500 kWh per kWp need 600 × 12 / 1500 = 4.8 kW.
  r.required_kw = r.units_per_month * 12 * share / yield_per_kwp;

  const bool zero_export = s.system_type != SystemType::net_metering;
  if (zero_export) {
    const double half_day = 0.5 * daily;
    // Backup hours take their share of the day's use: 6 h of 20 kWh is 5 kWh. Hours of zero or
    // less count as not given, and the default is then half a day's use for grid_backup and a full
    // day's for the other types.
    r.backup_kwh = s.backup_hours && *s.backup_hours > 0 ? *s.backup_hours * daily / 24
                   : s.system_type == SystemType::grid_backup ? half_day
                                                              : 2 * half_day;
    // Half the day's use is taken straight from the sun, and the bank can move at most the other
    // half, using 90% of its capacity. At 20 kWh a day with a 10 kWh bank that is 10 + 9 = 19 kWh.
    const double usable = half_day + std::min(half_day, 0.9 * r.backup_kwh);
    r.required_kw = share * usable * 365 / yield_per_kwp;
    r.notes.push_back(fmt::format("Nothing may be exported, so the array is sized against the {:.1f} kWh a day the site "
                                  "can use as it is generated — not the {:.1f} kWh it consumes.",
                                  usable, daily));
  }

  r.target_kw = r.required_kw;
  std::optional<std::string> phase = s.phase;
  if (s.phase && *s.phase == "single" && r.required_kw > kSinglePhaseLimitKw) {
    r.notes.push_back(fmt::format("The bill wants {:.2f} kW, but the supply is single-phase and {} kW of panels is the "
                                  "limit on one. Quoted at the ceiling; a larger system needs a three-phase service first.",
                                  r.required_kw, plain_number(kSinglePhaseLimitKw)));
    // Only the target is cut; required_kw keeps the full need. At 10.5 kW on a single phase, 8 kW
    // is planned. With no phase given the target stays at 10.5, and plan_candidates picks
    // three-phase from it.
    r.target_kw = kSinglePhaseLimitKw;
    r.capped_to_single_phase = true;
  } else if (!(s.phase && *s.phase == "three") && r.required_kw > kSinglePhaseLimitKw) {
    r.notes.push_back(fmt::format("At {:.2f} kW this is past the {} kW a single phase carries, so it is planned "
                                  "three-phase. Confirm the service before the application goes in.",
                                  r.required_kw, plain_number(kSinglePhaseLimitKw)));
  }
  // Copied before the plan's own sentences join notes, so it holds the sizing remarks alone.
  r.sizing_notes = r.notes;

  PlanInput plan_input;
  plan_input.target_kw = r.target_kw;
  plan_input.backup_kwh = r.backup_kwh;
  plan_input.phase = phase;
  plan_input.site = site;
  auto candidates = plan_candidates(plan_input);
  if (candidates.empty()) {
    plan_input.site.reset();
    plan_input.phase = s.phase;
    r.shortfall = plan_shortfall(plan_input);
  } else {
    r.plan = std::move(candidates.front());
    const DesignOption& plan = *r.plan;
    YieldInput y;
    y.kwp = plan.kwp;
    y.peak_sun_hours = sun;
    y.temp_coeff_pmax = yield_temp_coeff_pmax(plan.panel.spec.temp_coeff_pmax, coefficient);
    // The bill saving below comes from the slab tariff in saving_for_usage, not from this flat
    // rate.
    y.tariff = 3.5;
    if (zero_export) y.on_site = OnSiteConstraint{daily, plan.battery ? plan.battery->kwh : 0.0};
    r.yield = calculate_yield(y);
    const double monthly = r.yield->annual_kwh / 12;
    const double used = r.yield->used_kwh / 12;
    // No export credit is passed, so surplus units earn nothing in this saving.
    r.saving = saving_for_usage(r.units_per_month, monthly, used, s.category, std::nullopt);
    r.notes.push_back(fmt::format("{:.2f} kWp makes about {:.0f} units a month at this site, against a bill of {:.0f}.",
                                  plan.kwp, monthly, r.units_per_month));
    // From 0.995 the percentage would round to 100, so the sentence for full cover takes over
    // exactly there.
    if (r.saving->coverage >= 0.995)
      r.notes.push_back("That covers the bill in full across an average year.");
    else
      r.notes.push_back(fmt::format("That covers about {:.0f}% of the bill.", std::round(r.saving->coverage * 100)));
    if (r.yield->curtailed_kwh > 1)
      r.notes.push_back(fmt::format("About {:.0f} units a year are curtailed — generated but neither used nor exportable.",
                                    r.yield->curtailed_kwh));
  }

  // The rate of the slab the last unit falls in, less the fuel credit: 600 domestic units end in
  // the slab up to 600, so 3.20 − 0.12 = 3.08. Slab limits need no scaling, since the units are
  // for 30 days.
  for (const TariffSlab& slab : tariff_slabs(s.category)) {
    if (slab.upper_limit >= r.units_per_month) {
      r.marginal_rate = std::max(0.0, slab.rate + kFuelAdjustmentPerUnit);
      break;
    }
  }
  return r;
}

SolarOutcome run_plan_candidates(std::string_view op, Json request) {
  return solar_with_request(read_plan_input(request, op), [op](const PlanInput& p) {
    if (auto fault = site_fault(p.site)) return refused_request(op, *fault);
    return solar_answer(write_design_options_text(plan_candidates(p)));
  });
}

SolarOutcome run_plan_shortfall(std::string_view op, Json request) {
  return solar_with_request(read_plan_input(request, op),
                            [op](const PlanInput& p) {
                              // plan_shortfall doesn't read the site; checking it anyway makes a
                              // request refused by the candidates operation refused here as well.
                              if (auto fault = site_fault(p.site)) return refused_request(op, *fault);
                              return solar_answer(write_string_text(plan_shortfall(p)));
                            });
}

SolarOutcome run_size_from_usage(std::string_view op, Json request) {
  return solar_with_request(read_size_input(request, op), [op](const SizeInput& s) {
    // Only the site can cause a refusal here; negative units and coverage out of range are clamped
    // during sizing.
    if (auto fault = site_fault(s.site)) return refused_request(op, *fault);
    return solar_answer(write_usage_sizing_json(size_from_usage(s)));
  });
}

}  // namespace pos::solar
