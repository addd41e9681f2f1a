/*
 * Ties each table with paid figures to its payment table through a fixed registry, and keeps a
 * queue of row ids as keys in the meta table. A pulled page must pass through
 * queue_pulled_paid_figures before it is stored, because changes are found by comparing the page
 * with the documents still in the database. Reading the queue removes nothing: an id stays until
 * it is cleared. The outbox is read separately, to tell which rows have a payment still waiting.
 * No figure is worked out here.
 */
#include "core/store/paid_figures.hpp"

#include <algorithm>
#include <map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

// Built once and never changed, so the entry pointers and the span handed out below stay valid
// while the program runs.
const std::vector<PaidFiguresTable>& paid_figures_registry() {
  static const std::vector<PaidFiguresTable> tables = {
      {"cloud_supplier_bills", "cloud_supplier_bill_payments", {"bill_id"}, {"amount_paid", "balance_due", "payment_status"}},
      // A moved payment names the invoice it left as well as the one it counts for now.
      {"cloud_invoices",
       "cloud_invoice_payments",
       {"invoice_id", "moved_from_invoice_id"},
       {"amount_paid", "balance_due", "payment_status", "status"}},
  };
  return tables;
}

// The closing colon keeps one table's keys apart from those of a table whose name merely begins
// the same.
std::string paid_figures_prefix(const PaidFiguresTable& entry) { return fmt::format("refigure:{}:", entry.table); }

}  // namespace

std::span<const PaidFiguresTable> paid_figures_tables() { return paid_figures_registry(); }

const PaidFiguresTable* paid_figures_of(std::string_view table) {
  for (const auto& entry : paid_figures_registry()) {
    if (entry.table == table) return &entry;
  }
  return nullptr;
}

const PaidFiguresTable* paid_figures_paid_by(std::string_view table) {
  for (const auto& entry : paid_figures_registry()) {
    if (entry.payments == table) return &entry;
  }
  return nullptr;
}

// Runs one query per link and merges the ids in a set, so a moved payment holds back both invoices
// and an id found twice counts once.
StoreResult<std::set<std::string>> rows_awaiting_payments(Connection& c, const PaidFiguresTable& entry) {
  std::set<std::string> out;
  for (const auto link : entry.links) {
    // The table and key names are the registry's own constants.
    // A payment the cloud refused on its condition waits for nothing: it is never sent as it was
    // made (a move or reversal another till's came before), so its row counts for no figure.
    auto ids = c.query_texts(fmt::format("SELECT DISTINCT json_extract(data, '$.{}') FROM outbox WHERE table_name = ?1 "
                                         "AND status IN ('pending', 'failed') AND json_extract(data, '$.{}') IS NOT NULL "
                                         "AND NOT EXISTS (SELECT 1 FROM outbox_conditions k WHERE k.entry_id = outbox.id "
                                         "AND k.refused = 1)",
                                         link, link),
                             {std::string(entry.payments)});
    if (!ids) return std::unexpected(ids.error());
    out.insert(ids->begin(), ids->end());
  }
  return out;
}

std::vector<std::string> rows_named_by_payment(const PaidFiguresTable& entry, const Json& payment) {
  std::vector<std::string> out;
  for (const auto link : entry.links) {
    // A link that is missing or empty names no row; most payments were never moved and give one
    // id.
    if (auto id = json_string(payment, link); id && !id->empty()) out.push_back(std::move(*id));
  }
  return out;
}

StoreResult<void> queue_paid_figures(Connection& c, const PaidFiguresTable& entry, const std::vector<std::string>& ids) {
  const std::string prefix = paid_figures_prefix(entry);
  for (const auto& id : ids) {
    // Queuing an id again leaves the one key it has, so overlapping pages need no check first.
    auto r = c.execute("INSERT INTO meta (key, value) VALUES (?1, '') ON CONFLICT (key) DO NOTHING", {prefix + id});
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

StoreResult<std::vector<std::string>> queued_paid_figures(Connection& c, const PaidFiguresTable& entry,
                                                          std::size_t limit) {
  const std::string prefix = paid_figures_prefix(entry);
  auto entries = meta_with_prefix(c, prefix, static_cast<std::int64_t>(limit));
  if (!entries) return std::unexpected(entries.error());
  std::vector<std::string> ids;
  ids.reserve(entries->size());
  // The id is what follows the prefix: "refigure:cloud_invoices:i7" gives "i7".
  for (const auto& queued : *entries) ids.push_back(queued.key.substr(prefix.size()));
  return ids;
}

StoreResult<void> clear_queued_paid_figures(Connection& c, const PaidFiguresTable& entry, std::string_view id) {
  return meta_delete(c, paid_figures_prefix(entry) + std::string(id));
}

StoreResult<void> queue_pulled_paid_figures(Connection& c, std::string_view table, const std::vector<std::string>& ids,
                                            const std::vector<const Json*>& docs) {
  const PaidFiguresTable* kept = paid_figures_of(table);
  const PaidFiguresTable* paid = kept ? nullptr : paid_figures_paid_by(table);
  // Leaving here for unregistered tables also means the name put into the SQL below equals a
  // registry name.
  if ((!kept && !paid) || ids.empty()) return {};
  // What the page's rows are stored as now, in one look.
  std::map<std::string, std::string, std::less<>> stored;
  {
    // The ids travel as one JSON array, so the statement has a single parameter however long the
    // page is.
    auto st = c.prepare(fmt::format("SELECT id, data FROM \"{}\" WHERE id IN (SELECT value FROM json_each(?1))", table));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all({dump_json(Json(ids))}); !b) return std::unexpected(b.error());
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto id = st->text(0);
      auto data = st->text(1);
      if (!id || !data) return std::unexpected(!id ? id.error() : data.error());
      stored.emplace(std::move(*id), std::move(*data));
    }
  }
  std::vector<std::string> queued;
  for (std::size_t i = 0; i < ids.size() && i < docs.size(); ++i) {
    const auto before = stored.find(ids[i]);
    // Compared as text, so a document that only serialises differently is queued too, which costs
    // one needless recalculation. A row not stored yet has nothing to match and goes on.
    if (before != stored.end() && before->second == dump_json(*docs[i])) continue;
    if (kept) {
      queued.push_back(ids[i]);
      continue;
    }
    for (auto& id : rows_named_by_payment(*paid, *docs[i])) queued.push_back(std::move(id));
    // The old document may name a row the new one no longer does. If a payment stored for A
    // arrives for B with A as the invoice it left, the list becomes B, A, A.
    if (before != stored.end()) {
      if (auto old = parse_json(before->second)) {
        for (auto& id : rows_named_by_payment(*paid, *old)) queued.push_back(std::move(id));
      }
    }
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first: B, A, A becomes
  // A, B.
  std::sort(queued.begin(), queued.end());
  queued.erase(std::unique(queued.begin(), queued.end()), queued.end());
  return queue_paid_figures(c, kept ? *kept : *paid, queued);
}

}  // namespace pos
