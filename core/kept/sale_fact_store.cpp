#include "core/kept/sale_fact_store.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include <fmt/core.h>

#include "core/kept/background_runs.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/packed_ids.hpp"
#include "core/kept/sale_fact_figures.hpp"
#include "core/kept/sale_fact_products.hpp"
#include "core/kept/sale_return_keys.hpp"
#include "core/store/list_dates.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"

namespace pos {
namespace {

// Facts kept by another version of their rules or form are made again when the store opens.
// (8: the id left out where the facts' row holds it. 9: the id held apart, packed, and left out of
// the facts' row instead. 10: the register session's and the customer's ids packed in the facts.
// 11: the lines' product ids packed too.)
constexpr std::string_view kFactsVersion = "11";
constexpr std::string_view kVersionKey = "sale_facts_version";

// One row per document (`doc`, the mirror row's rowid): its business and facts, its id
// (`kept_id_of`), and read from the facts when written, the instant, the owed amount and the
// filing day the reads select by. Plain columns, so a check of the file reads the tables without
// calling any function of ours (a fact's id held apart needs `pos_unpacked_ids`, one in its row
// `sale_fact_id`). Kept in order of business and instant, so a period's facts
// lie together; a document without an instant has the least integer there, below every instant
// a read asks for.
constexpr std::string_view kFactColumns =
    "(business_id TEXT NOT NULL, at INTEGER NOT NULL, doc INTEGER NOT NULL, id TEXT, facts BLOB, owed REAL, day TEXT, "
    "PRIMARY KEY (business_id, at, doc)) WITHOUT ROWID";

// The facts as a fact row keeps them, of the document's id `id`: its row's id held apart where it
// is the document's and the fact is owed on nothing, as nearly every document's is
// (`sale_fact_with_id_apart`).
std::string kept_facts_of(std::string_view facts, std::string_view id) {
  return fmt::format("sale_fact_apart({}, {})", facts, id);
}

// The id as a fact row keeps it, of facts kept as `kept_facts_of` gives them: packed where the
// facts hold it apart (packed_ids.hpp; a read unpacks it, `kept_fact_id_sql`); whole where they
// hold another or none, and on a fact owed on, whose id the owed amounts are ordered by.
std::string kept_id_of(std::string_view id, std::string_view facts) {
  return fmt::format("CASE WHEN sale_fact_id_is_apart({1}) THEN pos_packed_ids({0}) ELSE {0} END", id, facts);
}

// The columns written for a mirror row of that business, rowid and id, whose facts are `facts`
// (as `kept_facts_of` gives them, but with `whole_id`). A row without a business is kept under the
// empty one, which no report asks for. With `whole_id` the id is given whole and the facts as made
// (the documents worked out past a build's mark, which no table holds).
std::string fact_columns_of(std::string_view business, std::string_view rowid, std::string_view id,
                            std::string_view facts, bool whole_id = false) {
  return fmt::format(
      "coalesce({0}, ''), coalesce(sale_fact_at({3}), {4}), {1}, {2}, {3}, sale_fact_owed({3}), sale_fact_day({3})",
      business, rowid, whole_id ? std::string(id) : kept_id_of(id, facts), facts, kKeptNoInstant);
}

// The test by which a till sale is still owed on, over the mirror row named {0}: a balance above
// half a cent on a completed, confirmed or delivered sale (the first test alone decides most
// sales, which owe nothing).
constexpr std::string_view kTillOwedTest =
    "CASE WHEN json_extract({0}.data, '$.balance_due') > 0.005 THEN "
    "coalesce(json_extract({0}.data, '$.balance_due'), 0) > 0.005 AND "
    "json_extract({0}.data, '$.transaction_type') = 'sale' AND "
    "json_extract({0}.data, '$.status') IN ('completed', 'confirmed', 'delivered') ELSE 0 END";

// A till row's facts; a return is given the stored sale it names. The triggers' form, which every
// store records (the build's and the reads' give the same facts sooner, `till_fact_made_of`).
std::string till_fact_of(std::string_view row) {
  return fmt::format(
      "till_sale_fact({0}.data, {0}.business_id, CASE WHEN json_extract({0}.data, '$.transaction_type') = 'return' "
      "THEN (SELECT s.data FROM cloud_transactions s WHERE s.id = json_extract({0}.data, '$.invoice_id')) END, {1})",
      row, fmt::format(fmt::runtime(kTillOwedTest), row));
}

// The same facts as the build and the reads make them, a million documents at a time: nearly every
// document's from its text alone (`till_sale_fact_plain`, which reads the members the tests above
// read as `json_extract` does), the others (returns, and documents the two readings may see apart)
// through those tests. SQLite's reading of each document for the tests was a quarter of the time
// of its facts.
std::string till_fact_made_of(std::string_view row) {
  return fmt::format("coalesce(till_sale_fact_plain({0}.data, {0}.business_id), {1})", row, till_fact_of(row));
}

// The facts of the returns that name the sale `sale_data` gives back, made again with it (NULL: the
// sale is gone), after the sale named {0} was written or deleted. The returns are found by their
// kept keys (sale_return_keys.hpp); while those are not whole, the facts of documents past the
// keys' mark are tested on their documents too: the facts kept of them (a trigger's, or a build's
// run past the keys), not every sale. The facts lead and each sale is read by its rowid alone:
// walked from the sales' business index (the planner's pick, the rowids past the mark followed
// from the facts' own), a commit read every sale the keys had not reached (1.3 s at 300,000).
std::string refresh_returns_of(std::string_view sale_row, std::string_view sale_data) {
  const std::string facts = kept_facts_of(
      fmt::format("till_sale_fact(r.data, r.business_id, {}, {})", sale_data, fmt::format(fmt::runtime(kTillOwedTest), "r")),
      "r.id");
  const std::string update = fmt::format(
      "UPDATE till_sale_facts SET (facts, at, owed, day, id) = (SELECT f, coalesce(sale_fact_at(f), {1}), "
      "sale_fact_owed(f), sale_fact_day(f), {2} FROM (SELECT {3} AS f)) "
      "FROM cloud_transactions AS r WHERE r.rowid = +till_sale_facts.doc AND +r.business_id = {0}.business_id AND "
      "json_extract(r.data, '$.invoice_id') = {0}.id",
      sale_row, kKeptNoInstant, kept_id_of("r.id", "f"), facts);
  const std::string keyed = fmt::format("SELECT k.doc FROM {} AS k WHERE k.business_id = {}.business_id AND k.sale = {}.id",
                                        kSaleReturnKeys, sale_row, sale_row);
  return fmt::format("{0} AND till_sale_facts.doc IN ({1});"
                     "{0} AND till_sale_facts.doc > {2} AND till_sale_facts.doc NOT IN ({1});",
                     update, keyed, kept_build_reach_sql(kSaleReturnKeysBuild));
}

struct FactTable {
  std::string_view name;
  std::string_view mirror;
  std::string (*fact_of)(std::string_view row);  // as the triggers make them
  std::string (*made_of)(std::string_view row);  // the same, as the build and the reads make them
  bool owed;  // some of its documents add to the money owed
  bool filed_by_day;
};

std::string order_fact_of(std::string_view row) { return fmt::format("webshop_order_fact({}.data)", row); }
std::string invoice_fact_of(std::string_view row) { return fmt::format("invoice_sale_fact({}.data)", row); }

constexpr std::array<FactTable, 3> kFactTables = {{
    {"till_sale_facts", "cloud_transactions", till_fact_of, till_fact_made_of, true, false},
    {"webshop_order_facts", "cloud_webshop_orders", order_fact_of, order_fact_of, false, false},
    {"invoice_sale_facts", "cloud_invoices", invoice_fact_of, invoice_fact_of, true, true},
}};

const FactTable& fact_table(SaleFactTable t) { return kFactTables[static_cast<std::size_t>(t)]; }

// The table, its indexes and its triggers (all "IF NOT EXISTS").
std::string fact_table_schema(const FactTable& t) {
  // Deleted, then written: a trigger's own conflict clause gives way to that of the statement
  // that fired it (the mirror's upsert), so "OR REPLACE" would not hold here.
  // The facts are made once, in the subquery, and the columns read from them.
  const std::string write = fmt::format(
      "DELETE FROM {0} WHERE doc = new.rowid;"
      "INSERT INTO {0}(business_id, at, doc, id, facts, owed, day) SELECT {2} FROM (SELECT {1} AS f);",
      t.name, kept_facts_of(t.fact_of("new"), "new.id"), fact_columns_of("new.business_id", "new.rowid", "new.id", "f"));
  const bool till = t.name == "till_sale_facts";
  std::string sql = fmt::format(
      "CREATE TABLE IF NOT EXISTS {0} {1};"
      "CREATE INDEX IF NOT EXISTS {0}_doc ON {0}(doc);",
      t.name, kFactColumns);
  if (t.owed) sql += fmt::format("CREATE INDEX IF NOT EXISTS {0}_owed ON {0}(business_id, id, owed) WHERE owed IS NOT NULL;", t.name);
  if (t.filed_by_day) sql += fmt::format("CREATE INDEX IF NOT EXISTS {0}_day ON {0}(business_id, day) WHERE day IS NOT NULL;", t.name);
  sql += fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON {1} BEGIN {2}{3} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF business_id, id, data ON {1} BEGIN {2}{3} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_delete AFTER DELETE ON {1} BEGIN DELETE FROM {0} WHERE doc = old.rowid;{4} END;",
      t.name, t.mirror, write, till ? refresh_returns_of("new", "new.data") : "",
      till ? refresh_returns_of("old", "NULL") : "");
  return sql;
}

std::string drop_fact_table(const FactTable& t) {
  return fmt::format(
      "DROP TRIGGER IF EXISTS {0}_insert; DROP TRIGGER IF EXISTS {0}_update; DROP TRIGGER IF EXISTS {0}_delete;"
      "DROP TABLE IF EXISTS {0};",
      t.name);
}

// The documents whose rowids lie in ?1 < rowid <= ?2.
std::string fill_fact_table(const FactTable& t) {
  // Materialized, so each document's facts are made once.
  return fmt::format(
      "WITH made AS MATERIALIZED (SELECT m.rowid AS doc, m.business_id AS business, m.id AS id, {2} AS f FROM {1} m "
      "WHERE m.rowid > ?1 AND m.rowid <= ?2) "
      "INSERT INTO {0}(business_id, at, doc, id, facts, owed, day) SELECT {3} FROM made;",
      t.name, t.mirror, kept_facts_of(t.made_of("m"), "m.id"), fact_columns_of("business", "doc", "id", "f"));
}

// Makes the facts of the mirror's rowids in (from, to] again: what the triggers kept of them
// goes first, so a document written while the build runs is kept once.
StoreResult<void> run_fact_build(Connection& c, const FactTable& t, std::int64_t from, std::int64_t to) {
  if (auto r = c.execute(fmt::format("DELETE FROM {} WHERE doc > ?1 AND doc <= ?2", t.name), {from, to}); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = c.execute(fill_fact_table(t), {from, to}); !r) return std::unexpected(r.error());
  return {};
}

StoreResult<KeptFacts> read_facts(Connection& c, std::string_view sql, const SqlParams& params, bool by_id = true) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  KeptFacts out;
  out.take_missing_ids_from_facts();
  if (auto r = out.read_all(*st, by_id); !r) return std::unexpected(r.error());
  return out;
}

