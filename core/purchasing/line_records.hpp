#pragma once
// The line records that the supplier-bill, stock and journal commands read inside their argument
// records. Each list is a JSON array of records, each record an object by key or an array by
// position; a line that cannot be read fails the whole list with the reader's message.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/receiving.hpp"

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

// The lines of a stock receipt: {productId, quantity, costPerUnit?, expiryDate?, batchNumber?}.
std::expected<std::vector<ReceiveLine>, JsonError> read_stock_receive_line(const Json& value,
                                                                          const ReadContext& ctx = {});
// The costs of a stock receipt: {label, amount, line?}, `line` a whole number from 0.
std::expected<std::vector<LandedCost>, JsonError> read_landed_cost(const Json& value, const ReadContext& ctx = {});
// The `receive_stock` form; `landedCosts` may be left out but not given as null.
std::expected<Receipt, JsonError> read_receipt(const Json& value, const ReadContext& ctx = {});

}  // namespace pos
