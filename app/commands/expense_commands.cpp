/*
 * Answers the expense, category, currency rate, cash book and till movement commands from the
 * local store. Plain lists need only an open business, while the cash book and the commands that
 * write first pass a permission check for their area, and that check also yields the business id
 * used from then on. Writes run inside one store transaction, with the business and the acting
 * user taken from this computer rather than from the page. Where a document number comes from the
 * cloud, it is fetched before the transaction starts and passed into it.
 */
#include "app/commands/expense_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/documents/document_frame.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "app/support/search_bounds.hpp"
#include "core/lists/list_pieces.hpp"
#include "app/support/store_transaction.hpp"
#include "cloud/auth/session.hpp"
#include "core/books/cashbook.hpp"
#include "core/books/expense_payments.hpp"
#include "core/books/expenses.hpp"
#include "core/books/rates_categories.hpp"
#include "core/json/ordered_text.hpp"
#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/till_movements.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_records.hpp"
#include "core/time/zones.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Reads the command's first argument into a record. On failure the error is already the finished
// message naming the command and its "input" argument, so callers can hand it straight to
// command_error.
template <class T>
std::expected<T, std::string> expense_record(std::string_view command, const CommandArgs& args,
                                             const RecordReader<T>& reader) {
  auto read = reader.read(args.at(0));
  if (!read) return std::unexpected(argument_error(command, "input", read.error().message).message);
  return std::move(*read);
}

// Built once on first use and shared by later calls. A missing businessId reads as empty text
// instead of failing, because cmd_move_cash overwrites it anyway; kind, amount and reason must be
// present or the read fails.
const RecordReader<MovementInput>& movement_reader() {
  using M = MovementInput;
  static const auto reader = RecordReader<M>("MovementInput")
                                 .with_default("businessId", &M::business_id, std::string())
                                 .required("kind", &M::kind)
                                 .required("amount", &M::amount)
                                 .required("reason", &M::reason)
                                 .optional("expenseNumber", &M::expense_number)
                                 .optional("categoryId", &M::category_id)
                                 .optional("byName", &M::by_name)
                                 .optional("userId", &M::user_id);
  return reader;
}

}  // namespace

