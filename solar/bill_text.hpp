#pragma once
// A pasted STELCO or FENAKA electricity bill read from its plain text: which utility issued it,
// the units and days billed, the tariff, the meter, account and bill numbers, the customer's
// name, phone and address, the branch and the period. Every pattern runs on the shared pattern
// engine under its step limit, so a pasted text of any size cannot hold the caller.
//   auto bill = parse_bill_text(text);  // none for a text that is no bill of either utility
#include <optional>
#include <string>
#include <string_view>

#include "core/util/text_pattern.hpp"
#include "solar/records/bill_results.hpp"
#include "solar/records/enums.hpp"

namespace pos::solar {

std::optional<ElectricUtility> detect_utility(std::string_view text);
// None for a text of neither utility, or a bill that shows no units.
std::optional<ParsedBill> parse_bill_text(std::string_view text);

// A figure as bills print it ("1,234.56"); none unless the whole text is a finite number.
std::optional<double> read_bill_number(std::string_view text);
// Group 1 of the first match, trimmed; none without a match or when empty.
std::optional<std::string> first_capture(const TextPattern& pattern, std::string_view text);
// The first run of exactly seven ASCII digits; longer and shorter runs are no phone number.
std::optional<std::string> first_phone_number(std::string_view text);
// Thaana letters dropped, white space collapsed to single spaces.
std::string clean_bill_name(std::string_view text);
// As a name, phone numbers dropped, the pieces between commas trimmed of spaces and dashes;
// none when less than two bytes are left.
std::optional<std::string> clean_address_line(std::string_view text);

}  // namespace pos::solar
