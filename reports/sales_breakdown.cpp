#include "reports/sales_breakdown.hpp"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <exception>
#include <iterator>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/time/report_periods.hpp"
#include "core/util/money.hpp"
#include "core/util/report_tasks.hpp"
#include "core/util/text_case.hpp"
#include "reports/sales_list_text.hpp"

namespace pos {
namespace {

// A group's or the whole report's money, each figure rounded to cents once from its own sum, the
// net and the average from the rounded figures.
template <class Figures>
void round_group_figures(Figures& g) {
  g.gross = round_money(g.gross);
  g.tax = round_money(g.tax);
  g.discount = round_money(g.discount);
  g.fees = round_money(g.fees);
  g.net = round_money(g.gross - g.tax);
  g.average = g.count < 1 ? 0 : round_money(g.gross / static_cast<double>(g.count));
}

template <class Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// An open-addressed index of `slots` (a power of two of them, each with its `hash`) made twice as
// large, at least `least`, each slot `used` marks placed again.
template <class Slot, class Used>
void double_slots(std::vector<Slot>& slots, std::size_t least, Used used) {
  const std::vector<Slot> old = std::move(slots);
  slots.assign(std::max<std::size_t>(2 * old.size(), least), Slot{});
  const std::size_t mask = slots.size() - 1;
  for (const Slot& s : old) {
    if (!used(s)) continue;
    std::size_t at = s.hash & mask;
    while (used(slots[at])) at = (at + 1) & mask;
    slots[at] = s;
  }
}

// Moves each item once into its place: place j takes the item at order[j]. The order is used up.
template <class T>
void move_into_order(std::vector<T>& items, std::vector<std::size_t>& order) {
  // A place already filled is marked by order[j] == j.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    T held = std::move(items[i]);
    std::size_t j = i;
    while (true) {
      const std::size_t from = order[j];
      order[j] = j;
      if (from == i) {
        items[j] = std::move(held);
        break;
      }
      items[j] = std::move(items[from]);
      j = from;
    }
  }
}

// Stable-sorts `items` through a list of their places, then moves each item once into place:
// merging the records themselves would move every one of them on each pass.
template <class T, class Less>
void stable_sort_in_place(std::vector<T>& items, Less less) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return less(items[a], items[b]); });
  move_into_order(items, order);
}

// The first 16 bytes of a text as two big-endian numbers (zeros past its end), so most
// comparisons of texts are two comparisons of numbers on a small key.
struct TextPrefix {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::size_t size = 0;

  TextPrefix() = default;
  explicit TextPrefix(std::string_view text) : size(text.size()) {
    if (text.size() >= 16) {
      // Most numbers: two loads.
      std::memcpy(&high, text.data(), 8);
      std::memcpy(&low, text.data() + 8, 8);
      if constexpr (std::endian::native == std::endian::little) {
        high = __builtin_bswap64(high);
        low = __builtin_bswap64(low);
      }
      return;
    }
    // A shorter text: its bytes, then zeros.
    char bytes[16] = {};
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    std::memcpy(&high, bytes, 8);
    std::memcpy(&low, bytes + 8, 8);
    if constexpr (std::endian::native == std::endian::little) {
      high = __builtin_bswap64(high);
      low = __builtin_bswap64(low);
    }
  }
};

// Orders two texts as std::string's operator< does, by their prefixes; `full` gives the texts
// themselves, read only when both run past the prefix and it ties.
template <class FullTexts>
int compare_by_prefix(const TextPrefix& pa, const TextPrefix& pb, FullTexts full) {
  if (pa.high != pb.high) return pa.high < pb.high ? -1 : 1;
  if (pa.low != pb.low) return pa.low < pb.low ? -1 : 1;
  // Equal prefixes: a text of at most 16 bytes is then the start of the other, zeros included.
  if (pa.size <= 16 || pb.size <= 16) return pa.size == pb.size ? 0 : (pa.size < pb.size ? -1 : 1);
  const auto [a, b] = full();
  return a.compare(b);
}

// Where a sale goes in the report: by day, then number, sales without a number first, then the
// order they were read in. Kept apart from the rows, so the sort reads one small array rather
// than rows spread over a gigabyte.
struct SaleOrderKey {
  std::uint32_t day = 0;  // the day's rank among the sales' days
  std::uint32_t group = 0;
  TextPrefix number;
  bool has_number = false;
  std::size_t place = 0;
};

// A period's days are sorted in shares on several threads from this many sales a share.
constexpr std::size_t kSalesPerOrderShare = 32768;
constexpr std::size_t kMostOrderShares = 4;

// The places of `rows` in report order.
std::vector<std::size_t> sale_order(const std::vector<SaleRow>& rows) {
  std::vector<SaleOrderText> texts;
  texts.reserve(rows.size());
  for (const SaleRow& row : rows) {
    texts.push_back({row.day, row.number ? std::optional<std::string_view>(*row.number) : std::nullopt});
  }
  return report_order(texts);
}

// Asks for 2 MB pages on a large fresh block. A million sale rows fill hundreds of megabytes; on
// a virtual machine that maps every first touch of a 4 KB page through the host, the faults of
// such a block cost seconds, and 2 MB pages need 512 times fewer of them. Only advice: nothing
// changes where the kernel does not give such pages.
void advise_large_pages(void* start, std::size_t bytes) {
#ifdef __linux__
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  if (bytes < 16 * kLargePage) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(start) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kLargePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}

bool in_period(std::string_view day, std::string_view from, std::string_view to) { return from <= day && day <= to; }

// The report day of a document's `created_at` when it lies in the period.
std::optional<std::string> breakdown_period_day(const JsonField& created, std::optional<std::string_view> zone,
                                      std::string_view from, std::string_view to) {
  if (!created.is_string()) return std::nullopt;
  auto day = report_local_date(created.text, zone);
  if (!day || !in_period(*day, from, to)) return std::nullopt;
  return day;
}

// A string member's text as stored, untrimmed.
std::optional<std::string_view> stored_text(const JsonField& field) {
  if (!field.is_string()) return std::nullopt;
  return field.text;
}

