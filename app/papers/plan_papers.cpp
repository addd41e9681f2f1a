/*
 * Turns webshop orders and instalment plans into printable papers. An order becomes an
 * invoice-shaped row in webshop_order_paper, and invoice_paper draws such a row. The plan papers
 * (statement, repayment schedule and quotation) read one `detail` object whose "plan", "customer",
 * "schedules", "items" and "summary" parts are reached through plan_part_object and
 * plan_part_rows, so a missing part reads as empty. drop_other_business_customer edits that object
 * in place and so has to run before a paper is built from it. Amounts are summed unrounded and
 * rounded where a balance or total is set.
 */
#include "app/papers/plan_papers.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/docprint/document_bundle.hpp"
#include "app/papers/document_papers.hpp"
#include "app/papers/paper_blocks.hpp"
#include "app/papers/statement_papers.hpp"
#include "core/json/row_read.hpp"
#include "core/time/days.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "print/papers/business_block.hpp"
#include "print/pdf/text_format.hpp"
#include "print/plan_terms/plan_terms.hpp"
#include "print/plan_terms/terms_values.hpp"
#include "print/print_services.hpp"

namespace pos {
namespace {

// The reference points into `detail` or to the shared empty object, so `detail` must outlive it;
// passing a temporary would leave it dangling.
const Json& plan_part_object(const Json& detail, std::string_view key) {
  // Static because a reference to it is returned and has to stay valid after the call.
  static const Json none = Json::object();
  if (!detail.is_object()) return none;
  const auto it = detail.find(key);
  return it != detail.end() && it->is_object() ? *it : none;
}

// The pointers refer to rows inside `detail`, in their stored order. Entries that are not objects
// are skipped, so the callers can read keys without checking again.
std::vector<const Json*> plan_part_rows(const Json& detail, std::string_view key) {
  std::vector<const Json*> rows;
  if (!detail.is_object()) return rows;
  const auto it = detail.find(key);
  if (it == detail.end() || !it->is_array()) return rows;
  for (const auto& row : *it) {
    if (row.is_object()) rows.push_back(&row);
  }
  return rows;
}

std::string plan_paper_currency(const Json& business, const Json& plan) {
  return json_str_owned(plan, "currency").value_or(json_str_owned(business, "currency").value_or("MVR"));
}

// The borrower: the plan's customer, else the borrower named on the plan itself.
print::PartyContact plan_party_contact(const Json& detail) {
  const Json& plan = plan_part_object(detail, "plan");
  const Json& customer = plan_part_object(detail, "customer");
  print::PartyContact party = statement_party_block(customer);
  // Each field falls back on its own: a customer row with a name but no phone keeps its name and
  // takes the plan's number. Without a customer the block is made from an empty object and the
  // plan's borrower fields fill it.
  if (party.name.empty()) party.name = json_str_owned(plan, "borrower_full_name").value_or("");
  if (!party.phone) {
    if (const auto phone = json_str_owned(plan, "borrower_contact_number")) party.phone = format_phone(*phone);
  }
  if (!party.email) party.email = json_str_owned(plan, "borrower_email");
  if (!party.address) party.address = json_str_owned(plan, "borrower_present_address");
  return party;
}

// Whole days from `due` to `today`; none when either is no day.
std::optional<long> plan_days_overdue(std::string_view due, std::string_view today) {
  // The count is positive once the due day has passed: from the 5th to the 12th of a month is 7,
  // and the other way round -7.
  const auto from = row_day(due);
  const auto to = row_day(today);
  if (!from || !to) return std::nullopt;
  return static_cast<long>((std::chrono::sys_days{*to} - std::chrono::sys_days{*from}).count());
}

// The business's day of a stored time (a bare day stays as it is); empty for no text.
std::string business_day(const Json& business, const Json& row, std::string_view key) {
  // The zone matters for times near midnight, which can belong to the next or previous day at the
  // business.
  const auto stored = json_str(row, key);
  if (!stored) return {};
  const auto zone = json_str(business, "timezone");
  return date_in_zone(*stored, zone);
}

// `left` into the band of an amount `late` days past its due day.
void plan_ageing_add(print::StatementAgeing& ageing, long late, double left) {
  // An amount due today or later is current. The upper edge belongs to the lower band: 30 days
  // late goes to d1_30, 31 to d31_60, 90 to d61_90 and 91 to d90_plus.
  if (late <= 0) ageing.current += left;
  else if (late <= 30) ageing.d1_30 += left;
  else if (late <= 60) ageing.d31_60 += left;
  else if (late <= 90) ageing.d61_90 += left;
  else ageing.d90_plus += left;
}

// A fine counts as part of what the instalment owes, so a paid instalment with an unpaid fine
// still has something left. Missing figures count as 0.
double plan_schedule_owed(const Json& row) {
  return number_or_zero(row, "total_amount") + number_or_zero(row, "fine_amount");
}

}  // namespace

// Builds the invoice row in three passes: the head fields, then the items, then the payments, from
// which the balance and status follow. `order` must be a JSON object, as value() throws on other
// types.
Json webshop_order_paper(const Json& business, const Json& order) {
  Json doc = Json::object();
  doc["type"] = "invoice";
  doc["invoice_number"] = json_str_owned(order, "order_number").value_or("");
  doc["created_at"] = order.value("created_at", Json(nullptr));
  if (json_str(order, "created_at")) doc["issue_date"] = business_day(business, order, "created_at");
  // These are copied as they stand, null included; a key the order lacks stays absent from the
  // row.
  for (const char* key : {"customer_name", "customer_phone", "customer_email", "delivery_address", "notes",
                          "delivery_option_name", "tax_exclusive", "language"}) {
    if (const auto it = order.find(key); it != order.end()) doc[key] = *it;
  }
  doc["currency"] = json_str_owned(order, "currency").value_or(json_str_owned(business, "currency").value_or("MVR"));

  Json items = Json::array();
  double goods = 0;
  if (const auto it = order.find("items"); it != order.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_object()) continue;
      std::string name = json_string_any(item, {"productName", "product_name", "name"}).value_or("");
      std::optional<std::string> variant;
      // The variant may be a text or an object with a name of its own; the flat keys are tried
      // only when neither gave one. "Shirt" with the variant "Large" prints as the two joined by a
      // long dash.
      if (const auto v = item.find("variant"); v != item.end()) {
        if (v->is_string()) variant = v->get<std::string>();
        if (v->is_object()) variant = json_string_any(*v, {"name", "title", "label"});
      }
      if (!variant) variant = json_string_any(item, {"variantName", "variant_name"});
      if (variant && !trim_ws(*variant).empty()) name += " \u2014 " + std::string(trim_ws(*variant));
      const double quantity = json_f64(item, "quantity").value_or(1);
      const double price = json_f64_any(item, {"unitPrice", "unit_price", "price"}).value_or(0);
      // A stored line total wins over the product, which keeps line discounts or rounding already
      // in it. Without one, 3 at 12.50 gives 37.50; a missing quantity counts as 1 and a missing
      // price as 0.
      const double total = json_f64_any(item, {"total", "lineTotal", "line_total"}).value_or(quantity * price);
      goods += total;
      Json line = {{"name", name}, {"quantity", quantity}, {"unitPrice", price}, {"total", total}};
      if (const auto sku = json_str_owned(item, "sku")) line["sku"] = *sku;
      // Tax keys are set only where the item has them, so an item without tax data is not given a
      // made-up rate or amount of 0.
      if (const auto tax = json_f64_any(item, {"taxRate", "tax_rate"})) line["taxRate"] = *tax;
      if (const auto tax = json_f64_any(item, {"taxAmount", "tax_amount"})) line["taxAmount"] = *tax;
      items.push_back(std::move(line));
    }
  }
  doc["items"] = std::move(items);
  // The sum of the line totals stands in only when the order has no subtotal of its own.
  doc["subtotal"] = json_f64(order, "subtotal").value_or(goods);
  doc["discount"] = json_f64_any(order, {"discount_amount", "discount"}).value_or(0);
  doc["coupon_discount"] = number_or_zero(order, "coupon_discount");
  if (const auto code = json_str_owned(order, "coupon_code")) doc["coupon_code"] = *code;
  doc["shipping_fee"] = json_f64_any(order, {"shipping_fee", "delivery_fee", "shipping_cost"}).value_or(0);
  doc["tax_amount"] = json_f64_any(order, {"tax_amount", "tax"}).value_or(0);
  // The total is taken from the order and not worked out from the parts above; an order without
  // one counts as 0.
  const double total = json_f64(order, "total").value_or(0);
  doc["total"] = total;

  // Payments as listed on the order, each on the business's day it was made; a paid order without
  // a list shows one payment of its total.
  Json payments = Json::array();
  double paid = 0;
  if (const auto it = order.find("payments"); it != order.end() && it->is_array()) {
    for (const auto& p : *it) {
      if (!p.is_object()) continue;
      paid += number_or_zero(p, "amount");
      // Works on a copy, so the day replaces the stored time in the row while the order stays
      // unchanged.
      Json payment = p;
      if (json_str(p, "paid_at")) payment["paid_at"] = business_day(business, p, "paid_at");
      payments.push_back(std::move(payment));
    }
  }
  const bool settled = json_str(order, "payment_status") == std::optional<std::string_view>("paid");
  // An order with no list and a total of 0 gets no payment, as a line of nothing would say
  // nothing.
  if (settled && payments.empty() && total > 0) {
    // The payment is dated by when it was paid, else by when the order was made, and has a null
    // date when the order gives neither.
    const char* when = json_str(order, "paid_at") ? "paid_at" : "created_at";
    payments.push_back({{"payment_method", json_str_owned(order, "payment_method").value_or("Paid")},
                        {"paid_at", json_str(order, when) ? Json(business_day(business, order, when)) : Json(nullptr)},
                        {"amount", total}});
    paid = total;
  }
  doc["payments"] = std::move(payments);
  doc["amount_paid"] = paid;
  // The order's paid status outranks the listed payments, so a settled order owes nothing even if
  // they add up to less. Otherwise a total of 100 with 30 paid leaves 70, and with 120 paid leaves
  // 0, not -20.
  doc["balance_due"] = settled ? 0.0 : std::max(0.0, round_money(total - paid));
  // An order paid in part is "sent" too; its amount_paid and balance_due tell how far it got.
  doc["status"] = settled ? "paid" : "sent";
  return doc;
}

