/*
 * Turns command arguments into reads and writes of supplier and bill inbox rows, and answers with
 * JSON text or an error sentence. Every command settles the business it acts for before it reads
 * or changes a row: the supplier reads take the open business, while the writes and the whole bill
 * inbox ask for it through a permission area. Reads take the database guard inside a small lambda,
 * so it is held for the query and not while the answer is written. Deleting a supplier and both
 * inbox writes run in a store transaction and answer through `change_answer`; saving a supplier
 * goes through `save_row`.
 */
#include "app/purchasing/supplier_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/documents/document_frame.hpp"
#include "app/support/command_context.hpp"
#include "app/support/search_bounds.hpp"
#include "app/support/store_transaction.hpp"
#include "core/json/record.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/purchasing/bill_inbox.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/purchasing/suppliers.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kSuppliersTable = "cloud_suppliers";

// Handed to `change_answer` where a function over the row is wanted; it gives the row back as it
// is.
Json supplier_same(const Json& row) { return row; }

// A missing argument and one that is not a number both give none, so the caller's `value_or` picks
// the default. The text "50" counts as absent, and 20.7 is cut to 20.
std::optional<std::uint64_t> whole_arg(const CommandArgs& args, std::size_t index) {
  if (!args.has(index) || !args.at(index).is_number()) return std::nullopt;
  return args.at(index).get<std::uint64_t>();
}

// Today in the open business's zone, after making sure the supplier is one of that business's: the
// statement and the figures show nothing of another business kept on this computer.
StoreResult<std::string> supplier_view_today(Connection& c, std::string_view business_id,
                                             std::string_view supplier_id) {
  auto supplier = get_row(c, kSuppliersTable, supplier_id);
  if (!supplier) return std::unexpected(std::move(supplier.error()));
  // Whatever `own_business_row` turns down gets this one sentence, so the answer does not tell why
  // the supplier was refused.
  if (!own_business_row(std::move(*supplier), business_id)) {
    return std::unexpected(store_error("That supplier is not here."));
  }
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  // Without a row for the business an empty object goes in, so `business_today` still gives a date
  // or an error of its own.
  return business_today(business->value_or(Json::object()));
}

}  // namespace

CommandResult cmd_suppliers(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto search = optional_text_arg(args, 0);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // A search of white space alone counts as no search, both for the filter and for the default
  // limit below.
  const bool searching = search && !trim_ws(*search).empty();
  std::string filter = "business_id = ?1";
  std::vector<std::string> params{*business};
  if (searching) {
    // The name written as the suppliers' name index holds it (a collation does not change what
    // LIKE matches), so the list's walk of that index tests all three texts on its entries and
    // reads a supplier's document only for the rows it returns.
    filter +=
        " AND (json_extract(data, '$.name') COLLATE NOCASE LIKE ?2 ESCAPE '\\' OR json_extract(data, '$.phone') LIKE ?2 "
        "ESCAPE '\\' OR json_extract(data, '$.email') LIKE ?2 ESCAPE '\\')";
    // The order of `params` must follow the placeholder numbers: the business is ?1 and the
    // pattern ?2. The pattern is bound once and serves all three LIKE tests.
    params.push_back(like_pattern(*search));
  }
  // Without paging arguments a plain list stops at 1000 rows and a search at 500. A limit of 50
  // with an offset of 100 gives rows 101 to 150.
  const std::uint64_t limit = whole_arg(args, 1).value_or(searching ? 500 : 1000);
  const std::uint64_t offset = whole_arg(args, 2).value_or(0);
  // The id after the name gives suppliers of the same name a fixed order; without it, paging by
  // offset could repeat one and skip another.
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return select_row_texts(*guard, kSuppliersTable, filter, params, "json_extract(data, '$.name') COLLATE NOCASE, id",
                            limit, offset);
  }();
  if (!rows) return command_error(rows.error().text);
  // The rows arrive as JSON texts and are joined without being parsed. The text is longer than one
  // character once a row follows the bracket, so no rows give [] and two give [a,b].
  std::string out = "[";
  for (const auto& row : *rows) {
    if (out.size() > 1) out += ',';
    out += row;
  }
  out += ']';
  return out;
}

// Found by id; a supplier of another business than the open one (or with none open) is null.
CommandResult cmd_supplier(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  if (!business) return command_ok(Json(nullptr));
  auto row = [&] {
    auto guard = read_db(*app->store);
    return get_row(*guard, kSuppliersTable, text_arg_at(args, 0));
  }();
  // A failed read stays an error, apart from the null that a supplier not found gives.
  if (!row) return command_error(row.error().text);
  auto own = own_business_row(std::move(*row), *business);
  return command_ok(own ? std::move(*own) : Json(nullptr));
}

