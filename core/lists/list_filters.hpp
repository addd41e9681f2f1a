#pragma once
// WHERE fragments of the list filters. Filter words map to fixed SQL; any value that comes from
// outside is appended to the query's parameter list and named by its placeholder "?n".
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

// Appends `value` to `params` and gives its placeholder ("?" and its 1-based position).
std::string bind_list_param(std::vector<std::string>& params, std::string value);

// "{column} IN (...)" over the order statuses of the named web-shop order stages ("new",
// "confirmed", "ready", "done", "cancelled"), in stage order; unknown names add nothing, so no
// known name gives "IN ()", which matches no row.
std::string order_stage_filter(std::string_view column, std::span<const std::string> stages);

// The invoices-and-quotes filter ("all", "paid", "draft", "unpaid", "quoted", "partial",
// "overdue", "archived", "cancelled", "converted"); "overdue" binds `today`, any other word is
// bound as a status.
std::string documents_status_filter(std::string_view filter, std::string_view today,
                                    std::vector<std::string>& params);

// The purchase-orders filter ("all" gives none, "open", "overdue", "approval"); "overdue" binds
// `today`, any other word is bound as a status.
std::optional<std::string> purchase_orders_status_filter(std::string_view filter, std::string_view today,
                                                         std::vector<std::string>& params);

// The stock-movements kind ("sales", "orders", "manual", "received", "returned", "transfers");
// any other kind gives none.
std::optional<std::string> stock_movement_type_filter(std::string_view kind);
// The movement types that kind lists (a movement without one is "other"); null for any other word.
const std::vector<std::string>* stock_movement_kind_types(std::string_view kind);

// The suppliers filter ("active", "inactive", "local", "overseas"); any other text gives none.
std::optional<std::string> suppliers_filter(std::string_view filter);

}  // namespace pos
