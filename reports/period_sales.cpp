#include "reports/period_sales.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <optional>
#include <unordered_map>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/store/document_indexes.hpp"
#include "core/documents/invoice_payments.hpp"
#include "core/json/row_read.hpp"
#include "core/kept/sale_fact_figures.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_rows.hpp"
#include "core/country/country_defaults.hpp"
#include "core/store/rows.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/error.hpp"
#include "core/util/report_tasks.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "reports/sales_list_text.hpp"

namespace pos {
namespace {

// A period's till sales read on two readers are read in this many slices of its instants, each
// reader taking the next as it comes free.
constexpr std::size_t kTillSlices = 12;
// Only a period of more than two months is read so: a shorter one's till sales are read before the
// second reader has read the categories it takes first (whose pages the slices would push out of
// its cache).
constexpr auto kLeastSlicedSpan = std::chrono::hours(24 * 62);

// The instants a period's facts are read between: its own instants, else those of its local days.
InstantRange period_instants(const ReportPeriod& period) {
  if (!period.instants) {
    return local_days_instants(period.start, period.end,
                               period.zone ? std::optional<std::string_view>(*period.zone) : std::nullopt);
  }
  InstantRange range;
  if (period.instants->first != MicroTime::min()) range.first = period.instants->first;
  if (period.instants->second != MicroTime::max()) range.last = period.instants->second + std::chrono::microseconds{1};
  return range;
}

// The local day of a kept instant when it lies within the period.
std::optional<std::string_view> day_in_period(const ReportPeriod& period, LocalTimes& local, MicroTime instant) {
  if (period.instants && (instant < period.instants->first || period.instants->second < instant)) return std::nullopt;
  const std::string_view day = local.at(instant).date;
  if (!period.instants && (day < period.start || period.end < day)) return std::nullopt;
  return day;
}

// Each kept figure of the period that has a row, with its instant and local day, the row read
// into `sale` (its lines left out).
template <typename Visit>
void visit_period_figures(std::span<const KeptFacts::Entry> figures, const ReportPeriod& period, LocalTimes& local,
                          SaleRowView& sale, Visit visit) {
  for (std::size_t i = 0; i < figures.size(); ++i) {
    prefetch_entry_after(figures, i);
    const KeptFacts::Entry& entry = figures[i];
    const SaleFiguresView fact = view_sale_figures(entry.facts);
    if (!fact.has_row) continue;
    const MicroTime at{std::chrono::microseconds{entry.at}};
    const auto day = day_in_period(period, local, at);
    if (!day || !read_sale_figures_row(fact, sale, false)) continue;
    visit(fact, at, *day);
  }
}

// The till's sales and returns of the period as payment rows, from their kept figures.
void add_till_rows(std::span<const KeptFacts::Entry> figures, const ReportPeriod& period, LocalTimes& local,
                   std::vector<PeriodSale>& out) {
  const std::string credit = payment_method_label("credit");
  SaleRowView sale;
  visit_period_figures(figures, period, local, sale, [&](const SaleFiguresView& fact, MicroTime at, std::string_view day) {
    double paid = 0;
    for (const SaleRowMethodView& m : sale.methods) {
      if (m.method != credit) paid += m.amount;
    }
    if (!(paid >= 0)) paid = 0;
    if (fact.is_return) {
      out.push_back({std::string(day), at,
                     sale.methods.empty() ? payment_method_label(std::nullopt) : std::string(sale.methods.front().method),
                     "pos", sale.total, false});
      return;
    }
    bool first = true;
    for (const SaleRowMethodView& m : sale.methods) {
      if (m.method == credit) continue;
      out.push_back({std::string(day), at, std::string(m.method), "pos", std::min(m.amount, paid), first});
      first = false;
    }
    // Taken wholly on credit: a sale that brought in no money yet.
    if (first) out.push_back({std::string(day), at, credit, "pos", 0, true});
  });
}

void add_order_rows(std::span<const KeptFacts::Entry> figures, const ReportPeriod& period, LocalTimes& local,
                    std::vector<PeriodSale>& out) {
  SaleRowView sale;
  visit_period_figures(figures, period, local, sale, [&](const SaleFiguresView&, MicroTime at, std::string_view day) {
    bool first = true;
    for (const SaleRowMethodView& m : sale.methods) {
      out.push_back({std::string(day), at, std::string(m.method), "storefront", m.amount, first});
      first = false;
    }
  });
}

// The business's products filed under their categories' names.
StoreResult<ProductCategories> categories_of_products(Connection& c, std::string_view business_id) {
  auto category_rows = select_row_texts(c, "cloud_categories", "business_id = ?1", {std::string(business_id)}, "id",
                                        kEveryRow, 0);
  if (!category_rows) return std::unexpected(category_rows.error());
  const CategoryNames names = category_names_of(*category_rows);
  ProductCategories categories;
  if (names.empty()) return categories;
  // Each category id straight to its name's place: one look-up a product.
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> places;
  for (const auto& [id, name] : names) places.emplace(id, categories.name_place(name));
  // Each product's stored id and category id, from the index that holds both (named: the planner
  // took the one by name, which reads and parses every product's document). A product's id is its
  // row's, one per row, so the order the rows come in changes nothing.
  auto st = c.prepare(fmt::format(
      "SELECT json_extract(data, '$.id'), json_extract(data, '$.category_id') FROM cloud_products "
      "{} WHERE business_id = ?1 AND json_extract(data, '$.category_id') IS NOT NULL",
      indexed_by_when_made(c, "cloud_products_l1")));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({std::string(business_id)}); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // Stored strings only, as the documents read.
    if (!st->is_text(0) || !st->is_text(1)) continue;
    if (const auto it = places.find(st->bytes(1)); it != places.end()) categories.file(st->bytes(0), it->second);
  }
  return categories;
}

bool in_days(std::string_view day, std::string_view start, std::string_view end) { return start <= day && day <= end; }

// The members of a stored invoice that a payment's amount in the business currency reads (its
// business, currency and rate), as a document of their own: the whole invoice, items and all,
// would be read for three members.
StoreResult<std::optional<Json>> invoice_currency_of(Connection& c, std::string_view invoice_id) {
  auto texts = c.query_texts(
      "SELECT json_object('business_id', json_extract(data, '$.business_id'), 'currency', "
      "json_extract(data, '$.currency'), 'exchange_rate', json_extract(data, '$.exchange_rate')) "
      "FROM cloud_invoices WHERE id = ?1",
      {std::string(invoice_id)});
  if (!texts) return std::unexpected(texts.error());
  if (texts->empty()) return std::optional<Json>();
  auto parsed = parse_json(texts->front());
  if (!parsed) return std::optional<Json>();
  return std::optional<Json>(std::move(*parsed));
}

}  // namespace

