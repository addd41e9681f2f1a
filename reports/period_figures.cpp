#include "reports/period_figures.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <map>
#include <queue>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/channel_day_figures.hpp"
#include "core/kept/channel_product_months.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/lists/report_period.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "reports/period_sales.hpp"

namespace pos {
namespace {

// What the top products and the margin read of a product's lines in the period.
struct PeriodProduct {
  std::optional<std::string> product_id;
  std::string name;
  double quantity = 0, gross = 0, cost = 0, costed_gross = 0;
};

// Where a product's first line lies in report order: its sale's day, number (sales without one
// first), group (the till's, the orders', the invoices'), id, then the line's place.
struct FirstProductLine {
  std::uint32_t group = 0;
  ProductPeriodFirst line;
};

bool first_line_before(const FirstProductLine& a, const FirstProductLine& b) {
  if (a.line.day != b.line.day) return a.line.day < b.line.day;
  if (a.line.has_number != b.line.has_number) return b.line.has_number;
  if (a.line.has_number) {
    if (const int c = a.line.number.compare(b.line.number); c != 0) return c < 0;
  }
  if (a.group != b.group) return a.group < b.group;
  if (const int c = a.line.id.compare(b.line.id); c != 0) return c < 0;
  return a.line.line < b.line.line;
}

// Copies of the kept rows' bytes for the length of one answer, in blocks that never move.
class KeptBytes {
 public:
  std::string_view keep(std::string_view bytes) {
    if (bytes.size() > left_) {
      const std::size_t block = std::max<std::size_t>(bytes.size(), std::size_t{1} << 16);
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
      next_ = blocks_.back().get();
      left_ = block;
    }
    char* at = next_;
    std::memcpy(at, bytes.data(), bytes.size());
    next_ += bytes.size();
    left_ -= bytes.size();
    return {at, bytes.size()};
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

// The products of the period's whole local days with the till's lines from their kept months and the
// orders' and invoices' read one by one, each figure its lines' exact sum, as the sales report's
// walk sums them. The first `named` are those of the walk's order (gross descending, ties by the
// first line that names them), with their names and ids; the rest follow in no order, unnamed. None
// unless the period is of whole months, or while the kept months are not whole or hold an inexact
// line.
StoreResult<std::optional<std::vector<PeriodProduct>>> kept_period_products(Connection& c,
                                                                            std::string_view business_id,
                                                                            const ReportPeriod& period,
                                                                            std::size_t named) {
  using Answer = std::optional<std::vector<PeriodProduct>>;
  constexpr std::size_t kQuantity = 0, kGross = 1, kCost = 2, kCostedGross = 3;
  struct Entry {
    std::string_view key;
    // The kept row that first names the product and its period, its first line read from it when
    // first needed.
    std::string_view kept, period;
    std::unique_ptr<FirstProductLine> first;
    std::array<ExactMoney, 4> till{};                 // the till's lines' sums
    std::unique_ptr<std::array<ExactSum, 4>> others;  // the orders' and invoices' lines, when any
    double value(std::size_t k) const {
      ExactSum sum = others ? (*others)[k] : ExactSum();
      sum.add_units(till[k]);
      return sum.value();
    }
  };
  KeptBytes bytes;
  std::vector<Entry> entries;
  std::unordered_map<std::string_view, std::size_t, TextHash, std::equal_to<>> index;
  entries.reserve(4096);
  index.reserve(4096);
  bool read = true;
  StoreResult<void> failed;
  const auto first_of = [&](Entry& e) -> const FirstProductLine& {
    if (!e.first) {
      e.first = std::make_unique<FirstProductLine>();
      auto got = read_product_period_first(c, business_id, e.period, e.key, e.kept, e.first->line);
      if (!got) failed = std::unexpected(got.error());
      if (!got || !*got) read = false;
    }
    return *e.first;
  };
  // The kept rows come in time order: a product's first row holds its first line among the till's
  // sales.
  auto kept = visit_till_product_periods(
      c, business_id, period.start, period.end,
      [&](std::string_view kept_period, std::string_view key, const ProductPeriodFigures& sums,
          std::string_view figures) {
        auto it = index.find(key);
        if (it == index.end()) {
          const std::string_view own = bytes.keep(key);
          it = index.emplace(own, entries.size()).first;
          entries.push_back(Entry{own, bytes.keep(figures), bytes.keep(kept_period), nullptr, {}, nullptr});
        }
        Entry& e = entries[it->second];
        e.till[kQuantity] += sums.quantity;
        e.till[kGross] += sums.gross;
        e.till[kCost] += sums.cost;
        e.till[kCostedGross] += sums.costed_gross;
      });
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return Answer();
  auto others = read_period_sales_beside_till(c, business_id, period.start, period.end);
  if (!others) return std::unexpected(others.error());
  std::string key;
  others->visit_groups([&](const SaleRowView& sale, std::uint32_t group) {
    for (std::size_t i = 0; i < sale.lines.size(); ++i) {
      const SaleRowLineView& line = sale.lines[i];
      product_line_key(line, key);
      auto first = std::make_unique<FirstProductLine>(FirstProductLine{
          group,
          {std::string(sale.day), sale.number.has_value(), std::string(sale.number.value_or("")), std::string(sale.id),
           static_cast<std::uint32_t>(i), std::string(line.name), line.product_id.has_value()}});
      auto it = index.find(std::string_view(key));
      if (it == index.end()) {
        const std::string_view own = bytes.keep(key);
        it = index.emplace(own, entries.size()).first;
        entries.push_back(Entry{own, {}, {}, std::move(first), {}, nullptr});
      } else if (Entry& e = entries[it->second]; first_line_before(*first, first_of(e))) {
        e.first = std::move(first);
      }
      Entry& e = entries[it->second];
      if (!e.others) e.others = std::make_unique<std::array<ExactSum, 4>>();
      std::array<ExactSum, 4>& sums = *e.others;
      sums[kQuantity].add(line.quantity);
      sums[kGross].add(line.gross);
      if (line.cost) {
        sums[kCost].add(*line.cost);
        sums[kCostedGross].add(line.gross);
      }
    }
  });
  std::vector<std::pair<double, std::uint32_t>> order(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    order[i] = {entries[i].value(kGross), static_cast<std::uint32_t>(i)};
    // No number has no place in the order: the walk's own sort places it.
    if (std::isnan(order[i].first)) return Answer();
  }
  // The first `named` by gross descending, ties by the first line (the walk's stable sort of the
  // products in the order their first lines come): every product of a gross up to the `named`th's
  // is put in order, the others left as they are.
  if (named > 0 && !order.empty()) {
    const auto by_gross = [](const auto& a, const auto& b) { return a.first > b.first; };
    auto last = order.end();
    if (named < order.size()) {
      std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(named - 1), order.end(), by_gross);
      const double least = order[named - 1].first;
      last = std::partition(order.begin(), order.end(), [&](const auto& o) { return o.first >= least; });
    }
    // The first line's day comes first in its order: where the month of each is known without
    // reading it (a year's row names it), only the products by gross and month up to the
    // `named`th's can be listed, and only theirs are put in order.
    if (static_cast<std::size_t>(last - order.begin()) > named) {
      std::vector<std::string> months(entries.size());
      bool known = true;
      for (auto it = order.begin(); known && it != last; ++it) {
        const Entry& e = entries[it->second];
        std::optional<std::string> month;
        if (e.first) {
          if (e.first->line.day.size() >= 7) month = e.first->line.day.substr(0, 7);
        } else {
          month = product_period_first_month(e.period, e.kept);
        }
        if (!month) known = false;
        else months[it->second] = std::move(*month);
      }
      if (known) {
        const auto before = [&](const auto& a, const auto& b) {
          if (a.first != b.first) return a.first > b.first;
          return months[a.second] < months[b.second];
        };
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(named - 1), last, before);
        const auto cut = order[named - 1];
        last = std::partition(order.begin(), last, [&](const auto& o) { return !before(cut, o); });
      }
    }
    // The first lines the sort may compare, read together: the kept rows' of a year from its months.
    std::vector<KeptProductRow> kept_rows;
    std::vector<ProductPeriodFirst*> kept_firsts;
    for (auto it = order.begin(); it != last; ++it) {
      Entry& e = entries[it->second];
      if (e.first || e.kept.empty()) continue;
      e.first = std::make_unique<FirstProductLine>();
      kept_rows.push_back({e.period, e.key, e.kept});
      kept_firsts.push_back(&e.first->line);
    }
    auto got = read_product_period_firsts(c, business_id, kept_rows, kept_firsts);
    if (!got) return std::unexpected(got.error());
    if (!*got) return Answer();
    std::sort(order.begin(), last, [&](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first > b.first;
      return first_line_before(first_of(entries[a.second]), first_of(entries[b.second]));
    });
  }
  std::vector<PeriodProduct> out;
  out.reserve(order.size());
  for (const auto& [gross, i] : order) {
    Entry& e = entries[i];
    PeriodProduct p{std::nullopt, {}, e.value(kQuantity), gross, e.value(kCost), e.value(kCostedGross)};
    if (out.size() < named) {
      const FirstProductLine& first = first_of(e);
      if (first.line.has_product_id) p.product_id = std::string(e.key);
      p.name = first.line.name;
    }
    out.push_back(std::move(p));
  }
  if (!failed) return std::unexpected(failed.error());
  if (!read) return Answer();
  return Answer(std::move(out));
}

// The orders' and invoices' lines of the period's local days by product: each figure's exact sum
// and, with `firsts`, the line that first names the product among them.
struct OtherProduct {
  std::array<ExactSum, 4> sums;  // quantity, gross, cost, costed gross
  FirstProductLine first;
};
using OtherProducts = std::unordered_map<std::string, OtherProduct, TextHash, std::equal_to<>>;

StoreResult<OtherProducts> other_period_products(Connection& c, std::string_view business_id,
                                                 const ReportPeriod& period, bool firsts) {
  auto others = read_period_sales_beside_till(c, business_id, period.start, period.end);
  if (!others) return std::unexpected(others.error());
  OtherProducts out;
  std::string key;
  others->visit_groups([&](const SaleRowView& sale, std::uint32_t group) {
    for (std::size_t i = 0; i < sale.lines.size(); ++i) {
      const SaleRowLineView& line = sale.lines[i];
      product_line_key(line, key);
      auto it = out.find(std::string_view(key));
      const bool added = it == out.end();
      if (added) it = out.emplace(key, OtherProduct{}).first;
      OtherProduct& p = it->second;
      if (firsts) {
        FirstProductLine first{group,
                               {std::string(sale.day), sale.number.has_value(), std::string(sale.number.value_or("")),
                                std::string(sale.id), static_cast<std::uint32_t>(i), std::string(line.name),
                                line.product_id.has_value()}};
        if (added || first_line_before(first, p.first)) p.first = std::move(first);
      }
      p.sums[0].add(line.quantity);
      p.sums[1].add(line.gross);
      if (line.cost) {
        p.sums[2].add(*line.cost);
        p.sums[3].add(line.gross);
      }
    }
  });
  return out;
}

// A product's figure: the orders' and invoices' sum with the till's exact sum on top.
double product_figure(const OtherProduct* other, std::size_t k, ExactMoney till) {
  ExactSum sum = other ? other->sums[k] : ExactSum();
  sum.add_units(till);
  return sum.value();
}

// The top `named` products of a period that is one kept month or year, in the walk's order (gross
// descending, ties by the first line that names them), with their names and ids: the till's kept
// rows are read from the highest gross down, beside the orders' and invoices' products read one by
// one, until no product left unread can reach the list. None when the period is not one kept month
// or year, while the kept rows are not whole or hold an inexact line, or when a figure is no number.
StoreResult<std::optional<std::vector<PeriodProduct>>> kept_top_products(Connection& c, std::string_view business_id,
                                                                         const ReportPeriod& period,
                                                                         std::size_t named) {
  using Answer = std::optional<std::vector<PeriodProduct>>;
  const auto kept_period = single_kept_period(period.start, period.end);
  if (!kept_period || named == 0) return Answer();
  auto others = other_period_products(c, business_id, period, true);
  if (!others) return std::unexpected(others.error());
  // The orders' products by their gross, highest first: those not yet met in the walk bound what
  // an unread product of theirs can reach.
  std::vector<std::pair<double, const std::string*>> by_other_gross;
  by_other_gross.reserve(others->size());
  for (const auto& [key, p] : *others) {
    const double gross = p.sums[1].value();
    if (std::isnan(gross)) return Answer();
    by_other_gross.emplace_back(gross, &key);
  }
  std::ranges::sort(by_other_gross, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::size_t next_other = 0;
  struct Candidate {
    std::string key;
    std::array<ExactMoney, 4> till{};
    std::string kept;  // the till's kept row, empty when the product has none
    const OtherProduct* other = nullptr;
    double gross = 0;
  };
  std::deque<Candidate> candidates;  // where `met` points: never moved
  std::unordered_map<std::string_view, std::size_t, TextHash, std::equal_to<>> met;
  // The `named` highest grosses met so far, the least on top.
  std::priority_queue<double, std::vector<double>, std::greater<>> highest;
  bool read = true;
  const auto add = [&](std::string_view key, const ProductPeriodFigures* sums, std::string_view kept) {
    Candidate cand{std::string(key)};
    if (sums) cand.till = {sums->quantity, sums->gross, sums->cost, sums->costed_gross};
    cand.kept.assign(kept);
    if (const auto it = others->find(key); it != others->end()) cand.other = &it->second;
    cand.gross = product_figure(cand.other, 1, cand.till[1]);
    candidates.push_back(std::move(cand));
    met.emplace(candidates.back().key, candidates.size() - 1);
    highest.push(candidates.back().gross);
    if (highest.size() > named) highest.pop();
  };
  const auto skip_met_others = [&] {
    while (next_other < by_other_gross.size() && met.contains(*by_other_gross[next_other].second)) ++next_other;
  };
  // Whether no product left unread can come into the list: every one is below its `named`th. An
  // unread product's kept row has a gross of at most `till` (it has none once the walk has ended),
  // and one of the orders' at most its own orders' gross on top; the sum is taken with room for its
  // rounding.
  const auto listed = [&](std::optional<double> till) {
    if (highest.size() < named) return false;
    const double least = highest.top();
    if (till && !(least > *till)) return false;
    skip_met_others();
    if (next_other < by_other_gross.size()) {
      const double above = till ? std::max(*till, 0.0) : 0.0;
      const double other = by_other_gross[next_other].first;
      const double bound = above + other + (std::fabs(above) + std::fabs(other)) * 1e-9 + 1e-9;
      if (!(least > bound)) return false;
    }
    return true;
  };
  // An order's product whose own gross keeps the walk going is read by its key, so the walk can end.
  const auto read_other = [&]() -> StoreResult<void> {
    skip_met_others();
    const std::string& key = *by_other_gross[next_other].second;
    auto row = read_till_product_period(c, business_id, *kept_period, key);
    if (!row) return std::unexpected(row.error());
    ProductPeriodFigures sums;
    if (!*row) {
      add(key, nullptr, {});
    } else if (!product_period_sums_of(**row, sums) || sums.inexact > 0) {
      read = false;
    } else {
      add(key, &sums, **row);
    }
    return {};
  };
  bool ended = false;
  StoreResult<void> failed;
  auto walked = visit_till_product_period_by_gross(
      c, business_id, *kept_period,
      [&](std::string_view key, const ProductPeriodFigures& sums, std::string_view figures, double above_rest) {
        if (!met.contains(key)) add(key, &sums, figures);
        if (listed(above_rest)) {
          ended = true;
          return false;
        }
        // The orders' highest product not yet met may lie above what the walk reads next.
        skip_met_others();
        if (next_other < by_other_gross.size() && by_other_gross[next_other].first > 0) {
          if (failed = read_other(); !failed || !read) return false;
        }
        return true;
      });
  if (!walked) return std::unexpected(walked.error());
  if (!failed) return std::unexpected(failed.error());
  if (!*walked || !read) return Answer();
  // The walk has read every kept row: the orders' products not met have none.
  while (!ended && !listed(std::nullopt)) {
    skip_met_others();
    if (next_other >= by_other_gross.size()) break;
    add(*by_other_gross[next_other].second, nullptr, {});
  }
  // The first line of each: the till's from its kept row, the orders' and invoices' if before it.
  // The order is by gross, then by the first line, whose day comes first: where the month of each
  // first line is known without reading it (a year's row names it; a month's row keeps its day),
  // only the products by gross and month (by day, in a month) up to the `named`th's can be listed,
  // and only their lines are read from their sales.
  std::vector<char> needed(candidates.size(), 1);
  if (candidates.size() > named) {
    const bool year = kept_period->starts_with('Y');
    const std::size_t width = year ? 7 : 10;
    std::vector<std::string> months(candidates.size());
    bool known = true;
    for (std::size_t i = 0; known && i < candidates.size(); ++i) {
      const Candidate& cand = candidates[i];
      std::optional<std::string> month;
      if (!cand.kept.empty()) {
        month = year ? product_period_first_month(*kept_period, cand.kept) : product_period_first_day(cand.kept);
        if (month && month->size() != width) month.reset();
      }
      if (cand.other) {
        const std::string& day = cand.other->first.line.day;
        if (day.size() < width) known = false;
        else if (!month || day.substr(0, width) < *month) month = day.substr(0, width);
      }
      if (!month || std::isnan(cand.gross)) known = false;
      else months[i] = std::move(*month);
    }
    if (known) {
      std::vector<std::uint32_t> by_month(candidates.size());
      for (std::uint32_t i = 0; i < by_month.size(); ++i) by_month[i] = i;
      const auto before = [&](std::uint32_t a, std::uint32_t b) {
        if (candidates[a].gross != candidates[b].gross) return candidates[a].gross > candidates[b].gross;
        return months[a] < months[b];
      };
      std::nth_element(by_month.begin(), by_month.begin() + static_cast<std::ptrdiff_t>(named - 1), by_month.end(),
                       before);
      const std::uint32_t cut = by_month[named - 1];
      for (std::size_t i = 0; i < candidates.size(); ++i) needed[i] = !before(cut, static_cast<std::uint32_t>(i));
    }
  }
  std::vector<FirstProductLine> firsts(candidates.size());
  std::vector<KeptProductRow> kept_rows;
  std::vector<ProductPeriodFirst*> kept_firsts;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].kept.empty() || !needed[i]) continue;
    kept_rows.push_back({*kept_period, candidates[i].key, candidates[i].kept});
    kept_firsts.push_back(&firsts[i].line);
  }
  // The kept lines' days first (a month's row keeps its line by its sale): only the products by
  // gross and day up to the `named`th's have their lines read from their sales.
  auto got = read_product_period_firsts(c, business_id, kept_rows, kept_firsts, false);
  if (!got) return std::unexpected(got.error());
  if (!*got) return Answer();
  {
    std::vector<std::uint32_t> listed;
    std::vector<std::string_view> days(candidates.size());
    bool known = true;
    for (std::uint32_t i = 0; known && i < candidates.size(); ++i) {
      if (!needed[i]) continue;
      const Candidate& cand = candidates[i];
      std::string_view day;
      if (!cand.kept.empty()) day = firsts[i].line.day;
      if (cand.other && (cand.kept.empty() || cand.other->first.line.day < day)) day = cand.other->first.line.day;
      if (day.size() != 10 || std::isnan(cand.gross)) known = false;
      days[i] = day;
      listed.push_back(i);
    }
    if (known && listed.size() > named) {
      const auto before = [&](std::uint32_t a, std::uint32_t b) {
        if (candidates[a].gross != candidates[b].gross) return candidates[a].gross > candidates[b].gross;
        return days[a] < days[b];
      };
      std::nth_element(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(named - 1), listed.end(), before);
      const std::uint32_t cut = listed[named - 1];
      for (const std::uint32_t i : listed) needed[i] = !before(cut, i);
    }
    std::vector<ProductPeriodFirst*> from_sales;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (needed[i] && !candidates[i].kept.empty()) from_sales.push_back(&firsts[i].line);
    }
    if (!read_product_period_facts(c, from_sales)) return Answer();
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& cand = candidates[i];
    if (!needed[i]) continue;
    if (cand.other && (cand.kept.empty() || first_line_before(cand.other->first, firsts[i]))) {
      firsts[i] = cand.other->first;
    }
  }
  std::vector<std::uint32_t> order;
  for (std::uint32_t i = 0; i < candidates.size(); ++i) {
    if (needed[i]) order.push_back(i);
  }
  std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
    if (candidates[a].gross != candidates[b].gross) return candidates[a].gross > candidates[b].gross;
    return first_line_before(firsts[a], firsts[b]);
  });
  if (order.size() > named) order.resize(named);
  std::vector<PeriodProduct> out;
  out.reserve(order.size());
  for (const std::uint32_t i : order) {
    const Candidate& cand = candidates[i];
    PeriodProduct p{std::nullopt, firsts[i].line.name, product_figure(cand.other, 0, cand.till[0]), cand.gross,
                    product_figure(cand.other, 2, cand.till[2]), product_figure(cand.other, 3, cand.till[3])};
    if (firsts[i].line.has_product_id) p.product_id = cand.key;
    out.push_back(std::move(p));
  }
  return Answer(std::move(out));
}

