#pragma once
// A store as the previous release left it (the release before the kept figures of core/kept/):
// that program's schema, as it made a new store, and documents in the forms its till wrote, with
// none of today's indexes, kept tables, triggers or version rows. The schema and the documents are
// in tests/fixtures/previous_release/ (its README says how they were taken). Shared by the tests
// and the benchmarks of a first start after an upgrade; header-only, so a benchmark build without
// the test programs has it too.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/store/sqlite_setup.hpp"
#include "core/store/store.hpp"

#ifndef RADIDEV_PREVIOUS_RELEASE_DIR
#error "RADIDEV_PREVIOUS_RELEASE_DIR names tests/fixtures/previous_release"
#endif

namespace pos::previous_release {

// What a shop of the previous release holds: `products` products (each with one batch at the shop's
// one location), `sales` one-line till sales spread over 2025, each of one of the products and,
// with `movements`, with the stock movement its commit wrote. Business "b1", kept on this computer
// by its local owner "owner" (no sign-in needed), as pushed (the outbox and the jobs empty).
struct PreviousShop {
  int sales = 0;
  int products = 1;
  bool movements = false;
};

inline std::string fixture_text(std::string_view name) {
  std::ifstream in(std::filesystem::path(RADIDEV_PREVIOUS_RELEASE_DIR) / name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::string sale_time(std::int64_t n, std::int64_t of) {
  // Over the year 2025: its seconds shared out evenly among the sales.
  const std::int64_t second = of > 0 ? n * (365LL * 86400) / of : 0;
  const std::int64_t day = second / 86400, in_day = second % 86400;
  // Day of the year to month and day (2025 is no leap year).
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  std::int64_t d = day;
  while (month < 11 && d >= kMonthDays[month]) d -= kMonthDays[month++];
  return fmt::format("2025-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", month + 1, d + 1, in_day / 3600,
                     in_day / 60 % 60, in_day % 60, (n * 7919) % 1000000);
}

// An id in the form the till made them (a version-4 UUID), fixed by `kind` and `n`.
inline std::string made_id(unsigned kind, std::int64_t n) {
  return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", 0x5a1e0000u + kind, static_cast<unsigned>(n >> 48) & 0xffff,
                     static_cast<unsigned>(n >> 36) & 0xfff, static_cast<unsigned>(n >> 24) & 0xfff,
                     static_cast<std::uint64_t>(n) & 0xffffffffffffULL);
}

// The previous release's schema, made on `c` (a connection of `open_database`, whose tokenizers
// its search tables name).
inline StoreResult<void> make_previous_schema(Connection& c) {
  const std::string schema = fixture_text("schema.sql");
  if (schema.empty()) {
    return std::unexpected(StoreError{StoreError::Kind::Sqlite, "the previous release's schema is missing", SQLITE_ERROR});
  }
  return c.execute_batch(schema);
}

inline StoreResult<void> put_document(Connection& c, std::string_view table, const std::string& id,
                                      const std::string& updated, const nlohmann::json& doc) {
  auto r = c.execute(fmt::format("INSERT INTO \"{}\" (id, business_id, updated_at, data) VALUES (?1, 'b1', ?2, ?3)", table),
                     {id, updated.empty() ? SqlValue() : SqlValue(updated), doc.dump()});
  if (!r) return std::unexpected(r.error());
  return {};
}

// The shop's rows beside its sales, in the forms the previous release's pull and setup wrote them.
inline StoreResult<void> put_shop(Connection& c, const PreviousShop& shop) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"business_id", "b1"},
                                   {"local_owner", R"({"id":"owner"})"},
                                   {"device_id", "5a1e0d00-0000-4000-8000-000000000001"},
                                   {"counter:b1:P:T1", std::to_string(shop.sales)}}) {
    if (auto r = c.execute("INSERT INTO meta (key, value) VALUES (?1, ?2)", {key, value}); !r) {
      return std::unexpected(r.error());
    }
  }
  using nlohmann::json;
  for (const auto& [table, doc] :
       {std::pair<std::string_view, json>{"businesses",
                                          {{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}, {"owner_id", "owner"}}},
        {"business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}},
        {"cloud_settings",
         {{"id", "s1"}, {"business_id", "b1"}, {"key", "register_settings"}, {"value", {{"require_open_register", false}}}}},
        {"cloud_inventory_locations", {{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}}}) {
    if (auto r = put_document(c, table, doc["id"].get<std::string>(), "", doc); !r) return r;
  }
  for (int i = 0; i < shop.products; ++i) {
    const auto id = "p" + std::to_string(i);
    if (auto r = put_document(c, "cloud_products", id, "",
                              {{"id", id}, {"business_id", "b1"}, {"name", "Item " + id}, {"price", 10},
                               {"stock", 1000000}, {"track_stock", true}});
        !r) {
      return r;
    }
    if (auto r = put_document(c, "cloud_product_inventory", "bt" + id, "",
                              {{"id", "bt" + id}, {"business_id", "b1"}, {"product_id", id}, {"location_id", "loc"},
                               {"quantity", 1000000}, {"status", "active"}, {"created_at", "2024-01-01"}});
        !r) {
      return r;
    }
  }
  return {};
}

// The till's sales (and their movements) as its commit wrote them: the fixture's documents, taken
// from that program's commit, with each sale's own id, number, time and product.
inline StoreResult<void> put_sales(Connection& c, const PreviousShop& shop) {
  nlohmann::json sale = nlohmann::json::parse(fixture_text("till_sale.json"), nullptr, false);
  nlohmann::json movement = nlohmann::json::parse(fixture_text("sale_movement.json"), nullptr, false);
  if (sale.is_discarded() || movement.is_discarded()) {
    return std::unexpected(StoreError{StoreError::Kind::Sqlite, "the previous release's documents are missing", SQLITE_ERROR});
  }
  const int products = std::max(shop.products, 1);
  for (int i = 0; i < shop.sales; ++i) {
    const std::string id = made_id(1, i), at = sale_time(i, shop.sales);
    const std::string number = fmt::format("P-T1-{:04}", i + 1);
    const std::string product = "p" + std::to_string((static_cast<std::int64_t>(i) * 7919) % products);
    sale["id"] = id;
    sale["created_at"] = sale["updated_at"] = sale["payments"][0]["paid_at"] = at;
    sale["transaction_number"] = number;
    sale["items"][0]["productId"] = product;
    sale["items"][0]["name"] = "Item " + product;
    if (auto r = put_document(c, "cloud_transactions", id, at, sale); !r) return r;
    if (!shop.movements) continue;
    const std::string moved = made_id(2, i);
    // Each product's stock as its sales took it, one at a time from a million.
    const double before = 1000000.0 - static_cast<double>(i / products);
    movement["id"] = moved;
    movement["created_at"] = movement["updated_at"] = at;
    movement["product_id"] = product;
    movement["batch_changes"][0]["inventory_item_id"] = "bt" + product;
    movement["previous_stock"] = movement["quantity_before"] = before;
    movement["new_stock"] = movement["quantity_after"] = before - 1;
    movement["reason"] = "Retail POS sale: " + number;
    movement["reference"] = number;
    movement["reference_id"] = id;
    if (auto r = put_document(c, "cloud_stock_adjustments", moved, at, movement); !r) return r;
  }
  return {};
}

// Writes `body` into a new store file at `file` in the previous release's schema, then leaves it in
// that program's journal mode. Written unsynced in one transaction: a store that is cut off is
// made again.
template <typename Fill>
StoreResult<void> make_previous_file(const std::filesystem::path& file, Fill&& body) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
  std::filesystem::create_directories(file.parent_path(), ec);
  auto db = open_database(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(db.error());
  Connection c(*db);
  if (auto r = c.execute_batch("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -262144;"
                               "PRAGMA foreign_keys = ON; BEGIN;");
      !r) {
    return r;
  }
  if (auto r = make_previous_schema(c); !r) return r;
  if (auto r = body(c); !r) return r;
  if (auto r = c.execute_batch("COMMIT; PRAGMA journal_mode = WAL;"); !r) return r;
  return {};
}

// `dir`/pos.sqlite as a shop of the previous release holding `shop`.
inline StoreResult<void> make_previous_store(const std::filesystem::path& dir, const PreviousShop& shop) {
  return make_previous_file(dir / kStoreFileName, [&](Connection& c) -> StoreResult<void> {
    if (auto r = put_shop(c, shop); !r) return r;
    return put_sales(c, shop);
  });
}

// `dir`/pos.sqlite in the previous release's form holding the documents of the store at `from` (a
// store of today's program): every row of each table both schemas have, in the columns both have,
// written through the previous schema's own triggers as its program would have written them (its
// search tables are theirs alone). What only today's store keeps (its kept tables, its version rows
// in meta) stays behind.
inline StoreResult<void> make_previous_copy(const std::filesystem::path& from, const std::filesystem::path& dir) {
  return make_previous_file(dir / kStoreFileName, [&](Connection& c) -> StoreResult<void> {
    if (auto r = c.execute("ATTACH DATABASE ?1 AS today", {from.string()}); !r) return std::unexpected(r.error());
    auto tables = c.query_texts(
        "SELECT m.name FROM main.sqlite_master m JOIN today.sqlite_master t ON t.name = m.name AND t.type = 'table' "
        "WHERE m.type = 'table' AND (m.name IN ('meta', 'print_jobs', 'jobs', 'till_movements', 'drawer_events') OR "
        "EXISTS (SELECT 1 FROM pragma_table_info(m.name, 'main') WHERE name = 'data')) ORDER BY m.rowid");
    if (!tables) return std::unexpected(tables.error());
    for (const auto& table : *tables) {
      auto columns = c.query_texts(
          "SELECT '\"' || m.name || '\"' FROM pragma_table_info(?1, 'main') m JOIN pragma_table_info(?1, 'today') t "
          "ON t.name = m.name ORDER BY m.cid",
          {table});
      if (!columns) return std::unexpected(columns.error());
      std::string list;
      for (const auto& col : *columns) list += (list.empty() ? "" : ", ") + col;
      // Today's version rows are what only today's program writes; the rest of meta is the shop's.
      const std::string where = table == "meta" ? " WHERE key NOT LIKE '%version%'" : "";
      if (auto r = c.execute_batch(
              fmt::format("INSERT INTO main.\"{0}\" ({1}) SELECT {1} FROM today.\"{0}\"{2};", table, list, where));
          !r) {
        return r;
      }
    }
    if (auto r = c.execute_batch("COMMIT; DETACH DATABASE today; BEGIN;"); !r) return r;
    return {};
  });
}

}  // namespace pos::previous_release
