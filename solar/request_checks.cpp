/*
 * Tests the figures of a request that has already been read and gives either one sentence naming
 * the first fault or nothing. The helpers in the unnamed namespace judge a single number and word
 * the sentence; the exported checks run them in a fixed order and return at the first hit, so a
 * request with several faults reports only the earliest. A caller hands the sentence to
 * refused_request, which wraps it in the bridge's error. No state is kept between calls.
 */
#include "solar/request_checks.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace pos::solar {
namespace {

constexpr double kAbsoluteZeroC = -273.15;

std::string cannot_be_negative(std::string_view key) { return fmt::format("{} can't be negative.", key); }

std::optional<std::string> negative_fault(std::string_view key, double value) {
  if (value < 0) return cannot_be_negative(key);
  return std::nullopt;
}

// The range test is negated so that NaN, which fails both comparisons, is refused along with
// values outside the range. 0 and 1 themselves pass, and an absent value is no fault.
std::optional<std::string> fraction_fault(std::string_view key, std::optional<double> value) {
  if (value && !(*value >= 0 && *value <= 1)) return fmt::format("{} must be a fraction from 0 to 1.", key);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> site_fault(const std::optional<SiteConditions>& site) {
  if (!site) return std::nullopt;
  // Written as the condition to pass, so a NaN temperature falls through to the refusal. Equal
  // temperatures pass; exactly −273.15 does not.
  if (site->min_ambient_c > kAbsoluteZeroC && site->max_cell_c > kAbsoluteZeroC &&
      site->min_ambient_c <= site->max_cell_c)
    return std::nullopt;
  return "Site temperatures must be above −273.15 °C, with minAmbientC no higher than maxCellC.";
}

std::optional<std::string> shading_fault(std::optional<double> shading_loss) {
  // The scale is 0 to 100 here, while losses.shading in a yield input is a fraction: 15 passes
  // here and would be refused there.
  if (shading_loss && !(*shading_loss >= 0 && *shading_loss <= 100))
    return "shadingLoss must be a percentage from 0 to 100.";
  return std::nullopt;
}

std::optional<std::string> tariff_fault(std::optional<double> tariff) {
  if (tariff) return negative_fault("tariff", *tariff);
  return std::nullopt;
}

// The DC run is tested before the AC run. With path "project.design", a DC run of −2 gives
// "project.design.runs.dcRunM can't be negative."
std::optional<std::string> design_runs_fault(const ProjectDesign& design, std::string_view path) {
  if (!design.runs) return std::nullopt;
  // Not finite fails too: an endless run is no length to cut cable to.
  for (const auto& [key, metres] : {std::pair{"dcRunM", design.runs->dc_run_m}, std::pair{"acRunM", design.runs->ac_run_m}})
    if (!(metres >= 0) || !std::isfinite(metres)) return cannot_be_negative(fmt::format("{}.runs.{}", path, key));
  return std::nullopt;
}

std::optional<std::string> project_fault(const SolarProject& project) {
  if (auto fault = shading_fault(project.site.shading_loss)) return fault;
  return design_runs_fault(project.design, "project.design");
}

// Adds the tariff to the project checks, so a negative tariff stops only the calculations that
// price something.
std::optional<std::string> priced_project_fault(const SolarProject& project) {
  if (auto fault = project_fault(project)) return fault;
  return tariff_fault(project.site.tariff);
}

std::optional<std::string> yield_input_fault(const YieldInput& input) {
  if (auto f = negative_fault("peakSunHours", input.peak_sun_hours)) return f;
  if (auto f = tariff_fault(input.tariff)) return f;
  if (input.losses) {
    const auto& l = *input.losses;
    // The braced list needs one common pair type, so a loss added here must have the same type as
    // the others.
    for (const auto& [key, value] : {std::pair{"losses.soiling", l.soiling}, std::pair{"losses.mismatch", l.mismatch},
                                     std::pair{"losses.dcWiring", l.dc_wiring}, std::pair{"losses.acWiring", l.ac_wiring},
                                     std::pair{"losses.inverter", l.inverter},
                                     std::pair{"losses.availability", l.availability},
                                     std::pair{"losses.shading", l.shading}})
      if (auto f = fraction_fault(key, value)) return f;
  }
  if (auto f = fraction_fault("annualDegradation", input.annual_degradation)) return f;
  if (auto f = fraction_fault("firstYearDegradation", input.first_year_degradation)) return f;
  if (input.on_site) {
    if (auto f = negative_fault("onSite.dailyUseKwh", input.on_site->daily_use_kwh)) return f;
    if (auto f = negative_fault("onSite.storageKwh", input.on_site->storage_kwh)) return f;
  }
  return std::nullopt;
}

std::optional<std::string> saving_fault(const SavingReq& r) {
  if (auto f = negative_fault("unitsPerMonth", r.units_per_month)) return f;
  if (auto f = negative_fault("generatedKwh", r.generated_kwh)) return f;
  if (r.used_kwh)
    if (auto f = negative_fault("usedKwh", *r.used_kwh)) return f;
  if (r.export_credit)
    if (auto f = negative_fault("exportCredit", *r.export_credit)) return f;
  // Compared only after both figures passed their sign checks. Equal figures pass, and an absent
  // usedKwh has nothing to compare: saving_for_usage then takes the whole generation as used.
  if (r.used_kwh && *r.used_kwh > r.generated_kwh) return "usedKwh can't be more than generatedKwh.";
  return std::nullopt;
}

SolarOutcome refused_request(std::string_view op, std::string_view fault) {
  return solar_error(fmt::format("Invalid {} request: {}", op, fault));
}

}  // namespace pos::solar
