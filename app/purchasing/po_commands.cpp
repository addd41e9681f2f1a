/*
 * Runs the purchase-order commands against the store the app keeps. Commands that write read their
 * structured arguments first, pass the purchasing gate for the business id, then call one core
 * function inside a store transaction and answer through the same closing step. Reads of orders
 * and their costs ask only for the open business and hold the database guard just for the query,
 * so rows are shaped after it is let go. Order numbers come from the cloud and are asked for
 * before the transaction opens, so no network wait happens inside it.
 */
#include "app/purchasing/po_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/documents/document_frame.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "app/support/search_bounds.hpp"
#include "app/support/store_transaction.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/po_lines.hpp"
#include "core/purchasing/po_receiving.hpp"
#include "core/purchasing/purchase_orders.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Saving a new order and duplicating one both ask this procedure, so the two draw on the same run
// of numbers.
constexpr std::string_view kPoNumberProcedure = "next_purchase_order_number";

// Gives the business id when the user may work on purchase orders, otherwise the text to show. The
// writing commands take their business from here and not from their arguments.
Gate<std::string> purchasing_gate(const App& app) {
  return permitted_business_id(app, PermissionArea::PurchaseOrders);
}

// T's own reader does the parsing; a failure comes back as one sentence built from the command
// name, the argument key and the reader's message, ready for command_error.
template <class T>
std::expected<T, std::string> read_po_record(std::string_view command, std::string_view key, const Json& value) {
  auto read = T::json_reader().read(value);
  if (!read) return std::unexpected(argument_error(command, key, read.error().message).message);
  return std::move(*read);
}

// change_answer wants a function that shapes the saved row for the caller. These commands answer
// the row as it stands, or the null that a removal returns.
Json po_same(const Json& row) { return row; }

}  // namespace

// The parsed lines are thrown away: nothing returned means they can be read, a text says why not.
// cmd_apply_supplier_invoice reads the same value again for its own use, so both must keep the
// same reader.
std::optional<std::string> check_invoiced_lines(const Json& value) {
  auto read = JsonRead<std::vector<InvoicedLine>>::read(value, {});
  if (!read) return read.error().message;
  return std::nullopt;
}

CommandResult cmd_save_purchase_order(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_po_record<PoInput>("save_purchase_order", "input", args.at(0));
  if (!input) return command_error(input.error());
  auto business = purchasing_gate(*app);
  if (!business) return command_error(business.error());
  // Set after the input is read, so a business or user that came with it is replaced by the one
  // the app has open.
  input->business_id = *business;
  input->user_id = signed_in_user_id(*app);
  // A number is asked for only when the order has no id and its typed number is missing or blank.
  // A new order with "  " gets one, a new order with "A-7" keeps it, and an order being edited
  // asks for none whatever its number holds.
  if (!input->id && (!input->order_number || trim_ws(*input->order_number).empty())) {
    input->number = cloud_document_number(*app, kPoNumberProcedure, Json{{"business", *business}});
  }
  auto saved = in_store_transaction(*app, [&](Tx& c) { return save_po_row(c, *input); });
  return change_answer(*app, saved, po_same);
}

// Found by id, shown only when it is an order of the open business; anything else answers null.
CommandResult cmd_purchase_order(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = open_business_id(*app);
  // With no business open this answers null, as for an unknown id, while the list command below
  // gives an error.
  if (!business) return command_ok(Json(nullptr));
  auto row = [&] {
    auto guard = read_db(*app->store);
    return get_row(*guard, "cloud_purchase_orders", text_arg_at(args, 0));
  }();
  if (!row) return command_error(row.error().text);
  auto own = own_business_row(std::move(*row), *business);
  if (!own) return command_ok(Json(nullptr));
  return command_ok(po_line_items(std::move(*own)));
}

