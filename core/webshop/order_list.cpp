#include "core/webshop/order_list.hpp"

#include <algorithm>

#include "core/lists/list_pieces.hpp"
#include "core/lists/status_filters.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {

StoreResult<std::vector<Json>> list_webshop_orders(Connection& c, const WebshopOrdersQuery& q) {
  WhereClause where = where_business(q.business_id);
  if (q.status && !q.status->empty()) {
    if (auto condition = status_filter_condition(list_field("status"), order_status_groups(), *q.status, where.params)) {
      where_and(where, *condition);
    }
  }
  if (q.search) {
    // "%" signs are taken out of the pattern, so a search of them alone would only leave out the
    // orders that have no number, name or phone at all.
    std::string rest = *q.search;
    std::erase(rest, '%');
    if (!is_blank(rest)) {
      where_search(where, {list_field("order_number"), list_field("customer_name"), list_field("customer_phone")},
                   *q.search);
    }
  }
  return select_rows(c, "cloud_webshop_orders", where.sql, where.params, "json_extract(data, '$.created_at') DESC",
                     q.limit, 0);
}

}  // namespace pos
