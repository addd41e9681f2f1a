#include "core/sales/record_sale.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/delivery/delivery_orders.hpp"
#include "core/json/object_text.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/sales/auto_discounts.hpp"
#include "core/sales/cash_rounding.hpp"
#include "core/sales/customer_accounts.hpp"
#include "core/sales/payment_entries.hpp"
#include "core/sales/sale_fields.hpp"
#include "core/stock/batches.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/till/register_session.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {

namespace {


bool belongs_to(const Json& row, std::string_view business_id) {
  return json_str(row, "business_id") == std::optional<std::string_view>(business_id);
}

// A row by id when it is the business's; none when missing or another business's.
StoreResult<std::optional<Json>> own_row(Connection& c, std::string_view table, std::string_view id,
                                         std::string_view business_id, bool* foreign = nullptr) {
  auto row = get_row(c, table, id);
  if (!row) return std::unexpected(row.error());
  if (*row && !belongs_to(**row, business_id)) {
    if (foreign) *foreign = true;
    return std::optional<Json>();
  }
  return row;
}

// Amounts that are not numbers would be stored as null and break every total after them; a
// payment below zero would hand money or wallet balance out; a quantity below zero would put
// stock back without a batch. Returns go through their own path.
std::optional<StoreError> unusable_amounts(const SaleInput& s) {
  auto finite = [](double v) { return std::isfinite(v); };
  for (const Line& l : s.lines) {
    if (!finite(l.quantity) || !finite(l.unit_price) || !finite(l.tax_rate) ||
        (l.price_override && !finite(*l.price_override)) || (l.line_discount && !finite(l.line_discount->value))) {
      return store_error("A line of the sale has an amount that is not a number.");
    }
    if (l.quantity < 0) return store_error("A line's quantity cannot be below zero.");
  }
  for (const Tender& t : s.tenders) {
    if (!finite(t.amount)) return store_error("A payment of the sale has an amount that is not a number.");
    if (t.amount < 0) return store_error("A payment cannot be below zero.");
  }
  bool other_ok = finite(s.delivery_fee) && (!s.order_discount || finite(s.order_discount->value)) &&
                  (!s.coupon || finite(s.coupon->amount));
  for (const FeeLine& f : s.fees) other_ok = other_ok && finite(f.amount) && finite(f.tax);
  for (const NamedDiscount& d : s.discounts) other_ok = other_ok && finite(d.value);
  if (!other_ok) return store_error("The sale has an amount that is not a number.");
  return std::nullopt;
}

}  // namespace

double sale_tax_rate(const SaleTotals& t, bool tax_exclusive) {
  if (tax_exclusive && t.subtotal > 0) return std::round(t.tax_amount / t.subtotal * 10000) / 100;
  if (t.subtotal > t.tax_amount) return std::round(t.tax_amount / (t.subtotal - t.tax_amount) * 10000) / 100;
  return 0;
}

const Json& RecordedSale::transaction() const {
  if (!row_) {
    // The text was written by this program a moment ago; a failure to read it back is a broken
    // invariant, not a user error.
    auto read = parse_json(transaction_text);
    if (!read) throw std::logic_error("a stored sale row does not read back: " + read.error().message);
    row_ = std::move(*read);
  }
  return *row_;
}

void RecordedSale::set_transaction(Json row) {
  std::string text = dump_json(row);
  set_transaction(std::move(row), std::move(text));
}

void RecordedSale::set_transaction(Json row, std::string text) {
  transaction_text = std::move(text);
  row_ = std::move(row);
}

Json write_recorded_sale(const RecordedSale& s) {
  Json out = Json::object();
  out["oversold"] = s.oversold;
  out["transaction"] = s.transaction();
  out["totals"] = write_sale_totals(s.totals);
  out["changeDue"] = finite_or_null(s.change_due);
  return out;
}

