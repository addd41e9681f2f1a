// Two plain shops that keep the most beside their documents for what they hold, built with the
// till's own store functions, and what their store's bytes go to: per table and index (SQLite's
// dbstat), the documents' tables, their indexes, the kept figures' tables (kept_left_out.hpp)
// and the rest.
//
// PLAIN_SHOP=one_line (default): PLAIN_SHOP_SALES (300,000) till sales of one line each over a
// year, a few products, no stock kept. PLAIN_SHOP=stocked: as many sales, each selling one of
// PLAIN_SHOP_PRODUCTS (100,000) stocked products, so each has its stock movement.
//
// Built into PLAIN_SHOP_DIR (default "plain-shop-{kind}-{sales}" in the current folder) and kept
// between runs; a folder without the "complete" mark is built again. PLAIN_SHOP_DIR pointing at
// any store (a copy of one upgraded, say) with the "complete" mark only prints its bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <sqlite3.h>

#include "bench/bench_store_dirs.hpp"
#include "bench/bench_till_sales.hpp"
#include "core/kept/kept_left_out.hpp"
#include "core/sales/record_sale.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/store.hpp"

namespace pos::bench {
namespace {

int plain_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

void plain_setup(Connection& c, int products, bool stocked) {
  auto tx = bench_must(Tx::begin(c));
  bench_must(upsert_row(c, "businesses", Json{{"id", "b1"}, {"name", "Plain Shop"}, {"currency", "MVR"},
                                              {"timezone", "Indian/Maldives"}, {"gst_registered", true},
                                              {"owner_id", "owner"}}));
  bench_must(meta_set(c, "local_owner", R"({"id":"owner"})"));
  bench_must(upsert_row(c, "business_members",
                        Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}}));
  bench_must(upsert_row(c, "cloud_settings", Json{{"id", "s1"}, {"business_id", "b1"}, {"key", "register_settings"},
                                                  {"value", {{"require_open_register", false}}}}));
  bench_must(upsert_row(c, "cloud_taxes", Json{{"id", "gst"}, {"business_id", "b1"}, {"name", "GST"}, {"rate", 8},
                                               {"is_default", true}}));
  bench_must(upsert_row(c, "cloud_inventory_locations",
                        Json{{"id", "loc"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}}));
  for (int p = 0; p < products; ++p) {
    const auto id = fmt::format("p{}", p);
    bench_must(upsert_row(c, "cloud_products", Json{{"id", id},
                                                    {"business_id", "b1"},
                                                    {"name", fmt::format("Item {}", p)},
                                                    {"sku", fmt::format("SKU-{:06d}", p)},
                                                    {"price", 5 + p % 40},
                                                    {"tax_id", "gst"},
                                                    {"stock", 1'000'000'000},
                                                    {"track_stock", stocked},
                                                    {"is_active", true}}));
    if (stocked) {
      bench_must(upsert_row(c, "cloud_product_inventory",
                            Json{{"id", "bt" + id}, {"business_id", "b1"}, {"product_id", id}, {"location_id", "loc"},
                                 {"quantity", 1'000'000'000}, {"status", "active"},
                                 {"created_at", "2024-12-01T00:00:00.000000+00:00"}}));
    }
  }
  bench_must(tx.commit());
}

void plain_sales(Store& s, int sales, int products, bool stocked) {
  record_year_of_sales(
      s, sales,
      [&](int i, SaleInput& sale) {
        const int p = static_cast<int>((static_cast<std::int64_t>(i) * 7919) % products);
        Line l;
        l.line_id = "l0";
        l.product_id = fmt::format("p{}", p);
        l.name = fmt::format("Item {}", p);
        l.quantity = 1;
        l.unit_price = 5 + p % 40;
        l.tax_id = "gst";
        l.tax_rate = 8;
        l.track_stock = stocked;
        sale.lines.push_back(std::move(l));
        sale.tenders.push_back(Tender{"cash", "cash", "Cash", 50});
      },
      /*say_progress=*/true);
}

// What the store's bytes go to, printed per table (its indexes and an fts5 table's own tables with
// it) and as the share the kept figures take of the documents.
void plain_bytes(const std::filesystem::path& file) {
  Connection c(bench_must(open_database(file, SQLITE_OPEN_READONLY)));
  const auto& kept = kept_table_names();
  const auto kept_owner = [&](const std::string& table) -> bool {
    return std::ranges::any_of(kept, [&](std::string_view k) {
      return table == k || (table.size() > k.size() && table.starts_with(k) && table[k.size()] == '_' &&
                            (table.ends_with("_data") || table.ends_with("_idx") || table.ends_with("_content") ||
                             table.ends_with("_docsize") || table.ends_with("_config")));
    });
  };
  auto st = bench_must(c.prepare(
      "SELECT d.name, coalesce(m.type, 'table'), coalesce(m.tbl_name, d.name), sum(d.pgsize) FROM dbstat d "
      "LEFT JOIN sqlite_master m ON m.name = d.name GROUP BY d.name ORDER BY sum(d.pgsize) DESC"));
  double documents = 0, document_indexes = 0, kept_bytes = 0, other = 0, total = 0;
  std::map<std::string, double> kept_by_table;
  std::printf("%-48s %-6s %-36s %10s\n", "name", "type", "of", "MB");
  while (bench_must(st.step())) {
    const std::string name = bench_must(st.text(0)), type = bench_must(st.text(1)), owner = bench_must(st.text(2));
    const double mb = static_cast<double>(bench_must(st.int64(3))) / 1e6;
    total += mb;
    const bool is_kept = kept_owner(owner);
    if (is_kept) {
      kept_bytes += mb;
    } else if (owner.starts_with("cloud_") && type == "table") {
      documents += mb;
    } else if (owner.starts_with("cloud_")) {
      document_indexes += mb;
    } else {
      other += mb;
    }
    if (mb >= 0.5) std::printf("%-48s %-6s %-36s %10.1f%s\n", name.c_str(), type.c_str(), owner.c_str(), mb, is_kept ? " kept" : "");
  }
  std::printf("total %.1f MB: documents %.1f, their indexes %.1f, kept %.1f (%.1f %% of the documents), other %.1f\n",
              total, documents, document_indexes, kept_bytes, 100 * kept_bytes / std::max(documents, 1e-9), other);
}

}  // namespace
}  // namespace pos::bench

