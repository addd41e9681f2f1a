#include "reports/sale_rows.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/reports/report_periods.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The values of a fixed set of keys, found in one walk over the object's members (null values
// included). A report reads up to millions of documents once each; one walk touches each member
// once, where a lookup per key would walk the tree again for every key.
template <std::size_t N>
std::array<const Json*, N> pick_keys(const Json& obj, const std::array<std::string_view, N>& keys) {
  std::array<const Json*, N> found{};
  if (!obj.is_object()) return found;
  for (const auto& [key, value] : obj.get_ref<const Json::object_t&>()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] == key) {
        found[i] = &value;
        break;
      }
    }
  }
  return found;
}

// The lenient number of a value (0 when there is none).
double number_of(const Json* v) { return v ? json_number_value(*v) : 0; }

// The trimmed text of a value when it is a string that is not blank.
std::optional<std::string> text_of(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view trimmed = trim_ws(v->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool raw_text_is(const Json* v, std::initializer_list<std::string_view> words) {
  return v && v->is_string() && std::ranges::find(words, v->get_ref<const std::string&>()) != words.end();
}

// Keys of the sale documents of all three channels.
enum DocKey : std::size_t {
  kId, kSource, kStatus, kType, kTotal, kBaseTotal, kExchangeRate, kTaxAmount, kDiscountAmount, kDiscount,
  kCouponDiscount, kDeliveryFee, kShippingFee, kFeeLines, kPayments, kPaymentMethod, kTransactionNumber,
  kOrderNumber, kInvoiceNumber, kIssueDate, kCustomerName, kCashierName, kItems, kProfitData, kDocKeys
};
constexpr std::array<std::string_view, kDocKeys> kDocKeyNames = {
    "id", "source", "status", "type", "total", "base_currency_total", "exchange_rate", "tax_amount",
    "discount_amount", "discount", "coupon_discount", "delivery_fee", "shipping_fee", "fee_lines", "payments",
    "payment_method", "transaction_number", "order_number", "invoice_number", "issue_date", "customer_name",
    "cashier_name", "items", "profit_data"};
using DocFields = std::array<const Json*, kDocKeys>;

double rate_of(const DocFields& d) {
  const double total = number_of(d[kTotal]);
  const double base = number_of(d[kBaseTotal]);
  if (total != 0 && base != 0) return base / total;
  const double rate = number_of(d[kExchangeRate]);
  return rate == 0 ? 1.0 : rate;
}

enum ItemKey : std::size_t {
  kQuantity, kItemTotal, kLineTotal, kPrice, kItemTaxAmount, kItemTaxAmountCamel, kTaxRate, kTaxRateCamel,
  kBaseQuantity, kBaseUnitQty, kCostPrice, kProductIdCamel, kProductId, kName, kProductName, kSku, kItemKeys
};
constexpr std::array<std::string_view, kItemKeys> kItemKeyNames = {
    "quantity", "total", "lineTotal", "price", "tax_amount", "taxAmount", "tax_rate", "taxRate",
    "base_quantity", "baseUnitQty", "cost_price", "productId", "product_id", "name", "productName", "sku"};

// What sharing needs of a line beside the line itself.
struct LineShare {
  double weight = 0;
  std::optional<double> stated_tax;  // base currency
};

// Advances past non-objects to the next item of `unread`; none at the end.
std::optional<SaleRowLine> read_item_line(std::span<const Json>& unread, double rate, LineShare& share) {
  while (!unread.empty()) {
    const Json& item = unread.front();
    unread = unread.subspan(1);
    if (!item.is_object()) continue;
    const auto f = pick_keys(item, kItemKeyNames);

    SaleRowLine line;
    share = {};
    line.quantity = number_of(f[kQuantity]);
    double amount = number_of(f[kItemTotal]);
    if (amount == 0) amount = number_of(f[kLineTotal]);
    if (amount == 0) amount = number_of(f[kPrice]) * line.quantity;
    share.weight = std::fabs(amount);

    // The first spelling that is stored decides, even when it holds null.
    const Json* stated = f[kItemTaxAmount] ? f[kItemTaxAmount] : f[kItemTaxAmountCamel];
    if (stated && !stated->is_null()) share.stated_tax = json_number_value(*stated) * rate;
    const Json* stated_rate = f[kTaxRate] ? f[kTaxRate] : f[kTaxRateCamel];
    if (stated_rate && !stated_rate->is_null() &&
        !(stated_rate->is_string() && stated_rate->get_ref<const std::string&>().empty())) {
      line.tax_rate = json_number_value(*stated_rate);
    }

    line.base_quantity = number_of(f[kBaseQuantity]);
    if (line.base_quantity == 0) {
      const double unit = number_of(f[kBaseUnitQty]);
      line.base_quantity = (unit > 0 ? unit : 1) * line.quantity;
    }
    // The stored cost price is already in the business currency.
    const double cost_price = number_of(f[kCostPrice]);
    if (cost_price > 0) line.cost = cost_price * line.base_quantity;

    line.product_id = text_of(f[kProductIdCamel]);
    if (!line.product_id) line.product_id = text_of(f[kProductId]);
    auto name = text_of(f[kName]);
    if (!name) name = text_of(f[kProductName]);
    line.name = name ? std::move(*name) : "Unnamed item";
    line.sku = text_of(f[kSku]);
    return line;
  }
  return std::nullopt;
}

// Advances past non-objects to the next payment of `unread`; none at the end.
std::optional<SaleRowMethod> read_payment_entry(std::span<const Json>& unread, double rate) {
  static constexpr std::array<std::string_view, 3> kKeys = {"method", "label", "amount"};
  while (!unread.empty()) {
    const Json& payment = unread.front();
    unread = unread.subspan(1);
    if (!payment.is_object()) continue;
    const auto f = pick_keys(payment, kKeys);
    auto method = text_of(f[0]);
    if (!method) method = text_of(f[1]);
    return SaleRowMethod{payment_method_label(method), number_of(f[2]) * rate};
  }
  return std::nullopt;
}

std::span<const Json> array_items(const Json* value) {
  if (!value || !value->is_array()) return {};
  const auto& items = value->get_ref<const Json::array_t&>();
  return {items.data(), items.size()};
}

std::vector<SaleRowMethod> payment_methods_of(const DocFields& d, double total, double rate) {
  std::vector<SaleRowMethod> methods;
  auto unread = array_items(d[kPayments]);
  while (auto entry = read_payment_entry(unread, rate)) {
    if (entry->amount > 0) methods.push_back(std::move(*entry));
  }
  if (methods.empty()) methods.push_back({payment_method_label(text_of(d[kPaymentMethod])), total});
  return methods;
}

// What every channel fills alike: the id, number, customer, totals and tax.
SaleRow base_row(const DocFields& d, std::string channel, std::string day, DocKey number_key, double rate) {
  SaleRow row;
  if (d[kId] && d[kId]->is_string()) row.id = d[kId]->get_ref<const std::string&>();
  row.channel = std::move(channel);
  row.number = text_of(d[number_key]);
  row.day = std::move(day);
  row.customer = text_of(d[kCustomerName]);
  row.total = number_of(d[kTotal]) * rate;
  row.tax = number_of(d[kTaxAmount]) * rate;
  return row;
}

}  // namespace

double document_rate(const Json& document) { return rate_of(pick_keys(document, kDocKeyNames)); }

std::vector<SaleRowLine> allocate_sale_lines(const Json* items, double sale_value, double sale_tax, double rate) {
  auto unread = array_items(items);
  std::vector<SaleRowLine> lines;
  lines.reserve(unread.size());
  // Kept between calls only for its room: a report makes millions of rows.
  thread_local std::vector<LineShare> shares;
  shares.clear();
  LineShare share;
  while (auto line = read_item_line(unread, rate, share)) {
    lines.push_back(std::move(*line));
    shares.push_back(share);
  }

  double weights = 0;
  double stated = 0;
  bool all_stated = true;
  for (const LineShare& s : shares) {
    weights += s.weight;
    if (s.stated_tax) stated += *s.stated_tax;
    else all_stated = false;
  }
  const double factor = all_stated && std::fabs(stated) > 0.005 ? std::clamp(sale_tax / stated, 0.0, 1.0) : 1.0;
  const double count = static_cast<double>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double part = weights > 0 ? shares[i].weight / weights : 1.0 / count;
    lines[i].gross = part * sale_value;
    lines[i].tax = shares[i].stated_tax ? *shares[i].stated_tax * factor : part * sale_tax;
  }
  return lines;
}

