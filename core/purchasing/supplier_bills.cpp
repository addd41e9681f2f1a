/*
 * Turns a bill form read from JSON into stored rows: one bill, its line items and a payment
 * schedule, and removes them again on delete. Saving computes the figures from the lines, checks
 * the books lock, builds one patch, then branches into editing a stored bill or inserting a new
 * one, and both branches meet where the lines are inserted. A bill with payments leaves early with
 * its figures and lines untouched. Writes share the caller's transaction and stop at the first
 * error, so the caller has to roll back what was already written. The order of writes matters: the
 * bill goes ahead of the rows that hang on it.
 */
#include "core/purchasing/supplier_bills.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/books/books_lock.hpp"
#include "core/books/business_zone.hpp"
#include "core/json/row_read.hpp"
#include "core/numbering/local_series.hpp"
#include "core/purchasing/bill_payments.hpp"
#include "core/purchasing/posting_jobs.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Matches rows of a bill's child tables, both lines and payments: ?1 is the business id and ?2 the
// bill id, which is read out of the JSON in `data`. Arguments must be passed in that order.
constexpr std::string_view kBillRowsOf = "business_id = ?1 AND json_extract(data, '$.bill_id') = ?2";

Json bill_trimmed_date(const std::optional<std::string>& text) {
  return trimmed_or_null(text ? std::optional<std::string_view>(*text) : std::nullopt);
}

// Builds the stored form of one line with its amounts worked out. A line of 2 at 50 with 20
// percent tax has a value of 100, tax 20 and total 120.
Json bill_item_row(const BillLine& line, std::string_view business_id, std::string_view bill_id) {
  const double value = line.quantity * line.unit_cost;
  Json item = Json::object();
  item["business_id"] = business_id;
  item["bill_id"] = bill_id;
  item["product_id"] = text_or_null(line.product_id);
  item["description"] = line.description;
  // The presence of a product id alone decides the type; its text is not looked at.
  item["item_type"] = line.product_id ? "inventory" : "expense";
  item["quantity"] = finite_or_null(line.quantity);
  item["unit_cost"] = finite_or_null(line.unit_cost);
  item["unit"] = text_or_null(line.unit);
  item["tax_rate"] = finite_or_null(line.tax_rate);
  item["tax_amount"] = finite_or_null(round_money(value * line.tax_rate / 100));
  // Computed from the unrounded value rather than by adding the rounded tax, so it is rounded
  // once.
  item["total"] = finite_or_null(round_money((line.tax_rate / 100 + 1) * value));
  return item;
}

// Removes the lines one by one and returns at the first failure, leaving earlier deletions to the
// caller's rollback. A bill without lines succeeds. Both callers write or delete the bill itself
// on its version first, so a conflict is caught on the bill and not here.
StoreResult<void> delete_bill_items(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                    std::string_view bill_id) {
  auto items = select_rows(c, "cloud_supplier_bill_items", kBillRowsOf, {std::string(business_id), std::string(bill_id)},
                           "id", kEveryRow, 0);
  if (!items) return std::unexpected(std::move(items.error()));
  for (const auto& item : *items) {
    if (auto gone = delete_row(c, ctx, "cloud_supplier_bill_items", json_str(item, "id").value_or(""),
                               DeleteWay::with_its_document()); !gone) {
      return gone;
    }
  }
  return {};
}

// The order's stand-in expenses that nothing was paid on give way to the real bill.
StoreResult<void> delete_standin_expenses(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                          std::string_view order_id) {
  auto expenses = select_rows(c, "cloud_expenses", "business_id = ?1 AND json_extract(data, '$.purchase_order_id') = ?2",
                              {std::string(business_id), std::string(order_id)}, "id", kEveryRow, 0);
  if (!expenses) return std::unexpected(std::move(expenses.error()));
  for (const auto& expense : *expenses) {
    // Money already paid keeps the expense alive beside the bill. An expense without an
    // `amount_paid` figure counts as unpaid and is deleted.
    if (auto paid = json_f64(expense, "amount_paid"); paid && *paid > 0) continue;
    auto id = json_str(expense, "id");
    if (!id) continue;
    // Deleted on its version, since the unpaid test above was made on this till's copy and another
    // till may have changed the expense since.
    if (auto gone = delete_row(c, ctx, "cloud_expenses", *id, DeleteWay::on_version(kStandInExpenseChangedElsewhere),
                               "Stand-in expense replaced by the bill"); !gone) {
      return gone;
    }
  }
  return {};
}

}  // namespace

