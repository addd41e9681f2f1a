#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The kept sale facts (sale_facts.hpp) in the store: one table per mirror table of sales
// (till_sale_facts, webshop_order_facts, invoice_sale_facts), one row per document, kept by
// triggers on the mirror table, so every writer keeps them (a sale, a pull, a rebuild, a restore
// of an older file once it opens). Each row holds the document's business, its facts, and the
// facts' instant, owed amount and filing day as columns an index serves; and its id, packed where
// the facts' row holds it apart (nearly every document's), whole where the facts' row holds another
// text or the document is owed on (`kept_fact_id_sql`).
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kept/sale_facts.hpp"
#include "core/store/store.hpp"

namespace pos {

// Creates the tables, their indexes and triggers where missing; when they are new or were made by
// another version of the facts, makes them empty and leaves their filling to the background
// (core/kept/kept_builds.hpp); and the index of the invoice payments' time. Requires the locked
// connection, outside a transaction.
StoreResult<void> create_sale_fact_tables(Connection& c);

// The background builds of the three fact tables (named as the tables): each makes the facts of
// its mirror's rowids in (from, to], inside the caller's transaction. The tables' figures and
// product rows follow through their triggers.
// The instant kept for a document without a readable one: such a document is in no period. (The
// least integer plus one: the least itself does not read back as an integer from SQL text.)
inline constexpr std::int64_t kKeptNoInstant = std::numeric_limits<std::int64_t>::min() + 1;

inline constexpr std::string_view kTillFactsBuild = "till_sale_facts";
inline constexpr std::string_view kOrderFactsBuild = "webshop_order_facts";
inline constexpr std::string_view kInvoiceFactsBuild = "invoice_sale_facts";
StoreResult<void> run_till_facts_build(Connection& c, std::int64_t from, std::int64_t to);
StoreResult<void> run_order_facts_build(Connection& c, std::int64_t from, std::int64_t to);
StoreResult<void> run_invoice_facts_build(Connection& c, std::int64_t from, std::int64_t to);


enum class SaleFactTable { till, webshop, invoice };

// The instants a period's reads run between: from `first` (included) to `last` (left out); a
// side left open when none.
struct InstantRange {
  std::optional<MicroTime> first;
  std::optional<MicroTime> last;
};

// Where a read takes a fact table's rows from: the table itself once it is whole; while its build
// is under way, the kept rows up to the mark and the rest worked out from the mirror's documents
// as the triggers would (the same rows, slower). `with` opens the read's SQL (empty, or a WITH
// clause naming `made_facts`, the business's documents past the mark as the table's columns);
// `rows` stands for the table in a FROM clause; `params` are bound after the read's own
// `first_param - 1` parameters, whose first is the business id.
struct FactRowsSource {
  std::string with;
  std::string rows;
  std::string mark_test;  // "doc <= ?N" over a kept table keyed like the facts; "1" when whole
  bool whole = true;
  SqlParams params;
};
// What the read keeps of the rows, told to the source so that the till's documents past the mark
// that cannot give such a row are never worked out (a month of a year's history): those whose
// `created_at` text cannot be of an instant in `instants`, or that owe nothing (`owed`), found
// through the documents' own indexes once those are made. The rows given are the same.
// With `docs_after` (the till's alone), only the documents past that rowid, whose kept rows are
// found by the facts' index by document (a reader that has the sales up to it from their kept
// hours). With `products`, for a read that takes the facts' products' rows (sale_fact_products.hpp)
// up to the mark: the till's mark is no further than those rows' own build has reached, which
// follows the facts' build.
struct FactDocsFilter {
  std::string_view business_id;  // the read's ?1; no filter for the empty business
  std::optional<InstantRange> instants;
  bool owed = false;
  std::int64_t docs_after = 0;
  bool products = false;
};
StoreResult<FactRowsSource> fact_rows_source(Connection& c, SaleFactTable table, int first_param,
                                             const FactDocsFilter& docs = {});

// When an invoice payment was made: its `paid_at`, else its `created_at`. The store keeps an index
// of it by business; a query that index is to serve writes this text exactly.
inline constexpr std::string_view kInvoicePaymentTimeExpr =
    "coalesce(json_extract(data, '$.paid_at'), json_extract(data, '$.created_at'))";

// A fact row's id over the row named `row` (empty: the row's own columns), as a text: its own
// column's, unpacked; the facts' row's where the column holds none (a row of the form before).
std::string kept_fact_id_sql(std::string_view row);

// Kept facts read in bulk: each document's id and facts, their bytes copied into blocks, in id
// order (the order the documents themselves are read in), or as read when the reader orders them
// itself.
class KeptFacts {
 public:
  struct Entry {
    std::string_view id;
    std::string_view facts;
    std::int64_t at = 0;  // the kept instant, when read (column 2)
  };
  KeptFacts() = default;
  // Moved, the views still point into the moved block; never copied.
  KeptFacts(KeptFacts&&) = default;
  KeptFacts& operator=(KeptFacts&&) = default;
  KeptFacts(const KeptFacts&) = delete;
  KeptFacts& operator=(const KeptFacts&) = delete;

