#pragma once
// A purchase order, or a price and stock request, as the supplier receives it.
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "print/papers/document_paper.hpp"

namespace pos {

// The paper of a "cloud_purchase_orders" row: an order with its costs and totals, or, for an order
// in "enquiry", a price and stock request without prices. The supplier block is left out when the
// supplier is gone. `settings` is the business's "purchase_order_settings": its "notes" text, when
// set, follows the order's own notes.
print::DocumentPaper purchase_order_paper(const Json& business, const Json& order, const std::optional<Json>& supplier,
                                          const Json& settings);

// The order number with every "/" made "-", then ".pdf".
std::string po_file_name(const print::DocumentPaper& paper);

}  // namespace pos