// The margin's sums over the products that count of a period that is one kept month or year: the
// till's products alone from the period's kept totals, those with orders' or invoices' lines taken
// out of them and added with those lines, either as kept (`channel_margin_totals`) or, while those
// are not whole, read from the orders and invoices. None as `kept_top_products`.
struct MarginSums {
  ExactSum billed, costed, cost;
};
StoreResult<std::optional<MarginSums>> kept_margin_sums(Connection& c, std::string_view business_id,
                                                        const ReportPeriod& period) {
  using Answer = std::optional<MarginSums>;
  const auto kept_period = single_kept_period(period.start, period.end);
  if (!kept_period) return Answer();
  // The orders' and invoices' part kept too: the till's totals and what those lines change of them,
  // two rows whatever the period holds.
  auto channels = read_channel_margin_totals(c, business_id, *kept_period);
  if (!channels) return std::unexpected(channels.error());
  if (*channels) {
    auto totals = read_till_product_totals(c, business_id, *kept_period);
    if (!totals) return std::unexpected(totals.error());
    if (*totals) {
      MarginSums m;
      m.billed.add_units((*totals)->billed + (*channels)->billed);
      m.costed.add_units((*totals)->costed + (*channels)->costed);
      m.cost.add_units((*totals)->cost + (*channels)->cost);
      return Answer(std::move(m));
    }
  }
  auto others = other_period_products(c, business_id, period, false);
  if (!others) return std::unexpected(others.error());
  // In the order the kept rows come by key (`till_product_key_order`, its place beside each).
  struct ByKey {
    std::string order;
    std::string_view key;
    const OtherProduct* other;
  };
  std::vector<ByKey> by_key;
  by_key.reserve(others->size());
  for (const auto& [key, p] : *others) {
    if (std::isnan(p.sums[1].value())) return Answer();
    by_key.push_back({till_product_key_order(key), key, &p});
  }
  std::ranges::sort(by_key, {}, &ByKey::order);
  auto totals = read_till_product_totals(c, business_id, *kept_period);
  if (!totals) return std::unexpected(totals.error());
  if (!*totals) return Answer();
  ProductPeriodTotals till = **totals;
  MarginSums m;
  const auto add = [&](const OtherProduct* other, const ProductPeriodFigures* sums) {
    const double gross = product_figure(other, 1, sums ? sums->gross : 0);
    // A product counts when it brought in more than half a cent.
    if (!(gross > 0.005)) return;
    m.billed.add(gross);
    m.costed.add(product_figure(other, 3, sums ? sums->costed_gross : 0));
    m.cost.add(product_figure(other, 2, sums ? sums->cost : 0));
  };
  // A product with both: its till's part taken out of the totals, its whole figures added.
  bool read = true;
  const auto join = [&](const OtherProduct* other, const ProductPeriodFigures& sums) {
    if (sums.inexact > 0) read = false;
    const ProductPeriodTotals part = product_totals_part(sums);
    till.billed -= part.billed;
    till.costed -= part.costed;
    till.cost -= part.cost;
    add(other, &sums);
  };
  // The till's rows of the orders' products: looked up by key, or where those are many of the
  // period's products, all its rows read in key order (a lookup costs about three rows read so).
  std::size_t next = 0;
  ProductPeriodFigures sums;
  const auto row_of = [&](std::string_view key, const ProductPeriodFigures& row) {
    const std::string order = till_product_key_order(key);
    for (; next < by_key.size() && by_key[next].order < order; ++next) add(by_key[next].other, nullptr);
    if (next < by_key.size() && by_key[next].order == order) join(by_key[next++].other, row);
  };
  if (by_key.size() * 3 < static_cast<std::size_t>(std::max<std::int64_t>(till.products, 0))) {
    std::vector<std::string_view> keys;
    keys.reserve(by_key.size());
    for (const ByKey& k : by_key) keys.push_back(k.key);
    auto looked = visit_till_product_period_keys(c, business_id, *kept_period, keys,
                                                 [&](std::string_view key, std::string_view figures) {
                                                   if (!product_period_sums_of(figures, sums)) read = false;
                                                   row_of(key, sums);
                                                 });
    if (!looked) return std::unexpected(looked.error());
  } else {
    auto kept = visit_till_product_periods(
        c, business_id, period.start, period.end,
        [&](std::string_view, std::string_view key, const ProductPeriodFigures& row, std::string_view) {
          row_of(key, row);
        });
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return Answer();
  }
  for (; next < by_key.size(); ++next) add(by_key[next].other, nullptr);
  if (!read) return Answer();
  m.billed.add_units(till.billed);
  m.costed.add_units(till.costed);
  m.cost.add_units(till.cost);
  return Answer(std::move(m));
}

