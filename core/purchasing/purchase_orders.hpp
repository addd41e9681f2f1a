#pragma once
// Purchase orders in the local store: the records the front end sends, saving with the order's
// links, status moves, copies and deletion. Every routine runs inside its caller's transaction
// and checks everything before its first write.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// One link of an order to another document of the business.
struct PoLink {
  std::string type;
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> customer;
  std::optional<double> total;
  std::optional<std::string> currency;
  bool operator==(const PoLink&) const = default;
  static const RecordReader<PoLink>& json_reader();
};

// One line of an order as the front end edits it.
struct PoLine {
  std::optional<std::string> id;
  std::optional<std::string> product_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> sku;
  double ordered_quantity = 0;
  double received_quantity = 0;
  double cost_per_unit = 0;
  std::optional<std::string> unit;
  double unit_quantity = 1;
  double weight = 0;
  std::optional<double> available_quantity;
  static const RecordReader<PoLine>& json_reader();
};

// The order form of `save_purchase_order`.
struct PoInput {
  std::optional<std::string> id;
  std::string business_id;
  std::optional<std::string> supplier_id;
  std::vector<PoLine> lines;
  std::optional<std::string> order_date;
  std::optional<std::string> expected_date;
  std::optional<std::string> currency_code;
  std::optional<double> exchange_rate;
  std::optional<std::string> allocation_method;
  double tax_amount = 0;
  std::optional<std::string> notes;
  std::optional<std::string> document_reference;
  std::optional<std::string> user_id;
  std::optional<std::string> number;
  std::optional<std::string> order_number;
  std::optional<std::string> sourcing_type;
  std::optional<std::string> incoterms;
  std::optional<double> usd_rate;
  std::optional<std::vector<PoLink>> links;  // none: leave the links; empty: clear them
  static const RecordReader<PoInput>& json_reader();
};

// {type, id, label, customer, total, currency} in that order; absent values as null.
OrderedJson write_po_links(const std::vector<PoLink>& links);

// The first link whose type an order does not accept.
std::optional<PoLink> first_bad_po_link(const std::vector<PoLink>& links);
// The source (first quote, invoice or instalment plan) and the other links, each (type, id) once.
std::pair<std::optional<PoLink>, std::vector<PoLink>> po_link_plan(const std::vector<PoLink>& links);

// Creates or edits an order from the form. Requires: the caller's transaction.
StoreResult<Json> save_po_row(Tx& c, const PoInput& input);

// Makes the order's link rows equal to `links` (deletions first). Requires: the caller's transaction.
StoreResult<void> replace_po_links(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                   std::string_view order_id, const std::vector<PoLink>& links);

// The order's source and link rows with labels and the linked documents' figures. Linked
// documents are read only from `business_id`; another business's document counts as not found.
// An order of another business is "That order is not here.".
StoreResult<std::vector<PoLink>> po_links_view(Connection& c, std::string_view business_id, std::string_view order_id);

// A status change by hand. The order must be of `business_id`. Requires: the caller's transaction.
StoreResult<Json> set_po_status(Tx& c, std::string_view business_id, std::string_view order_id,
                                std::string_view status, const std::optional<std::string>& user_id);

// A new draft copied from an order of `business_id`, numbered `number` or from the local series.
StoreResult<Json> duplicate_po(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                               std::string_view order_id, const std::optional<std::string>& number);

// Deletes an order with no goods and no bill, and its landed costs locally.
StoreResult<void> delete_po_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                std::string_view order_id);

// The order of `business_id` by id, else "That order is not here.".
StoreResult<Json> business_order_row(Connection& c, std::string_view business_id, std::string_view order_id);

}  // namespace pos
