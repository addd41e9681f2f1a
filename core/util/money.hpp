#pragma once
// Cent rounding and money text. Amounts are doubles in the document currency.
#include <optional>
#include <string>

namespace pos {

// `amount` rounded to cents, halves away from zero. A product within a few units of the last place
// below a half cent counts as the half (1.005 and 2.675 are stored just below their halves and
// round to 1.01 and 2.68). Never gives -0.0; non-finite values come back unchanged.
double round_cents(double amount);
// round(x × 100) / 100, halves away from zero, in plain double arithmetic (so 1.005 gives 1.0:
// 1.005 × 100 is just below the half): the rule the front end and the cloud apply to sales and
// documents; keep them equal. Never gives -0.0.
double round_money(double x);

// `value` without the residue binary arithmetic leaves in its last digits (15.615 for
// 15.615000000000002): the number nearest its first 15 significant digits, which every decimal of
// up to 15 digits survives unchanged. Non-finite values come back unchanged; never -0.0.
double without_float_noise(double value);

// `amount` in the base currency: times `exchange_rate` when that is a finite number above 0,
// otherwise times `fallback`. Not rounded.
double to_base_currency(double amount, std::optional<double> exchange_rate, double fallback = 1.0);

// Whether a balance is still owed: more than half a cent.
bool is_owed(double balance);

// `amount` with exactly `decimals` decimals (0 to 9), rounded like round_cents; never "-0.00".
std::string money_text(double amount, int decimals = 2);

// The shortest decimal text that reads back as `value` ("8", "6.5"), as rates are named.
std::string shortest_number_text(double value);
// `amount` as printf's "%.2f" writes it, for messages and slips; never "-0.00".
std::string two_decimals(double amount);

}  // namespace pos
