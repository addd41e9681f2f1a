/*
 * Turns the JSON rows of a till sale into two print models, the receipt and the customer's
 * invoice, and works out the day a credit sale falls due. Both builders read fields with
 * fallbacks, so a missing field gives an empty text, a zero or an absent value instead of an
 * error. The subtotal, tax and total are copied from the sale row and not summed from its lines;
 * what is derived here is line amounts, line discounts and the amount paid. The invoice builder
 * takes its due date from format_date_short, and both builders share the currency and time zone
 * helpers.
 */
#include "app/papers/sale_papers.hpp"

#include <fmt/core.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "print/papers/paper_times.hpp"
#include "app/papers/paper_blocks.hpp"
#include "core/country/country_defaults.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "print/papers/document_style.hpp"
#include "print/pdf/language.hpp"
#include "print/sale_fees.hpp"

namespace pos {
namespace {

// The sale's own currency goes first, so a sale keeps it even when the business row names another
// one.
std::string till_sale_currency(const Json& business, const Json& sale) {
  if (auto c = json_str_owned(sale, "currency")) return *c;
  return json_str_owned(business, "currency").value_or(default_currency());
}

std::optional<std::string> till_sale_zone(const Json& business) { return json_string(business, "timezone"); }

// The view points into the caller's string, so the optional passed in must outlive it; callers
// keep it in a local for that reason.
std::optional<std::string_view> sale_zone_view(const std::optional<std::string>& zone) {
  return zone ? std::optional<std::string_view>(*zone) : std::nullopt;
}

// "2024-03-05" becomes "5 Mar 2024": the day is read as an int, which drops its leading zero. A
// text shorter than ten characters, or without dashes in the fifth and eighth places, comes back
// unchanged, and characters after the tenth are ignored. The length is tested first because the
// indexes that follow rely on it.
std::string short_paper_day(std::string_view day) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (day.size() < 10 || day[4] != '-' || day[7] != '-') return std::string(day);
  const int month = (day[5] - '0') * 10 + (day[6] - '0');
  const int d = (day[8] - '0') * 10 + (day[9] - '0');
  // The month indexes a table of twelve, so "00" and "13" have to leave before the lookup.
  if (month < 1 || month > 12) return std::string(day);
  return fmt::format("{} {} {}", d, kMonths[month - 1], day.substr(0, 4));
}

// A sale goes out by delivery when its delivery order (else the sale itself) says so, unless that
// delivery was cancelled: its invoice then names where the goods go.
bool sale_goes_by_delivery(const Json& sale, const std::optional<Json>& delivery) {
  if (delivery && json_str(*delivery, "status") == "cancelled") return false;
  std::optional<std::string> method;
  if (delivery) method = json_str_owned(*delivery, "delivery_method");
  if (!method) method = json_str_owned(sale, "fulfillment_type");
  // The sale's type is asked only when the order names no method, so an order with another method
  // wins over a sale marked "delivery". When neither names one, the empty optional compares
  // unequal and the answer is false.
  return method == "delivery";
}

}  // namespace

print::SaleReceiptPaper sale_receipt_paper(const Json& business, const Json& sale, std::optional<std::string> logo,
                                           std::optional<std::string> code) {
  print::paper_language(json_string(business, "language"));
  const auto zone = till_sale_zone(business);
  print::SaleReceiptPaper paper;
  paper.language = json_string(business, "language");
  paper.business_name = json_string(business, "name").value_or("");
  paper.transaction_number = json_string(sale, "transaction_number").value_or("");
  paper.date_text = receipt_day_time_text(json_string(sale, "created_at").value_or(""), sale_zone_view(zone));
  // A sale without an item array gives a receipt without lines; entries that are not objects are
  // passed over.
  if (const auto items = sale.find("items"); items != sale.end() && items->is_array()) {
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      print::SaleReceiptItem line;
      line.name = json_string(item, "name").value_or("Item");
      line.unit = json_str_owned(item, "unit");
      line.note = json_str_owned(item, "note");
      line.quantity = json_f64(item, "quantity").value_or(1);
      line.unit_price = number_or_zero(item, "price");
      const double gross = line.quantity * line.unit_price;
      // The stored line total wins over quantity times price. With 3 at 10 and a stored total of
      // 27, gross is 30, the line shows 27, and 30 is kept as the amount before discount. The
      // half-cent margin keeps floating-point noise from looking like a discount.
      line.line_amount = json_f64(item, "total").value_or(gross);
      if (std::fabs(gross - line.line_amount) > 0.005) line.amount_before_discount = gross;
      paper.items.push_back(std::move(line));
    }
  }
  // Rows of zero are dropped here, so the calls below can pass each amount without testing it
  // first. The order of the calls is the order of the rows.
  const auto add = [&](std::string label, double amount) {
    if (std::fabs(amount) > 0.0000001) paper.adjustments.emplace_back(std::move(label), amount);
  };
  // Discounts are turned negative, a stored 5 becoming -5, while fees and tax keep their sign.
  add("Discount", -number_or_zero(sale, "discount_amount"));
  add(fmt::format("Coupon {}", json_string(sale, "coupon_code").value_or("")), -number_or_zero(sale, "coupon_discount"));
  add("Delivery", number_or_zero(sale, "delivery_fee"));
  const std::string tax_label = json_str_owned(business, "tax_name").value_or("Tax");
  const bool exclusive = json_bool(sale, "tax_exclusive");
  // Tax already inside the prices is marked in its label, such as "Tax (incl.)", so that it does
  // not read as an extra charge.
  add(exclusive ? tax_label : tax_label + " (incl.)", number_or_zero(sale, "tax_amount"));
  for (const auto& fee : print::paper_fee_lines(sale)) add(fee.label, fee.amount);
  add("Rounding", print::receipt_adjustments(sale));
  paper.currency = till_sale_currency(business, sale);
  if (const auto payments = sale.find("payments"); payments != sale.end() && payments->is_array()) {
    for (const Json& p : *payments) {
      if (p.is_object()) paper.payments.emplace_back(json_string(p, "method").value_or("other"), number_or_zero(p, "amount"));
    }
  }
  paper.address = json_str_owned(business, "address");
  if (auto phone = json_str_owned(business, "phone")) paper.phone = format_phone(*phone);
  paper.tin = json_str_owned(business, "tin_number");
  paper.cashier_name = json_str_owned(sale, "cashier_name");
  paper.customer_name = json_str_owned(sale, "customer_name");
  // This exact name stands for no known customer, so the receipt then leaves the customer out.
  if (paper.customer_name == "Walk-in") paper.customer_name.reset();
  paper.footer = json_str_owned(business, "receipt_footer");
  paper.logo = std::move(logo);
  paper.verification_code = std::move(code);
  paper.subtotal = number_or_zero(sale, "subtotal");
  paper.total = number_or_zero(sale, "total");
  paper.change = number_or_zero(sale, "change_given");
  paper.balance_due = number_or_zero(sale, "balance_due");
  return paper;
}

