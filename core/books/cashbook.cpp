#include "core/books/cashbook.hpp"

#include <cmath>

namespace pos {

void add_cashbook_line(CashBook& book, CashBookLine line) {
  if (std::abs(line.amount) < 0.005) return;
  std::string key = line.method.empty()                                              ? std::string("other")
                    : (line.method == "bank_transfer" || line.method == "transfer") ? std::string("bank_transfer")
                                                                                      : line.method;
  const bool in = line.direction == "in";
  book.by_method[key] += in ? line.amount : -line.amount;
  (in ? book.total_in : book.total_out) += line.amount;
  book.lines.push_back(std::move(line));
}

}  // namespace pos