struct PeriodSales::State {
  KeptFacts till, orders, invoices;
  // The till's facts as read in slices, on the first reader and on the second, and the second's
  // local days: the sales' views point into them.
  std::deque<KeptFacts> till_slices, till_beside;
  std::unique_ptr<LocalTimes> later_local;
  SessionRegisters registers;
  std::deque<std::string> days;  // the invoices' kept days, where the sales' views point
  // Whether the till sales and orders are held by their figures alone.
  bool figures = false;
  struct Sale {
    std::string_view row;  // the kept row, or the kept figures whole when `figures`
    std::string_view id;   // the fact's, for a row that holds it apart
    std::string_view day;
    std::optional<std::string_view> register_name;
    bool figures = false;
    std::uint32_t group = 0;  // 0 the till's, 1 an order, 2 an invoice
  };
  std::vector<Sale> sales;  // in report order once read
  std::int64_t cancelled_count = 0;
  double cancelled_value = 0;
  std::unique_ptr<LocalTimes> local;

  // A part of the read's sales with their order texts, the cancelled till sales apart, as its
  // documents are worked through; `local` gives the days the views point into.
  struct Part {
    Part(std::string_view start, std::string_view end, LocalTimes& local, const SessionRegisters& registers)
        : start(start), end(end), local(local), registers(registers) {}
    std::string_view start, end;
    LocalTimes& local;
    const SessionRegisters& registers;
    std::vector<Sale> sales;
    std::vector<SaleOrderText> texts;
    std::vector<std::pair<std::string_view, double>> cancelled;
    // Neighbouring sales mostly share a register's session: its label is looked up once a run.
    std::optional<KeptFactId> last_session;
    std::optional<std::string_view> last_register;

    void add(std::uint32_t group, std::string_view id, const SaleFactView& fact, std::string_view day,
             std::optional<std::string_view> register_name) {
      const auto keys = sale_fact_row_keys(fact.row);
      if (!keys) return;
      sales.push_back({fact.row, id, day, register_name, false, group});
      texts.push_back({day, keys->number, group, id});
    }
    void add_figures(std::uint32_t group, const KeptFacts::Entry& entry, const SaleFiguresView& fact,
                     std::string_view day) {
      sales.push_back({entry.facts, entry.id, day, std::nullopt, true, group});
      texts.push_back({day, fact.number, group, entry.id});
    }
    void add_till(const KeptFacts::Entry& entry) {
      const SaleFactView fact = view_sale_fact(entry.facts);
      if (!fact.at) return;
      const std::string_view day = local.at(*fact.at).date;
      if (!in_days(day, start, end)) return;
      if (fact.cancelled) {
        cancelled.emplace_back(entry.id, fact.cancelled_value);
        return;
      }
      if (!fact.has_row) return;
      if (fact.register_session_id != last_session) {
        last_session = fact.register_session_id;
        last_register.reset();
        if (fact.register_session_id) {
          if (const auto it = registers.find(fact.register_session_id->text()); it != registers.end() && it->second) {
            last_register = *it->second;
          }
        }
      }
      add(0, entry.id, fact, day, last_register);
    }
  };

