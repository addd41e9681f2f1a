#include "core/kept/sale_rows.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/time/report_periods.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

using DocKey = SaleDocument::Key;

constexpr std::array<std::string_view, SaleDocument::kKeyCount> kSaleDocKeyNames = {
    "id", "source", "status", "type", "total", "base_currency_total", "exchange_rate", "tax_amount",
    "discount_amount", "discount", "coupon_discount", "delivery_fee", "shipping_fee", "fee_lines", "payments",
    "payment_method", "transaction_number", "order_number", "invoice_number", "issue_date", "customer_name",
    "cashier_name", "items", "profit_data", "created_at", "register_session_id", "deleted_at", "change_given",
    "transaction_type", "invoice_id", "balance_due", "amount_paid", "customer_id", "business_id"};

// The trimmed text of a value when it is a string that is not blank.
std::optional<std::string> sale_text_of(const JsonField& v) {
  const auto trimmed = v.trimmed_text();
  if (!trimmed) return std::nullopt;
  return std::string(*trimmed);
}

bool raw_text_is(const JsonField& v, std::initializer_list<std::string_view> words) {
  return v.is_string() && std::ranges::find(words, v.text) != words.end();
}

// Base-currency units per unit of the document's own: the stored base total's share of the total,
// else its `exchange_rate`. A rate of nothing or below says nothing usable (a negative one would
// turn every figure of the sale around), so it counts as one.
double rate_of(const SaleDocument& d) {
  const double total = d[DocKey::kTotal].number_value();
  const double base = d[DocKey::kBaseTotal].number_value();
  if (total != 0 && base != 0) return base / total;
  const double rate = d[DocKey::kExchangeRate].number_value();
  return rate > 0 ? rate : 1.0;
}

// A web-shop order states its rate the other way round: order-currency units per base unit, its
// base total being its total divided by the rate (the order's own pricing rule).
double order_rate_of(const SaleDocument& d) {
  const double total = d[DocKey::kTotal].number_value();
  const double base = d[DocKey::kBaseTotal].number_value();
  if (total != 0 && base != 0) return base / total;
  const double rate = d[DocKey::kExchangeRate].number_value();
  return rate > 0 ? 1.0 / rate : 1.0;
}

enum ItemKey : std::size_t {
  kQuantity, kItemTotal, kLineTotal, kPrice, kItemTaxAmount, kItemTaxAmountCamel, kTaxRate, kTaxRateCamel,
  kBaseQuantity, kBaseUnitQty, kCostPrice, kProductIdCamel, kProductId, kName, kProductName, kSku, kReturnedIndex,
  kSellingUnit, kItemKeys
};
constexpr std::array<std::string_view, kItemKeys> kItemKeyNames = {
    "quantity", "total", "lineTotal", "price", "tax_amount", "taxAmount", "tax_rate", "taxRate",
    "base_quantity", "baseUnitQty", "cost_price", "productId", "product_id", "name", "productName", "sku",
    "returned_index", "selling_unit"};

// The base units per unit of a line as the line states them: `base_quantity` / `quantity`, or
// `baseUnitQty` (one when neither says) for a line without a base quantity.
std::optional<double> line_units_of(const JsonField& quantity, const JsonField& base_quantity, const JsonField& unit_qty) {
  const double base = base_quantity.number_value();
  if (base == 0) {
    const double unit = unit_qty.number_value();
    return unit > 0 ? unit : 1;
  }
  const double q = quantity.number_value();
  if (q == 0 || !std::isfinite(base / q)) return std::nullopt;
  return base / q;
}

// A return line's base units per unit: its sale line's, else those of the selling unit it names,
// else one.
double returned_line_units(const JsonField& returned_index, const JsonField& selling_unit,
                           std::span<const std::optional<double>> sale_units, JsonScratch& scratch) {
  const double index = returned_index.number_value();
  if (returned_index.is_number() && index >= 0 && index < static_cast<double>(sale_units.size()) &&
      index == std::trunc(index)) {
    if (const auto& units = sale_units[static_cast<std::size_t>(index)]) return *units;
  }
  static constexpr std::array<std::string_view, 1> kQuantity = {"quantity"};
  std::array<JsonField, 1> unit;
  if (selling_unit.kind == JsonField::Kind::object && pick_json_members(selling_unit.value, kQuantity, unit, scratch) &&
      unit[0].number_value() > 0) {
    return unit[0].number_value();
  }
  return 1;
}

