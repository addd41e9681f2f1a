#include "reports/product_buyers.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/reports/report_periods.hpp"
#include "core/reports/sale_fact_products.hpp"
#include "core/reports/sale_fact_store.hpp"
#include "core/reports/text_case.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/reports/sale_rows.hpp"

namespace pos {
namespace {

struct BuyerSale {
  SaleRow row;
  std::optional<std::string> customer_id;
};

}  // namespace

StoreResult<ProductSales> product_sales_history(Connection& c, std::string_view business_id,
                                                std::string_view product_id, std::size_t limit) {
  const auto zone_name = business_tz(c, business_id);
  LocalTimes local(find_zone(zone_name ? std::optional<std::string_view>(*zone_name) : std::nullopt));

  // The till sales, then the orders, then the invoices, each in id order; a till sale or an order
  // files under the local day of its time, an invoice under its issue day.
  std::vector<BuyerSale> collected;
  SaleRowView view;
  for (const SaleFactTable table : {SaleFactTable::till, SaleFactTable::webshop, SaleFactTable::invoice}) {
    auto facts = read_sale_facts_of_product(c, table, business_id, product_id);
    if (!facts) return std::unexpected(facts.error());
    for (const KeptFacts::Entry& entry : facts->entries()) {
      const SaleFactView fact = view_sale_fact(entry.facts);
      if (!fact.has_row || (!fact.at && table != SaleFactTable::invoice)) continue;
      if (!read_sale_fact_row(fact.row, view)) continue;
      if (fact.at) view.day = local.at(*fact.at).date;
      collected.push_back({sale_row_of(view), fact.customer_id ? std::optional<std::string>(*fact.customer_id)
                                                               : std::nullopt});
    }
  }

  ProductSales out;
  std::unordered_map<std::string, std::size_t> buyer_places;
  for (BuyerSale& sale : collected) {
    double quantity = 0, gross = 0;
    for (const SaleRowLine& line : sale.row.lines) {
      if (line.product_id != product_id) continue;
      quantity += line.quantity;
      gross += line.gross;
    }
    if (quantity == 0 && gross == 0) continue;
    out.quantity += quantity;
    out.revenue += gross;
    out.sales += 1;

    const std::string name = sale.row.customer.value_or("Walk-in");
    std::string key = sale.customer_id ? *sale.customer_id : "name:" + lower_text(name);
    auto [place, made] = buyer_places.try_emplace(std::move(key), out.buyers.size());
    if (made) out.buyers.push_back(ProductBuyer{sale.customer_id, name});
    ProductBuyer& buyer = out.buyers[place->second];
    buyer.quantity += quantity;
    buyer.revenue += gross;
    buyer.times += 1;
    if (sale.row.day > buyer.last_day) buyer.last_day = sale.row.day;

    out.recent.push_back(ProductSaleLine{sale.row.id, sale.row.channel, sale.row.number, sale.row.day,
                                         sale.row.customer, quantity, gross});
  }

  out.revenue = round_money(out.revenue);
  for (ProductBuyer& buyer : out.buyers) buyer.revenue = round_money(buyer.revenue);
  std::ranges::stable_sort(out.buyers, [](const ProductBuyer& a, const ProductBuyer& b) {
    if (a.revenue != b.revenue) return a.revenue > b.revenue;
    return a.last_day > b.last_day;
  });
  std::ranges::stable_sort(out.recent, [](const ProductSaleLine& a, const ProductSaleLine& b) { return a.day > b.day; });
  if (out.recent.size() > limit) out.recent.resize(limit);
  for (ProductSaleLine& line : out.recent) line.gross = round_money(line.gross);
  return out;
}

OrderedJson write_product_sales_history(const ProductSales& sales) {
  return RecordWriter()
      .put("quantity", sales.quantity)
      .put("revenue", sales.revenue)
      .put("sales", sales.sales)
      .put_list("buyers", sales.buyers,
                [](const ProductBuyer& b) {
                  return RecordWriter()
                      .put("customerId", b.customer_id)
                      .put("name", b.name)
                      .put("quantity", b.quantity)
                      .put("revenue", b.revenue)
                      .put("times", b.times)
                      .put("lastDay", b.last_day)
                      .take();
                })
      .put_list("recent", sales.recent,
                [](const ProductSaleLine& l) {
                  return RecordWriter()
                      .put("id", l.id)
                      .put("channel", l.channel)
                      .put("number", l.number)
                      .put("day", l.day)
                      .put("customer", l.customer)
                      .put("quantity", l.quantity)
                      .put("gross", l.gross)
                      .take();
                })
      .take();
}

}  // namespace pos