  // The till's facts of `range` read on `c` into `kept` and worked through into `part` on another
  // thread, a run at a time, while the next are read: a year is hundreds of thousands of them,
  // and SQLite's reading and this work each take about half of the read. Until the reads end,
  // only that thread touches `part`.
  static StoreResult<void> read_till_part(Connection& c, std::string_view business_id, const InstantRange& range,
                                          std::size_t facts_per_run, Part& part, KeptFacts& kept) {
    std::mutex m;
    std::condition_variable ready;
    std::deque<std::vector<KeptFacts::Entry>> runs;
    bool read_all = false;
    const auto end_reads = [&] {
      {
        std::lock_guard lock(m);
        read_all = true;
      }
      ready.notify_one();
    };
    ReportTasks tasks;
    // However this is left, the worker is told the reads have ended before it is waited for.
    struct EndReads {
      const decltype(end_reads)& end;
      ~EndReads() { end(); }
    } end_guard{end_reads};
    tasks.run([&] {
      for (;;) {
        std::vector<KeptFacts::Entry> run;
        {
          std::unique_lock lock(m);
          ready.wait(lock, [&] { return read_all || !runs.empty(); });
          if (runs.empty()) return;
          run = std::move(runs.front());
          runs.pop_front();
        }
        for (const KeptFacts::Entry& entry : run) part.add_till(entry);
      }
    });
    auto till = read_sale_facts_in_runs(c, SaleFactTable::till, business_id, range, facts_per_run,
                                        [&](std::span<const KeptFacts::Entry> read) {
                                          {
                                            std::lock_guard lock(m);
                                            runs.emplace_back(read.begin(), read.end());
                                          }
                                          ready.notify_one();
                                        });
    end_reads();
    tasks.join();
    if (!till) return std::unexpected(till.error());
    kept = std::move(*till);
    return {};
  }
};

PeriodSales::PeriodSales() : state_(std::make_unique<State>()) {}
PeriodSales::~PeriodSales() = default;
PeriodSales::PeriodSales(PeriodSales&&) noexcept = default;
PeriodSales& PeriodSales::operator=(PeriodSales&&) noexcept = default;
std::int64_t PeriodSales::cancelled_count() const { return state_->cancelled_count; }
double PeriodSales::cancelled_value() const { return state_->cancelled_value; }
std::size_t PeriodSales::size() const { return state_->sales.size(); }
std::size_t PeriodSales::list_text_room(std::size_t first, std::size_t last) const {
  std::size_t room = 0;
  last = std::min(last, state_->sales.size());
  for (std::size_t i = first; i < last; ++i) room += 3 * state_->sales[i].row.size() + 320;
  return room;
}
const KeptFacts& PeriodSales::till_facts() const { return state_->till; }
const KeptFacts& PeriodSales::order_facts() const { return state_->orders; }
bool PeriodSales::has_figures() const { return state_->figures; }

void PeriodSales::visit(const std::function<void(const SaleRowView&)>& visit) const {
  visit_range(0, state_->sales.size(), visit);
}

void PeriodSales::visit_groups(const std::function<void(const SaleRowView&, std::uint32_t)>& visit) const {
  SaleRowView view;
  for (const State::Sale& sale : state_->sales) {
    if (sale.figures) {
      if (!read_sale_figures_row(view_sale_figures(sale.row), view)) continue;
    } else if (!read_sale_fact_row(sale.row, view, true, sale.id)) {
      continue;
    }
    view.day = sale.day;
    view.register_name = sale.register_name;
    visit(view, sale.group);
  }
}

void PeriodSales::visit_range(std::size_t first, std::size_t last,
                              const std::function<void(const SaleRowView&)>& visit, bool with_lines) const {
  SaleRowView view;
  last = std::min(last, state_->sales.size());
  for (std::size_t i = first; i < last; ++i) {
    if (i + 8 < last) __builtin_prefetch(state_->sales[i + 8].row.data());
    const State::Sale& sale = state_->sales[i];
    if (sale.figures) {
      if (!read_sale_figures_row(view_sale_figures(sale.row), view)) continue;
    } else if (!read_sale_fact_row(sale.row, view, with_lines, sale.id)) {
      continue;
    }
    view.day = sale.day;
    view.register_name = sale.register_name;
    visit(view);
  }
}