// The figures by product of the period's whole local days; instant bounds are not applied to them.
// The names and ids of the first `named` products are read.
StoreResult<std::vector<PeriodProduct>> period_products(Connection& c, std::string_view business_id,
                                                        const ReportBoundsArgs& bounds, std::size_t named) {
  const ReportPeriod period = period_bounds(c, business_id, bounds.from, bounds.to, bounds.instants);
  auto kept = kept_period_products(c, business_id, period, named);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) return std::move(**kept);
  auto rows = period_product_sales(c, business_id, period.start, period.end);
  if (!rows) return std::unexpected(rows.error());
  std::vector<PeriodProduct> out;
  out.reserve(rows->size());
  for (ProductSalesRow& r : *rows) {
    out.push_back({std::move(r.product_id), std::move(r.name), r.quantity, r.gross, r.cost, r.costed_gross});
  }
  return out;
}

// A product row counts in the top list and the margin when it brought in more than half a cent.
bool product_counts(const PeriodProduct& row) { return row.gross > 0.005; }

// What customers owe now, whatever the date: open invoices and till sales on credit, each summed
// in id order.
StoreResult<double> owed_on_credit(Connection& c, std::string_view business_id) {
  double owed_total = 0;
  for (const SaleFactTable table : {SaleFactTable::invoice, SaleFactTable::till}) {
    auto owed = read_owed_amounts(c, table, business_id);
    if (!owed) return std::unexpected(owed.error());
    for (const double amount : *owed) owed_total += amount;
  }
  return owed_total;
}

