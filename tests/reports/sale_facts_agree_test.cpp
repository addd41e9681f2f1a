// The sales reports, the GST report's sales and the trading dashboard read facts kept beside the
// till sales, web-shop orders and invoices by triggers. Whatever writes the documents, their
// answers stay the ones a plain recomputation from the documents gives: checked over random
// sales with returns (written before and after the sales they give back, whose lines change
// later), voids, later payments, foreign currency, discounts, cancelled and deleted rows, sales
// from the web shop and invoices in the till's table, and times on both sides of the business's
// local midnight (a zone half an hour off the UTC hours); after local writes, pulls and deletions,
// when the store opens with facts made by another version, and after the mirrors were emptied
// and pulled again as a rebuild does.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <iterator>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <date/date.h>
#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/json/json_pick.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/packed_ids.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_figures.hpp"
#include "core/kept/sale_fact_products.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sale_rows.hpp"
#include "core/lists/report_period.hpp"
#include "core/lists/trading_dashboard.hpp"
#include "core/sales/returned_quantities.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/time/report_periods.hpp"
#include "core/time/zones.hpp"
#include "core/util/clock.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "reports/period_figures.hpp"
#include "reports/period_sales.hpp"
#include "reports/product_buyers.hpp"
#include "reports/sales_breakdown.hpp"
#include "tests/support/document_ids.hpp"
#include "reports/sales_list_text.hpp"
#include "reports/tax_payments.hpp"
#include "reports/tax_report.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

constexpr std::string_view kShop = "b1";
constexpr std::string_view kOther = "b2";
constexpr std::string_view kZone = "Asia/Kolkata";  // +05:30: local midnight is 18:30 UTC
// Ids as the program makes them, which the facts keep in their 16 bytes.
constexpr std::string_view kMadeSession = "5a1e0007-0000-4000-8000-0000000000a1";
constexpr std::string_view kMadeCustomer = "5a1e0005-0000-4000-8000-00000000001f";
// A product of no document named by an id of the canonical form, which the facts' products keep
// packed.
constexpr const char* kPackedProduct = "6a0e0c2d-1f3b-4a5c-8d9e-0f1a2b3c4d5e";

constexpr std::array<const char*, 4> kMirrors = {"cloud_transactions", "cloud_webshop_orders", "cloud_invoices",
                                                 "cloud_invoice_payments"};

// The periods asked: a local day, days across two midnights, a month, a quarter, everything.
constexpr std::array<std::pair<const char*, const char*>, 5> kPeriods = {{{"2026-03-01", "2026-03-01"},
                                                                          {"2026-02-28", "2026-03-02"},
                                                                          {"2026-03-01", "2026-03-31"},
                                                                          {"2026-01-01", "2026-03-31"},
                                                                          {"0000", "9999"}}};

