/*
 * Turns finished report rows into the JSON the front end reads. Small functions in the unnamed
 * namespace map one row to one object, `list_of_rows` gathers those objects, and the public
 * writers store the result under a key of the caller's answer. Product rows and sales-list rows
 * have their money rounded to cents on the way out; the other rows are written with the figures
 * they hold. The sales list can be made in two ways, as a JSON tree or as text appended to a
 * string, and both must give the same members in the same order.
 */
#include "core/sales/sales_report_records.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/ordered_text.hpp"
#include "core/json/record_write.hpp"
#include "core/util/money.hpp"

namespace pos {

// Rounds gross and tax first and subtracts afterwards, so the net can differ by a cent from the
// row's own. With gross 10.004, tax 1.296 and net 8.708, the figures shown are 10.00, 1.30 and
// 8.70, which add up; rounding the net by itself would show 8.71.
double product_net_in_cents(double gross, double tax, double net) {
  // The outer rounding clears the binary residue that subtracting two cent amounts can leave.
  const double shown = round_money(round_money(gross) - round_money(tax));
  return std::isfinite(shown) ? shown : net;
}

namespace {

// Keeps the order of `rows`, so any sorting has to be done before the call.
template <class Row, class Write>
OrderedJson list_of_rows(std::span<const Row> rows, Write write) {
  // Starts as an explicit array because a default JSON value is null: with no rows the front end
  // still gets an empty list.
  OrderedJson list = OrderedJson::array();
  for (const Row& row : rows) list.push_back(write(row));
  return list;
}

OrderedJson sales_group_json(const SalesGroupRow& r) {
  return RecordWriter()
      .put("key", r.key)
      .put("label", r.label)
      .put("count", r.count)
      .put("gross", r.gross)
      .put("tax", r.tax)
      .put("net", r.net)
      .put("discount", r.discount)
      .put("fees", r.fees)
      .put("average", r.average)
      .take();
}

OrderedJson method_total_json(const MethodTotalRow& r) {
  return RecordWriter().put("key", r.key).put("label", r.label).put("count", r.count).put("amount", r.amount).take();
}

// The sums are rounded only here, each on its own, while both quantities keep their fractions.
// Only the net is derived from other figures, so that it agrees with the gross and tax beside it.
OrderedJson product_sales_json(const ProductSalesRow& r) {
  return RecordWriter()
      .put("key", r.key)
      .put("productId", r.product_id)
      .put("name", r.name)
      .put("sku", r.sku)
      .put("category", r.category)
      .put("quantity", r.quantity)
      .put("gross", round_money(r.gross))
      .put("tax", round_money(r.tax))
      .put("net", product_net_in_cents(r.gross, r.tax, r.net))
      .put("count", r.count)
      .put("cost", round_money(r.cost))
      .put("costedGross", round_money(r.costed_gross))
      .put("uncostedGross", round_money(r.uncosted_gross))
      .put("uncostedBaseQuantity", r.uncosted_base_quantity)
      .put("uncostedLines", r.uncosted_lines)
      .take();
}

// `sales_list_line_text` writes the same object as text: a key added, moved or rounded differently
// here has to change there too.
OrderedJson sales_list_line_json(const SalesListLine& l) {
  RecordWriter w;
  w.put("productId", l.product_id)
      .put("name", l.name)
      .put("sku", l.sku)
      .put("quantity", l.quantity)
      .put("gross", round_money(l.gross))
      .put("tax", round_money(l.tax))
      .put("taxRate", l.tax_rate);
  // The test is for presence, not for amount: a known cost of 0 is still written, as 0.
  if (l.cost) w.put("cost", round_money(*l.cost));  // a line without a cost has no key at all
  w.put("baseQuantity", l.base_quantity);
  return w.take();
}

// Paired with `sales_list_text` in the same way, down to the condition on the taxed fees.
OrderedJson sales_list_json(const SalesListRow& r) {
  RecordWriter w;
  w.put("id", r.id)
      .put("channel", r.channel)
      .put("number", r.number)
      .put("day", r.day)
      .put("customer", r.customer)
      .put("staff", r.staff)
      .put("register", r.register_name)
      .put_list("methods", r.methods,
                [](const MethodAmount& m) {
                  return RecordWriter().put("method", m.method).put("amount", round_money(m.amount)).take();
                })
      .put("total", round_money(r.total))
      .put("tax", round_money(r.tax))
      .put("discount", round_money(r.discount))
      .put("fees", round_money(r.fees))
      .put("serviceCharge", round_money(r.service_charge));
  if (!r.taxed_fees.empty()) {  // a sale without taxed fees has no key at all
    w.put_list("taxedFees", r.taxed_fees,
               [](const TaxedFee& f) {
                 return RecordWriter().put("rate", f.rate).put("net", round_money(f.net)).put("tax", round_money(f.tax)).take();
               });
  }
  w.put_list("lines", r.lines, sales_list_line_json);
  return w.take();
}

// `taxable` and `tax` go out unrounded, so a caller that wants cents must round them before
// filling the row.
OrderedJson tax_rate_json(const TaxRateRow& r) {
  return RecordWriter()
      .put("key", r.key)
      .put("label", r.label)
      .put("rate", r.rate)
      .put("taxable", r.taxable)
      .put("tax", r.tax)
      .put("count", r.count)
      .take();
}

OrderedJson input_tax_json(const InputTaxRow& r) {
  return RecordWriter()
      .put("id", r.id)
      .put("kind", r.kind)
      .put("paidOn", r.paid_on)
      .put("number", r.number)
      .put("reference", r.reference)
      .put("supplier", r.supplier)
      .put("supplierTin", r.supplier_tin)
      .put("net", r.net)
      .put("tax", r.tax)
      .put("paid", r.paid)
      .take();
}

OrderedJson labelled_value_json(const LabelledValueRow& r) {
  return RecordWriter().put("key", r.key).put("label", r.label).put("value", r.value).put("count", r.count).take();
}

}  // namespace

// Assigns the whole object, so a second call on the same answer replaces the first totals instead
// of adding to them.
void write_sales_totals(OrderedJson& answer, const SalesTotals& t) {
  answer["totals"] = RecordWriter()
                         .put("count", t.count)
                         .put("gross", t.gross)
                         .put("tax", t.tax)
                         .put("net", t.net)
                         .put("discount", t.discount)
                         .put("fees", t.fees)
                         .put("average", t.average)
                         .take();
}

// Unlike its neighbours it returns a complete object rather than adding a key to an answer. The
// totals are copied from the report, not summed from the two lists, so the caller has to keep them
// in agreement.
OrderedJson write_tax_report(const TaxReport& r) {
  return RecordWriter()
      .put("from", r.from)
      .put("to", r.to)
      .put("registeredOn", r.registered_on)
      .put_list("supplies", r.supplies, tax_rate_json)
      .put("outputTax", r.output_tax)
      .put_list("inputTax", r.input_tax, input_tax_json)
      .put("inputTaxTotal", r.input_tax_total)
      .put("salesTotal", r.sales_total)
      .put("serviceCharge", r.service_charge)
      .take();
}

// The caller names the key, which lets one row shape serve several groupings in one answer; using
// the same key twice keeps only the later list.
void write_sales_group(OrderedJson& answer, std::string_view key, std::span<const SalesGroupRow> rows) {
  answer[std::string(key)] = list_of_rows(rows, sales_group_json);
}

void write_method_totals(OrderedJson& answer, std::span<const MethodTotalRow> rows) {
  answer["byMethod"] = list_of_rows(rows, method_total_json);
}

void write_product_sales(OrderedJson& answer, std::span<const ProductSalesRow> rows) {
  answer["byProduct"] = list_of_rows(rows, product_sales_json);
}

// `value` is written as given, without rounding.
void write_cancelled_totals(OrderedJson& answer, std::int64_t count, double value) {
  answer["cancelled"] = RecordWriter().put("count", count).put("value", value).take();
}

// Holds every sale and line as a JSON tree before anything is dumped; `put_sales_list_member`
// gives the same member without that.
void write_sales_list(OrderedJson& answer, std::span<const SalesListRow> rows) {
  answer["sales"] = list_of_rows(rows, sales_list_json);
}

namespace {

// The members of `sales_list_line_json`, in its order.
void sales_list_line_text(std::string& out, const SalesListLine& l) {
  put_optional_text_member(out, "productId", l.product_id);
  put_text_member(out, "name", l.name);
  put_optional_text_member(out, "sku", l.sku);
  put_number_member(out, "quantity", l.quantity);
  // A line's share of its sale's tax is kept unrounded in the sale; the report shows it in cents.
  put_number_member(out, "gross", round_money(l.gross));
  // Rounded line by line, so the lines need not add up to the sale: a tax of 1.00 shared equally
  // by three lines shows as 0.33 each, 0.99 together.
  put_number_member(out, "tax", round_money(l.tax));
  put_optional_number_member(out, "taxRate", l.tax_rate);
  // Must skip the key in the same case as `sales_list_line_json`, or the two forms of the list
  // differ.
  if (l.cost) put_number_member(out, "cost", round_money(*l.cost));
  put_number_member(out, "baseQuantity", l.base_quantity);
}

// The members of `sales_list_json`, in its order.
void sales_list_text(std::string& out, const SalesListRow& r) {
  put_text_member(out, "id", r.id);
  put_text_member(out, "channel", r.channel);
  put_optional_text_member(out, "number", r.number);
  put_text_member(out, "day", r.day);
  put_optional_text_member(out, "customer", r.customer);
  put_optional_text_member(out, "staff", r.staff);
  put_optional_text_member(out, "register", r.register_name);
  put_object_list_member(out, "methods", r.methods, [](std::string& o, const MethodAmount& m) {
    put_text_member(o, "method", m.method);
    put_number_member(o, "amount", round_money(m.amount));
  });
  // The sale's money converted at its rate or summed from its payments: shown in cents.
  put_number_member(out, "total", round_money(r.total));
  put_number_member(out, "tax", round_money(r.tax));
  put_number_member(out, "discount", round_money(r.discount));
  put_number_member(out, "fees", round_money(r.fees));
  put_number_member(out, "serviceCharge", round_money(r.service_charge));
  // The same condition as in `sales_list_json`: an empty list leaves the key out instead of
  // writing an empty array.
  if (!r.taxed_fees.empty()) {
    put_object_list_member(out, "taxedFees", r.taxed_fees, [](std::string& o, const TaxedFee& f) {
      put_optional_number_member(o, "rate", f.rate);
      put_number_member(o, "net", round_money(f.net));
      put_number_member(o, "tax", round_money(f.tax));
    });
  }
  // The lines are appended to the same string as the sale around them, with no string of their own
  // in between.
  put_object_list_member(out, "lines", r.lines, sales_list_line_text);
}

}  // namespace

// Only appends to `out`, so what the caller has already written there stays, and the place in the
// object is wherever the caller has got to.
void put_sales_list_member(std::string& out, std::span<const SalesListRow> rows) {
  put_object_list_member(out, "sales", rows, sales_list_text);
}

// Takes the grid's shape as it is: rows of unequal length are neither padded nor refused.
void write_heatmap(OrderedJson& answer, const std::vector<std::vector<double>>& grid) {
  OrderedJson rows = OrderedJson::array();
  for (const auto& row : grid) {
    OrderedJson cells = OrderedJson::array();
    // Cells do not pass through `RecordWriter`, so the check for finite numbers is made here. The
    // null holds the cell's place: 1, NaN, 3 becomes 1, null, 3 and later columns do not shift.
    for (double v : row) cells.push_back(ordered_finite_or_null(v));
    rows.push_back(std::move(cells));
  }
  answer["heatmap"] = std::move(rows);
}

// Like `write_sales_group` with a caller's key, but each row carries one unrounded figure and its
// count.
void write_key_count_rows(OrderedJson& answer, std::string_view key, std::span<const LabelledValueRow> rows) {
  answer[std::string(key)] = list_of_rows(rows, labelled_value_json);
}

}  // namespace pos
