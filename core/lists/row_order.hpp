#pragma once
// Orders of loaded rows: an instalment plan's schedule, and the register sessions waiting for
// their payments to be verified. Both sorts are stable.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// (`due_date` text or "", `installment_number` as a signed 64-bit integer or 0); compared as a
// pair, so the due date decides first, byte by byte.
using ScheduleSortKey = std::pair<std::string, std::int64_t>;
ScheduleSortKey schedule_sort_key(const Json& row);
void sort_schedule_rows(std::vector<Json>& rows);

// True when the entry's `status` is "open" or its `today` is true.
bool verify_list_priority(const Json& entry);
// Priority entries first, then the later `openedAt` text first.
void sort_verify_list(std::vector<Json>& entries);

}  // namespace pos
