#pragma once
// Manual journal entries: an adjustment written line by line, checked here against the chart and
// queued as one "post_manual_entry" job for the cloud, which makes the entry; it reaches the
// journal with a later pull. Nothing here writes a journal row.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/purchasing/line_records.hpp"
#include "core/store/store.hpp"

namespace pos {

struct ManualEntry {
  std::string description;
  std::string date;  // a day, or a time stamp sent as its day in the business's zone
  std::vector<EntryLine> lines;
  static const RecordReader<ManualEntry>& json_reader();
};

// A reference "ADJ-" and eight upper-case hex digits (the start of an id from `draw`) that neither
// an entry of the business in the local journal nor a queued manual-entry job already carries: the
// cloud would take such a clash for the entry already made and post nothing.
StoreResult<std::string> unused_manual_reference(Connection& c, std::string_view business_id,
                                                 const std::function<std::string()>& draw);

// Checks the entry and queues its job; gives the new reference. Each amount is taken in cents
// first, so lines without a code or without an amount of a cent or more are dropped without a
// word and the balance holds on the amounts sent. Refuses, before anything is written: "Say what
// the entry is for: it is what the journal shows.", "An entry needs two lines at least.", "Each
// line is a debit or a credit, above nothing.", "Account {code} is not in the chart.", "Debits
// ({:.2}) must equal credits ({:.2}).", "Date the entry with a day, such as 2025-03-31." (a date
// that is neither a day nor a time stamp) and the books lock's sentence. The entry is sent dated
// by its day, a time stamp's in the business's zone. Requires: the caller's transaction open.
StoreResult<std::string> post_manual_entry_rows(Connection& c, std::string_view business_id, const ManualEntry& entry);

}  // namespace pos
