#include "core/documents/document_rows.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/store/selling_units.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {


// The first selling unit named `unit` (ASCII case ignored) among the product's usable units.
const Json* unit_named(const Json& units, std::string_view unit) {
  for (const auto& candidate : units) {
    const auto name = json_str(candidate, "name");
    if (name && ascii_iequal(*name, unit)) return &candidate;
  }
  return nullptr;
}

// Turns a line priced per selling unit into base units, when the product names that unit.
StoreResult<void> convert_to_base_unit(Connection& c, const DocLine& line, Json& item) {
  if (!line.product_id || !line.unit) return {};
  const std::string_view unit = trim_ws(*line.unit);
  if (unit.empty()) return {};
  auto product = get_row(c, "cloud_products", *line.product_id);
  if (!product) return std::unexpected(product.error());
  if (!*product) return {};
  const Json& stored = **product;
  const auto it = stored.find("selling_units");
  const Json units = selling_units_of(it != stored.end() ? *it : Json(nullptr));
  const Json* selling_unit = unit_named(units, unit);
  if (!selling_unit) return {};
  const auto base_qty = json_f64(*selling_unit, "baseQty");
  // A unit of one base unit changes nothing; doubles within one ulp of 1 count as 1.
  if (!base_qty || !(*base_qty > 0) || std::fabs(*base_qty - 1.0) <= std::numeric_limits<double>::epsilon()) {
    return {};
  }
  const auto base_unit = json_string(stored, "base_unit");
  item["quantity"] = finite_or_null(line.quantity * *base_qty);
  item["unitPrice"] = finite_or_null(line.unit_price / *base_qty);
  item["unitName"] = text_or_null(base_unit);
  item["baseUnit"] = text_or_null(base_unit);
  item["baseUnitQty"] = finite_or_null(*base_qty);
  item["sellingUnit"] = Json{{"name", std::string(unit)},
                             {"baseQty", finite_or_null(*base_qty)},
                             {"price", finite_or_null(line.unit_price)}};
  return {};
}

}  // namespace

bool is_percent_discount(const std::optional<std::string>& discount_type) {
  return discount_type == "percentage" || discount_type == "percent";
}

LineMoney line_money(const DocLine& line) {
  LineMoney m;
  m.gross = line.quantity * line.unit_price;
  // No lower bound on a percentage: a negative one raises the price, as the front end allows.
  const double discount_amount = is_percent_discount(line.discount_type) ? std::fmin(line.discount, 100.0) * m.gross / 100.0
                                                                        : std::fmax(line.discount, 0.0);
  // The discount never exceeds a positive gross. A line priced below zero (a credit or deduction
  // line) keeps its value instead of being cancelled out by that cap.
  m.applied = std::fmin(std::fmax(m.gross, 0.0), discount_amount);
  m.net = m.gross - m.applied;
  return m;
}

StoreResult<Json> document_line_item(Connection& c, bool tax_exclusive, const DocLine& line) {
  const bool percent = is_percent_discount(line.discount_type);
  const auto [gross, applied, net] = line_money(line);
  const double price = line.quantity == 0 ? line.unit_price : net / line.quantity;
  double total = net;
  if (tax_exclusive) {
    const double tax = line.tax_rate == 0 ? 0.0 : net * line.tax_rate / 100.0;
    total = round_money(net + tax);
  }

  std::optional<std::string> description;
  if (line.description) {
    const auto trimmed = trim_ws(*line.description);
    if (!trimmed.empty()) description = std::string(trimmed);
  }
  const Json unit = text_or_null(line.unit);
  Json item = Json::object();
  item["productId"] = text_or_null(line.product_id);
  item["productName"] = line.name;
  item["name"] = line.name;
  item["description"] = text_or_null(description);
  item["sku"] = text_or_null(line.sku);
  item["quantity"] = finite_or_null(line.quantity);
  item["displayQuantity"] = finite_or_null(line.quantity);
  item["unitName"] = unit;
  item["unit"] = unit;
  item["baseUnit"] = unit;
  item["unitPrice"] = finite_or_null(line.unit_price);
  item["originalPrice"] = finite_or_null(line.unit_price);
  item["original_price"] = finite_or_null(line.unit_price);
  item["price"] = finite_or_null(price);
  item["unit_price"] = finite_or_null(price);
  item["discount"] = finite_or_null(line.discount);
  item["discountType"] = percent ? "percent" : "fixed";
  item["discount_type"] = percent ? "percent" : "fixed";
  item["discountAmount"] = finite_or_null(applied);
  item["discount_amount"] = finite_or_null(applied);
  // A product line takes its tax from the product; only free lines keep the picked tax.
  item["taxId"] = line.product_id ? Json(nullptr) : text_or_null(line.tax_id);
  item["tax_id"] = text_or_null(line.tax_id);
  item["tax_rate"] = finite_or_null(line.tax_rate);
  item["taxRate"] = finite_or_null(line.tax_rate);
  item["total"] = finite_or_null(total);
  item["lineTotal"] = finite_or_null(total);
  item["tax_exclusive"] = tax_exclusive;

  if (auto converted = convert_to_base_unit(c, line, item); !converted) return std::unexpected(converted.error());
  return item;
}