// What sharing needs of a line beside the line itself.
struct LineShare {
  double weight = 0;
  std::optional<double> stated_tax;  // base currency
};

// What a return's lines need to count their base units; absent for any other sale.
struct ReturnUnits {
  std::span<const std::optional<double>> sale_units;  // empty when the sale is not known
};

// Advances past non-objects to the next item; none at the end.
std::optional<SaleRowLine> read_item_line(JsonElements& unread, double rate, LineShare& share, JsonScratch& scratch,
                                          const std::optional<ReturnUnits>& returning) {
  std::array<JsonField, kItemKeys> f;
  bool is_object = false;
  while (unread.next_members(kItemKeyNames, f, scratch, is_object)) {
    if (!is_object) continue;

    SaleRowLine line;
    share = {};
    line.quantity = f[kQuantity].number_value();
    double amount = f[kItemTotal].number_value();
    if (amount == 0) amount = f[kLineTotal].number_value();
    if (amount == 0) amount = f[kPrice].number_value() * line.quantity;
    share.weight = std::fabs(amount);

    // The first spelling that is stored decides, even when it holds null.
    const JsonField& stated = f[kItemTaxAmount].present() ? f[kItemTaxAmount] : f[kItemTaxAmountCamel];
    if (stated.present() && !stated.is_null()) share.stated_tax = stated.number_value() * rate;
    const JsonField& stated_rate = f[kTaxRate].present() ? f[kTaxRate] : f[kTaxRateCamel];
    if (stated_rate.present() && !stated_rate.is_null() && !(stated_rate.is_string() && stated_rate.text.empty())) {
      line.tax_rate = stated_rate.number_value();
    }

    if (returning) {
      // The stored base quantity is the sale line's, for all it sold.
      line.base_quantity = line.quantity * returned_line_units(f[kReturnedIndex], f[kSellingUnit], returning->sale_units, scratch);
    } else {
      line.base_quantity = f[kBaseQuantity].number_value();
      if (line.base_quantity == 0) {
        const double unit = f[kBaseUnitQty].number_value();
        line.base_quantity = (unit > 0 ? unit : 1) * line.quantity;
      }
    }
    // The stored cost price is already in the business currency.
    const double cost_price = f[kCostPrice].number_value();
    if (cost_price > 0) line.cost = cost_price * line.base_quantity;

    line.product_id = sale_text_of(f[kProductIdCamel]);
    if (!line.product_id) line.product_id = sale_text_of(f[kProductId]);
    auto name = sale_text_of(f[kName]);
    if (!name) name = sale_text_of(f[kProductName]);
    line.name = name ? std::move(*name) : "Unnamed item";
    line.sku = sale_text_of(f[kSku]);
    return line;
  }
  return std::nullopt;
}

std::vector<SaleRowMethod> payment_methods_of(const SaleDocument& d, double total, double rate) {
  static constexpr std::array<std::string_view, 3> kKeys = {"method", "label", "amount"};
  std::vector<SaleRowMethod> methods;
  JsonElements unread(d[DocKey::kPayments]);
  std::array<JsonField, kKeys.size()> f;
  bool is_object = false;
  while (unread.next_members(kKeys, f, d.scratch(), is_object)) {
    if (!is_object) continue;
    const double amount = f[2].number_value() * rate;
    if (amount <= 0) continue;
    auto method = f[0].trimmed_text();
    if (!method) method = f[1].trimmed_text();
    methods.push_back(SaleRowMethod{payment_method_label(method), amount});
  }
  if (methods.empty()) methods.push_back({payment_method_label(d[DocKey::kPaymentMethod].trimmed_text()), total});
  return methods;
}

