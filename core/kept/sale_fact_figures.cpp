#include "core/kept/sale_fact_figures.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "core/kept/background_runs.hpp"
#include "core/kept/kept_in_place.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/store/meta.hpp"
#include "core/util/error.hpp"

namespace pos {
namespace {

constexpr std::string_view kFiguresVersion = "3";
constexpr std::string_view kFiguresVersionKey = "sale_fact_figures_version";
// The forms before: the same rows, the insert triggers writing the facts' build's too ("2"), and
// before that the ids as their texts, which read as the packed ones do ("1"). Their rows stay; the
// triggers write this form from the open on.
constexpr std::array<std::string_view, 2> kFiguresOlderForms = {"2", "1"};

struct FiguresTable {
  std::string_view name;
  std::string_view facts;
};
// Invoices keep none: the reports read them from their payments, or their few facts whole. Nor
// does the till any longer: its day figures are kept, so only a build's reads and a rare hour's
// go sale by sale, and those work the figures out of the facts they read anyway; a table of them
// cost a B-tree write more a sale and as many bytes as the sales' list rows.
constexpr std::array<FiguresTable, 1> kFiguresTables = {{
    {"webshop_order_figures", "webshop_order_facts"},
}};

// The till's table and its triggers, kept by the builds before: put away at open.
constexpr std::string_view kTillFiguresTable = "till_sale_figures";
constexpr std::array<std::string_view, 3> kTillFiguresTriggers = {
    "till_sale_facts_figures_insert", "till_sale_facts_figures_update", "till_sale_facts_figures_delete"};

// Keyed as the facts are, so a period's figures lie together and a fact's row is found from the
// fact's own key when it changes or goes (no index of the document is needed). The id, which only
// the reads give back, is kept packed (packed_ids.hpp).
std::string figures_table_schema(const FiguresTable& t) {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (business_id TEXT NOT NULL, at INTEGER NOT NULL, doc INTEGER NOT NULL, "
      "id TEXT, figures BLOB, PRIMARY KEY (business_id, at, doc)) WITHOUT ROWID;",
      t.name);
}

std::string figures_triggers(const FiguresTable& t) {
  const std::string add = fmt::format(
      "INSERT INTO {0}(business_id, at, doc, id, figures) "
      "VALUES (new.business_id, new.at, new.doc, pos_packed_ids({1}), sale_fact_figures(new.facts));",
      t.name, kept_fact_id_sql("new"));
  const std::string drop =
      fmt::format("DELETE FROM {} WHERE business_id = old.business_id AND at = old.at AND doc = old.doc;", t.name);
  // The facts' build writes its run's figures in one statement after its facts
  // (`sale_figures_of_run_sql`), so the insert trigger leaves them to it.
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_figures_insert AFTER INSERT ON {0} WHEN NOT {3} BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_figures_update AFTER UPDATE OF business_id, at, doc, id, facts ON {0} "
      "BEGIN {2}{1} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_figures_delete AFTER DELETE ON {0} BEGIN {2} END;",
      t.facts, add, drop, kRunKeepsRowWorkSql);
}

enum class FiguresKept { whole, older_form, missing };

StoreResult<FiguresKept> figures_kept(Connection& c) {
  auto version = meta_get(c, kFiguresVersionKey);
  if (!version) return std::unexpected(version.error());
  const bool older = std::find(kFiguresOlderForms.begin(), kFiguresOlderForms.end(), *version) != kFiguresOlderForms.end();
  if (*version != kFiguresVersion && !older) return FiguresKept::missing;
  auto present = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'webshop_order_figures') OR "
      "(type = 'trigger' AND name IN ('webshop_order_facts_figures_insert', 'webshop_order_facts_figures_update', "
      "'webshop_order_facts_figures_delete'))");
  if (!present) return std::unexpected(present.error());
  if (*present != 4) return FiguresKept::missing;
  return older ? FiguresKept::older_form : FiguresKept::whole;
}

std::string figures_triggers_again(const FiguresTable& t) {
  return fmt::format(
             "DROP TRIGGER IF EXISTS {0}_figures_insert; DROP TRIGGER IF EXISTS {0}_figures_update; "
             "DROP TRIGGER IF EXISTS {0}_figures_delete;",
             t.facts) +
         figures_triggers(t);
}

const FiguresTable* figures_table(SaleFactTable t) {
  switch (t) {
    case SaleFactTable::webshop: return &kFiguresTables[0];
    case SaleFactTable::till:
    case SaleFactTable::invoice: break;
  }
  return nullptr;
}

}  // namespace

KeptOlderForms sale_fact_figures_older_forms() { return {kFiguresVersionKey, kFiguresOlderForms}; }

