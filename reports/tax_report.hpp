#pragma once
// The tax report of a period: output tax of the period's sales split by rate, and the input tax
// claimed by each payment of an expense or a supplier bill made in the period. Built from the
// period's sales report and purchase rows the caller has read.
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/sales/sales_report_records.hpp"
#include "reports/sales_breakdown.hpp"

namespace pos {

struct TillHourFigures;
struct InputTaxClaim;

// The purchase side of a period, as stored (deleted rows are not filtered here).
struct TaxPurchaseRows {
  std::vector<Json> suppliers;
  std::vector<Json> expense_payments;  // paid in the period, by payment date then id
  std::vector<Json> expenses;          // those the payments name
  std::vector<Json> bill_payments;     // the same for supplier bills
  std::vector<Json> bills;
};

// The sales side of the report, unrounded: output tax by rate (highest rate first; untaxed lines and
// fees under "Zero-rated or exempt"), the sales' total, their service charge and the output tax of
// every rate, each the exact sum of what it adds (the same whichever order the sales come in).
struct SalesTaxFigures {
  std::vector<TaxRateRow> supplies;
  double sales_total = 0;
  double service_charge = 0;
  double output_tax = 0;
};

// The sales side summed sale by sale, in the sales report's order.
class SalesTaxWalk {
 public:
  SalesTaxWalk();
  ~SalesTaxWalk();
  SalesTaxWalk(const SalesTaxWalk&) = delete;
  SalesTaxWalk& operator=(const SalesTaxWalk&) = delete;
  void add(const SaleRowView& sale);
  // The till's sales of one kept hour, summed there.
  void add_kept(const TillHourFigures& hour);
  SalesTaxFigures finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The report of `from`..`to` (day texts, both included); `registeredOn` is left for the caller.
// Its money figures are rounded to cents, each once from its unrounded sum.
TaxReport build_tax_report(SalesTaxFigures sales, const TaxPurchaseRows& purchases, std::string_view from,
                           std::string_view to);
// The same with the input tax already claimed: `claims` in the report's order (by day, id,
// expenses before bills), their suppliers named from `suppliers` (the business's, as stored).
TaxReport build_tax_report(SalesTaxFigures sales, std::span<const InputTaxClaim> claims,
                           std::span<const Json> suppliers, std::string_view from, std::string_view to);
// What the payments of `purchases` paid on the days `from`..`to` claim, in the report's order.
std::vector<InputTaxClaim> input_tax_claims(const TaxPurchaseRows& purchases, std::string_view from,
                                            std::string_view to);
// The same of a sales report: its sales walked, its total as it states it.
TaxReport build_tax_report(const SalesReport& sales, const TaxPurchaseRows& purchases, std::string_view from,
                           std::string_view to);

// The text `write_tax_report` dumps to, written without building its tree: a year's report lists
// every expense and bill payment of the year.
std::string tax_report_text(const TaxReport& report);

// Output tax by rate, highest rate first; untaxed lines and fees under "Zero-rated or exempt".
std::vector<TaxRateRow> output_tax_by_rate(std::span<const SaleRow> sales);

// A stored tax filing with its paid flag: the stored keys in byte order, then "paid".
OrderedJson write_tax_filing_paid(const Json& filing, bool paid);

}  // namespace pos