// The members `keys` of a stored row's text.
template <std::size_t N>
std::array<JsonField, N> row_members(std::string_view text, const std::array<std::string_view, N>& keys,
                                     JsonScratch& scratch) {
  scratch.clear();
  std::array<JsonField, N> found;
  pick_json_members(JsonSource::of_text(text), keys, found, scratch);
  return found;
}

std::string_view channel_label(std::string_view channel) {
  if (channel == "invoice") return "Invoices";
  if (channel == "storefront") return "Storefront";
  if (channel == "payment_link") return "Payment links";
  return "Point of sale";
}

}  // namespace

// The figures of a product's row, copied between the records that hold them under one name each
// (its net apart: the walk's running figures have none).
template <class From, class To>
void copy_product_figures(const From& f, To& t) {
  t.count = f.count;
  t.quantity = sum_value(f.quantity);
  t.gross = sum_value(f.gross);
  t.tax = sum_value(f.tax);
  t.cost = sum_value(f.cost);
  t.costed_gross = sum_value(f.costed_gross);
  t.uncosted_gross = sum_value(f.uncosted_gross);
  t.uncosted_base_quantity = sum_value(f.uncosted_base_quantity);
  t.uncosted_lines = f.uncosted_lines;
}

// The walks' parts, in a named namespace since the report walk's state holds them.
namespace breakdown_walks {

// Groups in the order their keys first come up; the index only finds a group already made.
class GroupWalk {
 public:
  void add(std::string_view key, std::string_view label, const SaleRowView& row) {
    SalesGroupRow& g = groups_[place(key, label)];
    g.count += 1;
    g.gross += row.total;
    g.tax += row.tax;
    g.discount += row.discount;
    g.fees += row.fees;
  }

  // The group of the key, made with `label` when new. Neighbouring sales often share a key (the
  // sales come by day), so the last group is tried before the index.
  std::size_t place(std::string_view key, std::string_view label) {
    if (last_ < groups_.size() && groups_[last_].key == key) return last_;
    auto it = index_.find(key);
    if (it == index_.end()) {
      it = index_.emplace(std::string(key), groups_.size()).first;
      groups_.push_back(SalesGroupRow{std::string(key), std::string(label)});
      counted_in_.push_back(kNoSale);
    }
    return last_ = it->second;
  }

  SalesGroupRow& at(std::size_t place) { return groups_[place]; }

  // True the first time the group is met within sale number `sale`.
  bool first_in_sale(std::size_t place, std::size_t sale) {
    if (counted_in_[place] == sale) return false;
    counted_in_[place] = sale;
    return true;
  }

  // The groups with their net and average, stable-sorted by `before`.
  template <class Before>
  std::vector<SalesGroupRow> finish(Before before) && {
    for (SalesGroupRow& g : groups_) round_group_figures(g);
    stable_sort_in_place(groups_, before);
    return std::move(groups_);
  }

 private:
  static constexpr std::size_t kNoSale = static_cast<std::size_t>(-1);
  std::vector<SalesGroupRow> groups_;
  std::vector<std::size_t> counted_in_;
  TextMap<std::size_t> index_;
  std::size_t last_ = kNoSale;
};

constexpr auto kGrossDescending = [](const auto& a, const auto& b) { return a.gross > b.gross; };

// The products and categories of the lines. A product's category is looked up once, when the
// product first comes up, and kept with it beside its category group. The running figures of a
// product sit in a small record found through an open-addressed index: a line then touches two
// places in memory rather than a bucket, a node and a large entry each. The index's slot holds the
// key's first eight bytes and its size, and the walk keeps the rest of each key beside the others:
// matching a line's key never reads the first line's row, which lies anywhere in the period's
// hundreds of megabytes. A product's texts are
// held as views of its first line until the end, when its row is made in the list's order: the
// texts a walk is given must outlive `finish`. `Sum` is what a product's figures are summed in:
// `double` for the sales report, which adds its lines in its own order, or `ExactSum`.
template <class Sum>
class ProductWalk {
 public:
  ProductWalk(const ProductCategories& categories, GroupWalk& by_category)
      : categories_(categories), by_category_(by_category) {}

  void reserve(std::size_t products) {
    figures_.reserve(products);
    std::size_t slots = 1024;
    while (slots < 2 * products) slots *= 2;
    slots_.assign(slots, Slot{});
  }

  // Lines are taken in order but worked a few behind: a large catalogue's index and figures do
  // not stay in the cache, so each line's places are fetched while the lines before it are added.
  void add(const SaleRowLineView& line, std::size_t sale) {
    Pending& p = pending_[(first_pending_ + pending_count_) % kAhead];
    p.line = line;
    p.sale = sale;
    if (line.product_id) {
      p.hash = TextHash{}(line.product_id->text());
      if (!slots_.empty()) __builtin_prefetch(&slots_[p.hash & (slots_.size() - 1)]);
    }
    pending_count_ += 1;
    // The line next but a few: its slot has come in by now, so its figures are asked for, or the
    // product's category when the slot says the product is new.
    if (pending_count_ > kAhead / 2) {
      const Pending& soon = pending_[(first_pending_ + pending_count_ - 1 - kAhead / 2) % kAhead];
      if (soon.line.product_id && !slots_.empty()) {
        const Slot& slot = slots_[soon.hash & (slots_.size() - 1)];
        if (slot.entry == 0) {
          categories_.prefetch(soon.hash);
        } else if (slot.entry <= figures_.size()) {
          __builtin_prefetch(&figures_[slot.entry - 1]);
        }
      }
    }
    if (pending_count_ == kAhead) add_first_pending();
  }

  std::vector<ProductSalesRow> finish() && {
    const std::vector<std::uint32_t> order = sorted_order();
    std::vector<ProductSalesRow> rows(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k + 4 < order.size()) __builtin_prefetch(&figures_[order[k + 4]]);
      const ProductSalesView v = view_of(figures_[order[k]]);
      ProductSalesRow& e = rows[k];
      e.key = std::string(v.key);
      if (v.product_id) e.product_id = std::string(*v.product_id);
      e.name = std::string(v.name);
      if (v.sku) e.sku = std::string(*v.sku);
      e.category = std::string(v.category);
      copy_product_figures(v, e);
      e.net = v.net;
    }
    return rows;
  }

