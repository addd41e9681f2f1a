#pragma once
// The query records of the customer, catalogue, purchasing, expense and stock movement lists as the
// front end sends them under "q": each record's own filters (optional, null as absent) with the page
// window beside them in the same object, unknown keys ignored. A failure is the one argument error
// text for "q" of the command.
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/lists/catalogue_pages.hpp"
#include "core/lists/delivery_bill_pages.hpp"
#include "core/lists/expense_figures.hpp"
#include "core/lists/people_pages.hpp"
#include "core/lists/purchase_pages.hpp"
#include "core/lists/register_pages.hpp"

namespace pos {

// "search", "group", "kind", "tag", "balance", "joinedFrom", "joinedTo".
std::expected<CustomersQuery, std::string> read_customers_query(std::string_view command, const Json& payload);

// "search", "categoryId", "type", "stock", "photo" (texts), "ids" (texts), "includeHidden",
// "includeNotForSale" (true or false).
std::expected<ProductsQuery, std::string> read_products_query(std::string_view command, const Json& payload);

// "status", "supplierId", "search", "from", "to".
std::expected<PurchaseOrdersQuery, std::string> read_purchase_orders_query(std::string_view command,
                                                                           const Json& payload);

// "status", "supplierId", "purchaseOrderId", "search", "from", "to".
std::expected<BillsQuery, std::string> read_bills_query(std::string_view command, const Json& payload);

// "search", "status".
std::expected<SuppliersQuery, std::string> read_suppliers_query(std::string_view command, const Json& payload);

// "status", "categoryId", "supplierId", "search", "from", "to".
std::expected<ExpensesQuery, std::string> read_expenses_query(std::string_view command, const Json& payload);

// "kind", "productId", "locationId", "search", "from", "to".
std::expected<MovementsQuery, std::string> read_movements_query(std::string_view command, const Json& payload);

// "today", "from", "to"; no window.
std::expected<ExpenseFiguresQuery, std::string> read_expense_figures_query(std::string_view command,
                                                                           const Json& payload);

}  // namespace pos
