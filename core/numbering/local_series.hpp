#pragma once
// The local number series: what this till numbers itself while the cloud gives no number. One
// counter per business, series and till code in the meta table, holding the last number given.
#include <string>
#include <string_view>

#include "core/store/store.hpp"

namespace pos {

// "counter:{business}:{series}:{till}" with the till code cut to its ASCII letters and digits
// ("T1" when nothing is left).
std::string local_series_key(std::string_view business_id, std::string_view series, std::string_view till_code);

// The next number "{series}-{till}-{n:04}" (e.g. "INV-T1-0007"), raising the counter by one.
// Requires the locked connection; inside the caller's transaction the raise commits with it.
// Without a readable counter the series goes on after the highest "{series}-{till}-n" that the
// store's numbered rows hold (1 when none); a counter at its largest value refuses.
StoreResult<std::string> next_local_number(Connection& c, std::string_view business_id, std::string_view series);
// The same with the till code the caller has already read from the till's settings.
StoreResult<std::string> next_local_number(Connection& c, std::string_view business_id, std::string_view series,
                                           std::string_view till_code);

}  // namespace pos