std::int64_t micros_of(MicroTime t) { return t.time_since_epoch().count(); }

}  // namespace

KeptInstantBounds instant_bounds(const InstantRange& range) {
  return {range.first ? std::max(micros_of(*range.first), kKeptNoInstant + 1) : kKeptNoInstant + 1,
          range.last ? micros_of(*range.last) : std::numeric_limits<std::int64_t>::max(), range.last ? "<" : "<="};
}

StoreResult<void> create_sale_fact_tables(Connection& c) {
  if (auto r = c.execute_batch(fmt::format(
          "CREATE INDEX IF NOT EXISTS cloud_invoice_payments_by_time ON cloud_invoice_payments(business_id, {});",
          kInvoicePaymentTimeExpr));
      !r) {
    return r;
  }
  auto version = meta_get(c, kVersionKey);
  if (!version) return std::unexpected(version.error());
  auto present = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('till_sale_facts', 'webshop_order_facts', "
      "'invoice_sale_facts')");
  if (!present) return std::unexpected(present.error());
  if (*version == kFactsVersion && *present == static_cast<std::int64_t>(kFactTables.size())) {
    for (const FactTable& t : kFactTables) {
      if (auto r = c.execute_batch(fact_table_schema(t)); !r) return r;
    }
    return {};
  }
  // New, or kept by other rules: made again from the documents in the background, the reads
  // working out what is not made yet from the documents meanwhile.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  for (const FactTable& t : kFactTables) {
    if (auto r = put_away_kept_tables(c, {t.name}); !r) return r;
    if (auto r = c.execute_batch(drop_fact_table(t)); !r) return r;
    if (auto r = c.execute_batch(fact_table_schema(t)); !r) return r;
    if (auto r = start_kept_build(c, t.name); !r) return r;
  }
  // The till's facts' runs leave their products' rows to that build (`run_facts_with_rows`).
  if (auto r = start_kept_build(c, kTillFactProductsBuild); !r) return r;
  if (auto r = meta_set(c, kVersionKey, kFactsVersion); !r) return r;
  return tx->commit();
}

