#pragma once
// Row-level work of the documents store: the stored line items of a quote or invoice, the highest
// number used behind a prefix, link summaries of plans and till sales, row filters and the store's
// fixed refusals.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

// One line of a document as the front end sends it. Array form: productId, name, description,
// sku, quantity, unitPrice, discount, discountType, taxId, taxRate, unit; "productName" names
// `name` too; a key repeated in the text keeps its last value.
struct DocLine {
  std::string name;
  std::optional<std::string> product_id;
  std::optional<std::string> description;
  std::optional<std::string> sku;
  std::optional<std::string> discount_type;
  std::optional<std::string> tax_id;
  std::optional<std::string> unit;
  double quantity = 0;
  double unit_price = 0;
  double discount = 0;
  double tax_rate = 0;

  static const RecordReader<DocLine>& json_reader();
};

// A discount type of "percentage" or "percent" (exactly) is a percentage; anything else an amount.
bool is_percent_discount(const std::optional<std::string>& discount_type);

// One line's money before the document's discount and tax: quantity x unit price, the discount
// applied (a percentage capped at 100, an amount at least 0, never more than a positive gross)
// and what is left.
struct LineMoney {
  double gross = 0;
  double applied = 0;
  double net = 0;
};
LineMoney line_money(const DocLine& line);

// The stored object of one line in a document's `items`: discount, net unit price, tax and line
// total worked out, and a product line sold in a larger selling unit converted to base units.
// `tax_exclusive`: the document's prices exclude tax, so tax is added on top. Reads the product
// only for a line with a product and a non-blank unit; fails only when that read fails.
StoreResult<Json> document_line_item(Connection& c, bool tax_exclusive, const DocLine& line);

// The step of a document's line loop: builds the item of the next unread line and advances past
// it. None at the end, or when a line failed: its error is then put in `failure`.
std::optional<Json> next_document_line_item(std::span<const DocLine>& unread, bool tax_exclusive, Connection& c,
                                            std::optional<StoreError>& failure);

// Every line's item, in line order, or the first failing line's error.
StoreResult<std::vector<Json>> document_line_items(Connection& c, bool tax_exclusive, std::span<const DocLine> lines);

// The largest number already used behind `prefix` in `key` of the business's rows of `table`
// ("INV-0007" and "INV0012" count for "INV"; an optional "-", then 1 to 15 ASCII digits, nothing
// else). 0 when no row qualifies.
StoreResult<std::uint64_t> highest_number_with_prefix(Connection& c, std::string_view business_id,
                                                      std::string_view table, std::string_view key,
                                                      std::string_view prefix);

// The summary of a document linked to another one.
struct DocumentLink {
  std::string id;
  std::optional<std::string> number;
  std::optional<std::string> status;
  std::optional<double> total;
  std::optional<std::string> currency;
  std::optional<std::string> date;
  bool deleted = false;
  bool operator==(const DocumentLink&) const = default;
};

// The link of an instalment plan row (`cloud_installment_plans`).
DocumentLink plan_header_row(const Json& row);
// The link of a till sale row (`cloud_transactions`).
DocumentLink sale_header_row(const Json& row);

// The row when its text `business_id` and `customer_id` are exactly the given ones; else none.
std::optional<Json> customer_bill_row(std::optional<Json> row, std::string_view business_id,
                                      std::string_view customer_id);

// The row unless it is cancelled (`status` "cancelled") or deleted (`deleted_at` text).
std::optional<Json> live_document_row(std::optional<Json> row);

// A copy of `text` without white space at both ends.
std::string trimmed_copy(std::string_view text);

// Whether the day part (first ten characters) of `date` sorts before `day`, byte by byte. An
// empty date is never before.
bool is_before_day(std::string_view day, std::string_view date);

// "That payment's invoice is not here."
StoreError missing_payment_invoice_error();
// "The invoice to move the payment to was not found."
StoreError missing_move_target_error();
// "A bill in the payment is not this customer's."
StoreError foreign_bill_error();
// "That document is not here."
StoreError missing_document_error();

}  // namespace pos
