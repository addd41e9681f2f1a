#include "reports/period_sales.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/documents/invoice_payments.hpp"
#include "core/json/json_pick.hpp"
#include "core/json/row_read.hpp"
#include "core/lists/country_defaults.hpp"
#include "core/reports/report_periods.hpp"
#include "core/store/rows.hpp"
#include "reports/sale_rows.hpp"

namespace pos {
namespace {

constexpr std::string_view kCreatedAtExpression = "json_extract(data, '$.created_at')";

// The till's sales and returns of the period as payment rows, read from the stored texts: a month
// of a busy till is tens of thousands of documents.
void add_till_rows(const std::vector<std::string>& texts, const ReportPeriod& period, std::vector<PeriodSale>& out) {
  using Key = SaleDocument::Key;
  static constexpr std::array<std::string_view, 1> kTypeKey = {"transaction_type"};
  const std::string credit = payment_method_label("credit");
  SaleDocument doc;
  JsonScratch scratch;
  for (const std::string& text : texts) {
    doc.read_text(text);
    const JsonField& created = doc[Key::kCreatedAt];
    if (!created.is_string()) continue;
    auto day = period_day(period, created.text);
    if (!day) continue;
    const std::string at(created.text);
    const auto sale = pos_sale_row(doc, *day, std::nullopt);
    if (!sale) continue;
    double paid = 0;
    for (const SaleRowMethod& m : sale->methods) {
      if (m.method != credit) paid += m.amount;
    }
    if (!(paid >= 0)) paid = 0;
    scratch.clear();
    std::array<JsonField, 1> type;
    pick_json_members(JsonSource::of_text(text), kTypeKey, type, scratch);
    if (type[0].is_string() && type[0].text == "return") {
      out.push_back({std::move(*day), at,
                     sale->methods.empty() ? payment_method_label(std::nullopt) : sale->methods.front().method, "pos",
                     sale->total, false});
      continue;
    }
    bool first = true;
    for (const SaleRowMethod& m : sale->methods) {
      if (m.method == credit) continue;
      out.push_back({*day, at, m.method, "pos", std::min(m.amount, paid), first});
      first = false;
    }
    // Taken wholly on credit: a sale that brought in no money yet.
    if (first) out.push_back({std::move(*day), at, credit, "pos", 0, true});
  }
}

void add_order_rows(const std::vector<std::string>& texts, const ReportPeriod& period, std::vector<PeriodSale>& out) {
  using Key = SaleDocument::Key;
  SaleDocument doc;
  for (const std::string& text : texts) {
    doc.read_text(text);
    const JsonField& created = doc[Key::kCreatedAt];
    if (!created.is_string()) continue;
    auto day = period_day(period, created.text);
    if (!day) continue;
    const std::string at(created.text);
    const auto sale = webshop_sale_row(doc, *day);
    if (!sale) continue;
    bool first = true;
    for (const SaleRowMethod& m : sale->methods) {
      out.push_back({*day, at, m.method, "storefront", m.amount, first});
      first = false;
    }
  }
}

}  // namespace

StoreResult<SalesReport> sales_report_data(Connection& c, std::string_view business_id, std::string_view start,
                                           std::string_view end) {
  const auto [low, high] = report_date_range(start, end);
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(business.error());

  SalesReportSource source;
  if (*business) {
    if (const auto zone = json_str(**business, "timezone")) source.timezone = std::string(*zone);
  }
  const std::string id(business_id);
  const std::string in_days = fmt::format("business_id = ?1 AND substr({}, 1, 10) BETWEEN ?2 AND ?3", kCreatedAtExpression);
  struct Read {
    std::string_view table;
    std::string condition;
    bool dated;
    std::vector<std::string>* into;
  };
  // Every row each read finds: a cut-off would leave sales out of the figures without a word.
  const Read reads[] = {
      {"cloud_registers", "business_id = ?1", false, &source.register_rows},
      {"cloud_register_sessions", "business_id = ?1", false, &source.session_rows},
      {"cloud_transactions", in_days, true, &source.transaction_rows},
      {"cloud_webshop_orders", in_days, true, &source.order_rows},
      {"cloud_invoices",
       "business_id = ?1 AND json_extract(data, '$.deleted_at') IS NULL AND "
       "substr(json_extract(data, '$.issue_date'), 1, 10) BETWEEN ?2 AND ?3",
       true, &source.invoice_rows},
      {"cloud_categories", "business_id = ?1", false, &source.category_rows},
      {"cloud_products", "business_id = ?1", false, &source.product_rows},
  };
  for (const Read& read : reads) {
    std::vector<std::string> params{id};
    std::string condition = read.condition;
    if (read.dated) {
      params.push_back(low);
      params.push_back(high);
      // The till sales and orders are found through their index on the stored time.
      if (read.into != &source.invoice_rows) condition += stored_day_window(kCreatedAtExpression, low, high, params);
    }
    auto texts = select_row_texts(c, read.table, condition, params, "id", kEveryRow, 0);
    if (!texts) return std::unexpected(texts.error());
    *read.into = std::move(*texts);
  }
  // The sales the returns give back, wherever their day falls, for their lines' base units.
  for (const std::string& sale_id : returned_sale_ids(source.transaction_rows)) {
    auto sale = get_row(c, "cloud_transactions", sale_id);
    if (!sale) return std::unexpected(sale.error());
    if (*sale && json_str(**sale, "business_id") == business_id) {
      source.returned_units.emplace(sale_id, sale_line_units(**sale));
    }
  }
  return build_sales_breakdown(source, start, end);
}

StoreResult<std::vector<PeriodSale>> collect_period_sales(Connection& c, std::string_view business_id,
                                                          const ReportPeriod& period) {
  std::vector<PeriodSale> out;
  {
    auto texts = select_period_row_texts(period, c, "cloud_transactions", business_id, kCreatedAtExpression);
    if (!texts) return std::unexpected(texts.error());
    add_till_rows(*texts, period, out);
  }
  {
    auto texts = select_period_row_texts(period, c, "cloud_webshop_orders", business_id, kCreatedAtExpression);
    if (!texts) return std::unexpected(texts.error());
    add_order_rows(*texts, period, out);
  }

  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(business.error());
  std::string base_currency;
  if (const auto* business_row = business->has_value() ? &**business : nullptr;
      business_row && json_str(*business_row, "currency")) {
    base_currency = std::string(*json_str(*business_row, "currency"));
  } else {
    base_currency = default_currency();
  }

  auto payments = select_period_rows(
      period, c, "cloud_invoice_payments", business_id,
      "coalesce(json_extract(data, '$.paid_at'), json_extract(data, '$.created_at'))");
  if (!payments) return std::unexpected(payments.error());
  // Each invoice is read once per collection; a missing one, or a failed read, is no invoice.
  std::unordered_map<std::string, std::optional<Json>> invoices;
  for (const Json& payment : *payments) {
    if (json_str(payment, "reversed_at")) continue;
    auto time = json_str(payment, "paid_at");
    if (!time) time = json_str(payment, "created_at");
    if (!time) continue;
    auto day = period_day(period, *time);
    if (!day) continue;
    const std::string invoice_id(json_str(payment, "invoice_id").value_or(""));
    auto found = invoices.find(invoice_id);
    if (found == invoices.end()) {
      auto invoice = get_row(c, "cloud_invoices", invoice_id);
      std::optional<Json> kept;
      // Only the business's own invoice lends its currency and rate.
      if (invoice && *invoice && json_str(**invoice, "business_id") == business_id) kept = std::move(**invoice);
      found = invoices.emplace(invoice_id, std::move(kept)).first;
    }
    const Json* invoice = found->second ? &*found->second : nullptr;
    out.push_back({std::move(*day), std::string(*time), payment_method_label(json_str(payment, "payment_method")),
                   "invoice", base_currency_amount(payment, invoice, base_currency), true});
  }
  return out;
}

}  // namespace pos