class KeptSaleFacts : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", kShop}, {"name", "Reef Mart"}, {"timezone", kZone}, {"currency", "INR"}});
    put("businesses", {{"id", kOther}, {"name", "Elsewhere"}});
    put("cloud_registers", {{"id", "r1"}, {"business_id", kShop}, {"name", "Front"}, {"location", "Door"}});
    put("cloud_register_sessions", {{"id", "s1"}, {"business_id", kShop}, {"register_id", "r1"}});
    put("cloud_register_sessions", {{"id", "s2"}, {"business_id", kShop}, {"register_id", "gone"}});
    put("cloud_register_sessions", {{"id", kMadeSession}, {"business_id", kShop}, {"register_id", "r1"}});
    put("cloud_categories", {{"id", "k1"}, {"business_id", kShop}, {"name", "Drinks"}});
    put("cloud_categories", {{"id", "k2"}, {"business_id", kShop}, {"name", " Food "}});
    put("cloud_products", {{"id", "p1"}, {"business_id", kShop}, {"name", "Tea"}, {"category_id", "k1"}});
    put("cloud_products", {{"id", "p2"}, {"business_id", kShop}, {"name", "Cake"}, {"category_id", "k2"}});
    put("cloud_products", {{"id", "p3"}, {"business_id", kShop}, {"name", "Rice"}, {"category_id", "k9"}});
    put("cloud_products", {{"id", "p4"}, {"business_id", kShop}, {"name", "Soap"}});
  }

  void put(std::string_view table, const Json& doc) { UNWRAP(upsert_row(conn(), table, doc)); }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }
  double cents(int low, int high) { return (low + pick(high - low)) / 100.0; }

  // A stored time near one of the local midnights the periods cut at, now and then in another
  // form, as a bare day, or missing.
  Json random_time() {
    static constexpr const char* kMidnights[] = {"2026-02-28T18:30:00", "2026-03-01T18:30:00", "2026-03-31T18:30:00",
                                                 "2025-12-31T18:30:00", "2026-02-27T18:30:00"};
    const int form = pick(40);
    if (form == 0) return nullptr;
    if (form == 1) return "2026-03-01";
    const auto base = parse_rfc3339(std::string(kMidnights[pick(5)]) + "Z");
    const auto at = date::floor<std::chrono::seconds>(*base + std::chrono::seconds(pick(6 * 3600) - 3 * 3600));
    if (form < 6) return date::format("%Y-%m-%dT%H:%M:%S+05:30", at + std::chrono::minutes(330));
    if (form < 20) return date::format("%Y-%m-%dT%H:%M:%SZ", at);
    return date::format("%Y-%m-%dT%H:%M:%S.000000+00:00", at);
  }

  Json random_items(bool back) {
    static constexpr const char* kProducts[] = {"p1", "p2", "p3", "p4", kPackedProduct};
    Json items = Json::array();
    const int lines = 1 + pick(3);
    for (int i = 0; i < lines; ++i) {
      const int q = 1 + pick(4);
      const double price = cents(50, 5000);
      Json line = {{"product_id", kProducts[pick(5)]}, {"name", fmt::format("Line {}", pick(9))},
                   {"quantity", back ? -q : q}, {"price", price}, {"total", (back ? -q : q) * price}};
      if (pick(3) == 0) {
        line["tax_rate"] = pick(2) == 0 ? 8 : 15;
        line["tax_amount"] = std::round(q * price * 8) / 100;
      }
      if (pick(3) == 0) line["cost_price"] = price / 2;
      if (pick(4) == 0) line["base_quantity"] = q * (1 + pick(6));
      if (back) line["returned_index"] = pick(3);
      items.push_back(std::move(line));
    }
    return items;
  }

  static double items_total(const Json& items) {
    double total = 0;
    for (const Json& l : items) total += l["total"].get<double>();
    return total;
  }

  void with_currency(Json& doc, double total) {
    if (pick(7) != 0) return;
    doc["currency"] = "USD";
    doc["exchange_rate"] = 15.42;
    if (pick(2) == 0) doc["base_currency_total"] = std::round(total * 1542) / 100;
  }

  Json random_sale(int n) {
    const bool back = pick(6) == 0 && !sale_ids_.empty();
    Json s = {{"id", document_id("S", n)},
              {"business_id", pick(12) == 0 ? kOther : kShop},
              {"created_at", random_time()},
              {"transaction_type", back ? "return" : "sale"},
              {"cashier_name", pick(2) == 0 ? "Ana" : "Ben"}};
    if (pick(10) != 0) {
      // Mostly plain numbers; some the product's history cannot take from the sale's list row as
      // they stand (white space around, a number, blank, past ASCII, holding a NUL).
      const int n = pick(60);
      switch (n % 12) {
        case 0: s["transaction_number"] = fmt::format(" TX-{:04}\t", n); break;
        case 1: s["transaction_number"] = n; break;
        case 2: s["transaction_number"] = "  "; break;
        case 3: s["transaction_number"] = fmt::format("TX\u00e9-{}", n); break;
        case 4: s["transaction_number"] = std::string("TX\0", 3) + std::to_string(n); break;
        default: s["transaction_number"] = fmt::format("TX-{:04}", n);
      }
    }
    if (back) s["invoice_id"] = sale_ids_[static_cast<std::size_t>(pick(static_cast<int>(sale_ids_.size())))];
    const int status = pick(12);
    s["status"] = status == 0 ? "cancelled" : status == 1 ? "pending" : status == 2 ? "confirmed" : "completed";
    const int source = pick(8);
    if (source == 0) s["source"] = "storefront";
    if (source == 1) s["source"] = "invoice";
    if (source == 2) s["source"] = "pos";
    s["items"] = random_items(back);
    double total = items_total(s["items"]);
    if (!back && pick(5) == 0) {
      const double discount = std::round(total * 10) / 100;
      s["discount_amount"] = discount;
      total -= discount;
    }
    s["total"] = total;
    s["tax_amount"] = std::round(std::abs(total) * 5) / 100;
    if (back) {
      s["payment_method"] = "cash";
      s["payments"] = Json::array({{{"method", "cash"}, {"amount", total}}});
    } else if (pick(4) == 0) {
      // Partly on credit: a later payment settles it.
      const double paid = std::round(total * 40) / 100;
      s["payments"] = Json::array({{{"method", "cash"}, {"amount", paid}}, {{"method", "credit"}, {"amount", total - paid}}});
      s["balance_due"] = total - paid;
      s["payment_status"] = "partial";
    } else if (pick(3) == 0) {
      s["payments"] = Json::array({{{"method", "cash"}, {"amount", total + 5}}, {{"method", "card"}, {"amount", 0.5}}});
      s["change_given"] = 5.5;
    } else {
      s["payments"] = Json::array({{{"method", pick(2) == 0 ? "card" : "mobile"}, {"amount", total}}});
    }
    if (pick(3) == 0) {
      const std::string_view customers[] = {"c1", " c2 ", kMadeCustomer};
      s["customer_id"] = std::string(customers[pick(3)]);
      s["customer_name"] = pick(2) == 0 ? "Aisha Ali" : "hassan";
    }
    if (pick(3) == 0) {
      const std::string_view sessions[] = {"s1", "s2", kMadeSession};
      s["register_session_id"] = std::string(sessions[pick(3)]);
    }
    with_currency(s, total);
    if (!back) sale_ids_.push_back(s["id"]);
    return s;
  }

  Json random_order(int n) {
    static constexpr const char* kStatuses[] = {"confirmed", "processing", "shipped", "delivered",
                                                "completed", "pending", "cancelled"};
    Json o = {{"id", document_id("O", n)},
              {"business_id", pick(12) == 0 ? kOther : kShop},
              {"created_at", random_time()},
              {"status", kStatuses[pick(7)]},
              {"payment_method", pick(2) == 0 ? "cod" : "card"},
              {"items", random_items(false)}};
    if (pick(8) != 0) o["order_number"] = fmt::format("W-{:03}", pick(40));
    double total = items_total(o["items"]);
    if (pick(4) == 0) {
      o["delivery_fee"] = 3.5;
      total += 3.5;
    }
    o["total"] = total;
    if (pick(3) == 0) o["customer_id"] = "c1";
    with_currency(o, total);
    return o;
  }

  Json random_invoice(int n) {
    static constexpr const char* kStatuses[] = {"sent", "paid", "partial", "draft", "overdue", "cancelled"};
    Json inv = {{"id", fmt::format("I{:03}", n)},
                {"business_id", pick(12) == 0 ? kOther : kShop},
                {"type", pick(6) == 0 ? "quotation" : "invoice"},
                {"status", kStatuses[pick(6)]},
                {"invoice_number", fmt::format("INV-{:03}", pick(50))},
                {"items", random_items(false)}};
    const Json at = random_time();
    inv["issue_date"] = pick(2) == 0 && at.is_string() ? Json(at.get<std::string>().substr(0, 10)) : at;
    const double total = items_total(inv["items"]);
    inv["total"] = total;
    inv["amount_paid"] = std::round(total * 30) / 100;
    if (pick(3) != 0) inv["balance_due"] = total - inv["amount_paid"].get<double>();
    if (pick(10) == 0) inv["deleted_at"] = "2026-03-05T00:00:00Z";
    if (pick(3) == 0) inv["customer_id"] = "c2";
    with_currency(inv, total);
    invoice_ids_.push_back(inv["id"]);
    return inv;
  }

  Json random_payment(int n) {
    Json p = {{"id", fmt::format("P{:03}", n)},
              {"business_id", pick(12) == 0 ? kOther : kShop},
              {"invoice_id", invoice_ids_.empty() ? Json("none")
                                                  : Json(invoice_ids_[static_cast<std::size_t>(
                                                        pick(static_cast<int>(invoice_ids_.size())))])},
              {"amount", cents(100, 40000)},
              {"payment_method", pick(2) == 0 ? "bank_transfer" : "cash"}};
    p[pick(3) == 0 ? "created_at" : "paid_at"] = random_time();
    if (pick(8) == 0) p["reversed_at"] = "2026-03-10T00:00:00Z";
    if (pick(5) == 0) {
      p["exchange_rate"] = 15.42;
      if (pick(2) == 0) p["base_currency_amount"] = p["amount"].get<double>() * 15.42;
    }
    return p;
  }

  // A later write of a document: paid, voided, moved in time, its lines' units changed, or moved
  // to the other business.
  Json changed(Json d) {
    switch (pick(6)) {
      case 0:
        d["balance_due"] = 0;
        d["payment_status"] = "paid";
        d["payments"] = Json::array({{{"method", "cash"}, {"amount", d.value("total", 0.0)}}});
        break;
      case 1: d["status"] = "cancelled"; break;
      case 2: d["created_at"] = random_time(); break;
      case 3:
        if (d.contains("items") && !d["items"].empty()) d["items"][0]["base_quantity"] = 2 + pick(10);
        break;
      case 4: d["status"] = "completed"; break;
      default: d["business_id"] = pick(2) == 0 ? kOther : kShop; break;
    }
    return d;
  }

  Json random_doc(std::size_t table) {
    const int n = next_++;
    switch (table) {
      case 0: return random_sale(n);
      case 1: return random_order(n);
      case 2: return random_invoice(n);
      default: return random_payment(n);
    }
  }

  // Local writes, pulls and deletions of every kind of document, in random order.
  void write_randomly(int steps) {
    for (int i = 0; i < steps; ++i) {
      const auto table = static_cast<std::size_t>(pick(10) < 6 ? 0 : pick(4));
      auto& docs = docs_[table];
      const int what = pick(10);
      if (what < 5 || docs.empty()) {
        docs.push_back(random_doc(table));
        put(kMirrors[table], docs.back());
      } else if (what < 7) {
        auto& d = docs[static_cast<std::size_t>(pick(static_cast<int>(docs.size())))];
        d = changed(d);
        put(kMirrors[table], d);
      } else if (what < 8) {
        const auto at = docs.begin() + pick(static_cast<int>(docs.size()));
        UNWRAP(delete_row_tx(conn(), kMirrors[table], (*at)["id"].get<std::string>()));
        docs.erase(at);
      } else {
        // A pull page: new documents and later versions of known ones.
        std::vector<Json> page;
        for (int k = 0; k < 5; ++k) {
          if (pick(2) == 0 || docs.empty()) {
            docs.push_back(random_doc(table));
            page.push_back(docs.back());
          } else {
            auto& d = docs[static_cast<std::size_t>(pick(static_cast<int>(docs.size())))];
            d = changed(d);
            page.push_back(d);
          }
        }
        UNWRAP(apply_cloud_rows(conn(), kMirrors[table], page));
      }
    }
  }

  // The sales report as it was built before any fact was kept: every document of the period's
  // days (widened by a day) read and built by the report's own rules.
  SalesReport plain_sales_report(std::string_view from, std::string_view to) {
    const auto [low, high] = report_date_range(from, to);
    SalesReportSource source;
    source.timezone = std::string(kZone);
    const std::string in_days = "business_id = ?1 AND substr(json_extract(data, '$.created_at'), 1, 10) BETWEEN ?2 AND ?3";
    const std::pair<const char*, std::string> reads[] = {
        {"cloud_registers", "business_id = ?1"},
        {"cloud_register_sessions", "business_id = ?1"},
        {"cloud_transactions", in_days},
        {"cloud_webshop_orders", in_days},
        {"cloud_invoices",
         "business_id = ?1 AND json_extract(data, '$.deleted_at') IS NULL AND "
         "substr(json_extract(data, '$.issue_date'), 1, 10) BETWEEN ?2 AND ?3"},
        {"cloud_categories", "business_id = ?1"},
        {"cloud_products", "business_id = ?1"},
    };
    std::vector<std::string>* into[] = {&source.register_rows,  &source.session_rows,  &source.transaction_rows,
                                        &source.order_rows,     &source.invoice_rows,  &source.category_rows,
                                        &source.product_rows};
    for (std::size_t i = 0; i < std::size(reads); ++i) {
      std::vector<std::string> params{std::string(kShop)};
      if (reads[i].second.find("?2") != std::string::npos) {
        params.push_back(low);
        params.push_back(high);
      }
      *into[i] = UNWRAP(select_row_texts(conn(), reads[i].first, reads[i].second, params, "id", kEveryRow, 0));
    }
    for (const std::string& sale_id : returned_sale_ids(source.transaction_rows)) {
      const auto sale = UNWRAP(get_row(conn(), "cloud_transactions", sale_id));
      if (sale && json_str(*sale, "business_id") == kShop) source.returned_units.emplace(sale_id, sale_line_units(*sale));
    }
    return build_sales_breakdown(source, from, to);
  }

  // The till's and the web shop's payment rows of the period as read from the documents, in id
  // order: what the sales summary, the sales by day, the payments by method and the takings sum.
  std::vector<PeriodSale> plain_period_rows(const ReportPeriod& period) {
    std::vector<PeriodSale> out;
    const std::string credit = payment_method_label("credit");
    const auto texts = [&](std::string_view table) {
      return UNWRAP(select_period_row_texts(period, conn(), table, kShop, "json_extract(data, '$.created_at')"));
    };
    SaleDocument doc;
    for (const std::string& text : texts("cloud_transactions")) {
      doc.read_text(text);
      const JsonField& created = doc[SaleDocument::Key::kCreatedAt];
      if (!created.is_string()) continue;
      auto day = period_day(period, created.text);
      const auto at = parse_rfc3339(created.text);
      if (!day || !at) continue;
      const auto sale = pos_sale_row(doc, *day, std::nullopt);
      if (!sale) continue;
      double paid = 0;
      for (const SaleRowMethod& m : sale->methods) {
        if (m.method != credit) paid += m.amount;
      }
      if (!(paid >= 0)) paid = 0;
      const JsonField& type = doc[SaleDocument::Key::kTransactionType];
      if (type.is_string() && type.text == "return") {
        out.push_back({*day, *at, sale->methods.empty() ? payment_method_label(std::nullopt) : sale->methods.front().method,
                       "pos", sale->total, false});
        continue;
      }
      bool first = true;
      for (const SaleRowMethod& m : sale->methods) {
        if (m.method == credit) continue;
        out.push_back({*day, *at, m.method, "pos", std::min(m.amount, paid), first});
        first = false;
      }
      if (first) out.push_back({*day, *at, credit, "pos", 0, true});
    }
    for (const std::string& text : texts("cloud_webshop_orders")) {
      doc.read_text(text);
      const JsonField& created = doc[SaleDocument::Key::kCreatedAt];
      if (!created.is_string()) continue;
      auto day = period_day(period, created.text);
      const auto at = parse_rfc3339(created.text);
      if (!day || !at) continue;
      const auto sale = webshop_sale_row(doc, *day);
      if (!sale) continue;
      bool first = true;
      for (const SaleRowMethod& m : sale->methods) {
        out.push_back({*day, *at, m.method, "storefront", m.amount, first});
        first = false;
      }
    }
    return out;
  }

  // The dashboard's till and web-shop takings as the documents give them: the till's own sales
  // (no source, or "pos") completed, confirmed or delivered, and orders past their confirmation,
  // each at its total by its own rate, on its local day and hour.
  TradingFigures plain_dashboard(std::string_view from, std::string_view to) {
    TradingFigures want;
    for (std::string_view channel : kTradingChannels) want.totals.emplace(std::string(channel), 0.0);
    const auto add = [&](std::string_view table, std::string_view channel,
                         std::initializer_list<std::string_view> statuses, bool till) {
      for (const Json& d : UNWRAP(select_rows(conn(), table, "business_id = ?1", {std::string(kShop)}, "id", kEveryRow, 0))) {
        const auto status = json_str(d, "status");
        if (!status || std::ranges::find(statuses, *status) == statuses.end()) continue;
        if (till && d.contains("source") && !d["source"].is_null() && d["source"] != "pos") continue;
        const auto at = json_str(d, "created_at");
        if (!at) continue;
        dashboard_add(want, *at, json_f64(d, "total").value_or(0) * base_currency_rate(d), channel, from, to,
                      std::string(kZone));
      }
    };
    add("cloud_transactions", "pos", {"completed", "confirmed", "delivered"}, true);
    add("cloud_webshop_orders", "storefront", {"confirmed", "processing", "shipped", "delivered", "completed"}, false);
    return want;
  }

  // What customers owe now, as the documents give it: open invoices (not quotations, not deleted)
  // by their balance, then the till's own sales still owed on, each in id order.
  double plain_owed() {
    double owed_total = 0;
    for (const Json& inv : UNWRAP(select_rows(conn(), "cloud_invoices",
                                              "business_id = ?1 AND json_extract(data, '$.deleted_at') IS NULL AND "
                                              "json_extract(data, '$.status') IN ('sent', 'overdue', 'partial')",
                                              {std::string(kShop)}, "id", kEveryRow, 0))) {
      if (json_str(inv, "type") == "quotation") continue;
      const double owed = inv.contains("balance_due") && !inv["balance_due"].is_null()
                              ? json_f64(inv, "balance_due").value_or(0)
                              : json_f64(inv, "total").value_or(0) - json_f64(inv, "amount_paid").value_or(0);
      if (owed <= 0.005) continue;
      const double rate = json_f64(inv, "exchange_rate").value_or(0);
      owed_total += rate > 0 ? owed * rate : owed;
    }
    for (const Json& sale : UNWRAP(select_rows(conn(), "cloud_transactions", "business_id = ?1", {std::string(kShop)},
                                               "id", kEveryRow, 0))) {
      const auto status = json_str(sale, "status");
      const auto source = json_str(sale, "source");
      if (json_f64(sale, "balance_due").value_or(0) <= 0.005 || json_str(sale, "transaction_type") != "sale" ||
          !(status == "completed" || status == "confirmed" || status == "delivered") || source == "invoice" ||
          source == "storefront") {
        continue;
      }
      const double rate = json_f64(sale, "exchange_rate").value_or(0);
      owed_total += json_f64(sale, "balance_due").value_or(0) * (rate > 0 ? rate : 1);
    }
    return owed_total;
  }

  void expect_agree_with_documents() {
    const double owed = plain_owed();
    EXPECT_GT(owed, 0);
    EXPECT_EQ(UNWRAP(query_sales_summary(conn(), kShop, {"2026-03-01", "2026-03-31", false})).credit_outstanding,
              round_money(owed));
    for (const auto& [from, to] : kPeriods) {
      SCOPED_TRACE(fmt::format("{} to {}", from, to));
      const SalesReport plain = plain_sales_report(from, to);
      const SalesReport kept = UNWRAP(sales_report_data(conn(), kShop, from, to));
      EXPECT_EQ(dump_json(write_sales_report(kept)), dump_json(write_sales_report(plain)));
      EXPECT_EQ(sales_report_text(kept), dump_json(write_sales_report(kept)));
      EXPECT_GT(plain.sales.size() + static_cast<std::size_t>(plain.cancelled.count), 0u);
      // The GST report's sales side, with no purchases and no registration day to move its start.
      EXPECT_EQ(dump_json(write_tax_report(UNWRAP(tax_payments_data(conn(), kShop, from, to)))),
                dump_json(write_tax_report(build_tax_report(plain, TaxPurchaseRows{}, from, to))));

      const ReportPeriod period = period_bounds(conn(), kShop, from, to, false);
      std::vector<PeriodSale> rows = UNWRAP(collect_period_sales(conn(), kShop, period));
      std::vector<PeriodSale> invoice_rows;
      std::ranges::copy_if(rows, std::back_inserter(invoice_rows), [](const PeriodSale& r) { return r.channel == "invoice"; });
      std::erase_if(rows, [](const PeriodSale& r) { return r.channel == "invoice"; });
      expect_summary_agrees(from, to, period, plain, invoice_rows);
      const std::vector<PeriodSale> want = plain_period_rows(period);
      ASSERT_EQ(rows.size(), want.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].day, want[i].day);
        EXPECT_EQ(rows[i].at, want[i].at);
        EXPECT_EQ(rows[i].method, want[i].method);
        EXPECT_EQ(rows[i].channel, want[i].channel);
        EXPECT_EQ(rows[i].amount, want[i].amount);
        EXPECT_EQ(rows[i].first, want[i].first);
      }

      if (std::string_view(from) == "0000") continue;  // the dashboard asks for days
      const TradingFigures dash = UNWRAP(query_dashboard_trading(conn(), kShop, from, to, kZone));
      const TradingFigures plain_dash = plain_dashboard(from, to);
      for (std::string_view channel : {"pos", "storefront"}) {
        EXPECT_NEAR(dash.totals.at(std::string(channel)), plain_dash.totals.at(std::string(channel)), 1e-6) << channel;
      }
      for (std::size_t d = 0; d < 7; ++d) {
        for (std::size_t h = 0; h < 24; ++h) {
          // The plain grid holds no invoice payments: the kept one's are taken back out below.
          EXPECT_NEAR(dash.grid[d][h] - invoice_grid(from, to)[d][h], plain_dash.grid[d][h], 1e-6) << d << " " << h;
        }
      }
    }
  }

  // The invoice payments' share of the dashboard's grid, read from their rows as the dashboard
  // reads them (unchanged by the kept facts).
  std::array<std::array<double, 24>, 7> invoice_grid(std::string_view from, std::string_view to) {
    TradingFigures only;
    for (const Json& p : UNWRAP(select_rows(conn(), "cloud_invoice_payments", "business_id = ?1", {std::string(kShop)},
                                            "id", kEveryRow, 0))) {
      if (json_str(p, "reversed_at")) continue;
      auto at = json_str(p, "paid_at");
      if (!at) at = json_str(p, "created_at");
      if (!at) continue;
      const double base = json_f64(p, "base_currency_amount").value_or(0);
      const double rate = json_f64(p, "exchange_rate").value_or(0);
      dashboard_add(only, *at, base != 0 ? base : json_f64(p, "amount").value_or(0) * (rate > 0 ? rate : 1.0), "invoice",
                    from, to, std::string(kZone));
    }
    return only.grid;
  }

  static constexpr std::array<std::pair<const char*, int>, 3> kFactTables = {
      {{"till_sale_facts", 0}, {"webshop_order_facts", 1}, {"invoice_sale_facts", 2}}};

  // The kept rows of the facts' products, and the same worked out again from every kept fact's
  // lines: each product id a fact's lines name, once per fact.
  std::vector<std::string> kept_fact_products() {
    std::vector<std::string> out;
    auto st = UNWRAP(conn().prepare("SELECT business_id, pos_unpacked_ids(product_id), kind, doc, at FROM sale_fact_products"));
    while (UNWRAP(st.step())) {
      out.push_back(fmt::format("{}|{}|{}|{}|{}", st.bytes(0), st.bytes(1), UNWRAP(st.int64(2)), UNWRAP(st.int64(3)),
                                UNWRAP(st.int64(4))));
    }
    std::ranges::sort(out);
    return out;
  }
  std::vector<std::string> plain_fact_products() {
    std::vector<std::string> out;
    for (const auto& [table, kind] : kFactTables) {
      auto st = UNWRAP(conn().prepare(fmt::format("SELECT business_id, doc, facts, at FROM {}", table)));
      while (UNWRAP(st.step())) {
        const SaleFact fact = decode_sale_fact(st.bytes(2));
        if (!fact.row) continue;
        for (const SaleRowLine& line : fact.row->lines) {
          if (!line.product_id) continue;
          std::string row = fmt::format("{}|{}|{}|{}|{}", st.bytes(0), *line.product_id, kind, UNWRAP(st.int64(1)),
                                        UNWRAP(st.int64(3)));
          if (std::ranges::find(out, row) == out.end()) out.push_back(std::move(row));
        }
      }
    }
    std::ranges::sort(out);
    return out;
  }

  // A product's sales counted over every kept fact of the shop, without the products' rows: the
  // facts with a line of the product that moved something, and the units they moved.
  std::pair<std::int64_t, double> plain_product_sales(std::string_view product) {
    std::int64_t sales = 0;
    double quantity = 0;
    for (const auto& [table, kind] : kFactTables) {
      auto st = UNWRAP(conn().prepare(fmt::format("SELECT facts FROM {} WHERE business_id = ?1 ORDER BY id", table)));
      UNWRAP(st.bind_all({std::string(kShop)}));
      while (UNWRAP(st.step())) {
        const SaleFact fact = decode_sale_fact(st.bytes(0));
        if (!fact.row || (!fact.at && kind != 2)) continue;
        double q = 0, gross = 0;
        for (const SaleRowLine& line : fact.row->lines) {
          if (line.product_id != product) continue;
          q += line.quantity;
          gross += line.gross;
        }
        if (q == 0 && gross == 0) continue;
        sales += 1;
        quantity += q;
      }
    }
    return {sales, quantity};
  }

  // The product figures as the full sales report of the same days gives them.
  std::string plain_product_answers(std::string_view from, std::string_view to, std::size_t limit) {
    const ReportPeriod period = period_bounds(conn(), kShop, from, to, false);
    const SalesReport plain = plain_sales_report(period.start, period.end);
    // Each product's figures are the exact sums of its lines over the plain report's sales, the
    // products by those descending, ties in the order the products first come up.
    struct Sums {
      ExactSum quantity, gross, cost, costed;
    };
    std::map<std::string, Sums, std::less<>> sums;
    std::map<std::string, std::size_t, std::less<>> first_seen;
    SaleRowView view;
    for (const SaleRow& sale : plain.sales) {
      view_sale_row(sale, view);
      for (const SaleRowLineView& line : view.lines) {
        const std::string key = line.product_id ? std::string(line.product_id->text()) : "name:" + lower_text(line.name);
        first_seen.emplace(key, first_seen.size());
        Sums& s = sums[key];
        s.quantity.add(line.quantity);
        s.gross.add(line.gross);
        if (line.cost) {
          s.cost.add(*line.cost);
          s.costed.add(line.gross);
        }
      }
    }
    std::vector<ProductSalesRow> products = plain.by_product;
    for (ProductSalesRow& row : products) {
      const Sums& s = sums.at(row.key);
      row.quantity = s.quantity.value();
      row.gross = s.gross.value();
      row.cost = s.cost.value();
      row.costed_gross = s.costed.value();
    }
    std::ranges::sort(products, {}, [&](const ProductSalesRow& row) { return first_seen.at(row.key); });
    std::ranges::stable_sort(products, [](const ProductSalesRow& x, const ProductSalesRow& y) { return x.gross > y.gross; });
    std::vector<TopProduct> top;
    ExactSum billed_sum, costed_sum, cost_sum;
    for (const ProductSalesRow& row : products) {
      if (!(row.gross > 0.005)) continue;
      billed_sum.add(row.gross);
      costed_sum.add(row.costed_gross);
      cost_sum.add(row.cost);
      if (top.size() >= limit) continue;
      TopProduct t{row.product_id, row.name, row.quantity, row.gross, std::nullopt, false};
      if (row.costed_gross > 0.005) t.margin = (row.costed_gross - row.cost) / row.costed_gross;
      top.push_back(std::move(t));
    }
    const double billed = billed_sum.value(), costed = costed_sum.value(), cost = cost_sum.value();
    SalesMargin margin;
    margin.profit = costed - cost;
    if (costed > 0) margin.margin = margin.profit / costed;
    margin.coverage = billed > 0 ? costed / billed : 0;
    margin.billed = billed;
    return dump_json(write_top_products(top)) + dump_json(write_sales_margin(margin));
  }

  void expect_products_agree() {
    EXPECT_EQ(kept_fact_products(), plain_fact_products());
    EXPECT_FALSE(kept_fact_products().empty());
    for (const char* product : {"p1", "p2", "p3", kPackedProduct, "p"}) {
      SCOPED_TRACE(product);
      const ProductSales history = UNWRAP(product_sales_history(conn(), kShop, product, 1000));
      EXPECT_EQ(product_sales_history_text(history), dump_json(write_product_sales_history(history)));
      // The product's kept parts give what its sales' whole facts give, to the last digit.
      for (const std::size_t limit : {std::size_t{1000}, std::size_t{3}}) {
        EXPECT_EQ(product_sales_history_text(UNWRAP(product_sales_history(conn(), kShop, product, limit))),
                  product_sales_history_text(
                      UNWRAP(product_sales_history(conn(), kShop, product, limit, ProductSalesFrom::facts))))
            << "limit " << limit;
      }
      const auto [sales, quantity] = plain_product_sales(product);
      EXPECT_EQ(history.sales, sales);
      EXPECT_EQ(history.quantity, quantity);
      std::int64_t times = 0;
      for (const ProductBuyer& b : history.buyers) times += b.times;
      EXPECT_EQ(times, sales);
    }
    for (const auto& [from, to] : kPeriods) {
      SCOPED_TRACE(fmt::format("products {} to {}", from, to));
      const ReportBoundsArgs bounds{from, to, false};
      // Lists cut short of the period's products too, often among products of one gross.
      for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{50}}) {
        EXPECT_EQ(dump_json(write_top_products(UNWRAP(query_top_products(conn(), kShop, bounds, limit)))) +
                      dump_json(write_sales_margin(UNWRAP(query_sales_margin(conn(), kShop, bounds)))),
                  plain_product_answers(from, to, limit))
            << "limit " << limit;
      }
    }
  }

  // The kept figures of every order fact, and the same worked out again from the facts: one row
  // per fact under the fact's own key, none left of a fact gone, the fact's id (its row's where the
  // fact keeps none) held packed where it is of the canonical form and read back as the fact's. The
  // till keeps none.
  void expect_figures_agree() {
    EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sqlite_master WHERE name LIKE 'till\\_sale\\_figures%' ESCAPE "
                                "'\\' OR tbl_name = 'till_sale_figures'"),
              0);
    for (const auto& [facts, figures] : {std::pair{"webshop_order_facts", "webshop_order_figures"}}) {
      SCOPED_TRACE(figures);
      const auto rows = [&](const std::string& sql) {
        std::vector<std::string> out;
        auto st = UNWRAP(conn().prepare(sql));
        while (UNWRAP(st.step())) {
          out.push_back(fmt::format("{}|{}|{}|{}|{}|{}|", st.bytes(0), *st.int64(1), *st.int64(2), st.bytes(3),
                                    st.is_text(3), st.bytes(5)));
          out.back() += st.bytes(4);
        }
        return out;
      };
      const std::vector<std::string> kept = rows(fmt::format(
          "SELECT business_id, at, doc, id, figures, pos_unpacked_ids(id) FROM {} ORDER BY business_id, at, doc",
          figures));
      std::vector<std::string> plain;
      auto st = UNWRAP(conn().prepare(fmt::format(
          "SELECT business_id, at, doc, {1}, facts, pos_packed_ids({1}) FROM {0} ORDER BY business_id, at, doc", facts,
          kept_fact_id_sql(""))));
      while (UNWRAP(st.step())) {
        const bool packed = !st.is_text(5);
        plain.push_back(fmt::format("{}|{}|{}|{}|{}|{}|", st.bytes(0), *st.int64(1), *st.int64(2), st.bytes(5),
                                    !packed, st.bytes(3)) +
                        sale_fact_figures(st.bytes(4)));
      }
      EXPECT_FALSE(kept.empty());
      EXPECT_EQ(kept, plain);
    }
  }

  // The summary's figures as its Parts define them, from the documents: the payment rows' counts
  // and sums (till sales, orders, then the invoice payments, whose rows the kept figures do not
  // touch), and the tax, discounts and items of the plain sales report's sales in its order.
  void expect_summary_agrees(std::string_view from, std::string_view to, const ReportPeriod& period,
                             const SalesReport& plain, const std::vector<PeriodSale>& invoice_rows) {
    std::vector<PeriodSale> rows = plain_period_rows(period);
    rows.insert(rows.end(), invoice_rows.begin(), invoice_rows.end());
    SalesSummary want;
    for (const PeriodSale& row : rows) {
      if (row.first) want.sales += 1;
      want.gross_revenue += std::isnan(row.amount) ? 0 : std::max(row.amount, 0.0);
      if (row.amount < 0) {
        want.returns += 1;
        want.refunded += -row.amount;
      }
    }
    for (const SaleRow& sale : plain.sales) {
      want.tax += sale.tax;
      want.discounts += sale.discount;
      if (!(sale.total > 0)) continue;
      for (const SaleRowLine& line : sale.lines) want.items += line.quantity;
    }
    // Money figures rounded to cents once, from their sums.
    for (double* figure : {&want.tax, &want.discounts, &want.gross_revenue, &want.refunded}) *figure = round_money(*figure);
    const SalesSummary got = UNWRAP(query_sales_summary(conn(), kShop, {from, to, false}));
    EXPECT_EQ(got.sales, want.sales);
    EXPECT_EQ(got.returns, want.returns);
    // Same bits: every sum taken in the same order.
    for (const auto& [name, a, b] : {std::tuple{"tax", got.tax, want.tax}, std::tuple{"discounts", got.discounts, want.discounts},
                                     std::tuple{"items", got.items, want.items},
                                     std::tuple{"gross", got.gross_revenue, want.gross_revenue},
                                     std::tuple{"refunded", got.refunded, want.refunded}}) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b)) << name << " " << a << " " << b;
    }
  }

  // Every answer of the commands that read the kept facts, over every period.
  std::string answers() {
    std::string out;
    for (const auto& [from, to] : kPeriods) {
      const ReportBoundsArgs bounds{from, to, false};
      const std::string report = dump_json(write_sales_report(UNWRAP(sales_report_data(conn(), kShop, from, to))));
      // The command's text, written from the kept rows after the read, is the same answer, its
      // list and products written whole or in shares on several threads (more than there are
      // sales, too), the till's facts worked through beside their reading in runs of any size.
      for (const std::size_t run : {kPeriodFactsPerRun, std::size_t{1}, std::size_t{3}}) {
        const KeptSalesReport kept = UNWRAP(kept_sales_report(conn(), kShop, from, to, run));
        for (const unsigned writers : {0u, 1u, 2u, 3u, 7u, 5000u}) {
          EXPECT_TRUE(sales_report_text(kept, writers) == report)
              << from << " " << to << " on " << writers << ", runs of " << run;
        }
      }
      // The command's read: the categories on a second reader of the same state beside the sales.
      unlock();
      {
        auto reads = read_db_pair(*store_);
        EXPECT_TRUE(reads.has_value());
        if (reads) {
          const KeptSalesReport beside = UNWRAP(kept_sales_report(*reads->first, *reads->second, kShop, from, to));
          EXPECT_TRUE(sales_report_text(beside) == report) << from << " " << to << " read on two readers";
        }
      }
      out += report;
      out += dump_json(write_sales_summary(UNWRAP(query_sales_summary(conn(), kShop, bounds))));
      out += dump_json(write_day_sales(UNWRAP(query_sales_by_day(conn(), kShop, bounds))));
      out += dump_json(write_top_products(UNWRAP(query_top_products(conn(), kShop, bounds, 50))));
      out += dump_json(write_sales_margin(UNWRAP(query_sales_margin(conn(), kShop, bounds))));
      out += dump_json(write_channel_takings(UNWRAP(query_takings_by_channel(conn(), kShop, bounds))));
      out += dump_json(write_method_totals_list(UNWRAP(payments_by_method_rows(conn(), kShop, bounds))));
      out += dump_json(write_tax_report(UNWRAP(tax_payments_data(conn(), kShop, from, to))));
      if (std::string_view(from) != "0000") {
        // Rounded as the command answers it: the kept hours add exactly, the sales one by one in
        // floating point, and only the cents are the answer.
        out += dump_json(write_trading_dashboard(
            dashboard_round(UNWRAP(query_dashboard_trading(conn(), kShop, from, to, kZone))), std::nullopt, {}));
      }
      out += '\n';
    }
    for (const char* product : {"p1", "p2", "p3", kPackedProduct}) {
      out += dump_json(write_product_sales_history(UNWRAP(product_sales_history(conn(), kShop, product, 100))));
    }
    return out;
  }

  // Runs the background builds of the kept figures `steps` runs of `rows` rowids at a time, as the
  // program's loop does between the till's writes (all of them when `steps` is 0).
  void advance_builds(std::int64_t rows, int steps = 0) {
    unlock();
    for (int n = 0; steps == 0 || n < steps; ++n) {
      if (UNWRAP(advance_kept_builds(*store_, rows)).name.empty()) break;
    }
  }
  void make_whole() { advance_builds(1000); }
  KeptBuildState build_state(std::string_view name) { return UNWRAP(kept_build_state(conn(), name)); }
  // How far its rows are: the runs of a build whose rows are made after them in their order go first.
  KeptBuildState rows_state(std::string_view name) { return UNWRAP(kept_rows_state(conn(), name)); }

  // Every row of the kept fact tables and of the tables their triggers keep, as text.
  std::vector<std::string> kept_rows() {
    std::vector<std::string> out;
    for (const auto& [table, columns] :
         {std::pair{"till_sale_facts", "business_id, at, doc, typeof(id), hex(id), hex(facts), owed, day"},
          std::pair{"webshop_order_facts", "business_id, at, doc, typeof(id), hex(id), hex(facts), owed, day"},
          std::pair{"invoice_sale_facts", "business_id, at, doc, typeof(id), hex(id), hex(facts), owed, day"},
          std::pair{"webshop_order_figures", "business_id, at, doc, typeof(id), hex(id), hex(figures)"},
          std::pair{"sale_fact_products",
                    "business_id, typeof(product_id), hex(product_id), kind, doc, at, fact_id, hex(sale)"}}) {
      for (std::string& row :
           UNWRAP(conn().query_texts(fmt::format("SELECT '{0}' || json_array({1}) FROM {0} ORDER BY 1", table, columns)))) {
        out.push_back(std::move(row));
      }
    }
    return out;
  }

  std::mt19937 rng_{20260301};
  std::array<std::vector<Json>, 4> docs_;
  std::vector<Json> sale_ids_;
  std::vector<Json> invoice_ids_;
  int next_ = 0;
};