// Periods of at most this many days list every day, those without takings as zeros.
constexpr int kLongestListedPeriod = 400;

double& channel_column(DayTakings& day, std::string_view channel) {
  if (channel == "pos") return day.pos;
  if (channel == "storefront") return day.storefront;
  if (channel == "invoice") return day.invoice;
  return day.plan;
}

DayTakings rounded_takings(DayTakings d) {
  d.pos = round_money(d.pos);
  d.storefront = round_money(d.storefront);
  d.invoice = round_money(d.invoice);
  d.plan = round_money(d.plan);
  d.total = round_money(d.total);
  return d;
}

OrderedJson takings_day_json(const DayTakings& d) { return day_takings_json(d); }

}  // namespace

namespace {

// The period's till sales kept by their local hours, when the period is of whole local days and
// every sale of it adds up whatever the order (`TillHourFigures::inexact`); none otherwise (its
// sales are then read one by one).
StoreResult<std::optional<std::vector<TillHourFigures>>> whole_day_hours(
    Connection& c, std::string_view business_id, const ReportPeriod& period,
    TillHourParts parts = TillHourParts::sums) {
  if (period.instants) return std::optional<std::vector<TillHourFigures>>();
  return read_till_hours(c, business_id, period.start, period.end, parts);
}

// The other channels' kept hours of a period of whole local days: the orders' and the invoice
// payments', and the allocations' when `with_allocations`; none when one of them is not whole or
// holds an inexact document (their documents are then read one by one).
struct ChannelHours {
  std::vector<ChannelHourFigures> orders, payments, allocations;
};
StoreResult<std::optional<ChannelHours>> whole_day_channels(Connection& c, std::string_view business_id,
                                                            const ReportPeriod& period, bool with_allocations,
                                                            bool with_methods = false) {
  if (period.instants) return std::optional<ChannelHours>();
  ChannelHours out;
  for (const auto& [channel, into] : {std::pair{KeptChannel::orders, &out.orders},
                                      std::pair{KeptChannel::payments, &out.payments},
                                      std::pair{KeptChannel::allocations, &out.allocations}}) {
    if (channel == KeptChannel::allocations && !with_allocations) continue;
    auto kept = read_channel_hours(c, channel, business_id, period.start, period.end, with_methods);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::optional<ChannelHours>();
    *into = std::move(**kept);
  }
  return std::optional<ChannelHours>(std::move(out));
}

// The same of the orders and payments as the period's totals alone, each one hour.
StoreResult<std::optional<ChannelHours>> whole_day_channel_totals(Connection& c, std::string_view business_id,
                                                                  const ReportPeriod& period) {
  if (period.instants) return std::optional<ChannelHours>();
  ChannelHours out;
  for (const auto& [channel, into] :
       {std::pair{KeptChannel::orders, &out.orders}, std::pair{KeptChannel::payments, &out.payments}}) {
    auto kept = read_channel_total(c, channel, business_id, period.start, period.end);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return std::optional<ChannelHours>();
    into->push_back(std::move(**kept));
  }
  return std::optional<ChannelHours>(std::move(out));
}

}  // namespace

