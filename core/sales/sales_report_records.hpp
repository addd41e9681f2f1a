#pragma once
// The rows of the sales report, the takings grid and the labelled figures of the analytics
// answers, as the front end receives them. The writers add one key to the answer object under
// construction; they compute nothing. Numbers that are not finite are written as null.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// Figures over every sale of a report period.
struct SalesTotals {
  std::int64_t count = 0;
  double gross = 0, tax = 0, net = 0, discount = 0, fees = 0, average = 0;
};

// One group of sales: a day, a channel, a member of staff, a register or a category.
struct SalesGroupRow {
  std::string key;
  std::string label;
  std::int64_t count = 0;
  double gross = 0, tax = 0, net = 0, discount = 0, fees = 0, average = 0;
};

// Money taken by one payment method.
struct MethodTotalRow {
  std::string key;
  std::string label;
  std::int64_t count = 0;
  double amount = 0;
};

struct ProductSalesRow {
  std::string key;
  std::optional<std::string> product_id;
  std::string name;
  std::optional<std::string> sku;
  std::string category;
  double quantity = 0, gross = 0, tax = 0, net = 0;
  std::int64_t count = 0;
  double cost = 0, costed_gross = 0, uncosted_gross = 0, uncosted_base_quantity = 0;
  std::int64_t uncosted_lines = 0;
};

// A product row's net as the answers show it: its gross less its tax, each in cents, so the three
// figures shown add up; the row's own `net` where those are not finite.
double product_net_in_cents(double gross, double tax, double net);

struct MethodAmount {
  std::string method;
  double amount = 0;
};

struct TaxedFee {
  std::optional<double> rate;
  double net = 0;
  double tax = 0;
};

struct SalesListLine {
  std::optional<std::string> product_id;
  std::string name;
  std::optional<std::string> sku;
  double quantity = 0, gross = 0, tax = 0;
  std::optional<double> tax_rate;
  std::optional<double> cost;  // none: the key is left out
  double base_quantity = 0;
};

// One sale of the period.
struct SalesListRow {
  std::string id;
  std::string channel;
  std::optional<std::string> number;
  std::string day;
  std::optional<std::string> customer;
  std::optional<std::string> staff;
  std::optional<std::string> register_name;  // written as `register`
  std::vector<MethodAmount> methods;
  double total = 0, tax = 0, discount = 0, fees = 0, service_charge = 0;
  std::vector<TaxedFee> taxed_fees;  // empty: the key is left out
  std::vector<SalesListLine> lines;
};

// One labelled figure: a plan status, a payment method, a top customer.
struct LabelledValueRow {
  std::string key;
  std::string label;
  double value = 0;
  std::int64_t count = 0;
};

// Output tax of one rate: the sales' amounts without tax and their tax, in the business currency.
struct TaxRateRow {
  std::string key;
  std::string label;
  double rate = 0;
  double taxable = 0;
  double tax = 0;
  std::int64_t count = 0;  // sales that had a line or fee at this rate
};

// Input tax claimed by one payment of an expense or a supplier bill.
struct InputTaxRow {
  std::string id;
  std::string kind;  // "expense" or "bill"
  std::string paid_on;
  std::optional<std::string> number;
  std::optional<std::string> reference;
  std::optional<std::string> supplier;
  std::optional<std::string> supplier_tin;
  double net = 0, tax = 0, paid = 0;
};

struct TaxReport {
  std::string from;
  std::string to;
  std::optional<std::string> registered_on;
  std::vector<TaxRateRow> supplies;
  double output_tax = 0;
  std::vector<InputTaxRow> input_tax;
  double input_tax_total = 0;
  double sales_total = 0;
  double service_charge = 0;
};

// "totals": {count, gross, tax, net, discount, fees, average}
void write_sales_totals(OrderedJson& answer, const SalesTotals& totals);
// {from, to, registeredOn, supplies: [{key, label, rate, taxable, tax, count}], outputTax,
//  inputTax: [{id, kind, paidOn, number, reference, supplier, supplierTin, net, tax, paid}],
//  inputTaxTotal, salesTotal, serviceCharge}
OrderedJson write_tax_report(const TaxReport& report);
// `key`: [{key, label, count, gross, tax, net, discount, fees, average}]
void write_sales_group(OrderedJson& answer, std::string_view key, std::span<const SalesGroupRow> rows);
// "byMethod": [{key, label, count, amount}]
void write_method_totals(OrderedJson& answer, std::span<const MethodTotalRow> rows);
// "byProduct": [{key, productId, name, sku, category, quantity, gross, tax, net, count, cost,
//  costedGross, uncostedGross, uncostedBaseQuantity, uncostedLines}]
void write_product_sales(OrderedJson& answer, std::span<const ProductSalesRow> rows);
// "cancelled": {count, value}
void write_cancelled_totals(OrderedJson& answer, std::int64_t count, double value);
// "sales": [{id, channel, number, day, customer, staff, register, methods, total, tax, discount,
//  fees, serviceCharge, taxedFees?, lines}]
void write_sales_list(OrderedJson& answer, std::span<const SalesListRow> rows);
// The same member written as text straight from the rows into an object being written in `out`
// (core/json/ordered_text.hpp): the bytes the list built as a JSON value dumps to, without the
// tree a year of sales would make.
void put_sales_list_member(std::string& out, std::span<const SalesListRow> rows);
// "heatmap": the grid row by row
void write_heatmap(OrderedJson& answer, const std::vector<std::vector<double>>& grid);
// `key`: [{key, label, value, count}]
void write_key_count_rows(OrderedJson& answer, std::string_view key, std::span<const LabelledValueRow> rows);

}  // namespace pos
