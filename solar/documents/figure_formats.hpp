#pragma once
// The grouped figures of the solar papers (capacities, energies, counts, volts). They round the
// exact binary value with ties to even, as fixed-point printing does, which is not how till money
// rounds: money goes through round_cents and format_money, never through these.
#include <cstdint>
#include <string>

namespace pos::solar {

// Fixed-point with `decimals` digits (no exponent, no point at 0), the whole part grouped by
// threes with ","; the sign follows the sign bit, so -0.004 with 2 gives "-0.00". NaN gives
// "NaN", the infinities "inf" and "-inf".
std::string format_grouped_number(double value, std::uint16_t decimals);

// Grouped with 2 decimals, then a ".00" or the trailing zeros dropped: 12.50 gives "12.5".
std::string format_number_trimmed(double value);

}  // namespace pos::solar

namespace pos::print {
class PdfCanvas;
struct Rgb;
}  // namespace pos::print

namespace pos::solar {

// A filled disc of 24 vertices on the canvas's current page, no outline: vertex 0 at (x + r, y),
// vertex 6 at (x, y + r), running clockwise as the page is seen (y grows downward).
void circle_points(print::PdfCanvas& canvas, float x, float y, float radius, print::Rgb colour);

}  // namespace pos::solar