  // The same rows as views of the walk's texts, valid while it lives.
  std::vector<ProductSalesView> finish_views() & {
    const std::vector<std::uint32_t> order = sorted_order();
    std::vector<ProductSalesView> views(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k + 4 < order.size()) __builtin_prefetch(&figures_[order[k + 4]]);
      views[k] = view_of(figures_[order[k]]);
    }
    return views;
  }

 private:
  static constexpr std::size_t kNoSale = static_cast<std::size_t>(-1);
  struct Figures {
    // A line without a product is known by its own name key, held here; a product by its id.
    std::string name_key;
    // Its own copy: a packed id's text lives in the line read, which the next sale's reuses.
    std::optional<KeptFactId> product_id;
    std::string_view name;
    std::optional<std::string_view> sku;
    const std::string* category = nullptr;
    std::size_t counted_in = kNoSale;  // the last sale that counted the product
    std::size_t key_tail_at = 0;       // where the key's bytes after its head are kept
    std::size_t category_group = 0;
    std::int64_t count = 0;
    std::int64_t uncosted_lines = 0;
    Sum quantity{}, gross{}, tax{}, cost{}, costed_gross{}, uncosted_gross{}, uncosted_base_quantity{};
    bool by_product_id() const { return product_id.has_value(); }
    std::string_view key() const { return product_id ? product_id->text() : std::string_view(name_key); }
  };
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t head = 0;     // the key's first eight bytes, zeros after a shorter key
    std::uint32_t entry = 0;    // the entry's place + 1; 0 for an empty slot
    std::uint32_t key_size = 0;
  };
  static constexpr std::size_t kAhead = 16;
  static constexpr std::size_t kHead = sizeof(std::uint64_t);

  static std::uint64_t head_of(std::string_view key) {
    std::uint64_t head = 0;
    if (!key.empty()) std::memcpy(&head, key.data(), std::min(key.size(), kHead));
    return head;
  }

  bool holds(const Slot& slot, std::size_t hash, std::uint64_t head, std::string_view key) const {
    if (slot.hash != hash || slot.head != head || slot.key_size != key.size()) return false;
    return key.size() <= kHead ||
           std::memcmp(key_tails_.data() + figures_[slot.entry - 1].key_tail_at, key.data() + kHead, key.size() - kHead) == 0;
  }

  // The products' places by gross descending, ties in the order they came up: sorted on copies of
  // the keys. The lines still waiting are added first.
  std::vector<std::uint32_t> sorted_order() {
    while (pending_count_ > 0) add_first_pending();
    std::vector<std::pair<double, std::uint32_t>> keyed(figures_.size());
    for (std::size_t i = 0; i < figures_.size(); ++i) keyed[i] = {sum_value(figures_[i].gross), static_cast<std::uint32_t>(i)};
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::uint32_t> order(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    return order;
  }

  static ProductSalesView view_of(const Figures& f) {
    ProductSalesView v;
    v.key = f.key();
    if (f.product_id) v.product_id = f.product_id->text();
    v.name = f.name;
    v.sku = f.sku;
    v.category = *f.category;
    copy_product_figures(f, v);
    v.net = sum_value(f.gross) - sum_value(f.tax);
    return v;
  }
  struct Pending {
    SaleRowLineView line;
    std::size_t sale = 0;
    std::size_t hash = 0;  // of the product id
  };

  void add_first_pending() {
    const Pending& p = pending_[first_pending_];
    first_pending_ = (first_pending_ + 1) % kAhead;
    pending_count_ -= 1;
    add_line(p.line, p.sale, p.hash);
  }

  void add_line(const SaleRowLineView& line, std::size_t sale, std::size_t id_hash) {
    // A line without a product is known by its name in lower case, so names in other cases meet.
    std::string name_key;
    if (!line.product_id) name_key = "name:" + lower_text(line.name);
    const std::string_view key = line.product_id ? line.product_id->text() : std::string_view(name_key);
    const std::size_t hash = line.product_id ? id_hash : TextHash{}(key);
    Figures& f = figures_[find_or_add(key, hash, line, name_key)];
    if (f.counted_in != sale) {
      f.counted_in = sale;
      f.count += 1;
    }
    f.quantity += line.quantity;
    f.gross += line.gross;
    f.tax += line.tax;
    if (line.cost) {
      f.cost += *line.cost;
      f.costed_gross += line.gross;
    } else {
      f.uncosted_gross += line.gross;
      f.uncosted_base_quantity += line.base_quantity;
      f.uncosted_lines += 1;
    }

    // A product id spelled like a name key ("name:tea") meets the unnamed lines of that name; those
    // lines still count as uncategorised.
    const std::size_t group = f.by_product_id() == line.product_id.has_value()
                                  ? f.category_group
                                  : by_category_.place(category_of(line, hash), category_of(line, hash));
    SalesGroupRow& g = by_category_.at(group);
    if (by_category_.first_in_sale(group, sale)) g.count += 1;
    g.gross += line.gross;
    g.tax += line.tax;
  }

  // `hash`: the product id's, when the line has one.
  const std::string& category_of(const SaleRowLineView& line, std::size_t hash) const {
    static const std::string kUncategorised = "Uncategorised";
    if (line.product_id) {
      if (const std::string* name = categories_.find(line.product_id->text(), hash)) return *name;
    }
    return kUncategorised;
  }

  // `name_key`: the key's own text for a line without a product, taken when the entry is made.
  std::size_t find_or_add(std::string_view key, std::size_t hash, const SaleRowLineView& line, std::string& name_key) {
    if (2 * (figures_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t head = head_of(key);
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.entry == 0) {
        slot = {hash, head, static_cast<std::uint32_t>(figures_.size() + 1), static_cast<std::uint32_t>(key.size())};
        return add_entry(line, hash, key, name_key);
      }
      if (holds(slot, hash, head, key)) return slot.entry - 1;
    }
  }

  void grow() {
    double_slots(slots_, 1024, [](const Slot& s) { return s.entry != 0; });
  }

  // `key` may be `name_key`'s text, which the entry then takes.
  std::size_t add_entry(const SaleRowLineView& line, std::size_t hash, std::string_view key, std::string& name_key) {
    Figures f;
    if (key.size() > kHead) {
      f.key_tail_at = key_tails_.size();
      key_tails_.append(key.substr(kHead));
    }
    f.name_key = std::move(name_key);
    f.product_id = line.product_id;
    f.name = line.name;
    f.sku = line.sku;
    f.category = &category_of(line, hash);
    f.category_group = by_category_.place(*f.category, *f.category);
    figures_.push_back(std::move(f));
    return figures_.size() - 1;
  }

  const ProductCategories& categories_;
  GroupWalk& by_category_;
  std::vector<Figures> figures_;
  std::vector<Slot> slots_;
  std::string key_tails_;
  std::array<Pending, kAhead> pending_;
  std::size_t first_pending_ = 0, pending_count_ = 0;
};

}  // namespace breakdown_walks

