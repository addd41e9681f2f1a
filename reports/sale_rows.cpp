#include "reports/sale_rows.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/reports/report_periods.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The value stored under `key`, null included; nullptr when the key is not there.
const Json* stored_value(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// The first of two spellings that is stored at all (null counts as stored).
const Json* stored_either(const Json& obj, std::string_view first, std::string_view second) {
  if (const Json* v = stored_value(obj, first)) return v;
  return stored_value(obj, second);
}

bool raw_text_is(const Json& obj, std::string_view key, std::initializer_list<std::string_view> words) {
  const auto text = json_str(obj, key);
  return text && std::ranges::find(words, *text) != words.end();
}

struct ItemLine {
  SaleRowLine line;
  double weight = 0;
  std::optional<double> stated_tax;  // base currency
};

// The rate an item states: a number, or text read as one; an empty text or null states none.
std::optional<double> item_tax_rate(const Json& item) {
  const Json* v = stored_either(item, "tax_rate", "taxRate");
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_string() && v->get_ref<const std::string&>().empty()) return std::nullopt;
  return json_number_value(*v);
}

// Advances past non-objects to the next item of `unread`; none at the end.
std::optional<ItemLine> read_item_line(std::span<const Json>& unread, double rate) {
  while (!unread.empty()) {
    const Json& item = unread.front();
    unread = unread.subspan(1);
    if (!item.is_object()) continue;

    ItemLine out;
    SaleRowLine& line = out.line;
    line.quantity = json_str_field(item, "quantity");
    double amount = json_str_field(item, "total");
    if (amount == 0) amount = json_str_field(item, "lineTotal");
    if (amount == 0) amount = json_str_field(item, "price") * line.quantity;
    out.weight = std::fabs(amount);

    const Json* stated = stored_either(item, "tax_amount", "taxAmount");
    if (stated && !stated->is_null()) out.stated_tax = json_number_value(*stated) * rate;
    line.tax_rate = item_tax_rate(item);

    line.base_quantity = json_str_field(item, "base_quantity");
    if (line.base_quantity == 0) {
      const double unit = json_str_field(item, "baseUnitQty");
      line.base_quantity = (unit > 0 ? unit : 1) * line.quantity;
    }
    // The stored cost price is already in the business currency.
    const double cost_price = json_str_field(item, "cost_price");
    if (cost_price > 0) line.cost = cost_price * line.base_quantity;

    line.product_id = trimmed_text_field(item, "productId");
    if (!line.product_id) line.product_id = trimmed_text_field(item, "product_id");
    auto name = trimmed_text_field(item, "name");
    if (!name) name = trimmed_text_field(item, "productName");
    line.name = name ? std::move(*name) : "Unnamed item";
    line.sku = trimmed_text_field(item, "sku");
    return out;
  }
  return std::nullopt;
}

// Advances past non-objects to the next payment of `unread`; none at the end.
std::optional<SaleRowMethod> read_payment_entry(std::span<const Json>& unread, double rate) {
  while (!unread.empty()) {
    const Json& payment = unread.front();
    unread = unread.subspan(1);
    if (!payment.is_object()) continue;
    auto method = trimmed_text_field(payment, "method");
    if (!method) method = trimmed_text_field(payment, "label");
    return SaleRowMethod{payment_method_label(method), json_str_field(payment, "amount") * rate};
  }
  return std::nullopt;
}

std::span<const Json> array_items(const Json* value) {
  if (!value || !value->is_array()) return {};
  const auto& items = value->get_ref<const Json::array_t&>();
  return {items.data(), items.size()};
}

// What every channel fills alike: the id, number, customer, totals and tax.
SaleRow base_row(const Json& doc, std::string channel, std::string day, std::string_view number_key, double rate) {
  SaleRow row;
  row.id = json_string(doc, "id").value_or("");
  row.channel = std::move(channel);
  row.number = trimmed_text_field(doc, number_key);
  row.day = std::move(day);
  row.customer = trimmed_text_field(doc, "customer_name");
  row.total = json_str_field(doc, "total") * rate;
  row.tax = json_str_field(doc, "tax_amount") * rate;
  return row;
}

