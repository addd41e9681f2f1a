#pragma once
// One document, sale or customer in its context: the purchase orders of a document, the stock
// moves, purchase orders and customer record around a sale, and a customer's buying record and
// lifetime value. Rows of another business are never read into an answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/link_records.hpp"
#include "core/sales/recent_activity.hpp"
#include "core/store/store.hpp"

namespace pos {

// A purchase order raised for a document or sale, in the form the link writers take.
using LinkedPurchaseOrder = PurchaseOrderLink;

struct StockMove {
  std::string product_id;
  std::optional<double> before, after;
  double change = 0;
};

struct CustomerSales {
  std::vector<RecentActivity> recent;  // the five latest
  std::optional<std::string> first_at, last_at;
  std::int64_t count = 0;  // cancelled ones included
  double spent = 0;        // business currency, counted rows only, rounded to cents
};

struct SaleContext {
  std::vector<StockMove> moves;
  std::vector<LinkedPurchaseOrder> purchase_orders;
  std::optional<CustomerSales> customer;
};

struct CustomerLifetime {
  CustomerSales sales;
  double returned = 0;
  double paid_on_invoices = 0;
  double value = 0;
};

// The purchase orders made from the document (`source_type`/`source_id`) and those its link rows
// name, each once, latest `order_date` first (undated last). A linked order or supplier that is
// gone, or belongs to another business, is passed over.
StoreResult<std::vector<LinkedPurchaseOrder>> document_po_links(Connection& c, std::string_view business_id,
                                                                std::string_view doc_type, std::string_view doc_id);

// Kind "order" is a web-shop order, any other kind a till sale. An id that is not a row of the
// business gives the empty context.
StoreResult<SaleContext> sale_context_links(Connection& c, std::string_view business_id, std::string_view kind,
                                            std::string_view id);

// The customer's till sales and web-shop orders, latest first, leaving out `exclude_id` (may be
// empty); a web-shop order that became a till sale counts once, as the order.
StoreResult<CustomerSales> customer_sales_rows(Connection& c, std::string_view business_id,
                                               std::string_view customer_id, std::string_view exclude_id);

// The buying record with the till returns, what was paid on invoices (not drafts or cancelled
// ones) and the lifetime value, all in the business currency and rounded to cents.
StoreResult<CustomerLifetime> query_customer_lifetime(Connection& c, std::string_view business_id,
                                                      std::string_view customer_id);

}  // namespace pos
