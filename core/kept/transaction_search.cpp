#include <fmt/core.h>

#include "core/kept/text_suffixes.hpp"

namespace pos {

StoreResult<void> drop_transaction_search(Connection& c) {
  auto had = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE name IN ('transaction_search', 'transaction_search_insert', "
      "'transaction_search_update', 'transaction_search_delete')");
  if (!had) return std::unexpected(had.error());
  if (*had == 0) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = c.execute_batch(
          "DROP TRIGGER IF EXISTS transaction_search_insert; DROP TRIGGER IF EXISTS transaction_search_update; "
          "DROP TRIGGER IF EXISTS transaction_search_delete; DROP TABLE IF EXISTS transaction_search; "
          "DELETE FROM kept_builds WHERE name = 'transaction_search';");
      !r) {
    return r;
  }
  return tx->commit();
}

}  // namespace pos