// Rate of a taxed fee: `taxRate`, else `tax_rate`; null states none, text is read as a number.
std::optional<double> fee_tax_rate(const Json& fee) {
  const Json* v = stored_either(fee, "taxRate", "tax_rate");
  if (!v || v->is_null()) return std::nullopt;
  return json_number_value(*v);
}

}  // namespace

double document_rate(const Json& document) {
  const double total = json_str_field(document, "total");
  const double base = json_str_field(document, "base_currency_total");
  if (total != 0 && base != 0) return base / total;
  const double rate = json_str_field(document, "exchange_rate");
  return rate == 0 ? 1.0 : rate;
}

std::vector<SaleRowLine> allocate_sale_lines(const Json* items, double sale_value, double sale_tax, double rate) {
  std::vector<ItemLine> read;
  auto unread = array_items(items);
  while (auto line = read_item_line(unread, rate)) read.push_back(std::move(*line));
  if (read.empty()) return {};

  double weights = 0;
  double stated = 0;
  bool all_stated = true;
  for (const auto& item : read) {
    weights += item.weight;
    if (item.stated_tax) stated += *item.stated_tax;
    else all_stated = false;
  }
  const double factor = all_stated && std::fabs(stated) > 0.005 ? std::clamp(sale_tax / stated, 0.0, 1.0) : 1.0;
  const double count = static_cast<double>(read.size());

  std::vector<SaleRowLine> lines;
  lines.reserve(read.size());
  for (auto& item : read) {
    const double share = weights > 0 ? item.weight / weights : 1.0 / count;
    item.line.gross = share * sale_value;
    item.line.tax = item.stated_tax ? *item.stated_tax * factor : share * sale_tax;
    lines.push_back(std::move(item.line));
  }
  return lines;
}

void apply_profit_costs(std::vector<SaleRowLine>& lines, const Json* profit_data, double rate) {
  const auto entries = array_items(profit_data);
  const std::size_t n = std::min(entries.size(), lines.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Json* cost = entries[i].is_object() ? stored_value(entries[i], "cost") : nullptr;
    if (!cost || cost->is_null()) continue;
    SaleRowLine& line = lines[i];
    if (cost->is_number() || cost->is_string()) {
      // A text that does not read as a number costs 0; a negative cost leaves the line as it was.
      const double value = json_number_value(*cost);
      if (value >= 0) line.cost = value * line.quantity * rate;
      continue;
    }
    line.cost = 0.0;
  }
}

FeeLineTotals summarize_fee_lines(const Json& transaction) {
  FeeLineTotals out;
  for (const Json& fee : array_items(stored_value(transaction, "fee_lines"))) {
    if (!fee.is_object()) continue;
    const double amount = std::max(json_str_field(fee, "amount"), 0.0);
    out.total += amount;
    if (json_str(fee, "id") == "service_charge") out.service_charge += amount;
    const double tax = std::min(std::max(json_str_field(fee, "tax"), 0.0), amount);
    if (tax > 0) out.taxed.push_back(TaxedFee{fee_tax_rate(fee), amount - tax, tax});
  }
  return out;
}

std::vector<SaleRowMethod> sale_payment_methods(const Json& document, double total, double rate) {
  std::vector<SaleRowMethod> methods;
  auto unread = array_items(stored_value(document, "payments"));
  while (auto entry = read_payment_entry(unread, rate)) {
    if (entry->amount > 0) methods.push_back(std::move(*entry));
  }
  if (methods.empty()) methods.push_back({payment_method_label(trimmed_text_field(document, "payment_method")), total});
  return methods;
}

