/*
 * Each month's energy is array size times sun hours, days, a temperature factor and one combined
 * loss factor. The monthly figures are summed into the year, which is then aged over the lifetime.
 * An on-site limit is applied through the same used_of step to the first table and again to each
 * aged month, so the savings count only energy the site can take.
 */
#include "solar/design/yield.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace pos::solar {
namespace {

struct ClimateMonth {
  std::string_view name;
  std::uint64_t days;
  double sun_factor;  // of the yearly mean peak sun hours
  double ambient_c;
};

// The home climate: February always has 28 days.
constexpr std::array<ClimateMonth, 12> kHomeClimate{{
    {"January", 31, 1.09, 29.0},
    {"February", 28, 1.14, 29.4},
    {"March", 31, 1.15, 30.1},
    {"April", 30, 1.08, 30.5},
    {"May", 31, 0.96, 30.0},
    {"June", 30, 0.90, 29.5},
    {"July", 31, 0.92, 29.3},
    {"August", 31, 0.95, 29.3},
    {"September", 30, 0.97, 29.2},
    {"October", 31, 0.95, 29.2},
    {"November", 30, 0.93, 29.1},
    {"December", 31, 0.99, 29.1},
}};

constexpr int kLifetimeYears = 25;
constexpr double kCellAboveAmbientC = 25;

}  // namespace

// Zero is kept as given; NaN and the infinities take the fallback.
double yield_temp_coeff_pmax(const std::optional<double>& given, double fallback) {
  return given && std::isfinite(*given) && *given <= 0 ? *given : fallback;
}

LossBreakdown default_yield_losses() {
  LossBreakdown l;
  l.soiling = 0.03;
  l.mismatch = 0.02;
  l.dc_wiring = 0.01;
  l.ac_wiring = 0.01;
  l.inverter = 0.025;
  l.availability = 0.01;
  l.shading = 0;
  return l;
}

YieldResult calculate_yield(const YieldInput& input) {
  YieldResult r;
  r.kwp = input.kwp;
  r.peak_sun_hours = input.peak_sun_hours;
  r.tariff = input.tariff.value_or(3.5);
  r.losses = input.losses.value_or(default_yield_losses());
  const auto& l = r.losses;
  // Losses compound instead of adding up: the defaults leave about 0.899 of the energy, where
  // their plain sum of 0.105 would leave 0.895.
  const double m = (1 - l.soiling) * (1 - l.mismatch) * (1 - l.dc_wiring) * (1 - l.ac_wiring) * (1 - l.inverter) *
                   (1 - l.availability) * (1 - l.shading);
  // The coefficient arrives in percent per °C and is used as a fraction: -0.29 becomes -0.0029.
  const double gamma = input.temp_coeff_pmax ? *input.temp_coeff_pmax / 100 : -0.0029;

  // A daily use of 20 kWh with 5 kWh of storage gives a cap of 10 + 4.5 = 14.5 kWh a day; 20 kWh
  // of storage reaches the limit of 10 + 10.
  r.on_site_only = input.on_site && input.on_site->daily_use_kwh > 0;
  // Half the day's use falls in daylight; storage can shift at most as much again.
  const double cap = r.on_site_only ? 0.5 * input.on_site->daily_use_kwh +
                                          std::min(0.9 * input.on_site->storage_kwh, 0.5 * input.on_site->daily_use_kwh)
                                    : 0;
  // The cap is daily, so a month is brought to its daily mean, limited, then scaled back. Without
  // a limit the energy passes through unchanged.
  const auto used_of = [&](double kwh, double days) {
    return r.on_site_only ? std::max(std::min(kwh / days, cap), 0.0) * days : kwh;
  };

  double weighted = 0;
  double plain = 0;
  for (std::size_t i = 0; i < kHomeClimate.size(); ++i) {
    const auto& c = kHomeClimate[i];
    const double days = static_cast<double>(c.days);
    MonthlyYield month;
    month.month = i + 1;
    month.name = std::string(c.name);
    month.short_name = std::string(c.name.substr(0, 3));
    month.days = c.days;
    month.sun_hours = c.sun_factor * input.peak_sun_hours;
    month.ambient_c = c.ambient_c;
    month.cell_c = c.ambient_c + kCellAboveAmbientC;
    // January's cells reach 54 °C, 29 above the 25 °C reference: at -0.0029 the factor is 0.9159.
    const double t = 1 + (month.cell_c - 25) * gamma;
    month.kwh = std::max(input.kwp, 0.0) * month.sun_hours * days * t * m;
    month.used_kwh = used_of(month.kwh, days);
    month.curtailed_kwh = std::max(month.kwh - month.used_kwh, 0.0);
    r.annual_kwh += month.kwh;
    r.used_kwh += month.used_kwh;
    r.curtailed_kwh += month.curtailed_kwh;
    weighted += month.sun_hours * t * days;
    plain += month.sun_hours * days;
    r.monthly.push_back(std::move(month));
  }

  double year_kwh = r.annual_kwh * (1 - input.first_year_degradation.value_or(0.01));
  const double later = 1 - input.annual_degradation.value_or(0.004);
  double lifetime_used = 0;
  for (int year = 1; year <= kLifetimeYears; ++year) {
    // Year 1 carries only the first-year loss. With the defaults it stands at 0.99 of the annual
    // yield and year 2 at 0.99 × 0.996 = 0.98604.
    if (year > 1) year_kwh *= later;
    r.lifetime_kwh += year_kwh;
    r.lifetime.push_back(YearlyYield{static_cast<std::uint64_t>(year), year_kwh, r.lifetime_kwh});
    // Months are aged before the cap is applied again, because a month with surplus can lose
    // output and still fill the cap. Scaling the used energy directly would understate the saving.
    const double ratio = r.annual_kwh > 0 ? year_kwh / r.annual_kwh : 0;
    for (const auto& month : r.monthly) lifetime_used += used_of(month.kwh * ratio, static_cast<double>(month.days));
  }
  r.lifetime_saving = r.tariff * lifetime_used;
  r.specific_yield = input.kwp > 0 ? r.annual_kwh / input.kwp : 0;
  // The mean temperature factor, weighted by sun hours, times the losses; with no sun only the
  // losses remain.
  r.performance_ratio = plain > 0 ? m * weighted / plain : m;
  r.monthly_saving = r.tariff * r.used_kwh / 12;
  r.annual_saving = r.tariff * r.used_kwh;
  return r;
}

}  // namespace pos::solar
