#pragma once
// The line records that the supplier-bill, stock and journal commands read inside their argument
// records. Each list is a JSON array of records, each record an object by key or an array by
// position; a line that cannot be read fails the whole list with the reader's message.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pos {

// One line of a manual journal entry: an account by its code and either amount.
struct EntryLine {
  std::string account_code;
  double debit = 0;
  double credit = 0;
  std::optional<std::string> description;
  bool operator==(const EntryLine&) const = default;
  static const RecordReader<EntryLine>& json_reader();
};

std::expected<std::vector<EntryLine>, JsonError> read_entry_line(const Json& value, const ReadContext& ctx = {});

}  // namespace pos