std::optional<SaleRow> pos_sale_row(const Json& transaction, std::string day, std::optional<std::string> register_label) {
  const std::string source = trimmed_text_field(transaction, "source").value_or("pos");
  // Such sales reach the reports through the invoice or the web-shop order itself.
  if (source == "invoice" || source == "storefront") return std::nullopt;
  if (!raw_text_is(transaction, "status", {"completed", "confirmed", "delivered"})) return std::nullopt;

  const double rate = document_rate(transaction);
  SaleRow row = base_row(transaction, source == "payment_link" ? "payment_link" : "pos", std::move(day),
                         "transaction_number", rate);
  row.staff = trimmed_text_field(transaction, "cashier_name");
  row.register_name = std::move(register_label);
  row.methods = sale_payment_methods(transaction, row.total, rate);
  const double discount_amount = json_str_field(transaction, "discount_amount");
  row.discount = (discount_amount != 0 ? discount_amount : json_str_field(transaction, "discount")) * rate;

  FeeLineTotals fees = summarize_fee_lines(transaction);
  row.fees = (json_str_field(transaction, "delivery_fee") + fees.total) * rate;
  row.service_charge = fees.service_charge * rate;
  double fee_tax = 0;
  for (TaxedFee& fee : fees.taxed) {
    fee.net *= rate;
    fee.tax *= rate;
    fee_tax += fee.tax;
  }
  row.taxed_fees = std::move(fees.taxed);
  row.lines = allocate_sale_lines(stored_value(transaction, "items"), row.total - row.fees,
                                  std::max(row.tax - fee_tax, 0.0), rate);
  return row;
}

std::optional<SaleRow> webshop_sale_row(const Json& order, std::string day) {
  if (!raw_text_is(order, "status", {"shipped", "processing", "confirmed", "delivered", "completed"})) {
    return std::nullopt;
  }
  const double rate = document_rate(order);
  SaleRow row = base_row(order, "storefront", std::move(day), "order_number", rate);
  row.methods = sale_payment_methods(order, row.total, rate);
  row.discount = (json_str_field(order, "discount") + json_str_field(order, "coupon_discount")) * rate;
  row.fees = json_str_field(order, "delivery_fee") * rate;
  row.lines = allocate_sale_lines(stored_value(order, "items"), row.total - row.fees, row.tax, rate);
  apply_profit_costs(row.lines, stored_value(order, "profit_data"), rate);
  return row;
}

std::optional<SaleRow> invoice_sale_row(const Json& invoice) {
  if (const auto type = json_str(invoice, "type"); type && *type != "invoice") return std::nullopt;
  if (!raw_text_is(invoice, "status", {"partial", "overdue", "sent", "paid"})) return std::nullopt;
  const auto issued = trimmed_text_field(invoice, "issue_date");
  if (!issued) return std::nullopt;

  const double rate = document_rate(invoice);
  SaleRow row = base_row(invoice, "invoice", std::string(leading_chars(*issued, 10)), "invoice_number", rate);
  // An invoice without a method is owed: "unpaid" reads as "Credit".
  const auto method = trimmed_text_field(invoice, "payment_method");
  row.methods.push_back({payment_method_label(method ? std::string_view(*method) : "unpaid"), row.total});
  row.discount = json_str_field(invoice, "discount") * rate;
  row.fees = json_str_field(invoice, "shipping_fee") * rate;
  row.lines = allocate_sale_lines(stored_value(invoice, "items"), row.total - row.fees, row.tax, rate);
  apply_profit_costs(row.lines, stored_value(invoice, "profit_data"), rate);
  return row;
}

std::optional<SaleRow> next_till_row(std::span<const SaleRow>& cursor) {
  while (!cursor.empty()) {
    const SaleRow& row = cursor.front();
    cursor = cursor.subspan(1);
    if (row.channel == "pos") return row;
  }
  return std::nullopt;
}

std::vector<SaleRow> pos_rows(std::span<const SaleRow> rows) {
  std::vector<SaleRow> out;
  while (auto row = next_till_row(rows)) out.push_back(std::move(*row));
  return out;
}

}  // namespace pos