namespace {

using breakdown_walks::kGrossDescending;

// The till sales of the period read from their texts, in the order given, with the cancelled
// ones counted apart.
struct TillSalesRead {
  std::vector<SaleRow> rows;
  std::int64_t cancelled_count = 0;
  double cancelled_value = 0;
};

// What one reader makes of its share of the texts. Cancelled values are kept one by one, so
// their sum is taken in the texts' order whatever the number of readers.
struct TillSalesShare {
  std::vector<SaleRow> rows;
  std::vector<double> cancelled_values;
  std::exception_ptr failure;
};

void read_till_share(std::span<const std::string> texts, const SessionRegisters& session_registers,
                     const ReturnedSaleUnits& returned, std::optional<std::string_view> zone, std::string_view from,
                     std::string_view to, std::size_t room, TillSalesShare& share) {
  using Key = SaleDocument::Key;
  share.rows.reserve(room);
  advise_large_pages(share.rows.data(), share.rows.capacity() * sizeof(SaleRow));
  // One document object for the share: reading the next one reuses its room.
  SaleDocument doc;
  for (const std::string& text : texts) {
    doc.read_text(text);
    auto day = breakdown_period_day(doc[Key::kCreatedAt], zone, from, to);
    if (!day) continue;
    if (stored_text(doc[Key::kStatus]) == "cancelled") {
      const auto src = stored_text(doc[Key::kSource]);
      if (src == "invoice" || src == "storefront") continue;
      share.cancelled_values.push_back(doc[Key::kTotal].number_value() * document_rate(doc));
      continue;
    }
    std::optional<std::string> label;
    if (const auto session = stored_text(doc[Key::kRegisterSessionId])) {
      if (const auto it = session_registers.find(*session); it != session_registers.end()) label = it->second;
    }
    if (auto row = pos_sale_row(doc, std::move(*day), std::move(label), &returned)) share.rows.push_back(std::move(*row));
  }
}

// Below this many texts a second reader costs more than it saves.
constexpr std::size_t kTillTextsPerReader = 50'000;

// Reads the till sales, with room for `room_after` more rows, on up to `threads` threads (0: as
// many as the program may run on less one left to the till, at most 8), each on a run of
// neighbouring texts. A million sales spend most of their report reading texts and touching fresh
// memory for the rows; both split cleanly, and the shares are joined in order, so the rows and
// every figure are the same as with one reader.
TillSalesRead read_till_sales(const std::vector<std::string>& texts, std::size_t room_after,
                              const SessionRegisters& session_registers,
                              const ReturnedSaleUnits& returned, std::optional<std::string_view> zone, std::string_view from, std::string_view to,
                              unsigned threads) {
  if (threads == 0) {
    threads = std::clamp(processors_for_program() - 1, 1u, 8u);
    threads = static_cast<unsigned>(std::clamp<std::size_t>(texts.size() / kTillTextsPerReader, 1, threads));
  }
  threads = static_cast<unsigned>(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(texts.size(), 1)));

  std::vector<TillSalesShare> shares(threads);
  const std::span<const std::string> all(texts);
  const auto share_texts = [&](unsigned i) {
    const std::size_t begin = all.size() * i / threads;
    const std::size_t end = all.size() * (i + 1) / threads;
    return all.subspan(begin, end - begin);
  };
  if (threads == 1) {
    read_till_share(all, session_registers, returned, zone, from, to, all.size() + room_after, shares[0]);
  } else {
    std::vector<std::thread> readers;
    readers.reserve(threads);
    const auto read_share = [&](unsigned i) {
      try {
        const auto mine = share_texts(i);
        read_till_share(mine, session_registers, returned, zone, from, to, mine.size(), shares[i]);
      } catch (...) {
        shares[i].failure = std::current_exception();
      }
    };
    for (unsigned i = 0; i < threads; ++i) {
      // Without a thread to spare, the share is read here: same rows, only slower.
      try {
        readers.emplace_back(read_share, i);
      } catch (const std::system_error&) {
        read_share(i);
      }
    }
    for (std::thread& t : readers) t.join();
    for (const TillSalesShare& share : shares) {
      if (share.failure) std::rethrow_exception(share.failure);
    }
  }

  TillSalesRead out;
  if (threads == 1) {
    out.rows = std::move(shares[0].rows);
  } else {
    std::size_t total = 0;
    for (const TillSalesShare& share : shares) total += share.rows.size();
    out.rows.reserve(total + room_after);
    advise_large_pages(out.rows.data(), out.rows.capacity() * sizeof(SaleRow));
    for (TillSalesShare& share : shares) {
      std::ranges::move(share.rows, std::back_inserter(out.rows));
      share.rows = {};
    }
  }
  for (const TillSalesShare& share : shares) {
    for (const double value : share.cancelled_values) {
      out.cancelled_count += 1;
      out.cancelled_value += value;
    }
  }
  return out;
}

}  // namespace

