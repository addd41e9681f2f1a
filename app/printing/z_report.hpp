#pragma once
// The cash-up slip of a register session: an X report while it is open, a Z report once it is
// closed, with the counted amounts and differences as the session row stores them.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/dispatch.hpp"
#include "core/json/json.hpp"
#include "core/till/session_summary.hpp"
#include "print/slips.hpp"

namespace pos {

struct RegisterSlip {
  std::string title;     // "{business} — X REPORT" or "... — Z REPORT"
  std::string subtitle;  // "Till session {first 8 characters of the id}"
  std::vector<print::SlipRow> rows;
};

// The slip's rows from the session row, its figures and the business row (name and time zone).
RegisterSlip register_report_slip(const Json& business, const Json& session, std::string_view session_id,
                                  const SessionSummary& summary);

CommandResult cmd_print_z_report(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