// The till stores the cash tendered and the change handed back apart; the change was never taken,
// so it comes off the cash payments, as the register's cash-up and the cash book count it.
void take_change_off_cash(std::vector<SaleRowMethod>& methods, double change) {
  if (!(change > 0)) return;
  const std::string cash = payment_method_label("cash");
  for (SaleRowMethod& m : methods) {
    if (m.method != cash) continue;
    const double off = std::min(change, m.amount);
    m.amount -= off;
    change -= off;
    if (change <= 0) break;
  }
  const bool some_left = std::ranges::any_of(methods, [](const SaleRowMethod& m) { return m.amount > 0; });
  if (some_left) std::erase_if(methods, [](const SaleRowMethod& m) { return m.amount <= 0; });
}

std::vector<SaleRowLine> allocate_lines(const JsonField& items, double sale_value, double sale_tax, double rate,
                                        JsonScratch& scratch, const std::optional<ReturnUnits>& returning = std::nullopt) {
  JsonElements unread(items);
  // Kept between calls only for their room: a report makes millions of rows. The row's own list
  // is then sized once, exactly, as a million of them stay in memory.
  thread_local std::vector<SaleRowLine> read;
  thread_local std::vector<LineShare> shares;
  read.clear();
  shares.clear();
  LineShare share;
  while (auto line = read_item_line(unread, rate, share, scratch, returning)) {
    read.push_back(std::move(*line));
    shares.push_back(share);
  }
  std::vector<SaleRowLine> lines;
  lines.reserve(read.size());
  std::ranges::move(read, std::back_inserter(lines));

  double weights = 0;
  double stated = 0;
  bool all_stated = true;
  for (const LineShare& s : shares) {
    weights += s.weight;
    if (s.stated_tax) stated += *s.stated_tax;
    else all_stated = false;
  }
  // Stated taxes above the sale's are scaled down to it. The sale rounds its lines' taxes to cents
  // once, so within a cent of theirs its own tax is what was charged and the lines take it up or
  // down alike: capping only the rise lost each rounded-up cent from the tax report.
  double factor = 1.0;
  if (all_stated && std::fabs(stated) > 0.005) {
    const bool rounding = std::fabs(sale_tax - stated) <= 0.01 + 1e-9 && sale_tax / stated > 0;
    factor = rounding ? sale_tax / stated : std::clamp(sale_tax / stated, 0.0, 1.0);
  }
  const double count = static_cast<double>(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double part = weights > 0 ? shares[i].weight / weights : 1.0 / count;
    lines[i].gross = part * sale_value;
    lines[i].tax = shares[i].stated_tax ? *shares[i].stated_tax * factor : part * sale_tax;
  }
  return lines;
}

void apply_costs(std::vector<SaleRowLine>& lines, const JsonField& profit_data, double rate, JsonScratch& scratch) {
  static constexpr std::array<std::string_view, 1> kCost = {"cost"};
  JsonElements entries(profit_data);
  std::array<JsonField, 1> entry;
  bool is_object = false;
  // Paired with the lines by place, whatever kind each entry is.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!entries.next_members(kCost, entry, scratch, is_object)) break;
    const JsonField& cost = entry[0];
    if (!cost.present() || cost.is_null()) continue;
    SaleRowLine& line = lines[i];
    if (cost.is_number() || cost.is_string()) {
      // A text that does not read as a number costs 0; a negative cost leaves the line as it was.
      const double value = cost.number_value();
      if (value >= 0) line.cost = value * line.quantity * rate;
      continue;
    }
    line.cost = 0.0;
  }
}

FeeLineTotals summarize_fees(const JsonField& fee_lines, JsonScratch& scratch) {
  static constexpr std::array<std::string_view, 5> kKeys = {"amount", "id", "tax", "taxRate", "tax_rate"};
  FeeLineTotals out;
  JsonElements fees(fee_lines);
  std::array<JsonField, kKeys.size()> f;
  bool is_object = false;
  while (fees.next_members(kKeys, f, scratch, is_object)) {
    if (!is_object) continue;
    const double amount = std::max(f[0].number_value(), 0.0);
    out.total += amount;
    if (raw_text_is(f[1], {"service_charge"})) out.service_charge += amount;
    const double tax = std::min(std::max(f[2].number_value(), 0.0), amount);
    if (tax <= 0) continue;
    // `taxRate` when stored at all, else `tax_rate`; null states no rate, text reads as a number.
    const JsonField& stated = f[3].present() ? f[3] : f[4];
    std::optional<double> rate;
    if (stated.present() && !stated.is_null()) rate = stated.number_value();
    out.taxed.push_back(TaxedFee{rate, amount - tax, tax});
  }
  return out;
}

