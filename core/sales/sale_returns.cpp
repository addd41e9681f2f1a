#include "core/sales/sale_returns.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/customers/customer_figures.hpp"
#include "core/json/row_read.hpp"
#include "core/numbering/local_series.hpp"
#include "core/sales/customer_accounts.hpp"
#include "core/sales/line_pricing.hpp"
#include "core/sales/payment_entries.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/sales/stock_put_back.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/money.hpp"

namespace pos {

const RecordReader<ReturnInput>& ReturnInput::json_reader() {
  static const auto reader = RecordReader<ReturnInput>("ReturnInput")
                                 .required("transactionId", &ReturnInput::transaction_id)
                                 .required("lines", &ReturnInput::lines)
                                 .required("refunds", &ReturnInput::refunds)
                                 .optional("reason", &ReturnInput::reason)
                                 .with_default("restock", &ReturnInput::restock, false)
                                 .optional("cashierId", &ReturnInput::cashier_id)
                                 .optional("cashierName", &ReturnInput::cashier_name)
                                 .optional("transactionNumber", &ReturnInput::transaction_number);
  return reader;
}

namespace {

constexpr double kQuantitySlack = 1e-9;


// The sum of the "amount" of the objects of an array key.
double sum_amounts(const Json& row, std::string_view array_key, std::string_view amount_key) {
  double sum = 0;
  const auto it = row.find(array_key);
  if (it == row.end() || !it->is_array()) return 0;
  for (const Json& e : *it) {
    if (e.is_object()) sum += number_or_zero(e, amount_key);
  }
  return sum;
}

// What a sale's line total stands for after whatever took the sale's total below the sum of its
// lines (an order discount, a coupon, a cash rounding down), fees and delivery aside: between 0 and
// 1. `less` is taken off the sale's total first (its cash rounding, for the share without it).
double charged_share(const Json& sale, const Json& items, double less = 0) {
  double lines = 0;
  for (const Json& item : items) {
    if (item.is_object()) lines += number_or_zero(item, "total");
  }
  if (!(lines > 0.005)) return 1;
  const double charged = number_or_zero(sale, "total") - less - number_or_zero(sale, "delivery_fee") -
                         sum_amounts(sale, "fee_lines", "amount");
  return std::clamp(charged / lines, 0.0, 1.0);
}

// What one unit of the line charged before the order share, tax added when the price left it out.
// The stored price is the net unit price, the line's own discount taken off; a row whose price
// still carries the discount would refund more than the line charged, so its total decides then.
double unit_value(const Json& item, double sold) {
  double price = number_or_zero(item, "price");
  if (json_bool(item, "tax_exclusive")) price *= number_or_zero(item, "tax_rate") / 100 + 1;
  const auto total = json_f64(item, "total");
  if (total && std::isfinite(*total) && *total >= 0 && sold > 0 && price * sold > *total + 0.01) {
    return *total / sold;
  }
  return price;
}

// What `q` of the line came to at its price before any discount, tax added only where the price
// holds it: the sale's subtotal counts each line so.
double returned_line_gross(const Json& item, double q) {
  const auto original = json_f64_any(item, {"originalPrice", "original_price"});
  return round_money(q * (original ? *original : number_or_zero(item, "price")));
}

// The units a returned quantity puts back: a line sold in a pack counts the pack's size.
double units_put_back(const Json& item, double q) {
  const auto unit = item.find("selling_unit");
  if (unit != item.end() && unit->is_object()) {
    if (const auto size = json_f64(*unit, "quantity")) return q * *size;
  }
  return q;
}

StoreError refusal(std::string text) { return store_error(text); }

// The sale's customer name; a sale of a customer stored as "Walk-in" (or with no name) takes the
// customer's own name when the customer is this business's.
Json return_customer_name(Connection& c, const Json& sale, std::string_view business_id) {
  Json name = sale.contains("customer_name") ? sale["customer_name"] : Json(nullptr);
  const auto id = json_string(sale, "customer_id");
  const bool unnamed = !name.is_string() || trim_ws(name.get<std::string>()).empty() ||
                       name.get<std::string>() == default_customer_name();
  if (!id || !unnamed) return name;
  auto customer = get_row(c, "cloud_customers", *id);
  if (!customer || !*customer || json_str(**customer, "business_id") != std::optional<std::string_view>(business_id)) {
    return name;
  }
  if (auto own = json_string(**customer, "name"); own && !trim_ws(*own).empty()) return *own;
  return name;
}

}  // namespace

StoreResult<RecordedSale> record_return(Tx& c, std::string_view business_id, const ReturnInput& input) {
  // 1: the sale, which must be this business's.
  auto found = get_row(c, "cloud_transactions", input.transaction_id);
  if (!found) return std::unexpected(found.error());
  if (!*found || json_str(**found, "business_id") != std::optional<std::string_view>(business_id)) {
    return std::unexpected(refusal("That sale is not here."));
  }
  const Json& sale = **found;
  if (json_str(sale, "status") == std::optional<std::string_view>("cancelled")) {
    return std::unexpected(refusal("That sale was voided."));
  }
  if (input.lines.empty()) return std::unexpected(refusal("Pick what is being returned."));

  // 2: what earlier returns already took back.
  const std::string business(business_id);
  const ChangeContext group = make_change_context(input.cashier_id, business);
  const auto items_it = sale.find("items");
  const Json items = items_it != sale.end() && items_it->is_array() ? *items_it : Json::array();
  auto earlier = sale_return_rows(c, business, input.transaction_id);
  if (!earlier) return std::unexpected(earlier.error());
  std::vector<double> returned = returned_quantities_of(*earlier);
  std::vector<double> refunded = returned_amounts_of(*earlier);

  // 3-4: each line's value, checked against what is left of the line. A sale's cash rounding down
  // lowers what its lines charged too; the value without it tells the rounding's share of the return
  // from a discount's.
  double rounding = 0;
  if (const auto adjustments = sale.find("adjustments"); adjustments != sale.end() && adjustments->is_object()) {
    rounding = json_f64(*adjustments, "cash_rounding").value_or(0);
  }
  if (!std::isfinite(rounding)) rounding = 0;
  const double share = charged_share(sale, items);
  const double share_unrounded = charged_share(sale, items, rounding);
  double returned_amount = 0, returned_tax = 0, returned_gross = 0, returned_unrounded = 0;
  Json return_items = Json::array();
  for (const ReturnLine& line : input.lines) {
    if (line.index >= items.size() || !items[line.index].is_object()) {
      return std::unexpected(err_line_not_on_sale());
    }
    const std::size_t i = static_cast<std::size_t>(line.index);
    const Json& item = items[i];
    if (i >= returned.size()) {
      returned.resize(i + 1, 0.0);
      refunded.resize(i + 1, 0.0);
    }
    const double sold = number_or_zero(item, "quantity");
    const double remaining = sold - returned[i];
    const double q = line.quantity;
    if (!(q > 0) || q > remaining + kQuantitySlack) {
      const auto name = json_str(item, "name");
      return std::unexpected(refusal("Only " + plain_decimal(remaining) + " of " +
                                     (name ? std::string(*name) : std::string("that item")) + " can still be returned."));
    }
    const double unit = unit_value(item, sold);
    double amount = round_money(unit * q * share);
    // Rounding each part up must not add up to more than the whole line charged.
    const double line_left = round_money(unit * sold * share) - refunded[i];
    amount = std::min(amount, std::max(round_money(line_left), 0.0));
    const double tax = sold > 0 ? q / sold * number_or_zero(item, "tax_amount") : 0;
    // A second line of the same input for the same sale line counts what the first took.
    returned[i] += q;
    refunded[i] += amount;
    returned_amount += amount;
    returned_unrounded += round_money(unit * q * share_unrounded);
    returned_tax += tax;
    returned_gross += returned_line_gross(item, q);

    Json back = item;
    back["quantity"] = finite_or_null(0.0 - q);
    back["total"] = finite_or_null(0.0 - amount);
    back["lineTotal"] = finite_or_null(0.0 - amount);
    back["tax_amount"] = finite_or_null(0.0 - tax);
    back["returned_index"] = line.index;
    return_items.push_back(std::move(back));
  }

  // A return that takes back the last of every line gives back what is left of the sale's own
  // figures, so the sale and its returns end at nothing, cent for cent; any other return's tax is
  // rounded once, as the sale's was.
  bool completes = !items.empty();
  double lines_tax = 0, lines_total = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!items[i].is_object()) continue;
    const double sold = number_or_zero(items[i], "quantity");
    if (sold > 0 && (i >= returned.size() || returned[i] < sold - kQuantitySlack)) completes = false;
    lines_tax += number_or_zero(items[i], "tax_amount");
    lines_total += number_or_zero(items[i], "total");
  }
  if (completes && !return_items.empty()) {
    double earlier_total = 0, earlier_tax = 0;
    for (const Json& r : *earlier) {
      earlier_total += std::fabs(number_or_zero(r, "total"));
      earlier_tax += std::fabs(number_or_zero(r, "tax_amount"));
    }
    const double charged = lines_total > 0.005 ? round_money(lines_total * share) : 0.0;
    const double left = round_money(charged - earlier_total);
    // Only a cent or so of rounding moves; anything more is left as the lines gave it.
    if (left >= 0 && std::fabs(left - returned_amount) <= 0.01 * static_cast<double>(return_items.size()) + 1e-9) {
      Json& last = return_items.back();
      const double moved = round_money(number_or_zero(last, "total") - (left - returned_amount));
      last["total"] = finite_or_null(moved);
      last["lineTotal"] = finite_or_null(moved);
      returned_amount = left;
    }
    returned_tax = std::max(round_money(round_money(lines_tax) - earlier_tax), 0.0);
  } else {
    returned_tax = round_money(returned_tax);
  }
  returned_amount = round_money(returned_amount);
  // The figures above the total, as the sale's add up: subtotal - discount + tax = total, or with
  // prices that include tax subtotal - discount = total. A return of the whole sale at once gives
  // back the sale's own figures; any other return the lines' prices before discounts as its
  // subtotal, and what the discounts took as its discount.
  bool tax_on_top = json_bool(sale, "tax_exclusive");
  for (const Json& item : items) tax_on_top = tax_on_top || (item.is_object() && json_bool(item, "tax_exclusive"));
  double returned_subtotal = round_money(returned_gross);
  // The rounding's share of this return, as the sale counts it (below zero for a rounding down):
  // what the lines charged with it less what they charged without it. The return that takes the
  // last of the sale takes what earlier returns left of it, so the sale and its returns give the
  // whole rounding back.
  double rounding_share = round_money(returned_amount - returned_unrounded);
  if (completes && !return_items.empty()) {
    const double spread = lines_total > 0.005 ? round_money(lines_total * share) - round_money(lines_total * share_unrounded) : 0.0;
    double earlier_share = 0;
    for (const Json& r : *earlier) {
      if (const auto a = r.find("adjustments"); a != r.end() && a->is_object()) {
        earlier_share -= json_f64(*a, "cash_rounding").value_or(0);
      }
    }
    rounding_share = round_money(spread - earlier_share);
  }
  double returned_discount =
      round_money(returned_subtotal + (tax_on_top ? returned_tax : 0.0) - (returned_amount - rounding_share));
  // The sale's own figures stand for the whole return only where they add up to its total, the
  // cash rounding beside them.
  const double sale_total = number_or_zero(sale, "total");
  const double sale_rows = number_or_zero(sale, "subtotal") - number_or_zero(sale, "discount_amount") +
                           (tax_on_top ? number_or_zero(sale, "tax_amount") : 0.0) + rounding;
  const bool whole = completes && earlier->empty() && std::fabs(returned_amount - sale_total) < 0.005 &&
                     std::fabs(sale_rows - sale_total) < 0.005;
  if (whole) {
    rounding_share = rounding;
    returned_subtotal = number_or_zero(sale, "subtotal");
    returned_discount = number_or_zero(sale, "discount_amount");
    returned_tax = number_or_zero(sale, "tax_amount");
  }

  // 5: the refunds must be what comes back. A refund below zero would take money from the
  // customer's side to pay another refund kind (a wallet, say) beyond what was returned.
  double refund_sum = 0;
  for (const Tender& t : input.refunds) {
    if (!std::isfinite(t.amount)) return std::unexpected(refusal("A refund has an amount that is not a number."));
    if (t.amount < 0) return std::unexpected(refusal("A refund cannot be below zero."));
    refund_sum += t.amount;
  }
  if (std::fabs(refund_sum - returned_amount) > 0.01) {
    return std::unexpected(refusal("The refund (" + two_decimals(refund_sum) + ") must match what is returned (" +
                                   two_decimals(returned_amount) + ")."));
  }

  // 6: never more than was paid, less what earlier returns gave back.
  const auto number_text = json_str(sale, "transaction_number");
  const std::string label = number_text ? std::string(*number_text) : std::string("this sale");
  const double paid = std::max(number_or_zero(sale, "amount_paid"), 0.0);
  if (paid <= 0.005) {
    return std::unexpected(refusal("Nothing on " + label +
                                   " is paid yet, so there is nothing to refund. Change the order instead: what "
                                   "comes back goes off what is owed."));
  }
  const double refundable = std::max(round_money(paid - sum_row_totals(*earlier)), 0.0);
  if (returned_amount > refundable + 0.01) {
    return std::unexpected(refusal("Only " + two_decimals(refundable) + " of what was paid on " + label +
                                   " can still be refunded; the rest is still owed. Take the payment first."));
  }
  if (number_or_zero(sale, "balance_due") > 0.005 && has_credit_tender(input.refunds)) {
    return std::unexpected(
        refusal(label + " is still owed, so a refund can't go onto the account. Refund it another way."));
  }

  // 7: the return's number.
  std::string number;
  if (input.transaction_number && !input.transaction_number->empty()) {
    number = *input.transaction_number;
  } else {
    auto local = next_local_number(c, business, "R");
    if (!local) return std::unexpected(local.error());
    number = std::move(*local);
  }

  // 8: the return row.
  auto session = current_register_session(c, business);
  if (!session) return std::unexpected(session.error());
  const std::optional<std::string> session_id = *session ? take_id(**session) : std::nullopt;
  const std::string now = now_text();
  const double rate = base_currency_rate(sale);
  const std::string sale_number = number_text ? std::string(*number_text) : std::string();

  Json row = Json::object();
  row["id"] = new_id_text();
  row["business_id"] = business;
  row["transaction_number"] = number;
  row["transaction_type"] = "return";
  row["restocked"] = input.restock;
  row["source"] = "pos";
  row["order_type"] = "retail";
  row["status"] = "completed";
  row["customer_id"] = text_or_null(json_string(sale, "customer_id"));
  row["customer_name"] = return_customer_name(c, sale, business);
  row["items"] = std::move(return_items);
  row["subtotal"] = finite_or_null(0.0 - returned_subtotal);
  row["discount_amount"] = finite_or_null(0.0 - returned_discount);
  row["tax_amount"] = finite_or_null(0.0 - returned_tax);
  row["tax_rate"] = sale.contains("tax_rate") ? sale["tax_rate"] : Json(0);
  row["delivery_fee"] = 0;
  row["total"] = finite_or_null(0.0 - returned_amount);
  row["amount_paid"] = finite_or_null(0.0 - round_money(refund_sum));
  row["balance_due"] = 0;
  row["change_given"] = 0;
  row["payments"] = refund_payment_rows(input.refunds, now);
  row["fulfillment_type"] = "pickup";
  row["payment_status"] = "paid";
  row["payment_method"] = input.refunds.size() == 1 ? input.refunds.front().kind : std::string("split");
  row["cashier_id"] = text_or_null(input.cashier_id);
  row["cashier_name"] = text_or_null(input.cashier_name);
  row["register_session_id"] = text_or_null(session_id);
  row["currency"] = sale.contains("currency") && !sale["currency"].is_null() ? sale["currency"] : default_currency_value();
  row["exchange_rate"] = finite_or_null(rate);
  row["base_currency_total"] = finite_or_null(round_money(-returned_amount * rate));
  row["notes"] = "Return of " + sale_number + (input.reason ? ": " + *input.reason : std::string());
  row["invoice_id"] = input.transaction_id;
  row["created_at"] = now;
  row["updated_at"] = now;
  if (tax_on_top) row["tax_exclusive"] = true;
  // The cash rounding's share goes back with what is returned, all of it with a sale given back whole.
  if (std::fabs(rounding_share) > 0.001) {
    row["adjustments"] = Json{{"cash_rounding", finite_or_null(0.0 - rounding_share)}};
  }

  // The sale is stamped first, on the version the return was taken from: a return, void or
  // payment of the sale that the other till made first refuses the stamp, and this return (its
  // refund and the stock it puts back) is undone with it, so nothing is returned twice.
  const Json version = sale.value("updated_at", Json(nullptr));
  if (auto r = update_row(c, group, "cloud_transactions", input.transaction_id, Json::object(), "Return on " + label); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = push_if_unchanged(c, "cloud_transactions", input.transaction_id, version, kSaleChangedElsewhere); !r) {
    return std::unexpected(r.error());
  }

  std::string stored_text;
  auto stored = insert_row(c, group, "cloud_transactions", std::move(row), "Return " + number, stored_text);
  if (!stored) return std::unexpected(stored.error());
  const std::string return_id(json_str(*stored, "id").value_or(""));

  // 9: the goods back into stock, when asked: the line's own product, and the parts of a bundle
  // or made product in the share of the line that came back, as a void would put them back.
  if (input.restock) {
    PutBack how;
    how.business_id = business;
    how.batch_notes = "Returned on " + number;
    how.now = now;
    how.movement.adjustment_type = "returned";
    how.movement.reason = "Return " + number + " of " + sale_number;
    how.movement.adjusted_by = input.cashier_name ? *input.cashier_name : default_staff_name();
    how.movement.reference = number;
    how.movement.reference_id = return_id;
    how.movement.reference_type = "transaction";
    how.movement.adjusted_by_user_id = input.cashier_id;
    how.movement.notes = input.reason;
    for (const ReturnLine& line : input.lines) {
      const Json& item = items[static_cast<std::size_t>(line.index)];
      if (const auto product_id = json_string(item, "productId")) {
        if (auto r = put_back_stock(c, group, how, *product_id, units_put_back(item, line.quantity)); !r) {
          return std::unexpected(r.error());
        }
      }
      const double sold = number_or_zero(item, "quantity");
      if (sold > 0) {
        if (auto r = put_back_bundle_parts(c, group, how, item, line.quantity / sold); !r) {
          return std::unexpected(r.error());
        }
      }
    }
    if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  }

  // 10: refunds onto the customer's account or wallet.
  if (const auto customer_id = json_string(sale, "customer_id")) {
    auto customer = get_row(c, "cloud_customers", *customer_id);
    if (!customer) return std::unexpected(customer.error());
    if (*customer && json_str(**customer, "business_id") == std::optional<std::string_view>(business_id)) {
      const double credit = sum_credit_tenders(input.refunds);
      const double account = sum_account_tenders(input.refunds);
      Json patch = Json::object();
      if (credit > 0) {
        patch["outstanding_balance"] =
            finite_or_null(std::max(round_money(number_or_zero(**customer, "outstanding_balance") - credit), 0.0));
      }
      if (account > 0) {
        patch["wallet_balance"] = finite_or_null(round_money(number_or_zero(**customer, "wallet_balance") + account));
      }
      if (!patch.empty()) {
        auto updated = update_customer_figures(c, group, *customer_id, **customer, std::move(patch), "Refund " + number);
        if (!updated) return std::unexpected(updated.error());
      }
      // The refund goes off what the customer's sales on account still owe, as a payment on account
      // would, so that what they owe keeps agreeing with the balance. The returned sale owes
      // nothing (a refund onto the account needs it paid), so it keeps its own amounts.
      if (credit > 0) {
        auto settled = settle_sales_on_account(c, group, business, *customer_id, credit, AccountSettlement::Refund);
        if (!settled) return std::unexpected(settled.error());
      }
    }
  }

  RecordedSale out;
  out.id = return_id;
  out.number = number;
  out.set_transaction(std::move(*stored), std::move(stored_text));
  out.totals.subtotal = 0.0 - returned_subtotal;
  out.totals.order_discount_amount = 0.0 - returned_discount;
  out.totals.total = 0.0 - returned_amount;
  out.totals.tax_amount = 0.0 - returned_tax;
  out.change_due = 0;
  return out;
}

}  // namespace pos