std::optional<std::string> format_date_short(const Json& business, const Json& sale, const Json& credit_settings) {
  // A balance of half a cent or less counts as settled, the same limit that earns the invoice its
  // "PAID" stamp; a paid sale thus shows no due date.
  if (number_or_zero(sale, "balance_due") <= 0.005 || !credit_settings.is_object()) return std::nullopt;
  const auto days = credit_settings.find("due_days");
  if (days == credit_settings.end() || !days->is_number()) return std::nullopt;
  // Read as a double so that 14.5 can be told from 14. The checks come before the cast to int
  // below, which therefore sees only 0 to 3650.
  const double count = days->get<double>();
  // Whole days only, and a sane span: a due date centuries away is a setting typed wrong.
  if (count < 0 || count > 3650 || count != std::floor(count)) return std::nullopt;
  const auto zone = till_sale_zone(business);
  // The moment of sale is first turned into a day of the business's zone: a sale late in the
  // evening in UTC may already belong to the next day there, which moves the due date too.
  const auto sold = parse_day(date_in_zone(json_string(sale, "created_at").value_or(""), sale_zone_view(zone)));
  if (!sold) return std::nullopt;
  // Adding to sys_days counts real calendar days, so month ends and leap years come out right: 30
  // January plus 14 days is 13 February.
  const std::chrono::year_month_day due{std::chrono::sys_days(*sold) + std::chrono::days(static_cast<int>(count))};
  return short_paper_day(day_text(due));
}