// What every channel fills alike: the id, number, customer, totals and tax.
SaleRow base_row(const SaleDocument& d, std::string channel, std::string day, DocKey number_key, double rate) {
  SaleRow row;
  if (d[DocKey::kId].is_string()) row.id = std::string(d[DocKey::kId].text);
  row.channel = std::move(channel);
  row.number = sale_text_of(d[number_key]);
  row.day = std::move(day);
  row.customer = sale_text_of(d[DocKey::kCustomerName]);
  row.total = d[DocKey::kTotal].number_value() * rate;
  row.tax = d[DocKey::kTaxAmount].number_value() * rate;
  return row;
}

// A parsed value's field, absent for none.
JsonField field_or_absent(const Json* value) { return value ? json_field_of(*value) : JsonField{}; }

}  // namespace

bool SaleDocument::read_text(std::string_view text) {
  scratch_.clear();
  return pick_json_members(JsonSource::of_text(text), kSaleDocKeyNames, fields_, scratch_);
}

bool SaleDocument::read_text(std::string_view text, bool& key_repeated) {
  scratch_.clear();
  return pick_json_members(JsonSource::of_text(text), kSaleDocKeyNames, fields_, scratch_, key_repeated);
}

void SaleDocument::read_value(const Json& document) {
  scratch_.clear();
  pick_json_members(JsonSource(document), kSaleDocKeyNames, fields_, scratch_);
}

double document_rate(const SaleDocument& document) { return rate_of(document); }

double document_rate(const Json& document) {
  SaleDocument d;
  d.read_value(document);
  return rate_of(d);
}

std::vector<SaleRowLine> allocate_sale_lines(const Json* items, double sale_value, double sale_tax, double rate) {
  JsonScratch scratch;
  return allocate_lines(field_or_absent(items), sale_value, sale_tax, rate, scratch);
}

void apply_profit_costs(std::vector<SaleRowLine>& lines, const Json* profit_data, double rate) {
  JsonScratch scratch;
  apply_costs(lines, field_or_absent(profit_data), rate, scratch);
}

FeeLineTotals summarize_fee_lines(const Json& transaction) {
  SaleDocument d;
  d.read_value(transaction);
  return summarize_fees(d[DocKey::kFeeLines], d.scratch());
}

std::vector<SaleRowMethod> sale_payment_methods(const Json& document, double total, double rate) {
  SaleDocument d;
  d.read_value(document);
  return payment_methods_of(d, total, rate);
}

std::vector<std::string> returned_sale_ids(std::span<const std::string> transaction_texts) {
  static constexpr std::array<std::string_view, 2> kKeys = {"transaction_type", "invoice_id"};
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  JsonScratch scratch;
  std::array<JsonField, kKeys.size()> f;
  for (const std::string& text : transaction_texts) {
    scratch.clear();
    if (!pick_json_members(JsonSource::of_text(text), kKeys, f, scratch)) continue;
    if (!raw_text_is(f[0], {"return"}) || !f[1].is_string() || f[1].text.empty()) continue;
    if (seen.emplace(f[1].text).second) ids.emplace_back(f[1].text);
  }
  return ids;
}

std::vector<std::optional<double>> sale_line_units(const Json& sale) {
  SaleDocument d;
  d.read_value(sale);
  return sale_line_units(d);
}

std::vector<std::optional<double>> sale_line_units(const SaleDocument& d) {
  std::vector<std::optional<double>> units;
  JsonElements items(d[DocKey::kItems]);
  std::array<JsonField, kItemKeys> f;
  bool is_object = false;
  while (items.next_members(kItemKeyNames, f, d.scratch(), is_object)) {
    units.push_back(is_object ? line_units_of(f[kQuantity], f[kBaseQuantity], f[kBaseUnitQty]) : std::nullopt);
  }
  return units;
}