InstantRange local_days_instants(std::string_view first_day, std::string_view last_day,
                                 std::optional<std::string_view> zone) {
  InstantRange range;
  if (parse_day(first_day)) range.first = parse_rfc3339(day_start_in_zone(first_day, zone));
  if (parse_day(last_day)) {
    const std::string next = add_days_to_date(last_day, 1);
    if (next != last_day) range.last = parse_rfc3339(day_start_in_zone(next, zone));
  }
  return range;
}

char* KeptFacts::room(std::size_t size) {
  // A year of a busy till is some hundred megabytes of facts: blocks spare the copies a growing
  // block would make.
  constexpr std::size_t kBlock = std::size_t{4} << 20;
  if (size > left_) {
    const std::size_t block = std::max(size, kBlock);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    next_ = blocks_.back().get();
    left_ = block;
  }
  char* at = next_;
  next_ += size;
  left_ -= size;
  return at;
}

namespace {

// The first eight bytes of an id as a big-endian number (zeros past its end): most ids then
// compare as numbers, the rest by their bytes.
std::uint64_t id_prefix(std::string_view id) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v = (v << 8) | (i < id.size() ? static_cast<unsigned char>(id[i]) : 0u);
  }
  return v;
}

// Ids by their prefixes first: most compare as numbers.
bool id_before(std::uint64_t prefix_a, std::string_view a, std::uint64_t prefix_b, std::string_view b) {
  if (prefix_a != prefix_b) return prefix_a < prefix_b;
  return a < b;
}