namespace {

// `sale(i)` gives the order text of the sale at place i of `count`.
template <class SaleAt>
std::vector<std::size_t> report_order_of(std::size_t count, SaleAt sale) {
  // The days ranked once (a period has few, and neighbouring sales mostly share one), so a sale's
  // day compares as a number.
  TextMap<std::uint32_t> day_ids;
  std::vector<std::string_view> days;
  std::vector<std::uint32_t> day_of(count);
  std::string_view last_day;
  std::uint32_t last_id = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view day = sale(i).day;
    if (days.empty() || day != last_day) {
      auto it = day_ids.find(day);
      if (it == day_ids.end()) {
        it = day_ids.emplace(std::string(day), static_cast<std::uint32_t>(days.size())).first;
        days.push_back(day);
      }
      last_day = day;
      last_id = it->second;
    }
    day_of[i] = last_id;
  }
  std::vector<std::uint32_t> by_text(days.size());
  for (std::uint32_t d = 0; d < by_text.size(); ++d) by_text[d] = d;
  std::ranges::sort(by_text, [&](std::uint32_t a, std::uint32_t b) { return days[a] < days[b]; });
  std::vector<std::uint32_t> rank(days.size());
  for (std::uint32_t r = 0; r < by_text.size(); ++r) rank[by_text[r]] = r;

  std::vector<SaleOrderKey> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const SaleOrderText& text = sale(i);
    keys.push_back({rank[day_of[i]], text.group, TextPrefix(text.number.value_or(std::string_view())),
                    text.number.has_value(), i});
  }
  // The place breaks every tie, so an unstable sort gives the stable order.
  const auto before = [&](const SaleOrderKey& a, const SaleOrderKey& b) {
    if (a.day != b.day) return a.day < b.day;
    if (a.has_number != b.has_number) return b.has_number;
    if (a.has_number) {
      const auto numbers = [&] {
        return std::pair<std::string_view, std::string_view>(*sale(a.place).number, *sale(b.place).number);
      };
      if (const int c = compare_by_prefix(a.number, b.number, numbers); c != 0) return c < 0;
    }
    if (a.group != b.group) return a.group < b.group;
    if (const int c = sale(a.place).tie.compare(sale(b.place).tie); c != 0) return c < 0;
    return a.place < b.place;
  };
  // The day decides first: the sales are put under their days (keeping their places), and only
  // each day's few sales are sorted, a far smaller sort than the period's whole.
  std::vector<std::size_t> day_starts(days.size() + 1, 0);
  for (const SaleOrderKey& k : keys) day_starts[k.day + 1] += 1;
  for (std::size_t d = 1; d < day_starts.size(); ++d) day_starts[d] += day_starts[d - 1];
  {
    std::vector<SaleOrderKey> by_day(keys.size());
    std::vector<std::size_t> next(day_starts.begin(), day_starts.end() - 1);
    for (const SaleOrderKey& k : keys) by_day[next[k.day]++] = k;
    keys = std::move(by_day);
  }
  // A day's sales mostly come as a few runs already in order (each kind read by instant, its
  // numbers rising with the time): those runs are merged, anything else sorted. The order is
  // total (the place breaks every tie), so either gives the one sorted order.
  constexpr std::size_t kMostRunsMerged = 8;
  const auto sort_days = [&](std::size_t first_day, std::size_t last_day) {
    std::vector<std::ptrdiff_t> runs;
    for (std::size_t d = first_day; d < last_day; ++d) {
      const auto first = keys.begin() + static_cast<std::ptrdiff_t>(day_starts[d]);
      const auto last = keys.begin() + static_cast<std::ptrdiff_t>(day_starts[d + 1]);
      runs.clear();
      for (auto at = first; at != last && runs.size() <= kMostRunsMerged;) {
        runs.push_back(at - first);
        at = std::is_sorted_until(at, last, before);
      }
      if (runs.size() > kMostRunsMerged) {
        std::sort(first, last, before);
        continue;
      }
      runs.push_back(last - first);
      // Each run merged into the runs before it.
      for (std::size_t r = 1; r + 1 < runs.size(); ++r) {
        std::inplace_merge(first, first + runs[r], first + runs[r + 1], before);
      }
    }
  };
  // Each day is sorted apart from the others: a year's days in a few shares of about as many
  // sales each, on threads of their own.
  const std::size_t day_count = day_starts.size() - 1;
  const std::size_t shares =
      day_count == 0 ? 0
                     : std::clamp<std::size_t>(keys.size() / kSalesPerOrderShare, 1,
                                               std::min<std::size_t>(kMostOrderShares, day_count));
  if (shares <= 1) {
    sort_days(0, day_count);
  } else {
    ReportTasks tasks;
    std::size_t first_day = 0;
    for (std::size_t i = 1; i <= shares; ++i) {
      // The share ends at the first day that starts at or past its part of the sales.
      const std::size_t goal = keys.size() * i / shares;
      std::size_t last_day = first_day;
      while (last_day < day_count && (i == shares || day_starts[last_day] < goal)) ++last_day;
      if (last_day == first_day) continue;
      if (i == shares) {
        sort_days(first_day, last_day);
      } else {
        tasks.run([&sort_days, first_day, last_day] { sort_days(first_day, last_day); });
      }
      first_day = last_day;
    }
    tasks.join();
  }
  std::vector<std::size_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].place;
  return order;
}

}  // namespace

std::vector<std::size_t> report_order(std::span<const SaleOrderText> sales) {
  return report_order_of(sales.size(), [sales](std::size_t i) -> const SaleOrderText& { return sales[i]; });
}

std::vector<std::size_t> report_order(std::span<const SaleOrderText> first, std::span<const SaleOrderText> then) {
  return report_order_of(first.size() + then.size(), [first, then](std::size_t i) -> const SaleOrderText& {
    return i < first.size() ? first[i] : then[i - first.size()];
  });
}