std::optional<SaleRow> pos_sale_row(const SaleDocument& d, std::string day, std::optional<std::string> register_label,
                                    const ReturnedSaleUnits* returned) {
  const std::string source = sale_text_of(d[DocKey::kSource]).value_or("pos");
  // Such sales reach the reports through the invoice or the web-shop order itself.
  if (source == "invoice" || source == "storefront") return std::nullopt;
  if (!raw_text_is(d[DocKey::kStatus], {"completed", "confirmed", "delivered"})) return std::nullopt;

  const double rate = rate_of(d);
  SaleRow row = base_row(d, source == "payment_link" ? "payment_link" : "pos", std::move(day),
                         DocKey::kTransactionNumber, rate);
  row.staff = sale_text_of(d[DocKey::kCashierName]);
  row.register_name = std::move(register_label);
  row.methods = payment_methods_of(d, row.total, rate);
  take_change_off_cash(row.methods, d[DocKey::kChangeGiven].number_value() * rate);
  const double discount_amount = d[DocKey::kDiscountAmount].number_value();
  row.discount = (discount_amount != 0 ? discount_amount : d[DocKey::kDiscount].number_value()) * rate;

  FeeLineTotals fees = summarize_fees(d[DocKey::kFeeLines], d.scratch());
  row.fees = (d[DocKey::kDeliveryFee].number_value() + fees.total) * rate;
  row.service_charge = fees.service_charge * rate;
  double fee_tax = 0;
  for (TaxedFee& fee : fees.taxed) {
    fee.net *= rate;
    fee.tax *= rate;
    fee_tax += fee.tax;
  }
  row.taxed_fees = std::move(fees.taxed);
  // The fees' tax comes off a sale's tax, never below nothing; a return's negative tax is what it
  // gives back, shared out as it stands.
  const double line_tax = row.tax < 0 ? row.tax - fee_tax : std::max(row.tax - fee_tax, 0.0);
  std::optional<ReturnUnits> returning;
  if (raw_text_is(d[DocKey::kTransactionType], {"return"})) {
    returning.emplace();
    if (returned && d[DocKey::kInvoiceId].is_string()) {
      if (const auto it = returned->find(d[DocKey::kInvoiceId].text); it != returned->end()) {
        returning->sale_units = it->second;
      }
    }
  }
  row.lines = allocate_lines(d[DocKey::kItems], row.total - row.fees, line_tax, rate, d.scratch(), returning);
  return row;
}

std::optional<SaleRow> pos_sale_row(const Json& transaction, std::string day, std::optional<std::string> register_label,
                                    const ReturnedSaleUnits* returned) {
  SaleDocument d;
  d.read_value(transaction);
  return pos_sale_row(d, std::move(day), std::move(register_label), returned);
}

std::optional<SaleRow> webshop_sale_row(const SaleDocument& d, std::string day) {
  if (!raw_text_is(d[DocKey::kStatus], {"shipped", "processing", "confirmed", "delivered", "completed"})) {
    return std::nullopt;
  }
  const double rate = order_rate_of(d);
  SaleRow row = base_row(d, "storefront", std::move(day), DocKey::kOrderNumber, rate);
  row.methods = payment_methods_of(d, row.total, rate);
  row.discount = (d[DocKey::kDiscount].number_value() + d[DocKey::kCouponDiscount].number_value()) * rate;
  row.fees = d[DocKey::kDeliveryFee].number_value() * rate;
  row.lines = allocate_lines(d[DocKey::kItems], row.total - row.fees, row.tax, rate, d.scratch());
  apply_costs(row.lines, d[DocKey::kProfitData], rate, d.scratch());
  return row;
}

std::optional<SaleRow> webshop_sale_row(const Json& order, std::string day) {
  SaleDocument d;
  d.read_value(order);
  return webshop_sale_row(d, std::move(day));
}

