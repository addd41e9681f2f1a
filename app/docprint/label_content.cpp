/*
 * Gathers what product labels and a delivery's shipping label show, from store rows and, for the
 * shipping label, the caller's own data. Both functions read rows under a read guard limited to a
 * small scope and check them against the business's id. They return content only; nothing is laid
 * out on a page here. A failure comes back as text in place of the content.
 */
#include "app/docprint/label_content.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "print/papers/paper_times.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "print/label_rows.hpp"

namespace pos {

// The result is all or nothing: the first request that fails returns at once and drops the labels
// gathered before it.
Gate<std::vector<print::LabelItem>> label_products(const App& app, const Json& business,
                                                   const std::vector<LabelRequest>& requests) {
  const std::string business_id(json_str(business, "id").value_or(""));
  std::vector<print::LabelItem> labels;
  {
    // One guard covers the whole loop, so the products of a batch are all read under the same hold
    // on the store.
    auto guard = read_db(*app.store);
    for (const LabelRequest& request : requests) {
      // The copies go into the label rather than repeating it: requests for 0 and 2 copies give
      // one entry made for 2.
      if (request.copies == 0) continue;
      auto row = get_row(*guard, "cloud_products", request.product_id);
      if (!row) return std::unexpected(row.error().text);
      // Another business's product reads as a missing one.
      if (!*row || json_str(**row, "business_id") != std::optional<std::string_view>(business_id)) {
        // The same sentence serves both cases, so the caller cannot tell that another business has
        // a product with this id.
        return std::unexpected(std::string("A product to label is not here."));
      }
      auto label = print::product_label_rows(business, **row, request.unit_id, request.copies);
      // A barcode drawn with stand-ins for what it cannot carry would scan as nothing of ours.
      if (!print::label_code_printable(label)) return std::unexpected(std::string(print::kUncarriedCodeText));
      labels.push_back(std::move(label));
    }
  }
  if (labels.empty()) return std::unexpected(std::string("Nothing to label."));
  return labels;
}

Gate<print::ShippingLabel> shipping_label_for_order(const App& app, const std::string& order_id,
                                                    const std::optional<Json>& label) {
  auto business = load_document_business(app);
  if (!business) return std::unexpected(business.error());
  const std::string business_id(json_str(*business, "id").value_or(""));
  // The lambda ends the read guard as soon as it returns the order, so the label is put together
  // without holding the store.
  StoreResult<Json> order = [&] {
    auto guard = read_db(*app.store);
    return business_delivery(*guard, business_id, order_id);
  }();
  if (!order) return std::unexpected(order.error().text);

  Json data = Json::object();
  // A given label that is not an object, such as null or a text, counts as none and gives way to
  // the stored one. With neither, `data` stays an empty object and the facts below are all there
  // is to fill the label.
  if (label && label->is_object()) {
    data = *label;
  } else if (const auto stored = order->find("shipping_label_data"); stored != order->end() && stored->is_object()) {
    data = *stored;
  }
  print::DeliveryFacts facts;
  facts.order_number = json_string(*order, "order_number").value_or("");
  facts.date_text = paper_date_text(json_str(*order, "created_at").value_or(""), json_str(*business, "timezone"));
  facts.tracking_number = json_string(*order, "tracking_number");
  facts.carrier = json_string(*order, "carrier");
  facts.pickup_code = json_string(*order, "pickup_code");
  print::ShippingLabel content = print::read_shipping_label(data, facts);
  // A business without a logo is no failure; the label then goes out as it was read.
  if (auto logo = document_logo(app, *business)) content.logo = print::load_logo(*logo);
  return content;
}

}  // namespace pos