SessionRegisters session_register_labels(std::span<const std::string> register_rows,
                                         std::span<const std::string> session_rows) {
  JsonScratch scratch;
  static constexpr std::array<std::string_view, 3> kRegisterKeys = {"id", "name", "location"};
  TextMap<std::string> register_labels;
  for (const std::string& text : register_rows) {
    const auto r = row_members(text, kRegisterKeys, scratch);
    const auto id = stored_text(r[0]);
    if (!id) continue;
    const auto name = r[1].trimmed_text();
    std::string label = name ? std::string(*name) : "Register";
    if (const auto location = r[2].trimmed_text()) {
      label += " \u00B7 ";
      label += *location;
    }
    register_labels.insert_or_assign(std::string(*id), std::move(label));
  }
  static constexpr std::array<std::string_view, 2> kSessionKeys = {"id", "register_id"};
  SessionRegisters session_registers;
  for (const std::string& text : session_rows) {
    const auto s = row_members(text, kSessionKeys, scratch);
    const auto id = stored_text(s[0]);
    if (!id) continue;
    std::optional<std::string> label;
    if (const auto reg = stored_text(s[1])) {
      if (const auto it = register_labels.find(*reg); it != register_labels.end()) label = it->second;
    }
    session_registers.insert_or_assign(std::string(*id), std::move(label));
  }
  return session_registers;
}

CategoryNames category_names_of(std::span<const std::string> category_rows) {
  JsonScratch scratch;
  static constexpr std::array<std::string_view, 2> kCategoryKeys = {"id", "name"};
  CategoryNames category_names;
  for (const std::string& text : category_rows) {
    const auto c = row_members(text, kCategoryKeys, scratch);
    const auto id = stored_text(c[0]);
    const auto name = c[1].trimmed_text();
    if (id && name) category_names.insert_or_assign(std::string(*id), std::string(*name));
  }
  return category_names;
}

std::uint32_t ProductCategories::name_place(std::string_view category) {
  if (const auto it = name_places_.find(category); it != name_places_.end()) return it->second;
  names_.emplace_back(category);
  const auto place = static_cast<std::uint32_t>(names_.size());
  name_places_.emplace(std::string(category), place);
  return place;
}

void ProductCategories::grow() {
  double_slots(slots_, 64, [](const Slot& s) { return s.name != 0; });
}

std::uint64_t ProductCategories::head_of(std::string_view id) {
  std::uint64_t head = 0;
  std::memcpy(&head, id.data(), std::min<std::size_t>(id.size(), sizeof head));
  return head;
}

bool ProductCategories::holds(const Slot& slot, std::size_t hash, std::uint64_t head, std::string_view id) const {
  if (slot.hash != hash || slot.head != head || slot.id_size != id.size()) return false;
  constexpr std::size_t kHead = sizeof(std::uint64_t);
  return id.size() <= kHead || std::memcmp(ids_.data() + slot.id_at + kHead, id.data() + kHead, id.size() - kHead) == 0;
}

void ProductCategories::file(std::string_view product_id, std::uint32_t name) {
  if (2 * (count_ + 1) > slots_.size()) grow();
  const std::uint64_t hash = TextHash{}(product_id);
  const std::uint64_t head = head_of(product_id);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = slots_[at];
    if (slot.name == 0) {
      slot = {hash, head, static_cast<std::uint32_t>(ids_.size()), static_cast<std::uint32_t>(product_id.size()), name};
      ids_.append(product_id);
      count_ += 1;
      return;
    }
    if (holds(slot, hash, head, product_id)) {
      slot.name = name;
      return;
    }
  }
}

const std::string* ProductCategories::find(std::string_view product_id, std::size_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t head = head_of(product_id);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.name == 0) return nullptr;
    if (holds(slot, hash, head, product_id)) return &names_[slot.name - 1];
  }
}

void add_product_category(ProductCategories& categories, const CategoryNames& names, std::string_view product_id,
                          std::string_view category_id) {
  if (const auto it = names.find(category_id); it != names.end()) {
    categories.insert_or_assign(std::string(product_id), it->second);
  }
}

ProductCategories product_categories(std::span<const std::string> category_rows,
                                     std::span<const std::string> product_rows) {
  const CategoryNames names = category_names_of(category_rows);
  JsonScratch scratch;
  static constexpr std::array<std::string_view, 2> kProductKeys = {"id", "category_id"};
  ProductCategories categories;
  for (const std::string& text : product_rows) {
    const auto p = row_members(text, kProductKeys, scratch);
    const auto id = stored_text(p[0]);
    const auto category = stored_text(p[1]);
    if (id && category) add_product_category(categories, names, *id, *category);
  }
  return categories;
}

SalesReport build_sales_breakdown(const SalesReportSource& source, std::string_view from, std::string_view to) {
  return build_sales_breakdown(source, from, to, 0);
}

SalesReport build_sales_breakdown(const SalesReportSource& source, std::string_view from, std::string_view to,
                                  unsigned read_threads) {
  // An unknown zone name reads as UTC in every call below.
  const auto zone = source.timezone ? std::optional<std::string_view>(*source.timezone) : std::nullopt;
  const SessionRegisters session_registers = session_register_labels(source.register_rows, source.session_rows);

  using Key = SaleDocument::Key;
  TillSalesRead till = read_till_sales(source.transaction_rows, source.order_rows.size() + source.invoice_rows.size(),
                                       session_registers, source.returned_units, zone, from, to, read_threads);
  std::vector<SaleRow>& rows = till.rows;
  // One document object for the rest: reading the next one reuses its room.
  SaleDocument doc;
  for (const std::string& text : source.order_rows) {
    doc.read_text(text);
    auto day = breakdown_period_day(doc[Key::kCreatedAt], zone, from, to);
    if (!day) continue;
    if (auto row = webshop_sale_row(doc, std::move(*day))) rows.push_back(std::move(*row));
  }
  for (const std::string& text : source.invoice_rows) {
    doc.read_text(text);
    if (doc[Key::kDeletedAt].present() && !doc[Key::kDeletedAt].is_null()) continue;
    auto row = invoice_sale_row(doc);
    if (!row) continue;
    if (const auto issued = stored_text(doc[Key::kIssueDate])) {
      if (auto local = report_local_date(*issued, zone)) row->day = std::move(*local);
    }
    if (in_period(row->day, from, to)) rows.push_back(std::move(*row));
  }

  const ProductCategories categories = product_categories(source.category_rows, source.product_rows);
  return assemble_sales_report(std::move(rows), categories, from, to, till.cancelled_count, till.cancelled_value);
}

