/*
 * Prices electricity by walking a table of slabs from the lowest, filling one before moving to the
 * next. charge_for_units spends units on the walk and units_for_amount spends money on it; both
 * take their widths from scaled_width, which keeps a bill and its inverse in step.
 * saving_for_usage bills the same month twice, with and without solar, while combine_bills and
 * bill_category_from_text prepare the monthly units and the category. The tables are constants and
 * no state is shared.
 */
#include "solar/tariff.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos::solar {
namespace {

// Both walks recognise the last slab by this infinity, so each table has to end with it; otherwise
// units beyond the last limit would go unbilled.
constexpr double kOpenSlab = std::numeric_limits<double>::infinity();
constexpr double kLeastBilledUnits = 1e-6;

// Slabs 2 to 4 share a rate but stay apart: each is its own slice on a bill.
constexpr std::array<TariffSlab, 7> kDomesticSlabs{{
    {100, 1.25}, {200, 1.50}, {300, 1.50}, {400, 1.50}, {500, 2.66}, {600, 3.20}, {kOpenSlab, 3.83}}};
constexpr std::array<TariffSlab, 4> kBusinessSlabs{{{100, 3.25}, {200, 3.75}, {300, 4.75}, {kOpenSlab, 6.00}}};

// std::round takes halves away from zero, as the bills do.
double to_hundredths(double x) { return std::round(x * 100) / 100; }

// A slab's width on a bill of `scale` × 30 days, to a hundredth of a unit.
double scaled_width(double limit, double previous, double scale) {
  // Over 31 days a slab of 100 units is 103.33 wide.
  return to_hundredths((limit - previous) * scale);
}

std::string whole_units(double x) { return fmt::format("{:.0f}", x); }

}  // namespace

std::span<const TariffSlab> tariff_slabs(TariffCategory category) {
  if (category == TariffCategory::business) return kBusinessSlabs;
  return kDomesticSlabs;
}

// 150 domestic units over 30 days: 100 × 1.25 + 50 × 1.50 = 200, less 150 × 0.12 = 18 of fuel
// credit, makes 182.
TariffCharge charge_for_units(double units, double days, TariffCategory category) {
  TariffCharge charge;
  // NaN counts as nothing too: std::max keeps its first argument on an unordered comparison.
  charge.units = std::max(0.0, units);
  charge.days = std::max(1.0, days);
  charge.category = category;
  const double scale = charge.days / 30;
  double remaining = charge.units;
  double previous = 0;
  for (const TariffSlab& slab : tariff_slabs(category)) {
    // What the hundredths of the slab widths leave over is rounding noise, not units to bill.
    if (!(remaining >= kLeastBilledUnits)) break;
    TariffSlice slice;
    // The first whole unit after the previous scaled limit: 101 for the second slab over 30 days,
    // 104 over 31, where the limit is 103.33.
    slice.from = previous == 0 ? 0 : std::floor(to_hundredths(scale * previous)) + 1;
    if (std::isinf(slab.upper_limit)) {
      slice.units = remaining;
      slice.label = whole_units(previous) + "+";
    } else {
      slice.units = std::min(remaining, scaled_width(slab.upper_limit, previous, scale));
      slice.label = whole_units(previous == 0 ? 0 : previous + 1) + "-" + whole_units(slab.upper_limit);
    }
    slice.rate = slab.rate;
    slice.amount = slice.units * slab.rate;
    slice.to = slice.from + slice.units;
    charge.usage_total += slice.amount;
    remaining -= slice.units;
    previous = slab.upper_limit;
    charge.slices.push_back(std::move(slice));
  }
  charge.fuel = kFuelAdjustmentPerUnit * charge.units;
  charge.total = charge.usage_total + charge.fuel;
  return charge;
}

double units_for_amount(double amount, double days, TariffCategory category) {
  if (!(amount > 0)) return 0;
  const double scale = std::max(1.0, days) / 30;
  double remaining = amount;
  double units = 0;
  double previous = 0;
  for (const TariffSlab& slab : tariff_slabs(category)) {
    // The fuel adjustment applies to each unit, so it can be folded into the rate. The floor of
    // 0.01 keeps the divisor positive should a rate ever fall to the credit or below.
    const double effective = std::max(slab.rate + kFuelAdjustmentPerUnit, 0.01);
    if (std::isinf(slab.upper_limit)) return units + remaining / effective;
    const double width = scaled_width(slab.upper_limit, previous, scale);
    // The amount runs out inside this slab. For 182, the first slab takes 100 × 1.13 = 113, and
    // the 69 left buy 69 / 1.38 = 50 units of the second: 150.
    if (remaining <= effective * width) return units + remaining / effective;
    units += width;
    remaining -= effective * width;
    previous = slab.upper_limit;
    if (remaining <= 0) break;
  }
  return units;
}

SavingResult saving_for_usage(double units_per_month, double generated_kwh, std::optional<double> used_kwh,
                              TariffCategory category, std::optional<double> export_credit) {
  // Without a figure for use, the whole generation counts as usable.
  const double solar = used_kwh.value_or(generated_kwh);
  SavingResult s;
  s.before = charge_for_units(units_per_month, 30, category).total;
  s.offset_units = std::min(units_per_month, std::max(solar, 0.0));
  s.after = charge_for_units(std::max(units_per_month - s.offset_units, 0.0), 30, category).total;
  s.export_units = std::max(solar - units_per_month, 0.0);
  // With 150 domestic units, 200 generated and a credit of 1, the bill goes from 182 to −50, so
  // 232 is saved.
  s.after -= export_credit.value_or(0) * s.export_units;
  s.saved = s.before - s.after;
  s.coverage = units_per_month > 0 ? std::clamp(solar / units_per_month, 0.0, 1.0) : 0;
  return s;
}

std::optional<CombinedBills> combine_bills(const std::vector<BillReading>& bills) {
  CombinedBills c;
  double sum = 0;
  for (const BillReading& bill : bills) {
    if (!(bill.units > 0)) continue;
    const double monthly = bill.units / std::max(bill.days, 1.0) * 30;
    if (!(monthly > 0) || !std::isfinite(monthly)) continue;
    // The first usable bill sets both ends; starting from zero would pin the low at 0.
    c.low = c.count == 0 ? monthly : std::min(c.low, monthly);
    c.high = c.count == 0 ? monthly : std::max(c.high, monthly);
    sum += monthly;
    ++c.count;
  }
  if (c.count == 0) return std::nullopt;
  // A plain mean in which bills weigh the same whatever their length: 100 units in 30 days and 310
  // in 62 (150 a month) give 125.
  c.units_per_month = sum / static_cast<double>(c.count);
  return c;
}

TariffCategory bill_category_from_text(const ProjectDesign& design) {
  if (design.category) {
    const std::string text = ascii_lower(trim_ws(*design.category));
    if (text == "b" || text == "business") return TariffCategory::business;
    if (text == "d" || text == "domestic") return TariffCategory::domestic;
  }
  // Also reached when the design's text is neither tariff, so an unknown word defers to the bill
  // reading before domestic applies.
  if (design.bill_reading && design.bill_reading->category == TariffCategory::business) return TariffCategory::business;
  return TariffCategory::domestic;
}

}  // namespace pos::solar