StoreResult<PeriodSales> PeriodSales::read(Connection& c, std::string_view business_id, std::string_view start,
                                           std::string_view end, bool figures, std::size_t facts_per_run,
                                           bool with_till, bool with_orders, Connection* beside,
                                           const std::function<void()>* first_beside, std::int64_t till_after) {
  auto business = get_row(c, "businesses", business_id);
  if (!business) return std::unexpected(business.error());
  std::optional<std::string> zone_name;
  if (*business) {
    if (const auto name = json_str(**business, "timezone")) zone_name = std::string(*name);
  }
  const auto zone = zone_name ? std::optional<std::string_view>(*zone_name) : std::nullopt;

  PeriodSales out;
  PeriodSales::State& s = *out.state_;
  s.figures = figures;
  const std::string id(business_id);
  // The figures name no register, nor do the orders and invoices: only the till's sales read them.
  if (!figures && with_till) {
    auto register_rows = select_row_texts(c, "cloud_registers", "business_id = ?1", {id}, "id", kEveryRow, 0);
    if (!register_rows) return std::unexpected(register_rows.error());
    auto session_rows = select_row_texts(c, "cloud_register_sessions", "business_id = ?1", {id}, "id", kEveryRow, 0);
    if (!session_rows) return std::unexpected(session_rows.error());
    s.registers = session_register_labels(*register_rows, *session_rows);
  }

  // Read as stored (by instant): the report order below takes the ids in where they decide.
  const InstantRange range = local_days_instants(start, end, zone);
  s.local = std::make_unique<LocalTimes>(find_zone(zone));
  // Each kind is one group, its sales by id within it: the order of the documents read by kind,
  // each kind by id. The sales and their order texts are gathered in parts (the till's later
  // instants apart when read on a second reader), then put in report order together.
  State::Part first(start, end, *s.local, s.registers);
  std::optional<State::Part> later;

  if (figures) {
    // The figures are narrow: read whole, then worked through here.
    if (with_till) {
      auto till = read_sale_figures(c, SaleFactTable::till, business_id, range, false, till_after);
      if (!till) return std::unexpected(till.error());
      s.till = std::move(*till);
    }
    if (with_orders) {
      auto orders = read_sale_figures(c, SaleFactTable::webshop, business_id, range, false);
      if (!orders) return std::unexpected(orders.error());
      s.orders = std::move(*orders);
    }
    auto invoices = read_invoice_facts(c, business_id, range, start, end, false);
    if (!invoices) return std::unexpected(invoices.error());
    s.invoices = std::move(*invoices);
    for (const KeptFacts::Entry& entry : s.till.entries()) {
      const SaleFiguresView fact = view_sale_figures(entry.facts);
      const std::string_view day = s.local->at(MicroTime{std::chrono::microseconds{entry.at}}).date;
      if (!in_days(day, start, end)) continue;
      if (fact.cancelled) {
        first.cancelled.emplace_back(entry.id, fact.cancelled_value);
      } else if (fact.has_row) {
        first.add_figures(0, entry, fact, day);
      }
    }
  } else {
    // The orders and invoices, read on the second reader (when there is one) beside the till's.
    std::optional<StoreResult<KeptFacts>> orders, invoices;
    const auto read_others = [&](Connection& on) {
      orders.emplace(read_sale_facts(on, SaleFactTable::webshop, business_id, range, false));
      invoices.emplace(*orders ? read_invoice_facts(on, business_id, range, start, end, false)
                               : StoreResult<KeptFacts>(KeptFacts()));
    };
    // With a second reader the till's instants are read in slices, each reader taking the next
    // slice as it comes free (the second after the work it is given first), then the orders and
    // invoices: SQLite's reading is about half of the work, and each reader's slices are worked
    // through on a thread of its own. While the kept facts are still being made, every read would
    // work out the newest documents' facts again: the till's are then read at once. So are a short
    // period's, which take less than the second reader's categories.
    bool sliced = beside && with_till && range.first && range.last && *range.last - *range.first >= kLeastSlicedSpan;
    if (sliced) {
      auto whole = sale_facts_whole(c, SaleFactTable::till);
      if (!whole) return std::unexpected(whole.error());
      sliced = *whole;
    }
    std::vector<InstantRange> slices;
    if (sliced) {
      const auto span = *range.last - *range.first;
      const auto slice_start = [&](std::int64_t k) -> MicroTime {
        return k == static_cast<std::int64_t>(kTillSlices) ? *range.last
                                                           : *range.first + span * k / static_cast<std::int64_t>(kTillSlices);
      };
      for (std::size_t k = 0; k < kTillSlices; ++k) {
        const auto at = static_cast<std::int64_t>(k);
        slices.push_back(InstantRange{slice_start(at), slice_start(at + 1)});
      }
    } else if (with_till) {
      slices.push_back(range);
    }
    // Jobs 0 .. slices - 1 read the till's slices, the next the orders and invoices.
    std::atomic<std::size_t> next_job{0};
    const auto take_jobs = [&](Connection& on, State::Part& part, std::deque<KeptFacts>& kept) -> StoreResult<void> {
      for (;;) {
        const std::size_t job = next_job.fetch_add(1);
        if (job > slices.size()) return {};
        if (job == slices.size()) {
          read_others(on);
          continue;
        }
        if (auto r = State::read_till_part(on, business_id, slices[job], facts_per_run, part, kept.emplace_back()); !r) {
          next_job = slices.size() + 1;  // the other reader takes no more
          return r;
        }
      }
    };
    StoreResult<void> own_read;
    std::optional<StoreResult<void>> beside_read;
    {
      ReportTasks tasks;
      if (beside) {
        tasks.run([&] {
          if (first_beside && *first_beside) (*first_beside)();
          s.later_local = std::make_unique<LocalTimes>(find_zone(zone));
          later.emplace(start, end, *s.later_local, s.registers);
          beside_read.emplace(take_jobs(*beside, *later, s.till_beside));
        });
      }
      own_read = take_jobs(c, first, s.till_slices);
      tasks.join();
    }
    if (!own_read) return std::unexpected(own_read.error());
    if (beside_read && !*beside_read) return std::unexpected(beside_read->error());
    if (!orders || !invoices) return std::unexpected(store_error("the orders and invoices were not read"));
    if (!*orders) return std::unexpected(orders->error());
    if (!*invoices) return std::unexpected(invoices->error());
    s.orders = std::move(**orders);
    s.invoices = std::move(**invoices);
  }
  // The cancelled sales' values are summed in id order.
  std::vector<std::pair<std::string_view, double>> cancelled = std::move(first.cancelled);
  if (later) cancelled.insert(cancelled.end(), later->cancelled.begin(), later->cancelled.end());
  std::ranges::sort(cancelled);
  for (const auto& [id, value] : cancelled) {
    s.cancelled_count += 1;
    s.cancelled_value += value;
  }
  for (const KeptFacts::Entry& entry : s.orders.entries()) {
    if (figures) {
      const SaleFiguresView fact = view_sale_figures(entry.facts);
      if (!fact.has_row) continue;
      const std::string_view day = s.local->at(MicroTime{std::chrono::microseconds{entry.at}}).date;
      if (in_days(day, start, end)) first.add_figures(1, entry, fact, day);
      continue;
    }
    const SaleFactView fact = view_sale_fact(entry.facts);
    if (!fact.at || !fact.has_row) continue;
    const std::string_view day = s.local->at(*fact.at).date;
    if (in_days(day, start, end)) first.add(1, entry.id, fact, day, std::nullopt);
  }
  // An invoice files under its issue day in the zone, or the day its issue date names.
  for (const KeptFacts::Entry& entry : s.invoices.entries()) {
    const SaleFactView fact = view_sale_fact(entry.facts);
    if (!fact.has_row) continue;
    std::string_view day;
    if (fact.at) {
      day = s.local->at(*fact.at).date;
    } else if (const auto keys = sale_fact_row_keys(fact.row)) {
      day = keys->day;
    }
    if (in_days(day, start, end)) first.add(2, entry.id, fact, day, std::nullopt);
  }

  // The parts' sales in report order. A sale's place among them breaks no tie (no two sales of a
  // kind share an id), so the parts may come in any order.
  const std::vector<std::size_t> order =
      later ? report_order(first.texts, later->texts) : report_order(first.texts);
  std::vector<State::Sale> ordered;
  ordered.reserve(order.size());
  const std::size_t first_count = first.sales.size();
  for (const std::size_t place : order) {
    ordered.push_back(place < first_count ? first.sales[place] : later->sales[place - first_count]);
  }
  s.sales = std::move(ordered);
  return out;
}