// The filter starts with the fixed conditions and grows by one piece for each argument that is
// given. Values are bound as parameters and not written into the SQL text; only their position
// numbers are.
CommandResult cmd_purchase_orders(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto status = optional_text_arg(args, 0);
  const auto supplier = optional_text_arg(args, 1);
  const auto search = optional_text_arg(args, 2);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // The coalesce keeps orders without a status: in SQL, NULL <> 'enquiry' is NULL, not true, and
  // would drop them. Rows with import_goods_of set are left out as well.
  std::string filter =
      "business_id = ?1 AND coalesce(json_extract(data, '$.status'), '') <> 'enquiry' AND "
      "json_extract(data, '$.import_goods_of') IS NULL";
  // The business is ?1, so after each push the size of this list is the number of the newest
  // placeholder. Status "draft" with a supplier gives ?2 and ?3; status "open" binds nothing, so
  // the supplier becomes ?2.
  std::vector<std::string> params{*business};
  // "open" stands for three statuses together. "all", an empty text or no status adds no
  // condition, and any other text must match exactly.
  if (status == "open") {
    filter += " AND json_extract(data, '$.status') IN ('sent', 'approved', 'partial')";
  } else if (status && !status->empty() && *status != "all") {
    params.push_back(*status);
    filter += " AND json_extract(data, '$.status') = ?" + std::to_string(params.size());
  }
  if (supplier && !supplier->empty()) {
    params.push_back(*supplier);
    filter += " AND json_extract(data, '$.supplier_id') = ?" + std::to_string(params.size());
  }
  if (search && !trim_ws(*search).empty()) {
    // One bound pattern serves both columns, since the same placeholder number appears twice. The
    // ESCAPE character must stay the one like_pattern puts before wildcards.
    params.push_back(like_pattern(*search));
    const std::string k = std::to_string(params.size());
    filter += " AND (json_extract(data, '$.order_number') LIKE ?" + k + " ESCAPE '\\' OR json_extract(data, " +
              "'$.document_reference') LIKE ?" + k + " ESCAPE '\\')";
  }
  auto rows = [&] {
    auto guard = read_db(*app->store);
    // Newest first by order date, with the creation time standing in for orders that have no date.
    return select_rows(*guard, "cloud_purchase_orders", filter, params,
                       "coalesce(json_extract(data, '$.order_date'), json_extract(data, '$.created_at')) DESC", kEveryRow, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  Json out = Json::array();
  for (auto& row : *rows) out.push_back(po_line_items(std::move(row)));
  return command_ok(out);
}

CommandResult cmd_duplicate_purchase_order(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = purchasing_gate(*app);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = make_change_context(signed_in_user_id(*app), *business);
  // The copy gets a number of its own, asked for before the transaction starts.
  const auto number = cloud_document_number(*app, kPoNumberProcedure, Json{{"business", *business}});
  auto copy = in_store_transaction(
      *app, [&](Tx& c) { return duplicate_po(c, ctx, *business, text_arg_at(args, 0), number); });
  return change_answer(*app, copy, po_same);
}

CommandResult cmd_set_purchase_order_status(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = purchasing_gate(*app);
  if (!business) return command_error(business.error());
  const auto user = signed_in_user_id(*app);
  auto moved = in_store_transaction(*app, [&](Tx& c) {
    // The wanted status goes on as the caller sent it; this command checks no list of statuses, so
    // any rule about them belongs in set_po_status.
    return set_po_status(c, *business, text_arg_at(args, 0), text_arg_at(args, 1), user);
  });
  return change_answer(*app, moved, po_same);
}

CommandResult cmd_delete_purchase_order(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = purchasing_gate(*app);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = make_change_context(signed_in_user_id(*app), *business);
  // The return type is spelled out because the two returns differ in type, an error and a plain
  // null. The value delete_po_row gives on success is not passed on.
  auto gone = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    auto done = delete_po_row(c, ctx, *business, text_arg_at(args, 0));
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
  });
  return change_answer(*app, gone, po_same);
}

// Only an order of the open business is shown; any other id is not here.
CommandResult cmd_purchase_order_links(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string business = open_business_id(*app).value_or("");
  auto view = [&] {
    auto guard = read_db(*app->store);
    return po_links_view(*guard, business, text_arg_at(args, 0));
  }();
  if (!view) return command_error(view.error().text);
  return command_ok(write_po_links(*view));
}

