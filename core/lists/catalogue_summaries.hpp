#pragma once
// The figures above the customers and products lists, and the feature values the catalogue uses.
// A record's month is that of its creation time in the business's zone.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/lists/kept_list_pages.hpp"
#include "core/lists/month_series.hpp"
#include "core/store/store.hpp"

namespace pos {

struct CustomerSummary {
  std::int64_t total = 0;
  std::int64_t businesses = 0;  // "type" exactly "business"
  double owed = 0;              // over the customers owing more than half a cent, rounded to cents
  std::int64_t owing = 0;
  std::vector<SalesMonth> months;  // six, oldest first: customers created in each
};

struct CatalogueSummary {
  std::int64_t total = 0;     // products not deleted, variants included
  std::int64_t tracking = 0;  // "track_stock" is JSON true
  double stock_value = 0;     // tracked: max(stock, 0) × cost, rounded to cents
  std::vector<SalesMonth> months;
};

// Feature key → its distinct values, both in byte order.
using ProductFieldValues = std::map<std::string, std::vector<std::string>>;

// `today` ("%Y-%m-%d", in `zone`) names the last of the six months; another text fails with the
// date parser's sentence.
StoreResult<CustomerSummary> query_customer_summary(Connection& c, std::string_view business_id,
                                                    std::string_view today, std::optional<std::string_view> zone);
// Read from the products' kept list rows, or (for the tests that compare the two) their documents.
StoreResult<CatalogueSummary> query_catalogue_summary(Connection& c, std::string_view business_id,
                                                      std::string_view today, std::optional<std::string_view> zone,
                                                      ListRowsFrom from = ListRowsFrom::kept_rows);

// Its stock value is summed in SQL by pos_stock_value, a function of the store's own
// (core/store/sql_functions.hpp), which every connection carries.

// Every trimmed, non-blank text key of the products' "features" arrays with its trimmed non-empty
// values (at most 20000 pairs read). Deleted products count too.
StoreResult<ProductFieldValues> query_product_field_values(Connection& c, std::string_view business_id);

}  // namespace pos
