#pragma once
// Two small lists of the books: currency rates (what one unit of a foreign currency is worth in
// the business's own) in `cloud_currency_rates`, and expense categories with the ledger account
// their expenses post to in `cloud_expense_categories`. Each save checks one entry and writes it
// through the mirror-row helpers inside the caller's transaction.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

struct CurrencyRateInput {
  std::string business_id;
  std::optional<std::string> id;  // present: change that rate
  bool is_active = true;
  std::string currency_code;
  std::optional<std::string> currency_name;
  double exchange_rate = 0;
  static const RecordReader<CurrencyRateInput>& json_reader();
};

struct ExpenseCategoryInput {
  std::string business_id;
  bool is_active = true;
  std::string name;
  std::optional<std::string> id;  // present: change that category
  std::optional<std::string> description;
  std::optional<std::string> account_code;
  static const RecordReader<ExpenseCategoryInput>& json_reader();
};

// Whether a rate of `rates` other than the input's own already has `code` (ASCII case ignored).
bool currency_rate_taken(const std::vector<Json>& rates, const CurrencyRateInput& input, std::string_view code);

// Checks and stores a rate of `input.business_id` (a new one without id, else a change of that
// one, which must belong to the business); gives the stored row. Refusals are user sentences.
StoreResult<Json> save_currency_rate_row(Tx& c, const ChangeContext& group, const CurrencyRateInput& input);

// Checks and stores a category of `input.business_id`; an active one may not share its name with
// another active category. Gives the stored row.
StoreResult<Json> save_expense_category_row(Tx& c, const ChangeContext& group,
                                            const ExpenseCategoryInput& input);

}  // namespace pos
