/*
 * Adds up a period's sales into output tax per rate, matches purchase payments with the documents
 * they name to get input tax claims, and joins both into the report and its JSON text. Sales enter
 * a walk one by one or as sums kept earlier; both reach the same buckets, so one walk can take a
 * mix. Finishing the walk yields unrounded figures. The build_tax_report overloads all lead to the
 * one taking claims, and the rounding to cents happens there, after the totals are summed.
 */
#include "reports/tax_report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/json/ordered_text.hpp"
#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/tax_input_rows.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// Shortest positional digits that read back as the same rate: 8, 12.5, 6.25.
std::string rate_text(double rate) {
  // In fixed notation the largest double has 309 digits and the smallest need a little over 320
  // characters, so 400 leaves room for every rate and the error code is not looked at.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, rate, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

// Named, not file-local: the tax walk's state holds the buckets.
namespace tax_walks {

// Groups taxable amounts and tax by rate. buckets_, sums_ and last_sale_ are parallel: one
// position in each belongs to the same rate, and index_ maps the rate's key to that position.
// Whatever adds a bucket must extend all three together.
class RateBuckets {
 public:
  // Must run before the lines and fees of each sale are added, since add tells sales apart by this
  // number alone.
  void start_sale() { ++sale_; }

  // What the kept hours add at one rate: the sales are counted there already.
  void add_kept(const TillRateFigures& r) {
    TaxRateRow& b = bucket(r.rate);
    // The position is worked out from the reference because the sums live in a parallel vector.
    // The reference holds only until the next call of bucket(), which may grow the vector.
    const std::size_t place = static_cast<std::size_t>(&b - buckets_.data());
    sums_[place].taxable.add_units(r.taxable);
    sums_[place].tax.add_units(r.tax);
    total_tax_.add_units(r.tax);
    b.count += r.sales;
  }

  // Counts sales, not lines: a sale with three lines at 8 adds three amounts to that bucket but
  // raises its count once, while a sale with lines at 8 and at 0 is counted once in each of the
  // two buckets.
  void add(double rate, double taxable, double tax) {
    TaxRateRow& b = bucket(rate);
    const std::size_t place = static_cast<std::size_t>(&b - buckets_.data());
    sums_[place].taxable.add(taxable);
    sums_[place].tax.add(tax);
    total_tax_.add(tax);
    std::size_t& last = last_sale_[place];
    if (last != sale_) {
      last = sale_;
      b.count += 1;
    }
  }

  // The tax of every line and fee, summed exactly.
  double total_tax() const { return total_tax_.value(); }

  // Rows carry no amounts until this point. The sums are copied in before the sort, because
  // sorting moves the rows away from their positions in sums_. The object is used up afterwards,
  // as index_ no longer fits the rows either.
  std::vector<TaxRateRow> finish() && {
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
      buckets_[i].taxable = sums_[i].taxable.value();
      buckets_[i].tax = sums_[i].tax.value();
    }
    std::ranges::stable_sort(buckets_, [](const TaxRateRow& a, const TaxRateRow& b) { return a.rate > b.rate; });
    return std::move(buckets_);
  }

 private:
  // Finds the rate's row or appends a new one. Rates are told apart by their full shortest text,
  // while the label shows two decimals: 12.5 gets key "12.5" and label "12.5%", and 8.333 gets key
  // "8.333" and label "8.33%". Two close rates can therefore share a label and still be separate
  // rows.
  TaxRateRow& bucket(double rate) {
    // Written as a negation so that a negative or NaN rate also lands in the zero bucket, where
    // rate > 0 is just as false.
    const bool zero = !(rate > 0);
    std::string key = zero ? "zero" : rate_text(rate);
    auto it = index_.find(key);
    if (it == index_.end()) {
      TaxRateRow row;
      if (zero) {
        row.label = "Zero-rated or exempt";
      } else {
        row.rate = rate;
        row.label = rate_text(std::round(rate * 100) / 100) + "%";
      }
      row.key = key;
      // The size before push_back is the position the new row will take. The row has copied the
      // key by now, so the key itself can be moved into the index.
      it = index_.emplace(std::move(key), buckets_.size()).first;
      buckets_.push_back(std::move(row));
      sums_.emplace_back();
      // No sale has the number 0, so the sale that opens a bucket is still seen as new there and
      // gets counted.
      last_sale_.push_back(0);
    }
    return buckets_[it->second];
  }

  // A rate's sums are exact, so they do not hang on the order the sales are added in.
  struct Sums {
    ExactSum taxable, tax;
  };
  std::vector<TaxRateRow> buckets_;
  std::vector<Sums> sums_;  // per bucket
  ExactSum total_tax_;
  std::vector<std::size_t> last_sale_;  // per bucket; sales are numbered from 1
  TextMap<std::size_t> index_;
  std::size_t sale_ = 0;
};

}  // namespace tax_walks

namespace {

struct SupplierNames {
  std::optional<std::string> name;
  std::optional<std::string> tin;
};

}  // namespace