// The answer's text, its list of sales written straight from the rows, is what the answer built as
// a value dumps to, whatever the rows hold: texts needing escapes or not UTF-8, members missing,
// figures that are not finite, sales without lines, taxed fees, lines with and without a cost.
TEST(SalesReportText, IsTheDumpOfTheAnswerValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  SalesReport report;
  report.from = "2026-03-01";
  report.to = "2026-03-31";
  report.totals.count = 3;
  report.totals.gross = 0.1 + 0.2;
  report.by_day.push_back({"2026-03-01", "2026-03-01"});
  report.cancelled = {1, 12.5};
  // Products with every text needing an escape or not, missing ids and skus, figures not finite.
  ProductSalesRow tea{"p1", "p1", "Tea", "SKU-1", "Drinks", 2, 50, 6.5, 43.5, 1, 20, 50, 0, 0, 0};
  ProductSalesRow odd{"name:bad \xFF", std::nullopt, "Bad \xFF \"byte\"\n", std::nullopt, "C:\\till\ttab",
                      nan, -0.0, inf, 1e300, -3, 0.1 + 0.2, 1e-7, -25, 1e21, 9223372036854775807LL};
  report.by_product = {tea, odd, tea};
  report.by_category.push_back({"Drinks", "Drinks", 1, 50});
  SaleRow plain;
  plain.id = "S1";
  plain.channel = "pos";
  plain.day = "2026-03-01";
  plain.total = 10;
  report.sales.push_back(plain);
  SaleRow full = plain;
  full.id = "S\"2\\\n\x01";
  full.number = "P-T1-0001";
  full.customer = "Aïsha \xE2\x82\xAC";
  full.staff = "Ben";
  full.register_name = "Front \u00B7 Door";
  full.methods = {{"Cash", 12.345}, {"Card", -0.0}};
  full.total = nan;
  full.tax = inf;
  full.discount = 1e300;
  full.fees = 3;
  full.service_charge = 0.1 + 0.7;
  full.taxed_fees = {{std::nullopt, 1, 0.08}, {15.0, 2, 0.3}};
  full.lines = {{"p1", "Tea", "SKU-1", 2, 50, 6.5, 15.0, 20.0, 2},
                {std::nullopt, "Bad \xFF byte", std::nullopt, -1, -25, 0, std::nullopt, std::nullopt, 1e-7}};
  report.sales.push_back(full);
  SaleRow without_lines = plain;
  without_lines.id = "S3";
  without_lines.channel = "invoice";
  report.sales.push_back(without_lines);
  // One taxed fee; texts whose only escape is a backslash, a tab or a byte past 0x7F far in.
  SaleRow one_fee = plain;
  one_fee.id = "S4";
  one_fee.staff = "C:\\till\\front";
  one_fee.customer = "Name\ttab";
  one_fee.taxed_fees = {{8.0, 10, 0.8}};
  one_fee.lines = {{"p\\2", "Plain long name of a line \xC3\xA9", "S\tK", 1, 5, 0, std::nullopt, std::nullopt, 1}};
  report.sales.push_back(one_fee);

  const std::string dumped = dump_json(write_sales_report(report));
  EXPECT_EQ(sales_report_text(report), dumped);
  // The same rows as views of their own texts, written straight into the open answer.
  std::string from_views = sales_report_open_text(report);
  {
    SalesListWriter list(from_views);
    SaleRowView view;
    for (const SaleRow& row : report.sales) {
      view_sale_row(row, view);
      list.add(view);
    }
    list.finish();
  }
  from_views += '}';
  EXPECT_EQ(from_views, dumped);

  report.sales.clear();
  const std::string empty = dump_json(write_sales_report(report));
  EXPECT_EQ(sales_report_text(report), empty);
  std::string none = sales_report_open_text(report);
  SalesListWriter(none).finish();
  EXPECT_EQ(none + '}', empty);
}

