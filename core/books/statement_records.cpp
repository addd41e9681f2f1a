/*
 * Turns statements and ledger report records into JSON, and reads statements back. One set of
 * templates builds both forms: functions that append to a string use the ordered type, those that
 * return a value use the plain one. Functions that write a key add to an object the caller has
 * opened and must close, while write_statement_data and write_supplier_statement_data append a
 * whole object. The readers go through one table per record, and the statement tables pass their
 * nested lines and ageing to the same public readers a caller can use. Key names must agree
 * between writers and tables, or a written value is not found again.
 */
#include "core/books/statement_records.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/json/record.hpp"

namespace pos {
namespace {

// One key list per record serves both forms: `OrderedJson` for answer text in the written order,
// `Json` for the value the paper reads back.
template <class J>
J statement_number(double value) {
  // JSON has no infinity or NaN. The dump would print null for them anyway, but the value form
  // would still hold the bad number, so it is replaced here for both.
  return std::isfinite(value) ? J(value) : J(nullptr);
}

template <class J>
J statement_text_or_null(const std::optional<std::string>& text) {
  // An absent text still gets its key, with null, so the set of keys does not vary from record to
  // record.
  return text ? J(*text) : J(nullptr);
}

template <class J>
J statement_line_json(const StatementDataLine& line) {
  // `id` and `sale` are written but are not in statement_line_table, so a line that is written and
  // read back loses them.
  J out = J::object();
  out["date"] = line.date;
  out["reference"] = line.reference;
  out["kind"] = line.kind;
  out["dueDate"] = statement_text_or_null<J>(line.due_date);
  out["amount"] = statement_number<J>(line.amount);
  out["paid"] = statement_number<J>(line.paid);
  out["balance"] = statement_number<J>(line.balance);
  out["id"] = statement_text_or_null<J>(line.id);
  out["sale"] = line.sale;
  return out;
}

template <class J>
J statement_lines_json(std::span<const StatementDataLine> lines) {
  J out = J::array();
  // The JSON class has no reserve of its own, so this reaches the array inside it. get_ref throws
  // if the value is not an array, so `out` must already be one. The word `template` is needed
  // because J is a template parameter.
  out.template get_ref<typename J::array_t&>().reserve(lines.size());
  for (const auto& line : lines) out.push_back(statement_line_json<J>(line));
  return out;
}

template <class J>
J statement_ageing_json(const StatementAgeing& ageing) {
  J out = J::object();
  out["current"] = statement_number<J>(ageing.current);
  out["d1_30"] = statement_number<J>(ageing.d1_30);
  out["d31_60"] = statement_number<J>(ageing.d31_60);
  out["d61_90"] = statement_number<J>(ageing.d61_90);
  out["d90Plus"] = statement_number<J>(ageing.d90_plus);
  return out;
}

template <class J>
J statement_data_json(const StatementData& data) {
  // `baseCurrency`, `rate` and `invoicesDue` have no entry in statement_data_table, so
  // read_statement_data does not bring them back.
  J out = J::object();
  // The customer is held as a Json value, so this converts it when J is the ordered type.
  out["customer"] = J(data.customer);
  out["date"] = data.date;
  out["currency"] = data.currency;
  out["baseCurrency"] = data.base_currency;
  // Null stands for two cases, no rate and a rate that is not finite.
  out["rate"] = data.rate ? statement_number<J>(*data.rate) : J(nullptr);
  out["from"] = statement_text_or_null<J>(data.from);
  out["to"] = statement_text_or_null<J>(data.to);
  out["openingBalance"] = statement_number<J>(data.opening_balance);
  out["closingBalance"] = statement_number<J>(data.closing_balance);
  out["lines"] = statement_lines_json<J>(data.lines);
  out["ageing"] = statement_ageing_json<J>(data.ageing);
  out["invoicesDue"] = statement_number<J>(data.invoices_due);
  out["tillBalance"] = statement_number<J>(data.till_balance);
  out["amountDue"] = statement_number<J>(data.amount_due);
  return out;
}

template <class J>
J supplier_statement_json(const SupplierStatementData& data) {
  // Unlike the customer's statement, all the keys written here are also in the reader's table,
  // supplier_statement_table.
  J out = J::object();
  out["supplier"] = J(data.supplier);
  out["date"] = data.date;
  out["currency"] = data.currency;
  out["lines"] = statement_lines_json<J>(data.lines);
  out["ageing"] = statement_ageing_json<J>(data.ageing);
  out["amountDue"] = statement_number<J>(data.amount_due);
  out["from"] = statement_text_or_null<J>(data.from);
  out["to"] = statement_text_or_null<J>(data.to);
  out["credit"] = statement_number<J>(data.credit);
  return out;
}

// Starts `key` in the answer object being written into `out`.
template <class Range, class Write>
void write_answer_list(std::string& out, std::string_view key, const Range& items, Write write) {
  // The list is built before the key goes out, so `out` is untouched if `write` throws. No items
  // give the key with "[]".
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) list.push_back(write(item));
  open_answer_key(out, key);
  out += dump_json(list);
}

// --- readers of the paper's copy ---

const RecordReader<StatementDataLine>& statement_line_table() {
  // Absent keys give empty text or zero instead of an error, except `dueDate`, which stays absent.
  // An empty object therefore reads as a blank line.
  static const auto reader = RecordReader<StatementDataLine>("StatementDataLine")
                                 .with_default("date", &StatementDataLine::date, std::string())
                                 .with_default("reference", &StatementDataLine::reference, std::string())
                                 .with_default("kind", &StatementDataLine::kind, std::string())
                                 .optional("dueDate", &StatementDataLine::due_date)
                                 .with_default("amount", &StatementDataLine::amount, 0.0)
                                 .with_default("paid", &StatementDataLine::paid, 0.0)
                                 .with_default("balance", &StatementDataLine::balance, 0.0);
  return reader;
}

const RecordReader<StatementAgeing>& statement_ageing_table() {
  static const auto reader = RecordReader<StatementAgeing>("StatementAgeing")
                                 .with_default("current", &StatementAgeing::current, 0.0)
                                 .with_default("d1_30", &StatementAgeing::d1_30, 0.0)
                                 .with_default("d31_60", &StatementAgeing::d31_60, 0.0)
                                 .with_default("d61_90", &StatementAgeing::d61_90, 0.0)
                                 .with_default("d90Plus", &StatementAgeing::d90_plus, 0.0);
  return reader;
}

// This and the two functions after it fit the public one-argument readers to the shape a table
// field needs; the context is not used.
std::expected<std::vector<StatementDataLine>, JsonError> read_lines_field(const Json& value, const ReadContext&) {
  return read_statement_lines(value);
}
std::expected<StatementAgeing, JsonError> read_ageing_field(const Json& value, const ReadContext&) {
  return read_statement_ageing(value);
}
std::expected<Json, JsonError> read_map_field(const Json& value, const ReadContext&) { return read_json_map(value); }

// The lines and the ageing go through the adapters above, so inside a statement they are read by
// the same rules as on their own.
const RecordReader<StatementData>& statement_data_table() {
  static const auto reader =
      RecordReader<StatementData>("StatementData")
          .with_default("customer", &StatementData::customer, Json::object(), read_map_field)
          .with_default("date", &StatementData::date, std::string())
          .with_default("currency", &StatementData::currency, std::string())
          .optional("from", &StatementData::from)
          .optional("to", &StatementData::to)
          .with_default("openingBalance", &StatementData::opening_balance, 0.0)
          .with_default("closingBalance", &StatementData::closing_balance, 0.0)
          .with_default("lines", &StatementData::lines, {}, read_lines_field)
          .with_default("ageing", &StatementData::ageing, StatementAgeing{}, read_ageing_field)
          .with_default("tillBalance", &StatementData::till_balance, 0.0)
          .with_default("amountDue", &StatementData::amount_due, 0.0);
  return reader;
}

const RecordReader<SupplierStatementData>& supplier_statement_table() {
  static const auto reader =
      RecordReader<SupplierStatementData>("SupplierStatementData")
          .with_default("supplier", &SupplierStatementData::supplier, Json::object(), read_map_field)
          .with_default("date", &SupplierStatementData::date, std::string())
          .with_default("currency", &SupplierStatementData::currency, std::string())
          .with_default("lines", &SupplierStatementData::lines, {}, read_lines_field)
          .with_default("ageing", &SupplierStatementData::ageing, StatementAgeing{}, read_ageing_field)
          .with_default("amountDue", &SupplierStatementData::amount_due, 0.0)
          .optional("from", &SupplierStatementData::from)
          .optional("to", &SupplierStatementData::to)
          .with_default("credit", &SupplierStatementData::credit, 0.0);
  return reader;
}

}  // namespace

