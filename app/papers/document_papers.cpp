#include "app/papers/document_papers.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "app/papers/paper_blocks.hpp"
#include "core/documents/invoice_rows.hpp"
#include "core/json/row_read.hpp"
#include "core/country/country_defaults.hpp"
#include "core/time/zones.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "print/papers/document_style.hpp"
#include "print/pdf/item_table.hpp"
#include "print/pdf/language.hpp"
#include "print/pdf/totals.hpp"

namespace pos {
namespace {

double paper_first_number(const Json& obj, std::initializer_list<std::string_view> keys, double fallback = 0) {
  for (auto key : keys) {
    if (const auto v = json_f64(obj, key)) return *v;
  }
  return fallback;
}

print::DocumentLine document_line_of(const Json& item, bool tax_exclusive) {
  print::DocumentLine line;
  line.name = json_string_any(item, {"name", "productName", "product_name"}).value_or("");
  line.sku = json_str_owned(item, "sku");
  line.description = json_str_owned(item, "description");
  line.unit = json_str_owned(item, "unitName");
  if (!line.unit) line.unit = json_str_owned(item, "unit");
  line.quantity = paper_first_number(item, {"displayQuantity", "quantity"}, 1);
  line.unit_price = paper_first_number(item, {"originalPrice", "unitPrice", "unit_price", "price"});
  line.discount = paper_first_number(item, {"discountAmount", "discount_amount"});
  const double net = line.quantity * line.unit_price - line.discount;
  line.line_total = paper_first_number(item, {"lineTotal", "total"}, net);
  line.tax_rate = paper_first_number(item, {"taxRate", "tax_rate"});
  line.tax_amount = paper_first_number(item, {"taxAmount", "tax_amount"});
  // A tax-exclusive line is stored with its tax in its total; the paper's lines hold none, as the
  // subtotal they add up to (and the tax is printed beside them).
  if (tax_exclusive && json_f64_any(item, {"originalPrice", "unitPrice", "unit_price", "price"})) line.line_total = net;
  return line;
}

std::optional<print::PartyContact> document_customer(const Json& row) {
  const auto name = json_str_owned(row, "customer_name");
  if (!name) return std::nullopt;
  print::PartyContact c;
  c.name = *name;
  c.address = json_str_owned(row, "customer_address");
  c.phone = json_str_owned(row, "customer_phone");
  c.email = json_str_owned(row, "customer_email");
  c.tin = json_str_owned(row, "customer_tin");
  return c;
}

// The payments the invoice row lists, each in the invoice's currency beside the paid figure.
// Entries written here keep their time under "date", those of other writers under "paid_at";
// either is printed as its day in the business's zone.
std::vector<print::DocumentPayment> document_payments(const Json& row, std::string_view currency,
                                                      std::string_view base_currency,
                                                      std::optional<std::string_view> zone) {
  std::vector<print::DocumentPayment> out;
  const auto it = row.find("payments");
  if (it == row.end() || !it->is_array()) return out;
  const double rate = json_f64(row, "exchange_rate").value_or(0);
  for (const Json& p : *it) {
    if (!p.is_object()) continue;
    print::DocumentPayment payment = paper_payment(p, currency, base_currency, rate);
    auto paid = json_str_owned(p, "paid_at");
    if (!paid) paid = json_str_owned(p, "date");
    if (paid) payment.date = date_in_zone(*paid, zone);
    out.push_back(std::move(payment));
  }
  return out;
}

// The notes, with the terms after "Terms & conditions".
std::optional<std::string> notes_and_terms(const Json& row) {
  const auto notes = json_str_owned(row, "notes");
  const auto terms = json_str_owned(row, "terms");
  if (!terms) return notes;
  return (notes ? *notes + "\n\n" : std::string()) + "Terms & conditions\n" + *terms;
}

// The Tax column made to add up to the tax rows: the rows' tax (after the document's discount)
// shared over the lines by each line's own tax, in cents, the cent left by rounding on the largest
// share. A paper without line taxes keeps its column as the rows' tax spread by line size.
void share_line_taxes(print::DocumentPaper& paper, const std::vector<double>& line_taxes) {
  double weight = 0;
  for (double t : line_taxes) weight += t;
  if (std::fabs(weight) < 1e-9 || line_taxes.size() != paper.items.size()) return;
  double shared = 0;
  std::size_t largest = 0;
  for (std::size_t i = 0; i < paper.items.size(); ++i) {
    const double share = round_cents(line_taxes[i] * paper.tax_total / weight);
    paper.items[i].tax_amount = share;
    shared += share;
    if (std::fabs(line_taxes[i]) > std::fabs(line_taxes[largest])) largest = i;
  }
  paper.items[largest].tax_amount = round_cents(paper.items[largest].tax_amount + (paper.tax_total - shared));
  paper.line_taxes_settled = true;
}

// One set of cent figures for the paper: each line's amount rounded to cents on the basis of the
// subtotal row (without tax when that row is without tax), the subtotal their sum, and the rows
// below made from the printed figures, so the column adds up to the subtotal and the rows to the
// total. The stored sums are unrounded and may hold tax the subtotal row leaves out; the stored
// document itself is not changed.
void settle_paper_cents(print::DocumentPaper& paper) {
  if (paper.price_request) return;
  const double stored_total = paper.total;
  // A paper whose prices include tax prints its subtotal, discount and lines without the tax in
  // them: the lines are turned into the tax-on-top form the subtotal row already uses.
  if (!paper.tax_exclusive && paper.tax_total != 0) {
    const print::SubtotalBeforeTax net = print::subtotal_before_tax(paper);
    const std::vector<double> taxes = print::item_tax_amounts(paper);
    for (std::size_t i = 0; i < paper.items.size(); ++i) {
      auto& line = paper.items[i];
      const double tax = i < taxes.size() ? taxes[i] : 0.0;
      const double q = std::fabs(line.quantity) > 1e-9 ? line.quantity : 1;
      const double share = line.line_total != 0 ? (line.line_total - tax) / line.line_total : 1.0;
      line.unit_price = line.tax_rate > 0 ? line.unit_price / (1 + line.tax_rate / 100) : line.unit_price - tax / q;
      line.discount *= share;
      line.line_total -= tax;
      line.tax_amount = tax;
    }
    paper.subtotal = net.subtotal;
    paper.discount_total = net.discount;
    paper.tax_exclusive = true;
  }
  // Each line's tax before the tax rows are settled: what the rows' tax is shared out by.
  const std::vector<double> line_taxes = print::item_tax_amounts(paper);
  double lines = 0;
  double printed = 0;
  for (auto& line : paper.items) {
    lines += line.line_total;
    line.line_total = round_cents(line.line_total);
    line.tax_amount = round_cents(line.tax_amount);
    printed += line.line_total;
  }
  // The lines stand for the subtotal only when they add up to it; a paper whose subtotal was made
  // another way keeps its own, in cents.
  const bool from_lines = !paper.items.empty() &&
                          std::fabs(lines - paper.subtotal) <= 0.005 * static_cast<double>(paper.items.size() + 1);
  paper.subtotal = round_cents(from_lines ? printed : paper.subtotal);
  paper.discount_total = round_cents(paper.discount_total);
  double tax = round_cents(paper.tax_total);
  if (paper.tax_breakdown.size() > 1) {
    tax = 0;
    for (auto& part : paper.tax_breakdown) tax += part.amount = round_cents(part.amount);
    tax = round_cents(tax);
  }
  paper.tax_total = tax;
  share_line_taxes(paper, line_taxes);
  double total = paper.subtotal - paper.discount_total + paper.tax_total;
  for (auto& charge : paper.extra_charges) total += charge.amount = round_cents(charge.amount);
  paper.shipping = round_cents(paper.shipping);
  total += paper.shipping;
  paper.total = round_cents(total);
  paper.paid = round_cents(paper.paid);
  // An open balance moves with the total by what the rounding changed; a settled one stays settled.
  if (paper.balance_due > 0.005) {
    paper.balance_due = std::max(0.0, round_cents(paper.balance_due + (paper.total - stored_total)));
  } else {
    paper.balance_due = round_cents(std::min(paper.balance_due, 0.0));
  }
}

}  // namespace

print::DocumentPaper document_paper(const Json& business, const Json& row, const DocumentBundle& bundle,
                                    bool grouped) {
  const bool quotation = document_kind_status(row);
  const std::string kind = quotation ? "quotation" : "invoice";
  auto language = json_string(row, "language");
  if (!language) language = json_string(business, "language");
  print::paper_language(language);

  print::DocumentPaper paper;
  paper.language = language;
  paper.quotation = quotation;
  paper.title = quotation ? "Quotation" : "Invoice";
  paper.number = json_string(row, "invoice_number").value_or("");
  const auto zone = json_string(business, "timezone");
  const auto zone_view = zone ? std::optional<std::string_view>(*zone) : std::nullopt;
  paper.date = json_date(row, "issue_date");
  // A document not yet issued is dated by when it was made: a time, read as a day of the business.
  if (paper.date.empty()) paper.date = date_in_zone(json_str(row, "created_at").value_or(""), zone_view);
  paper.due_date = json_str_owned(row, quotation ? "valid_until" : "due_date");
  paper.reference = json_str_owned(row, "header_reference");

  paper.business = business_block(business);
  paper.logo = bundle.logo;
  paper.stamp_picture = bundle.stamp;
  paper.signature_picture = bundle.signature;
  if (const auto signatory = document_signatories(bundle.settings_value, bundle.signatory_id)) {
    paper.signatory_name = signatory->name.empty() ? std::nullopt : std::optional(signatory->name);
    paper.signatory_designation =
        signatory->designation.empty() ? std::nullopt : std::optional(signatory->designation);
  }

  paper.customer = document_customer(row);
  paper.delivery = delivery_party(row, paper.customer ? paper.customer->name : std::string());
  paper.shipping_method = json_str_owned(row, "delivery_option_name");

  paper.tax_exclusive = json_bool(row, "tax_exclusive");
  std::size_t object_index = 0;
  if (const auto items = row.find("items"); items != row.end() && items->is_array()) {
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      auto line = document_line_of(item, paper.tax_exclusive);
      if (object_index < bundle.product_images.size()) line.image = bundle.product_images[object_index];
      ++object_index;
      paper.items.push_back(std::move(line));
    }
  }

