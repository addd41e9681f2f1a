/*
 * Holds the steps the list commands share: reading the page window, finding the open business and
 * its current day, and writing a page or a month series as JSON. Readers hand back a JsonError for
 * the caller to word, while list_page_answer turns a store error into the command's answer itself.
 */
#include "app/lists/list_frame.hpp"

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/books/business_zone.hpp"
#include "core/json/record_write.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

// A count as the list engine holds it; one past its range pages as far as the range goes.
std::int64_t window_count(std::uint64_t n) {
  // The limit is compared as unsigned before the cast, since casting a larger count would give a
  // negative number. For example, 9223372036854775808 becomes 9223372036854775807.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > kMax ? kMax : n);
}

// One window count key: unset when absent or null.
std::optional<JsonError> read_window_count(const Json& object, const char* key, std::optional<std::int64_t>& out) {
  // The return value is the error, so nullopt means success; out is written only when a count was
  // read.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  auto n = read_usize(*it);
  if (!n) return std::move(n.error());
  out = window_count(*n);
  return std::nullopt;
}

}  // namespace

Gate<std::string> list_business_id(const App& app) { return open_business_id(app); }

std::expected<PageWindow, JsonError> read_page_window(const Json& object) {
  PageWindow window;
  // A value that is not an object gives an empty window and no error; read_query_record has
  // already refused such a value before it calls here.
  if (!object.is_object()) return window;
  // Byte order of the three keys: "limit", "offset", "sort".
  if (auto failed = read_window_count(object, "limit", window.limit)) return std::unexpected(std::move(*failed));
  if (auto failed = read_window_count(object, "offset", window.offset)) return std::unexpected(std::move(*failed));
  if (const auto it = object.find("sort"); it != object.end() && !it->is_null()) {
    auto sort = read_string(*it);
    if (!sort) return std::unexpected(std::move(sort.error()));
    window.sort = std::move(*sort);
  }
  return window;
}

ListDay business_list_day(Connection& c, std::string_view business_id) {
  ListDay day;
  day.zone = business_timezone(c, business_id);
  // Needs day.zone filled first.
  day.today = today_in_zone(day.zone ? std::optional<std::string_view>(*day.zone) : std::nullopt);
  return day;
}

CommandResult list_page_answer(StoreResult<ListPageResult> result) {
  if (!result) return command_error(result.error().text);
  ListPage page;
  // The result was taken by value, so its containers can be moved out instead of copied.
  page.rows = std::move(result->rows);
  page.total = result->total;
  page.counts = std::move(result->counts);
  page.facets = std::move(result->facets);
  page.sum = result->sum;
  return write_list_page(page);
}

OrderedJson write_month_sales(std::span<const MonthSales> months) {
  // Starts as an array so that no months answer [] and not null.
  OrderedJson out = OrderedJson::array();
  for (const auto& m : months) {
    OrderedJson item = OrderedJson::object();
    item["month"] = m.month;
    item["total"] = ordered_finite_or_null(m.total);
    item["sales"] = m.sales;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace pos