std::optional<SaleRow> invoice_sale_row(const SaleDocument& d) {
  if (d[DocKey::kType].is_string() && d[DocKey::kType].text != "invoice") return std::nullopt;
  if (!raw_text_is(d[DocKey::kStatus], {"partial", "overdue", "sent", "paid"})) return std::nullopt;
  const auto issued = d[DocKey::kIssueDate].trimmed_text();
  if (!issued) return std::nullopt;

  const double rate = rate_of(d);
  SaleRow row = base_row(d, "invoice", std::string(leading_chars(*issued, 10)), DocKey::kInvoiceNumber, rate);
  // An invoice without a method is owed: "unpaid" reads as "Credit".
  const auto method = d[DocKey::kPaymentMethod].trimmed_text();
  row.methods.push_back({payment_method_label(method ? *method : std::string_view("unpaid")), row.total});
  row.discount = d[DocKey::kDiscount].number_value() * rate;
  row.fees = d[DocKey::kShippingFee].number_value() * rate;
  row.lines = allocate_lines(d[DocKey::kItems], row.total - row.fees, row.tax, rate, d.scratch());
  apply_costs(row.lines, d[DocKey::kProfitData], rate, d.scratch());
  return row;
}

std::optional<SaleRow> invoice_sale_row(const Json& invoice) {
  SaleDocument d;
  d.read_value(invoice);
  return invoice_sale_row(d);
}

namespace {

std::optional<std::string_view> row_text_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::optional<std::string> row_text_copy(std::optional<std::string_view> view) {
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::optional<KeptFactId> row_id_view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return KeptFactId::of_text(*text);
}

std::optional<std::string> row_id_copy(const std::optional<KeptFactId>& id) {
  if (!id) return std::nullopt;
  return std::string(id->text());
}

}  // namespace

void view_sale_row(const SaleRow& row, SaleRowView& out) {
  out.id = row.id;
  out.id_apart = false;
  out.channel = row.channel;
  out.number = row_text_view(row.number);
  out.day = row.day;
  out.customer = row_text_view(row.customer);
  out.staff = row_text_view(row.staff);
  out.register_name = row_text_view(row.register_name);
  out.methods.clear();
  for (const SaleRowMethod& m : row.methods) out.methods.push_back({m.method, m.amount});
  out.total = row.total;
  out.tax = row.tax;
  out.discount = row.discount;
  out.fees = row.fees;
  out.service_charge = row.service_charge;
  out.taxed_fees.assign(row.taxed_fees.begin(), row.taxed_fees.end());
  out.lines.clear();
  for (const SaleRowLine& l : row.lines) {
    out.lines.push_back(
        {row_id_view(l.product_id), l.name, row_text_view(l.sku), l.quantity, l.gross, l.tax, l.tax_rate, l.cost, l.base_quantity});
  }
}

SaleRow sale_row_of(const SaleRowView& view) {
  SaleRow row;
  row.id = std::string(view.id);
  row.channel = std::string(view.channel);
  row.number = row_text_copy(view.number);
  row.day = std::string(view.day);
  row.customer = row_text_copy(view.customer);
  row.staff = row_text_copy(view.staff);
  row.register_name = row_text_copy(view.register_name);
  row.methods.reserve(view.methods.size());
  for (const SaleRowMethodView& m : view.methods) row.methods.push_back({std::string(m.method), m.amount});
  row.total = view.total;
  row.tax = view.tax;
  row.discount = view.discount;
  row.fees = view.fees;
  row.service_charge = view.service_charge;
  row.taxed_fees = view.taxed_fees;
  row.lines.reserve(view.lines.size());
  for (const SaleRowLineView& l : view.lines) {
    SaleRowLine line;
    line.product_id = row_id_copy(l.product_id);
    line.name = std::string(l.name);
    line.sku = row_text_copy(l.sku);
    line.quantity = l.quantity;
    line.gross = l.gross;
    line.tax = l.tax;
    line.tax_rate = l.tax_rate;
    line.cost = l.cost;
    line.base_quantity = l.base_quantity;
    row.lines.push_back(std::move(line));
  }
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