StoreResult<std::vector<DaySales>> query_sales_by_day(Connection& c, std::string_view business_id,
                                                      const ReportBoundsArgs& bounds) {
  const ReportPeriod period = period_bounds(c, business_id, bounds.from, bounds.to, bounds.instants);
  auto hours = whole_day_hours(c, business_id, period);
  if (!hours) return std::unexpected(hours.error());
  StoreResult<std::optional<ChannelHours>> channels = std::optional<ChannelHours>();
  if (*hours) channels = whole_day_channels(c, business_id, period, false);
  if (!channels) return std::unexpected(channels.error());
  auto collected = collect_period_sales(c, business_id, period, nullptr, !*hours, !*channels);
  if (!collected) return std::unexpected(collected.error());
  // Each day's revenue is its rows' exact sum, so a day summed from its kept hours is the day
  // summed sale by sale.
  struct Day {
    std::int64_t sales = 0;
    ExactSum revenue;
  };
  std::map<std::string, Day, std::less<>> days;
  const auto add_kept = [&](std::string_view day_text, std::int64_t rows, std::int64_t firsts, ExactMoney amount) {
    if (rows == 0) return;
    auto it = days.find(day_text);
    if (it == days.end()) it = days.emplace(std::string(day_text), Day{}).first;
    it->second.sales += firsts;
    it->second.revenue.add_units(amount);
  };
  if (*hours) {
    for (const TillHourFigures& h : **hours) add_kept(h.day, h.rows, h.firsts, h.amount);
  }
  if (*channels) {
    for (const auto* kept : {&(*channels)->orders, &(*channels)->payments}) {
      for (const ChannelHourFigures& h : *kept) add_kept(h.day, h.rows, h.firsts, h.amount);
    }
  }
  // Rows come mostly day after day: the last day found serves the next row of the same day.
  auto it = days.end();
  for (const PeriodSale& row : *collected) {
    if (it == days.end() || it->first != row.day) it = days.find(row.day);
    if (it == days.end()) it = days.emplace(row.day, Day{}).first;
    if (row.first) it->second.sales += 1;
    it->second.revenue.add(row.amount);
  }
  std::vector<DaySales> out;
  out.reserve(days.size());
  for (const auto& [day, sales] : days) out.push_back(DaySales{day, sales.sales, sales.revenue.value()});
  return out;
}