struct SalesTaxWalk::State {
  tax_walks::RateBuckets buckets;
  ExactSum sales_total;
  ExactSum service_charge;
};

SalesTaxWalk::SalesTaxWalk() : state_(std::make_unique<State>()) {}
// Defined here, where State is a complete type, because the unique_ptr has to be able to delete
// it.
SalesTaxWalk::~SalesTaxWalk() = default;

void SalesTaxWalk::add(const SaleRowView& sale) {
  State& w = *state_;
  w.sales_total += sale.total;
  w.service_charge += sale.service_charge;
  tax_walks::RateBuckets& buckets = w.buckets;
  buckets.start_sale();
  // A line's taxable part is its gross less its tax, so gross 108 with tax 8 adds 100. A fee
  // brings its net amount ready.
  for (const SaleRowLineView& line : sale.lines) buckets.add(line_tax_rate(line), line.gross - line.tax, line.tax);
  for (const TaxedFee& fee : sale.taxed_fees) buckets.add(fee_tax_rate(fee), fee.net, fee.tax);
}

// Does not start a sale: the kept rates bring their own sales counts, and the numbering serves
// sales added one by one.
void SalesTaxWalk::add_kept(const TillHourFigures& hour) {
  State& w = *state_;
  w.sales_total.add_units(hour.sales_total);
  w.service_charge.add_units(hour.service_charge);
  for (const TillRateFigures& r : hour.rates) w.buckets.add_kept(r);
}

SalesTaxFigures SalesTaxWalk::finish() && {
  const double output_tax = state_->buckets.total_tax();
  return {std::move(state_->buckets).finish(), state_->sales_total.value(), state_->service_charge.value(), output_tax};
}

namespace {

SalesTaxFigures walk_sales(std::span<const SaleRow> sales) {
  SalesTaxWalk walk;
  // One view is used again for every row; add reads it fully before the next row replaces it.
  SaleRowView view;
  for (const SaleRow& sale : sales) {
    view_sale_row(sale, view);
    walk.add(view);
  }
  return std::move(walk).finish();
}

}  // namespace

// The rows come back unrounded, since rounding is left to build_tax_report.
std::vector<TaxRateRow> output_tax_by_rate(std::span<const SaleRow> sales) { return walk_sales(sales).supplies; }

TaxReport build_tax_report(const SalesReport& sales, const TaxPurchaseRows& purchases, std::string_view from,
                           std::string_view to) {
  SalesTaxFigures figures = walk_sales(sales.sales);
  figures.sales_total = sales.totals.gross;
  return build_tax_report(std::move(figures), purchases, from, to);
}

std::vector<InputTaxClaim> input_tax_claims(const TaxPurchaseRows& purchases, std::string_view from,
                                            std::string_view to) {
  // The documents by id, the last of an id standing for it; pointed to, not copied.
  const auto by_id = [](const std::vector<Json>& rows) {
    std::map<std::string, const Json*, std::less<>> out;
    for (const Json& row : rows) {
      // Rows without an id are left out. The map points into the caller's vectors, which must stay
      // unchanged while it is in use.
      if (auto id = json_string(row, "id")) out.insert_or_assign(std::move(*id), &row);
    }
    return out;
  };
  std::vector<InputTaxClaim> claims;
  const auto claim = [&](const std::vector<Json>& payments, InputTaxKind kind, const std::vector<Json>& documents) {
    const auto parents = by_id(documents);
    for (const Json& payment : payments) {
      const auto paid_at = json_str(payment, "payment_date");
      // Comparing the day alone keeps the last day whole: "2024-03-31T22:10" is cut to
      // "2024-03-31" and passes a `to` of that day, which the full text would sort after. A
      // payment without a date gives an empty text, which sorts before any day and is skipped.
      const std::string_view paid_on = paid_at ? leading_chars(*paid_at, 10) : std::string_view();
      if (paid_on < from || paid_on > to) continue;
      // Stays null when the payment names no document or one that is not among the rows; the
      // payment still makes a claim.
      const Json* parent = nullptr;
      if (const auto id = json_str(payment, input_tax_parent_key(kind))) {
        if (const auto it = parents.find(*id); it != parents.end()) parent = it->second;
      }
      claims.push_back(input_tax_claim(payment, parent, kind));
    }
  };
  claim(purchases.expense_payments, InputTaxKind::expense, purchases.expenses);
  claim(purchases.bill_payments, InputTaxKind::bill, purchases.bills);
  // Being stable, the sort keeps expenses before bills when day and id are both equal, because the
  // expenses were claimed first.
  std::ranges::stable_sort(claims, [](const InputTaxClaim& a, const InputTaxClaim& b) {
    if (a.paid_on != b.paid_on) return a.paid_on < b.paid_on;
    return a.id < b.id;
  });
  return claims;
}

TaxReport build_tax_report(SalesTaxFigures sales, const TaxPurchaseRows& purchases, std::string_view from,
                           std::string_view to) {
  return build_tax_report(std::move(sales), input_tax_claims(purchases, from, to), purchases.suppliers, from, to);
}

