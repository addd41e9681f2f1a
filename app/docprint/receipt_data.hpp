#pragma once
// The printable content of a till sale's receipt, read from the stored sale and business rows.
#include "core/json/json.hpp"
#include "print/escpos.hpp"

namespace pos {

// Every missing or malformed key falls back: optional texts are none when missing, not text or
// empty; amounts are 0 unless a JSON number. The logo and the verification code are left for the
// printing command; `extra_discount` is 0 and no item has a price override.
print::ReceiptData receipt_data(const Json& business, const Json& sale);

}  // namespace pos