// The entries in id order. Ids are unique, so the order is the stored one (SQLite's byte order)
// whatever the sort. Their places are sorted by the ids' prefixes, small to move, and the entries
// then follow them.
std::vector<KeptFacts::Entry> entries_by_id(std::span<const KeptFacts::Entry> entries) {
  struct Keyed {
    std::uint64_t prefix;
    std::size_t place;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keyed.push_back({id_prefix(entries[i].id), i});
  std::ranges::sort(keyed, [&](const Keyed& a, const Keyed& b) {
    return id_before(a.prefix, entries[a.place].id, b.prefix, entries[b.place].id);
  });
  std::vector<KeptFacts::Entry> ordered;
  ordered.reserve(entries.size());
  for (const Keyed& k : keyed) ordered.push_back(entries[k.place]);
  return ordered;
}

}  // namespace

std::vector<KeptFacts::Entry> KeptFacts::in_id_order() const { return entries_by_id(entries_); }

StoreResult<void> KeptFacts::keep_row(Stmt& st, bool with_instant) {
  std::string_view id = st.bytes(0);
  const std::string_view facts = st.bytes(1);
  if (ids_in_facts_ && st.is_null(0)) {
    // A fact row keeps no id where its facts' row holds it.
    id = sale_fact_id(facts).value_or(std::string_view());
  } else if (!id.empty() && !st.is_text(0)) {
    // An id kept packed (packed_ids.hpp) is read back as its text.
    unpacked_.clear();
    if (!unpack_ids_into(id, unpacked_)) return std::unexpected(store_error("a kept fact's id does not read"));
    id = unpacked_;
  }
  std::int64_t instant = 0;
  if (with_instant) {
    auto kept = st.int64(2);
    if (!kept) return std::unexpected(kept.error());
    instant = *kept;
  }
  char* at = room(id.size() + facts.size());
  std::memcpy(at, id.data(), id.size());
  std::memcpy(at + id.size(), facts.data(), facts.size());
  entries_.push_back({std::string_view(at, id.size()), std::string_view(at + id.size(), facts.size()), instant});
  return {};
}