// The list's numbers come from a table of texts kept by bit pattern: every value, met first or
// again, after others took its place or beside one that shares its slot, is written as the answer
// value writes it. Random bit patterns (subnormals, NaNs of any payload, infinities), amounts in
// cents, whole values around where the form changes, huge and tiny ones, and both zeros.
TEST(SalesReportText, NumbersAreWrittenAsTheAnswerValueWritesThem) {
  std::mt19937_64 rng(77);
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 0.1 + 0.2, 1e15, -1e15, 1e15 - 1, 999999999999999.9,
                                1e16, 1e17, 1e21, 1e22, 1.5e300, std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
                                1e-4, 1e-5, 0.00012345, 0.000012345, 5e-324, 2.2250738585072009e-308,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::signaling_NaN(), 9007199254740993.0, 4503599627370495.5};
  for (int i = 0; i < 20000; ++i) {
    values.push_back(std::bit_cast<double>(rng()));
    values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 100.0);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(rng() >> 11)) * (rng() % 2 ? 1 : -1));
    values.push_back(std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 2100) - 1100));
  }
  // Short decimals and their neighbours a few places off, which lie nearest the edges of the
  // values that read back the same.
  for (int i = 0; i < 20000; ++i) {
    const int places = 1 + static_cast<int>(rng() % 15);
    const double v = static_cast<double>(rng() % 1'000'000'000'000'000ULL) / std::pow(10.0, places);
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(-std::nextafter(v, 1e300));
  }
  // More values than the table holds, each twice: first, then after the others went through it.
  std::vector<double> twice = values;
  std::ranges::shuffle(twice, rng);
  twice.insert(twice.end(), values.begin(), values.end());
  RepeatedNumberText numbers;
  std::string written;
  std::string expected;
  std::string direct;
  for (const double v : twice) {
    written.clear();
    numbers.append(written, v);
    expected = OrderedJson(v).dump();
    ASSERT_EQ(written, expected) << std::hexfloat << v;
    // The shared writer every answer and row goes through takes the same short path.
    direct.clear();
    append_json_number(direct, v);
    ASSERT_EQ(direct, expected) << std::hexfloat << v;
  }
}

// The digits of a short decimal worked out with integers are the library's own, and the values
// it leaves to the library are those it cannot be sure of: too many digits, too small, whole, or
// a neighbour whose shortest text is long.
TEST(SalesReportText, ShortDecimalsAreTheLibrarysDigits) {
  struct Case {
    double value;
    const char* text;  // nullptr: left to the library
  };
  const Case cases[] = {{12.34, "12.34"},          {0.15, "0.15"},
                        {-0.5, "-0.5"},            {0.0001, "0.0001"},
                        {0.00012, "0.00012"},      {123456789012345.6, nullptr},
                        {0.1, "0.1"}, {0.30000000000000004, nullptr},
                        {0.1 + 0.7, nullptr},      {25.0, nullptr},
                        {-0.0, nullptr},           {0.00009, nullptr},
                        {1e15 + 0.5, nullptr},     {std::nextafter(0.1, 1.0), nullptr},
                        {0.125, "0.125"},          {1.0 / 3.0, nullptr}};
  for (const Case& c : cases) {
    char text[kNumberTextRoom];
    const char* end = short_decimal_text(text, c.value);
    if (!c.text) {
      EXPECT_EQ(end, nullptr) << c.value;
      continue;
    }
    ASSERT_NE(end, nullptr) << c.value;
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(end - text)), c.text);
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(end - text)), OrderedJson(c.value).dump());
  }

  // Over random decimals of one to fifteen places, their neighbours, and random bit patterns:
  // whatever is written is the library's text, and most decimals are written.
  std::mt19937_64 rng(1077);
  std::size_t decimals = 0, written = 0;
  for (int i = 0; i < 400000; ++i) {
    const int places = 1 + static_cast<int>(rng() % 15);
    const std::uint64_t digits = rng() % (places < 8 ? 100'000'000ULL : 1'000'000'000'000'000ULL);
    double v = static_cast<double>(digits) / std::pow(10.0, places) * (rng() % 2 ? 1 : -1);
    const int form = static_cast<int>(rng() % 4);
    if (form == 1) v = std::nextafter(v, 1e300);
    if (form == 2) v = std::nextafter(std::nextafter(v, -1e300), -1e300);
    if (form == 3 && rng() % 2) v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    char text[kNumberTextRoom];
    const char* end = short_decimal_text(text, v);
    if (form == 0 && places < 8 && std::fabs(v) >= 1e-4 && v != std::trunc(v)) {
      decimals += 1;
      if (end) written += 1;
    }
    if (end) {
      ASSERT_EQ(std::string(text, static_cast<std::size_t>(end - text)), OrderedJson(v).dump()) << std::hexfloat << v;
    }
  }
  // Most of seven places or fewer are well inside their values: a path that gave up on all of
  // them would leave every amount to the slow search.
  EXPECT_GT(written, decimals * 8 / 10);
}