namespace {

// The summary, the till's sales summed from their kept hours when `hours` are given (those of the
// documents up to `hours_through` when the hours are still being made, the later ones read one by
// one), and the orders' and invoice payments' from theirs when `channels` are given too (the
// invoices' own figures read one by one either way); none when a sale read that way holds a
// quantity that is no whole number, whose sum would then depend on the order it is added in.
StoreResult<std::optional<SalesSummary>> summary_of(Connection& c, std::string_view business_id,
                                                    const ReportPeriod& period,
                                                    const std::vector<TillHourFigures>* hours,
                                                    const ChannelHours* channels = nullptr,
                                                    std::int64_t hours_through = std::numeric_limits<std::int64_t>::max()) {
  // The till's sales read one by one: all of them without hours, those past the hours' reach with
  // hours still being made.
  const bool till_read = hours == nullptr || hours_through != std::numeric_limits<std::int64_t>::max();
  // One read of the period's whole local days, of the sales' kept figures, serves the takings and
  // the sales report's figures.
  auto sales = read_period_figures(c, business_id, period.start, period.end, till_read, channels == nullptr,
                                   hours == nullptr ? 0 : hours_through);
  if (!sales) return std::unexpected(sales.error());
  StoreResult<std::vector<PeriodSale>> collected = std::vector<PeriodSale>();
  if (!channels || till_read) {
    collected = collect_period_sales(c, business_id, period, &*sales, till_read, channels == nullptr);
  }
  if (!collected) return std::unexpected(collected.error());

  SalesSummary s;
  double items = 0;
  if (hours) {
    ExactMoney gross = 0, refunded = 0, tax = 0, discounts = 0;
    std::int64_t units = 0;
    for (const TillHourFigures& h : *hours) {
      s.sales += h.firsts;
      s.returns += h.returns;
      gross += h.gross;
      refunded += h.refunded;
      tax += h.tax;
      discounts += h.discount;
      units += h.items;
    }
    if (channels) {
      for (const auto* kept : {&channels->orders, &channels->payments}) {
        for (const ChannelHourFigures& h : *kept) {
          s.sales += h.firsts;
          s.returns += h.returns;
          gross += h.gross;
          refunded += h.refunded;
          tax += h.tax;
          discounts += h.discount;
          units += h.items;
        }
      }
    }
    s.gross_revenue = money_of(gross);
    s.refunded = money_of(refunded);
    s.tax = money_of(tax);
    s.discounts = money_of(discounts);
    items = static_cast<double>(units);
  }
  for (const PeriodSale& row : *collected) {
    if (row.first) s.sales += 1;
    s.gross_revenue += std::isnan(row.amount) ? 0 : std::max(row.amount, 0.0);
    if (row.amount < 0) {
      s.returns += 1;
      s.refunded += -row.amount;
    }
  }
  s.revenue = s.gross_revenue - s.refunded;
  s.average = s.sales >= 1 ? s.gross_revenue / static_cast<double>(s.sales) : 0;
  // The sales report's tax and discount totals, summed as it sums them (sale by sale in report
  // order), and the items of the sales that brought money in.
  bool whole_items = true;
  sales->visit([&](const SaleRowView& sale) {
    s.tax += sale.tax;
    s.discounts += sale.discount;
    if (!(sale.total > 0)) return;
    for (const SaleRowLineView& line : sale.lines) {
      items += line.quantity;
      if (line.quantity != std::trunc(line.quantity)) whole_items = false;
    }
  });
  if (hours && !whole_items) return std::optional<SalesSummary>();
  if (hours) {
    for (const double v : {s.gross_revenue, s.refunded, s.revenue, s.average, s.tax, s.discounts}) {
      if (!rounds_as_any_sum(v)) return std::optional<SalesSummary>();
    }
  }
  s.items = items;
  auto owed = owed_on_credit(c, business_id);
  if (!owed) return std::unexpected(owed.error());
  s.credit_outstanding = round_money(*owed);
  // Each figure rounded once from its own sum, as the sales report rounds its totals.
  s.gross_revenue = round_money(s.gross_revenue);
  s.refunded = round_money(s.refunded);
  s.revenue = round_money(s.revenue);
  s.average = round_money(s.average);
  s.tax = round_money(s.tax);
  s.discounts = round_money(s.discounts);
  return std::optional<SalesSummary>(s);
}

}  // namespace

StoreResult<SalesSummary> query_sales_summary(Connection& c, std::string_view business_id,
                                              const ReportBoundsArgs& bounds) {
  const ReportPeriod period = period_bounds(c, business_id, bounds.from, bounds.to, bounds.instants);
  // The kept hours as far as they are made, while the background work makes them after an upgrade:
  // a year's sales read one by one hold a reader for seconds, and beside it the work that would
  // make the hours whole waits for the log it holds.
  StoreResult<std::optional<TillHoursMade>> hours = std::optional<TillHoursMade>();
  if (!period.instants) {
    hours = read_till_hours_made(c, business_id, period.start, period.end, TillHourParts::period_sums);
  }
  if (!hours) return std::unexpected(hours.error());
  if (*hours) {
    auto channels = whole_day_channel_totals(c, business_id, period);
    if (!channels) return std::unexpected(channels.error());
    auto kept = summary_of(c, business_id, period, &(*hours)->hours, *channels ? &**channels : nullptr,
                           (*hours)->through);
    if (!kept) return std::unexpected(kept.error());
    if (*kept) return **kept;
  }
  auto read = summary_of(c, business_id, period, nullptr);
  if (!read) return std::unexpected(read.error());
  return **read;
}

StoreResult<std::vector<TopProduct>> query_top_products(Connection& c, std::string_view business_id,
                                                        const ReportBoundsArgs& bounds, std::uint64_t limit) {
  // By gross descending, those that count come first: the first `limit` are named.
  const auto named = static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::size_t>::max()));
  const ReportPeriod period = period_bounds(c, business_id, bounds.from, bounds.to, bounds.instants);
  auto top = kept_top_products(c, business_id, period, named);
  if (!top) return std::unexpected(top.error());
  auto products = *top ? StoreResult<std::vector<PeriodProduct>>(std::move(**top))
                       : period_products(c, business_id, bounds, named);
  if (!products) return std::unexpected(products.error());
  std::vector<TopProduct> out;
  for (PeriodProduct& row : *products) {
    if (out.size() >= limit) break;
    if (!product_counts(row)) continue;
    TopProduct top{std::move(row.product_id), std::move(row.name), row.quantity, row.gross, std::nullopt, false};
    if (row.costed_gross > 0.005) top.margin = (row.costed_gross - row.cost) / row.costed_gross;
    out.push_back(std::move(top));
  }
  return out;
}

StoreResult<SalesMargin> query_sales_margin(Connection& c, std::string_view business_id,
                                            const ReportBoundsArgs& bounds) {
  const ReportPeriod period = period_bounds(c, business_id, bounds.from, bounds.to, bounds.instants);
  auto kept = kept_margin_sums(c, business_id, period);
  if (!kept) return std::unexpected(kept.error());
  // The products' figures summed exactly, so the totals do not hang on the products' order.
  ExactSum billed_sum, costed_sum, cost_sum;
  if (*kept) {
    billed_sum = std::move((*kept)->billed);
    costed_sum = std::move((*kept)->costed);
    cost_sum = std::move((*kept)->cost);
  } else {
    auto products = period_products(c, business_id, bounds, 0);
    if (!products) return std::unexpected(products.error());
    for (const PeriodProduct& row : *products) {
      if (!product_counts(row)) continue;
      billed_sum.add(row.gross);
      costed_sum.add(row.costed_gross);
      cost_sum.add(row.cost);
    }
  }
  const double billed = billed_sum.value(), costed = costed_sum.value(), cost = cost_sum.value();
  SalesMargin m;
  m.profit = costed - cost;
  if (costed > 0) m.margin = m.profit / costed;
  m.coverage = billed > 0 ? costed / billed : 0;
  m.billed = billed;
  return m;
}