StoreResult<void> KeptFacts::read_all(Stmt& st, bool by_id, bool with_instant) {
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (auto kept = keep_row(st, with_instant); !kept) return kept;
  }
  if (by_id) entries_ = entries_by_id(entries_);
  return {};
}

StoreResult<void> KeptFacts::read_all_in_runs(Stmt& st, std::size_t run,
                                              const std::function<void(std::span<const Entry>)>& read) {
  std::size_t handed = entries_.size();
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (auto kept = keep_row(st, false); !kept) return kept;
    if (entries_.size() - handed >= run) {
      read(std::span<const Entry>(entries_).subspan(handed));
      handed = entries_.size();
    }
  }
  if (entries_.size() > handed) read(std::span<const Entry>(entries_).subspan(handed));
  return {};
}

namespace {

// The run's facts, then their figures and their products' rows each in one statement over the
// run's facts (rather than a trigger program a row): the fact tables' insert triggers for those
// leave them to the run while it holds a `RunKeepsRowWork`. The till's products' rows are left to
// their own build, which follows the facts' (`kTillFactProductsBuild`): keyed by product, a run's
// rows land on a page each, and written with the facts they were most of the log a period's
// summary waits on while the facts are made.
StoreResult<void> run_facts_with_rows(Connection& c, SaleFactTable table, std::int64_t from, std::int64_t to) {
  {
    const RunKeepsRowWork in_run;
    if (auto r = run_fact_build(c, fact_table(table), from, to); !r) return r;
  }
  static const std::array<std::array<std::string, 2>, 3> after = [] {
    std::array<std::array<std::string, 2>, 3> sql;
    for (const SaleFactTable t : {SaleFactTable::till, SaleFactTable::webshop, SaleFactTable::invoice}) {
      sql[static_cast<std::size_t>(t)] = {sale_figures_of_run_sql(t),
                                          t == SaleFactTable::till ? std::string() : sale_fact_products_of_run_sql(t)};
    }
    return sql;
  }();
  for (const std::string& sql : after[static_cast<std::size_t>(table)]) {
    if (sql.empty()) continue;
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace

StoreResult<void> run_till_facts_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_facts_with_rows(c, SaleFactTable::till, from, to);
}
StoreResult<void> run_order_facts_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_facts_with_rows(c, SaleFactTable::webshop, from, to);
}
StoreResult<void> run_invoice_facts_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_facts_with_rows(c, SaleFactTable::invoice, from, to);
}

namespace {

// The name of the till documents' index of (business, the JSON member `key`) in exactly that
// shape, when it is made; none while the background has not made it (or holds another shape).
StoreResult<std::optional<std::string>> till_key_index(Connection& c, std::string_view key) {
  auto st = c.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'cloud_transactions' AND "
      "substr(sql, instr(sql, ' ON ')) = ?1 LIMIT 1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({fmt::format(" ON \"cloud_transactions\"(business_id, json_extract(data, '{}'))", key)});
      !b) {
    return std::unexpected(b.error());
  }
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  auto name = st->text(0);
  if (!name) return std::unexpected(name.error());
  return std::optional<std::string>(std::move(*name));
}

