#pragma once
// Supplier bills: what the business owes a supplier, with its lines and deposit schedule. Saved
// new or changed (its figures locked once anything is paid) and deleted with its payments, whose
// ledger postings are withdrawn or reversed. Everything runs inside the caller's transaction.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// One line of a bill: with a product it is stock, without one an expense.
struct BillLine {
  std::optional<std::string> product_id;
  std::string description;
  double quantity = 0;
  double unit_cost = 0;
  std::optional<std::string> unit;
  double tax_rate = 0;  // percent
  static const RecordReader<BillLine>& json_reader();
};

std::expected<std::vector<BillLine>, JsonError> read_bill_line(const Json& value, const ReadContext& ctx = {});

// The bill form of `save_supplier_bill`.
struct BillInput {
  std::optional<std::string> id;  // present (even empty): change that bill
  std::string business_id;
  std::string supplier_id;
  std::optional<std::string> bill_date;
  std::optional<std::string> due_date;
  std::optional<std::string> reference_number;
  std::optional<std::string> linked_purchase_order_id;
  std::optional<std::string> supplier_bill_number;
  std::optional<std::string> number;  // the cloud's number for a new bill
  std::optional<std::string> account_code;
  std::optional<double> deposit_percent;
  std::optional<std::string> deposit_due;
  std::optional<std::string> balance_due_date;
  std::optional<std::string> currency_code;
  std::optional<double> exchange_rate;
  std::optional<std::string> notes;
  std::optional<std::string> user_id;
  std::vector<BillLine> lines;
  static const RecordReader<BillInput>& json_reader();
};

// subtotal, tax and total of the lines, each rounded once from the unrounded sums.
struct BillFigures {
  double subtotal = 0;
  double tax_amount = 0;
  double total = 0;
};
BillFigures bill_figures(const std::vector<BillLine>& lines);

// The deposit and balance stages: none without a deposit, one deposit stage at 100 % or more.
Json bill_payment_schedule(std::optional<double> deposit_percent, const std::optional<std::string>& deposit_due,
                           const std::optional<std::string>& balance_due_date);

// Creates the bill (no id) or changes the bill of `input.business_id` with that id, with its
// lines; gives the stored bill. A new bill linked to an order deletes the order's unpaid stand-in
// expenses. Requires: the caller's transaction, rolled back on a refusal.
StoreResult<Json> save_bill_row(Tx& c, const BillInput& input);

// Deletes a bill of the context's business with its payments and lines; their postings are
// withdrawn or reversed. Requires: the caller's transaction.
StoreResult<void> delete_bill_row(Tx& c, const ChangeContext& ctx, std::string_view bill_id);

}  // namespace pos
