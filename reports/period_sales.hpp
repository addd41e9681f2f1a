#pragma once
// What a report period sold and took, read from the local store: the sales report of its days,
// and the money taken as one flat list of payment rows in the business currency.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kept/sale_fact_store.hpp"
#include "core/lists/report_period.hpp"
#include "core/store/store.hpp"
#include "reports/sales_breakdown.hpp"

namespace pos {

// The sales report of the local days `start`..`end` (day texts, or open bounds such as "0000"
// and "9999", passed through). Reads only.
StoreResult<SalesReport> sales_report_data(Connection& c, std::string_view business_id, std::string_view start,
                                           std::string_view end);

// The sales of the local days `start`..`end` as the sales report reads them (the till sales, then
// the orders, then the invoices, each kind in id order), put in report order, from their kept
// facts; the cancelled till sales counted apart.
class PeriodSales {
 public:
  PeriodSales();
  ~PeriodSales();
  PeriodSales(PeriodSales&&) noexcept;
  PeriodSales& operator=(PeriodSales&&) noexcept;

  std::int64_t cancelled_count() const;
  double cancelled_value() const;
  std::size_t size() const;
  // About how many bytes the sales `first`..`last` (left out) take written as the report's list
  // (room only).
  std::size_t list_text_room(std::size_t first, std::size_t last) const;
  // Each sale in report order, read into one view that the next sale reuses.
  void visit(const std::function<void(const SaleRowView&)>& visit) const;
  // The same of the sales `first`..`last` (left out) in report order, without their lines unless
  // `with_lines` (sales held by their figures carry their lines' figures either way); safe on several
  // threads at once.
  void visit_range(std::size_t first, std::size_t last, const std::function<void(const SaleRowView&)>& visit,
                   bool with_lines = true) const;
  // Each sale in report order with its group (0 the till's, 1 an order, 2 an invoice), which
  // orders sales of one day and number.
  void visit_groups(const std::function<void(const SaleRowView&, std::uint32_t group)>& visit) const;
  // The kept figures (`read_sale_figures`) of the days' till sales and orders, cancelled and
  // others alike, when `has_figures`; read otherwise, the facts are held in parts as read.
  const KeptFacts& till_facts() const;
  const KeptFacts& order_facts() const;
  bool has_figures() const;

