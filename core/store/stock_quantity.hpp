#pragma once
// The one rule for a stock quantity, applied to every figure a movement, a batch or a product
// stores or sends. Decimal quantities added up in binary leave residue (3 x 0.1 is
// 0.30000000000000004); the cloud moves its figures by what a movement says, so a residue sent is
// a residue pulled back. Snapped, the till's figures and the cloud's agree to the last digit.
#include <cmath>
#include <string_view>

#include "core/json/json.hpp"

namespace pos {

// Two stock figures closer than this are the same figure.
inline constexpr double kStockTolerance = 0.0005;

// `quantity` as stored: within the stock tolerance of zero it is 0; otherwise rounded to a millionth
// of a unit (finer than any unit a shop sells by, far coarser than the residue). Non-finite values
// and figures too large to round come back unchanged; never -0.
inline double snap_stock_quantity(double quantity) {
  if (!std::isfinite(quantity)) return quantity;
  if (std::fabs(quantity) < kStockTolerance) return 0.0;
  if (std::fabs(quantity) >= 1e9) return quantity;
  const double snapped = std::round(quantity * 1e6) / 1e6;
  return snapped == 0.0 ? 0.0 : snapped;
}

// Snaps, in place, the stock quantities `row` (a whole row or a patch of one) holds for `table`:
// a product's `stock`, a batch's `quantity`, a movement's figures and its batch changes. Members
// that are not numbers are left as they are. Other tables pass untouched.
void snap_stock_figures(std::string_view table, Json& row);
// Whether `table` holds stock quantities that `snap_stock_figures` snaps.
bool holds_stock_figures(std::string_view table);
// Whether every stock quantity of `row` already reads as snapped.
bool stock_figures_snapped(std::string_view table, const Json& row);

}  // namespace pos