namespace {

// The takings, the till's from its kept hours when `kept_hours`; none when one of the figures from
// them lies on a half cent (`rounds_as_any_sum`).
StoreResult<std::optional<ChannelTakings>> takings_of(Connection& c, std::string_view business_id,
                                                      const ReportPeriod& period, bool kept_hours) {
  StoreResult<std::optional<std::vector<TillHourFigures>>> hours = std::optional<std::vector<TillHourFigures>>();
  if (kept_hours) hours = whole_day_hours(c, business_id, period);
  if (!hours) return std::unexpected(hours.error());
  StoreResult<std::optional<ChannelHours>> channels = std::optional<ChannelHours>();
  if (*hours) channels = whole_day_channels(c, business_id, period, true);
  if (!channels) return std::unexpected(channels.error());
  auto collected = collect_period_sales(c, business_id, period, nullptr, !*hours, !*channels);
  if (!collected) return std::unexpected(collected.error());
  std::vector<PeriodSale>& rows = *collected;

  const date::time_zone* zone = find_zone(period.zone ? std::optional<std::string_view>(*period.zone) : std::nullopt);
  StoreResult<std::vector<Json>> allocations = std::vector<Json>();
  if (!*channels) {
    allocations = select_period_rows(period, c, "cloud_installment_allocations", business_id,
                                     "json_extract(data, '$.applied_at')");
  }
  if (!allocations) return std::unexpected(allocations.error());
  for (const Json& allocation : *allocations) {
    const auto applied = json_str(allocation, "applied_at");
    if (!applied) continue;
    const auto instant = parse_rfc3339(*applied);
    if (!instant) continue;
    auto day = period_day_at(period, zone, *instant);
    if (!day) continue;
    rows.push_back({std::move(*day), *instant, payment_method_label(json_str(allocation, "payment_method")),
                    "plan", json_f64(allocation, "amount").value_or(0), true});
  }

  std::map<std::string, DayTakings, std::less<>> days;
  const auto first = parse_day(period.start);
  const auto last = parse_day(period.end);
  if (first && last) {
    const auto span = (std::chrono::sys_days{*last} - std::chrono::sys_days{*first}).count();
    if (span >= 0 && span <= kLongestListedPeriod) {
      for (auto d = std::chrono::sys_days{*first}; d <= std::chrono::sys_days{*last}; d += std::chrono::days{1}) {
        std::string text = day_text(std::chrono::year_month_day{d});
        days.emplace(text, DayTakings{text});
      }
    }
  }

  ChannelTakings out;
  std::vector<std::vector<double>> grid(7, std::vector<double>(24, 0.0));
  if (*hours) {
    // The kept takings of each day, hour cell and in all, by channel, exactly: the till's, and the
    // other channels' when those are kept whole too.
    struct Money {
      std::array<ExactMoney, 4> channels{};  // the till's, the orders', the invoices', the plans'
      ExactMoney all() const { return channels[0] + channels[1] + channels[2] + channels[3]; }
    };
    std::map<std::string, Money, std::less<>> day_money;
    std::array<std::array<ExactMoney, 24>, 7> cells{};
    Money total;
    const auto add = [&](std::string_view day_text, int hour, std::int64_t rows, ExactMoney amount, std::size_t channel) {
      if (rows == 0) return;
      auto it = day_money.find(day_text);
      if (it == day_money.end()) it = day_money.emplace(std::string(day_text), Money{}).first;
      it->second.channels[channel] += amount;
      total.channels[channel] += amount;
      const auto day = parse_day(day_text);
      if (!day || hour < 0 || hour > 23) return;
      cells[std::chrono::weekday{std::chrono::sys_days{*day}}.c_encoding()][static_cast<std::size_t>(hour)] += amount;
    };
    for (const TillHourFigures& h : **hours) add(h.day, h.hour, h.rows, h.amount, 0);
    if (*channels) {
      const std::array<const std::vector<ChannelHourFigures>*, 3> kept = {&(*channels)->orders, &(*channels)->payments,
                                                                          &(*channels)->allocations};
      for (std::size_t k = 0; k < kept.size(); ++k) {
        for (const ChannelHourFigures& h : *kept[k]) add(h.day, h.hour, h.rows, h.amount, k + 1);
      }
    }
    const auto put = [](DayTakings& d, const Money& money) {
      d.pos = money_of(money.channels[0]);
      d.storefront = money_of(money.channels[1]);
      d.invoice = money_of(money.channels[2]);
      d.plan = money_of(money.channels[3]);
      d.total = money_of(money.all());
    };
    for (const auto& [day, money] : day_money) {
      auto it = days.find(day);
      if (it == days.end()) it = days.emplace(day, DayTakings{day}).first;
      put(it->second, money);
    }
    put(out.totals, total);
    for (std::size_t w = 0; w < 7; ++w) {
      for (std::size_t hour = 0; hour < 24; ++hour) grid[w][hour] = money_of(cells[w][hour]);
    }
  }
  // The rows' weekdays and hours read as `time_parts_at` reads them, the zone's offset looked up
  // once for each span it holds over rather than for every row.
  LocalTimes local(zone);
  auto it = days.end();
  for (const PeriodSale& row : rows) {
    if (it == days.end() || it->first != row.day) it = days.find(row.day);
    if (it == days.end()) it = days.emplace(row.day, DayTakings{row.day}).first;
    channel_column(it->second, row.channel) += row.amount;
    it->second.total += row.amount;
    channel_column(out.totals, row.channel) += row.amount;
    out.totals.total += row.amount;
    const LocalTimes::Parts parts = local.at(row.at);
    grid[static_cast<std::size_t>(parts.weekday)][static_cast<std::size_t>(parts.hour)] += row.amount;
  }
  // The days whose kept figures lie on a half cent, read again alone from their documents: a day's
  // figures are the sums of its own rows in the walk's order, whatever the rest of the period holds.
  std::vector<std::string> days_read_again;
  if (*hours) {
    const auto clear = [](const DayTakings& d) {
      return std::ranges::all_of(std::array{d.pos, d.storefront, d.invoice, d.plan, d.total}, rounds_as_any_sum);
    };
    bool whole = clear(out.totals);
    for (const auto& hours_of_day : grid) {
      for (const double cell : hours_of_day) whole = whole && rounds_as_any_sum(std::max(cell, 0.0));
    }
    for (const auto& [day, takings] : days) {
      if (!clear(takings)) days_read_again.push_back(day);
    }
    // A period asked in instants, or many such days: the whole walk costs less.
    constexpr std::size_t kDaysReadAlone = 31;
    if (!whole || (!days_read_again.empty() && (period.instants || days_read_again.size() > kDaysReadAlone))) {
      return std::optional<ChannelTakings>();
    }
  }
  out.days.reserve(days.size());
  for (auto& [day, takings] : days) out.days.push_back(rounded_takings(std::move(takings)));
  out.totals = rounded_takings(std::move(out.totals));
  for (const std::string& day : days_read_again) {
    ReportPeriod alone = period;
    alone.start = day;
    alone.end = day;
    auto read = takings_of(c, business_id, alone, false);
    if (!read) return std::unexpected(read.error());
    const auto from = std::ranges::find(read->value().days, day, &DayTakings::day);
    const auto into = std::ranges::find(out.days, day, &DayTakings::day);
    if (from == read->value().days.end() || into == out.days.end()) return std::optional<ChannelTakings>();
    *into = std::move(*from);
  }
  // An hour whose returns passed its sales shows 0.
  for (auto& hours : grid) {
    for (double& cell : hours) {
      cell = round_money(std::max(cell, 0.0));
      out.peak = std::max(out.peak, cell);
    }
  }
  out.heatmap = std::move(grid);
  return std::optional<ChannelTakings>(std::move(out));
}

}  // namespace