 private:
  friend StoreResult<PeriodSales> read_period_sales(Connection& c, std::string_view business_id,
                                                    std::string_view start, std::string_view end,
                                                    std::size_t facts_per_run);
  friend StoreResult<PeriodSales> read_period_sales_beside_till(Connection& c, std::string_view business_id,
                                                                std::string_view start, std::string_view end);
  friend StoreResult<PeriodSales> read_period_figures(Connection& c, std::string_view business_id,
                                                      std::string_view start, std::string_view end, bool with_till,
                                                      bool with_orders, std::int64_t till_after);
  friend StoreResult<PeriodSales> read_period_sales_beside(Connection& c, Connection& beside,
                                                           std::string_view business_id, std::string_view start,
                                                           std::string_view end, std::size_t facts_per_run,
                                                           const std::function<void()>& first_beside);
  // `beside`: a second reader of the same state, which runs `first_beside`, then reads the later
  // part of the till's sales and the orders and invoices while `c` reads the earlier part.
  static StoreResult<PeriodSales> read(Connection& c, std::string_view business_id, std::string_view start,
                                       std::string_view end, bool figures, std::size_t facts_per_run,
                                       bool with_till = true, bool with_orders = true, Connection* beside = nullptr,
                                       const std::function<void()>* first_beside = nullptr,
                                       std::int64_t till_after = 0);
  struct State;
  std::unique_ptr<State> state_;
};
// The till's facts are worked through beside their reading, `facts_per_run` at a time (the same
// sales whatever the number).
inline constexpr std::size_t kPeriodFactsPerRun = 2048;
StoreResult<PeriodSales> read_period_sales(Connection& c, std::string_view business_id, std::string_view start,
                                           std::string_view end, std::size_t facts_per_run = kPeriodFactsPerRun);
// The same read on two readers of the same state, the same sales in the same order: `first_beside`
// run on `beside` (on a thread of its own), then the till's later instants, the orders and the
// invoices read there while `c` reads the till's earlier instants.
StoreResult<PeriodSales> read_period_sales_beside(Connection& c, Connection& beside, std::string_view business_id,
                                                  std::string_view start, std::string_view end,
                                                  std::size_t facts_per_run, const std::function<void()>& first_beside);
// The same without the till's sales: the orders and invoices alone (for a reader that sums the
// till's from their kept days).
StoreResult<PeriodSales> read_period_sales_beside_till(Connection& c, std::string_view business_id,
                                                       std::string_view start, std::string_view end);
// The same sales in the same order held by their kept figures (invoices by their facts): what
// the summary and the GST report add up of each sale (its number, money, methods, taxed fees and
// lines' quantities, gross, tax and rates), without the texts, products, registers and costs
// the sales report and the product figures read. Without `with_till`, the orders and invoices
// alone (for a reader that sums the till's sales from their kept days); without `with_orders`, no
// orders either (for a reader that sums those from their kept days too). With `till_after`, the
// till's sales of documents past that rowid alone (for a reader that has those up to it from the
// kept hours made so far).
StoreResult<PeriodSales> read_period_figures(Connection& c, std::string_view business_id, std::string_view start,
                                             std::string_view end, bool with_till = true, bool with_orders = true,
                                             std::int64_t till_after = 0);

// The sales report's figures of the local days, without its list of sales.
StoreResult<SalesReport> sales_report_figures(Connection& c, std::string_view business_id, std::string_view start,
                                              std::string_view end);

// What the sales report is made from, read in one go: the period's sales still in their kept
// form and the products' categories. The figures are walked and the answer written from it
// (`sales_report_text`) after the read has ended.
struct KeptSalesReport {
  std::string from;
  std::string to;
  PeriodSales sales;
  ProductCategories categories;
};
StoreResult<KeptSalesReport> kept_sales_report(Connection& c, std::string_view business_id, std::string_view start,
                                               std::string_view end, std::size_t facts_per_run = kPeriodFactsPerRun);
// The same with the products' categories read on `beside` while the sales are read on `c`: two
// reads of one committed state (`read_db_pair`). A large catalogue's categories take about as
// long to read as a month's sales.
StoreResult<KeptSalesReport> kept_sales_report(Connection& c, Connection& beside, std::string_view business_id,
                                               std::string_view start, std::string_view end,
                                               std::size_t facts_per_run = kPeriodFactsPerRun);
// The report's figures, without the list of sales.
SalesReport sales_report_figures(const KeptSalesReport& kept);
// The answer's text: the bytes `write_sales_report` of `sales_report_data` dumps to. Its list
// is written on `writers` threads (0: by the number of sales and the machine), each a share of
// the sales in order, and the products' items in as many shares (at most four), while the
// figures of the sales and of their lines are walked on two more; one writer does every part on
// this thread. The text is the same whatever the number.
std::string sales_report_text(const KeptSalesReport& report, unsigned writers = 0);

// The sales report's figures by product of the local days, alone (`ProductSalesWalk`: each
// product "Uncategorised", each figure an exact sum), without reading the categories or working
// out any other figure.
StoreResult<std::vector<ProductSalesRow>> period_product_sales(Connection& c, std::string_view business_id,
                                                               std::string_view start, std::string_view end);

// One payment of the period.
struct PeriodSale {
  std::string day;      // local day
  MicroTime at;         // the stored time the day was taken from
  std::string method;   // payment method label
  std::string channel;  // "pos", "storefront", "invoice" (and "plan" for the takings' allocations)
  double amount = 0;    // business currency; negative for a till return
  bool first = false;   // the first row of a sale, so rows count sales too
};

// The period's till sales and returns, web-shop orders and invoice payments, in that order, each
// group in id order. A sale taken wholly on credit is one row of 0 under "Credit"; a reversed
// invoice payment gives none.
// `read`, when given, holds the sales of the period's local days (`read_period_figures` of its
// start and end), whose figures then serve again. Without `with_till`, no till rows; without
// `with_others`, no orders' or payments' rows (for a reader that sums them from their kept days).
StoreResult<std::vector<PeriodSale>> collect_period_sales(Connection& c, std::string_view business_id,
                                                          const ReportPeriod& period,
                                                          const PeriodSales* read = nullptr, bool with_till = true,
                                                          bool with_others = true);

}  // namespace pos