void apply_profit_costs(std::vector<SaleRowLine>& lines, const Json* profit_data, double rate) {
  static constexpr std::array<std::string_view, 1> kCost = {"cost"};
  const auto entries = array_items(profit_data);
  const std::size_t n = std::min(entries.size(), lines.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Json* cost = pick_keys(entries[i], kCost)[0];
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
  static constexpr std::array<std::string_view, 5> kKeys = {"amount", "id", "tax", "taxRate", "tax_rate"};
  static constexpr std::array<std::string_view, 1> kFeeLines = {"fee_lines"};
  FeeLineTotals out;
  for (const Json& fee : array_items(pick_keys(transaction, kFeeLines)[0])) {
    if (!fee.is_object()) continue;
    const auto f = pick_keys(fee, kKeys);
    const double amount = std::max(number_of(f[0]), 0.0);
    out.total += amount;
    if (raw_text_is(f[1], {"service_charge"})) out.service_charge += amount;
    const double tax = std::min(std::max(number_of(f[2]), 0.0), amount);
    if (tax <= 0) continue;
    // `taxRate` when stored at all, else `tax_rate`; null states no rate, text reads as a number.
    const Json* stated = f[3] ? f[3] : f[4];
    std::optional<double> rate;
    if (stated && !stated->is_null()) rate = json_number_value(*stated);
    out.taxed.push_back(TaxedFee{rate, amount - tax, tax});
  }
  return out;
}

std::vector<SaleRowMethod> sale_payment_methods(const Json& document, double total, double rate) {
  return payment_methods_of(pick_keys(document, kDocKeyNames), total, rate);
}

std::optional<SaleRow> pos_sale_row(const Json& transaction, std::string day, std::optional<std::string> register_label) {
  const DocFields d = pick_keys(transaction, kDocKeyNames);
  const std::string source = text_of(d[kSource]).value_or("pos");
  // Such sales reach the reports through the invoice or the web-shop order itself.
  if (source == "invoice" || source == "storefront") return std::nullopt;
  if (!raw_text_is(d[kStatus], {"completed", "confirmed", "delivered"})) return std::nullopt;

  const double rate = rate_of(d);
  SaleRow row = base_row(d, source == "payment_link" ? "payment_link" : "pos", std::move(day), kTransactionNumber, rate);
  row.staff = text_of(d[kCashierName]);
  row.register_name = std::move(register_label);
  row.methods = payment_methods_of(d, row.total, rate);
  const double discount_amount = number_of(d[kDiscountAmount]);
  row.discount = (discount_amount != 0 ? discount_amount : number_of(d[kDiscount])) * rate;

  FeeLineTotals fees = summarize_fee_lines(transaction);
  row.fees = (number_of(d[kDeliveryFee]) + fees.total) * rate;
  row.service_charge = fees.service_charge * rate;
  double fee_tax = 0;
  for (TaxedFee& fee : fees.taxed) {
    fee.net *= rate;
    fee.tax *= rate;
    fee_tax += fee.tax;
  }
  row.taxed_fees = std::move(fees.taxed);
  row.lines = allocate_sale_lines(d[kItems], row.total - row.fees, std::max(row.tax - fee_tax, 0.0), rate);
  return row;
}

std::optional<SaleRow> webshop_sale_row(const Json& order, std::string day) {
  const DocFields d = pick_keys(order, kDocKeyNames);
  if (!raw_text_is(d[kStatus], {"shipped", "processing", "confirmed", "delivered", "completed"})) return std::nullopt;
  const double rate = rate_of(d);
  SaleRow row = base_row(d, "storefront", std::move(day), kOrderNumber, rate);
  row.methods = payment_methods_of(d, row.total, rate);
  row.discount = (number_of(d[kDiscount]) + number_of(d[kCouponDiscount])) * rate;
  row.fees = number_of(d[kDeliveryFee]) * rate;
  row.lines = allocate_sale_lines(d[kItems], row.total - row.fees, row.tax, rate);
  apply_profit_costs(row.lines, d[kProfitData], rate);
  return row;
}

std::optional<SaleRow> invoice_sale_row(const Json& invoice) {
  const DocFields d = pick_keys(invoice, kDocKeyNames);
  if (d[kType] && d[kType]->is_string() && d[kType]->get_ref<const std::string&>() != "invoice") return std::nullopt;
  if (!raw_text_is(d[kStatus], {"partial", "overdue", "sent", "paid"})) return std::nullopt;
  const auto issued = text_of(d[kIssueDate]);
  if (!issued) return std::nullopt;

  const double rate = rate_of(d);
  SaleRow row = base_row(d, "invoice", std::string(leading_chars(*issued, 10)), kInvoiceNumber, rate);
  // An invoice without a method is owed: "unpaid" reads as "Credit".
  const auto method = text_of(d[kPaymentMethod]);
  row.methods.push_back({payment_method_label(method ? std::string_view(*method) : "unpaid"), row.total});
  row.discount = number_of(d[kDiscount]) * rate;
  row.fees = number_of(d[kShippingFee]) * rate;
  row.lines = allocate_sale_lines(d[kItems], row.total - row.fees, row.tax, rate);
  apply_profit_costs(row.lines, d[kProfitData], rate);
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