// The reader is built on the first call and shared afterwards, so the reference stays valid for
// the life of the program. A line without `taxRate` is read as untaxed.
const RecordReader<BillLine>& BillLine::json_reader() {
  static const auto reader = RecordReader<BillLine>("BillLine")
                                 .optional("productId", &BillLine::product_id)
                                 .required("description", &BillLine::description)
                                 .required("quantity", &BillLine::quantity)
                                 .required("unitCost", &BillLine::unit_cost)
                                 .optional("unit", &BillLine::unit)
                                 .with_default("taxRate", &BillLine::tax_rate, 0.0);
  return reader;
}

// Despite its name this reads a whole list of lines, not a single one.
std::expected<std::vector<BillLine>, JsonError> read_bill_line(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<BillLine>>::read(value, ctx);
}

// Maps the form's JSON names to the fields. Just the business, the supplier and the lines must be
// there; an empty list of lines still has to be refused by `save_bill_row`.
const RecordReader<BillInput>& BillInput::json_reader() {
  static const auto reader = RecordReader<BillInput>("BillInput")
                                 .optional("id", &BillInput::id)
                                 .required("businessId", &BillInput::business_id)
                                 .required("supplierId", &BillInput::supplier_id)
                                 .optional("billDate", &BillInput::bill_date)
                                 .optional("dueDate", &BillInput::due_date)
                                 .optional("referenceNumber", &BillInput::reference_number)
                                 .optional("linkedPurchaseOrderId", &BillInput::linked_purchase_order_id)
                                 .optional("supplierBillNumber", &BillInput::supplier_bill_number)
                                 .optional("number", &BillInput::number)
                                 .optional("accountCode", &BillInput::account_code)
                                 .optional("depositPercent", &BillInput::deposit_percent)
                                 .optional("depositDue", &BillInput::deposit_due)
                                 .optional("balanceDueDate", &BillInput::balance_due_date)
                                 .optional("currencyCode", &BillInput::currency_code)
                                 .optional("exchangeRate", &BillInput::exchange_rate)
                                 .optional("notes", &BillInput::notes)
                                 .optional("userId", &BillInput::user_id)
                                 .required("lines", &BillInput::lines);
  return reader;
}

// Sums first and rounds afterwards: three lines with a tax of 0.033 each give 0.099 before
// rounding, instead of three rounded amounts. The bill's tax can therefore differ slightly from
// the sum of the `tax_amount` values on its item rows.
BillFigures bill_figures(const std::vector<BillLine>& lines) {
  double subtotal = 0;
  double tax = 0;
  for (const auto& line : lines) {
    subtotal += line.quantity * line.unit_cost;
    tax += line.quantity * line.unit_cost * line.tax_rate / 100;
  }
  BillFigures out;
  out.subtotal = round_money(subtotal);
  out.tax_amount = round_money(tax);
  // Added from the two rounded parts, so the stored subtotal and tax add up to the stored total.
  out.total = round_money(out.subtotal + out.tax_amount);
  return out;
}

Json bill_payment_schedule(std::optional<double> deposit_percent, const std::optional<std::string>& deposit_due,
                           const std::optional<std::string>& balance_due_date) {
  // An absent percentage becomes 0 and anything outside the range is pulled to its edge. So -5
  // gives an empty schedule, 30 gives a deposit of 30 and a balance of 70, and 150 gives a single
  // deposit of 100.
  const double p = std::clamp(deposit_percent.value_or(0.0), 0.0, 100.0);
  Json schedule = Json::array();
  if (p <= 0) return schedule;
  if (p >= 100) {
    schedule.push_back({{"stage", "deposit"}, {"percent", 100}, {"due_date", bill_trimmed_date(deposit_due)}});
    return schedule;
  }
  schedule.push_back({{"stage", "deposit"}, {"percent", p}, {"due_date", bill_trimmed_date(deposit_due)}});
  schedule.push_back(
      {{"stage", "balance"}, {"percent", round_money(100 - p)}, {"due_date", bill_trimmed_date(balance_due_date)}});
  return schedule;
}