// The `created_at` texts a document of an instant in `range` can hold, as [low, high): a text
// that parses as a time begins with its local day (trimmed), which lies within a day of the
// instant's own day, as offsets are under a day. None when a side is open or out of the years
// such a text writes.
std::optional<std::pair<std::string, std::string>> created_texts_of(const InstantRange& range) {
  using namespace std::chrono;
  if (!range.first || !range.last) return std::nullopt;
  const MicroTime earliest{sys_days{year{1} / 1 / 1}}, latest{sys_days{year{9999} / 12 / 1}};
  if (*range.first < earliest || *range.last > latest || !(*range.first < *range.last)) return std::nullopt;
  const year_month_day low{floor<days>(*range.first) - days{1}};
  const year_month_day high{floor<days>(*range.last - microseconds{1}) + days{2}};
  return std::pair{day_text(low), day_text(high)};
}

}  // namespace

StoreResult<FactRowsSource> fact_rows_source(Connection& c, SaleFactTable table, int first_param,
                                             const FactDocsFilter& docs) {
  const FactTable& t = fact_table(table);
  if (docs.docs_after > 0 && table != SaleFactTable::till) {
    return std::unexpected(store_error("only the till's facts are read past a document"));
  }
  auto state = kept_build_state(c, t.name);
  if (!state) return std::unexpected(state.error());
  if (docs.products && table == SaleFactTable::till) {
    // The till's products' rows are made after its facts: past their build's mark the facts are
    // worked out from the documents, as past the facts' own.
    auto products = kept_rows_state(c, kTillFactProductsBuild);
    if (!products) return std::unexpected(products.error());
    if (!products->whole && (state->whole || products->mark < state->mark)) state = products;
  }
  FactRowsSource src;
  // The kept rows past `docs_after` (parameter `at`), by the facts' index by document: a few runs'
  // worth behind the builds' marks, where the facts' key would walk all of the period's.
  const auto kept_after = [&](int at) {
    return fmt::format("SELECT business_id, at, doc, id, facts, owed, day FROM {0} INDEXED BY {0}_doc WHERE doc > ?{1}",
                       t.name, at);
  };
  if (state->whole) {
    if (docs.docs_after <= 0) {
      src.rows = std::string(t.name);
      src.mark_test = "1";
      return src;
    }
    // In the key's order as the readers of a table not whole ask for it.
    src.whole = false;
    src.params.push_back(docs.docs_after);
    src.rows = "(" + kept_after(first_param) + ")";
    src.mark_test = fmt::format("doc > ?{}", first_param);
    return src;
  }
  src.whole = false;
  src.params.push_back(state->mark);
  // The till's documents the read can keep a row of, by the documents' index: the facts' instant
  // is their `created_at` read as a time (a text that begins with no digit, such as one with
  // white space before it, is always taken), the owed amount is only kept for a balance above
  // half a cent (the same test as the facts'). Each part of the union is one range of its index,
  // and the parts never meet.
  std::string picked;
  if (table == SaleFactTable::till && !docs.business_id.empty()) {
    const int next = first_param + 1;
    if (docs.instants) {
      if (const auto texts = created_texts_of(*docs.instants)) {
        auto index = till_key_index(c, "$.created_at");
        if (!index) return std::unexpected(index.error());
        // A period that holds every text the business's documents begin with a day in (a year of
        // a year's history) is read without: the index would only add a look-up per document.
        auto covered = !*index ? StoreResult<std::int64_t>(1) : c.query_int(fmt::format(
            "SELECT coalesce((SELECT x >= ?2 FROM (SELECT json_extract(data, '$.created_at') AS x FROM cloud_transactions "
            "INDEXED BY {0} WHERE business_id = ?1 AND json_extract(data, '$.created_at') >= '0' AND json_extract(data, "
            "'$.created_at') < ':' ORDER BY 1 LIMIT 1)) AND (SELECT x < ?3 FROM (SELECT json_extract(data, "
            "'$.created_at') AS x FROM cloud_transactions INDEXED BY {0} WHERE business_id = ?1 AND json_extract(data, "
            "'$.created_at') >= '0' AND json_extract(data, '$.created_at') < ':' ORDER BY 1 DESC LIMIT 1)), 1)",
            sql_identifier(**index)), {std::string(docs.business_id), texts->first, texts->second});
        if (!covered) return std::unexpected(covered.error());
        if (*covered == 0) {
          const std::string from =
              fmt::format("SELECT rowid FROM cloud_transactions INDEXED BY {} WHERE business_id = ?1 AND ",
                          sql_identifier(**index));
          constexpr std::string_view kAt = "json_extract(data, '$.created_at')";
          picked = fmt::format(
              " AND m.rowid IN ({0}{1} >= ?{2} AND {1} < ?{3} UNION ALL {0}{1} < '0' UNION ALL {0}{1} >= ':')", from,
              kAt, next, next + 1);
          src.params.push_back(texts->first);
          src.params.push_back(texts->second);
        }
      }
    } else if (docs.owed) {
      auto index = till_key_index(c, "$.balance_due");
      if (!index) return std::unexpected(index.error());
      // Before its index is made, the same test on each document: one value looked up, where its
      // facts would be worked out whole.
      picked = *index ? fmt::format(
                            " AND m.rowid IN (SELECT rowid FROM cloud_transactions INDEXED BY {} WHERE business_id = ?1 "
                            "AND json_extract(data, '$.balance_due') > 0.005)",
                            sql_identifier(**index))
                      : std::string(" AND json_extract(m.data, '$.balance_due') > 0.005");
    }
  }
  // Materialized, so each document's facts are made once however often the read names them.
  src.with = fmt::format(
      "WITH made_facts_docs AS MATERIALIZED (SELECT m.rowid AS doc, coalesce(m.business_id, '') AS business, m.id "
      "AS id, {2} AS f FROM {1} m WHERE m.rowid > ?{3} AND coalesce(m.business_id, '') = ?1{5}), "
      "made_facts(business_id, at, doc, id, facts, owed, day) AS (SELECT {4} FROM made_facts_docs) ",
      t.name, t.mirror, t.made_of("m"), first_param, fact_columns_of("business", "doc", "id", "f", true), picked);
  if (docs.docs_after > 0) {
    // Past the mark every document is worked out, and `docs_after` lies behind it.
    const int after = first_param + static_cast<int>(src.params.size());
    src.params.push_back(docs.docs_after);
    src.rows = fmt::format("({} AND doc <= ?{} UNION ALL SELECT business_id, at, doc, id, facts, owed, day FROM made_facts)",
                           kept_after(after), first_param);
    src.mark_test = fmt::format("doc <= ?{} AND doc > ?{}", first_param, after);
    return src;
  }
  src.rows = fmt::format(
      "(SELECT business_id, at, doc, id, facts, owed, day FROM {0} WHERE doc <= ?{1} UNION ALL "
      "SELECT business_id, at, doc, id, facts, owed, day FROM made_facts)",
      t.name, first_param);
  src.mark_test = fmt::format("doc <= ?{}", first_param);
  return src;
}

