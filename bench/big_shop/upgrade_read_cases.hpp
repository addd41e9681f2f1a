#pragma once
// The back-office reads timed on a store of the previous release after the upgrade, while its kept
// figures are not whole (bench/big_shop/half_made_reads.cpp, today's program in the process) and
// on the previous release's program (bench/big_shop/previous_release_start.cpp with
// PREVIOUS_START_READS): the same calls, their arguments as the shell sends them. The previous
// release's shops sell over 2025, so "year" is the whole history under a period filter.
// The products are named as the previous release's store made them (tests/support/previous_release_store.hpp).
#include <string>
#include <vector>

#include "tests/support/previous_release_store.hpp"

namespace pos::bench {

struct UpgradeRead {
  std::string name;  // what the figure is printed under
  std::string cmd;
  std::string args;  // the call's argument object, as JSON
};

inline std::vector<UpgradeRead> upgrade_reads() {
  const std::string year = R"("from":"2025-01-01","to":"2025-12-31")";
  const std::string month = R"("from":"2025-11-01","to":"2025-11-30")";
  std::vector<UpgradeRead> out;
  const auto page = [&](const std::string& name, const std::string& q) {
    out.push_back({"transactions_page " + name, "transactions_page", R"({"q":{"limit":50)" + q + "}}"});
  };
  for (const char* sort : {"total_desc", "total_asc", "date_desc", "date_asc", "customer_asc", "number_desc"}) {
    const std::string s = std::string(R"(,"sort":")") + sort + "\"";
    page(std::string(sort) + " first", s);
    page(std::string(sort) + " offset_5000", s + R"(,"offset":5000)");
    page(std::string(sort) + " year_offset_5000", s + R"(,"offset":5000,)" + year);
  }
  page("month", "," + month);
  page("cash", R"(,"method":"cash")");
  page("voided", R"(,"status":"voided")");
  page("till", R"(,"source":"pos")");
  page("search_number", R"(,"search":"P-T1-00012")");
  page("search_number_year", R"(,"search":"P-T1-00012",)" + year);
  out.push_back({"sales_months", "sales_months", "{}"});
  for (const char* report : {"sales_summary", "sales_report", "cashbook", "sales_by_day", "payments_by_method", "top_products"}) {
    out.push_back({std::string(report) + " month", report, "{" + month + "}"});
    out.push_back({std::string(report) + " year", report, "{" + year + "}"});
  }
  for (const char* dashboard : {"dashboard_money", "dashboard_trading"}) {
    out.push_back({std::string(dashboard) + " year", dashboard, R"({"fromDay":"2025-01-01","toDay":"2025-12-31"})"});
  }
  out.push_back({"stock_movements_page first", "stock_movements_page", R"({"q":{"limit":50}})"});
  out.push_back({"stock_movements_page year", "stock_movements_page", R"({"q":{"limit":50,)" + year + "}}"});
  out.push_back({"stock_movements_page product", "stock_movements_page",
                 R"({"q":{"limit":50,"productId":")" + previous_release::product_id(1) + "\"}}"});
  // The change sorts, which walk the movements' change keys, over a month (its days settled by the
  // keys' days, its bounds' days read) and deep into the whole history.
  out.push_back({"stock_movements_page change_desc month", "stock_movements_page",
                 R"({"q":{"limit":50,"sort":"change_desc",)" + month + "}}"});
  out.push_back({"stock_movements_page change_asc offset_5000", "stock_movements_page",
                 R"({"q":{"limit":50,"offset":5000,"sort":"change_asc"}})"});
  out.push_back({"products_page first", "products_page", R"({"q":{"limit":50}})"});
  out.push_back({"products_page search", "products_page",
                 R"({"q":{"limit":50,"search":")" + previous_release::product_name(12) + "\"}}"});
  // Searches of one and two characters, which the index of characters and pairs answers, and of
  // a SKU's digits, which the trigrams do.
  out.push_back({"products_page search_one", "products_page", R"({"q":{"limit":50,"search":"7"}})"});
  out.push_back({"products_page search_two", "products_page", R"({"q":{"limit":50,"search":"ea"}})"});
  out.push_back({"products_page search_sku", "products_page", R"({"q":{"limit":50,"search":"0012"}})"});
  // The product list's sorts (a deep page of each: the descending ones walk their ascending twin's
  // index) and filters, and the catalogue summary (its months from the products' creation times).
  for (const char* sort : {"name_desc", "updated_desc", "created_desc", "created_asc", "price_asc", "price_desc",
                           "stock_asc", "stock_desc"}) {
    out.push_back({std::string("products_page ") + sort + " offset_5000", "products_page",
                   std::string(R"({"q":{"limit":50,"offset":5000,"sort":")") + sort + "\"}}"});
  }
  out.push_back({"products_page low_stock", "products_page", R"({"q":{"limit":50,"stock":"low"}})"});
  out.push_back({"products_page main_by_price", "products_page",
                 R"({"q":{"limit":50,"type":"main","sort":"price_desc"}})"});
  // The filters that read a product's id as its text (a photo waiting for its upload is looked up
  // by it), and the stock reconciliation, which gives every tracked product's id.
  out.push_back({"products_page photo_missing", "products_page", R"({"q":{"limit":50,"photo":"missing"}})"});
  out.push_back({"products_page of_ids", "products_page",
                 R"({"q":{"limit":50,"ids":[")" + previous_release::product_id(1) + "\",\"" +
                     previous_release::product_id(12) + "\",\"" + previous_release::product_id(5000) + "\"]}}"});
  out.push_back({"catalogue_summary", "catalogue_summary", "{}"});
  out.push_back({"stock_reconciliation", "stock_reconciliation", "{}"});
  return out;
}

}  // namespace pos::bench
