#include "reports/product_buyers.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/ordered_text.hpp"
#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/sale_fact_products.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_rows.hpp"
#include "core/lists/analytics_period.hpp"
#include "core/store/rows.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

// A sale with a line of the product, its texts pointing into the kept facts read.
struct ProductBuyerSale {
  std::string_view id;
  std::string_view channel;
  std::optional<std::string_view> number;
  std::string day;
  std::optional<std::string_view> customer;
  double quantity = 0;
  double gross = 0;
};

std::optional<std::string> product_buyer_text(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

StoreResult<ProductSales> product_sales_history(Connection& c, std::string_view business_id,
                                                std::string_view product_id, std::size_t limit,
                                                ProductSalesFrom from) {
  const auto zone_name = business_tz(c, business_id);
  LocalTimes local(find_zone(zone_name ? std::optional<std::string_view>(*zone_name) : std::nullopt));

  // The till sales, then the orders, then the invoices, each in id order; a till sale or an order
  // files under the local day of its time, an invoice under its issue day. Each sale is read as a
  // view of the product's part of its facts (nothing copied but its day).
  ProductSales out;
  std::array<KeptFacts, 3> parts_read;
  std::vector<ProductBuyerSale> sales;
  std::unordered_map<std::string, std::size_t> buyer_places;
  std::string key;
  std::size_t table_at = 0;
  for (const SaleFactTable table : {SaleFactTable::till, SaleFactTable::webshop, SaleFactTable::invoice}) {
    auto parts = from == ProductSalesFrom::kept_parts ? read_product_sales(c, table, business_id, product_id)
                                                      : read_sale_facts_of_product(c, table, business_id, product_id);
    if (!parts) return std::unexpected(parts.error());
    KeptFacts& kept = parts_read[table_at++] = std::move(*parts);
    for (const KeptFacts::Entry& entry : kept.entries()) {
      const auto part = from == ProductSalesFrom::kept_parts ? view_product_sale(entry.facts, entry.at, entry.id)
                                                             : product_sale_of(entry.facts, product_id, entry.id);
      if (!part || (!part->at && table != SaleFactTable::invoice)) continue;
      const double quantity = part->quantity, gross = part->gross;
      ProductBuyerSale sale{part->id, part->channel, part->number,
                            std::string(part->at ? local.at(*part->at).date : part->day), part->customer, quantity,
                            gross};
      out.quantity += quantity;
      out.revenue += gross;
      out.sales += 1;

      const std::string_view name = sale.customer.value_or("Walk-in");
      if (part->customer_id) {
        key.assign(part->customer_id->text());
      } else {
        key = "name:" + lower_text(name);
      }
      auto place = buyer_places.find(key);
      if (place == buyer_places.end()) {
        place = buyer_places.emplace(key, out.buyers.size()).first;
        std::optional<std::string> id;
        if (part->customer_id) id.emplace(part->customer_id->text());
        out.buyers.push_back(ProductBuyer{std::move(id), std::string(name)});
      }
      ProductBuyer& buyer = out.buyers[place->second];
      buyer.quantity += quantity;
      buyer.revenue += gross;
      buyer.times += 1;
      if (sale.day > buyer.last_day) buyer.last_day = sale.day;
      sales.push_back(std::move(sale));
    }
  }

  out.revenue = round_money(out.revenue);
  for (ProductBuyer& buyer : out.buyers) buyer.revenue = round_money(buyer.revenue);
  std::ranges::stable_sort(out.buyers, [](const ProductBuyer& a, const ProductBuyer& b) {
    if (a.revenue != b.revenue) return a.revenue > b.revenue;
    return a.last_day > b.last_day;
  });
  // The latest days first, a day's sales in the order read (a stable sort's), only the first
  // `limit` of them put in order and copied.
  std::vector<std::uint32_t> order(sales.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  const std::size_t kept = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) {
                      if (sales[a].day != sales[b].day) return sales[a].day > sales[b].day;
                      return a < b;
                    });
  out.recent.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const ProductBuyerSale& sale = sales[order[i]];
    out.recent.push_back(ProductSaleLine{std::string(sale.id), std::string(sale.channel), product_buyer_text(sale.number),
                                         sale.day, product_buyer_text(sale.customer), sale.quantity,
                                         round_money(sale.gross)});
  }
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

std::string product_sales_history_text(const ProductSales& sales) {
  std::string out;
  out.reserve(96 + sales.buyers.size() * 120 + sales.recent.size() * 160);
  const auto integer = [&out](std::string_view key, std::int64_t value) {
    put_member_key(out, key);
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  };
  out += '{';
  put_number_member(out, "quantity", sales.quantity);
  put_number_member(out, "revenue", sales.revenue);
  integer("sales", sales.sales);
  put_object_list_member(out, "buyers", sales.buyers, [&](std::string&, const ProductBuyer& b) {
    put_optional_text_member(out, "customerId", b.customer_id);
    put_text_member(out, "name", b.name);
    put_number_member(out, "quantity", b.quantity);
    put_number_member(out, "revenue", b.revenue);
    integer("times", b.times);
    put_text_member(out, "lastDay", b.last_day);
  });
  put_object_list_member(out, "recent", sales.recent, [&](std::string&, const ProductSaleLine& l) {
    put_text_member(out, "id", l.id);
    put_text_member(out, "channel", l.channel);
    put_optional_text_member(out, "number", l.number);
    put_text_member(out, "day", l.day);
    put_optional_text_member(out, "customer", l.customer);
    put_number_member(out, "quantity", l.quantity);
    put_number_member(out, "gross", l.gross);
  });
  out += '}';
  return out;
}

}  // namespace pos