// The kept figures hold whole cents in a few bytes and every other number whole: each number a
// report adds must come back with its own bits, or the sums' last digits change.
// Every number of the kept facts reads back to its bits, whether it is written as a count of
// cents or as its eight bytes, and a blob cut anywhere in its row reads as no row.
TEST(KeptSaleFactForm, ReadEveryNumberBackToItsBits) {
  const double kNumbers[] = {0.0, -0.0, 1.0, -0.01, 152.75, 0.1 + 0.2, 11.314814814814815, 1e13 - 0.01, 1e13,
                             -1e13, 99999999999.99, 1e300, 5e-324, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), std::bit_cast<double>(0x7ff8dead0000beefULL),
                             0.125, 1.005, 2.675, 9007199254740.99};
  const auto numbers_of = [](const SaleFact& f) {
    std::vector<std::uint64_t> out;
    const auto add = [&](double v) { out.push_back(std::bit_cast<std::uint64_t>(v)); };
    const auto add_opt = [&](const std::optional<double>& v) {
      out.push_back(v.has_value());
      if (v) add(*v);
    };
    add_opt(f.owed);
    add(f.cancelled_value);
    add(f.dashboard_amount);
    if (!f.row) return out;
    for (const double v : {f.row->total, f.row->tax, f.row->discount, f.row->fees, f.row->service_charge}) add(v);
    for (const SaleRowMethod& m : f.row->methods) add(m.amount);
    for (const TaxedFee& t : f.row->taxed_fees) {
      add_opt(t.rate);
      add(t.net);
      add(t.tax);
    }
    for (const SaleRowLine& l : f.row->lines) {
      for (const double v : {l.quantity, l.gross, l.tax, l.base_quantity}) add(v);
      add_opt(l.tax_rate);
      add_opt(l.cost);
    }
    return out;
  };
  std::mt19937 rng(11);
  for (std::size_t round = 0; round < std::size(kNumbers) * 4; ++round) {
    SCOPED_TRACE(round);
    const auto some = [&] { return kNumbers[rng() % std::size(kNumbers)]; };
    SaleFact fact;
    fact.at = MicroTime{std::chrono::microseconds{1'772'400'000'000'000}};
    if (round % 3 == 0) fact.owed = some();
    fact.cancelled = round % 5 == 0;
    fact.cancelled_value = fact.cancelled ? some() : 0;
    fact.on_dashboard = round % 2 == 0;
    fact.dashboard_amount = fact.on_dashboard ? some() : 0;
    SaleRow row;
    row.id = "t1";
    row.channel = "pos";
    row.total = some();
    row.tax = some();
    row.discount = some();
    row.fees = some();
    row.service_charge = some();
    for (std::size_t i = 0; i < round % 3; ++i) row.methods.push_back({i == 0 ? "Cash" : "Card", some()});
    for (std::size_t i = 0; i < round % 2; ++i) {
      row.taxed_fees.push_back({round % 4 == 0 ? std::nullopt : std::optional<double>(some()), some(), some()});
    }
    for (std::size_t i = 0; i < 1 + round % 3; ++i) {
      SaleRowLine line;
      line.product_id = "p1";
      line.name = "Tea";
      line.quantity = some();
      line.gross = some();
      line.tax = some();
      if (i % 2 == 0) line.tax_rate = some();
      if (i != 1) line.cost = some();
      line.base_quantity = some();
      row.lines.push_back(std::move(line));
    }
    fact.row = row;
    const std::string blob = encode_sale_fact(fact);
    const SaleFact back = decode_sale_fact(blob);
    ASSERT_TRUE(back.row.has_value());
    EXPECT_EQ(numbers_of(back), numbers_of(fact));
    ASSERT_EQ(back.row->lines.size(), row.lines.size());
    EXPECT_EQ(back.row->lines.back().name, "Tea");
    const SaleFactView view = view_sale_fact(blob);
    ASSERT_TRUE(view.has_row);
    SaleRowView read;
    for (std::size_t cut = 0; cut < view.row.size(); ++cut) {
      EXPECT_FALSE(read_sale_fact_row(view.row.substr(0, cut), read)) << "cut at " << cut;
    }
  }

  // A sale of whole cents, as most are, keeps each number in a few bytes where its bits take
  // eight: the same sale with numbers of no whole cents takes at least five more a number.
  const auto sale_of = [](double v) {
    SaleFact fact;
    fact.at = MicroTime{std::chrono::microseconds{1'772'400'000'000'000}};
    fact.owed = v;
    SaleRow row;
    row.id = "t1";
    row.channel = "pos";
    row.total = row.tax = row.discount = row.fees = row.service_charge = v;
    row.methods.push_back({"Cash", v});
    for (int i = 0; i < 2; ++i) {
      SaleRowLine line;
      line.product_id = "p1";
      line.name = "Tea";
      line.quantity = line.gross = line.tax = line.base_quantity = v;
      line.tax_rate = line.cost = v;
      row.lines.push_back(std::move(line));
    }
    fact.row = row;
    return encode_sale_fact(fact);
  };
  constexpr std::size_t kNumbersOfSale = 1 + 5 + 1 + 2 * 6;
  EXPECT_LE(sale_of(152.75).size() + 5 * kNumbersOfSale, sale_of(0.1 + 0.2).size());
}

// The till's channel, the walk-in customer's name and a first payment method of cash, which most
// till rows hold, take no bytes of the kept row or of its figures; every other text (those that only
// nearly are one of them among them) is kept as it is, and each reads back as written, decoded and
// in place. The row as the form before wrote it (each text spelt, no flag) reads the same. A row
// flagging a text it also spells, or the walk-in name without a customer, or cash without a
// method, is no row this program wrote.
TEST(KeptSaleFactForm, TheCommonTextsReadBackAsWritten) {
  struct Case {
    std::string channel;
    std::optional<std::string> customer;
    std::vector<std::string> methods;
    std::size_t left_out;  // the bytes the common texts take no more
  };
  const Case cases[] = {
      {"pos", "Walk-in", {"Cash"}, 3 + 8 + 4},
      {"pos", std::nullopt, {"Cash", "Card"}, 3 + 4},
      {"pos", "Aminath", {"Card", "Cash"}, 3},
      {"payment_link", "Walk-in", {}, 8},
      {"POS", "walk-in", {"cash"}, 0},
      {"pos ", "Walk-in ", {"Cash "}, 0},
      {"", "", {""}, 0},
      {"po", "Walk-i", {"Cas"}, 0},
  };
  const auto blob_of = [](std::string_view channel, const std::optional<std::string>& customer,
                          const std::vector<std::string>& methods) {
    SaleFact fact;
    fact.at = MicroTime{std::chrono::microseconds{1'772'400'000'000'000}};
    SaleRow row;
    row.id = "t1";
    row.channel = std::string(channel);
    row.number = "P-1";
    row.customer = customer;
    row.total = 5;
    for (const auto& m : methods) row.methods.push_back({m, 2.5});
    SaleRowLine line;
    line.product_id = "p1";
    line.name = "Tea";
    line.quantity = line.gross = line.base_quantity = 1;
    row.lines.push_back(line);
    fact.row = row;
    return encode_sale_fact(fact);
  };
  const auto respelt = [](std::string text) {
    if (!text.empty()) text.back() = '#';
    return text;
  };
  const auto expect_texts = [](const SaleRowView& read, const Case& c) {
    EXPECT_EQ(read.channel, c.channel);
    EXPECT_EQ(read.customer, c.customer ? std::optional<std::string_view>(*c.customer) : std::nullopt);
    EXPECT_EQ(read.number, std::optional<std::string_view>("P-1"));
    ASSERT_EQ(read.methods.size(), c.methods.size());
    for (std::size_t i = 0; i < c.methods.size(); ++i) EXPECT_EQ(read.methods[i].method, c.methods[i]) << i;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel + " / " + c.customer.value_or("(none)") + " / " + fmt::format("{}", c.methods.size()));
    const std::string blob = blob_of(c.channel, c.customer, c.methods);
    const SaleFact back = decode_sale_fact(blob);
    ASSERT_TRUE(back.row.has_value());
    EXPECT_EQ(back.row->channel, c.channel);
    EXPECT_EQ(back.row->customer, c.customer);
    ASSERT_EQ(back.row->methods.size(), c.methods.size());
    for (std::size_t i = 0; i < c.methods.size(); ++i) EXPECT_EQ(back.row->methods[i].method, c.methods[i]);
    ASSERT_EQ(back.row->lines.size(), 1u);
    EXPECT_EQ(back.row->lines[0].name, "Tea");
    const SaleFactView view = view_sale_fact(blob);
    ASSERT_TRUE(view.has_row);
    SaleRowView read;
    ASSERT_TRUE(read_sale_fact_row(view.row, read));
    expect_texts(read, c);
    const auto keys = sale_fact_row_keys(view.row);
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->number, std::optional<std::string_view>("P-1"));
    // The figures kept apart hold the methods as the row does.
    const std::string figures = sale_fact_figures(blob);
    const SaleFiguresView figures_view = view_sale_figures(figures);
    SaleRowView money;
    ASSERT_TRUE(read_sale_figures_row(figures_view, money));
    ASSERT_EQ(money.methods.size(), c.methods.size());
    for (std::size_t i = 0; i < c.methods.size(); ++i) EXPECT_EQ(money.methods[i].method, c.methods[i]) << i;

    // Against the same row with texts of the same lengths that are none of them.
    std::vector<std::string> methods;
    for (const auto& m : c.methods) methods.push_back(respelt(m));
    const std::string channel = respelt(c.channel);
    const auto customer = c.customer ? std::optional<std::string>(respelt(*c.customer)) : std::nullopt;
    const std::string spelt = blob_of(channel, customer, methods);
    EXPECT_EQ(blob.size() + c.left_out, spelt.size());
    const std::size_t cash_left_out = !c.methods.empty() && c.methods[0] == "Cash" ? 4 : 0;
    EXPECT_EQ(figures.size() + cash_left_out, sale_fact_figures(spelt).size());
    // Spelt back to the texts, it is the row as the form before wrote it.
    std::string before(view_sale_fact(spelt).row);
    const auto spell_back = [&before](const std::string& was, const std::string& text) {
      if (was == text || text.empty()) return;
      const std::size_t at = before.find(was);
      ASSERT_NE(at, std::string::npos) << was;
      before.replace(at, was.size(), text);
    };
    spell_back(channel, c.channel);
    if (c.customer) spell_back(*customer, *c.customer);
    for (std::size_t i = 0; i < methods.size(); ++i) spell_back(methods[i], c.methods[i]);
    ASSERT_EQ(before.size(), view.row.size() + c.left_out);
    ASSERT_TRUE(read_sale_fact_row(before, read));
    expect_texts(read, c);

    // The row's flags follow its day, id and channel, each a length byte and its bytes.
    const std::size_t flags_at = 1 + 3 + 1 + (c.channel == "pos" ? 0 : c.channel.size());
    std::string odd(view.row);
    ASSERT_LT(flags_at, odd.size());
    if (!c.channel.empty() && c.channel != "pos") {
      odd[flags_at] = static_cast<char>(odd[flags_at] | 8);
      EXPECT_FALSE(read_sale_fact_row(odd, read));
    }
    if (!c.customer) {
      odd = std::string(view.row);
      odd[flags_at] = static_cast<char>(odd[flags_at] | 16);
      EXPECT_FALSE(read_sale_fact_row(odd, read));
    }
    if (c.methods.empty() || !c.methods[0].empty()) {
      odd = std::string(view.row);
      odd[flags_at] = static_cast<char>(odd[flags_at] | 32);
      EXPECT_EQ(read_sale_fact_row(odd, read), !c.methods.empty() && c.methods[0] == "Cash");
      std::string odd_figures = figures;
      odd_figures[0] = static_cast<char>(odd_figures[0] | 32);
      EXPECT_EQ(read_sale_figures_row(view_sale_figures(odd_figures), money),
                !c.methods.empty() && c.methods[0] == "Cash");
    }
  }
}

// Ids the facts keep, and whether each is of the canonical form, which they keep in its 16 bytes.
struct KeptIdCase {
  std::string id;
  bool packed;
};
std::vector<KeptIdCase> kept_id_cases() {
  return {
      {std::string(kMadeSession), true},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"5A1E0007-0000-4000-8000-0000000000A1", false},  // upper case: not the program's form
      {"5a1e0007-0000-4000-8000-0000000000a", false},   // one short
      {"5a1e0007-0000-4000-8000-0000000000a1 ", false},
      {"5a1e0007+0000-4000-8000-0000000000a1", false},
      {"5a1e00070000-4000-8000-0000000000a1-", false},
      {"", false},
      {"s1", false},
      {std::string("5a1e0007-0000-4000-8000-0000000000a\0", 36), false},
  };
}

// A session's and a customer's id of the canonical form are kept in their 16 bytes, any other
// text as it is; both read back as written, through the view and a copy of it.
TEST(KeptSaleFactForm, TheSessionsAndCustomersIdsReadBackAsWritten) {
  const auto blob_of = [](const std::optional<std::string>& session, const std::optional<std::string>& customer) {
    SaleFact fact;
    fact.at = MicroTime{std::chrono::microseconds{1'772'400'000'000'000}};
    fact.register_session_id = session;
    fact.customer_id = customer;
    SaleRow row;
    row.id = "t1";
    row.total = 5;
    fact.row = row;
    return encode_sale_fact(fact);
  };
  const std::size_t bare = blob_of(std::nullopt, std::nullopt).size();
  for (const KeptIdCase& c : kept_id_cases()) {
    SCOPED_TRACE(c.id);
    for (const bool as_session : {true, false}) {
      const auto id = std::optional<std::string>(c.id);
      const std::string blob = as_session ? blob_of(id, std::nullopt) : blob_of(std::nullopt, id);
      // A length byte, then the 16 bytes or the text.
      EXPECT_EQ(blob.size(), bare + 1 + (c.packed ? 16 : c.id.size()));
      const SaleFact back = decode_sale_fact(blob);
      EXPECT_EQ(as_session ? back.register_session_id : back.customer_id, id);
      EXPECT_FALSE((as_session ? back.customer_id : back.register_session_id).has_value());
      ASSERT_TRUE(back.row.has_value());
      EXPECT_EQ(back.row->id, "t1");
      // A copy of the view's id outlives the view it came from.
      std::optional<KeptFactId> kept;
      {
        const SaleFactView view = view_sale_fact(blob);
        ASSERT_TRUE(view.has_row);
        kept = as_session ? view.register_session_id : view.customer_id;
      }
      ASSERT_TRUE(kept.has_value());
      EXPECT_EQ(kept->text(), c.id);
      EXPECT_EQ(*kept, KeptFactId::of_text(c.id));
      // Cut anywhere before the row, the facts do not read.
      const std::size_t row_at = blob.size() - view_sale_fact(blob).row.size();
      for (std::size_t cut = 0; cut < row_at; ++cut) {
        EXPECT_FALSE(view_sale_fact(blob.substr(0, cut)).has_row) << "cut at " << cut;
      }
    }
  }
  // Both ids in one sale, each in its own form.
  const std::string both = blob_of(std::string(kMadeSession), std::string("c1"));
  EXPECT_EQ(both.size(), bare + 1 + 16 + 1 + 2);
  const SaleFact back = decode_sale_fact(both);
  EXPECT_EQ(back.register_session_id, std::optional<std::string>(kMadeSession));
  EXPECT_EQ(back.customer_id, std::optional<std::string>("c1"));
  // A length that is odd but for the 16 bytes' is none this program writes.
  std::string odd = blob_of(std::nullopt, std::string("c1"));
  const std::size_t length_at = odd.size() - view_sale_fact(odd).row.size() - 3;
  ASSERT_EQ(odd[length_at], 4);
  odd[length_at] = 5;
  EXPECT_FALSE(view_sale_fact(odd).has_row);
}

// A line's product id is kept as the session's is; a copy of a line read in place keeps its id
// when the view it came from reads the next row (the top products walk holds lines so), and a line
// without a product, or with a product given as text, reads as written beside it.
TEST(KeptSaleFactForm, TheLinesProductIdsReadBackAsWritten) {
  const auto blob_of = [](const std::optional<std::string>& product) {
    SaleFact fact;
    fact.at = MicroTime{std::chrono::microseconds{1'772'400'000'000'000}};
    SaleRow row;
    row.id = "t1";
    row.total = 5;
    SaleRowLine first;
    first.product_id = product;
    first.name = "Tea";
    first.quantity = 1;
    first.gross = 5;
    SaleRowLine second;
    second.product_id = "p2";
    second.name = "Cake";
    second.quantity = 2;
    second.gross = 0.5;
    row.lines = {first, second};
    fact.row = row;
    return encode_sale_fact(fact);
  };
  const std::string bare = blob_of(std::nullopt);
  const std::string other = blob_of(std::string(kPackedProduct));
  for (const KeptIdCase& c : kept_id_cases()) {
    SCOPED_TRACE(c.id);
    const std::string blob = blob_of(c.id);
    // The 16 bytes, or a length byte and the text.
    EXPECT_EQ(blob.size(), bare.size() + (c.packed ? 16 : 1 + c.id.size()));
    const SaleFact back = decode_sale_fact(blob);
    ASSERT_TRUE(back.row.has_value());
    ASSERT_EQ(back.row->lines.size(), 2u);
    EXPECT_EQ(back.row->lines[0].product_id, std::optional<std::string>(c.id));
    EXPECT_EQ(back.row->lines[1].product_id, std::optional<std::string>("p2"));
    EXPECT_EQ(back.row->lines[1].gross, 0.5);

    SaleRowView view;
    ASSERT_TRUE(read_sale_fact_row(view_sale_fact(blob).row, view));
    const SaleRowLineView kept = view.lines[0];
    ASSERT_TRUE(read_sale_fact_row(view_sale_fact(other).row, view));
    EXPECT_EQ(view.lines[0].product_id, std::optional<KeptFactId>(KeptFactId::of_text(kPackedProduct)));
    ASSERT_TRUE(kept.product_id.has_value());
    EXPECT_EQ(kept.product_id->text(), c.id);
    EXPECT_EQ(kept.name, "Tea");
    // Cut anywhere in the lines, the row does not read.
    const std::string_view row = view_sale_fact(blob).row;
    for (std::size_t short_by = 1; short_by <= std::min<std::size_t>(40, row.size()); ++short_by) {
      EXPECT_FALSE(read_sale_fact_row(row.substr(0, row.size() - short_by), view)) << "short by " << short_by;
    }
  }
  const SaleFact none = decode_sale_fact(bare);
  ASSERT_TRUE(none.row.has_value());
  EXPECT_FALSE(none.row->lines[0].product_id.has_value());
}

TEST(KeptSaleFigures, ReadEveryNumberBackToItsBits) {
  const double kNumbers[] = {0.0, -0.0, 1.0, -1.0, 0.01, -0.01, 152.75, -152.75, 0.1 + 0.2, 11.314814814814815,
                             1e13 - 0.01, 1e13, -1e13, 99999999999.99, 1e300, -1e-300, 5e-324,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), std::bit_cast<double>(0x7ff8dead0000beefULL),
                             0.125, 1.005, 2.675, 1234567.89, 9007199254740.99};
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  std::mt19937 rng(7);
  for (std::size_t round = 0; round < std::size(kNumbers) * 4; ++round) {
    const auto some = [&] { return kNumbers[rng() % std::size(kNumbers)]; };
    SaleFact fact;
    fact.at = MicroTime{std::chrono::microseconds{1'772'400'000'000'000}};
    fact.is_return = round % 3 == 0;
    fact.on_dashboard = round % 2 == 0;
    fact.dashboard_amount = some();
    SaleRow row;
    row.id = "t1";
    row.channel = "pos";
    if (round % 4 != 1) row.number = fmt::format("P-{}", round);
    row.total = some();
    row.tax = some();
    row.discount = some();
    row.fees = some();
    row.service_charge = some();
    for (std::size_t i = 0; i < round % 3; ++i) row.methods.push_back({i == 0 ? "Cash" : "Card", some()});
    for (std::size_t i = 0; i < round % 2; ++i) {
      row.taxed_fees.push_back({round % 4 == 0 ? std::nullopt : std::optional<double>(some()), some(), some()});
    }
    for (std::size_t i = 0; i < 1 + round % 3; ++i) {
      SaleRowLine line;
      line.product_id = "p1";
      line.name = "Tea";
      line.quantity = some();
      line.gross = some();
      line.tax = some();
      if (i % 2 == 0) line.tax_rate = some();
      line.cost = some();
      row.lines.push_back(std::move(line));
    }
    fact.row = row;
    SCOPED_TRACE(round);
    const std::string blob = sale_fact_figures(encode_sale_fact(fact));
    const SaleFiguresView view = view_sale_figures(blob);
    ASSERT_TRUE(view.has_row);
    EXPECT_EQ(view.is_return, fact.is_return);
    EXPECT_EQ(view.on_dashboard, fact.on_dashboard);
    if (fact.on_dashboard) {
      EXPECT_EQ(bits(view.dashboard_amount), bits(fact.dashboard_amount));
    }
    EXPECT_EQ(view.number, row.number);
    SaleRowView read;
    ASSERT_TRUE(read_sale_figures_row(view, read));
    for (const auto& [got, want] : {std::pair{read.total, row.total}, std::pair{read.tax, row.tax},
                                    std::pair{read.discount, row.discount},
                                    std::pair{read.service_charge, row.service_charge}}) {
      EXPECT_EQ(bits(got), bits(want)) << got << " " << want;
    }
    ASSERT_EQ(read.methods.size(), row.methods.size());
    for (std::size_t i = 0; i < row.methods.size(); ++i) {
      EXPECT_EQ(read.methods[i].method, row.methods[i].method);
      EXPECT_EQ(bits(read.methods[i].amount), bits(row.methods[i].amount));
    }
    ASSERT_EQ(read.taxed_fees.size(), row.taxed_fees.size());
    for (std::size_t i = 0; i < row.taxed_fees.size(); ++i) {
      EXPECT_EQ(read.taxed_fees[i].rate.has_value(), row.taxed_fees[i].rate.has_value());
      if (row.taxed_fees[i].rate) {
        EXPECT_EQ(bits(*read.taxed_fees[i].rate), bits(*row.taxed_fees[i].rate));
      }
      EXPECT_EQ(bits(read.taxed_fees[i].net), bits(row.taxed_fees[i].net));
      EXPECT_EQ(bits(read.taxed_fees[i].tax), bits(row.taxed_fees[i].tax));
    }
    ASSERT_EQ(read.lines.size(), row.lines.size());
    for (std::size_t i = 0; i < row.lines.size(); ++i) {
      const SaleRowLineView& got = read.lines[i];
      const SaleRowLine& want = row.lines[i];
      EXPECT_EQ(bits(got.quantity), bits(want.quantity));
      EXPECT_EQ(bits(got.gross), bits(want.gross));
      EXPECT_EQ(bits(got.tax), bits(want.tax));
      ASSERT_EQ(got.tax_rate.has_value(), want.tax_rate.has_value());
      if (want.tax_rate) {
        EXPECT_EQ(bits(*got.tax_rate), bits(*want.tax_rate));
      }
    }
    // Without its lines the same money, and a blob cut short reads as nothing.
    ASSERT_TRUE(read_sale_figures_row(view, read, false));
    EXPECT_TRUE(read.lines.empty());
    EXPECT_EQ(bits(read.total), bits(row.total));
    SaleFiguresView cut = view;
    cut.row = cut.row.substr(0, cut.row.size() - 1);
    EXPECT_FALSE(read_sale_figures_row(cut, read));
  }

  // A cancelled sale keeps its value and no row; facts that do not read give no figures.
  SaleFact cancelled;
  cancelled.at = MicroTime{};
  cancelled.cancelled = true;
  cancelled.cancelled_value = 0.1 + 0.2;
  const SaleFiguresView gone = view_sale_figures(sale_fact_figures(encode_sale_fact(cancelled)));
  EXPECT_TRUE(gone.cancelled);
  EXPECT_FALSE(gone.has_row);
  EXPECT_EQ(bits(gone.cancelled_value), bits(0.1 + 0.2));
  for (const std::string_view broken : {std::string_view(), std::string_view("\x91", 1)}) {
    const SaleFiguresView none = view_sale_figures(sale_fact_figures(broken));
    EXPECT_FALSE(none.has_row || none.cancelled || none.on_dashboard || none.is_return);
  }
}

TEST_F(KeptSaleFacts, AgreeWithTheDocumentsThroughWritesPullsReopeningAndARebuild) {
  write_randomly(250);
  {
    SCOPED_TRACE("after local writes, pulls and deletions");
    expect_agree_with_documents();
    expect_products_agree();
    expect_figures_agree();
  }
  const std::string kept = answers();

  // A store from before the kept figures gains them when it opens.
  UNWRAP(conn().execute_batch("DROP TABLE webshop_order_figures; DELETE FROM meta WHERE key = 'sale_fact_figures_version';"));
  reopen();
  {
    SCOPED_TRACE("a store from before the kept figures, opened");
    expect_figures_agree();
  }
  EXPECT_EQ(answers(), kept);

  // A store from before the facts' products gains them when it opens.
  UNWRAP(conn().execute_batch("DROP TABLE sale_fact_products; DELETE FROM meta WHERE key = 'sale_fact_products_version';"));
  reopen();
  {
    SCOPED_TRACE("a store from before the facts' products, opened");
    expect_products_agree();
  }
  EXPECT_EQ(answers(), kept);

  // A store whose facts' products were kept without the products' parts gains them when it opens.
  UNWRAP(conn().execute_batch("UPDATE sale_fact_products SET fact_id = NULL, sale = NULL; "
                              "UPDATE meta SET value = '2' WHERE key = 'sale_fact_products_version';"));
  reopen();
  EXPECT_GT(*conn().query_int("SELECT count(*) FROM sale_fact_products WHERE sale IS NOT NULL"), 0);
  {
    SCOPED_TRACE("a store with the facts' products but not their parts, opened");
    expect_products_agree();
  }
  EXPECT_EQ(answers(), kept);

  // Facts made by another version of their rules are made again from the documents once opened.
  UNWRAP(conn().execute_batch("UPDATE meta SET value = 'older' WHERE key = 'sale_facts_version'; "
                              "DELETE FROM till_sale_facts; DELETE FROM invoice_sale_facts;"));
  reopen();
  make_whole();
  EXPECT_GT(*conn().query_int("SELECT count(*) FROM till_sale_facts"), 0);
  EXPECT_EQ(answers(), kept);
  expect_products_agree();
  expect_figures_agree();

  write_randomly(250);
  {
    SCOPED_TRACE("after more writes on the reopened store");
    expect_agree_with_documents();
    expect_products_agree();
    expect_figures_agree();
  }
  const std::string before_rebuild = answers();

  // Emptied and pulled again as a rebuild from the cloud does, each page in its own order: a
  // return may now come before the sale it gives back.
  for (const char* table : kMirrors) UNWRAP(conn().execute_batch(fmt::format("DELETE FROM {};", table)));
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM till_sale_facts"), 0);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sale_fact_products"), 0);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM till_day_figures"), 0);
  for (std::size_t t = 0; t < kMirrors.size(); ++t) {
    std::vector<Json> pulled = docs_[t];
    std::ranges::shuffle(pulled, rng_);
    UNWRAP(apply_cloud_rows(conn(), kMirrors[t], pulled));
  }
  {
    SCOPED_TRACE("after the mirrors were emptied and pulled again");
    expect_agree_with_documents();
    expect_products_agree();
    expect_figures_agree();
  }
  EXPECT_EQ(answers(), before_rebuild);
}

// A store opened with facts of another version answers at once: the facts are made in the
// background a run at a time, and until they are whole every answer is the documents' one. Closed
// part way, the next start goes on from the mark; sales written while the build runs are counted
// once; the end is the table a full rebuild makes.
// A fact row keeps its document's id only where its facts do not hold the same text (a document
// whose own id member differs from its key, one without a row) or where it is owed on (the owed
// amounts are read in id order): every read still gives the key's id, whatever the row keeps.
// The builds before kept the till's figures in a table of their own, with the day and tax
// figures kept by triggers on it. Such a store opened, recorded by its build or not: the table and
// every trigger on it go (left, a sale would count twice in its hour and day), those figures are
// made again from the facts, and every answer stays the documents'.
TEST_F(KeptSaleFacts, TheTillsFiguresOfTheBuildsBeforeGoAndTheirDaysAreMadeAgain) {
  write_randomly(250);
  make_whole();
  for (const bool recorded : {false, true}) {
    SCOPED_TRACE(recorded ? "recorded by the build before" : "not recorded");
    const std::string kept = answers();
    // That form from this build's own: the figures filled from the facts and kept by triggers on
    // them as the orders' are, the day and tax figures' triggers on the figures.
    std::string older =
        "CREATE TABLE till_sale_figures (business_id TEXT NOT NULL, at INTEGER NOT NULL, doc INTEGER NOT NULL, id "
        "TEXT, figures BLOB, PRIMARY KEY (business_id, at, doc)) WITHOUT ROWID;"
        "INSERT INTO till_sale_figures SELECT business_id, at, doc, pos_packed_ids(coalesce(id, "
        "sale_fact_id(facts))), sale_fact_figures(facts) FROM till_sale_facts;";
    const auto replaced = [](std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
      for (const auto& [from, to] : changes) {
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
          text.replace(at, from.size(), to);
        }
      }
      return text;
    };
    std::vector<std::string> names;
    {
      auto st = UNWRAP(conn().prepare(
          "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND (name LIKE 'webshop_order_facts_figures_%' OR "
          "name LIKE 'till_sale_facts_days_%' OR name LIKE 'till_sale_facts_tax_days_%') ORDER BY name"));
      while (UNWRAP(st.step())) {
        const std::string name(st.bytes(0)), sql(st.bytes(1));
        if (name.starts_with("webshop")) {
          older += replaced(sql, {{"webshop_order_", "till_sale_"}}) + ";";
          names.push_back(replaced(name, {{"webshop_order_", "till_sale_"}}));
          continue;
        }
        older += fmt::format("DROP TRIGGER {};", name);
        older += replaced(sql, {{"till_sale_facts_days_", "till_sale_figures_days_"},
                                {"till_sale_facts_tax_days_", "till_sale_figures_tax_days_"},
                                {"UPDATE OF business_id, at, doc, id, facts ON", "UPDATE ON"},
                                {" ON till_sale_facts ", " ON till_sale_figures "},
                                {"sale_fact_figures(new.facts)", "new.figures"},
                                {"sale_fact_figures(old.facts)", "old.figures"}}) +
                 ";";
        names.push_back(replaced(name, {{"till_sale_facts_", "till_sale_figures_"}}));
      }
    }
    ASSERT_EQ(names.size(), 9u);
    UNWRAP(conn().execute_batch(older));
    if (recorded) {
      UNWRAP(conn().execute("INSERT INTO kept_objects VALUES ('till_sale_figures', 'table', 'before', "
                            "'sale_fact_figures_version')"));
      for (const std::string& name : names) {
        const std::string key = name.find("tax_days") != std::string::npos ? "tax_day_figures_version"
                                : name.find("_days_") != std::string::npos ? "sale_day_figures_version"
                                                                            : "sale_fact_figures_version";
        UNWRAP(conn().execute("INSERT INTO kept_objects VALUES (?1, 'trigger', 'before', ?2)", {name, key}));
      }
      UNWRAP(conn().execute_batch("UPDATE kept_objects SET form = 'the build before' WHERE name = '' AND type = 'build';"));
    }
    // The form before counts each sale once as it is.
    EXPECT_EQ(answers(), kept);

    reopen();
    expect_figures_agree();
    EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND (name LIKE "
                                "'%\\_figures\\_days\\_%' ESCAPE '\\' OR name LIKE 'till\\_sale\\_facts\\_figures\\_%' "
                                "ESCAPE '\\')"),
              0);
    EXPECT_EQ(answers(), kept);
    make_whole();
    EXPECT_EQ(answers(), kept);
    write_randomly(60);
    expect_agree_with_documents();
  }
}

TEST_F(KeptSaleFacts, KeepTheIdOnlyWhereTheirFactsDoNotHoldIt) {
  write_randomly(300);
  // A document stored under another key than its own id member, and one that is owed on.
  UNWRAP(conn().execute("INSERT INTO cloud_transactions(id, business_id, updated_at, data) VALUES (?1, ?2, '', ?3)",
                        {std::string("sale-under-its-key"), std::string(kShop),
                         dump_json(Json{{"id", "its-own-member"}, {"business_id", kShop}, {"status", "completed"},
                                        {"transaction_type", "sale"}, {"created_at", "2026-03-01T10:00:00Z"},
                                        {"total", 12.5}, {"items", Json::array()}})}));
  put("cloud_transactions", {{"id", "sale-on-credit"}, {"business_id", kShop}, {"status", "completed"},
                             {"transaction_type", "sale"}, {"created_at", "2026-03-01T11:00:00Z"}, {"total", 40},
                             {"balance_due", 25}, {"payment_status", "partial"}, {"items", Json::array()}});
  const auto count = [&](const char* where) {
    return *conn().query_int(fmt::format(
        "SELECT count(*) FROM till_sale_facts f JOIN cloud_transactions m ON m.rowid = f.doc WHERE {}", where));
  };
  EXPECT_EQ(count("coalesce(pos_unpacked_ids(f.id), sale_fact_id(f.facts)) IS NOT m.id"), 0);
  // Held apart (packed where it is of the canonical form) wherever the facts' row would hold the
  // document's key and nothing is owed; whole beside the facts' row everywhere else.
  EXPECT_GT(count("sale_fact_id_is_apart(f.facts)"), 0);
  EXPECT_GT(count("sale_fact_id_is_apart(f.facts) AND typeof(f.id) = 'blob'"), 0);
  EXPECT_EQ(count("sale_fact_id_is_apart(f.facts) AND (f.owed IS NOT NULL OR pos_unpacked_ids(f.id) IS NOT m.id)"),
            0);
  EXPECT_EQ(count("NOT sale_fact_id_is_apart(f.facts) AND f.id IS NOT m.id"), 0);
  EXPECT_EQ(count("sale_fact_id(f.facts) IS m.id AND f.owed IS NULL"), 0);
  EXPECT_GT(count("sale_fact_id(f.facts) IS NULL AND NOT sale_fact_id_is_apart(f.facts)"), 0)
      << "the cancelled sales keep no row";
  EXPECT_EQ(count("f.owed IS NOT NULL AND f.id IS m.id AND NOT sale_fact_id_is_apart(f.facts)"),
            count("f.owed IS NOT NULL"));
  EXPECT_GT(count("f.owed IS NOT NULL"), 0);
  EXPECT_EQ(count("m.id = 'sale-under-its-key' AND f.id = m.id AND sale_fact_id(f.facts) = 'its-own-member'"), 1);

  // The reads give every document's key, as the rows kept it whole before.
  for (const SaleFactTable table : {SaleFactTable::till, SaleFactTable::webshop, SaleFactTable::invoice}) {
    SCOPED_TRACE(static_cast<int>(table));
    const char* mirror = kMirrors[static_cast<std::size_t>(table)];
    const char* facts = table == SaleFactTable::till      ? "till_sale_facts"
                        : table == SaleFactTable::webshop ? "webshop_order_facts"
                                                          : "invoice_sale_facts";
    auto st = UNWRAP(conn().prepare(fmt::format(
        "SELECT m.id FROM {} f JOIN {} m ON m.rowid = f.doc WHERE f.business_id = ?1 AND f.at > {} ORDER BY m.id",
        facts, mirror, kKeptNoInstant)));
    UNWRAP(st.bind_all({std::string(kShop)}));
    std::vector<std::string> keys;
    while (UNWRAP(st.step())) keys.push_back(UNWRAP(st.text(0)));
    ASSERT_FALSE(keys.empty());
    const KeptFacts read = UNWRAP(read_sale_facts(conn(), table, kShop, InstantRange{}));
    std::vector<std::string> ids;
    for (const auto& e : read.entries()) ids.emplace_back(e.id);
    std::ranges::sort(ids);
    EXPECT_EQ(ids, keys);
    if (table == SaleFactTable::invoice) continue;  // invoices keep no figures
    const KeptFacts figures = UNWRAP(read_sale_figures(conn(), table, kShop, InstantRange{}));
    std::vector<std::string> figure_ids;
    for (const auto& e : figures.entries()) figure_ids.emplace_back(e.id);
    std::ranges::sort(figure_ids);
    EXPECT_EQ(figure_ids, keys);
  }
  expect_agree_with_documents();
  expect_products_agree();
  expect_figures_agree();
}

TEST_F(KeptSaleFacts, MadeInTheBackgroundAnswerAsTheDocumentsUntilWhole) {
  write_randomly(250);
  const std::string kept = answers();
  const std::vector<std::string> rows = kept_rows();
  ASSERT_FALSE(rows.empty());

  UNWRAP(conn().execute_batch("UPDATE meta SET value = 'older' WHERE key = 'sale_facts_version';"));
  reopen();
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM till_sale_facts"), 0);
  EXPECT_FALSE(build_state("till_sale_facts").whole);
  {
    SCOPED_TRACE("nothing made yet");
    EXPECT_EQ(answers(), kept);
  }

  // Half the till's rows made, a few runs of a handful of rows at a time.
  const std::int64_t last = *conn().query_int("SELECT max(rowid) FROM cloud_transactions");
  while (build_state("till_sale_facts").mark < last / 2) advance_builds(7, 1);
  const KeptBuildState half = build_state("till_sale_facts");
  ASSERT_FALSE(half.whole);
  EXPECT_GT(*conn().query_int("SELECT count(*) FROM till_sale_facts"), 0);
  {
    SCOPED_TRACE("half made");
    EXPECT_EQ(answers(), kept);
    expect_agree_with_documents();
  }

  // Closed part way, as a kill between two runs leaves it: the next start goes on from the mark.
  reopen();
  EXPECT_EQ(build_state("till_sale_facts").mark, half.mark);
  EXPECT_FALSE(build_state("till_sale_facts").whole);
  EXPECT_EQ(answers(), kept);

  // Sales, returns, pulls and deletions on both sides of the mark while the build runs.
  for (int round = 0; round < 3; ++round) {
    write_randomly(40);
    advance_builds(11, 3);
  }
  EXPECT_FALSE(build_state("till_sale_facts").whole);
  {
    SCOPED_TRACE("written while the build runs");
    expect_agree_with_documents();
  }
  const std::string meanwhile = answers();

  make_whole();
  for (const char* name : {"till_sale_facts", "webshop_order_facts", "invoice_sale_facts"}) {
    EXPECT_TRUE(build_state(name).whole) << name;
  }
  {
    SCOPED_TRACE("made whole");
    EXPECT_EQ(answers(), meanwhile);
    expect_agree_with_documents();
    expect_products_agree();
    expect_figures_agree();
  }
  // One kept row per document: none counted twice, none missed.
  for (const auto& [facts, mirror] : {std::pair{"till_sale_facts", "cloud_transactions"},
                                      std::pair{"webshop_order_facts", "cloud_webshop_orders"},
                                      std::pair{"invoice_sale_facts", "cloud_invoices"}}) {
    EXPECT_EQ(*conn().query_int(fmt::format("SELECT count(*) FROM {}", facts)),
              *conn().query_int(fmt::format("SELECT count(*) FROM {}", mirror)))
        << facts;
  }

  // The same rows as the program's background loop makes from the same documents in one go.
  const std::vector<std::string> built = kept_rows();
  UNWRAP(conn().execute_batch("UPDATE meta SET value = 'older' WHERE key = 'sale_facts_version';"));
  reopen();
  unlock();
  std::stop_source running;
  run_kept_builds(*store_, pos::clock(), running.get_token());
  EXPECT_TRUE(build_state("till_sale_facts").whole);
  EXPECT_EQ(kept_rows(), built);
}

// The till's facts' runs leave their products' rows to a build of their own after them, which
// makes them after its own runs in their order, a chunk of documents at a time: with the facts
// whole and those rows not yet made (a store of the release before kept none) or half made, with
// sales, returns and deletions on both sides of their reach, every answer (the products' histories
// among them) is the one the documents give, and the rows made whole are the plain ones.
TEST_F(KeptSaleFacts, TheTillsProductsRowsMadeAfterTheFactsAnswerAsTheDocuments) {
  write_randomly(250);
  const std::string kept = answers();
  const auto till_rows = [&] { return *conn().query_int("SELECT count(*) FROM sale_fact_products WHERE kind = 0"); };
  ASSERT_GT(till_rows(), 0);

  UNWRAP(conn().execute_batch("UPDATE meta SET value = 'older' WHERE key = 'sale_facts_version';"
                              "DELETE FROM meta WHERE key = 'sale_fact_products_version';"));
  reopen();
  const std::int64_t last = *conn().query_int("SELECT max(rowid) FROM cloud_transactions");
  const KeptSortedSizesForTests sizes(std::max<std::int64_t>(last / 20, 1), 1000);
  while (!build_state("till_sale_facts").whole) advance_builds(7, 1);
  ASSERT_FALSE(rows_state("till_fact_products").whole);
  EXPECT_EQ(till_rows(), 0);
  {
    SCOPED_TRACE("the facts whole, none of their products' rows");
    EXPECT_EQ(answers(), kept);
  }

  while (rows_state("till_fact_products").mark < last / 2) advance_builds(9, 1);
  ASSERT_FALSE(rows_state("till_fact_products").whole);
  EXPECT_TRUE(build_state("till_fact_products").whole) << "its runs";
  EXPECT_GT(till_rows(), 0);
  {
    SCOPED_TRACE("half made");
    EXPECT_EQ(answers(), kept);
  }

  for (int round = 0; round < 3; ++round) {
    write_randomly(40);
    advance_builds(5, 2);
  }
  ASSERT_FALSE(rows_state("till_fact_products").whole);
  const std::string meanwhile = answers();
  make_whole();
  EXPECT_TRUE(rows_state("till_fact_products").whole);
  {
    SCOPED_TRACE("made whole");
    EXPECT_EQ(answers(), meanwhile);
    expect_agree_with_documents();
    expect_products_agree();
  }
}

// While the till's facts are made, a read works out only the documents past the mark whose
// `created_at` can lie in its period (through the documents' index), and only those with a balance
// for the money owed: times with white space before or after them, or with an offset that puts
// their instant on another UTC day than their text, just inside and outside the month's local
// edges, a return and sales still owed on, before the mark and past it, answer as the kept facts.
TEST_F(KeptSaleFacts, OddTimesPastTheMarkAnswerAsTheKeptFacts) {
  const auto odd_sales = [&] {
    // The month of March in the shop's zone (+05:30) runs from 2026-02-28T18:30Z to 2026-03-31T18:30Z.
    for (const char* at : {" 2026-02-28T18:40:00Z", "\u00a02026-03-31T18:20:00Z\t", "2026-04-01T18:00:00+23:59",
                           "2026-02-27T20:00:00-23:00", "2026-02-28T18:29:59Z", " 2026-03-31T18:30:00Z",
                           "\t2026-03-01T00:00:00+05:30", "2026-03-15T12:00:00Z"}) {
      Json s = random_sale(next_++);
      s["business_id"] = kShop;
      s["created_at"] = at;
      s["status"] = "completed";
      s.erase("source");
      if (s["transaction_type"] == "sale") {
        s["balance_due"] = 12.5;
        sale_ids_.push_back(s["id"]);
      }
      put("cloud_transactions", s);
    }
  };
  odd_sales();
  write_randomly(120);
  odd_sales();
  const std::string kept = answers();

  UNWRAP(conn().execute_batch("UPDATE meta SET value = 'older' WHERE key = 'sale_facts_version';"));
  reopen();
  ASSERT_FALSE(build_state("till_sale_facts").whole);
  {
    SCOPED_TRACE("nothing made yet");
    EXPECT_EQ(answers(), kept);
  }
  const std::int64_t last = *conn().query_int("SELECT max(rowid) FROM cloud_transactions");
  while (build_state("till_sale_facts").mark < last / 2) advance_builds(7, 1);
  ASSERT_FALSE(build_state("till_sale_facts").whole);
  SCOPED_TRACE("half made");
  EXPECT_EQ(answers(), kept);
}

// The tables of the older form, put away by the open, and the rows each still holds.
std::map<std::string, std::int64_t> put_away_rows(Connection& c) {
  std::map<std::string, std::int64_t> out;
  for (const auto& name : UNWRAP(c.query_texts("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE "
                                               "'kept\\_put\\_away\\_%' ESCAPE '\\'"))) {
    out[name] = UNWRAP(c.query_int(fmt::format("SELECT count(*) FROM \"{}\"", name)));
  }
  return out;
}

std::int64_t put_away_total(const std::map<std::string, std::int64_t>& tables) {
  std::int64_t n = 0;
  for (const auto& [name, rows] : tables) n += rows;
  return n;
}

// A store whose facts are of an older form answers at once: the open renames the older tables
// out of the way rather than dropping them (a drop walks every page under the store's lock), and
// the background runner deletes their rows a short run at a time. Nothing of them is read: while
// they are put away every answer is the documents'. Stopped between two runs and opened again, the
// work goes on from where it stopped, and it ends with no older table left.
TEST_F(KeptSaleFacts, AnOlderFormIsPutAwayInTheBackgroundAndNeverAnswers) {
  write_randomly(250);
  const std::string kept = answers();
  const std::int64_t facts = *conn().query_int("SELECT count(*) FROM till_sale_facts");
  ASSERT_GT(facts, 100);

  // Put away, not dropped, as a big shop's tables are; with fewer rows than the bound a table is
  // dropped at once (its walk costs less than the rename).
  PutAwayFewestRowsForTests fewest(facts);
  UNWRAP(conn().execute_batch("UPDATE meta SET value = 'older' WHERE key = 'sale_facts_version';"));
  reopen();
  const auto opened = put_away_rows(conn());
  for (const auto& [name, rows] : opened) EXPECT_GE(rows, facts) << name;
  // The older facts, every row still there, under another name.
  ASSERT_TRUE(opened.contains("kept_put_away_1_till_sale_facts"));
  EXPECT_EQ(opened.at("kept_put_away_1_till_sale_facts"), facts);
  // None of their indexes or triggers is left: they would keep the older rows moving.
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sqlite_master WHERE type IN ('index', 'trigger') AND tbl_name "
                              "LIKE 'kept\\_put\\_away\\_%' ESCAPE '\\' AND sql IS NOT NULL"),
            0);
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM till_sale_facts"), 0);
  {
    SCOPED_TRACE("put away, none deleted");
    EXPECT_EQ(answers(), kept);
  }

  // A few runs of a handful of rows, then the store closed as a kill between two runs leaves it.
  unlock();
  std::int64_t deleted = 0;
  for (int run = 0; run < 4; ++run) {
    const PutAwayStep step = UNWRAP(put_away_step(*store_, 9));
    ASSERT_FALSE(step.table.empty());
    EXPECT_LE(step.rows, 9);
    deleted += step.rows;
  }
  const auto part = put_away_rows(conn());
  EXPECT_EQ(put_away_total(part), put_away_total(opened) - deleted);
  EXPECT_GT(put_away_total(part), 0);
  {
    SCOPED_TRACE("part put away");
    EXPECT_EQ(answers(), kept);
  }
  reopen();
  EXPECT_EQ(put_away_rows(conn()), part);
  write_randomly(30);
  const std::string meanwhile = answers();
  expect_agree_with_documents();

  // The program's background loop ends both: the older rows gone, the new form whole.
  unlock();
  std::stop_source running;
  run_kept_builds(*store_, pos::clock(), running.get_token());
  EXPECT_TRUE(put_away_rows(conn()).empty());
  EXPECT_TRUE(build_state("till_sale_facts").whole);
  EXPECT_EQ(answers(), meanwhile);
  expect_agree_with_documents();
  expect_figures_agree();
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM till_sale_facts"),
            *conn().query_int("SELECT count(*) FROM cloud_transactions"));
}