// Builds one SQL condition piece by piece from up to six positional filters: status, category,
// supplier, from, to and search. An absent or empty argument sets no filter, so a cleared field on
// the page behaves like one never sent.
CommandResult cmd_expenses(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto given = [&](std::size_t i) {
    auto text = optional_text_arg(args, i);
    return text && !text->empty() ? text : std::nullopt;
  };
  const auto status = given(0);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  std::string filter = "business_id = ?1";
  std::vector<std::string> params{*business};
  // Binds a value and returns its placeholder. The business is already ?1, so the first filter
  // used gets "?2", the next "?3". Values reach the SQL only through here; text and params must
  // grow together or the numbers stop matching.
  auto next = [&](std::string value) {
    params.push_back(std::move(value));
    return "?" + std::to_string(params.size());
  };
  // "overdue" is not compared with the stored status: it means not paid and due before today, with
  // today taken in the business's own time. An expense without a payment_status counts as unpaid,
  // both here and in the plain status filter below.
  if (status && *status == "overdue") {
    filter += " AND coalesce(json_extract(data, '$.payment_status'), 'unpaid') <> 'paid' AND " +
              due_before_sql(list_field("due_date"), next(today_in_app_business(*app, *business)));
  } else if (status && *status != "all") {
    filter += " AND coalesce(json_extract(data, '$.payment_status'), 'unpaid') = " + next(*status);
  }
  if (auto category = given(1)) filter += " AND json_extract(data, '$.category_id') = " + next(*category);
  if (auto supplier = given(2)) filter += " AND json_extract(data, '$.supplier_id') = " + next(*supplier);
  const auto from = given(3);
  const auto to = given(4);
  // The date range applies only when both ends are given; a single end is ignored. The first
  // placeholder is taken in its own statement so that the start is bound before the end: with no
  // earlier filter this reads BETWEEN ?2 AND ?3.
  if (from && to) {
    const std::string first = next(*from);
    filter += " AND json_extract(data, '$.expense_date') BETWEEN " + first + " AND " + next(*to);
  }
  // A search of blanks only is treated as none. The pattern is bound once and its placeholder used
  // three times, so description, expense number and reference number are matched against the same
  // text.
  if (auto search = given(5); search && !trim_ws(*search).empty()) {
    const std::string p = next(like_pattern(*search));
    filter += " AND (json_extract(data, '$.description') LIKE " + p + " ESCAPE '\\' OR json_extract(data, "
              "'$.expense_number') LIKE " + p + " ESCAPE '\\' OR json_extract(data, '$.reference_number') LIKE " +
              p + " ESCAPE '\\')";
  }
  // The read guard lives only inside this lambda, so the store is released before the answer is
  // built.
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return select_rows(*guard, "cloud_expenses", filter, params,
                       "json_extract(data, '$.expense_date') DESC, json_extract(data, '$.created_at') DESC", kEveryRow, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

// Reads within the open business only: another business's expense answers null like an unknown one.
CommandResult cmd_expense(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // One guard covers both reads, so the expense and its payments are taken under the same hold on
  // the store.
  auto guard = lock_db(*app->store);
  auto expense = get_row(*guard, "cloud_expenses", id);
  if (!expense) return command_error(expense.error().text);
  if (!*expense || json_str(**expense, "business_id") != std::optional<std::string_view>(*business)) {
    return command_ok(Json(nullptr));
  }
  auto payments = select_rows(*guard, "cloud_expense_payments",
                              "business_id = ?1 AND json_extract(data, '$.expense_id') = ?2", {*business, id},
                              "json_extract(data, '$.payment_date')", kEveryRow, 0);
  if (!payments) return command_error(payments.error().text);
  // The rows are of the other JSON type, so they pass through text to be placed in the ordered
  // object, which keeps "expense" ahead of "payments".
  OrderedJson out = OrderedJson::object();
  out["expense"] = OrderedJson::parse(dump_json(**expense));
  out["payments"] = OrderedJson::parse(dump_json(Json(std::move(*payments))));
  return command_ok(out);
}

// Without a first argument, or with false, only active categories are listed; true lists inactive
// ones too. A category with no is_active field counts as active. Names sort without regard to
// ASCII letter case.
CommandResult cmd_expense_categories(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const bool all = args.has(0) && args.at(0).get<bool>();
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  std::string filter = "business_id = ?1";
  if (!all) filter += " AND coalesce(json_extract(data, '$.is_active'), 1) = 1";
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return select_rows(*guard, "cloud_expense_categories", filter, {*business},
                       "json_extract(data, '$.name') COLLATE NOCASE", kEveryRow, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

// The input is read before the permission check, so a malformed payment is reported as such even
// to a user who may not pay expenses.
CommandResult cmd_pay_expense(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = expense_record("pay_expense", args, ExpensePaymentInput::json_reader());
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::Expenses);
  if (!business) return command_error(business.error());
  // The page's user is never trusted: the payment is the signed-in user's.
  input->user_id = signed_in_user_id(*app);
  auto paid = in_store_transaction(*app, [&](Tx& c) { return pay_expense_row(c, *business, *input); });
  return change_answer(*app, paid);
}

// Deletes by id within the permitted business. The row function's success carries nothing for the
// page, so it is turned into a JSON null, which lets change_answer handle it like the other
// changes.
CommandResult cmd_delete_expense(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto allowed = permitted_business_id(*app, PermissionArea::Expenses);
  if (!allowed) {
    return command_error(allowed.error());
  }
  const ChangeContext group = business_and_user(*app, *allowed);
  auto done = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    if (auto gone = delete_expense_row(c, group, text_arg_at(args, 0)); !gone) {
      return std::unexpected(std::move(gone.error()));
    }
    return Json(nullptr);
  });
  return change_answer(*app, done);
}

// Works in three steps: check that the expense belongs to this business, draw a number from the
// cloud, then write the copy in a transaction. The id is passed on again because the check's guard
// has been released by then and the found row is not kept.
CommandResult cmd_repeat_expense(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Expenses);
  if (!business) return command_error(business.error());
  {
    // No number is drawn from the cloud's series for an expense this business does not have.
    auto guard = lock_db(*app->store);
    auto found = get_row(*guard, "cloud_expenses", id);
    if (!found) return command_error(found.error().text);
    if (!*found || json_str(**found, "business_id") != std::optional<std::string_view>(*business)) {
      return command_error("That expense is not here.");
    }
  }
  // Drawn after the guard's block has closed, so the store is not held while the cloud is asked.
  const auto number = cloud_document_number(*app, "next_expense_number", Json{{"p_business_id", *business}});
  const auto user = signed_in_user_id(*app);
  auto copy = in_store_transaction(*app, [&](Tx& c) { return repeat_expense_row(c, *business, id, number, user); });
  return change_answer(*app, copy);
}