int main() {
  using namespace pos;
  using namespace pos::bench;
  const std::string kind = std::getenv("PLAIN_SHOP") ? std::getenv("PLAIN_SHOP") : "one_line";
  if (kind != "one_line" && kind != "stocked") {
    std::fprintf(stderr, "PLAIN_SHOP is one_line or stocked\n");
    return 1;
  }
  const bool stocked = kind == "stocked";
  const int sales = plain_env("PLAIN_SHOP_SALES", 300'000);
  const int products = stocked ? plain_env("PLAIN_SHOP_PRODUCTS", 100'000) : 40;
  const char* dir_env = std::getenv("PLAIN_SHOP_DIR");
  const std::filesystem::path dir =
      dir_env ? std::filesystem::path(dir_env) : std::filesystem::current_path() / fmt::format("plain-shop-{}-{}", kind, sales);
  if (!std::filesystem::exists(dir / "complete")) {
    std::filesystem::remove_all(dir);
    const auto t0 = std::chrono::steady_clock::now();
    {
      auto store = bench_must(open_store(dir));
      {
        auto g = lock_db(*store);
        plain_setup(*g, products, stocked);
      }
      plain_sales(*store, sales, products, stocked);
    }
    std::ofstream(dir / "complete") << "built\n";
    std::fprintf(stderr, "plain shop built in %.0f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  plain_bytes(dir / "pos.sqlite");
  return 0;
}
