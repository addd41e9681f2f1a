#include "core/kept/kept_keys.hpp"

#include <cstdint>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_engine.hpp"
#include "core/kept/kept_rows.hpp"

namespace pos {
namespace {

// How many of the indexes the keys replace the store holds.
StoreResult<std::int64_t> replaced_indexes_held(Connection& c, const std::vector<std::string>& indexes) {
  return c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN (SELECT value FROM json_each(?1))",
      {nlohmann::json(indexes).dump()});
}

}  // namespace

StoreResult<void> open_kept_keys(Connection& c, const KeptKeys& keys) {
  std::vector<std::string> objects = keys.tables;
  objects.insert(objects.end(), keys.triggers.begin(), keys.triggers.end());
  auto present = kept_objects_present(c, objects);
  if (!present) return std::unexpected(present.error());
  const bool read_off = !keys.read_off_indexes.empty();
  // Indexes the keys are read off go at the open: one left beside whole keys would be written with
  // every document and read by nothing. The others stay for the build.
  std::int64_t held = 0;
  if (read_off) {
    auto count = replaced_indexes_held(c, keys.indexes);
    if (!count) return std::unexpected(count.error());
    held = *count;
  }
  // A store of this form is not written at all: one opened over a read-only file must open.
  if (*present && held == 0) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (!*present) {
    // Made again from nothing, a part missing: the tables hold only the rows that name something.
    for (const std::string& batch :
         {drop_kept_objects_sql(keys.triggers, keys.tables), keys.schema, keys.trigger_schema}) {
      if (auto r = c.execute_batch(batch); !r) return r;
    }
    if (read_off && held == static_cast<std::int64_t>(keys.indexes.size())) {
      // The indexes hold every key already: read off them, the keys are whole at once, and no
      // reader walks the documents past a mark meanwhile.
      if (auto r = c.execute_batch(keys.read_off_indexes); !r) return r;
      if (auto r = c.execute("INSERT OR REPLACE INTO kept_builds (name, mark, whole) VALUES (?1, 0, 1)",
                             {std::string(keys.build)});
          !r) {
        return std::unexpected(r.error());
      }
    } else if (auto r = start_kept_build(c, keys.build); !r) {
      return r;
    }
  }
  if (!read_off) {
    // Over no documents the build is whole at once, and the indexes have served.
    auto state = kept_build_state(c, keys.build);
    if (!state) return std::unexpected(state.error());
    if (!state->whole) return tx->commit();
  }
  if (auto r = c.execute_batch(drop_replaced_indexes_sql(keys)); !r) return r;
  return tx->commit();
}

StoreResult<void> open_kept_keys_rows(Connection& c, std::string_view figure, std::string_view build,
                                      std::span<const std::string_view> indexes, std::string_view read_off) {
  const std::vector<std::string> names(indexes.begin(), indexes.end());
  auto held = replaced_indexes_held(c, names);
  if (!held) return std::unexpected(held.error());
  if (*held == 0) return kept::open_rows(c, figure);
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = kept::open_rows(c, figure); !r) return r;
  // The indexes hold every key: read off them, no reader walks the documents past a mark meanwhile.
  auto state = kept_build_state(c, build);
  if (!state) return std::unexpected(state.error());
  if (*held == static_cast<std::int64_t>(names.size()) && !state->whole) {
    if (auto r = c.execute_batch(read_off); !r) return r;
    if (auto r = c.execute("INSERT OR REPLACE INTO kept_builds (name, mark, whole) VALUES (?1, 0, 1)",
                           {std::string(build)});
        !r) {
      return std::unexpected(r.error());
    }
  }
  // Left beside the keys, they would be written with every document and read by nothing.
  std::string drop;
  for (const auto& name : names) drop += fmt::format("DROP INDEX IF EXISTS {};", name);
  if (auto r = c.execute_batch(drop); !r) return r;
  return tx->commit();
}

std::string drop_replaced_indexes_sql(const KeptKeys& keys) {
  std::string sql;
  for (const auto& name : keys.indexes) sql += fmt::format("DROP INDEX IF EXISTS {};", name);
  return sql;
}

std::string keyed_documents_off_index_sql(std::string_view source, std::string_view index, std::string_view key) {
  return fmt::format(
      "(SELECT DISTINCT business_id FROM {0} INDEXED BY {1} WHERE business_id IS NOT NULL) AS b JOIN {0} AS t "
      "INDEXED BY {1} ON t.business_id = b.business_id AND {2} >= -9e999",
      source, index, key);
}

}  // namespace pos
