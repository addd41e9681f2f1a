#pragma once
// Price requests: purchase orders in status "enquiry" that ask one supplier what the goods of a
// quote or invoice cost and how many it has. Made from the document, answered line by line, and
// confirmed into a draft order, which closes the competing requests for the same goods.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// One line of a supplier's answer. Object form or array form [index, costPerUnit,
// availableQuantity?]. A key given twice is refused when the reader is handed the text's repeated
// keys, as `answer_price_request` does.
struct PriceAnswer {
  std::uint64_t index = 0;  // the line's place in `items`, from 0
  double cost_per_unit = 0;
  std::optional<double> available_quantity;  // absent or null: not given
  static const RecordReader<PriceAnswer>& json_reader();
};

// The request lines of a document's items: one per object element, in order.
std::vector<Json> price_request_lines(const Json& items);

// Makes and stores a request to the supplier from the quote or invoice `source_id`, numbered in the
// local "PO" series, due back two days after today in the business's zone. The document and the
// supplier must be of `business_id` ("That document is not here.", "That supplier is not here.").
// Requires: the caller's transaction.
StoreResult<Json> price_request_from_document(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                              std::string_view supplier_id, std::string_view source_id);

// Stores the answers (all refused when one has a negative price or quantity) and the totals worked
// out again over every line. Requires: the caller's transaction.
StoreResult<Json> answer_price_request_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                           std::string_view request_id, const std::vector<PriceAnswer>& answers);

// The other open requests from the same document that ask for any of the same products.
StoreResult<std::vector<Json>> price_request_duplicate(Connection& c, const Json& request);

// Turns a priced request into a draft order and cancels its competitors. Requires: the caller's
// transaction.
StoreResult<Json> confirm_price_request_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                            std::string_view request_id);

// The business's open requests, newest first (at most 500), each with its supplier's
// "supplier_name" when the supplier row has a text name.
StoreResult<std::vector<Json>> open_price_requests(Connection& c, std::string_view business_id);

}  // namespace pos
