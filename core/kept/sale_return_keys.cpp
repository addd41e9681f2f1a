#include "core/kept/sale_return_keys.hpp"

#include <string>

#include <fmt/core.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_keys.hpp"

namespace pos {
namespace {

std::string key_of(std::string_view row) { return fmt::format("json_extract({}data, '$.invoice_id')", row); }

// A row is kept when it has a business and names a sale: no reader asks for the others (each tests
// the business and the key for equality).
std::string kept_term(std::string_view row) {
  return fmt::format("{0}business_id IS NOT NULL AND {1} IS NOT NULL", row, key_of(row));
}

// Keyed as the readers ask, the rowid last; the key untyped, so a value compares with the
// documents' as their own values do.
std::string return_keys_schema() {
  return fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (business_id TEXT NOT NULL, sale NOT NULL, doc INTEGER NOT NULL, PRIMARY KEY "
      "(business_id, sale, doc)) WITHOUT ROWID;",
      kSaleReturnKeys);
}

// A row's key is worked out from its document alone, so a trigger and a run that both reach a row
// write the same key. An update rewrites it only when what it holds changed (a sale's payment or a
// pull writing it again leaves it).
std::string return_keys_triggers() {
  const std::string add = fmt::format("INSERT OR IGNORE INTO {} (business_id, sale, doc) VALUES (new.business_id, {}, new.rowid);",
                                      kSaleReturnKeys, key_of("new."));
  const std::string take = fmt::format("DELETE FROM {} WHERE business_id = old.business_id AND sale = {} AND doc = old.rowid;",
                                       kSaleReturnKeys, key_of("old."));
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS sale_return_keys_insert AFTER INSERT ON cloud_transactions WHEN {0} BEGIN {2} END;"
      "CREATE TRIGGER IF NOT EXISTS sale_return_keys_delete AFTER DELETE ON cloud_transactions WHEN {1} BEGIN {3} END;"
      "CREATE TRIGGER IF NOT EXISTS sale_return_keys_update AFTER UPDATE OF business_id, data ON cloud_transactions WHEN "
      "old.business_id IS NOT new.business_id OR {4} IS NOT {5} BEGIN "
      "DELETE FROM {6} WHERE {1} AND business_id = old.business_id AND sale = {4} AND doc = old.rowid; "
      "INSERT OR IGNORE INTO {6} (business_id, sale, doc) SELECT new.business_id, {5}, new.rowid WHERE {0}; END;",
      kept_term("new."), kept_term("old."), add, take, key_of("old."), key_of("new."), kSaleReturnKeys);
}

}  // namespace

StoreResult<void> create_sale_return_keys(Connection& c) {
  // A store that has the index the keys replace (a release since it was made) holds them there
  // already: read off it, the keys are whole at once. Made in the background instead, each commit
  // meanwhile would test every sale's facts past the keys' mark on its document (a second at
  // 300,000 sales).
  static const KeptKeys keys{
      .build = kSaleReturnKeysBuild,
      .tables = {std::string(kSaleReturnKeys)},
      .triggers = {"sale_return_keys_insert", "sale_return_keys_delete", "sale_return_keys_update"},
      .schema = return_keys_schema(),
      .trigger_schema = return_keys_triggers(),
      .indexes = {std::string(kSaleReturnsIndexBefore)},
      .read_off_indexes = fmt::format(
          "INSERT OR IGNORE INTO {} (business_id, sale, doc) SELECT t.business_id, {}, t.rowid FROM {};", kSaleReturnKeys,
          key_of("t."), keyed_documents_off_index_sql("cloud_transactions", kSaleReturnsIndexBefore, key_of("t."))),
  };
  return open_kept_keys(c, keys);
}

StoreResult<void> run_sale_return_keys_build(Connection& c, std::int64_t from, std::int64_t to) {
  // What a trigger kept already is written again the same.
  auto r = c.execute(fmt::format("INSERT OR IGNORE INTO {} (business_id, sale, doc) SELECT business_id, {}, rowid FROM "
                               "cloud_transactions WHERE rowid > ?1 AND rowid <= ?2 AND {}",
                               kSaleReturnKeys, key_of(""), kept_term("")),
                     {from, to});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::string sale_return_docs_sql(std::string_view business, std::string_view sale) {
  return fmt::format(
      "SELECT k.doc FROM {0} AS k WHERE k.business_id = {1} AND k.sale = {2} UNION ALL SELECT d.rowid FROM "
      "cloud_transactions AS d WHERE d.rowid > {3} AND d.business_id = {1} AND json_extract(d.data, '$.invoice_id') = {2}",
      kSaleReturnKeys, business, sale, kept_build_reach_sql(kSaleReturnKeysBuild));
}

}  // namespace pos