std::optional<Json> next_document_line_item(std::span<const DocLine>& unread, bool tax_exclusive, Connection& c,
                                            std::optional<StoreError>& failure) {
  if (unread.empty()) return std::nullopt;
  const DocLine& line = unread.front();
  unread = unread.subspan(1);
  auto item = document_line_item(c, tax_exclusive, line);
  if (!item) {
    failure = std::move(item.error());
    return std::nullopt;
  }
  return std::move(*item);
}

StoreResult<std::vector<Json>> document_line_items(Connection& c, bool tax_exclusive, std::span<const DocLine> lines) {
  std::vector<Json> items;
  items.reserve(lines.size());
  std::optional<StoreError> failure;
  while (auto item = next_document_line_item(lines, tax_exclusive, c, failure)) items.push_back(std::move(*item));
  if (failure) return std::unexpected(std::move(*failure));
  return items;
}

StoreResult<std::uint64_t> highest_number_with_prefix(Connection& c, std::string_view business_id,
                                                      std::string_view table, std::string_view key,
                                                      std::string_view prefix) {
  if (auto t = registered_table(table); !t) return std::unexpected(t.error());
  // The key goes into the SQL text as the JSON path of the table's index on it, so it must be a
  // plain name.
  if (key.empty() || !std::ranges::all_of(key, [](char ch) { return ascii_alnum(ch) || ch == '_'; })) {
    return std::unexpected(store_error(fmt::format("{} is not a number key", key)));
  }
  // Only the key's text values are read, and only those that begin with the prefix: in byte order
  // they lie from the prefix up to the prefix with its last byte raised. Where the table has an
  // index on the key, the statement names `data` only inside that indexed expression, so SQLite
  // reads the values from the index and no document is loaded or parsed.
  const std::string value = fmt::format("json_extract(data, '$.{}')", key);
  std::string sql = fmt::format("SELECT {0} FROM {1} WHERE business_id = ?1 AND typeof({0}) = 'text'", value,
                                sql_identifier(table));
  SqlParams params = {std::string(business_id)};
  if (!prefix.empty()) {
    sql += fmt::format(" AND {} >= ?2", value);
    params.emplace_back(std::string(prefix));
    std::string above(prefix);
    while (!above.empty() && static_cast<unsigned char>(above.back()) == 0xFF) above.pop_back();
    if (!above.empty()) {
      above.back() = static_cast<char>(static_cast<unsigned char>(above.back()) + 1);
      sql += fmt::format(" AND {} < ?3", value);
      params.emplace_back(std::move(above));
    }
  }
  auto values = c.query_texts(sql, params);
  if (!values) return std::unexpected(values.error());
  std::uint64_t highest = 0;
  for (const std::string_view number : *values) {
    if (!number.starts_with(prefix) || number.size() <= prefix.size()) continue;
    std::string_view rest = number.substr(prefix.size());
    if (rest.starts_with('-')) rest.remove_prefix(1);
    // At most 15 digits, so every accepted number fits and compares exactly.
    if (rest.empty() || rest.size() > 15) continue;
    if (!std::ranges::all_of(rest, [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
    std::uint64_t n = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), n);
    highest = std::max(highest, n);
  }
  return highest;
}

DocumentLink plan_header_row(const Json& row) {
  DocumentLink link;
  link.id = json_string(row, "id").value_or("");
  link.number = json_string(row, "plan_code");
  if (!link.number) link.number = json_string(row, "reference");
  link.status = json_string(row, "status");
  link.total = json_f64(row, "grand_total");
  link.date = json_string(row, "start_date");
  if (!link.date) link.date = json_string(row, "created_at");
  return link;
}

DocumentLink sale_header_row(const Json& row) {
  DocumentLink link;
  link.id = json_string(row, "id").value_or("");
  link.number = json_string(row, "transaction_number");
  link.status = json_string(row, "status");
  link.total = json_f64(row, "total");
  link.currency = json_string(row, "currency");
  link.date = json_string(row, "created_at");
  return link;
}

std::optional<Json> customer_bill_row(std::optional<Json> row, std::string_view business_id,
                                      std::string_view customer_id) {
  if (!row) return std::nullopt;
  if (json_str(*row, "business_id") != business_id || json_str(*row, "customer_id") != customer_id) {
    return std::nullopt;
  }
  return row;
}

std::optional<Json> live_document_row(std::optional<Json> row) {
  if (!row) return std::nullopt;
  if (json_str(*row, "status") == "cancelled" || json_str(*row, "deleted_at")) return std::nullopt;
  return row;
}

std::string trimmed_copy(std::string_view text) { return std::string(trim_ws(text)); }

bool is_before_day(std::string_view day, std::string_view date) {
  if (date.empty()) return false;
  return leading_chars(date, 10) < day;
}

StoreError missing_payment_invoice_error() { return store_error("That payment's invoice is not here."); }
StoreError missing_move_target_error() { return store_error("The invoice to move the payment to was not found."); }
StoreError foreign_bill_error() { return store_error("A bill in the payment is not this customer's."); }
StoreError missing_document_error() { return store_error("That document is not here."); }

}  // namespace pos