// --- answer text ---

void open_answer_key(std::string& out, std::string_view key) {
  // The last character alone decides the comma. After "{" the key "lines" gives {"lines": and
  // after a finished value the key "ageing" gives ,"ageing": instead. The caller must therefore
  // complete one value before opening the next key.
  if (!out.empty() && out.back() != '{') out += ',';
  out += json_string_literal(key);
  out += ':';
}

// With {"a":1 in `out`, the key "b" and 2.5 it leaves {"a":1,"b":2.5 with the closing brace still
// to come.
void write_answer_number(std::string& out, std::string_view key, double value) {
  open_answer_key(out, key);
  out += dump_json(statement_number<OrderedJson>(value));
}

// No key and no comma are written: to place the statement inside another object, call
// open_answer_key first.
void write_statement_data(std::string& out, const StatementData& data) {
  out += dump_json(statement_data_json<OrderedJson>(data));
}

void write_supplier_statement_data(std::string& out, const SupplierStatementData& data) {
  out += dump_json(supplier_statement_json<OrderedJson>(data));
}

// The key is fixed, so a second call for the same object would repeat "lines" in it.
void write_statement_lines(std::string& out, std::span<const StatementDataLine> lines) {
  open_answer_key(out, "lines");
  out += dump_json(statement_lines_json<OrderedJson>(lines));
}