// Everything that can be refused from the input, the business and the dates is checked before the
// first write. The stored bill is read early because its date and rate are needed before the patch
// is built.
StoreResult<Json> save_bill_row(Tx& c, const BillInput& input) {
  if (input.lines.empty()) return std::unexpected(store_error("Add at least one line."));
  const ChangeContext ctx = make_change_context(input.user_id, input.business_id);
  const BillFigures figures = bill_figures(input.lines);
  auto business = get_row(c, "businesses", input.business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  // A business row that is not found is treated as an empty one, which sends the currency below to
  // its fallback.
  const Json business_row = business->value_or(Json::object());

  std::optional<Json> stored;
  // Used when the form gives no rate: 1 for a new bill, or the stored rate when an existing bill
  // has one.
  double default_rate = 1;
  if (input.id) {
    auto read = get_row(c, "cloud_supplier_bills", *input.id);
    if (!read) return std::unexpected(std::move(read.error()));
    // A bill of another business ends up as no bill here, and is refused further down with the
    // same error as an unknown id.
    stored = own_business_row(std::move(*read), input.business_id);
    if (stored) {
      if (auto rate = json_f64(*stored, "exchange_rate")) default_rate = *rate;
      // An edit has to pass the lock twice, on the stored date here and on the new date below.
      // Checking just the new date would let a bill be moved out of a closed period, for instance
      // from a locked January into an open March.
      if (auto date = json_str(*stored, "bill_date")) {
        if (auto open = check_books_lock(c, input.business_id, *date, kLockHintStoredDate); !open) {
          return std::unexpected(std::move(open.error()));
        }
      }
    }
  }
  // Undated or blank: today in the business's zone, so the books lock sees the day stored and every
  // period holds the bill.
  const std::string bill_date = given_day_or_today(c, input.business_id, input.bill_date);
  if (auto open = check_books_lock(c, input.business_id, bill_date, kLockHintNewDate); !open) {
    return std::unexpected(std::move(open.error()));
  }

  // Shared by both branches. Fields set here are written on every save, so an optional text left
  // out of the form is not carried over from the stored bill. The figures are added later, because
  // a bill with payments must not receive them.
  Json patch = Json::object();
  patch["supplier_id"] = input.supplier_id;
  patch["bill_date"] = bill_date;
  patch["due_date"] = text_or_null(input.due_date);
  patch["reference_number"] = text_or_null(input.reference_number);
  patch["linked_purchase_order_id"] = text_or_null(input.linked_purchase_order_id);
  patch["notes"] = text_or_null(input.notes);
  patch["account_code"] = trimmed_or_null(input.account_code ? std::optional<std::string_view>(*input.account_code)
                                                             : std::nullopt);
  patch["payment_schedule"] = bill_payment_schedule(input.deposit_percent, input.deposit_due, input.balance_due_date);
  // The form's currency wins, then the business's own, then that of the country.
  patch["currency_code"] = input.currency_code ? *input.currency_code
                                               : row_currency_text(business_row).value_or(country_currency());
  patch["exchange_rate"] = finite_or_null(input.exchange_rate.value_or(default_rate));
  std::optional<std::string> typed_number;
  // A blank number puts no `bill_number` in the patch: an edit then keeps the stored number, and a
  // new bill falls through to the other sources below.
  if (input.supplier_bill_number && !trim_ws(*input.supplier_bill_number).empty()) {
    typed_number = std::string(trim_ws(*input.supplier_bill_number));
    patch["bill_number"] = *typed_number;
  }

  // Placeholder, since the result type needs a starting value; each path below either replaces it
  // or returns.
  StoreResult<Json> saved = std::unexpected(missing_bill_error());
  if (input.id) {
    if (!stored) return std::unexpected(missing_bill_error());
    // One row is enough, as the question is merely whether any payment exists.
    auto payments = select_rows(c, "cloud_supplier_bill_payments", kBillRowsOf, {input.business_id, *input.id}, "id", 1, 0);
    if (!payments) return std::unexpected(std::move(payments.error()));
    // Either sign locks the bill: an amount recorded on it, or a payment row even while that
    // amount is still zero.
    const bool locked = number_or_zero(*stored, "amount_paid") > 0 || !payments->empty();
    const std::string label = "Bill " + json_string(*stored, "bill_number").value_or("");
    if (locked) {
      // Once money has moved the figures stand as paid; only the describing fields may change.
      if (std::abs(figures.total - number_or_zero(*stored, "total")) > 0.005) {
        return std::unexpected(store_error("Something has been paid against this bill, so its figures are locked."));
      }
      // These three would change what the recorded payments mean in the books, so they are dropped
      // from the patch and keep their stored values.
      patch.erase("currency_code");
      patch.erase("exchange_rate");
      patch.erase("account_code");
      // Taken before `stored` is moved into the update; reading it afterwards would lose the
      // version the edit was based on.
      const Json version = stored->value("updated_at", Json(nullptr));
      auto described = update_read_row(c, ctx, "cloud_supplier_bills", std::move(*stored), std::move(patch), label);
      if (!described) return described;
      if (auto r = push_if_unchanged(c, "cloud_supplier_bills", *input.id, version, kBillChangedElsewhere); !r) {
        return std::unexpected(r.error());
      }
      return described;
    }
    patch["subtotal"] = finite_or_null(figures.subtotal);
    patch["tax_amount"] = finite_or_null(figures.tax_amount);
    patch["total"] = finite_or_null(figures.total);
    // The whole total is owed, because reaching this point means nothing has been paid.
    patch["balance_due"] = finite_or_null(figures.total);
    // The bill goes first, on the version it was edited from: its lines are put again below, so
    // edits of one bill on two tills landing both would leave both sets of lines.
    const Json version = stored->value("updated_at", Json(nullptr));
    saved = update_read_row(c, ctx, "cloud_supplier_bills", std::move(*stored), std::move(patch), label);
    if (!saved) return saved;
    if (auto r = push_if_unchanged(c, "cloud_supplier_bills", *input.id, version, kBillChangedElsewhere); !r) {
      return std::unexpected(r.error());
    }
    if (auto gone = delete_bill_items(c, ctx, input.business_id, *input.id); !gone) {
      return std::unexpected(std::move(gone.error()));
    }
  } else {
    // Number sources in order: the one typed, the cloud's, then the next of the local series. The
    // series is asked last so that a bill numbered otherwise does not use up a local number.
    std::string number;
    if (typed_number) {
      number = *typed_number;
    } else if (input.number && !input.number->empty()) {
      number = *input.number;
    } else {
      auto next = next_local_number(c, input.business_id, "BILL");
      if (!next) return std::unexpected(std::move(next.error()));
      number = *next;
    }
    patch["business_id"] = input.business_id;
    patch["bill_number"] = number;
    // Done for new bills alone; linking an existing bill to an order by an edit leaves that
    // order's expenses in place.
    if (input.linked_purchase_order_id && !input.linked_purchase_order_id->empty()) {
      if (auto gone = delete_standin_expenses(c, ctx, input.business_id, *input.linked_purchase_order_id); !gone) {
        return std::unexpected(std::move(gone.error()));
      }
    }
    patch["subtotal"] = finite_or_null(figures.subtotal);
    patch["tax_amount"] = finite_or_null(figures.tax_amount);
    patch["total"] = finite_or_null(figures.total);
    patch["amount_paid"] = 0;
    patch["balance_due"] = finite_or_null(figures.total);
    patch["payment_status"] = "unpaid";
    patch["status"] = "draft";
    patch["created_by"] = text_or_null(input.user_id);
    saved = insert_row(c, ctx, "cloud_supplier_bills", std::move(patch), "Bill " + number);
    if (!saved) return saved;
  }
  // A new bill's id is known only from the inserted row, since the patch carries none. The lines
  // need it, so they cannot be written earlier.
  const std::string bill_id(json_str(*saved, "id").value_or(""));
  for (const auto& line : input.lines) {
    if (auto item = insert_row(c, ctx, "cloud_supplier_bill_items", bill_item_row(line, input.business_id, bill_id));
        !item) {
      return std::unexpected(std::move(item.error()));
    }
  }
  return saved;
}

// Reads the bill and its payments first, then deletes the bill, its payments and its lines, and
// finally queues the reversal of the postings.
StoreResult<void> delete_bill_row(Tx& c, const ChangeContext& ctx, std::string_view bill_id) {
  auto read = get_row(c, "cloud_supplier_bills", bill_id);
  if (!read) return std::unexpected(std::move(read.error()));
  auto bill = own_business_row(std::move(*read), ctx.business_id.value_or(""));
  if (!bill) return std::unexpected(missing_bill_error());
  const std::string business(json_str(*bill, "business_id").value_or(""));
  const std::string number = json_string(*bill, "bill_number").value_or("");
  // The ids are collected before anything is deleted, because the reversal at the end still needs
  // them when the payment rows are gone.
  auto payments = bill_payment_rows(c, business, bill_id);
  if (!payments) return std::unexpected(std::move(payments.error()));
  std::vector<std::string> payment_ids;
  for (const auto& p : *payments) {
    if (auto id = json_str(p, "id")) payment_ids.emplace_back(*id);
  }
  // The delete goes first in its group, on the version read: a payment or edit the other till made
  // first refuses it, and the removals of its payments and lines after it are undone with it.
  if (auto gone = delete_row(c, ctx, "cloud_supplier_bills", bill_id, DeleteWay::on_version(kBillDeletedElsewhere),
                             "Bill " + number + " deleted");
      !gone) {
    return gone;
  }
  for (const auto& id : payment_ids) {
    if (auto gone = delete_row(c, ctx, "cloud_supplier_bill_payments", id, DeleteWay::with_its_document()); !gone) return gone;
  }
  if (auto gone = delete_bill_items(c, ctx, business, bill_id); !gone) return gone;
  // Refused by the cloud for a reason of its own, the delete keeps its payments and lines there.
  if (auto r = hang_later_entries_on(c, "cloud_supplier_bills", bill_id); !r) return r;
  // Bound to the deletion of this bill on its version, so the reversal belongs to that delete. The
  // returned key is not needed; just a failure to queue is passed on.
  auto key = queue_posting_reversal(c, business, payment_ids, number, DeletedOnVersion{"cloud_supplier_bills", bill_id});
  if (!key) return std::unexpected(std::move(key.error()));
  return {};
}

}  // namespace pos