CommandResult cmd_receive_purchase_order(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_po_record<ReceiveInput>("receive_purchase_order", "input", args.at(0));
  if (!input) return command_error(input.error());
  auto business = purchasing_gate(*app);
  if (!business) return command_error(business.error());
  input->user_id = signed_in_user_id(*app);
  input->by = current_user_name(*app);
  // Receiving the goods and queuing the cost job share one transaction, so stock should not be
  // received without the job that revalues it. Keep both calls inside this function.
  auto received = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    auto order = receive_po_goods(c, *business, *input);
    if (!order) return order;
    const auto number = json_string(*order, "order_number").value_or("");
    // The job carries the order id and names the order row as its dependency. Its label reads
    // "Landed cost for A-7" for order A-7; an order without a number leaves the end of the label
    // empty.
    auto queued = enqueue_job(c, json_str(*order, "business_id"), "revalue_po_stock",
                              Json{{"purchaseOrderId", input->po_id}},
                              {JobDependency{"cloud_purchase_orders", input->po_id}}, "Landed cost for " + number);
    // A job that cannot be queued fails the whole command, even though the goods were taken in
    // just above.
    if (!queued) return std::unexpected(std::move(queued.error()));
    return order;
  });
  return change_answer(*app, received, po_same);
}

// The costs of an order of the open business, oldest first; another business's order has none.
CommandResult cmd_po_landed_costs(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string business = open_business_id(*app).value_or("");
  const std::string& order_id = text_arg_at(args, 0);
  auto rows = [&]() -> StoreResult<std::vector<Json>> {
    auto guard = read_db(*app->store);
    // The costs are picked by order id alone, so the order's owner has to be checked first. Both
    // reads happen under one guard.
    auto order = get_row(*guard, "cloud_purchase_orders", order_id);
    if (!order) return std::unexpected(std::move(order.error()));
    if (!own_business_row(std::move(*order), business)) return std::vector<Json>{};
    return select_rows(*guard, "po_landed_costs", "json_extract(data, '$.purchase_order_id') = ?1", {order_id},
                       "json_extract(data, '$.created_at')", kEveryRow, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_po_cost_categories(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto rows = [&] {
    auto guard = read_db(*app->store);
    // A category with no is_active value counts as active. No business condition is applied here.
    return select_rows(*guard, "po_cost_categories", "coalesce(json_extract(data, '$.is_active'), 1) = 1", {},
                       "json_extract(data, '$.name')", kEveryRow, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

CommandResult cmd_save_po_landed_cost(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_po_record<LandedCostInput>("save_po_landed_cost", "input", args.at(0));
  if (!input) return command_error(input.error());
  auto business = purchasing_gate(*app);
  if (!business) return command_error(business.error());
  input->user_id = signed_in_user_id(*app);
  // The business goes beside the input here, where saving an order writes it into the input.
  auto saved = in_store_transaction(*app, [&](Tx& c) { return save_landed_cost_row(c, *business, *input); });
  return change_answer(*app, saved, po_same);
}

CommandResult cmd_delete_po_landed_cost(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = purchasing_gate(*app);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = make_change_context(signed_in_user_id(*app), *business);
  auto gone = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    auto done = delete_landed_cost_row(c, ctx, *business, text_arg_at(args, 0));
    if (!done) return std::unexpected(std::move(done.error()));
    return Json(nullptr);
  });
  return change_answer(*app, gone, po_same);
}

CommandResult cmd_apply_supplier_invoice(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Lines are read before invoice numbers, and both before the gate, so a malformed argument is
  // reported by its name before permission is looked at.
  auto lines = JsonRead<std::vector<InvoicedLine>>::read(args.at(1), {});
  if (!lines) return command_error(argument_error("apply_supplier_invoice", "lines", lines.error().message).message);
  auto numbers = JsonRead<std::vector<std::string>>::read(args.at(2), {});
  if (!numbers) {
    return command_error(argument_error("apply_supplier_invoice", "invoiceNumbers", numbers.error().message).message);
  }
  auto business = purchasing_gate(*app);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = make_change_context(signed_in_user_id(*app), *business);
  auto applied = in_store_transaction(*app, [&](Tx& c) {
    return apply_invoice_to_po(c, ctx, *business, text_arg_at(args, 0), *lines, *numbers);
  });
  return change_answer(*app, applied, po_same);
}

}  // namespace pos