StoreResult<ChannelTakings> query_takings_by_channel(Connection& c, std::string_view business_id,
                                                     const ReportBoundsArgs& bounds) {
  const ReportPeriod period = period_bounds(c, business_id, bounds.from, bounds.to, bounds.instants);
  auto kept = takings_of(c, business_id, period, true);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) return std::move(**kept);
  auto read = takings_of(c, business_id, period, false);
  if (!read) return std::unexpected(read.error());
  return std::move(**read);
}

StoreResult<std::vector<MethodTotal>> payments_by_method_rows(Connection& c, std::string_view business_id,
                                                              const ReportBoundsArgs& bounds) {
  const ReportPeriod period = period_bounds(c, business_id, bounds.from, bounds.to, bounds.instants);
  auto hours = whole_day_hours(c, business_id, period, TillHourParts::sums_and_methods);
  if (!hours) return std::unexpected(hours.error());
  StoreResult<std::optional<ChannelHours>> channels = std::optional<ChannelHours>();
  if (*hours) channels = whole_day_channels(c, business_id, period, false, true);
  if (!channels) return std::unexpected(channels.error());
  auto collected = collect_period_sales(c, business_id, period, nullptr, !*hours, !*channels);
  if (!collected) return std::unexpected(collected.error());
  // Each method's amount is its rows' exact sum, whatever order they come in, so the till's from
  // its kept hours are the same as from its sales.
  std::vector<MethodTotal> out;
  std::vector<ExactSum> sums;
  const auto method_place = [&](std::string_view method) {
    auto it = std::ranges::find(out, method, &MethodTotal::method);
    if (it == out.end()) {
      it = out.insert(out.end(), MethodTotal{std::string(method)});
      sums.emplace_back();
    }
    return static_cast<std::size_t>(it - out.begin());
  };
  if (*hours) {
    for (const TillHourFigures& h : **hours) {
      for (const TillMethodFigures& m : h.methods) {
        const std::size_t at = method_place(m.method);
        out[at].count += m.rows;
        sums[at].add_units(m.amount);
      }
    }
  }
  if (*channels) {
    for (const auto* kept : {&(*channels)->orders, &(*channels)->payments}) {
      for (const ChannelHourFigures& h : *kept) {
        for (const ChannelMethodFigures& m : h.methods) {
          const std::size_t at = method_place(m.method);
          out[at].count += m.rows;
          sums[at].add_units(m.amount);
        }
      }
    }
  }
  for (const PeriodSale& row : *collected) {
    if (std::abs(row.amount) < 0.005) continue;
    const std::size_t at = method_place(row.method);
    out[at].count += 1;
    sums[at].add(row.amount);
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i].amount = sums[i].value();
  std::ranges::stable_sort(out, [](const MethodTotal& a, const MethodTotal& b) {
    if (a.amount != b.amount) return a.amount > b.amount;
    return a.method < b.method;
  });
  return out;
}

OrderedJson write_day_sales(const std::vector<DaySales>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const DaySales& d : rows) {
    out.push_back(RecordWriter().put("day", d.day).put("sales", d.sales).put("revenue", d.revenue).take());
  }
  return out;
}

OrderedJson write_sales_summary(const SalesSummary& s) {
  return RecordWriter()
      .put("sales", s.sales)
      .put("revenue", s.revenue)
      .put("tax", s.tax)
      .put("discounts", s.discounts)
      .put("items", s.items)
      .put("creditOutstanding", s.credit_outstanding)
      .put("average", s.average)
      .put("returns", s.returns)
      .put("refunded", s.refunded)
      .put("grossRevenue", s.gross_revenue)
      // What the money figures count, as the dashboard's and the sales report's count otherwise.
      .put("basis",
           "money received: grossRevenue before refunds, revenue after them; a sale on account counts once it is paid")
      .take();
}

OrderedJson write_top_products(const std::vector<TopProduct>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const TopProduct& p : rows) {
    out.push_back(RecordWriter()
                      .put("productId", p.product_id)
                      .put("name", p.name)
                      .put("quantity", p.quantity)
                      .put("revenue", p.revenue)
                      .put("margin", p.margin)
                      .put("estimated", p.estimated)
                      .take());
  }
  return out;
}

OrderedJson write_sales_margin(const SalesMargin& m) {
  return RecordWriter()
      .put("profit", m.profit)
      .put("margin", m.margin)
      .put("coverage", m.coverage)
      .put("billed", m.billed)
      .put("estimatedLines", m.estimated_lines)
      .take();
}

OrderedJson write_channel_takings(const ChannelTakings& t) {
  OrderedJson out = RecordWriter()
                        .put_list("days", t.days, takings_day_json)
                        .put_record("totals", takings_day_json(t.totals))
                        .take();
  write_heatmap(out, t.heatmap);
  out["peak"] = ordered_finite_or_null(t.peak);
  // The same money as the sales summary's revenue, which the dashboard's sales figures are not.
  out["basis"] = "money received less refunds; a sale on account counts once it is paid";
  return out;
}

OrderedJson write_method_totals_list(const std::vector<MethodTotal>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const MethodTotal& m : rows) {
    // The method's exact sum, shown rounded to cents once.
    out.push_back(RecordWriter().put("method", m.method).put("count", m.count).put("amount", round_money(m.amount)).take());
  }
  return out;
}

}  // namespace pos