std::string sale_figures_of_run_sql(SaleFactTable table) {
  const FiguresTable* t = figures_table(table);
  if (!t) return {};
  // As the insert trigger writes them, in the facts' order by document (their index by doc).
  return fmt::format(
      "INSERT INTO {0}(business_id, at, doc, id, figures) SELECT f.business_id, f.at, f.doc, pos_packed_ids({2}), "
      "sale_fact_figures(f.facts) FROM {1} AS f WHERE f.doc > ?1 AND f.doc <= ?2 ORDER BY f.doc",
      t->name, t->facts, kept_fact_id_sql("f"));
}

namespace {

// A store the builds before kept the till's figures in: their triggers go, so no sale writes them
// again, and the table is put away to be emptied in the background. The day and tax figures kept
// from it lose their triggers with it, and their parts make them again from the facts.
StoreResult<void> put_away_till_figures(Connection& c) {
  auto left = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = ?1) OR (type = 'trigger' AND name IN "
      "(?2, ?3, ?4))",
      {std::string(kTillFiguresTable), std::string(kTillFiguresTriggers[0]), std::string(kTillFiguresTriggers[1]),
       std::string(kTillFiguresTriggers[2])});
  if (!left) return std::unexpected(left.error());
  if (*left == 0) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  std::string sql;
  for (const std::string_view trigger : kTillFiguresTriggers) sql += fmt::format("DROP TRIGGER IF EXISTS {};", trigger);
  if (auto r = c.execute_batch(sql); !r) return r;
  if (auto r = put_away_kept_tables(c, {kTillFiguresTable}); !r) return r;
  return tx->commit();
}

}  // namespace

StoreResult<void> create_sale_fact_figures(Connection& c) {
  if (auto r = put_away_till_figures(c); !r) return r;
  auto kept = figures_kept(c);
  if (!kept) return std::unexpected(kept.error());
  if (*kept == FiguresKept::whole) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  std::string sql;
  for (const FiguresTable& t : kFiguresTables) {
    if (*kept == FiguresKept::older_form) {
      sql += figures_triggers_again(t);
      continue;
    }
    // New, or missing a trigger: made again from the kept facts, whole or not at all.
    if (auto r = put_away_kept_tables(c, {t.name}); !r) return r;
    sql += fmt::format("DROP TABLE IF EXISTS {};", t.name);
    sql += figures_table_schema(t);
    sql += figures_triggers_again(t);
    sql += fmt::format(
        "INSERT INTO {0}(business_id, at, doc, id, figures) "
        "SELECT business_id, at, doc, pos_packed_ids({2}), sale_fact_figures(facts) FROM {1};",
        t.name, t.facts, kept_fact_id_sql(""));
  }
  if (auto r = c.execute_batch(sql); !r) return r;
  if (auto r = meta_set(c, kFiguresVersionKey, kFiguresVersion); !r) return r;
  return tx->commit();
}

StoreResult<KeptFacts> read_sale_figures(Connection& c, SaleFactTable table, std::string_view business_id,
                                         const InstantRange& range, bool by_id, std::int64_t docs_after) {
  const FiguresTable* t = figures_table(table);
  if (!t && table != SaleFactTable::till) return std::unexpected(store_error("invoices keep no sale figures"));
  const auto [first, last, before] = instant_bounds(range);
  // While the facts are made in the background, the figures past the mark are worked out from
  // the documents' facts as the facts' triggers would.
  auto src = fact_rows_source(c, table, 4, {business_id, range, false, docs_after});
  if (!src) return std::unexpected(src.error());
  // The till's figures are worked out of its facts as they are read.
  const std::string rows =
      !t ? src->rows
      : src->whole
          ? std::string(t->name)
          : fmt::format("(SELECT business_id, at, doc, id, figures FROM {} WHERE {} UNION ALL SELECT "
                        "business_id, at, doc, id, sale_fact_figures(facts) FROM made_facts)",
                        t->name, src->mark_test);
  const std::string columns =
      t ? std::string("id, figures") : fmt::format("pos_packed_ids({}), sale_fact_figures(facts)", kept_fact_id_sql(""));
  auto st = c.prepare(fmt::format("{}SELECT {}, at FROM {} WHERE business_id = ?1 AND at >= ?2 AND at {} ?3{}",
                                  src->with, columns, rows, before, src->whole ? "" : " ORDER BY at, doc"));
  if (!st) return std::unexpected(st.error());
  SqlParams params{std::string(business_id), first, last};
  params.insert(params.end(), src->params.begin(), src->params.end());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  KeptFacts out;
  if (auto r = out.read_all(*st, by_id, true); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace pos
