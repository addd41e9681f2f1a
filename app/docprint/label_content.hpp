#pragma once
// The content of product labels and of a delivery's shipping label, read from the store of the
// open business.
#include <optional>
#include <string>
#include <vector>

#include "app/records/command_arguments.hpp"
#include "app/support/command_context.hpp"
#include "core/json/json.hpp"
#include "print/labels.hpp"
#include "print/shipping_label.hpp"

namespace pos {

// One label per request with copies, in request order (a request with 0 copies is never looked
// up). "A product to label is not here." when a product is missing or another business's,
// print::kUncarriedCodeText when a label's code has characters no barcode carries, "Nothing to
// label." when no label is left, or the store error's text.
Gate<std::vector<print::LabelItem>> label_products(const App& app, const Json& business,
                                                   const std::vector<LabelRequest>& requests);

// The shipping label of the open business's delivery `order_id`: the `label` object when one is
// given (not merged with the stored one), else the order's `shipping_label_data`, else nothing,
// completed with the order's number, date, tracking number, carrier and pickup code, and the
// business logo. "That delivery is not here." or the business's or the store's failure.
Gate<print::ShippingLabel> shipping_label_for_order(const App& app, const std::string& order_id,
                                                    const std::optional<Json>& label);

}  // namespace pos