  std::span<const Entry> entries() const { return entries_; }
  // Rows read with no id (column 0) take theirs from their facts (column 1), as a fact table's
  // rows keep it (`kept_fact_id_sql`); set before reading a fact table.
  void take_missing_ids_from_facts() { ids_in_facts_ = true; }
  // The entries in id order, however they were read.
  std::vector<Entry> in_id_order() const;

  // Copies the id (its text, where it is kept packed) and facts of each row `st` steps to
  // (columns 0 and 1), and its instant (column 2) when `with_instant`, then puts them with those read before in id order unless `by_id` is
  // false.
  StoreResult<void> read_all(Stmt& st, bool by_id = true, bool with_instant = false);
  // The same, the rows kept as read, each run of `run` of them (and the last, shorter one) handed
  // to `read` as soon as it is read, on this thread: the caller can work through them elsewhere
  // while the next are read. The views stay valid for the life of these facts.
  StoreResult<void> read_all_in_runs(Stmt& st, std::size_t run,
                                     const std::function<void(std::span<const Entry>)>& read);

 private:
  // Room for the copies, in blocks that never move once filled.
  char* room(std::size_t size);
  // Copies the id and facts of the row `st` stands on (and its instant when `with_instant`).
  StoreResult<void> keep_row(Stmt& st, bool with_instant);
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::string unpacked_;  // a packed id's text, before it is copied
  bool ids_in_facts_ = false;
  std::size_t left_ = 0;
  char* next_ = nullptr;
  std::vector<Entry> entries_;
};

// Asks the processor for the kept bytes of the entry some places after `i`: entries taken in id
// order lie scattered through their blocks, and each first touch would wait on memory.
inline void prefetch_entry_after(std::span<const KeptFacts::Entry> entries, std::size_t i) {
  constexpr std::size_t kAhead = 8;
  if (i + kAhead < entries.size()) __builtin_prefetch(entries[i + kAhead].facts.data());
}

// A range's ends as the kept `at` column compares: `first <= at` and `at {before} last`, an open
// start above the documents without an instant, an open end taking the latest instant too.
struct KeptInstantBounds {
  std::int64_t first;
  std::int64_t last;
  std::string_view before;  // "<" or "<="
};
KeptInstantBounds instant_bounds(const InstantRange& range);

// The instants of the business zone's local days `first_day`..`last_day` (texts, both included):
// from the instant the first begins to the instant the day after the last begins. A bound that is
// not a day text ("0000", "9999", a month) leaves its side open; the caller cuts by the local day.
InstantRange local_days_instants(std::string_view first_day, std::string_view last_day,
                                 std::optional<std::string_view> zone);

// The facts of the business's documents in `table` whose instant lies in `range` (in id order
// unless `by_id` is false).
StoreResult<KeptFacts> read_sale_facts(Connection& c, SaleFactTable table, std::string_view business_id,
                                       const InstantRange& range, bool by_id = true);

// Whether the table's kept facts are whole: until then each read of it also works out the facts
// of the documents past its build's mark, whatever instants it asks for.
StoreResult<bool> sale_facts_whole(Connection& c, SaleFactTable table);

// The same as read (not in id order), each run of `run` facts handed to `read` as soon as it is read.
StoreResult<KeptFacts> read_sale_facts_in_runs(Connection& c, SaleFactTable table, std::string_view business_id,
                                               const InstantRange& range, std::size_t run,
                                               const std::function<void(std::span<const KeptFacts::Entry>)>& read);

// The facts of the business's invoices whose issue time lies in `range`, and of those whose issue
// date is a plain day (they have no instant) between `first_day` and `last_day` as texts (both
// included).
StoreResult<KeptFacts> read_invoice_facts(Connection& c, std::string_view business_id, const InstantRange& range,
                                          std::string_view first_day, std::string_view last_day, bool by_id = true);

// What each of the business's documents in `table` adds to the money owed on credit, in id order.
StoreResult<std::vector<double>> read_owed_amounts(Connection& c, SaleFactTable table, std::string_view business_id);

}  // namespace pos
