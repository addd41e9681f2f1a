#include "core/kept/text_suffixes.hpp"

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"

namespace pos {
namespace {

// The till sales' search index: a trigram index of each sale's number and customer name (the
// texts the sales list searches), kept in step with cloud_transactions by triggers as the
// products' index is. A search of three or more characters takes its candidates from here and
// tests its LIKE on those alone, instead of on every sale's document.
constexpr std::string_view kTransactionSearchEntry =
    "INSERT INTO transaction_search(rowid, transaction_number, customer_name) SELECT new.rowid, "
    "json_extract(new.data, '$.transaction_number'), json_extract(new.data, '$.customer_name') "
    "WHERE json_valid(new.data);";

}  // namespace

StoreResult<void> create_transaction_search(Connection& c) {
  auto had = c.query_int("SELECT count(*) FROM sqlite_master WHERE name = 'transaction_search'");
  if (!had) return std::unexpected(had.error());
  const std::string batch = fmt::format(
      "CREATE VIRTUAL TABLE IF NOT EXISTS transaction_search USING fts5(transaction_number, customer_name, "
      "tokenize = 'trigram');"
      "CREATE TRIGGER IF NOT EXISTS transaction_search_insert AFTER INSERT ON cloud_transactions BEGIN {0} END;"
      "CREATE TRIGGER IF NOT EXISTS transaction_search_delete AFTER DELETE ON cloud_transactions BEGIN "
      "DELETE FROM transaction_search WHERE rowid = old.rowid; END;"
      "CREATE TRIGGER IF NOT EXISTS transaction_search_update AFTER UPDATE ON cloud_transactions BEGIN "
      "DELETE FROM transaction_search WHERE rowid = old.rowid; {0} END;",
      kTransactionSearchEntry);
  if (*had > 0) return c.execute_batch(batch);
  // A store made before the index: the sales it already holds are indexed in the background, the
  // index and its build begun together.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch(batch); !r) return r;
  if (auto r = start_kept_build(c, kTransactionSearchBuild); !r) return r;
  return tx->commit();
}

StoreResult<void> run_transaction_search_build(Connection& c, std::int64_t from, std::int64_t to) {
  // Deleted first, so a sale its trigger indexed already is indexed once.
  for (const std::string_view sql :
       {std::string_view("DELETE FROM transaction_search WHERE rowid > ?1 AND rowid <= ?2"),
        std::string_view("INSERT INTO transaction_search(rowid, transaction_number, customer_name) SELECT rowid, "
                         "json_extract(data, '$.transaction_number'), json_extract(data, '$.customer_name') FROM "
                         "cloud_transactions WHERE rowid > ?1 AND rowid <= ?2 AND json_valid(data)")}) {
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace pos