  const std::string base = json_str_owned(business, "currency").value_or(default_currency());
  paper.currency = json_str_owned(row, "currency").value_or(base);
  paper.subtotal = number_or_zero(row, "subtotal");
  // The discount the total was worked out with, not the one typed: a percentage or amount held
  // within what the totals allow.
  paper.discount_total =
      document_discount_amount(paper.subtotal, number_or_zero(row, "discount"), json_str_owned(row, "discount_type"));
  // The coupon of a web-shop order: a row of its own, so the rows add up to the total.
  if (const double coupon = number_or_zero(row, "coupon_discount"); coupon != 0) {
    const std::string code(trim_ws(json_str(row, "coupon_code").value_or("")));
    paper.extra_charges.push_back({code.empty() ? std::string("Coupon") : "Coupon " + code, -coupon});
  }
  paper.tax_total = number_or_zero(row, "tax_amount");
  paper.shipping = number_or_zero(row, "shipping_fee");
  paper.total = number_or_zero(row, "total");
  paper.paid = number_or_zero(row, "amount_paid");
  paper.balance_due = json_f64(row, "balance_due").value_or(std::max(0.0, paper.total - paper.paid));
  auto tax = paper_tax_lines(business, paper.items, paper.tax_total);
  paper.tax_name = std::move(tax.tax_name);
  paper.tax_breakdown = std::move(tax.breakdown);
  settle_paper_cents(paper);
  paper.payments = document_payments(row, paper.currency, base, zone_view);
  paper.payment_methods = payment_methods_block(bundle.bank_accounts, row, paper.currency);
  paper.notes = notes_and_terms(row);
  paper.footer = json_str_owned(row, "footer");
  paper.verification_code = bundle.verify_code;
  if (!quotation && json_str(row, "status") == "paid") paper.stamp = "PAID";