print::DocumentPaper invoice_paper(const Json& business, const Json& document) {
  // An empty bundle means no pictures, signatory or bank accounts come from it, and the items are
  // not grouped.
  return document_paper(business, document, DocumentBundle{}, false);
}

// One running balance goes through the advance first and then the schedule rows. The rows are not
// sorted here, so the balance reads rightly only if they arrive in due order.
print::StatementPaper plan_statement_paper(const Json& business, const Json& detail, std::string_view today) {
  const Json& plan = plan_part_object(detail, "plan");
  print::StatementPaper paper;
  paper.business = business_block(business);
  paper.customer = plan_party_contact(detail);
  paper.date = std::string(today);
  paper.currency = plan_paper_currency(business, plan);
  paper.language = json_string(plan, "language");
  if (!paper.language) paper.language = json_string(business, "language");
  paper.period = "All activity";
  const std::string name = plan_paper_name(detail);

  double balance = 0;
  if (const double advance = number_or_zero(plan, "advance_payment_amount"); advance > 0) {
    // As the plan's own figures read it: what of the advance was paid, and the rest still due,
    // however far the advance got.
    const double paid = number_or_zero(plan, "advance_paid_amount");
    // Paying more than the advance leaves 0 due, and the excess is not carried on to the
    // instalments: 500 with 200 paid leaves 300, with 600 paid leaves 0.
    const double due = std::max(advance - paid, 0.0);
    balance += due;
    print::StatementPaperLine line;
    line.date = business_day(business, plan, "created_at");
    line.reference = name;
    line.kind = "Advance";
    line.amount = advance;
    line.paid = paid;
    // Only the printed figure is rounded; `balance` itself keeps its fractions so that rounding
    // does not pile up over many lines.
    line.balance = round_money(balance);
    // The advance falls due the day the plan is made.
    if (due > 0.005) plan_ageing_add(paper.ageing, plan_days_overdue(line.date, today).value_or(0), due);
    paper.lines.push_back(std::move(line));
  }
  for (const Json* row : plan_part_rows(detail, "schedules")) {
    const double owed = plan_schedule_owed(*row);
    const double paid = number_or_zero(*row, "paid_amount");
    // Not held at zero here: an instalment of 100 with 120 paid lowers the running balance by 20.
    balance += owed - paid;
    const std::string due = json_date(*row, "due_date");
    const auto number = print::json_whole_number(*row, "installment_number");
    print::StatementPaperLine line;
    line.date = due;
    line.reference = number ? fmt::format("Instalment {}", *number) : std::string("Instalment");
    line.kind = number_or_zero(*row, "fine_amount") > 0.005 ? "Instalment and fine" : "Instalment";
    // A row without a due day keeps its line but gets no due date, and its rest counts as current
    // below.
    if (!due.empty()) line.due_date = due;
    line.amount = owed;
    line.paid = paid;
    line.balance = round_money(balance);
    paper.lines.push_back(std::move(line));
    // Ageing looks at each instalment alone, so an overpaid one adds nothing to a band and does
    // not reduce another's.
    const double left = std::max(0.0, owed - paid);
    // Half a cent or less is arithmetic residue, not a debt.
    if (left <= 0.005) continue;
    plan_ageing_add(paper.ageing, plan_days_overdue(due, today).value_or(0), left);
  }
  paper.amount_due = std::max(0.0, round_money(balance));
  const Json& summary = plan_part_object(detail, "summary");
  // The collected figure comes from the plan's summary and is not summed from the lines above.
  paper.notes = fmt::format("Plan {}. Collected so far: {}.", name,
                            print::format_money(number_or_zero(summary, "collected"), paper.currency));
  return paper;
}

