#include "core/documents/payment_moves.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/documents/invoice_kinds.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "core/util/ids.hpp"
#include "core/util/money.hpp"

namespace pos {
namespace {

constexpr std::string_view kMovedPaymentsTable = "cloud_invoice_payments";

StoreError payment_not_here_error() { return store_error("That payment is not here."); }

bool is_reversed_payment(const Json& payment) { return json_str(payment, "reversed_at").has_value(); }

double rate_above_zero(const Json& row) {
  const auto rate = json_f64(row, "exchange_rate");
  return rate && *rate > 0 ? *rate : 1.0;
}

// The payment row of the business; another business's is as absent as a missing one.
StoreResult<Json> business_payment_row(Connection& c, std::string_view business_id, std::string_view payment_id) {
  auto row = get_row(c, kMovedPaymentsTable, payment_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row || json_str(**row, "business_id") != business_id) return std::unexpected(payment_not_here_error());
  return std::move(**row);
}

// The business currency of a move check: its row's currency text, else the country's; a failed
// read falls back as well, since the check only needs a currency to compare.
std::string move_base_currency(Connection& c, const Json& target) {
  const auto business = json_str(target, "business_id");
  if (!business) return default_currency();
  auto row = get_row(c, "businesses", *business);
  if (!row || !*row) return default_currency();
  return json_string(**row, "currency").value_or(default_currency());
}

// Every step of the move check but the business currency, which the caller supplies (read once
// for a whole list of targets), and what the target has been paid.
template <class BaseCurrency>
PaymentMoveCheck move_refusal(const Json& payment, const Json& target, double target_paid, BaseCurrency&& base_currency) {
  const std::string label = json_string(target, "invoice_number").value_or("That invoice");
  if (json_str(target, "deleted_at")) return std::string("The invoice to move the payment to was not found.");
  if (json_str(payment, "business_id") != json_str(target, "business_id")) {
    return std::string("Both invoices must belong to the same business.");
  }
  if (is_quotation(target)) return std::string("A quotation cannot take a payment.");
  const std::string status = json_string(target, "status").value_or("sent");
  if (status == "draft" || status == "cancelled") return "A " + status + " invoice cannot take a payment.";

  const std::string base = base_currency();
  const std::string currency = json_string(target, "currency").value_or(base);
  const double amount = amount_in_invoice_currency(payment, currency, base, rate_above_zero(target));
  const double outstanding = json_f64(target, "total").value_or(0) - target_paid;
  if (amount > outstanding + 0.01) {
    return label + " only has " + currency + " " + money_text(outstanding < 0 ? 0 : outstanding) +
           " outstanding, and this payment is " + currency + " " + money_text(amount) + ".";
  }
  return std::monostate{};
}

// The entry a moved payment shows on the invoice that now holds it.
Json moved_payment_entry(const Json& payment, const std::string& from_number) {
  const auto stored = [&](std::string_view key) {
    const auto it = payment.find(key);
    return it == payment.end() ? Json(nullptr) : *it;
  };
  const auto text = [&](std::string_view key) { return text_or_null(json_string(payment, key)); };
  return Json{{"id", json_string(payment, "id").value_or("")},
              {"method", text("payment_method")},
              {"amount", json_f64(payment, "amount").value_or(0)},
              {"currency", text("currency")},
              {"exchange_rate", stored("exchange_rate")},
              {"base_currency_amount", stored("base_currency_amount")},
              {"bank_account_id", text("bank_account_id")},
              {"reference", text("reference")},
              {"date", text("paid_at")},
              {"recordedFrom", "moved"},
              {"movedFrom", from_number}};
}

Json payments_list(const Json& invoice) {
  const auto it = invoice.find("payments");
  return it != invoice.end() && it->is_array() ? *it : Json::array();
}

bool entry_has_id(const Json& entry, std::string_view id) {
  return entry.is_object() && json_str(entry, "id") == id;
}

// The invoice's list without the reversed payment's entries: every one carrying its id, and the
// first id-less entry that matches it by amount, method and date (older entries kept no id).
Json payments_without_reversed(const Json& invoice, const Json& payment, std::string_view payment_id) {
  const double amount = json_f64(payment, "amount").value_or(0);
  const std::string method = json_string(payment, "payment_method").value_or("");
  const std::string paid_at = json_string(payment, "paid_at").value_or("");
  Json kept = Json::array();
  bool matched_unnamed = false;
  for (const auto& entry : payments_list(invoice)) {
    if (entry_has_id(entry, payment_id)) continue;
    if (!matched_unnamed && entry.is_object() && !json_str(entry, "id")) {
      auto date = json_str(entry, "paid_at");
      if (!date) date = json_str(entry, "date");
      if (std::fabs(json_f64(entry, "amount").value_or(0) - amount) < 0.005 && json_str(entry, "method") == method &&
          date == paid_at) {
        matched_unnamed = true;
        continue;
      }
    }
    kept.push_back(entry);
  }
  return kept;
}

// The entry a payment row shows on its invoice, as the command that recorded it wrote it: moved
// from another invoice, one invoice's share of a customer's payment, or taken on the invoice.
StoreResult<Json> entry_of_payment_row(Connection& c, const Json& payment) {
  if (auto from = json_string(payment, "moved_from_invoice_id"); from && !from->empty()) {
    auto invoice = get_row(c, kInvoicesTable, *from);
    if (!invoice) return std::unexpected(std::move(invoice.error()));
    return moved_payment_entry(payment, *invoice ? json_string(**invoice, "invoice_number").value_or("") : "");
  }
  Json entry = moved_payment_entry(payment, "");
  entry.erase("movedFrom");
  if (auto share = json_string(payment, "customer_payment_id"); share && !share->empty()) {
    entry["recordedFrom"] = "customer";
    entry["customer_payment_id"] = *share;
  } else {
    entry["recordedFrom"] = "invoice";
  }
  return entry;
}

std::string entry_paid_on(const Json& entry) {
  if (!entry.is_object()) return {};
  if (auto date = json_string(entry, "date")) return *date;
  return json_string(entry, "paid_at").value_or("");
}

// The figures of `invoice` from its payment rows, leaving out those named in `undone` (a payment the
// cloud never took, whose row may still be here).
StoreResult<InvoicePaidFigures> paid_figures_leaving_out(Connection& c, const Json& invoice,
                                                         const std::set<std::string, std::less<>>& undone) {
  const std::string id = json_string(invoice, "id").value_or("");
  const std::string business_id = json_string(invoice, "business_id").value_or("");
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(std::move(business.error()));
  const Json business_row = *business ? std::move(**business) : Json::object();
  const std::string base = json_string(business_row, "currency").value_or(default_currency());
  const std::string currency = json_string(invoice, "currency").value_or(default_currency());
  const double rate = rate_above_zero(invoice);

  auto rows = select_rows(c, kMovedPaymentsTable, indexed_json_equals(kMovedPaymentsTable, "$.invoice_id", "?1"), {id},
                          "coalesce(json_extract(data, '$.paid_at'), '')", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  InvoicePaidFigures out;
  for (const auto& row : *rows) {
    if (undone.contains(json_string(row, "id").value_or(""))) continue;
    ++out.payments;
    if (!is_reversed_payment(row)) out.paid += amount_in_invoice_currency(row, currency, base, rate);
  }
  const double owed = json_f64(invoice, "total").value_or(0) - out.paid;
  out.balance = owed < 0 ? 0 : owed;

  out.payment_status = out.balance <= 0.01 ? "paid" : out.paid > 0.01 ? "partial" : "unpaid";
  out.status = json_string(invoice, "status").value_or("sent");
  if (out.status != "draft" && out.status != "cancelled" && out.status != "converted") {
    if (out.payment_status != "unpaid") {
      out.status = out.payment_status;
    } else {
      const std::string due = json_string(invoice, "due_date").value_or("");
      const std::string today = today_in_zone(json_str(business_row, "timezone"));
      out.status = !due.empty() && due.substr(0, 10) < today ? "overdue" : "sent";
    }
  }
  return out;
}

}  // namespace

StoreResult<InvoicePaidFigures> invoice_paid_figures(Connection& c, const Json& invoice) {
  return paid_figures_leaving_out(c, invoice, {});
}

Json invoice_paid_figures_patch(const InvoicePaidFigures& figures) {
  return Json{{"amount_paid", figures.paid},
              {"balance_due", figures.balance},
              {"payment_status", figures.payment_status},
              {"status", figures.status}};
}

StoreResult<Json> invoice_payments_list(Connection& c, const Json& invoice, const Json* adding) {
  const std::string id = json_string(invoice, "id").value_or("");
  auto rows = select_rows(c, kMovedPaymentsTable, indexed_json_equals(kMovedPaymentsTable, "$.invoice_id", "?1"), {id},
                          "coalesce(json_extract(data, '$.paid_at'), '')", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (adding) rows->push_back(*adding);
  const Json listed = payments_list(invoice);
  std::vector<Json> out;
  std::set<std::string> counted;
  for (const auto& row : *rows) {
    const std::string payment_id = json_string(row, "id").value_or("");
    counted.insert(payment_id);
    if (is_reversed_payment(row)) continue;
    const auto held = std::find_if(listed.begin(), listed.end(),
                                   [&](const Json& entry) { return entry_has_id(entry, payment_id); });
    if (held != listed.end()) {
      out.push_back(*held);
      continue;
    }
    auto made = entry_of_payment_row(c, row);
    if (!made) return std::unexpected(std::move(made.error()));
    out.push_back(std::move(*made));
  }
  for (const auto& entry : listed) {
    const auto named = entry.is_object() ? json_string(entry, "id") : std::nullopt;
    if (named) {
      if (counted.contains(*named)) continue;
      auto row = get_row(c, kMovedPaymentsTable, *named);
      if (!row) return std::unexpected(std::move(row.error()));
      // Moved to another invoice, or reversed there since: no longer this invoice's.
      if (*row) continue;
    }
    out.push_back(entry);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Json& a, const Json& b) { return entry_paid_on(a) < entry_paid_on(b); });
  Json list = Json::array();
  for (auto& entry : out) list.push_back(std::move(entry));
  return list;
}

StoreResult<Json> invoice_figures_without(Connection& c, const Json& invoice,
                                          const std::set<std::string, std::less<>>& undone) {
  auto figures = paid_figures_leaving_out(c, invoice, undone);
  if (!figures) return std::unexpected(std::move(figures.error()));
  auto listed = invoice_payments_list(c, invoice);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // An undone payment's entry names a row that is gone here: the list would keep it as another
  // till's payment whose row has not come yet.
  Json kept = Json::array();
  for (auto& entry : *listed) {
    const auto named = entry.is_object() ? json_string(entry, "id") : std::nullopt;
    if (!named || !undone.contains(*named)) kept.push_back(std::move(entry));
  }
  Json patch = invoice_paid_figures_patch(*figures);
  patch["payments"] = std::move(kept);
  return patch;
}

StoreResult<double> invoice_paid_so_far(Connection& c, const Json& invoice) {
  auto figures = invoice_paid_figures(c, invoice);
  if (!figures) return std::unexpected(std::move(figures.error()));
  return std::max(figures->paid, json_f64(invoice, "amount_paid").value_or(0));
}

StoreResult<Json> invoice_payment_status(Tx& c, const ChangeContext& ctx, const Json& invoice, Json payments) {
  const std::string id = json_string(invoice, "id").value_or("");
  const std::string number = json_string(invoice, "invoice_number").value_or("");
  auto figures = invoice_paid_figures(c, invoice);
  if (!figures) return std::unexpected(std::move(figures.error()));
  Json patch = invoice_paid_figures_patch(*figures);
  patch["payments"] = std::move(payments);
  const Json version = invoice.value("updated_at", Json(nullptr));
  auto written = update_row(c, ctx, kInvoicesTable, id, std::move(patch), "Invoice " + number);
  if (!written) return written;
  // Worked out from this till's payment rows, so on the version they were read at: a payment the
  // other till took on the invoice first refuses it, with no one told (no sentence), and it is
  // worked out again on the cloud's row.
  if (auto r = push_if_unchanged(c, kInvoicesTable, id, version, ""); !r) return std::unexpected(r.error());
  return written;
}

StoreResult<PaymentMoveCheck> check_payment_move(Connection& c, const Json& payment, const Json& target) {
  auto paid = invoice_paid_so_far(c, target);
  if (!paid) return std::unexpected(std::move(paid.error()));
  return move_refusal(payment, target, *paid, [&] { return move_base_currency(c, target); });
}

StoreResult<Json> move_invoice_payment(Tx& c, std::string_view business_id, std::string_view payment_id,
                                       std::string_view target_id, const std::optional<std::string>& user_id) {
  auto payment = business_payment_row(c, business_id, payment_id);
  if (!payment) return payment;
  if (is_reversed_payment(*payment)) return std::unexpected(store_error("A reversed payment cannot be moved."));
  const std::string from_id = json_string(*payment, "invoice_id").value_or("");
  if (target_id.empty() || target_id == from_id) {
    return std::unexpected(store_error("Choose a different invoice to move the payment to."));
  }
  auto target = get_row(c, kInvoicesTable, target_id);
  if (!target) return std::unexpected(std::move(target.error()));
  if (!*target) return std::unexpected(store_error("The invoice to move the payment to was not found."));
  auto checked = check_payment_move(c, *payment, **target);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (const auto* refusal = std::get_if<std::string>(&*checked)) return std::unexpected(store_error(*refusal));
  auto from = get_row(c, kInvoicesTable, from_id);
  if (!from) return std::unexpected(std::move(from.error()));
  if (!*from) return std::unexpected(store_error("That payment's invoice is not here."));

  const ChangeContext ctx = make_change_context(user_id, json_string(*payment, "business_id"));
  const std::string from_number = json_string(**from, "invoice_number").value_or("");
  const std::string to_number = json_string(**target, "invoice_number").value_or("");
  const std::string id = json_string(*payment, "id").value_or(std::string(payment_id));
  const Json move = {{"invoice_id", std::string(target_id)},
                     {"moved_from_invoice_id", from_id},
                     {"moved_at", now_text()},
                     {"moved_by", text_or_null(user_id)}};
  // The invoice it goes to is stamped first in the change, unless the other till cancelled it
  // first: then the whole move is undone before any of it lands, and no money stands on a cancelled
  // invoice.
  if (auto stamped = update_row(c, ctx, kInvoicesTable, target_id, Json::object(), "Invoice " + to_number); !stamped) {
    return stamped;
  }
  if (auto r = push_unless(c, kInvoicesTable, target_id, "status", "cancelled", kPaymentMoveTargetElsewhere); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // The payment only while it still stands, unreversed, on the invoice it is moved from: moved or
  // reversed on the other till first, this move is undone. Both invoices' figures follow it, worked
  // out from the payment rows.
  Json patch = move;
  patch["reversed_at"] = nullptr;
  auto moved = update_row(c, ctx, kMovedPaymentsTable, id, std::move(patch),
                          "Payment moved from " + from_number + " to " + to_number);
  if (!moved) return std::unexpected(std::move(moved.error()));
  if (auto r = push_if_still(c, kMovedPaymentsTable, id, Json{{"invoice_id", from_id}, {"reversed_at", nullptr}},
                             kPaymentMovedElsewhere);
      !r) {
    return std::unexpected(std::move(r.error()));
  }

  Json left = Json::array();
  for (const auto& entry : payments_list(**from)) {
    if (!entry_has_id(entry, id)) left.push_back(entry);
  }
  if (auto old = invoice_payment_status(c, ctx, **from, std::move(left)); !old) return old;
  auto gaining = get_row(c, kInvoicesTable, target_id);
  if (!gaining) return std::unexpected(std::move(gaining.error()));
  if (!*gaining) return std::unexpected(store_error("The invoice to move the payment to was not found."));
  Json gained = payments_list(**gaining);
  gained.push_back(moved_payment_entry(*moved, from_number));
  return invoice_payment_status(c, ctx, **gaining, std::move(gained));
}

StoreResult<Json> reverse_invoice_payment(Tx& c, std::string_view business_id, std::string_view payment_id,
                                          std::string_view mode, const std::optional<std::string>& user_id) {
  if (mode != "refund" && mode != "error") {
    return std::unexpected(store_error("A reversal is either a refund or an error, not " + std::string(mode) + "."));
  }
  auto payment = business_payment_row(c, business_id, payment_id);
  if (!payment) return payment;
  if (is_reversed_payment(*payment)) return std::unexpected(store_error("This payment has already been reversed."));
  auto invoice = get_row(c, kInvoicesTable, json_string(*payment, "invoice_id").value_or(""));
  if (!invoice) return std::unexpected(std::move(invoice.error()));
  if (!*invoice) return std::unexpected(store_error("That payment's invoice is not here."));

  const ChangeContext ctx = make_change_context(user_id, json_string(**invoice, "business_id"));
  const std::string id = json_string(*payment, "id").value_or(std::string(payment_id));
  const std::string label = std::string(mode == "refund" ? "Refund" : "Void") + " on " +
                            json_string(**invoice, "invoice_number").value_or("");
  auto reversed = update_row(
      c, ctx, kMovedPaymentsTable, id,
      Json{{"reversed_at", now_text()}, {"reversal_mode", std::string(mode)}, {"reversed_by", text_or_null(user_id)}},
      label);
  if (!reversed) return std::unexpected(std::move(reversed.error()));
  // Sent only while the cloud's payment is not reversed yet: the other till's reversal landing
  // first undoes this one, so its money is not handed back twice.
  if (auto r = push_if_unset(c, kMovedPaymentsTable, id, "reversed_at",
                             mode == "refund" ? kRefundMadeElsewhere : kPaymentReversedElsewhere);
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  return invoice_payment_status(c, ctx, **invoice, payments_without_reversed(**invoice, *payment, id));
}

StoreResult<std::vector<Json>> move_target_invoices(Connection& c, std::string_view business_id,
                                                    std::string_view payment_id) {
  auto payment = business_payment_row(c, business_id, payment_id);
  if (!payment) return std::unexpected(std::move(payment.error()));
  const std::string own_invoice = json_string(*payment, "invoice_id").value_or("");
  auto rows = select_rows(c, kInvoicesTable, "business_id = ?1", {std::string(business_id)},
                          "coalesce(json_extract(data, '$.created_at'), '') DESC", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Every target that reaches the currency step is of the payment's business: one read serves all.
  std::optional<std::string> base;
  std::vector<Json> out;
  for (auto& row : *rows) {
    if (out.size() >= 200) break;
    if (json_str(row, "id") == own_invoice || json_str(row, "status") == "paid") continue;
    // The list shows what each invoice's row says it owes; the move itself checks the payments.
    const auto check = move_refusal(*payment, row, json_f64(row, "amount_paid").value_or(0), [&] {
      if (!base) base = move_base_currency(c, row);
      return *base;
    });
    if (std::holds_alternative<std::monostate>(check)) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace pos
