#pragma once
// What happens to a purchase order after it is written: its landed costs, the supplier's invoice
// checked against it, and receiving its goods into stock batches. Each routine runs inside its
// caller's transaction and refuses before its first write.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// One received line of an order receipt (the record is named "ReceiveLine" to the front end).
struct OrderReceiveLine {
  std::string line_id;
  double quantity = 0;
  std::optional<std::string> expiry_date;
  std::optional<std::string> batch_number;
  static const RecordReader<OrderReceiveLine>& json_reader();
};

struct ReceiveInput {
  std::string po_id;
  std::vector<OrderReceiveLine> lines;
  std::optional<std::string> location_id;
  std::optional<std::string> received_date;
  std::optional<std::string> user_id;
  std::optional<std::string> by;
  static const RecordReader<ReceiveInput>& json_reader();
};

struct LandedCostInput {
  std::optional<std::string> id;
  std::string po_id;
  std::string cost_category_id;
  std::optional<std::string> description;
  double amount = 0;
  bool allocatable = true;
  std::optional<std::string> line_key;
  std::optional<std::string> user_id;
  static const RecordReader<LandedCostInput>& json_reader();
};

// One line of a supplier's invoice.
struct InvoicedLine {
  std::optional<std::string> id;
  std::optional<std::string> product_id;
  std::string name;
  std::optional<std::string> sku;
  std::optional<std::string> unit;
  std::optional<std::string> invoice_ref;
  double ordered_quantity = 0;
  double cost_per_unit = 0;
  static const RecordReader<InvoicedLine>& json_reader();
};

// None when the cost may be added (no cost) or changed; else the refusing sentence.
std::optional<std::string> check_landed_cost_edit(const Json& order, const Json* cost);

// Creates or changes a cost of an order of `business_id`. Requires: the caller's transaction.
StoreResult<Json> save_landed_cost_row(Tx& c, std::string_view business_id, const LandedCostInput& input);
// Deletes a cost whose order is of `business_id`. Requires: the caller's transaction.
StoreResult<void> delete_landed_cost_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view cost_id);

// Books a receipt into stock batches and movements and moves the order to "partial" or
// "received". The order and the location must be of `business_id`. Requires: the caller's
// transaction, whose rollback removes what a refused receipt wrote.
StoreResult<Json> receive_po_goods(Tx& c, std::string_view business_id, const ReceiveInput& input);

// The order's new lines from the invoice's lines, matched to stored lines by id.
std::vector<Json> po_items_from_invoice(const std::vector<InvoicedLine>& lines,
                                        const std::map<std::string, Json, std::less<>>& stored);
// Makes the invoice's lines the order's lines. Requires: the caller's transaction.
StoreResult<Json> apply_invoice_to_po(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                      std::string_view order_id, const std::vector<InvoicedLine>& lines,
                                      const std::vector<std::string>& invoice_numbers);

}  // namespace pos
