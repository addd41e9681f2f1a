#pragma once
// Who bought one product: its till sales, web-shop orders and invoices, totalled per sale, per
// buyer and overall, with its latest sales.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

struct ProductBuyer {
  std::optional<std::string> customer_id;  // none for buyers known by name only
  std::string name;                        // "Walk-in" when the first sale names nobody
  double quantity = 0;
  double revenue = 0;  // cents
  std::int64_t times = 0;
  std::string last_day;
};

struct ProductSaleLine {
  std::string id;
  std::string channel;
  std::optional<std::string> number;
  std::string day;
  std::optional<std::string> customer;
  double quantity = 0;
  double gross = 0;  // cents
};

struct ProductSales {
  double quantity = 0;
  double revenue = 0;  // cents
  std::int64_t sales = 0;
  std::vector<ProductBuyer> buyers;   // revenue, then latest day, first
  std::vector<ProductSaleLine> recent;  // latest day first, at most the limit
};

// Where a product's sales are read from: the product's kept parts of the facts (one range of
// narrow rows), or the whole facts of its sales (each looked up by its key), which give the same.
enum class ProductSalesFrom { kept_parts, facts };

// The product's sales in the business's own days, found through the kept facts' products
// (core/kept/sale_fact_products.hpp): only the sales with a line of the product are read.
StoreResult<ProductSales> product_sales_history(Connection& c, std::string_view business_id,
                                                std::string_view product_id, std::size_t limit,
                                                ProductSalesFrom from = ProductSalesFrom::kept_parts);

// {quantity, revenue, sales, buyers: [{customerId, name, quantity, revenue, times, lastDay}],
//  recent: [{id, channel, number, day, customer, quantity, gross}]}
OrderedJson write_product_sales_history(const ProductSales& sales);
// The same answer's text, written without building the tree: a product's buyers may be thousands.
std::string product_sales_history_text(const ProductSales& sales);

}  // namespace pos
