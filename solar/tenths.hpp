#pragma once
// Load and current figures of the solar suite are given to a tenth, half away from zero.
#include <cmath>

namespace pos::solar {

inline double round_to_tenths(double x) { return std::round(x * 10) / 10; }

}  // namespace pos::solar