namespace {

SqlParams fact_params(SqlParams own, const FactRowsSource& src) {
  own.insert(own.end(), src.params.begin(), src.params.end());
  return own;
}

// The rows of a whole table come in its key's order (business, instant, document); the
// documents worked out meanwhile are put in the same order.
std::string fact_rows_order(const FactRowsSource& src) { return src.whole ? "" : " ORDER BY at, doc"; }

}  // namespace

std::string kept_fact_id_sql(std::string_view row) {
  const std::string dot = row.empty() ? std::string() : std::string(row) + ".";
  return fmt::format("coalesce(pos_unpacked_ids({0}id), sale_fact_id({0}facts))", dot);
}

StoreResult<bool> sale_facts_whole(Connection& c, SaleFactTable table) {
  auto state = kept_build_state(c, fact_table(table).name);
  if (!state) return std::unexpected(state.error());
  return state->whole;
}

StoreResult<KeptFacts> read_sale_facts_in_runs(Connection& c, SaleFactTable table, std::string_view business_id,
                                               const InstantRange& range, std::size_t run,
                                               const std::function<void(std::span<const KeptFacts::Entry>)>& read) {
  const auto [first, last, before] = instant_bounds(range);
  auto src = fact_rows_source(c, table, 4, {business_id, range});
  if (!src) return std::unexpected(src.error());
  auto st = c.prepare(fmt::format("{}SELECT id, facts FROM {} WHERE business_id = ?1 AND at >= ?2 AND at {} ?3{}",
                                  src->with, src->rows, before, fact_rows_order(*src)));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(fact_params({std::string(business_id), first, last}, *src)); !b) {
    return std::unexpected(b.error());
  }
  KeptFacts out;
  out.take_missing_ids_from_facts();
  if (auto r = out.read_all_in_runs(*st, std::max<std::size_t>(run, 1), read); !r) return std::unexpected(r.error());
  return out;
}

