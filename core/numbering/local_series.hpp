#pragma once
// The local number series: what this till numbers itself while the cloud gives no number. One
// counter per business, series and till code in the meta table, holding the last number given.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// "counter:{business}:{series}:{till}" with the till code as the settings clean it ("T1" when
// nothing is left).
std::string local_series_key(std::string_view business_id, std::string_view series, std::string_view till_code);

// The next number "{series}-{till}-{n:04}" (e.g. "INV-T1-0007"), raising the counter by one; the
// till part is the code as the settings clean it, whatever is stored. Requires the locked
// connection; inside the caller's transaction the raise commits with it. The series goes on after
// the largest counter kept under any spelling of the code ("t1" and "T1" are one series); without a
// readable one, after the highest "{series}-{till}-n" that the store's numbered rows hold in any
// spelling (1 when none). A number a stored row of the business already holds is skipped. A
// counter at its largest value refuses.
StoreResult<std::string> next_local_number(Connection& c, std::string_view business_id, std::string_view series);
// The same with the till code the caller has already read from the till's settings.
StoreResult<std::string> next_local_number(Connection& c, std::string_view business_id, std::string_view series,
                                           std::string_view till_code);

// What a page of pulled rows of `table` says about this till's numbers: a numbered row whose
// number carries this till's code (in any spelling) above the series' counter was given by another
// device, so the counter goes past it; that, or a register of another id named for this till's
// code, leaves the other-till notice. Call before the page is stored. Tables without local numbers
// pass untouched.
StoreResult<void> note_pulled_numbers(Connection& c, std::string_view table, const std::vector<Json>& rows);

// The other-till notice when one stands for the till's current code: the sentence and when it was
// first noticed.
struct TillCodeNotice {
  std::string code;
  std::string text;
  std::string noticed_at;
};
StoreResult<std::optional<TillCodeNotice>> till_code_notice(Connection& c);

}  // namespace pos
