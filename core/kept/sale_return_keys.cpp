#include "core/kept/sale_return_keys.hpp"

#include <span>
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

}  // namespace

StoreResult<void> create_sale_return_keys(Connection& c) {
  // A store that has the index the keys replace (a release since it was made) holds them there
  // already: read off it, the keys are whole at once. Made in the background instead, each commit
  // meanwhile would test every sale's facts past the keys' mark on its document (a second at
  // 300,000 sales).
  static const std::string read_off = fmt::format(
      "INSERT OR IGNORE INTO {} (business_id, sale, doc) SELECT t.business_id, {}, t.rowid FROM {};", kSaleReturnKeys,
      key_of("t."), keyed_documents_off_index_sql("cloud_transactions", kSaleReturnsIndexBefore, key_of("t.")));
  return open_kept_keys_rows(c, kSaleReturnKeys, kSaleReturnKeysBuild, std::span(&kSaleReturnsIndexBefore, 1),
                             read_off);
}

StoreResult<void> run_sale_return_keys_build(Connection& c, std::int64_t from, std::int64_t to) {
  // What a trigger kept already is written again the same. Only the returns name a sale: the
  // others are passed over without SQLite's reading of each (most of the build's time).
  auto r = c.execute(fmt::format("INSERT OR IGNORE INTO {} (business_id, sale, doc) SELECT business_id, {}, rowid FROM "
                               "cloud_transactions WHERE rowid > ?1 AND rowid <= ?2 AND "
                               "pos_json_may_name(data, 'invoice_id') AND {}",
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
