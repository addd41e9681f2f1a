/*
 * Turns a filter word into the SQL condition of a list. The document and purchase-order filters
 * append values to the caller's parameter list through `bind_list_param`, so their text fits only
 * a query that binds that same list in the same order. The other filters need no parameters.
 */
#include "core/lists/list_filters.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/lists/list_pieces.hpp"
#include "core/lists/status_filters.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

const std::vector<std::pair<std::string_view, std::vector<std::string>>>& movement_kinds() {
  // Built on the first call and kept until the program ends, which is what lets
  // `stock_movement_kind_types` hand out pointers into it.
  static const std::vector<std::pair<std::string_view, std::vector<std::string>>> kinds = {
      {"sales", {"sale", "order_cancelled"}},
      {"orders", {"reserved", "reservation_release", "reservation_commit"}},
      {"manual", {"damage", "expiry", "shrinkage", "count", "other", "manual"}},
      {"received", {"received"}},
      {"returned", {"returned"}},
      {"transfers", {"transfer"}},
  };
  return kinds;
}

}  // namespace

std::string bind_list_param(std::vector<std::string>& params, std::string value) {
  // The value is added before the size is read, so the third value gets "?3". Removing or
  // reordering values afterwards would break placeholders already written.
  params.push_back(std::move(value));
  return "?" + std::to_string(params.size());
}

std::string order_stage_filter(std::string_view column, std::span<const std::string> stages) {
  std::vector<std::string> statuses;
  for (const auto& [name, members] : order_status_groups()) {
    // Looping over the groups, not the names asked for, means a stage named twice does not add its
    // statuses twice.
    if (std::find(stages.begin(), stages.end(), name) == stages.end()) continue;
    statuses.insert(statuses.end(), members.begin(), members.end());
  }
  return std::string(column) + " IN " + sql_quoted_list(statuses);
}

std::string documents_status_filter(std::string_view filter, std::string_view today,
                                    std::vector<std::string>& params) {
  // A missing status is read as text, because NULL NOT IN (...) is NULL and would drop the row
  // from the conditions below.
  const std::string s = "coalesce(" + list_field("status") + ", '')";
  const std::string p = "coalesce(" + list_field("payment_status") + ", '')";
  const std::string a = list_field("archived_at") + " IS NULL";
  if (filter == "all") return a;
  // Status 'paid' is enough by itself; otherwise payment_status decides, so a 'sent' document with
  // payment 'paid' is listed and a 'cancelled' one is not.
  if (filter == "paid") return a + " AND (" + s + " = 'paid' OR (" + p + " = 'paid' AND " + s + " <> 'cancelled'))";
  if (filter == "draft") return a + " AND " + s + " = 'draft'";
  if (filter == "unpaid") {
    // The filters overlap: 'sent' falls here and under "quoted", and an 'overdue' document whose
    // payment is 'unpaid' is listed here too. Their counts need not add up to "all".
    return a + " AND (" + s + " IN ('unpaid', 'sent') OR (" + p + " = 'unpaid' AND " + s +
           " NOT IN ('paid', 'cancelled', 'draft')))";
  }
  if (filter == "quoted") return a + " AND " + s + " IN ('quoted', 'sent', 'accepted')";
  if (filter == "partial") {
    return a + " AND (" + s + " = 'partial' OR (" + p + " = 'partial' AND " + s + " NOT IN ('paid', 'cancelled')))";
  }
  if (filter == "overdue") {
    // A stored 'overdue' needs no due date; otherwise the date decides. `today` is bound in this
    // branch only, so the other words leave no unused value behind.
    return a + " AND (" + s + " = 'overdue' OR (" + s + " NOT IN ('paid', 'cancelled', 'draft', 'converted') AND " +
           p + " <> 'paid' AND " + due_before_sql(list_field("due_date"), bind_list_param(params, std::string(today))) +
           "))";
  }
  if (filter == "archived") return list_field("archived_at") + " IS NOT NULL";
  if (filter == "cancelled") return a + " AND " + s + " IN ('cancelled', 'rejected', 'expired')";
  if (filter == "converted") return a + " AND " + s + " = 'converted'";
  return a + " AND " + s + " = " + bind_list_param(params, std::string(filter));
}

std::optional<std::string> purchase_orders_status_filter(std::string_view filter, std::string_view today,
                                                         std::vector<std::string>& params) {
  // Not wrapped in a coalesce: an order without a status gives NULL in each comparison below and
  // shows only under "all".
  const std::string st = list_field("status");
  if (filter == "all") return std::nullopt;
  if (filter == "open") return st + " NOT IN ('draft', 'received', 'cancelled')";
  if (filter == "overdue") {
    // A blank arrival date becomes NULL, so the coalesce moves on to expected_date. The cut to ten
    // characters makes a date with a time compare by its day.
    const std::string expected = "substr(coalesce(" + set_due_sql(list_field("expected_arrival_date")) + ", " +
                                 set_due_sql(list_field("expected_date")) + "), 1, 10)";
    return st + " NOT IN ('received', 'cancelled') AND " +
           due_before_sql(expected, bind_list_param(params, std::string(today)));
  }
  if (filter == "approval") return st + " = 'pending_approval'";
  return st + " = " + bind_list_param(params, std::string(filter));
}

const std::vector<std::string>* stock_movement_kind_types(std::string_view kind) {
  for (const auto& [name, types] : movement_kinds()) {
    if (name == kind) return &types;
  }
  return nullptr;
}

std::optional<std::string> stock_movement_type_filter(std::string_view kind) {
  // A movement without a type counts as "other", so it is listed under manual.
  if (const auto* types = stock_movement_kind_types(kind)) {
    return "coalesce(" + list_field("adjustment_type") + ", 'other') IN " + sql_quoted_list(*types);
  }
  return std::nullopt;
}

std::optional<std::string> suppliers_filter(std::string_view filter) {
  const std::string active = "coalesce(" + list_field("is_active") + ", 1) = 1";
  // A supplier without a country code is local.
  const std::string abroad = "coalesce(" + list_field("country_code") + ", 'MV') <> 'MV'";
  if (filter == "active") return active;
  // NOT gives the exact opposite because the coalesce keeps `active` from being NULL; a supplier
  // without the field counts as active.
  if (filter == "inactive") return "NOT (" + active + ")";
  // "local" and "overseas" split the active suppliers between them; an inactive one is in neither.
  if (filter == "local") return active + " AND NOT (" + abroad + ")";
  if (filter == "overseas") return active + " AND " + abroad;
  return std::nullopt;
}

}  // namespace pos