// A product's part as the form before the present one wrote it: a byte of flags, the instant,
// both figures' bits, each text after its length in four bytes.
std::string older_form_product_sale(const ProductSaleView& part) {
  std::string out;
  const auto put = [&out](const auto& value) {
    char bytes[sizeof(value)];
    std::memcpy(bytes, &value, sizeof(value));
    out.append(bytes, sizeof(value));
  };
  const auto text = [&](std::string_view t) {
    put(static_cast<std::uint32_t>(t.size()));
    out.append(t);
  };
  out.push_back(static_cast<char>((part.at ? 1 : 0) | (part.number ? 2 : 0) | (part.customer ? 4 : 0) |
                                  (part.customer_id ? 8 : 0)));
  if (part.at) put(static_cast<std::int64_t>(part.at->time_since_epoch().count()));
  put(part.quantity);
  put(part.gross);
  text(part.id);
  text(part.channel);
  if (part.number) text(*part.number);
  if (part.customer) text(*part.customer);
  if (part.customer_id) text(part.customer_id->text());
  text(part.day);
  return out;
}

// A store whose facts' products are of a form before (each row with a copy of its fact's id and
// each part wider; or each part whole, holding the instant and the id that its row holds already)
// answers as before the moment it opens, while the builds write its rows again (writes meanwhile,
// half of them written, a close part way) and once they are done, when its rows are those a new
// store makes and smaller than they were.
TEST_F(KeptSaleFacts, ProductsOfTheFormsBeforeAnswerTheSameWhileWrittenAgain) {
  write_randomly(250);
  struct OlderForm {
    const char* version;
    bool fact_id_apart;  // the oldest: the fact's id in its own column, the part in the oldest layout
    bool in_row = false;  // the till's parts as rows kept them, holding their sale's id and number
    bool customer_text = false;  // the parts of this form, each customer's id as its text
    bool text_keys = false;      // the parts of this form, keyed by the product's id as text
  };
  // A customer's id as this form's parts hold it, and as the form before held it.
  const std::optional<std::array<char, 16>> packed_customer = pack_one_id(kMadeCustomer);
  ASSERT_TRUE(packed_customer.has_value());
  const std::string packed_bytes(packed_customer->data(), packed_customer->size());
  const std::string customer_text = std::string(1, static_cast<char>(kMadeCustomer.size())) + std::string(kMadeCustomer);
  const auto with_customer_text = [&](std::string sale) {
    if (sale.size() < 2 || (static_cast<unsigned char>(sale[1]) & 3) != 3) return sale;
    const std::size_t at = sale.rfind(packed_bytes);
    if (at == std::string::npos) return sale;
    sale.replace(at, packed_bytes.size(), customer_text);
    sale[1] = static_cast<char>((static_cast<unsigned char>(sale[1]) & ~3) | 1);
    return sale;
  };
  // Every form before this one keyed its rows by the product's id as text.
  for (const OlderForm form : {OlderForm{"3", true}, OlderForm{"4", false}, OlderForm{"6", false, true},
                               OlderForm{"7", false, false, true}, OlderForm{"8", false, false, false, true}}) {
    SCOPED_TRACE(form.version);
    const std::string kept = answers();
    // Put in the older form, as its triggers wrote it.
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t, SqlValue, SqlValue>> older;
    for (const auto& [table, kind] : kFactTables) {
      auto st = UNWRAP(conn().prepare(fmt::format(
          "SELECT p.business_id, pos_unpacked_ids(p.product_id), p.doc, f.facts, {1}, p.sale FROM sale_fact_products "
          "p JOIN {0} f ON "
          "f.business_id = p.business_id AND f.at = p.at AND f.doc = p.doc WHERE p.kind = ?1",
          table, kept_fact_id_sql("f"))));
      UNWRAP(st.bind_all({std::int64_t{kind}}));
      while (UNWRAP(st.step())) {
        const auto part = product_sale_of(st.bytes(3), st.bytes(1), st.bytes(4));
        const SqlValue fact_id = st.is_null(4) ? SqlValue() : SqlValue(std::string(st.bytes(4)));
        SqlValue sale;
        if (form.text_keys) {
          if (!st.is_null(5)) sale = std::string(st.bytes(5));
        } else if (form.customer_text) {
          if (!st.is_null(5)) sale = with_customer_text(std::string(st.bytes(5)));
        } else if (form.fact_id_apart && part) {
          // Even where the fact has no id.
          sale = older_form_product_sale(*part);
        } else if (form.in_row && part && !st.is_null(4)) {
          sale = product_sale_row_blob(*part, st.bytes(4));
        } else if (part && !st.is_null(4)) {
          sale = product_sale_blob(*part, st.bytes(4));
        }
        older.emplace_back(std::string(st.bytes(0)), std::string(st.bytes(1)), kind, UNWRAP(st.int64(2)), sale,
                           form.fact_id_apart ? fact_id : SqlValue());
      }
    }
    ASSERT_EQ(static_cast<std::int64_t>(older.size()), *conn().query_int("SELECT count(*) FROM sale_fact_products"));
    for (const auto& [business, product, kind, doc, sale, fact_id] : older) {
      UNWRAP(conn().execute("UPDATE sale_fact_products SET product_id = ?2, sale = CAST(?5 AS BLOB), fact_id = ?6 "
                            "WHERE business_id = ?1 AND product_id = pos_packed_ids(?2) AND kind = ?3 AND doc = ?4",
                            {business, product, kind, doc, sale, fact_id}));
    }
    UNWRAP(conn().execute("UPDATE meta SET value = ?1 WHERE key = 'sale_fact_products_version'",
                          {std::string(form.version)}));
    const auto bytes_a_row = [&] {
      return *conn().query_int("SELECT sum(length(product_id) + coalesce(length(fact_id), 0) + coalesce(length(sale), "
                               "0)) / count(*) FROM sale_fact_products");
    };
    // The rows of the older form and of this one (a part of the row's form holds no instant; a
    // till part of this form leaves its sale's id to the sale, which every sale of the fixture
    // holds as its fact's).
    const auto rows_of = [&](bool older_form) {
      std::int64_t n = 0;
      auto st = UNWRAP(conn().prepare(
          "SELECT fact_id IS NOT NULL, sale, pos_unpacked_ids(product_id) = ?2, typeof(product_id) = 'text' FROM "
          "sale_fact_products WHERE sale IS NOT NULL AND (?1 OR kind = 0)"));
      UNWRAP(st.bind_all({std::int64_t{form.in_row ? 0 : 1}, std::string(kPackedProduct)}));
      while (UNWRAP(st.step())) {
        const std::string_view sale = st.bytes(1);
        if (form.text_keys) {
          // Only the rows of a product named by an id of the canonical form differ between the two.
          if (UNWRAP(st.int64(2)) == 0) continue;
          n += (UNWRAP(st.int64(3)) != 0) == older_form ? 1 : 0;
          continue;
        }
        const bool of_row_form = (static_cast<unsigned char>(sale.front()) & 0xC0) == 0xC0;
        const bool leaves_id = sale.size() > 1 && (static_cast<unsigned char>(sale[1]) & 0x40) != 0;
        if (form.customer_text) {
          // Only the parts of a customer of the canonical form beside a quantity of whole units
          // differ between the two.
          const unsigned quantity_bits = sale.size() > 1 ? static_cast<unsigned char>(sale[1]) & 3 : 0;
          const bool as_text = quantity_bits == 1 && sale.find(kMadeCustomer) != std::string_view::npos;
          if (!as_text && (quantity_bits != 3 || sale.find(packed_bytes) == std::string_view::npos)) continue;
          n += as_text == older_form ? 1 : 0;
          continue;
        }
        const bool is_older = form.fact_id_apart ? UNWRAP(st.int64(0)) != 0 : form.in_row ? !leaves_id : !of_row_form;
        n += is_older == older_form ? 1 : 0;
      }
      return n;
    };
    const std::int64_t older_bytes = bytes_a_row();
    ASSERT_EQ(rows_of(false), 0);

    reopen();
    EXPECT_EQ(*conn().query_texts("SELECT value FROM meta WHERE key = 'sale_fact_products_version'"),
              std::vector<std::string>{"9"});
    ASSERT_FALSE(build_state("till_fact_products").whole);
    EXPECT_EQ(rows_of(false), 0);
    {
      SCOPED_TRACE("opened, nothing written again");
      EXPECT_EQ(answers(), kept);
      expect_products_agree();
    }

    // About half the till's rows written again, then closed part way.
    const std::int64_t last = *conn().query_int("SELECT max(rowid) FROM cloud_transactions");
    while (build_state("till_fact_products").mark < last / 2) advance_builds(9, 1);
    ASSERT_FALSE(build_state("till_fact_products").whole);
    EXPECT_GT(rows_of(false), 0);
    EXPECT_GT(rows_of(true), 0);
    reopen();
    {
      SCOPED_TRACE("half written again");
      EXPECT_EQ(answers(), kept);
      expect_products_agree();
    }
    write_randomly(60);
    {
      SCOPED_TRACE("written while the builds run");
      expect_products_agree();
    }
    const std::string meanwhile = answers();

    make_whole();
    for (const char* name : {"till_fact_products", "order_fact_products", "invoice_fact_products"}) {
      EXPECT_TRUE(build_state(name).whole) << name;
    }
    EXPECT_EQ(rows_of(true), 0);
    EXPECT_EQ(*conn().query_int("SELECT count(*) FROM sale_fact_products WHERE product_id = ?1",
                                {std::string(kPackedProduct)}),
              0);
    EXPECT_LT(bytes_a_row(), older_bytes);
    {
      SCOPED_TRACE("written again whole");
      EXPECT_EQ(answers(), meanwhile);
      expect_products_agree();
    }
    // The rows of a store that makes them new, from the same facts.
    const std::vector<std::string> written_again = kept_rows();
    UNWRAP(conn().execute_batch("DELETE FROM meta WHERE key = 'sale_fact_products_version';"));
    reopen();
    EXPECT_EQ(kept_rows(), written_again);
    EXPECT_EQ(answers(), meanwhile);
  }
}