StoreResult<PeriodSales> read_period_sales(Connection& c, std::string_view business_id, std::string_view start,
                                           std::string_view end, std::size_t facts_per_run) {
  return PeriodSales::read(c, business_id, start, end, false, facts_per_run);
}

StoreResult<PeriodSales> read_period_sales_beside(Connection& c, Connection& beside, std::string_view business_id,
                                                  std::string_view start, std::string_view end,
                                                  std::size_t facts_per_run, const std::function<void()>& first_beside) {
  return PeriodSales::read(c, business_id, start, end, false, facts_per_run, true, true, &beside, &first_beside);
}

StoreResult<PeriodSales> read_period_sales_beside_till(Connection& c, std::string_view business_id,
                                                       std::string_view start, std::string_view end) {
  return PeriodSales::read(c, business_id, start, end, false, kPeriodFactsPerRun, false);
}

StoreResult<PeriodSales> read_period_figures(Connection& c, std::string_view business_id, std::string_view start,
                                             std::string_view end, bool with_till, bool with_orders,
                                             std::int64_t till_after) {
  return PeriodSales::read(c, business_id, start, end, true, kPeriodFactsPerRun, with_till, with_orders, nullptr,
                           nullptr, till_after);
}

StoreResult<KeptSalesReport> kept_sales_report(Connection& c, std::string_view business_id, std::string_view start,
                                               std::string_view end, std::size_t facts_per_run) {
  auto sales = read_period_sales(c, business_id, start, end, facts_per_run);
  if (!sales) return std::unexpected(sales.error());
  auto categories = categories_of_products(c, business_id);
  if (!categories) return std::unexpected(categories.error());
  return KeptSalesReport{std::string(start), std::string(end), std::move(*sales), std::move(*categories)};
}

