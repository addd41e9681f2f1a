#include "reports/product_buyers.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/reports/report_periods.hpp"
#include "core/reports/text_case.hpp"
#include "core/store/rows.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "reports/sale_rows.hpp"

namespace pos {
namespace {

struct BuyerSale {
  SaleRow row;
  std::optional<std::string> customer_id;
};

// A buyer's customer id: the sale's trimmed `customer_id` text when it is not blank.
std::optional<std::string> buyer_customer_id(const Json& document) {
  const auto id = json_str(document, "customer_id");
  if (!id) return std::nullopt;
  const auto trimmed = trim_ws(*id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

StoreResult<ProductSales> product_sales_history(Connection& c, std::string_view business_id,
                                                std::string_view product_id, std::size_t limit) {
  const auto zone_name = business_tz(c, business_id);
  const auto zone = zone_name ? std::optional<std::string_view>(*zone_name) : std::nullopt;
  const std::string mentions = "business_id = ?1 AND instr(json_extract(data, '$.items'), ?2) > 0";
  const std::vector<std::string> params{std::string(business_id), std::string(product_id)};

  std::vector<BuyerSale> collected;
  for (const std::string_view table : {std::string_view("cloud_transactions"), std::string_view("cloud_webshop_orders")}) {
    auto rows = select_rows(c, table, mentions, params, "id", kEveryRow, 0);
    if (!rows) return std::unexpected(rows.error());
    for (const Json& doc : *rows) {
      const auto created = json_str(doc, "created_at");
      if (!created) continue;
      auto day = report_local_date(*created, zone);
      if (!day) continue;
      auto row = table == "cloud_transactions" ? pos_sale_row(doc, std::move(*day), std::nullopt)
                                               : webshop_sale_row(doc, std::move(*day));
      if (row) collected.push_back({std::move(*row), buyer_customer_id(doc)});
    }
  }
  auto invoices = select_rows(c, "cloud_invoices", mentions + " AND json_extract(data, '$.deleted_at') IS NULL",
                              params, "id", kEveryRow, 0);
  if (!invoices) return std::unexpected(invoices.error());
  for (const Json& doc : *invoices) {
    auto row = invoice_sale_row(doc);
    if (!row) continue;
    if (const auto issued = json_str(doc, "issue_date")) {
      if (auto day = report_local_date(*issued, zone)) row->day = std::move(*day);
    }
    collected.push_back({std::move(*row), buyer_customer_id(doc)});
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