// A till sale's part leaves its sale's id and number to the sale's kept list row, where that row
// gives them back as the part would hold them, and a sale without a list row yet (the rows made
// again in the background) gives them from its document: every product's history stays the one
// its sales' whole facts give.
TEST_F(KeptSaleFacts, TillPartsLeaveTheirSalesTextsToTheSale) {
  write_randomly(250);
  expect_products_agree();
  // The parts that leave the sale's texts out, against the documents' own: every till part whose
  // fact has an id leaves the id; the number only where the sale's reads as the part's (a text of
  // ASCII without a NUL, not blank once trimmed).
  auto st = UNWRAP(conn().prepare(
      "SELECT p.sale, json_type(d.data, '$.transaction_number'), json_extract(d.data, '$.transaction_number'), "
      "instr(d.data -> '$.transaction_number', '\\u0000') > 0 FROM sale_fact_products p JOIN cloud_transactions d ON "
      "d.rowid = p.doc WHERE p.kind = 0 AND p.sale IS NOT NULL"));
  std::int64_t rows = 0, numbers_left = 0, numbers_kept = 0;
  while (UNWRAP(st.step())) {
    ++rows;
    const std::string_view sale = st.bytes(0);
    ASSERT_GT(sale.size(), 1u);
    EXPECT_NE(static_cast<unsigned char>(sale[1]) & 0x40, 0);
    const std::string number(st.is_null(2) ? std::string_view() : st.bytes(2));
    // (SQLite reads a text holding an escaped NUL only up to it.)
    const bool plain = !st.is_null(1) && st.bytes(1) == "text" && !trim_ws(number).empty() && !UNWRAP(st.int64(3)) &&
                       std::ranges::none_of(number, [](char ch) { return ch == '\0' || (ch & 0x80) != 0; });
    const bool left = (static_cast<unsigned char>(sale[1]) & 0x80) != 0;
    EXPECT_EQ(left, plain) << number;
    numbers_left += left ? 1 : 0;
    numbers_kept += !left && !st.is_null(2) ? 1 : 0;
  }
  EXPECT_GT(numbers_left, 0);
  EXPECT_GT(numbers_kept, 0);
  ASSERT_GT(rows, 0);

  // Half the sales' list rows gone, as while they are made again: the rest read from the documents.
  UNWRAP(conn().execute("DELETE FROM sale_list_rows WHERE sale % 2 = 0"));
  ASSERT_GT(*conn().query_int("SELECT count(*) FROM sale_fact_products p WHERE p.kind = 0 AND NOT EXISTS (SELECT 1 "
                              "FROM sale_list_rows s WHERE s.sale = p.doc)"),
            0);
  for (const char* product : {"p1", "p2", "p3", kPackedProduct, "p"}) {
    SCOPED_TRACE(product);
    EXPECT_EQ(product_sales_history_text(UNWRAP(product_sales_history(conn(), kShop, product, 1000))),
              product_sales_history_text(
                  UNWRAP(product_sales_history(conn(), kShop, product, 1000, ProductSalesFrom::facts))));
  }
}