print::DocumentPaper fulfilment_paper(const Json& business, const Json& sale, const Json& customer,
                                      const std::optional<Json>& delivery, const DocumentBundle& bundle) {
  // The customer's language goes before the business's, unlike on the receipt, which knows only
  // the business's.
  auto language = json_string(customer, "language");
  if (!language) language = json_string(business, "language");
  print::paper_language(language);
  const auto zone = till_sale_zone(business);
  print::DocumentPaper paper;
  paper.language = language;
  paper.title = sale_goes_by_delivery(sale, delivery) ? "Delivery Invoice" : "Invoice";
  paper.number = json_string(sale, "transaction_number").value_or("");
  paper.date = date_in_zone(json_string(sale, "created_at").value_or(""), sale_zone_view(zone));
  paper.business = business_block(business);
  paper.logo = bundle.logo;
  paper.stamp_picture = bundle.stamp;
  paper.signature_picture = bundle.signature;
  print::PartyContact bill_to;
  bill_to.name = json_string(customer, "name").value_or("");
  bill_to.address = json_str_owned(customer, "address");
  if (!bill_to.address) bill_to.address = json_str_owned(customer, "billing_address");
  bill_to.phone = json_str_owned(customer, "mobile");
  if (!bill_to.phone) bill_to.phone = json_str_owned(customer, "phone");
  bill_to.email = json_str_owned(customer, "email");
  bill_to.tin = json_str_owned(customer, "tin_number");
  // bill_to is moved from here, so the delivery part below reads the name from paper.customer,
  // which must be set by then.
  paper.customer = std::move(bill_to);
  if (sale_goes_by_delivery(sale, delivery)) {
    // The place comes from the delivery order, else from the sale, else it is the customer's name
    // alone, so a delivery invoice has its party block in each case. The order's recipient name
    // then replaces the name, whichever source gave the rest.
    std::optional<print::PartyContact> to;
    if (delivery) to = delivery_party(*delivery, paper.customer->name);
    if (!to) to = delivery_party(sale, paper.customer->name);
    if (!to) to = print::PartyContact{paper.customer->name, std::nullopt};
    if (delivery) {
      if (auto name = json_str_owned(*delivery, "recipient_name")) to->name = std::move(*name);
      if (auto number = json_str_owned(*delivery, "order_number")) paper.reference = std::move(number);
    }
    paper.delivery = std::move(to);
  }
  if (const auto items = sale.find("items"); items != sale.end() && items->is_array()) {
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      print::DocumentLine line;
      line.name = json_string(item, "name").value_or("Item");
      line.unit = json_str_owned(item, "unit");
      line.quantity = json_f64(item, "quantity").value_or(1);
      line.unit_price = number_or_zero(item, "price");
      line.line_total = json_f64(item, "total").value_or(line.quantity * line.unit_price);
      // Worked out from the stored total, so it must come before that total is replaced below.
      // With 3 at 10 and a total of 27 the discount is 3; with tax on top, 2 at 50 stored as 110
      // gives 0 here, not -10, and the line then shows 100.
      line.discount = std::max(0.0, line.quantity * line.unit_price - line.line_total);
      line.tax_rate = number_or_zero(sale, "tax_rate");
      // A line with tax on top keeps it in its stored total; the paper's line holds none.
      if (json_bool(sale, "tax_exclusive") && json_f64(item, "price")) line.line_total = line.quantity * line.unit_price;
      paper.items.push_back(std::move(line));
    }
  }
  paper.currency = till_sale_currency(business, sale);
  paper.subtotal = number_or_zero(sale, "subtotal");
  paper.discount_total = number_or_zero(sale, "discount_amount") + number_or_zero(sale, "coupon_discount");
  paper.tax_total = number_or_zero(sale, "tax_amount");
  paper.shipping = number_or_zero(sale, "delivery_fee");
  paper.total = number_or_zero(sale, "total");
  paper.balance_due = number_or_zero(sale, "balance_due");
  // Derived from the balance and not from the payments list, so cash handed over beyond the total
  // does not count as paid: a total of 100 with 30 open gives 70.
  paper.paid = std::max(0.0, paper.total - paper.balance_due);
  paper.tax_exclusive = json_bool(sale, "tax_exclusive");
  for (const auto& fee : print::paper_fee_lines(sale)) paper.extra_charges.push_back({fee.label, fee.amount});
  // The cash rounding stands among the totals as on the receipt, so the rows add up to the total.
  if (const double rounding = print::receipt_adjustments(sale); rounding != 0) {
    paper.extra_charges.push_back({"Rounding", rounding});
  }
  if (paper.tax_total != 0) {
    paper.tax_name = json_str_owned(business, "tax_name").value_or("Tax");
    paper.tax_breakdown.push_back({*paper.tax_name, paper.tax_total});
  }
  if (const auto payments = sale.find("payments"); payments != sale.end() && payments->is_array()) {
    for (const Json& p : *payments) {
      if (p.is_object()) paper.payments.push_back({paper_method_label(p), std::nullopt, std::nullopt, number_or_zero(p, "amount")});
    }
  }
  // The cash handed over is listed as paid: the change given back stands under it, as on the
  // sale's receipt.
  paper.change = number_or_zero(sale, "change_given");
  // The business's payment methods setting switches whole kinds of payment off.
  const auto offered = [&](const char* kind) {
    // Only an explicit false switches a kind off; a missing key, a value that is not a boolean or
    // settings that are not an object leave it offered.
    const auto it = bundle.payment_methods.is_object() ? bundle.payment_methods.find(kind) : bundle.payment_methods.end();
    return !bundle.payment_methods.is_object() || it == bundle.payment_methods.end() || !it->is_boolean() ||
           it->get<bool>();
  };
  // This replaces the whole block, so it has to run before the wallets are appended to it.
  if (offered("bank_transfer")) paper.payment_methods = payment_methods_block(bundle.bank_accounts, sale, paper.currency);
  for (const Json& wallet : offered("mobile_wallet") ? bundle.mobile_wallets : std::vector<Json>{}) {
    print::PaymentMethod method;
    method.name = json_string(wallet, "provider").value_or("Wallet");
    method.kind = "wallet";
    method.account_name = json_str_owned(wallet, "account_name");
    method.account_number = json_str_owned(wallet, "account_number");
    paper.payment_methods.methods.push_back(std::move(method));
  }
  paper.due_date = format_date_short(business, sale, bundle.credit_settings);
  paper.notes = json_str_owned(sale, "notes");
  paper.verification_code = bundle.verify_code;
  // The total must be above zero as well, so a sale of nothing is not stamped.
  if (paper.balance_due <= 0.005 && paper.total > 0) paper.stamp = "PAID";
  // Delivery invoices use the "invoice" style too. The call comes last, when the fields above are
  // already filled.
  print::read_document_style(bundle.settings_value, "invoice", paper);
  return paper;
}

}  // namespace pos