  print::read_document_style(bundle.settings_value, kind, paper);
  if (grouped) {
    // Category names are one per item of the row; the lines skip items that are not objects.
    std::vector<std::optional<std::string>> categories;
    if (const auto items = row.find("items"); items != row.end() && items->is_array()) {
      for (std::size_t i = 0; i < items->size(); ++i) {
        if ((*items)[i].is_object()) {
          categories.push_back(i < bundle.category_names.size() ? bundle.category_names[i] : std::nullopt);
        }
      }
    }
    paper.items = print::group_items_by_category(paper.items, categories);
  }
  return paper;
}

Json sample_document_paper(const Json& business, std::string_view kind, std::string_view date, const Json& settings,
                           const std::optional<std::string>& number) {
  const bool quotation = kind == "quotation";
  std::string shown = number ? std::string(trim_ws(*number)) : std::string();
  if (shown.empty()) shown = quotation ? "QUO-0001" : "INV-0001";
  const auto setting_text = [&](const char* key) -> Json {
    if (!settings.is_object()) return nullptr;
    for (const Json* holder : {&settings, settings.contains("shared") ? &settings.at("shared") : nullptr}) {
      if (holder && holder->is_object()) {
        if (auto text = json_str_owned(*holder, key)) return *text;
      }
    }
    return nullptr;
  };
  const std::string currency = json_str_owned(business, "currency").value_or(default_currency());
  Json items = Json::array();
  const struct {
    const char* name;
    const char* description;
    double quantity, price;
  } lines[] = {{"Office chair", "Mesh back, adjustable height", 2, 1250},
               {"Standing desk", "140 x 70 cm", 1, 4800},
               {"Delivery and setup", nullptr, 1, 350}};
  double subtotal = 0;
  for (const auto& l : lines) {
    const double total = l.quantity * l.price;
    subtotal += total;
    items.push_back({{"name", l.name},
                     {"description", l.description ? Json(l.description) : Json(nullptr)},
                     {"quantity", l.quantity},
                     {"unitPrice", l.price},
                     {"total", total},
                     {"taxRate", 0},
                     {"taxAmount", 0}});
  }
  return {{"id", "sample"},
          {"type", quotation ? "quotation" : "invoice"},
          {"status", "draft"},
          {"invoice_number", shown},
          {"issue_date", std::string(date)},
          {"currency", currency},
          {"customer_name", "Sample Customer"},
          {"customer_address", "H. Sample House, Male'"},
          {"customer_phone", "7770000"},
          {"items", items},
          {"subtotal", subtotal},
          {"tax_amount", 0},
          {"total", subtotal},
          {"amount_paid", 0},
          {"balance_due", subtotal},
          {"notes", setting_text("defaultNotes")},
          {"terms", setting_text("defaultTerms")}};
}

}  // namespace pos
