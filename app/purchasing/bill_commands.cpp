/*
 * Answers the supplier bill, supplier payment, expense and goods received commands. The two
 * reading commands query the local store directly. The changing ones check a permission and run
 * one core function inside in_store_transaction, whose result change_answer turns into the
 * command's answer. Where a record comes from the page, it is parsed first and its business is
 * then taken from the permission check, not from the page.
 */
#include "app/purchasing/bill_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/documents/document_frame.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "app/support/search_bounds.hpp"
#include "core/lists/list_pieces.hpp"
#include "app/support/store_transaction.hpp"
#include "cloud/auth/session.hpp"
#include "core/books/expenses.hpp"
#include "core/json/object_text.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/purchasing/line_records.hpp"
#include "core/purchasing/supplier_bills.hpp"
#include "core/purchasing/supplier_payments.hpp"
#include "core/stock/receiving.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// The parameters bound with this must be the business first and the bill second.
constexpr std::string_view kBillRowsOfBusiness = "business_id = ?1 AND json_extract(data, '$.bill_id') = ?2";

// Parses a page's record with the given reader and words a failure as a bad "input" argument of
// the named command. The reader's result needs only a truth test, a value and an error with a
// message.
template <class T, class Read>
std::expected<T, std::string> read_bill_record(std::string_view command, const Json& value, Read&& read) {
  auto done = std::forward<Read>(read)(value);
  if (!done) return std::unexpected(argument_error(command, "input", done.error().message).message);
  return std::move(*done);
}

// The usual case, for types that supply their own json_reader.
template <class T>
std::expected<T, std::string> read_bill_record(std::string_view command, const Json& value) {
  return read_bill_record<T>(command, value, [](const Json& v) { return T::json_reader().read(v); });
}

// change_answer takes a function that shapes the answer from the row; these commands return the
// row as it stands.
Json bill_answer_same(const Json& row) { return row; }

// A change that answers null once it is committed.
template <class Work>
CommandResult bill_change_to_null(const App& app, Work&& work) {
  auto done = in_store_transaction(app, [&](Tx& c) -> StoreResult<Json> {
    // Only the error of the work matters here; whatever it returns on success is dropped in favour
    // of null.
    auto r = work(c);
    if (!r) return std::unexpected(std::move(r.error()));
    return Json(nullptr);
  });
  return change_answer(app, done, bill_answer_same);
}

}  // namespace

CommandResult cmd_supplier_bills(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto status = optional_text_arg(args, 0);
  const auto supplier = optional_text_arg(args, 1);
  const auto order = optional_text_arg(args, 2);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  std::string filter = "business_id = ?1";
  // The business is always ?1. Each later filter pushes its value first and then uses the new size
  // as its placeholder number, so a supplier is ?2 on its own and ?3 after a status. Pushing after
  // building the text would shift every number by one.
  std::vector<std::string> params{*business};
  if (status && !status->empty()) {
    // "overdue" is not a stored status: it selects bills not yet paid whose due date lies before
    // today, with today taken for the business. "all" and an empty status add no condition.
    if (*status == "overdue") {
      params.push_back(today_in_app_business(*app, *business));
      // A bill without a payment_status counts as unpaid. Without the coalesce, comparing NULL
      // with 'paid' gives NULL and SQL would drop that bill from the list.
      filter += " AND coalesce(json_extract(data, '$.payment_status'), 'unpaid') <> 'paid' AND " +
                due_before_sql(list_field("due_date"), "?" + std::to_string(params.size()));
    } else if (*status != "all") {
      params.push_back(*status);
      filter += " AND coalesce(json_extract(data, '$.payment_status'), 'unpaid') = ?" + std::to_string(params.size());
    }
  }
  if (supplier && !supplier->empty()) {
    params.push_back(*supplier);
    filter += " AND json_extract(data, '$.supplier_id') = ?" + std::to_string(params.size());
  }
  if (order && !order->empty()) {
    params.push_back(*order);
    filter += " AND json_extract(data, '$.linked_purchase_order_id') = ?" + std::to_string(params.size());
  }
  // Sorted on the kept rows, only the bills returned read; their stored texts are the answer's.
  auto rows = [&] {
    auto guard = read_db(*app->store);
    // The documents while the kept rows are made in the background.
    auto from = whole_rows_from(*guard, ListRowsFrom::kept_rows, {"cloud_supplier_bills"});
    if (!from) return StoreResult<std::vector<std::string>>(std::unexpected(from.error()));
    // The newest bill dates come first and the list stops at 1000 bills, so older ones are reached
    // only by narrowing the filters.
    return source_row_texts(*guard, list_rows_source("cloud_supplier_bills", *from),
                            WhereClause{std::move(filter), std::move(params)}, "json_extract(data, '$.bill_date') DESC",
                            1000);
  }();
  if (!rows) return command_error(rows.error().text);
  return json_array_text(*rows);
}

