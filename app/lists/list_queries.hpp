#pragma once
// The query records of the sales, document, web-shop order and delivery lists as the front end
// sends them under "q": each record's own filters (optional strings, null as absent) with the page
// window beside them in the same object. Unknown keys are ignored.
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/lists/delivery_bill_pages.hpp"
#include "core/lists/order_figures.hpp"
#include "core/lists/purchase_pages.hpp"
#include "core/lists/sales_pages.hpp"

namespace pos {

// "kind" (required string), "status", "from", "to", "customerId", "search"; the argument error
// text for "q" of `command` on failure.
std::expected<DocumentsQuery, std::string> read_documents_query(std::string_view command, const Json& payload);

// "source", "method", "status", "customerId", "from", "to", "search".
std::expected<SalesQuery, std::string> read_sales_query(std::string_view command, const Json& payload);

// "search", "status", "payment", "from", "to".
std::expected<OrdersQuery, std::string> read_orders_query(std::string_view command, const Json& payload);

// "search", "status", "deliveredSince", "from", "to".
std::expected<DeliveriesQuery, std::string> read_deliveries_query(std::string_view command, const Json& payload);

// {"dayStart", "dayEnd"} or the two as an array of exactly two; no window.
std::expected<OrderFiguresQuery, std::string> read_order_figures_query(std::string_view command, const Json& payload);

}  // namespace pos