// A product's part of a sale reads back as written, every figure to its bits and every optional
// text as present or not; a blob cut short or of another layout reads as none.
TEST(ProductSaleParts, ReadBackAsWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  const std::string with_nul("a\0b", 3);
  std::vector<ProductSaleView> parts;
  parts.push_back({"s1", "pos", "P-1", "Aminath", KeptFactId::of_text("c1"), "", MicroTime{std::chrono::microseconds{1767225600000000}}, 2, 50});
  parts.push_back({"s2", "storefront", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt, -0.0, 0.1 + 0.2});
  parts.push_back({"", "", "", "", KeptFactId::of_text(""), "2026-03-01", MicroTime{std::chrono::microseconds{-5}}, nan, -inf});
  parts.push_back({with_nul, "invoice", std::nullopt, with_nul, KeptFactId::of_text("c\""), "2026-12-31", std::nullopt, 1e308, 5e-324});
  // Figures of whole units and hundredths, written as counts, and near the counts' limits.
  parts.push_back({"s3", "pos", "P-3", std::nullopt, std::nullopt, "", std::nullopt, -3, 12.34});
  parts.push_back({"s4", "pos", std::nullopt, std::nullopt, KeptFactId::of_text("c4"), "", std::nullopt, 9007199254740992.0, 4503599627370495.5});
  parts.push_back({"s5", "pos", std::nullopt, std::nullopt, std::nullopt, "", std::nullopt, 0.29, -90071992547409.93});
  // Ids of the canonical form, which a row's part holds packed, and one in capitals, which it does not.
  const std::string canonical = "0f1e2d3c-4b5a-4697-a887-766554433221";
  const std::string capitals = "0F1E2D3C-4B5A-4697-A887-766554433221";
  parts.push_back({canonical, "pos", "P-6", "Hawwa", std::nullopt, "", MicroTime{std::chrono::microseconds{7}}, 1, 2});
  parts.push_back({capitals, "pos", std::nullopt, std::nullopt, KeptFactId::of_text("c7"), "", std::nullopt, 1, 2});
  // The till's channel and the walk-in customer's name, kept as a bit each, beside texts that only
  // nearly are either (kept as texts).
  parts.push_back({"s8", "pos", "P-8", "Walk-in", std::nullopt, "", MicroTime{std::chrono::microseconds{9}}, 1, 2});
  parts.push_back({canonical, "pos", std::nullopt, "Walk-in", KeptFactId::of_text("c9"), "", std::nullopt, 1, 2});
  parts.push_back({"s10", "POS", "P-10", "walk-in", std::nullopt, "", std::nullopt, 1, 2});
  parts.push_back({"s11", "pos ", "P-11", "Walk-in ", std::nullopt, "", std::nullopt, 1, 2});
  parts.push_back({"s12", "storefront", std::nullopt, "Walk-in", std::nullopt, "", std::nullopt, 1, 2});
  parts.push_back({"s13", "", std::nullopt, "", std::nullopt, "", std::nullopt, 1, 2});
  // Numbers a part keeps whatever its sale holds: past ASCII, and holding a NUL.
  parts.push_back({"s14", "pos", "P-\xc3\xa9", std::nullopt, std::nullopt, "", std::nullopt, 1, 2});
  parts.push_back({canonical, "pos", with_nul, std::nullopt, std::nullopt, "", std::nullopt, 1, 2});
  // A customer's id of the canonical form, held as its 16 bytes beside a quantity of whole units
  // (its form's bits then mark it), as its text beside any other quantity; one in capitals as its text.
  parts.push_back({"s15", "pos", "P-15", "Hawwa", KeptFactId::of_text(canonical), "", std::nullopt, 3, 2});
  parts.push_back({canonical, "pos", "P-16", "Hawwa", KeptFactId::of_text(canonical), "2026-03-01",
                   MicroTime{std::chrono::microseconds{16}}, -2, 0.5});
  parts.push_back({"s17", "pos", "P-17", "Hawwa", KeptFactId::of_text(canonical), "", std::nullopt, 1.5, 2});
  parts.push_back({"s18", "pos", "P-18", "Hawwa", KeptFactId::of_text(canonical), "", std::nullopt, nan, 2});
  parts.push_back({"s19", "pos", "P-19", "Hawwa", KeptFactId::of_text(capitals), "", std::nullopt, 1, 2});
  for (const ProductSaleView& want : parts) {
    SCOPED_TRACE(want.id);
    const std::string blob = product_sale_blob(want);
    // A form read back by `read` gives the part whole, and cut short gives none.
    const auto expect_read_back = [&](const std::string& form,
                                      const std::function<std::optional<ProductSaleView>(std::string_view)>& read) {
      const auto got = read(form);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->id, want.id);
      EXPECT_EQ(got->channel, want.channel);
      EXPECT_EQ(got->number, want.number);
      EXPECT_EQ(got->customer, want.customer);
      EXPECT_EQ(got->customer_id, want.customer_id);
      EXPECT_EQ(got->day, want.day);
      EXPECT_EQ(got->at, want.at);
      EXPECT_EQ(bits(got->quantity), bits(want.quantity));
      EXPECT_EQ(bits(got->gross), bits(want.gross));
      for (std::size_t cut = 0; cut < form.size(); ++cut) {
        EXPECT_FALSE(read(form.substr(0, cut)).has_value()) << "cut at " << cut;
      }
    };
    const auto whole = [](std::string_view b) { return view_product_sale(b); };
    expect_read_back(blob, whole);
    EXPECT_FALSE(view_product_sale(blob + "x").has_value());
    std::string other = blob;
    other[0] = static_cast<char>(other[0] | 0x40);
    EXPECT_FALSE(view_product_sale(other).has_value());
    other = blob;
    other[1] = static_cast<char>(other[1] | 0x40);
    EXPECT_FALSE(view_product_sale(other).has_value());
    // The walk-in bit without a customer is no part this program wrote.
    if (!want.customer) {
      other = blob;
      other[1] = static_cast<char>(other[1] | 0x20);
      EXPECT_FALSE(view_product_sale(other).has_value());
    }
    // The two common texts take no bytes; the same texts with their last character another one
    // take their length and bytes.
    const auto respelt = [](std::string_view text) {
      std::string out(text);
      if (!out.empty()) out.back() = out.back() == 'z' ? 'y' : 'z';
      return out;
    };
    const std::string channel = respelt(want.channel), customer = respelt(want.customer.value_or(""));
    ProductSaleView spelt = want;
    spelt.channel = channel;
    if (want.customer) spelt.customer = customer;
    const std::size_t common = (want.channel == "pos" ? 4 : 0) + (want.customer == "Walk-in" ? 8 : 0);
    EXPECT_EQ(blob.size() + common, product_sale_blob(spelt).size());
    // A customer's id held packed takes 16 bytes where the same id in capitals takes its 36 and its
    // length; a quantity of whole units marks it, none other does.
    if (want.customer_id) {
      ProductSaleView capital = want;
      std::string upper(want.customer_id->text());
      std::ranges::transform(upper, upper.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
      capital.customer_id = KeptFactId::of_text(upper);
      const bool packs = want.customer_id->text() == canonical && std::isfinite(want.quantity) &&
                         want.quantity == std::floor(want.quantity);
      const std::string upper_blob = product_sale_blob(capital);
      EXPECT_EQ(blob.size() + (packs ? 21 : 0), upper_blob.size());
      EXPECT_EQ(static_cast<unsigned char>(blob[1]) & 3, packs ? 3 : static_cast<unsigned char>(upper_blob[1]) & 3);
      // The mark without a customer's id is no part this program wrote.
      if (packs) {
        ProductSaleView none = want;
        none.customer_id.reset();
        other = product_sale_blob(none);
        other[1] = static_cast<char>(other[1] | 3);
        EXPECT_FALSE(view_product_sale(other).has_value());
      }
    }

    // The fact's id: the part's own unless another is given; none in the form before, which its
    // rows held apart. That form reads as this one.
    EXPECT_EQ(product_sale_fact_id(blob), std::optional<std::string>(want.id));
    const std::string of_other_fact = product_sale_blob(want, "f-9");
    EXPECT_EQ(product_sale_fact_id(of_other_fact), std::optional<std::string>("f-9"));
    const std::string older = older_form_product_sale(want);
    EXPECT_EQ(product_sale_fact_id(older), std::nullopt);
    EXPECT_LT(blob.size(), older.size());
    expect_read_back(of_other_fact, whole);
    expect_read_back(older, whole);

    // As a row keeps it: its instant and the fact's id beside, the part without them (the id
    // packed where it is of the canonical form), and only ever read with them.
    const std::int64_t at = want.at ? want.at->time_since_epoch().count() : kKeptNoInstant;
    const std::string in_row = product_sale_row_blob(want, want.id);
    EXPECT_EQ(product_sale_fact_id(in_row), std::optional<std::string>(want.id));
    EXPECT_FALSE(view_product_sale(in_row).has_value());
    const std::size_t left_out = (want.at ? 8 : 0) + (want.id == canonical ? want.id.size() + 1 - 16 : 0);
    EXPECT_EQ(in_row.size() + left_out, blob.size());
    const std::string in_row_of_other_fact = product_sale_row_blob(want, "f-9");
    EXPECT_EQ(product_sale_fact_id(in_row_of_other_fact), std::optional<std::string>("f-9"));
    const std::string fact_id(want.id);
    expect_read_back(in_row, [&](std::string_view b) { return view_product_sale(b, at, fact_id); });
    expect_read_back(in_row_of_other_fact, [&](std::string_view b) { return view_product_sale(b, at, "f-9"); });

    // A till part beside its sale's id and number as the sale holds them: it leaves out each the
    // sale gives back as it is (the number once trimmed, of ASCII without a NUL), reads only with
    // its number put back from the sale, and is otherwise the row's part above.
    const bool number_taken =
        want.number && !want.number->empty() &&
        std::ranges::none_of(*want.number, [](char ch) { return ch == '\0' || static_cast<unsigned char>(ch) >= 0x80; });
    const std::string padded = " " + std::string(want.number.value_or("")) + "\t";
    struct Sale {
      std::optional<std::string_view> id, number;
      bool id_left, number_left;
    };
    const std::string other_number = std::string(want.number.value_or("")) + "0";
    for (const Sale& sale : {Sale{want.id, want.number, true, number_taken}, Sale{want.id, padded, true, number_taken},
                             Sale{"s-other", other_number, false, false}, Sale{std::nullopt, std::nullopt, false, false},
                             Sale{want.id, std::nullopt, true, false}}) {
      SCOPED_TRACE(fmt::format("sale {} {}", sale.id.value_or("-"), sale.number.value_or("-")));
      const std::string kept = product_sale_row_blob(want, want.id, SaleKeys{sale.id, sale.number});
      const std::size_t id_bytes = want.id == canonical ? 16 : want.id.size() + 1;
      const std::size_t number_bytes = want.number ? want.number->size() + 1 : 0;
      EXPECT_EQ(kept.size() + (sale.id_left ? id_bytes : 0) + (sale.number_left ? number_bytes : 0), in_row.size());
      if (!sale.id_left && !sale.number_left) EXPECT_EQ(kept, in_row);
      const auto numbered = product_sale_numbered(kept, sale.number);
      ASSERT_TRUE(numbered.has_value());
      EXPECT_EQ(numbered->size() + (sale.id_left ? id_bytes : 0), in_row.size());
      EXPECT_EQ(view_product_sale(kept, at, fact_id).has_value(), !sale.number_left);
      EXPECT_EQ(product_sale_numbered(kept, std::nullopt).has_value(), !sale.number_left);
      if (sale.number_left) {
        EXPECT_FALSE(product_sale_numbered(kept, "  ").has_value());
        // Another number put back is what the part then reads (the sale's is the one it left out).
        const auto with_other = product_sale_numbered(kept, "Q-1");
        ASSERT_TRUE(with_other.has_value());
        const auto renumbered = view_product_sale(*with_other, at, fact_id);
        ASSERT_TRUE(renumbered.has_value());
        EXPECT_EQ(renumbered->number, std::optional<std::string_view>("Q-1"));
      }
      EXPECT_EQ(product_sale_fact_id(*numbered),
                sale.id_left ? std::nullopt : std::optional<std::string>(want.id));
      expect_read_back(*numbered, [&](std::string_view b) { return view_product_sale(b, at, fact_id); });
    }
  }
}

}  // namespace
}  // namespace pos::test
