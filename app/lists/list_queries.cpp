/*
 * Turns the "q" argument of the document, sale, order and delivery lists into typed query records.
 * Each record has a reader that maps JSON keys to fields, and a public function that runs it for
 * the named command. The paged ones go through read_paged_query, which adds the page window from
 * the same object; the order figures have no window and call their reader directly. Failures come
 * back as text, ready for command_error.
 */
#include "app/lists/list_queries.hpp"

#include "app/lists/list_frame.hpp"

namespace pos {
namespace {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid; the language makes that first construction happen once even when threads race. "kind" is
// the one required key: {"status": "x"} is refused, {"kind": "x"} is accepted.
const RecordReader<DocumentsQuery>& documents_query_reader() {
  static const auto reader = RecordReader<DocumentsQuery>("DocumentsQuery")
                                 .required("kind", &DocumentsQuery::kind)
                                 .optional("status", &DocumentsQuery::status)
                                 .optional("from", &DocumentsQuery::from)
                                 .optional("to", &DocumentsQuery::to)
                                 .optional("customerId", &DocumentsQuery::customer_id)
                                 .optional("search", &DocumentsQuery::search);
  return reader;
}

// No key is required, so {} gives a query without filters. "limit", "offset" and "sort" are not
// listed because read_page_window takes them from the same object afterwards.
const RecordReader<SalesQuery>& sales_query_reader() {
  static const auto reader = RecordReader<SalesQuery>("SalesQuery")
                                 .optional("from", &SalesQuery::from)
                                 .optional("to", &SalesQuery::to)
                                 .optional("search", &SalesQuery::search)
                                 .optional("customerId", &SalesQuery::customer_id)
                                 .optional("method", &SalesQuery::method)
                                 .optional("status", &SalesQuery::status)
                                 .optional("source", &SalesQuery::source);
  return reader;
}

// A field of the record without a line here is not filled from the payload, so a new filter needs
// its key added to this chain.
const RecordReader<OrdersQuery>& orders_query_reader() {
  static const auto reader = RecordReader<OrdersQuery>("OrdersQuery")
                                 .optional("search", &OrdersQuery::search)
                                 .optional("status", &OrdersQuery::status)
                                 .optional("payment", &OrdersQuery::payment)
                                 .optional("from", &OrdersQuery::from)
                                 .optional("to", &OrdersQuery::to);
  return reader;
}

const RecordReader<DeliveriesQuery>& deliveries_query_reader() {
  static const auto reader = RecordReader<DeliveriesQuery>("DeliveriesQuery")
                                 .optional("search", &DeliveriesQuery::search)
                                 .optional("status", &DeliveriesQuery::status)
                                 .optional("deliveredSince", &DeliveriesQuery::delivered_since)
                                 .optional("from", &DeliveriesQuery::from)
                                 .optional("to", &DeliveriesQuery::to);
  return reader;
}

// The array form must hold both bounds: a short array is refused rather than read as open.
const RecordReader<OrderFiguresQuery>& order_figures_query_reader() {
  // Each required_in_array applies to the field named just before it, so its place in the chain
  // matters. An object may leave out either bound, and {} leaves both unset, but an array with one
  // element is refused.
  static const auto reader = RecordReader<OrderFiguresQuery>("OrderFiguresQuery")
                                 .optional("dayStart", &OrderFiguresQuery::day_start)
                                 .required_in_array()
                                 .optional("dayEnd", &OrderFiguresQuery::day_end)
                                 .required_in_array();
  return reader;
}

}  // namespace

// Serves both the documents page and the instalment bills' page, so a change to the required
// "kind" affects both commands; the command name only goes into the reading of the argument.
std::expected<DocumentsQuery, std::string> read_documents_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, documents_query_reader());
}

std::expected<SalesQuery, std::string> read_sales_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, sales_query_reader());
}

std::expected<OrdersQuery, std::string> read_orders_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, orders_query_reader());
}

std::expected<DeliveriesQuery, std::string> read_deliveries_query(std::string_view command, const Json& payload) {
  return read_paged_query(command, payload, deliveries_query_reader());
}

std::expected<OrderFiguresQuery, std::string> read_order_figures_query(std::string_view command, const Json& payload) {
  // The reader is a static object, so the lambda can hold it by reference.
  const auto& reader = order_figures_query_reader();
  // Calls the reader itself because read_query_record would refuse the array form and look for a
  // page window. The context is passed on to the reader here, whereas the paged path drops it.
  auto q = take_argument_with<OrderFiguresQuery>(
      command, "q", payload, [&reader](const Json& v, const ReadContext& c) { return reader.read(v, c); });
  // Only the message is kept, the same form the paged readers return.
  if (!q) return std::unexpected(std::move(q.error().message));
  return std::move(*q);
}

}  // namespace pos
