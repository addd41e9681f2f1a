// The quotes and invoices as this computer holds them: the list, one document, its payments, and
// the invoices a recurring invoice has made. Reads only.
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/documents/document_commands.hpp"
#include "app/documents/document_frame.hpp"
#include "core/documents/invoice_rows.hpp"
#include "core/store/rows.hpp"
#include "core/time/list_bounds.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// A row is a quote by its type or by a status only quotes have. A row missing either key counts
// by the other, so a row without a status is listed with the invoices rather than in no list.
constexpr std::string_view kQuoteTest =
    "(coalesce(json_extract(data, '$.type'), '') = 'quotation' OR coalesce(json_extract(data, '$.status'), '') IN "
    "('quoted', 'converted', 'accepted', 'rejected', 'expired'))";

// The filter piece of a status; {} is its parameter.
std::string status_piece(std::string_view status) {
  if (status == "quoted") return " AND json_extract(data, '$.status') IN (?{}, 'draft', 'sent')";
  if (status == "unpaid") {
    return " AND (json_extract(data, '$.status') IN (?{}, 'sent', 'draft') OR (json_extract(data, "
           "'$.payment_status') = 'unpaid' AND json_extract(data, '$.status') NOT IN ('paid', 'cancelled')))";
  }
  if (status == "partial") {
    return " AND (json_extract(data, '$.status') = ?{} OR (json_extract(data, '$.payment_status') = 'partial' AND "
           "json_extract(data, '$.status') NOT IN ('paid', 'cancelled')))";
  }
  return " AND json_extract(data, '$.status') = ?{}";
}

Json rows_answer(std::vector<Json> rows) {
  Json out = Json::array();
  for (auto& r : rows) out.push_back(std::move(r));
  return out;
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
  if (status && !status->empty() && *status != "all") {
    params.push_back(*status);
    filter += fmt::format(fmt::runtime(status_piece(*status)), params.size());
  }
  if (search && !is_blank(*search)) {
    params.push_back(list_search_pattern(*search));
    filter += fmt::format(" AND (json_extract(data, '$.invoice_number') LIKE ?{0} ESCAPE '\\' OR "
                          "json_extract(data, '$.customer_name') LIKE ?{0} ESCAPE '\\')",
                          params.size());
  }
  if (customer && !customer->empty()) {
    params.push_back(*customer);
    filter += fmt::format(" AND json_extract(data, '$.customer_id') = ?{}", params.size());
  }
  auto guard = lock_db(*app->store);
  auto rows = select_rows(*guard, "cloud_invoices", filter, params,
                          "coalesce(json_extract(data, '$.created_at'), '') DESC", limit, 0);
  if (!rows) return command_error(rows.error().text);
  return command_ok(rows_answer(std::move(*rows)));
}

CommandResult cmd_document(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Only a document of the open business is shown; with none open, none is.
  const auto business = app->business_id();
  if (!business) return command_ok(Json(nullptr));
  auto guard = lock_db(*app->store);
  auto row = business_document(*guard, *business, text_arg_at(args, 0));
  if (!row) return command_error(row.error().text);
  return command_ok(*row ? **row : Json(nullptr));
}

CommandResult cmd_document_payments(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto business = app->business_id();
  if (!business) return command_ok(Json::array());
  auto guard = lock_db(*app->store);
  auto rows = select_rows(*guard, "cloud_invoice_payments", "json_extract(data, '$.invoice_id') = ?1 AND business_id = ?2",
                          {text_arg_at(args, 0), *business}, "coalesce(json_extract(data, '$.paid_at'), '')", 1000, 0);
  if (!rows) return command_error(rows.error().text);
  return command_ok(rows_answer(std::move(*rows)));
}

CommandResult cmd_recurring_invoices_made(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto guard = lock_db(*app->store);
  auto rows = select_rows(*guard, "cloud_invoices",
                          "business_id = ?1 AND json_extract(data, '$.recurring_parent_id') = ?2 AND "
                          "json_extract(data, '$.deleted_at') IS NULL",
                          {*business, text_arg_at(args, 0)}, "json_extract(data, '$.created_at') DESC", 500, 0);
  if (!rows) return command_error(rows.error().text);
  return command_ok(rows_answer(std::move(*rows)));
}

}  // namespace pos
