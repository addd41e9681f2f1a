#pragma once
// The kitchen order ticket as the front end sends it, and its printing on the station's printer
// (or the till's receipt printer) as ESC/POS.
#include <optional>
#include <string>

#include "app/support/command_context.hpp"
#include "core/json/record.hpp"
#include "core/till/print_target.hpp"
#include "print/slips.hpp"

namespace pos {

// The "kot" argument: "station", "label", "time" and "items" required; "guests" a whole number of
// 0 to 4294967295 or null; "orderType", "orderNumber", "guestName", "server" and "notes" texts or
// null; "isVoid" a boolean when present (false when absent). Other keys are skipped.
std::expected<print::Kot, JsonError> read_kot(const Json& value, const ReadContext& ctx = {});

// Chooses the receipt printer (`target` wins, on 80 mm paper), lays the ticket out for `paper`
// when it is exactly "58mm" or "80mm" (else for the printer's paper), and sends it. The printer
// choice's sentence or the transport's error text.
Gate<void> print_kot(const App& app, const print::Kot& kot, const std::optional<PrintTarget>& target,
                     const std::optional<std::string>& paper);

}  // namespace pos
