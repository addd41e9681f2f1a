#pragma once
// The store side of a till sale: checks it, prices it, and writes the sale row with its stock
// movements, customer postings, loyalty rows and delivery order, each with its outbox entry,
// under one change group.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/sales/sale_records.hpp"
#include "core/store/store.hpp"

namespace pos {

struct RecordedSale {
  std::vector<std::string> oversold;      // names of the stock lines their batches did not cover
  std::string id;                         // the sale row's id
  std::string number;                     // its transaction_number
  std::optional<std::string> coupon_code;  // its coupon_code: set when a coupon took something off
  bool paid_in_cash = false;              // one of its payments has the method "cash"
  std::string transaction_text;           // the stored sale row's text
  SaleTotals totals;                      // with the cash-rounded total
  double change_due = 0;

  // The stored sale row, read from its text when first asked for: a sale is written as text, and
  // most commits never need the row as a tree.
  const Json& transaction() const;
  // After a later change to the stored row; `text` is `dump_json(row)` when the caller has it.
  void set_transaction(Json row);
  void set_transaction(Json row, std::string text);

 private:
  mutable std::optional<Json> row_;
};

// Gives the next number of this till's local "P" series; asked only when the sale carries no
// number from the cloud.
using LocalSaleNumber = std::function<StoreResult<std::string>(Connection&)>;

// Records `sale` inside the caller's "BEGIN IMMEDIATE" transaction; commits nothing. On any error
// the caller rolls back, so a refused sale leaves no row and no outbox entry.
// The customer, register session and products it names must be the business's own: another
// business's customer or session is refused as not here, another business's product counts as
// unknown (no discount tiers, no stock movement). Change comes out of cash only: tenders other
// than cash above the total are refused ("A card or other tender can't be more than what is left
// to pay.").
StoreResult<RecordedSale> record_sale(Tx& c, const SaleInput& sale, const LocalSaleNumber& next_local_number);

// The sale's tax rate in percent, two decimals.
double sale_tax_rate(const SaleTotals& totals, bool tax_exclusive);

// The commit result the front end reads: oversold, transaction, totals, changeDue.
Json write_recorded_sale(const RecordedSale& sale);

}  // namespace pos