StoreResult<KeptFacts> read_sale_facts(Connection& c, SaleFactTable table, std::string_view business_id,
                                       const InstantRange& range, bool by_id) {
  const auto [first, last, before] = instant_bounds(range);
  auto src = fact_rows_source(c, table, 4, {business_id, range});
  if (!src) return std::unexpected(src.error());
  return read_facts(c,
                    fmt::format("{}SELECT id, facts FROM {} WHERE business_id = ?1 AND at >= ?2 AND at {} ?3{}",
                                src->with, src->rows, before, fact_rows_order(*src)),
                    fact_params({std::string(business_id), first, last}, *src), by_id);
}

StoreResult<KeptFacts> read_invoice_facts(Connection& c, std::string_view business_id, const InstantRange& range,
                                          std::string_view first_day, std::string_view last_day, bool by_id) {
  const auto [first, last, before] = instant_bounds(range);
  auto src = fact_rows_source(c, SaleFactTable::invoice, 4);
  if (!src) return std::unexpected(src.error());
  // One read per index: SQLite would walk all the business's invoices for the two sides ORed.
  KeptFacts out;
  out.take_missing_ids_from_facts();
  for (const auto& [sql, params] :
       {std::pair<std::string, SqlParams>{
            fmt::format("{}SELECT id, facts FROM {} WHERE business_id = ?1 AND at >= ?2 AND at {} ?3{}", src->with,
                        src->rows, before, fact_rows_order(*src)),
            fact_params({std::string(business_id), first, last}, *src)},
        std::pair<std::string, SqlParams>{
            fmt::format("{}SELECT id, facts FROM {} WHERE business_id = ?1 AND day BETWEEN ?2 AND ?3{}", src->with,
                        src->rows, src->whole ? "" : " ORDER BY day, at, doc"),
            fact_params({std::string(business_id), std::string(first_day), std::string(last_day)}, *src)}}) {
    auto st = c.prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
    if (auto r = out.read_all(*st, by_id); !r) return std::unexpected(r.error());
  }
  return out;
}

StoreResult<std::vector<double>> read_owed_amounts(Connection& c, SaleFactTable table, std::string_view business_id) {
  auto src = fact_rows_source(c, table, 2, {business_id, std::nullopt, true});
  if (!src) return std::unexpected(src.error());
  auto st = c.prepare(fmt::format("{}SELECT owed FROM {} WHERE business_id = ?1 AND owed IS NOT NULL ORDER BY id",
                                  src->with, src->rows));
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(fact_params({std::string(business_id)}, *src)); !b) return std::unexpected(b.error());
  return collect_rows<double>(*st, [](const Stmt& row) { return row.real(0); });
}

}  // namespace pos