// Everything the report sums as it walks the sales: totals and groups in the order the sales come.
struct SalesReportWalk::State {
  using Figures = SalesReportWalk::Figures;
  using GroupWalk = breakdown_walks::GroupWalk;
  using ProductWalk = breakdown_walks::ProductWalk<double>;
  State(const ProductCategories& categories, Figures figures)
      : products(categories, by_category),
        of_sales(figures != Figures::of_lines),
        of_lines(figures != Figures::of_sales) {}
  SalesTotals totals;
  GroupWalk by_day, by_channel, by_staff, by_register;
  // Few methods, met on every sale: a short list searched in place, put in byte order at the end.
  std::vector<MethodTotalRow> methods;
  GroupWalk by_category;
  ProductWalk products;
  bool any_register = false;
  std::size_t sale = 0;
  bool of_sales, of_lines;
};

SalesReportWalk::SalesReportWalk(const ProductCategories& categories, std::size_t lines, Figures figures)
    : state_(std::make_unique<State>(categories, figures)) {
  // Room for as many products as have a category, at most one per line, so the list does not
  // move its entries while it grows.
  if (state_->of_lines) state_->products.reserve(std::min(lines, categories.size() + 1024));
}

SalesReportWalk::~SalesReportWalk() = default;

void SalesReportWalk::add(const SaleRowView& row) {
  State& w = *state_;
  // A line's product counts a sale once: the sale's place is counted by both walks.
  if (w.of_lines) {
    for (const SaleRowLineView& line : row.lines) w.products.add(line, w.sale);
  }
  w.sale += 1;
  if (!w.of_sales) return;
  SalesTotals& totals = w.totals;
  totals.count += 1;
  totals.gross += row.total;
  totals.tax += row.tax;
  totals.discount += row.discount;
  totals.fees += row.fees;

  w.by_day.add(row.day, row.day, row);
  w.by_channel.add(row.channel, channel_label(row.channel), row);
  w.by_staff.add(row.staff.value_or(""), row.staff ? *row.staff : "Not recorded", row);
  if (row.channel == "pos") {
    w.any_register = w.any_register || row.register_name.has_value();
    w.by_register.add(row.register_name.value_or(""), row.register_name ? *row.register_name : "No register", row);
  }

  for (const SaleRowMethodView& m : row.methods) {
    auto it = std::ranges::find(w.methods, m.method, &MethodTotalRow::key);
    if (it == w.methods.end()) {
      it = w.methods.insert(w.methods.end(), MethodTotalRow{std::string(m.method), std::string(m.method)});
    }
    it->count += 1;
    it->amount += m.amount;
  }
}

SalesReport SalesReportWalk::finish(std::string_view from, std::string_view to, std::int64_t cancelled_count,
                                    double cancelled_value) && {
  return finish_figures(from, to, cancelled_count, cancelled_value, nullptr);
}

SalesReport SalesReportWalk::finish_with_views(std::string_view from, std::string_view to,
                                               std::int64_t cancelled_count, double cancelled_value,
                                               std::vector<ProductSalesView>& products) & {
  return finish_figures(from, to, cancelled_count, cancelled_value, &products);
}

SalesReport SalesReportWalk::finish_figures(std::string_view from, std::string_view to, std::int64_t cancelled_count,
                                            double cancelled_value, std::vector<ProductSalesView>* views) {
  State& w = *state_;
  SalesReport report;
  report.from = std::string(from);
  report.to = std::string(to);
  report.cancelled = {cancelled_count, cancelled_value};
  report.totals = w.totals;
  round_group_figures(report.totals);

  report.by_day =
      std::move(w.by_day).finish([](const SalesGroupRow& a, const SalesGroupRow& b) { return a.key < b.key; });
  report.by_channel = std::move(w.by_channel).finish(kGrossDescending);
  report.by_staff = std::move(w.by_staff).finish(kGrossDescending);
  // Without any register on a till sale, a lone "No register" group would say nothing.
  if (w.any_register) report.by_register = std::move(w.by_register).finish(kGrossDescending);

  for (MethodTotalRow& m : w.methods) m.amount = round_money(m.amount);
  std::ranges::sort(w.methods, {}, &MethodTotalRow::key);
  report.by_method = std::move(w.methods);
  stable_sort_in_place(report.by_method,
                       [](const MethodTotalRow& a, const MethodTotalRow& b) { return a.amount > b.amount; });

  if (w.of_lines) {
    // The products first: their categories' sums take the lines still waiting.
    if (views) {
      *views = w.products.finish_views();
    } else {
      report.by_product = std::move(w.products).finish();
    }
    report.by_category = std::move(w.by_category).finish(kGrossDescending);
  }
  return report;
}

ProductSalesView view_product_sales(const ProductSalesRow& row) {
  ProductSalesView v;
  v.key = row.key;
  if (row.product_id) v.product_id = *row.product_id;
  v.name = row.name;
  if (row.sku) v.sku = *row.sku;
  v.category = row.category;
  copy_product_figures(row, v);
  v.net = row.net;
  return v;
}

// The report walk's product part with nothing beside it: the same walk of the lines, so the same
// figures in the same order.
struct ProductSalesWalk::State {
  using GroupWalk = breakdown_walks::GroupWalk;
  // Each product's figures are their lines' exact sums, the same whatever order the sales come in.
  using ProductWalk = breakdown_walks::ProductWalk<ExactSum>;
  State() : products(no_categories, by_category) {}
  ProductCategories no_categories;
  GroupWalk by_category;
  ProductWalk products;
  std::size_t sale = 0;
};