CommandResult cmd_save_supplier(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // A copy, because the arguments are const and defaults may be added below.
  Json row = args.at(0);
  if (!row.is_object()) return command_error(argument_error("save_supplier", "row", invalid_type(row, "a map").message).message);
  auto allowed = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!allowed) {
    return command_error(allowed.error());
  }
  // The trimmed name serves the check and the label given to `save_row`; the row keeps the name as
  // it was sent.
  const std::string name(trim_ws(json_str(row, "name").value_or("")));
  if (name.empty()) return command_error("The supplier needs a name.");
  // A row without an "id" key is taken as new and gets its defaults. They fill absent keys only,
  // so an explicit false for "is_active" stays, and a row with an id is never given values the
  // caller did not send.
  if (!row.contains("id")) {
    if (!row.contains("is_active")) row["is_active"] = true;
    if (!row.contains("supported_currencies")) row["supported_currencies"] = Json::array({default_currency()});
  }
  auto saved = save_row(*app, *allowed, kSuppliersTable, "Supplier " + name, std::move(row));
  if (!saved) return command_error(saved.error());
  return command_ok(*saved);
}

CommandResult cmd_delete_supplier(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = make_change_context(signed_in_user_id(*app), *business);
  // The lambda's result decides the outcome: an error is passed out as the transaction's own, and
  // success becomes null, so the answer carries nothing of the removed row.
  auto gone = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    auto done = delete_supplier_row(c, ctx, *business, text_arg_at(args, 0));
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
  });
  return change_answer(*app, gone, supplier_same);
}

CommandResult cmd_supplier_statement(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& supplier_id = text_arg_at(args, 0);
  const auto from = optional_text_arg(args, 1);
  const auto to = optional_text_arg(args, 2);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // The check and the statement share one guard. `build_supplier_statement` is not given the
  // business, so `supplier_view_today` must come first: it is what ties the supplier to the open
  // business, besides giving the date.
  auto statement = [&]() -> StoreResult<SupplierStatementData> {
    auto guard = read_db(*app->store);
    auto today = supplier_view_today(*guard, *business, supplier_id);
    if (!today) return std::unexpected(std::move(today.error()));
    return build_supplier_statement(*guard, supplier_id, *today, opt_view(from), opt_view(to));
  }();
  if (!statement) return command_error(statement.error().text);
  std::string out;
  write_supplier_statement_data(out, *statement);
  return out;
}

CommandResult cmd_supplier_analytics(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& supplier_id = text_arg_at(args, 0);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // `supplier_order_figures` does not receive the business either, so the same check has to come
  // before it here.
  auto figures = [&]() -> StoreResult<SupplierOrderFigures> {
    auto guard = read_db(*app->store);
    auto today = supplier_view_today(*guard, *business, supplier_id);
    if (!today) return std::unexpected(std::move(today.error()));
    return supplier_order_figures(*guard, supplier_id, *today);
  }();
  if (!figures) return command_error(figures.error().text);
  return write_order_figures(*figures);
}

// Reading the inbox already needs the Expenses area, unlike the supplier reads, which ask for no
// permission. Without a status argument the papers still "to_review" are listed.
CommandResult cmd_bill_inbox(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string status = optional_text_arg(args, 0).value_or("to_review");
  auto business = permitted_business_id(*app, PermissionArea::Expenses);
  if (!business) return command_error(business.error());
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return select_rows(*guard, "cloud_bill_inbox", "business_id = ?1 AND json_extract(data, '$.status') = ?2",
                       {*business, status}, "json_extract(data, '$.created_at') DESC", kEveryRow, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_save_bill_inbox_item(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Expenses);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  const Json& row = args.at(0);
  // The business and the user are settled before the transaction opens, so its body works from
  // captured values and does not go back to the app state. `row` refers into the arguments, which
  // outlive this call.
  auto saved = in_store_transaction(*app, [&](Tx& c) { return save_bill_inbox_row(c, *business, user, row); });
  return change_answer(*app, saved, supplier_same);
}

CommandResult cmd_file_bill_inbox_item(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Expenses);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  // The three texts are passed on in the order of the call, so a change of argument order has to
  // be made here and at the caller together.
  auto filed = in_store_transaction(*app, [&](Tx& c) {
    return file_bill_inbox_row(c, *business, user, text_arg_at(args, 0), text_arg_at(args, 1), text_arg_at(args, 2));
  });
  return change_answer(*app, filed, supplier_same);
}

}  // namespace pos