// The error text is the result for a plan whose schedule is missing, empty or holds no object
// rows, so a caller has to check before using the report.
std::expected<print::ReportDocument, std::string> plan_schedule_paper(const Json& detail, std::string_view today) {
  const auto rows = plan_part_rows(detail, "schedules");
  if (rows.empty()) return std::unexpected(std::string("This plan has no repayment schedule yet."));
  const Json& plan = plan_part_object(detail, "plan");
  const std::string name = plan_paper_name(detail);
  print::ReportDocument report;
  report.title = "Repayment schedule";
  // "Plan" is what plan_paper_name gives for a plan without code or number; testing for it avoids
  // a heading that reads "Plan Plan".
  report.period = name == "Plan" ? fmt::format("As of {}", print::format_doc_date(today))
                                 : fmt::format("Plan {}, as of {}", name, print::format_doc_date(today));
  // Together with ".pdf" this is the name plan_schedule_file_name gives; change both or neither.
  report.file_base = name + " Schedule";
  const print::PartyContact party = plan_party_contact(detail);
  const auto fact = [&](std::string label, std::string value) {
    print::ReportFact f;
    f.label = std::move(label);
    f.value = std::move(value);
    report.facts.push_back(std::move(f));
  };
  if (!party.name.empty()) fact("Customer", party.name);
  // A plan without a payment day is shown as due on day 1, the same default the quotation uses.
  fact("Due each month on the", print::ordinal_day(print::json_whole_number(plan, "payment_due_day").value_or(1)));
  if (const double fine = number_or_zero(plan, "late_payment_fine_percentage"); fine > 0) {
    fact("Late payment fine", fmt::format("{}% of the instalment", plain_decimal(fine)));
  }

  // Cells are matched to columns by position: the seven columns here, the cells pushed for each
  // row and the foot must keep the same order and count.
  print::ReportTable table;
  table.title = "Instalments";
  // The instalment's number is a narrow count column: a share of the text columns' room would
  // leave the due date too narrow for "30 September 2026", cut inside its month.
  for (const auto& [label, kind] : {std::pair<const char*, const char*>{"#", "count"}, {"Due date", nullptr},
                                    {"Amount", "money"}, {"Fine", "money"}, {"Paid", "money"}, {"Left", "money"},
                                    {"Status", nullptr}}) {
    print::ReportColumn column;
    column.label = label;
    // A null kind leaves the column's own default in place.
    if (kind) column.kind = kind;
    table.columns.push_back(std::move(column));
  }
  double amount = 0, fine = 0, paid = 0, left = 0;
  for (const Json* row : rows) {
    const double a = number_or_zero(*row, "total_amount"), f = number_or_zero(*row, "fine_amount"),
                 p = number_or_zero(*row, "paid_amount");
    // Left is held at zero for each row before it is summed, so one overpayment does not hide
    // another debt. Two instalments of 100 with 120 and 0 paid leave 0 and 100, and the foot shows
    // 100, not 200 - 120 = 80.
    const double l = std::max(0.0, a + f - p);
    amount += a, fine += f, paid += p, left += l;
    const auto number = print::json_whole_number(*row, "installment_number");
    std::vector<print::ReportCell> cells;
    // A row without a whole instalment number gets an empty cell instead of a 0.
    cells.push_back(number ? print::ReportCell(static_cast<double>(*number)) : print::ReportCell{});
    cells.push_back(print::format_doc_date(json_date(*row, "due_date")));
    for (const double figure : {a, f, p, l}) cells.push_back(figure);
    // The stored status is printed as it is; only a row without one has it worked out from what is
    // left, with half a cent or less counting as paid.
    cells.push_back(json_str_owned(*row, "status").value_or(l > 0.005 ? "due" : "paid"));
    table.rows.push_back(std::move(cells));
  }
  // The empty cells keep the sums under their own columns, since due date and status have no
  // total.
  table.foot = std::vector<print::ReportCell>{std::string("Total"), std::monostate{}, amount, fine, paid, left,
                                              std::monostate{}};
  report.tables.push_back(std::move(table));
  return report;
}

