#pragma once
// The journal as the accountant reads it: the business's entries, newest first, each with its
// lines in their order and the code and name of each line's account.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// Every condition is optional; an empty text counts as missing. The dates are cut to their first
// 10 characters and bound only when both are given.
struct JournalFilter {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::string> account_id;  // entries with a line on the account, with all their lines
  std::optional<std::string> source_type;
  std::optional<std::string> entry_id;
  std::optional<std::uint64_t> limit;  // 300 when none
};

struct JournalEntryWithLines {
  Json entry;               // as stored
  std::vector<Json> lines;  // at most 200, by `line_order`; "account_code" and "account_name" added
};

StoreResult<std::vector<JournalEntryWithLines>> journal_entries_rows(Connection& c, std::string_view business_id,
                                                                     const JournalFilter& filter);

}  // namespace pos