StoreResult<RecordedSale> record_sale(Tx& c, const SaleInput& input, const LocalSaleNumber& next_local_number) {
  const std::string& business_id = input.business_id;
  // 1-3: cart, business, business currency.
  if (input.lines.empty()) return std::unexpected(store_error("The cart is empty."));
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(business.error());
  if (!*business) return std::unexpected(store_error("This business is not on this computer yet."));
  const Json& business_row = **business;
  const std::optional<std::string> business_row_currency = json_string(business_row, "currency");
  const std::string business_currency = business_currency_of(business_row);

  // 4: a sale in another currency needs its rate and money that is kept in that currency.
  double rate = 1;
  if (input.currency && !ascii_iequal(*input.currency, business_currency)) {
    const std::string& sale_cur = *input.currency;
    if (!input.exchange_rate || !std::isfinite(*input.exchange_rate) || !(*input.exchange_rate > 0)) {
      return std::unexpected(
          store_error("Give the rate: what 1 " + sale_cur + " is in " + business_currency + "."));
    }
    rate = *input.exchange_rate;
    if (input.coupon && input.coupon->amount > 0) {
      return std::unexpected(store_error("A coupon is priced in " + business_currency + "; take the sale in " +
                                         business_currency + " to use it."));
    }
    for (const Tender& t : input.tenders) {
      if (kept_in_business_currency(t.kind)) {
        return std::unexpected(kept_in_business_currency_error(t.label, business_currency));
      }
      if (!t.account_id || t.account_id->empty()) continue;
      // Another business's account counts as unknown, so it is taken to be in this business's currency.
      auto account = own_row(c, "cloud_bank_accounts", *t.account_id, business_id);
      if (!account) return std::unexpected(account.error());
      const std::string account_cur =
          *account ? json_string(**account, "currency").value_or(business_currency) : business_currency;
      if (!ascii_iequal(account_cur, sale_cur)) {
        return std::unexpected(store_error(t.label + " is in " + account_cur + "; a " + sale_cur +
                                           " sale is paid into a " + sale_cur + " account, in cash or by card."));
      }
    }
  }

  // 5-7: the working copy, unit sizes and automatic discounts.
  SaleInput sale = input;
  for (Line& line : sale.lines) {
    if (!line.unit || (std::isfinite(line.unit->base_qty) && line.unit->base_qty > 0)) continue;
    double size = 1;
    if (line.product_id) {
      auto product = business_product(c, business_id, *line.product_id);
      if (!product) return std::unexpected(product.error());
      if (*product) {
        const auto units = (*product)->find("selling_units");
        if (units != (*product)->end() && units->is_array()) {
          for (const Json& u : *units) {
            if (!u.is_object() || json_str(u, "name") != std::optional<std::string_view>(line.unit->name)) continue;
            const auto v = u.contains("baseQty") ? json_f64(u, "baseQty") : json_f64(u, "quantity");
            if (v && std::isfinite(*v) && *v > 0) size = *v;
            break;
          }
        }
      }
    }
    line.unit->base_qty = size;
  }
  SaleProductRows products;  // kept current as the stock steps below write them
  auto sources = sale_line_products(c, business_id, sale.lines, &products);
  if (!sources) return std::unexpected(sources.error());
  apply_auto_discounts(sale.lines, *sources, rate);

  // 8: payment.
  if (sale.tenders.empty()) return std::unexpected(store_error("No payment was given."));
  if (auto bad = unusable_amounts(sale)) return std::unexpected(std::move(*bad));

  // 9-13: change group, fees, coupon and totals.
  const ChangeContext group = make_change_context(sale.cashier_id, business_id);
  const bool is_delivery = sale.fulfillment_type == std::optional<std::string>("delivery");
  const double delivery_fee = is_delivery ? sale.delivery_fee : 0;
  const std::optional<CouponUse> coupon = applied_coupon(sale.coupon);
  const std::vector<FeeLine> fees = kept_fee_lines(std::span<const FeeLine>(sale.fees));
  const OrderDiscount order = order_discount_amount(sale.lines, sale.order_discount, sale.discounts);
  SaleTotals totals = sale_totals(sale.lines, order.discount, coupon ? coupon->amount : 0, delivery_fee, fees);
  Json discount_lines = sale_discount_entries(order.entries, coupon, totals.coupon_amount);

  // 14: the customer, which must be this business's.
  const std::optional<std::string> customer_id = sale_customer_id(sale.customer_id);
  std::optional<Json> customer;
  if (customer_id) {
    bool foreign = false;
    auto row = own_row(c, "cloud_customers", *customer_id, business_id, &foreign);
    if (!row) return std::unexpected(row.error());
    if (foreign) return std::unexpected(store_error("That customer is not here."));
    customer = std::move(*row);
  }

  // 15-16: credit, loyalty and wallet checks, before anything is written.
  double tendered = 0;
  for (const Tender& t : sale.tenders) tendered += t.amount;
  const double credit = sum_credit_tenders(sale.tenders);
  const double wallet = sum_account_tenders(sale.tenders);
  const double loyalty = sum_loyalty_tenders(sale.tenders);
  {
    const CreditSettings settings = credit_settings(c, business_id);
    auto facts = apply_unlimited_credit(customer, settings.unlimited);
    if (auto ok = customer_credit_check(facts, credit, settings.over_limit, sale.credit_approved_by.has_value()); !ok) {
      return std::unexpected(ok.error());
    }
  }
  auto charges = check_loyalty_and_wallet(c, business_id, customer, sale.tenders);
  if (!charges) return std::unexpected(charges.error());

  // 17: the register session. A session the front end names is booked as given, also when its row
  // has not reached this computer yet; only another business's session is refused.
  auto open_session = current_register_session(c, business_id);
  if (!open_session) return std::unexpected(open_session.error());
  std::optional<std::string> session_id;
  if (sale.register_session_id) {
    bool foreign = false;
    auto session = own_row(c, "cloud_register_sessions", *sale.register_session_id, business_id, &foreign);
    if (!session) return std::unexpected(session.error());
    if (foreign) return std::unexpected(store_error("That register session is not here."));
    session_id = sale.register_session_id;
  } else if (*open_session) {
    session_id = take_id(**open_session);
  }

  // 18-20: points earned, cash rounding, change and balance.
  const double points_earned = loyalty_points_earned(customer, charges->rule, totals.total, loyalty, rate);
  double adjustment = 0;
  if (!sale.currency || (business_row_currency && ascii_iequal(*sale.currency, *business_row_currency))) {
    auto rounding = apply_cash_rounding(c, business_id);
    if (!rounding) return std::unexpected(rounding.error());
    adjustment = cash_rounding_adjustment(totals.total, sale.tenders, *rounding);
  }
  totals.total = round_money(totals.total + adjustment);
  const double total = totals.total;
  // Change comes out of the drawer's cash: a card or any other tender beyond the total would be
  // handed back in cash that was never taken.
  double not_cash = 0;
  for (const Tender& t : sale.tenders) {
    if (t.kind != "cash") not_cash += t.amount;
  }
  if (not_cash > total + 0.005) {
    return std::unexpected(store_error("A card or other tender can't be more than what is left to pay."));
  }
  const double change = round_money(std::max(tendered - total, 0.0));
  const double amount_paid = round_money(std::max(tendered - credit - change, 0.0));
  const double balance_due = round_money(std::max(total - amount_paid, 0.0));

  // 21-23: number, items, payments, status and tax rate.
  std::string number;
  if (sale.transaction_number && !sale.transaction_number->empty()) {
    number = *sale.transaction_number;
  } else {
    auto local = next_local_number(c);
    if (!local) return std::unexpected(local.error());
    number = std::move(*local);
  }
  const std::string now = now_text();
  auto items = price_sale_lines(c, business_id, sale.lines, totals);
  if (!items) return std::unexpected(items.error());
  Json payments = sale_payment_rows(c, business_id, sale.tenders, now);
  const std::string payment_status = balance_due <= 0.005 ? "paid" : amount_paid > 0.005 ? "partial" : "unpaid";
  const bool tax_exclusive = std::any_of(sale.lines.begin(), sale.lines.end(), [](const Line& l) { return l.tax_exclusive; });

  // 24: the sale row, written as its stored text.
  RecordedSale out;
  out.id = new_id_text();
  out.number = number;
  if (coupon && totals.coupon_amount > 0) out.coupon_code = std::string(trim_ws(coupon->code));
  if (payments.is_array()) {
    for (const Json& p : payments) {
      if (p.is_object() && json_str(p, "method") == std::optional<std::string_view>("cash")) out.paid_in_cash = true;
    }
  }
  // The name the page gave, else the customer's own, so an account sale's receipt names them.
  std::string customer_name = default_customer_name();
  if (sale.customer_name && !sale.customer_name->empty()) {
    customer_name = *sale.customer_name;
  } else if (customer) {
    if (auto name = json_string(*customer, "name"); name && !trim_ws(*name).empty()) customer_name = std::move(*name);
  }
  ObjectText row;
  row.text("id", out.id)
      .text("business_id", business_id)
      .text("transaction_number", number)
      .text("transaction_type", "sale")
      .text("source", "pos")
      .text("order_type", "retail")
      .text("status", "completed")
      .text_or_null("customer_id", customer_id)
      .text("customer_name", customer_name)
      .raw("items", *items)
      .number("subtotal", totals.subtotal)
      .number("discount_amount", totals.line_discount_total + totals.order_discount_amount + totals.coupon_amount)
      .json("discount_lines", discount_lines)
      .text_or_null("coupon_code", out.coupon_code)
      .number("coupon_discount", totals.coupon_amount);
  if (fees.empty()) row.null("fee_lines");
  else row.json("fee_lines", sale_fee_entries(fees));
  row.number("tax_amount", totals.tax_amount)
      .number("tax_rate", sale_tax_rate(totals, tax_exclusive))
      .number("delivery_fee", delivery_fee)
      .text_or_null("service_area_id", delivery_only(sale.service_area_id, sale.fulfillment_type))
      .text_or_null("delivery_option_id", delivery_only(sale.delivery_option_id, sale.fulfillment_type))
      .number("total", total)
      .number("amount_paid", amount_paid)
      .number("balance_due", balance_due)
      // What of the sale is on the customer's account; later payments and payments on account
      // lower it, and a void gives back exactly what is left.
      .number("credit_due", credit > 0 ? credit : 0.0)
      .number("change_given", change);
  if (std::fabs(adjustment) > 0.001) row.raw("adjustments", ObjectText().number("cash_rounding", adjustment).finish());
  else row.null("adjustments");
  row.json("payments", payments)
      .text("fulfillment_type", sale.fulfillment_type ? *sale.fulfillment_type : default_fulfillment_type());
  if (sale.delivery_address) row.json("delivery_address", *sale.delivery_address);
  else row.null("delivery_address");
  row.text("payment_status", payment_status)
      .text("payment_method", sale.tenders.size() == 1 ? sale.tenders.front().kind : std::string("split"))
      .text_or_null("cashier_id", sale.cashier_id)
      .text_or_null("cashier_name", sale.cashier_name)
      .text_or_null("register_session_id", session_id)
      .number("wallet_payment", round_money(wallet))
      .integer("loyalty_points_earned", saturating_int(points_earned))
      .integer("loyalty_points_redeemed", saturating_int(charges->points_redeemed));
  if (sale.currency) row.text("currency", *sale.currency);
  else if (business_row_currency) row.text("currency", *business_row_currency);
  else row.json("currency", default_currency_value());
  row.number("exchange_rate", rate).number("base_currency_total", round_money(rate * total));
  if (sale.credit_approved_by) {
    std::string note;
    if (sale.notes && !is_blank(*sale.notes)) note = std::string(trim_ws(*sale.notes)) + " \u00b7 ";
    row.text("notes", note + "Credit past the limit approved by " + *sale.credit_approved_by);
  } else {
    row.text_or_null("notes", sale.notes);
  }
  row.text("created_at", now).text("updated_at", now);
  if (tax_exclusive) row.boolean("tax_exclusive", true);
  // A delivery sale names its delivery from the start, made below under this id: the sale is
  // never written again for it, so no later change of the sale's row (another till's payment or
  // void on the version it pulled) is refused by this till's own link.
  if (is_delivery) row.text("delivery_order_id", new_id_text());

  out.transaction_text = row.finish();
  // The sale's entry and its lines' (each batch taken, each movement) go in together after the last
  // line, in their order: nothing until then reads the outbox.
  HeldOutboxEntries entries(c);
  if (auto stored = insert_row_text(c, group, "cloud_transactions", RowTextKeys{out.id, business_id, now},
                                    out.transaction_text, "Sale " + number);
      !stored) {
    return std::unexpected(stored.error());
  }
  const std::string& sale_id = out.id;

  // 25: stock, earliest expiry first.
  auto stock_lines = sale_stock_lines(c, business_id, sale.lines);
  if (!stock_lines) return std::unexpected(stock_lines.error());
  StockMovementRows movements;
  for (const SaleStockLine& sl : *stock_lines) {
    const std::string& product_id = *sl.line.product_id;
    // Another business's product, or one not on this computer, has no stock here to move. A
    // bundle's component is read here for the first time.
    auto known = products.find(product_id);
    if (known == products.end()) {
      auto read = business_product(c, business_id, product_id);
      if (!read) return std::unexpected(read.error());
      known = products.emplace(product_id, std::move(*read)).first;
    }
    std::optional<Json>& product = known->second;
    if (!product) continue;
    // Three 100 g packs take 0.3 of a kilo, not 0.30000000000000004.
    const double q = snap_stock_quantity(sl.line.quantity * (sl.line.unit ? sl.line.unit->base_qty : 1.0));
    auto take = take_from_batches(c, business_id, product_id, q);
    if (!take) return std::unexpected(take.error());
    // The figure moves by what was sold, from where it stood: set to what the batches hold, it
    // would take in (or drop) whatever the batches and the figure differ by, and a count measured
    // from it afterwards would put that difference into the stock as well.
    const double previous = json_f64(*product, "stock").value_or(0);
    if (take->short_ > 0) {
      out.oversold.push_back(sl.line.name);
      // The figures of the lines before go in first, so this write of the row still follows them.
      if (auto r = movements.write_figures(c); !r) return std::unexpected(r.error());
      auto updated = update_read_row(c, group, "cloud_products", *product, Json{{"stock", finite_or_null(previous - q)}});
      if (!updated) return std::unexpected(updated.error());
      product = std::move(*updated);
    }
    StockMovement m;
    m.business_id = business_id;
    m.product_id = product_id;
    m.adjustment_type = "sale";
    // The mark says what the batches could not cover, whatever the till allowed.
    m.reason = std::string(kSaleMovementReasons[take->short_ > 0 ? 1 : 0]) + number;
    m.adjusted_by = sale.cashier_name ? *sale.cashier_name : default_staff_name();
    m.reference = number;
    m.reference_id = sale_id;
    m.reference_type = "transaction";
    m.adjusted_by_user_id = sale.cashier_id;
    m.quantity_change = -q;
    m.previous_stock = previous;
    m.new_stock = previous - q;
    m.batch_changes = std::move(take->changes);
    // The product row read above is the one whose local stock figure the movement sets.
    if (auto r = movements.add(c, group, m, *product); !r) return std::unexpected(r.error());
  }
  if (auto r = entries.write(); !r) return std::unexpected(r.error());
  if (!movements.empty()) {
    if (auto r = movements.write(c); !r) return std::unexpected(r.error());
    if (auto r = finish_stock_movements(c); !r) return std::unexpected(r.error());
  }

  // 26: the customer's balances, points and loyalty ledger.
  if (customer) {
    CustomerPosting p;
    p.business_id = business_id;
    p.customer_id = *customer_id;
    p.sale_id = sale_id;
    p.sale_number = number;
    p.credit = credit;
    p.wallet = wallet;
    p.wallet_charged = charges->wallet_charged;
    p.points_redeemed = charges->points_redeemed;
    p.points_earned = points_earned;
    if (auto r = post_customer_sale(c, group, *customer, p); !r) return std::unexpected(r.error());
  }

  // 27: the delivery order of a delivery sale.
  if (is_delivery) {
    std::optional<std::string_view> number_view, notes_view;
    if (sale.delivery_number) number_view = *sale.delivery_number;
    if (sale.delivery_notes) notes_view = *sale.delivery_notes;
    auto delivery = delivery_from_sale(c, group, out.transaction(), customer, number_view, notes_view);
    if (!delivery) return std::unexpected(delivery.error());
  }

  out.totals = totals;
  out.change_due = change;
  return out;
}

}  // namespace pos
