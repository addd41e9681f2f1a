/*
 * Reads the filters of the back-office lists from a command's JSON payload into typed queries.
 * Each query type has a private reader, which ties JSON keys to members, and a public function
 * that applies it and gives back either the query or an error text. Seven of them go through
 * read_paged_query; the expense figures are not paged and are taken from the argument "q" instead.
 * Every filter registered here is optional, so a list can be asked for with none of them.
 */
#include "app/lists/back_office_queries.hpp"

#include "app/lists/list_frame.hpp"

namespace pos {
namespace {

// The reader is a function-local static: built on the first call, once even with several threads,
// and alive to the end of the program, so the returned reference stays valid. The strings are the
// keys the page sends; renaming a member leaves them alone, while changing a string changes what
// the page must send. The readers below are built the same way.
const RecordReader<CustomersQuery>& customers_query_reader() {
  static const auto reader = RecordReader<CustomersQuery>("CustomersQuery")
                                 .optional("search", &CustomersQuery::search)
                                 .optional("group", &CustomersQuery::group)
                                 .optional("kind", &CustomersQuery::kind)
                                 .optional("tag", &CustomersQuery::tag)
                                 .optional("balance", &CustomersQuery::balance)
                                 .optional("joinedFrom", &CustomersQuery::joined_from)
                                 .optional("joinedTo", &CustomersQuery::joined_to);
  return reader;
}

// Both flags here are named for what they let in, the opposite sense of the for_sale argument of
// cmd_products, which narrows the list when true. Turn the value round when carrying it from one
// to the other.
const RecordReader<ProductsQuery>& products_query_reader() {
  static const auto reader = RecordReader<ProductsQuery>("ProductsQuery")
                                 .optional("search", &ProductsQuery::search)
                                 .optional("categoryId", &ProductsQuery::category_id)
                                 .optional("type", &ProductsQuery::type)
                                 .optional("stock", &ProductsQuery::stock)
                                 .optional("photo", &ProductsQuery::photo)
                                 .optional("ids", &ProductsQuery::ids)
                                 .optional("includeHidden", &ProductsQuery::include_hidden)
                                 .optional("includeNotForSale", &ProductsQuery::include_not_for_sale);
  return reader;
}

// The keys from and to are optional one by one, and nothing here checks that from comes before to.
// The same holds for the bills, expenses and movements below.
const RecordReader<PurchaseOrdersQuery>& purchase_orders_query_reader() {
  static const auto reader = RecordReader<PurchaseOrdersQuery>("PurchaseOrdersQuery")
                                 .optional("status", &PurchaseOrdersQuery::status)
                                 .optional("supplierId", &PurchaseOrdersQuery::supplier_id)
                                 .optional("search", &PurchaseOrdersQuery::search)
                                 .optional("from", &PurchaseOrdersQuery::from)
                                 .optional("to", &PurchaseOrdersQuery::to);
  return reader;
}

// Has the five keys of the purchase orders query and purchaseOrderId besides, so bills can be
// asked for by order as well as by supplier.
const RecordReader<BillsQuery>& bills_query_reader() {
  static const auto reader = RecordReader<BillsQuery>("BillsQuery")
                                 .optional("status", &BillsQuery::status)
                                 .optional("supplierId", &BillsQuery::supplier_id)
                                 .optional("purchaseOrderId", &BillsQuery::purchase_order_id)
                                 .optional("search", &BillsQuery::search)
                                 .optional("from", &BillsQuery::from)
                                 .optional("to", &BillsQuery::to);
  return reader;
}

// The smallest of the paged readers: it has no date range, so from or to is not a filter of this
// list.
const RecordReader<SuppliersQuery>& suppliers_query_reader() {
  static const auto reader = RecordReader<SuppliersQuery>("SuppliersQuery")
                                 .optional("search", &SuppliersQuery::search)
                                 .optional("status", &SuppliersQuery::status);
  return reader;
}

// A category and a supplier can be given together, as each has its own member and neither replaces
// the other.
const RecordReader<ExpensesQuery>& expenses_query_reader() {
  static const auto reader = RecordReader<ExpensesQuery>("ExpensesQuery")
                                 .optional("status", &ExpensesQuery::status)
                                 .optional("categoryId", &ExpensesQuery::category_id)
                                 .optional("supplierId", &ExpensesQuery::supplier_id)
                                 .optional("search", &ExpensesQuery::search)
                                 .optional("from", &ExpensesQuery::from)
                                 .optional("to", &ExpensesQuery::to);
  return reader;
}

// Product and location are independent: {"productId": "p1"} names a product and leaves the
// location unset.
const RecordReader<MovementsQuery>& movements_query_reader() {
  static const auto reader = RecordReader<MovementsQuery>("MovementsQuery")
                                 .optional("kind", &MovementsQuery::kind)
                                 .optional("productId", &MovementsQuery::product_id)
                                 .optional("locationId", &MovementsQuery::location_id)
                                 .optional("search", &MovementsQuery::search)
                                 .optional("from", &MovementsQuery::from)
                                 .optional("to", &MovementsQuery::to);
  return reader;
}

// The value of today comes from the page and no clock is read here; when the key is absent, the
// choice of a day is left to the code that uses the query.
const RecordReader<ExpenseFiguresQuery>& expense_figures_query_reader() {
  static const auto reader = RecordReader<ExpenseFiguresQuery>("ExpenseFiguresQuery")
                                 .optional("today", &ExpenseFiguresQuery::today)
                                 .optional("from", &ExpenseFiguresQuery::from)
                                 .optional("to", &ExpenseFiguresQuery::to);
  return reader;
}

}  // namespace

// No paging key is registered in the reader; paging is the part read_paged_query adds. A new paged
// list needs both halves, a reader above and a function like this one. The command name is passed
// along with the payload because one helper serves many commands.
std::expected<CustomersQuery, std::string> read_customers_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, customers_query_reader());
}

std::expected<ProductsQuery, std::string> read_products_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, products_query_reader());
}

std::expected<PurchaseOrdersQuery, std::string> read_purchase_orders_query(std::string_view command,
                                                                           const Json& payload) {
  return read_paged_query(command, payload, purchase_orders_query_reader());
}

std::expected<BillsQuery, std::string> read_bills_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, bills_query_reader());
}

std::expected<SuppliersQuery, std::string> read_suppliers_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, suppliers_query_reader());
}

std::expected<ExpensesQuery, std::string> read_expenses_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, expenses_query_reader());
}

std::expected<MovementsQuery, std::string> read_movements_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, movements_query_reader());
}

std::expected<ExpenseFiguresQuery, std::string> read_expense_figures_query(std::string_view command,
                                                                           const Json& payload) {
  // Not a paged query, so the steps are spelled out: the argument is named "q", and
  // object_form_only refuses an array, which would otherwise match the three filters by position.
  auto q = take_argument_with<ExpenseFiguresQuery>(command, "q", payload,
                                                   object_form_only(expense_figures_query_reader()));
  // The helper's error is an object and this function promises a plain string, so the result
  // cannot be returned as it is: message and value are moved out separately.
  if (!q) return std::unexpected(std::move(q.error().message));
  return std::move(*q);
}

}  // namespace pos