StoreResult<KeptSalesReport> kept_sales_report(Connection& c, Connection& beside, std::string_view business_id,
                                               std::string_view start, std::string_view end, std::size_t facts_per_run) {
  // The categories first on the second reader, while the first reads the till's sales.
  std::optional<StoreResult<ProductCategories>> categories;
  StoreResult<PeriodSales> sales = read_period_sales_beside(
      c, beside, business_id, start, end, facts_per_run,
      [&] { categories.emplace(categories_of_products(beside, business_id)); });
  if (!sales) return std::unexpected(sales.error());
  if (!categories) categories.emplace(categories_of_products(c, business_id));
  if (!*categories) return std::unexpected(categories->error());
  return KeptSalesReport{std::string(start), std::string(end), std::move(*sales), std::move(**categories)};
}

namespace {

// The report's figures walked over its sales in report order, with the list copied into rows
// when `rows` is given.
SalesReport walk_sales_report(const KeptSalesReport& kept, std::vector<SaleRow>* rows) {
  const PeriodSales& sales = kept.sales;
  // Room for products as if every sale had three lines: room only.
  SalesReportWalk walk(kept.categories, 3 * sales.size());
  if (rows) rows->reserve(sales.size());
  sales.visit([&](const SaleRowView& sale) {
    walk.add(sale);
    if (rows) rows->push_back(sale_row_of(sale));
  });
  return std::move(walk).finish(kept.from, kept.to, sales.cancelled_count(), sales.cancelled_value());
}

}  // namespace

SalesReport sales_report_figures(const KeptSalesReport& kept) { return walk_sales_report(kept, nullptr); }

StoreResult<SalesReport> sales_report_figures(Connection& c, std::string_view business_id, std::string_view start,
                                              std::string_view end) {
  auto kept = kept_sales_report(c, business_id, start, end);
  if (!kept) return std::unexpected(kept.error());
  return walk_sales_report(*kept, nullptr);
}

StoreResult<SalesReport> sales_report_data(Connection& c, std::string_view business_id, std::string_view start,
                                           std::string_view end) {
  auto kept = kept_sales_report(c, business_id, start, end);
  if (!kept) return std::unexpected(kept.error());
  std::vector<SaleRow> rows;
  SalesReport report = walk_sales_report(*kept, &rows);
  report.sales = std::move(rows);
  return report;
}