// Keeps another business's customer off the papers: unless its "business_id" equals the given one,
// the customer becomes null. A customer with no id is dropped too. The plan's own borrower fields
// then supply the party in plan_party_contact.
void drop_other_business_customer(Json& detail, std::string_view business_id) {
  if (!detail.is_object()) return;
  const auto it = detail.find("customer");
  if (it != detail.end() && it->is_object() &&
      json_str(*it, "business_id") != std::optional<std::string_view>(business_id)) {
    *it = nullptr;
  }
}

// The code comes before the number, and slashes become dashes because the result goes into file
// names: a code of "P/12" gives "P-12".
std::string plan_paper_name(const Json& detail) {
  const Json& plan = plan_part_object(detail, "plan");
  return paper_file_base(
      json_str_owned(plan, "plan_code").value_or(json_str_owned(plan, "plan_number").value_or("Plan")));
}

std::string plan_file_name(const Json& detail, std::string_view second) {
  return fmt::format("{} {}.pdf", plan_paper_name(detail), second);
}

std::string plan_schedule_file_name(const Json& detail) { return plan_paper_name(detail) + " Schedule.pdf"; }

// Builds the quotation in two forms that reach the same total. With `margin` the interest is
// folded into the item prices; without it, the interest stands as a charge of its own. The payment
// terms and the quotation terms are then written into the notes as one text.
print::DocumentPaper plan_quotation_paper(const Json& business, const Json& detail, std::string_view today,
                                          bool margin) {
  const Json& plan = plan_part_object(detail, "plan");
  print::DocumentPaper paper;
  paper.title = "Quotation";
  paper.quotation = true;
  // The printed number keeps its slashes; plan_quote_file_name replaces them when it makes the
  // file name.
  paper.number = json_str_owned(plan, "plan_code").value_or(json_str_owned(plan, "plan_number").value_or("Plan"));
  paper.date = std::string(today);
  paper.due_date = json_str_owned(plan, "quote_valid_until");
  paper.business = business_block(business);
  paper.customer = plan_party_contact(detail);
  // A party without a name is left off the paper even if its phone or address is known, so the
  // code below has to test `customer` before reading it.
  if (paper.customer->name.empty()) paper.customer.reset();
  paper.currency = plan_paper_currency(business, plan);
  auto language = json_string(plan, "language");
  if (!language) language = json_string(business, "language");
  paper.language = language;

  const double interest = number_or_zero(plan, "total_interest_amount");
  for (const Json* item : plan_part_rows(detail, "items")) {
    print::DocumentLine line;
    line.name = json_string_any(*item, {"product_name", "name"}).value_or("");
    line.description = json_str_owned(*item, "description");
    line.sku = json_str_owned(*item, "sku");
    line.quantity = json_f64(*item, "quantity").value_or(1);
    line.unit_price = json_f64(*item, "unit_price").value_or(0);
    // A stored line total wins over quantity times unit price, and the subtotal adds up whichever
    // was used.
    line.line_total = json_f64(*item, "total_price").value_or(line.quantity * line.unit_price);
    paper.subtotal += line.line_total;
    paper.items.push_back(std::move(line));
  }
  // The margin form spreads the plan's whole interest over the items in proportion, however the
  // plan works it out (a flat markup, or a yearly rate over several years): the lines add up to
  // the goods and their interest, and the paper's total to the plain quotation's.
  const bool folded = margin && std::fabs(paper.subtotal) > 0.005;
  // Example: goods of 1000 with interest of 200 give a factor of 1.2, so a line of 250 becomes
  // 300. The subtotal check in `folded` guards the division; with no goods to spread over, the
  // interest is shown as a charge even in the margin form.
  if (folded) {
    const double factor = (paper.subtotal + interest) / paper.subtotal;
    for (auto& line : paper.items) {
      line.unit_price *= factor;
      line.line_total *= factor;
    }
    // Raised only after the factor is worked out from the bare goods. The subtotal is now 1200 in
    // the example, the same as 1000 plus a charge of 200 in the plain form.
    paper.subtotal += interest;
  }
  if (!folded && interest > 0.005) {
    const bool apr = json_str(plan, "interest_method") == std::optional<std::string_view>("conventional_apr");
    paper.extra_charges.push_back({apr ? "Interest" : "Markup", interest});
  }
  // An installation fee stored on the plan is charged only under this option; with another option
  // the amount is ignored.
  if (json_str(plan, "installation_option") == std::optional<std::string_view>("chargeable")) {
    if (const double fee = number_or_zero(plan, "installation_fee"); fee > 0) {
      paper.extra_charges.push_back({"Installation", fee});
    }
  }
  if (const auto fees = plan.find("fees"); fees != plan.end() && fees->is_array()) {
    for (const auto& fee : *fees) {
      if (fee.is_object()) paper.extra_charges.push_back({json_str_owned(fee, "name").value_or("Fee"), number_or_zero(fee, "amount")});
    }
  }
  // Rounded once, after the charges are added, so that small fractions in several charges do not
  // each shift the total. The whole total is still to be paid.
  paper.total = paper.subtotal;
  for (const auto& charge : paper.extra_charges) paper.total += charge.amount;
  paper.total = round_money(paper.total);
  paper.balance_due = paper.total;

  // How the plan is paid, then the quotation terms the plan was made under.
  const auto money = [&](double amount) { return print::format_money(amount, paper.currency); };
  const double advance = number_or_zero(plan, "advance_payment_amount");
  const auto months = print::json_whole_number(plan, "duration_months").value_or(0);
  // The plan's stored grand total is preferred for the instalment, and the paper's total serves
  // only when there is none.
  const double grand = json_f64(plan, "grand_total").value_or(paper.total);
  std::vector<std::string> terms;
  terms.push_back(fmt::format("Advance payment: {}", money(advance)));
  // The check also protects the division. Example: a grand total of 12000 with an advance of 3000
  // over 9 months gives 1000 a month.
  if (months > 0) {
    terms.push_back(fmt::format("Monthly instalment: {} for {} months", money((grand - advance) / static_cast<double>(months)),
                                months));
  }
  terms.push_back(fmt::format("Payment day: the {} of each month",
                              print::ordinal_day(print::json_whole_number(plan, "payment_due_day").value_or(1))));
  if (const auto grace = print::json_whole_number(plan, "grace_period_months"); grace && *grace > 0) {
    terms.push_back(fmt::format("Grace period: {} month{}", *grace, *grace == 1 ? "" : "s"));
  }
  if (const double fine = number_or_zero(plan, "late_payment_fine_percentage"); fine > 0) {
    terms.push_back(fmt::format("Late payment fine: {}% of the instalment", plain_decimal(fine)));
  }
  if (const auto valid = json_str_owned(plan, "quote_valid_until")) {
    terms.push_back(fmt::format("Valid until: {}", print::format_doc_date(*valid)));
  }
  std::string notes;
  // The line break goes before each line but the first, so the text has no trailing one. The
  // advance line is unconditional, which means the notes are never empty when the terms are added.
  for (const auto& line : terms) notes += (notes.empty() ? "" : "\n") + line;
  // The quotation lines the plan was offered under: its own copy from its terms snapshot, else the
  // built-in lines, filled with the plan's figures. A copy kept as one text is printed as it is.
  std::string quotation_terms;
  const Json* own = nullptr;
  if (const auto snap = plan.find("terms_snapshot"); snap != plan.end() && snap->is_object())
    if (const auto key = snap->find("quotation_terms"); key != snap->end()) own = &*key;
  // A blank text counts as a choice: the quotation then prints no terms and does not fall back to
  // the built-in lines. A copy in another shape, or none, goes through the filling below.
  if (own && own->is_string()) {
    if (!is_blank(own->get_ref<const std::string&>())) quotation_terms = own->get<std::string>();
  } else {
    // Uses the name and currency already settled on the paper, so the filled terms agree with its
    // head; a paper without a customer passes an empty name.
    const auto values = print::plan_terms_values(plan, json_str(business, "name").value_or(""),
                                                 paper.customer ? paper.customer->name : std::string(), paper.currency);
    for (const auto& line :
         print::fill_plan_terms(print::plan_terms_snapshot_text(plan, "quotation_terms", print::plan_terms_en().quotation),
                                values, true)) {
      quotation_terms += (quotation_terms.empty() ? "" : "\n") + line;
    }
  }
  // The heading is added only when there are terms to stand under it.
  if (!quotation_terms.empty()) notes += "\n\nTerms & conditions\n" + quotation_terms;
  paper.notes = std::move(notes);
  return paper;
}

std::string plan_quote_file_name(const print::DocumentPaper& paper, bool margin) {
  // The paper's number still has its slashes, so they are replaced here for both forms of the
  // name.
  const std::string number = paper_file_base(paper.number);
  if (!margin) return number + " Plan Quote.pdf";
  return fmt::format("{} {}.pdf", number, paper.customer ? paper.customer->name : std::string());
}

}  // namespace pos
