#pragma once
// The two electricity tariffs of the Maldivian utilities as the suite applies them: the slab walk
// that turns a number of units over a billing period into a bill, its inverse (the units an amount
// pays for) and the monthly saving a solar system brings. Every price of electricity in the suite
// comes from here, so the tables and the walk rules are fixed in one place.
//   auto bill = charge_for_units(150, 30, TariffCategory::domestic);  // total 182
#include <optional>
#include <span>
#include <vector>

#include "solar/records/bill_reading.hpp"
#include "solar/records/bill_results.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

// One row of a tariff: its highest unit for a 30-day period (+infinity for the last) and its rate.
struct TariffSlab {
  double upper_limit = 0;
  double rate = 0;  // MVR per kWh
};

// Every unit of a bill carries this fuel adjustment (a credit), whatever its slab.
inline constexpr double kFuelAdjustmentPerUnit = -0.12;

// The category's table, lowest slab first.
std::span<const TariffSlab> tariff_slabs(TariffCategory category);

// The slab walk: limits scale with the billing days (to a hundredth of a unit), labels keep the
// 30-day figures. Negative units count as none, days below 1 as one. Never fails.
TariffCharge charge_for_units(double units, double days, TariffCategory category);

// The units whose bill total, fuel adjustment included, equals the amount; 0 for no amount.
double units_for_amount(double amount, double days, TariffCategory category);

// The saving of a 30-day month: `used_kwh` is the part of the generation the site can use, when
// known; exported units earn `export_credit` each, so the bill after solar may be negative.
SavingResult saving_for_usage(double units_per_month, double generated_kwh, std::optional<double> used_kwh,
                              TariffCategory category, std::optional<double> export_credit);

// Several bills as one monthly figure: each bill's units per 30 days (days below 1 count as one),
// bills without units or with no usable figure left out; none when no bill is left.
std::optional<CombinedBills> combine_bills(const std::vector<BillReading>& bills);

// The tariff of a project: its own category text ("B", "d", "Business", "DOMESTIC"), else the
// category of its bill reading, else domestic.
TariffCategory bill_category_from_text(const ProjectDesign& design);

}  // namespace pos::solar
