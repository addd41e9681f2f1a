#pragma once
// The codes a till scans: EAN-13 and UPC-A check digits, the stored forms a scanned code stands
// for, and the product (or selling unit) behind a code.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// True when `text` is one or more of the digits 0 to 9 and nothing else.
bool all_ascii_digits(std::string_view text);
// The check digit of the first 12 digits of an EAN-13 (`digits` holds at least 12 digits).
int ean13_check_digit(std::string_view digits);
// The check digit of the first 11 digits of a UPC-A (`digits` holds at least 11 digits).
int upca_check_digit(std::string_view digits);

// The stored codes a scanned code stands for, most exact first: the code itself; for a valid
// EAN-13 the UPC-A inside it when it starts with 0, the number without its check digit, and the
// UPC-A's number without its check digit; for a valid UPC-A (12 digits) its EAN-13 form (a 0 in
// front) and its number without the check digit. A label prints a 12-digit code as an EAN-13
// symbol (the check digit added, or a 0 in front of a UPC-A), so its scan comes back longer than
// the stored code.
std::vector<std::string> scanned_code_forms(std::string_view code);

// The open business's product behind a scanned or typed code (trimmed; blank finds nothing),
// for each form of scanned_code_forms in turn: a product whose barcode is that form, else one
// whose SKU is, else one whose selling unit's SKU is; that product carries the unit's "name" as
// "scanned_unit". Deleted products are never found; a shown product comes before a hidden one,
// then the lowest id.
// Requires: `c` locked.
StoreResult<std::optional<Json>> product_for_code(Connection& c, std::string_view business_id,
                                                  std::string_view code);

}  // namespace pos
