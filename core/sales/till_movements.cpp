/*
 * Writes cash put into or taken out of the till to `till_movements` and reads it back. Money out
 * is booked as an expense first, and the movement then stores that expense's id. The same link, or
 * the fixed wording of the expense's notes, later tells a till's paid-out from other expenses.
 * Reading goes through one row reader that relies on the column order of the query.
 */
#include "core/sales/till_movements.hpp"

#include <nlohmann/json.hpp>

#include "core/books/expenses.hpp"
#include "core/json/row_read.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/till/register_session.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Shared by the writer and the recogniser below: with a different text here, expenses already
// stored with this one would no longer be known by their notes.
constexpr std::string_view kPaidOutNotes = "Paid out from the till";

// The notes of a paid-out's expense, as `record_till_movement` writes them.
bool paid_out_notes(std::string_view notes) {
  // The bare text is what a paid-out gets when no session was open.
  if (notes == kPaidOutNotes) return true;
  constexpr std::string_view open = " (session ";
  if (!notes.starts_with(kPaidOutNotes) || !notes.ends_with(")")) return false;
  const std::string_view tag = notes.substr(kPaidOutNotes.size());
  if (!tag.starts_with(open)) return false;
  // The subtraction cannot wrap: the tag ends in ")" while `open` ends in a space, so the tag is
  // longer than `open`. For " (session ab12cd34)" it is 19 - 10 - 1 = 8, giving "ab12cd34".
  const std::string_view id = tag.substr(open.size(), tag.size() - open.size() - 1);
  return !id.empty() && id.size() <= 8 && id.find_first_of(" ()") == std::string_view::npos;
}

}  // namespace

StoreResult<std::optional<CashMovement>> read_till_movement(Stmt& st) {
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  CashMovement m;
  // A braced list is evaluated left to right, so all nine columns are read and the error reported
  // is that of the first bad column.
  for (auto e : {take_column(st.text(0), m.id), take_column(st.text(1), m.business_id), take_column(st.opt_text(2), m.session_id),
                 take_column(st.text(3), m.created_at), take_column(st.text(4), m.kind), take_column(st.real(5), m.amount),
                 take_column(st.text(6), m.reason), take_column(st.opt_text(7), m.expense_id), take_column(st.opt_text(8), m.by_name)}) {
    if (e) return std::unexpected(std::move(*e));
  }
  return m;
}

StoreResult<CashMovement> record_till_movement(Tx& c, const MovementInput& input) {
  const double amount = round_money(input.amount);
  // Tested after rounding, so an amount that rounds away to nothing is refused; the negated form
  // also refuses NaN, for which every comparison is false.
  if (!(amount > 0)) return std::unexpected(store_error("Enter the amount."));
  const std::string reason(trim_ws(input.reason));
  if (reason.empty()) return std::unexpected(store_error("Say what it was for."));

  auto open = current_register_session(c, input.business_id);
  if (!open) return std::unexpected(std::move(open.error()));
  std::optional<std::string> session = *open ? take_id(std::move(**open)) : std::nullopt;

  std::optional<std::string> expense_id;
  if (input.kind == "out") {
    ExpenseInput expense;
    expense.business_id = input.business_id;
    expense.description = reason;
    expense.category_id = input.category_id;
    // These notes must keep a form that paid_out_notes accepts, since a till without the movement
    // row has only them to go by.
    expense.notes = std::string(kPaidOutNotes) + (session ? session_tag(*session) : std::string());
    expense.paid_now_method = "cash";
    expense.subtotal = amount;
    expense.tax_amount = 0;
    expense.tax_rate = 0;
    expense.user_id = input.user_id;
    expense.number = input.expense_number;
    auto written = insert_expense(c, expense);
    if (!written) return std::unexpected(std::move(written.error()));
    expense_id = take_id(std::move(*written));
    // The movement must point at its expense; a row without an id is a broken books store.
    if (!expense_id) return std::unexpected(other_error("the paid-out expense was written without an id"));
  } else if (input.kind != "in") {
    // Reached before anything is written, as only the "out" branch inserts an expense.
    return std::unexpected(store_error("Money moves in or out."));
  }

  // Filled by position in the order CashMovement declares its fields; several neighbours are
  // strings, so a swapped pair would still compile.
  CashMovement m{new_id_text(), input.business_id, session, now_text(), input.kind, amount, reason, expense_id,
                 input.by_name};
  // An absent value is stored as NULL, not as empty text, so it reads back as absent.
  auto opt = [](const std::optional<std::string>& v) { return v ? SqlValue(*v) : SqlValue(std::monostate{}); };
  auto ran = c.execute(
      "INSERT INTO till_movements (id, business_id, session_id, created_at, kind, amount, reason, expense_id, by_name) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      {m.id, m.business_id, opt(m.session_id), m.created_at, m.kind, m.amount, m.reason, opt(m.expense_id),
       opt(m.by_name)});
  if (!ran) return std::unexpected(std::move(ran.error()));
  return m;
}

StoreResult<bool> is_till_paid_out(Connection& c, std::string_view expense_id, const Json& expense) {
  // The notes are tried first and save the query; the movement lookup still finds a paid-out of
  // this till whose notes read differently.
  if (auto notes = json_str(expense, "notes"); notes && paid_out_notes(*notes)) return true;
  auto moved = c.query_int("SELECT count(*) FROM till_movements WHERE expense_id = ?1", {std::string(expense_id)});
  if (!moved) return std::unexpected(std::move(moved.error()));
  return *moved > 0;
}

// Movements recorded with no open session have a NULL session_id, which equals nothing in SQL, so
// they are in no session's list. A session without movements gives an empty vector.
StoreResult<std::vector<CashMovement>> session_till_movements(Connection& c, std::string_view session_id) {
  auto st = c.prepare(
      "SELECT id, business_id, session_id, created_at, kind, amount, reason, expense_id, by_name FROM till_movements "
      "WHERE session_id = ?1 ORDER BY created_at");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind(1, std::string(session_id)); !b) return std::unexpected(std::move(b.error()));
  std::vector<CashMovement> out;
  for (;;) {
    auto m = read_till_movement(*st);
    if (!m) return std::unexpected(std::move(m.error()));
    if (!*m) return out;
    out.push_back(std::move(**m));
  }
}

}  // namespace pos
