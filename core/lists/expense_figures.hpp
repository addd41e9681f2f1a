#pragma once
// The summary figures above the expenses list and the purchasing lists. Amounts are summed in each
// document's own currency.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/lists/kept_list_pages.hpp"
#include "core/lists/month_series.hpp"
#include "core/store/store.hpp"

namespace pos {

struct ExpenseFiguresQuery {
  std::optional<std::string> from, to, today;
};

struct ExpenseFigures {
  double owed = 0;  // on expenses owing more than half a cent
  std::int64_t owed_count = 0;
  double overdue = 0;  // the part of owed due before today
  std::int64_t overdue_count = 0;
  double input_tax = 0;  // tax in proportion to the part paid, of expenses dated in from..to
  std::vector<SalesMonth> months;
  std::vector<Json> due;  // recurring expenses whose next date has come, at most 50
};

struct PurchasingFigures {
  std::int64_t open_orders = 0;
  std::int64_t live_count = 0;
  double live_value = 0;
  std::int64_t awaiting_count = 0;
  double awaiting_value = 0;
  double owed = 0;
  std::int64_t owing_count = 0;
  double overdue = 0;
  std::int64_t overdue_count = 0;
  double due_soon = 0;  // due from today to 7 days after it
  std::int64_t due_soon_count = 0;
};

// `today` must be a "%Y-%m-%d" day; otherwise the date parser's sentence (after the first query).
// Read from the expenses' kept list rows, or (for the tests that compare the two) the documents.
StoreResult<ExpenseFigures> query_expense_figures(Connection& c, std::string_view business_id, std::string_view today,
                                                  const ExpenseFiguresQuery& q,
                                                  ListRowsFrom from = ListRowsFrom::kept_rows);

// Orders (not enquiries, not of import shipments) and supplier bills; a today that is no
// "%Y-%m-%d" day fails with the date parser's sentence. The bills are read from their kept list
// rows, or the documents.
StoreResult<PurchasingFigures> query_purchasing_figures(Connection& c, std::string_view business_id,
                                                        std::string_view today,
                                                        ListRowsFrom from = ListRowsFrom::kept_rows);

}  // namespace pos
