#pragma once
// The cash book of a period: its lines, the totals in and out, and the net by payment method.
#include <map>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace pos