namespace {

// A year's list is written on a few threads, each its share of the sales in order, and the
// shares joined: the text is the same whatever the number. Below this many sales a thread would
// cost more than it saves.
constexpr std::size_t kSalesPerListWriter = 1024;
constexpr unsigned kMostListWriters = 4;
// The products' items are written in shares too (a year lists every product sold, each with
// eight sums whose digits take the longest to write), one per this many products.
constexpr std::size_t kProductsPerWriter = 1024;
constexpr unsigned kMostProductWriters = 4;

// The lines' figures walked over every sale, then the products' items written in shares and the
// text from the product list's end on (categories and cancelled sales).
struct ProductsText {
  std::vector<std::string> items;
  std::string after;
};

// `writers`: how many shares the items are written in (0: by their number).
void write_products_text(const KeptSalesReport& report, bool here, unsigned writers, ProductsText& out) {
  const PeriodSales& sales = report.sales;
  SalesReportWalk walk(report.categories, 3 * sales.size(), SalesReportWalk::Figures::of_lines);
  sales.visit([&](const SaleRowView& sale) { walk.add(sale); });
  // The products' items are written from views of the walk's own figures and texts: the walk
  // lives until they are written.
  std::vector<ProductSalesView> product_views;
  const SalesReport figures = walk.finish_with_views(report.from, report.to, sales.cancelled_count(),
                                                     sales.cancelled_value(), product_views);
  const std::span<const ProductSalesView> products(product_views);
  // Every share holds a product, so each after the first begins with its comma.
  const std::size_t shares = here ? 1
                                  : std::clamp<std::size_t>(writers ? writers : products.size() / kProductsPerWriter, 1,
                                                            std::clamp<std::size_t>(products.size(), 1, kMostProductWriters));
  out.items.resize(shares);
  {
    ReportTasks tasks(here);
    for (std::size_t i = 1; i < shares; ++i) {
      tasks.run([&, i] {
        const std::size_t first = products.size() * i / shares, last = products.size() * (i + 1) / shares;
        append_product_sales_items(out.items[i], products.subspan(first, last - first), false);
      });
    }
    append_product_sales_items(out.items[0], products.first(products.size() / shares), true);
    out.after = sales_report_text_after_products(figures);
    tasks.join();
  }
  // The list of sales follows the cancelled sales.
  SalesListWriter opened(out.after);
}

// `texts` one after another into one text, the large ones copied on threads of their own: a
// year's answer is hundreds of megabytes of fresh memory to fill.
std::string joined_text(std::span<const std::string* const> texts, bool here) {
  std::size_t size = 0;
  for (const std::string* text : texts) size += text->size();
  std::string out;
  out.reserve(size);
  advise_large_text(out);
  out.resize_and_overwrite(size, [&](char* data, std::size_t) {
    // Each large text is copied in pieces, as many threads at once as are free: the first writes
    // to fresh memory take most of the copy's time, and they go as fast as the threads making them.
    constexpr std::size_t kCopiedHere = std::size_t{1} << 20;
    constexpr std::size_t kPiece = std::size_t{16} << 20;
    ReportTasks tasks(here);
    char* at = data;
    for (const std::string* text : texts) {
      if (text->size() >= kCopiedHere) {
        for (std::size_t from = 0; from < text->size(); from += kPiece) {
          const std::size_t bytes = std::min(kPiece, text->size() - from);
          tasks.run([to = at + from, from = text->data() + from, bytes] { std::memcpy(to, from, bytes); });
        }
      } else if (!text->empty()) {
        std::memcpy(at, text->data(), text->size());
      }
      at += text->size();
    }
    tasks.join();
    return size;
  });
  return out;
}

}  // namespace

std::string sales_report_text(const KeptSalesReport& report, unsigned writers) {
  const PeriodSales& sales = report.sales;
  const std::size_t count = sales.size();
  const unsigned product_writers = writers;
  if (writers == 0) {
    writers = std::clamp(std::thread::hardware_concurrency(), 1u, kMostListWriters);
    writers = static_cast<unsigned>(std::clamp<std::size_t>(count / kSalesPerListWriter, 1, writers));
  }
  // Every share holds a sale, so each after the first begins with its comma.
  writers = static_cast<unsigned>(std::clamp<std::size_t>(writers, 1, std::max<std::size_t>(count, 1)));
  const auto share_start = [&](unsigned i) { return count * i / writers; };
  // One writer: every part in turn on this thread.
  const bool here = writers == 1;

  // The list's shares and the products' part on threads of their own while this one walks the
  // figures of the sales as wholes (with no lines read) and writes the text's head; the parts are
  // then joined in the answer's order.
  std::vector<std::string> shares(writers);
  ProductsText products;
  std::string head;
  {
    ReportTasks tasks(here);
    tasks.run([&] { write_products_text(report, here, product_writers, products); });
    for (unsigned i = 0; i < writers; ++i) {
      tasks.run([&, i] {
        std::string& text = shares[i];
        text.reserve(65536 + sales.list_text_room(share_start(i), share_start(i + 1)));
        advise_large_text(text);
        SalesListWriter list = SalesListWriter::continuing(text, i == 0);
        sales.visit_range(share_start(i), share_start(i + 1), [&](const SaleRowView& sale) { list.add(sale); });
      });
    }
    SalesReportWalk walk(report.categories, 0, SalesReportWalk::Figures::of_sales);
    sales.visit_range(0, count, [&](const SaleRowView& sale) { walk.add(sale); }, false);
    head = sales_report_text_to_products(
        std::move(walk).finish(report.from, report.to, sales.cancelled_count(), sales.cancelled_value()));
    tasks.join();
  }
  static const std::string kEnd = "]}";
  std::vector<const std::string*> texts;
  texts.reserve(products.items.size() + shares.size() + 3);
  texts.push_back(&head);
  for (const std::string& items : products.items) texts.push_back(&items);
  texts.push_back(&products.after);
  for (const std::string& share : shares) texts.push_back(&share);
  texts.push_back(&kEnd);
  return joined_text(texts, here);
}