// The bill with its items and payments, read in one read transaction; null for an unknown bill
// and for a bill of another business than the open one.
CommandResult cmd_supplier_bill(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  const auto readable = readable_business_id(*app);
  if (!readable) return command_error(readable.error());
  const std::string open = readable->value_or("");
  // The guard must live until the payments are read: releasing it between the queries could pair a
  // bill with items or payments from a later state.
  auto guard = read_db(*app->store);
  auto bill = get_row(*guard, "cloud_supplier_bills", id);
  if (!bill) return command_error(bill.error().text);
  // The comparison is between optionals, so a bill with no business_id matches no business and is
  // answered as null.
  if (!*bill || json_str(**bill, "business_id") != std::optional<std::string_view>(open)) {
    return command_ok(Json(nullptr));
  }
  const std::vector<std::string> params{open, id};
  // Items come in the order they were created and payments by their date, with no cap on either.
  auto items = select_rows(*guard, "cloud_supplier_bill_items", kBillRowsOfBusiness, params,
                           "json_extract(data, '$.created_at')", kEveryRow, 0);
  if (!items) return command_error(items.error().text);
  auto payments = select_rows(*guard, "cloud_supplier_bill_payments", kBillRowsOfBusiness, params,
                              "json_extract(data, '$.payment_date')", kEveryRow, 0);
  if (!payments) return command_error(payments.error().text);
  // The ordered object keeps bill, items and payments in this sequence. The rows use the other
  // Json type, so they are carried across by dumping and parsing them.
  OrderedJson out = OrderedJson::object();
  out["bill"] = OrderedJson::parse(dump_json(**bill));
  out["items"] = OrderedJson::parse(dump_json(Json(std::move(*items))));
  out["payments"] = OrderedJson::parse(dump_json(Json(std::move(*payments))));
  return command_ok(out);
}

CommandResult cmd_delete_supplier_bill(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto allowed = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!allowed) {
    return command_error(allowed.error());
  }
  const ChangeContext ctx = business_and_user(*app, *allowed);
  // The lambda borrows ctx and args, which is sound because the transaction has finished before
  // this function returns.
  return bill_change_to_null(*app, [&](Tx& c) { return delete_bill_row(c, ctx, text_arg_at(args, 0)); });
}

CommandResult cmd_pay_supplier_bill(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The input is read before the permission is checked, so a malformed record is reported as such
  // even to a user who may not pay bills.
  auto input = read_bill_record<BillPaymentInput>("pay_supplier_bill", args.at(0));
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!business) return command_error(business.error());
  // Replaces any user the page may have sent with the one signed in.
  input->user_id = signed_in_user_id(*app);
  auto paid = in_store_transaction(*app, [&](Tx& c) { return pay_bill_row(c, *business, *input); });
  return change_answer(*app, paid, bill_answer_same);
}

CommandResult cmd_undo_bill_payment(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto allowed = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!allowed) {
    return command_error(allowed.error());
  }
  const ChangeContext ctx = business_and_user(*app, *allowed);
  // The argument is the payment's id, not the bill's.
  return bill_change_to_null(*app,
                             [&](Tx& c) { return undo_bill_payment_row(c, ctx, text_arg_at(args, 0)); });
}

CommandResult cmd_pay_supplier(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_bill_record<SupplierPaymentInput>("pay_supplier", args.at(0));
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!business) return command_error(business.error());
  input->user_id = signed_in_user_id(*app);
  // Makes "usd" and "USD" the same currency before the payment is saved; an absent currency stays
  // absent.
  if (input->currency) input->currency = ascii_upper(*input->currency);
  auto paid = in_store_transaction(*app, [&](Tx& c) { return save_supplier_payment(c, *business, *input); });
  return change_answer(*app, paid, bill_answer_same);
}

CommandResult cmd_save_supplier_bill(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_bill_record<BillInput>("save_supplier_bill", args.at(0));
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::PurchaseOrders);
  if (!business) return command_error(business.error());
  input->business_id = *business;
  input->user_id = signed_in_user_id(*app);
  // No id means a new bill, and only then is a number fetched; an edited bill goes on with the
  // number in the input. The number is requested before the transaction opens, so the store is not
  // held during a call to the cloud.
  if (!input->id) {
    input->number = cloud_document_number(*app, "next_supplier_bill_number", Json{{"p_business_id", *business}});
  }
  auto saved = in_store_transaction(*app, [&](Tx& c) { return save_bill_row(c, *input); });
  return change_answer(*app, saved, bill_answer_same);
}

CommandResult cmd_save_expense(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = read_bill_record<ExpenseInput>("save_expense", args.at(0));
  if (!input) return command_error(input.error());
  // Expenses have a permission area of their own; the right to handle purchase orders is not what
  // is asked for here.
  auto business = permitted_business_id(*app, PermissionArea::Expenses);
  if (!business) return command_error(business.error());
  input->business_id = *business;
  input->user_id = signed_in_user_id(*app);
  // A new expense never keeps the page's number: the cloud's, else a provisional one the push swaps.
  if (!input->id) {
    input->number = cloud_document_number(*app, "next_expense_number", Json{{"p_business_id", *business}});
  }
  auto saved = in_store_transaction(*app, [&](Tx& c) { return insert_expense(c, *input); });
  return change_answer(*app, saved, bill_answer_same);
}

CommandResult cmd_receive_stock(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // Receipt is read by the free function read_receipt instead of a json_reader, hence the explicit
  // reader.
  auto receipt = read_bill_record<Receipt>("receive_stock", args.at(0),
                                           [](const Json& v) { return read_receipt(v); });
  if (!receipt) return command_error(receipt.error());
  auto business = permitted_business_id(*app, PermissionArea::Inventory);
  if (!business) return command_error(business.error());
  receipt->business_id = *business;
  // With a session, the user id is always taken from it, while the name is filled in only if the
  // input gave none. Having no session does not stop the goods from being received.
  if (auto session = current_session(*app)) {
    receipt->by_user_id = session_user_id(*session);
    if (!receipt->by) receipt->by = current_user_name(*app);
  }
  // receive_stock_row returns its moves in a type of its own; they are wrapped as Json here so
  // that change_answer can treat them like the other commands' rows.
  auto received = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    auto moves = receive_stock_row(c, *receipt);
    if (!moves) return std::unexpected(std::move(moves.error()));
    return Json(std::move(*moves));
  });
  return change_answer(*app, received, bill_answer_same);
}

}  // namespace pos