ProductSalesWalk::ProductSalesWalk(std::size_t lines) : state_(std::make_unique<State>()) {
  // As the report walk reserves for a business without categories.
  state_->products.reserve(std::min<std::size_t>(lines, 1024));
}

ProductSalesWalk::~ProductSalesWalk() = default;

void ProductSalesWalk::add(const SaleRowView& row) {
  State& w = *state_;
  for (const SaleRowLineView& line : row.lines) w.products.add(line, w.sale);
  w.sale += 1;
}

std::vector<ProductSalesRow> ProductSalesWalk::finish() && { return std::move(state_->products).finish(); }

SalesReport assemble_sales_report(std::vector<SaleRow> rows, const ProductCategories& categories,
                                  std::string_view from, std::string_view to, std::int64_t cancelled_count,
                                  double cancelled_value) {
  {
    std::vector<std::size_t> order = sale_order(rows);
    move_into_order(rows, order);
  }
  std::size_t line_count = 0;
  for (const SaleRow& row : rows) line_count += row.lines.size();
  SalesReportWalk walk(categories, line_count);
  SaleRowView view;
  for (const SaleRow& row : rows) {
    view_sale_row(row, view);
    walk.add(view);
  }
  SalesReport report = std::move(walk).finish(from, to, cancelled_count, cancelled_value);
  report.sales = std::move(rows);
  return report;
}

namespace {

// Every member of the answer but the list of sales, which comes last.
OrderedJson sales_report_head(const SalesReport& report) {
  OrderedJson answer = RecordWriter().put("from", report.from).put("to", report.to).take();
  write_sales_totals(answer, report.totals);
  write_sales_group(answer, "byDay", report.by_day);
  write_sales_group(answer, "byChannel", report.by_channel);
  write_method_totals(answer, report.by_method);
  write_sales_group(answer, "byStaff", report.by_staff);
  write_sales_group(answer, "byRegister", report.by_register);
  write_product_sales(answer, report.by_product);
  write_sales_group(answer, "byCategory", report.by_category);
  write_cancelled_totals(answer, report.cancelled.count, report.cancelled.value);
  return answer;
}

}  // namespace

namespace {

// The head's members written as text, the bytes `sales_report_head` dumps to: a year's products
// alone are a hundred thousand records, too many to build as a tree first.
class HeadText {
 public:
  explicit HeadText(std::string& out) : out_(out) {}

  // The keys are the answer's own names, none of which needs an escape: copied as they are.
  void key(std::string_view key) {
    if (out_.back() != '{') out_ += ',';
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  void text(std::string_view k, std::string_view value) {
    key(k);
    append_json_string(out_, value);
  }
  void optional_text(std::string_view k, const std::optional<std::string>& value) {
    if (!value) {
      key(k);
      out_ += "null";
      return;
    }
    text(k, *value);
  }
  void number(std::string_view k, double value) {
    key(k);
    numbers_.append(out_, value);
  }
  void count(std::string_view k, std::int64_t value) {
    key(k);
    char digits[24];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
  }
  template <class Range, class Write>
  void list(std::string_view k, const Range& items, Write write) {
    key(k);
    out_ += '[';
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      out_ += '{';
      write(item);
      out_ += '}';
    }
    out_ += ']';
  }
  void groups(std::string_view k, std::span<const SalesGroupRow> rows) {
    list(k, rows, [&](const SalesGroupRow& r) {
      text("key", r.key);
      text("label", r.label);
      count("count", r.count);
      number("gross", r.gross);
      number("tax", r.tax);
      number("net", r.net);
      number("discount", r.discount);
      number("fees", r.fees);
      number("average", r.average);
    });
  }

 private:
  std::string& out_;
  RepeatedNumberText numbers_;
};

}  // namespace

std::string sales_report_open_text(const SalesReport& report) {
  std::string out = sales_report_text_to_products(report);
  append_product_sales_items(out, report.by_product, true);
  out += sales_report_text_after_products(report);
  return out;
}

std::string sales_report_text_to_products(const SalesReport& report) {
  std::string out = "{";
  HeadText h(out);
  h.text("from", report.from);
  h.text("to", report.to);
  h.key("totals");
  out += '{';
  const SalesTotals& t = report.totals;
  h.count("count", t.count);
  h.number("gross", t.gross);
  h.number("tax", t.tax);
  h.number("net", t.net);
  h.number("discount", t.discount);
  h.number("fees", t.fees);
  h.number("average", t.average);
  out += '}';
  h.groups("byDay", report.by_day);
  h.groups("byChannel", report.by_channel);
  h.list("byMethod", report.by_method, [&](const MethodTotalRow& r) {
    h.text("key", r.key);
    h.text("label", r.label);
    h.count("count", r.count);
    h.number("amount", r.amount);
  });
  h.groups("byStaff", report.by_staff);
  h.groups("byRegister", report.by_register);
  h.key("byProduct");
  out += '[';
  return out;
}

std::string sales_report_text_after_products(const SalesReport& report) {
  std::string out = "]";
  HeadText h(out);
  h.groups("byCategory", report.by_category);
  h.key("cancelled");
  out += '{';
  h.count("count", report.cancelled.count);
  h.number("value", report.cancelled.value);
  out += '}';
  // The object is left open: the list of sales comes last.
  return out;
}

void advise_large_text(std::string& text) { advise_large_pages(text.data(), text.capacity()); }

std::string sales_report_text(const SalesReport& report) {
  std::string out = sales_report_open_text(report);
  std::size_t lines = 0;
  for (const SaleRow& row : report.sales) lines += row.lines.size();
  out.reserve(out.size() + 16 + report.sales.size() * 300 + lines * 100);
  put_sales_list_member(out, report.sales);
  out += '}';
  return out;
}

OrderedJson write_sales_report(const SalesReport& report) {
  OrderedJson answer = sales_report_head(report);
  write_sales_list(answer, report.sales);
  return answer;
}

}  // namespace pos