StoreResult<std::vector<ProductSalesRow>> period_product_sales(Connection& c, std::string_view business_id,
                                                               std::string_view start, std::string_view end) {
  auto sales = read_period_sales(c, business_id, start, end);
  if (!sales) return std::unexpected(sales.error());
  ProductSalesWalk walk(3 * sales->size());
  sales->visit([&](const SaleRowView& sale) { walk.add(sale); });
  return std::move(walk).finish();
}

StoreResult<std::vector<PeriodSale>> collect_period_sales(Connection& c, std::string_view business_id,
                                                          const ReportPeriod& period, const PeriodSales* read,
                                                          bool with_till, bool with_others) {
  std::vector<PeriodSale> out;
  const date::time_zone* zone = find_zone(period.zone ? std::optional<std::string_view>(*period.zone) : std::nullopt);
  LocalTimes local(zone);
  // The facts of the period's whole local days hold those of its instants; each row is cut by the
  // period below either way.
  // About one row a sale (a sale split between methods gives more): room only, so the rows are
  // not moved again and again as a year's grow.
  if (read && read->has_figures()) {
    out.reserve(read->till_facts().entries().size() + read->order_facts().entries().size());
    if (with_till) add_till_rows(read->till_facts().in_id_order(), period, local, out);
    if (with_others) add_order_rows(read->order_facts().in_id_order(), period, local, out);
  } else {
    const InstantRange range = period_instants(period);
    if (with_till) {
      auto till = read_sale_figures(c, SaleFactTable::till, business_id, range);
      if (!till) return std::unexpected(till.error());
      out.reserve(till->entries().size());
      add_till_rows(till->entries(), period, local, out);
    }
    if (with_others) {
      auto orders = read_sale_figures(c, SaleFactTable::webshop, business_id, range);
      if (!orders) return std::unexpected(orders.error());
      out.reserve(out.size() + orders->entries().size());
      add_order_rows(orders->entries(), period, local, out);
    }
  }
  if (!with_others) return out;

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
      kInvoicePaymentTimeExpr);
  if (!payments) return std::unexpected(payments.error());
  out.reserve(out.size() + payments->size());
  // Each invoice is read once per collection; a missing one, or a failed read, is no invoice.
  std::unordered_map<std::string, std::optional<Json>> invoices;
  for (const Json& payment : *payments) {
    if (json_str(payment, "reversed_at")) continue;
    auto time = json_str(payment, "paid_at");
    if (!time) time = json_str(payment, "created_at");
    if (!time) continue;
    const auto instant = parse_rfc3339(*time);
    if (!instant) continue;
    auto day = period_day_at(period, zone, *instant);
    if (!day) continue;
    // The invoice lends its currency and rate only to a payment that names no currency of its
    // own, or names another than the business's without a rate: most never need it read.
    const auto own_currency = json_str(payment, "currency");
    const bool own_named = own_currency && !is_blank(*own_currency);
    const auto own_rate = json_f64(payment, "exchange_rate");
    const bool needs_invoice =
        !own_named || (!ascii_iequal(*own_currency, base_currency) && !(own_rate && *own_rate > 0));
    const Json* invoice = nullptr;
    if (needs_invoice) {
      const std::string invoice_id(json_str(payment, "invoice_id").value_or(""));
      auto found = invoices.find(invoice_id);
      if (found == invoices.end()) {
        auto read_invoice = invoice_currency_of(c, invoice_id);
        std::optional<Json> kept;
        // Only the business's own invoice lends its currency and rate.
        if (read_invoice && *read_invoice && json_str(**read_invoice, "business_id") == business_id) {
          kept = std::move(**read_invoice);
        }
        found = invoices.emplace(invoice_id, std::move(kept)).first;
      }
      if (found->second) invoice = &*found->second;
    }
    out.push_back({std::move(*day), *instant, payment_method_label(json_str(payment, "payment_method")),
                   "invoice", base_currency_amount(payment, invoice, base_currency), true});
  }
  return out;
}

}  // namespace pos
