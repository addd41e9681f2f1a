#pragma once
// The cash book of a period: its lines, the totals in and out, and the net by payment method.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos {

struct CashBookLine {
  std::string date;
  std::string direction;  // "in" or "out"
  std::string source;
  std::string reference;
  std::string method;
  double amount = 0;
  std::optional<std::string> id;
  bool operator==(const CashBookLine&) const = default;
};

struct CashBook {
  std::vector<CashBookLine> lines;
  double total_in = 0;
  double total_out = 0;
  std::map<std::string, double> by_method;  // "in" less "out" per method key
};

// Adds the line unless it moves less than half a cent. Only a direction of exactly "in" counts
// as in; the method key folds "transfer" into "bank_transfer" and an empty method into "other",
// while the line keeps its own method text.
void add_cashbook_line(CashBook& book, CashBookLine line);

// The cash book of the days `first` to `last` ("%Y-%m-%d", both included) by the business's own
// days: the money of till sales and returns (in the business currency, each payment on the day it
// was taken), invoice payments not reversed, customer payments not allocated to invoices, expense
// payments, and supplier bill payments with their bank charges; lines ordered by their date texts,
// totals rounded to cents. Reads only; the caller holds the store lock.
StoreResult<CashBook> cashbook_lines(Connection& c, std::string_view business_id, std::string_view first,
                                     std::string_view last);

// The book's answer text: {"lines":[...],"totalIn":..,"totalOut":..,"byMethod":{...}}, the bytes the
// same record built as a JSON value would dump to.
std::string cashbook_text(const CashBook& book);
// The same of `cashbook_lines(c, business_id, first, last)`, written as its lines are read (a busy
// till's year is half a million payments), without the lines held as a CashBook's.
StoreResult<std::string> cashbook_text(Connection& c, std::string_view business_id, std::string_view first,
                                       std::string_view last);

}  // namespace pos
