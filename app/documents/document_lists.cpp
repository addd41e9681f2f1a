// The quotes and invoices as this computer holds them: the list, one document, its payments, and
// the invoices a recurring invoice has made. Reads only.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/documents/document_commands.hpp"
#include "app/documents/document_frame.hpp"
#include "core/books/business_zone.hpp"
#include "core/documents/invoice_rows.hpp"
#include "core/json/object_text.hpp"
#include "core/lists/invoice_analytics.hpp"
#include "core/store/rows.hpp"
#include "core/time/list_bounds.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A row is a quote by its type or by a status only quotes have. A row missing either key counts
// by the other, so a row without a status is listed with the invoices rather than in no list.
constexpr std::string_view kQuoteTest =
    "(coalesce(json_extract(data, '$.type'), '') = 'quotation' OR coalesce(json_extract(data, '$.status'), '') IN "
    "('quoted', 'converted', 'accepted', 'rejected', 'expired'))";

// The filter piece of a status; {1} is its parameter and {0} the status as the piece reads it.
std::string status_piece(std::string_view status) {
  if (status == "quoted") return " AND {0} IN (?{1}, 'draft', 'sent')";
  if (status == "unpaid") {
    return " AND ({0} IN (?{1}, 'sent', 'draft') OR (json_extract(data, '$.payment_status') = 'unpaid' AND {0} NOT IN "
           "('paid', 'cancelled')))";
  }
  if (status == "partial") {
    return " AND ({0} = ?{1} OR (json_extract(data, '$.payment_status') = 'partial' AND {0} NOT IN ('paid', "
           "'cancelled')))";
  }
  return " AND {0} = ?{1}";
}

// The documents as one JSON array, their stored texts passed on as they are: a page of 500
// invoices would otherwise be read into values and written out again.
CommandResult documents_answer(const StoreResult<std::vector<std::string>>& rows) {
  if (!rows) return command_error(rows.error().text);
  return json_array_text(*rows);
}

}  // namespace

CommandResult cmd_documents(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  const std::string& kind = text_arg_at(args, 0);
  const auto status = optional_text_arg(args, 1);
  const auto search = optional_text_arg(args, 2);
  const auto customer = optional_text_arg(args, 3);
  const std::uint64_t limit = args.has(4) ? args.at(4).get<std::uint64_t>() : 500;

  std::string filter = "business_id = ?1 AND json_extract(data, '$.deleted_at') IS NULL";
  std::vector<std::string> params = {*business};
  filter += kind == "quote" ? " AND " : " AND NOT ";
  filter += kQuoteTest;
  // Newest first, in two ways that give the same order. Without a customer the list is read in the
  // order of the store's list index on created_at (or on status and created_at, for one status),
  // whose entries hold every key the filter and the search test, so only the rows of the page are
  // loaded and the walk stops at the limit. A customer's few rows are found by the customer index
  // and sorted: the status is then read with a unary "+", which no index serves, and the order
  // through coalesce, which no index matches, or the planner would walk every row of the status.
  const bool by_customer = customer && !customer->empty();
  if (status && !status->empty() && *status != "all") {
    params.push_back(*status);
    filter += fmt::format(fmt::runtime(status_piece(*status)),
                          by_customer ? "+json_extract(data, '$.status')" : "json_extract(data, '$.status')",
                          params.size());
  }
  if (search && !is_blank(*search)) {
    params.push_back(list_search_pattern(*search));
    filter += fmt::format(" AND (json_extract(data, '$.invoice_number') LIKE ?{0} ESCAPE '\\' OR "
                          "json_extract(data, '$.customer_name') LIKE ?{0} ESCAPE '\\')",
                          params.size());
  }
  if (by_customer) {
    params.push_back(*customer);
    filter += fmt::format(" AND json_extract(data, '$.customer_id') = ?{}", params.size());
  }
  auto guard = read_db(*app->store);
  return documents_answer(select_row_texts(*guard, "cloud_invoices", filter, params,
                                           by_customer ? "coalesce(json_extract(data, '$.created_at'), '') DESC"
                                                       : "json_extract(data, '$.created_at') DESC",
                                           limit, 0));
}

CommandResult cmd_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Only a document of the open business is shown; with none open, none is.
  const auto readable = readable_business_id(*app);
  if (!readable) return command_error(readable.error());
  const auto& business = *readable;
  if (!business) return command_ok(Json(nullptr));
  auto guard = read_db(*app->store);
  auto row = business_document(*guard, *business, text_arg_at(args, 0));
  if (!row) return command_error(row.error().text);
  return command_ok(*row ? **row : Json(nullptr));
}

CommandResult cmd_document_payments(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto readable = readable_business_id(*app);
  if (!readable) return command_error(readable.error());
  const auto& business = *readable;
  if (!business) return command_ok(Json::array());
  auto guard = read_db(*app->store);
  return documents_answer(select_row_texts(*guard, "cloud_invoice_payments",
                                           "json_extract(data, '$.invoice_id') = ?1 AND business_id = ?2",
                                           {text_arg_at(args, 0), *business},
                                           "coalesce(json_extract(data, '$.paid_at'), '')", kEveryRow, 0));
}

CommandResult cmd_recurring_invoices_made(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto guard = read_db(*app->store);
  return documents_answer(select_row_texts(*guard, "cloud_invoices",
                                           "business_id = ?1 AND json_extract(data, '$.recurring_parent_id') = ?2 AND "
                                           "json_extract(data, '$.deleted_at') IS NULL",
                                           {*business, text_arg_at(args, 0)}, "json_extract(data, '$.created_at') DESC",
                                           kEveryRow, 0));
}

// The invoice dashboard: one read from the zone to the last figure, so every figure comes from one
// state of the store.
CommandResult cmd_invoice_analytics(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Analytics);
  if (!business) return command_error(business.error());
  auto figures = [&] {
    auto guard = read_db(*app->store);
    const std::string today = today_in_zone(business_timezone(*guard, *business));
    return query_invoice_analytics(*guard, *business, text_arg_at(args, 0), text_arg_at(args, 1), today);
  }();
  if (!figures) return command_error(figures.error().text);
  return command_ok(write_invoice_analytics(*figures));
}

}  // namespace pos