// Expects unrounded sales and claims. The period's days are only copied into the report here;
// claims are neither filtered nor sorted, so the caller must pass them already chosen and in
// order.
TaxReport build_tax_report(SalesTaxFigures sales, std::span<const InputTaxClaim> claims,
                           std::span<const Json> supplier_rows, std::string_view from, std::string_view to) {
  TaxReport report;
  report.from = std::string(from);
  report.to = std::string(to);
  report.supplies = std::move(sales.supplies);
  report.output_tax = sales.output_tax;

  TextMap<SupplierNames> suppliers;
  for (const Json& s : supplier_rows) {
    if (const auto id = json_str(s, "id")) {
      // The last row of a repeated id wins. A claim whose supplier is not found keeps its row,
      // with name and TIN left empty.
      suppliers.insert_or_assign(std::string(*id), SupplierNames{trimmed_text_field(s, "name"), trimmed_text_field(s, "tax_id")});
    }
  }
  for (const InputTaxClaim& claim : claims) {
    InputTaxRow row;
    row.id = claim.id;
    row.kind = claim.kind == InputTaxKind::bill ? "bill" : "expense";
    row.paid_on = claim.paid_on;
    row.number = claim.number;
    row.reference = claim.reference;
    if (claim.supplier_id) {
      if (const auto it = suppliers.find(*claim.supplier_id); it != suppliers.end()) {
        row.supplier = it->second.name;
        row.supplier_tin = it->second.tin;
      }
    }
    row.net = claim.net;
    row.tax = claim.tax;
    row.paid = claim.paid;
    report.input_tax.push_back(std::move(row));
  }
  // Summed before the rows are rounded below. Three claims with tax 0.333 total 0.999 and show as
  // 1.00, while the rounded rows of 0.33 would give 0.99, so this loop must stay above the
  // rounding.
  for (const InputTaxRow& r : report.input_tax) report.input_tax_total += r.tax;

  report.sales_total = sales.sales_total;
  report.service_charge = sales.service_charge;
  // Every money figure rounded once, from its unrounded sum, so cents lost on each sale add up
  // right and a filing made from the report carries the same figures as the report.
  for (TaxRateRow& r : report.supplies) {
    r.taxable = round_money(r.taxable);
    r.tax = round_money(r.tax);
  }
  for (InputTaxRow& r : report.input_tax) {
    r.net = round_money(r.net);
    r.tax = round_money(r.tax);
    r.paid = round_money(r.paid);
  }
  report.output_tax = round_money(report.output_tax);
  report.input_tax_total = round_money(report.input_tax_total);
  report.sales_total = round_money(report.sales_total);
  report.service_charge = round_money(report.service_charge);
  return report;
}

std::string tax_report_text(const TaxReport& r) {
  std::string out;
  // An estimate to spare regrowth, not a limit: 1000 payments reserve 240,512 bytes, and longer
  // text still fits by growing.
  out.reserve(512 + r.input_tax.size() * 240);
  out += '{';
  put_text_member(out, "from", r.from);
  put_text_member(out, "to", r.to);
  put_optional_text_member(out, "registeredOn", r.registered_on);
  put_object_list_member(out, "supplies", r.supplies, [](std::string& o, const TaxRateRow& row) {
    put_text_member(o, "key", row.key);
    put_text_member(o, "label", row.label);
    put_number_member(o, "rate", row.rate);
    put_number_member(o, "taxable", row.taxable);
    put_number_member(o, "tax", row.tax);
    put_member_key(o, "count");
    o += std::to_string(row.count);
  });
  put_number_member(out, "outputTax", r.output_tax);
  put_object_list_member(out, "inputTax", r.input_tax, [](std::string& o, const InputTaxRow& row) {
    put_text_member(o, "id", row.id);
    put_text_member(o, "kind", row.kind);
    put_text_member(o, "paidOn", row.paid_on);
    put_optional_text_member(o, "number", row.number);
    put_optional_text_member(o, "reference", row.reference);
    put_optional_text_member(o, "supplier", row.supplier);
    put_optional_text_member(o, "supplierTin", row.supplier_tin);
    put_number_member(o, "net", row.net);
    put_number_member(o, "tax", row.tax);
    put_number_member(o, "paid", row.paid);
  });
  put_number_member(out, "inputTaxTotal", r.input_tax_total);
  put_number_member(out, "salesTotal", r.sales_total);
  put_number_member(out, "serviceCharge", r.service_charge);
  out += '}';
  return out;
}

OrderedJson write_tax_filing_paid(const Json& filing, bool paid) {
  RecordWriter w;
  // A filing that is not an object gives a record with the paid flag alone.
  if (filing.is_object()) {
    for (const auto& [key, value] : filing.items()) {
      // The flag handed in speaks for the filing; a stored "paid" would give the key twice.
      if (key != "paid") w.put_json(key, value);
    }
  }
  return w.put("paid", paid).take();
}

}  // namespace pos
