/*
 * Computes the project once and derives the proposal's figures from that result. Order matters:
 * the drawn cable runs are folded into the design first, and both the computation and the
 * single-line diagram read that design. The sun hours found for the site feed the site summary and
 * the displayed yield. Monthly generation and use feed the bill, and the bill's saving per used
 * kWh can then become the tariff of that yield. A request reaches build_proposal only after its
 * project passes the fault check.
 */
#include "solar/documents/proposal_content.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "print/print_text.hpp"
#include "solar/design/project_computation.hpp"
#include "solar/design/run_lengths.hpp"
#include "solar/design/single_line_diagram.hpp"
#include "solar/design/yield.hpp"
#include "solar/places.hpp"
#include "solar/planning.hpp"
#include "solar/tariff.hpp"
#include "solar/records/request.hpp"
#include "solar/request_checks.hpp"

namespace pos::solar {
namespace {

constexpr double kProposalPanelLengthM = 2.278;
constexpr double kProposalPanelWidthM = 1.134;
constexpr double kProposalTempCoeffPmax = -0.29;
// Handed to site_sun_hours when the site records no peak sun hours of its own.
constexpr double kProposalNationalSunHours = 5.6;

// A datasheet dimension in metres; a missing one, or one that is no length at all (0, negative),
// takes the standard module's, so a bad datasheet never shows a roof of no area.
double panel_side_m(const std::optional<double>& mm, double standard_m) {
  // The test for a value must come first, as the rest dereferences it. NaN fails the > 0 test and
  // infinity the isfinite test; 2278 mm gives 2.278 m.
  if (mm && *mm > 0 && std::isfinite(*mm)) return *mm / 1000;
  return standard_m;
}

// Scales usage to a 30-day month. A bill reading wins over the site's daily use: 450 units over 60
// days give 225. Periods under one day count as one, which keeps a zero out of the division. A
// reading of 0 units goes straight to the monthly generation, without trying the daily use.
double proposal_units_per_month(const ProjectDesign& design, const ProjectSite& site, double monthly_generation) {
  double units = 0;
  if (design.bill_reading)
    units = (30 / std::max(design.bill_reading->days, 1.0)) * design.bill_reading->units;
  else if (site.daily_use_kwh)
    units = *site.daily_use_kwh * 30;
  // No usage known: the proposal shows the system covering its own generation.
  return units > 0 ? units : monthly_generation;
}

}  // namespace

// Haversine formula, with the Earth's diameter taking the place of twice the radius. One degree
// due north of Malé comes to about 111.2 km.
double distance_from_male_km(double lat, double lng) {
  constexpr double kMaleLat = 4.1755;
  constexpr double kMaleLng = 73.5093;
  constexpr double kCosMaleLat = 0.9973457031138349;
  constexpr double kEarthDiameterM = 12742017.6;
  constexpr double kRad = std::numbers::pi / 180;
  const double half_lat = std::sin(((lat - kMaleLat) * kRad) * 0.5);
  const double half_lng = std::sin(((lng - kMaleLng) * kRad) * 0.5);
  const double a = half_lat * half_lat + half_lng * half_lng * (std::cos(lat * kRad) * kCosMaleLat);
  // Rounding can push the root slightly above 1, where asin would give NaN, hence the cap. The
  // diameter is in metres, so the result is divided down to km.
  return std::asin(std::min(std::sqrt(a), 1.0)) * kEarthDiameterM / 1000;
}

std::optional<ProposalContent> build_proposal(const BuildProposalReq& request) {
  const SolarProject& project = request.project;
  const ProjectSite& site = project.site;
  const ProjectDesign& design = project.design;

  const auto sun = site_sun_hours(site.atoll.value_or(""), site.peak_sun_hours.value_or(kProposalNationalSunHours));

  // The runs the drawings measure, so cable quantities match what was drawn.
  const ProjectDesign working = group_design_materials(design, project.drawings);

  // When the design does not compute there is nothing to condense, and the empty result becomes
  // JSON null in run_build_proposal.
  const auto computed = compute_project(working, request.materials, site.shading_loss, site.tariff);
  if (!computed) return std::nullopt;
  const ComputedProject& c = *computed;

  ProposalContent out;
  out.system.strings = single_line_diagram(working, request.materials).strings;

  // Sums over all blocks, so a system with several inverters counts every panel, not just those of
  // the first.
  std::uint64_t panels = 0;
  for (const auto& block : c.blocks) panels += block.panel_count;
  out.system.panel_count = panels;
  // Every panel is taken at the size in c.panel_spec, and each side falls back on its own. Twenty
  // panels without dimensions give about 51.7 m².
  out.system.roof_m2 = static_cast<double>(panels) * (panel_side_m(c.panel_spec.length_mm, kProposalPanelLengthM) *
                                                      panel_side_m(c.panel_spec.width_mm, kProposalPanelWidthM));

  // Null when the site names no atoll or the lookup finds none; the stored atoll text is then
  // shown as it is. Latitude and longitude fall back to the atoll's separately.
  const AtollInfo* atoll = site.atoll ? find_atoll(*site.atoll) : nullptr;
  SiteSummary& where = out.site;
  where.island = site.island;
  where.atoll = atoll ? std::optional<std::string>(atoll->atoll) : site.atoll;
  where.lat = site.lat ? site.lat : (atoll ? std::optional<double>(atoll->lat) : std::nullopt);
  where.lng = site.lng ? site.lng : (atoll ? std::optional<double>(atoll->lng) : std::nullopt);
  where.sun_hours = sun.peak_sun_hours;
  where.sun_basis = sun.basis;
  // Needs both coordinates; with only one known the distance stays unset.
  if (where.lat && where.lng) where.distance_from_male_km = distance_from_male_km(*where.lat, *where.lng);

  const TariffCategory category = bill_category_from_text(design);
  const double monthly_generation = c.yield_result.annual_kwh / 12;
  const double monthly_used = c.yield_result.used_kwh / 12;
  const double units = proposal_units_per_month(design, site, monthly_generation);
  const auto saving = saving_for_usage(units, monthly_generation, monthly_used, category, std::nullopt);

  BillSummary& bill = out.bill;
  bill.category = category;
  bill.utility = design.bill_reading ? design.bill_reading->utility : std::nullopt;
  bill.units_per_month = units;
  // Billed over 30 days to match the month that proposal_units_per_month scales to. Changing one
  // without the other would skew the comparison with bill_after.
  bill.bill_before = charge_for_units(units, 30, category).total;
  bill.bill_after = saving.after;
  bill.monthly_saving = saving.saved;
  bill.annual_saving = saving.saved * 12;
  bill.coverage = saving.coverage;

  // What a kWh of solar is worth to this customer, unless the site fixes its own tariff.
  std::optional<double> tariff = site.tariff;
  // Both guards matter: no used energy would divide by zero, and no saving would give a worthless
  // tariff. A saving of 900 on 300 used kWh gives 3 per kWh.
  if (!tariff && monthly_used > 0 && saving.saved > 0) tariff = saving.saved / monthly_used;
  // This yield uses the site's sun hours and the tariff found above. It is separate from
  // c.yield_result, which the bill and the room count read.
  out.yield_result = calculate_yield(YieldInput{
      .kwp = c.kwp,
      .peak_sun_hours = sun.peak_sun_hours,
      .temp_coeff_pmax = yield_temp_coeff_pmax(c.panel_spec.temp_coeff_pmax, kProposalTempCoeffPmax),
      .tariff = tariff,
  });

  // Takes the average day's energy, the annual figure over 365, together with the inverter's kW.
  out.capacity_rooms = scenario_capacity(c.yield_result.annual_kwh / 365, c.inverter_spec.kw).rooms;

  ProposalSummarySystem& system = out.system;
  system.kwp = c.kwp;
  system.panel_label = c.panel.name;
  system.inverter_label = c.inverter.name;
  system.inverter_kw = c.inverter_spec.kw;
  system.phase = c.inverter_spec.phase;
  system.battery_kwh = c.battery ? c.battery->kwh : 0;
  system.system_type = design.system_type.value_or(SystemType::net_metering);

  out.reference = project.reference.value_or(project.name);
  out.project_name = project.name;
  out.customer_name = request.customer_name ? print::trim_unicode(*request.customer_name) : std::string();
  out.cash_total = request.cash_total;
  out.currency = request.currency;
  return out;
}

SolarOutcome run_build_proposal(std::string_view op, Json request) {
  return solar_with_request(read_request_taking_materials(op, std::move(request), BuildProposalReq::json_reader(),
                                                          &BuildProposalReq::materials),
                            [op](BuildProposalReq req) {
    // A faulty project is refused before anything is computed. A sound one that does not compute
    // is still answered, with null.
    if (auto fault = priced_project_fault(req.project)) return refused_request(op, *fault);
    return solar_answer(write_proposal_summary_json(build_proposal(req)));
  });
}

}  // namespace pos::solar
