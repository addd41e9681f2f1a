#pragma once
// What a product's price label shows, read from the stored product and business rows. The same
// record feeds the thermal label printers and the A4 sheets.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "print/labels.hpp"

namespace pos::print {

// The label of `product` (a `cloud_products` document) for the selling unit `unit_id`, or for the
// base unit when no unit of the product has that id:
// - the name, with " — " and the variant label (the values of the first variant option's
//   attributes, joined by " / ") added when the name does not hold it already;
// - the unit's price, name and SKU, else the product's price, "per {base unit}" unless that is
//   "pcs", and its SKU;
// - the code to print: for a unit its SKU in Code 128 (none when it has none), else the product's
//   barcode, else its SKU;
// - the business's currency ("MVR" without one) and name.
LabelItem product_label_rows(const Json& business, const Json& product, const std::optional<std::string>& unit_id,
                             std::uint32_t copies);

}  // namespace pos::print