namespace {

// One entry of a books list saved into the open business, whatever business the page named.
template <class Input, class Save>
CommandResult save_books_entry(const App& app, std::string_view command, const CommandArgs& args, PermissionArea area,
                               Save save) {
  // Input names the record type and supplies its reader, while save does the writing; the reading,
  // permission check, business override and transaction are the same for both commands that use
  // this.
  auto input = expense_record(command, args, Input::json_reader());
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(app, area);
  if (!business) return command_error(business.error());
  input->business_id = *business;
  const ChangeContext group = make_change_context(signed_in_user_id(app), *business);
  auto saved = in_store_transaction(app, [&](Tx& c) { return save(c, group, *input); });
  return change_answer(app, saved);
}

}  // namespace

CommandResult cmd_save_expense_category(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return save_books_entry<ExpenseCategoryInput>(*app, "save_expense_category", args, PermissionArea::Expenses,
                                                save_expense_category_row);
}

// Rates are guarded by the Settings permission, unlike categories, which need Expenses.
CommandResult cmd_save_currency_rate(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return save_books_entry<CurrencyRateInput>(*app, "save_currency_rate", args, PermissionArea::Settings,
                                             save_currency_rate_row);
}

// Rate rows are matched on tenant_id inside their data, where the other lists here use the
// business_id column; the open business's id is the value compared in both cases.
CommandResult cmd_currency_rates(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return select_rows(*guard, "cloud_currency_rates", "json_extract(data, '$.tenant_id') = ?1", {*business},
                       "json_extract(data, '$.currency_code')", kEveryRow, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

// Both bounds are cut to their first 10 characters, so "2025-03-01T09:30" counts as "2025-03-01".
// The result is already JSON text and is returned without being parsed again.
CommandResult cmd_cashbook(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& from = text_arg_at(args, 0);
  const std::string& to = text_arg_at(args, 1);
  auto business = permitted_business_id(*app, PermissionArea::Accounting);
  if (!business) return command_error(business.error());
  auto book = [&] {
    auto guard = read_db(*app->store);
    return cashbook_text(*guard, *business, leading_chars(from, 10), leading_chars(to, 10));
  }();
  if (!book) return command_error(book.error().text);
  return std::move(*book);
}

// Records money into or out of the till. The acting user comes from till_user, not from
// signed_in_user_id as in the expense commands, and the answer is the recorded movement written as
// text.
CommandResult cmd_move_cash(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto input = expense_record("move_cash", args, movement_reader());
  if (!input) return command_error(input.error());
  auto business = permitted_business_id(*app, PermissionArea::Pos);
  if (!business) return command_error(business.error());
  // Who and where come from this computer, never from the page.
  input->business_id = *business;
  auto user = till_user(*app);
  // With no till user both fields are emptied, which also wipes whatever id or name the page sent.
  input->user_id = user ? std::optional<std::string>(user->id) : std::nullopt;
  input->by_name = user ? user->name : std::nullopt;
  // A number sent by the page is dropped for every kind. Only "out" draws a new one, since a
  // paid-out becomes an expense; other kinds go on without a number and without asking the cloud.
  input->expense_number.reset();
  if (input->kind == "out") {
    input->expense_number = cloud_document_number(*app, "next_expense_number", Json{{"p_business_id", *business}});
  }
  auto moved = in_store_transaction(*app, [&](Tx& c) { return record_till_movement(c, *input); });
  if (!moved) return command_error(moved.error().text);
  // Reached only once the transaction has succeeded, so a failed movement asks for no sync.
  app_request_full_sync(*app);
  std::string out;
  write_cash_movement(*moved, out);
  return out;
}

}  // namespace pos
