#pragma once
// What every list and figures command shares: the query record under "q" with its page window
// beside its own keys, the open business copied once, today in the business's own zone, and the
// answers (`ListPage`, the month series). The commands only read: one store query under the store
// lock, released before the answer is written.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/records/result_records.hpp"
#include "app/support/command_context.hpp"
#include "core/json/record.hpp"
#include "core/lists/list_engine.hpp"
#include "core/lists/month_series.hpp"

namespace pos {

// One month of a figure card's series: {"month", "total", "sales"}.
using MonthSales = SalesMonth;

// The open business id, copied under the App's lock and released at once; "No business is open."
// without one.
Gate<std::string> list_business_id(const App& app);

// "sort" (a string), "offset" and "limit" (counts from 0 up) of a query object; absent or null
// leaves each unset, every other key is ignored. Keys are looked at in byte order, so of two bad
// ones "limit" is reported first.
std::expected<PageWindow, JsonError> read_page_window(const Json& object);

// A paged query record: the record's own fields by `reader` (object form only; its keys in byte
// order, then its missing required fields), then the window from the same object.
template <class Q>
std::expected<Q, JsonError> read_query_record(const Json& q, const RecordReader<Q>& reader) {
  if (!q.is_object()) return std::unexpected(invalid_type(q, reader.expected()));
  auto record = reader.read(q);
  if (!record) return record;
  auto window = read_page_window(q);
  if (!window) return std::unexpected(std::move(window.error()));
  record->window = std::move(*window);
  return record;
}

// The "q" argument of a paged `command` out of the call's argument object; a failure is the one
// argument error text for "q".
template <class Q>
std::expected<Q, std::string> read_paged_query(std::string_view command, const Json& payload,
                                               const RecordReader<Q>& reader) {
  auto q = take_argument_with<Q>(command, "q", payload,
                                 [&reader](const Json& v, const ReadContext&) { return read_query_record(v, reader); });
  if (!q) return std::unexpected(std::move(q.error().message));
  return std::move(*q);
}

// The business's zone ("timezone" of its row; none when the row or text is missing or unreadable)
// and today's date in it (in UTC for no zone or an unknown one). Requires the locked store.
struct ListDay {
  std::optional<std::string> zone;
  std::string today;
};
ListDay business_list_day(Connection& c, std::string_view business_id);

// Runs `read` on a reader of the store (one read transaction, without the store's lock) and gives
// its result once the read has ended.
template <class F>
auto with_list_store(const App& app, F&& read) {
  auto reader = read_db(*app.store);
  return read(*reader);
}

// The answer of a paged command: the `ListPage` of the query's result, or the store error's text.
CommandResult list_page_answer(StoreResult<ListPageResult> page);

// A paged command after its reader: the query record or the reader's text, then the open
// business, then `read(connection, business_id, query)` on a reader of the store, then the page.
template <class Q, class Read>
CommandResult paged_list_answer(const App& app, const std::expected<Q, std::string>& q, Read&& read) {
  if (!q) return command_error(q.error());
  auto business = list_business_id(app);
  if (!business) return command_error(business.error());
  return list_page_answer(with_list_store(app, [&](Connection& c) { return read(c, *business, *q); }));
}

// [{"month", "total", "sales"}, ...]; a total that is not finite as null.
OrderedJson write_month_sales(std::span<const MonthSales> months);

}  // namespace pos