void write_statement_ageing(std::string& out, const StatementAgeing& ageing) {
  open_answer_key(out, "ageing");
  out += dump_json(statement_ageing_json<OrderedJson>(ageing));
}

// The months keep the order of the span; nothing is sorted or filled in here.
void write_month_totals(std::string& out, std::span<const MonthTotal> months) {
  write_answer_list(out, "months", months, [](const MonthTotal& m) {
    OrderedJson o = OrderedJson::object();
    o["month"] = m.month;
    o["total"] = statement_number<OrderedJson>(m.total);
    return o;
  });
}

// The key is the caller's, so one answer can hold several such lists under different names.
void write_account_amounts(std::string& out, std::string_view key, std::span<const AccountAmount> accounts) {
  write_answer_list(out, key, accounts, [](const AccountAmount& a) {
    OrderedJson o = OrderedJson::object();
    o["accountId"] = a.account_id;
    o["code"] = a.code;
    o["name"] = a.name;
    o["amount"] = statement_number<OrderedJson>(a.amount);
    return o;
  });
}

// The line's `id` goes out as "accountId", the key write_account_amounts uses as well.
void write_trial_balance(std::string& out, std::span<const TrialBalanceLine> lines) {
  write_answer_list(out, "trial", lines, [](const TrialBalanceLine& l) {
    OrderedJson o = OrderedJson::object();
    o["accountId"] = l.id;
    o["code"] = l.code;
    o["name"] = l.name;
    o["accountType"] = l.account_type;
    o["debit"] = statement_number<OrderedJson>(l.debit);
    o["credit"] = statement_number<OrderedJson>(l.credit);
    return o;
  });
}

// --- the printing path ---

Json write_statement_value(const StatementData& data) { return statement_data_json<Json>(data); }

Json write_supplier_statement_value(const SupplierStatementData& data) { return supplier_statement_json<Json>(data); }

// Builds the same object as an element of a statement's "lines", for a caller that holds a single
// line.
Json write_statement_data_line(const StatementDataLine& line) { return statement_line_json<Json>(line); }

Json write_statement_ageing_pdf(const StatementAgeing& ageing) { return statement_ageing_json<Json>(ageing); }

std::expected<StatementData, JsonError> read_statement_data(const Json& value) {
  return object_form_only(statement_data_table())(value, {});
}

std::expected<SupplierStatementData, JsonError> read_supplier_statement_data(const Json& value) {
  return object_form_only(supplier_statement_table())(value, {});
}

// The list reader is made once, on the first call, around the table for one line, which is itself
// kept for the life of the program.
std::expected<std::vector<StatementDataLine>, JsonError> read_statement_lines(const Json& value) {
  static const auto read = list_of<StatementDataLine>(object_form_only(statement_line_table()));
  return read(value, {});
}

std::expected<StatementAgeing, JsonError> read_statement_ageing(const Json& value) {
  return object_form_only(statement_ageing_table())(value, {});
}

// Copies the object whole and looks at none of its keys, so what a customer or supplier holds is
// not checked here. An array, a text or null is an error.
std::expected<Json, JsonError> read_json_map(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  return value;
}

}  // namespace pos
