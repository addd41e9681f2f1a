#pragma once
// Returns of till sales: a return is a transaction row of its own that points at its sale and
// never edits it. What each returned line gives back, the refunds against what was actually paid,
// putting goods back into stock and the customer's account and wallet.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/sales/command_lines.hpp"
#include "core/sales/record_sale.hpp"
#include "core/sales/sale_records.hpp"
#include "core/store/store.hpp"

namespace pos {

struct ReturnInput {
  std::string transaction_id;
  std::vector<ReturnLine> lines;
  std::vector<Tender> refunds;
  std::optional<std::string> reason;
  bool restock = false;
  std::optional<std::string> cashier_id;
  std::optional<std::string> cashier_name;
  std::optional<std::string> transaction_number;  // absent or empty: the next local "R" number
  static const RecordReader<ReturnInput>& json_reader();
};

// Records the return of part of a sale of `business_id` inside the caller's "BEGIN IMMEDIATE"
// transaction; commits nothing, and the caller rolls back on any error. A sale of another
// business is "That sale is not here.". No line gives back more than is left of it, counting
// earlier returns and earlier lines of the same input, nor more money than the line charged.
// The row adds up: its subtotal is what came back without tax, its tax is rounded to cents once,
// and the two make its total; the return that takes back the last of every line gives back what
// the sale's total and tax have left. The result: the stored return row, totals of minus what came
// back, nothing oversold, no change.
StoreResult<RecordedSale> record_return(Tx& c, std::string_view business_id, const ReturnInput& input);

}  // namespace pos
