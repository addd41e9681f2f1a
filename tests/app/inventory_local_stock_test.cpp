// A sale keeps each sold product's moved stock figure beside its document (the local_stock
// column) instead of rewriting the document. Every reader must see what it saw when the figure
// was written into the document: the same store is copied, the copy gets the figures written into
// its documents as the sale used to write them, and each reader runs on both and must answer alike.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/row_writes.hpp"
#include "core/util/clock.hpp"
#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

// What the sale of 0.1 leaves of 0.3: snapped as every stock figure is, not 0.19999999999999998.
constexpr double kTeaLeft = 0.2;

class LocalStockFigure : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    open_register();
    // A document with what a rewrite could alter: text beyond ASCII, escapes, nested members.
    put_row("cloud_products",
            {{"id", "p3"}, {"business_id", "b1"}, {"name", "Çay \"Ceylon\" — loose 🍵"}, {"price", 40},
             {"cost", 20}, {"stock", 0.3}, {"track_stock", true}, {"barcode", "4791"}, {"tags", {"tea", "a\\b"}},
             {"selling_units", {{{"name", "Half"}, {"sku", "TEA-H"}, {"base_qty", 0.5}}}}});
    put_row("cloud_product_inventory", {{"id", "batch-p3"}, {"business_id", "b1"}, {"product_id", "p3"},
                                        {"location_id", "loc1"}, {"quantity", 0.3}, {"status", "active"},
                                        {"created_at", "2025-01-01T00:00:00.000000+00:00"}});
    Json sale = {{"businessId", "b1"},
                 {"lines", Json::array({line("p1", 3, 25), line("p2", 5, 18), line("p3", 0.1, 40)})},
                 {"tenders", Json::array({tender("cash", 170)})}};
    ok_json("commit_sale", {{"input", sale}});
  }

  // The store as the sale used to leave it: a copy whose moved figures are merged into the
  // documents and written as their JSON text, the column emptied.
  void make_old_way_copy() {
    {
      auto g = lock_db(*app_->store);
      const std::string target = (old_dir_.path() / std::string(kStoreFileName)).string();
      ASSERT_TRUE(g->execute("VACUUM INTO ?1", {target}).has_value());
    }
    auto s = open_store(old_dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    old_store_ = std::shared_ptr<Store>(std::move(*s));
    auto g = lock_db(*old_store_);
    std::vector<std::pair<std::string, std::string>> written;
    {
      auto moved = g->prepare("SELECT id, data, local_stock FROM cloud_products WHERE local_stock IS NOT NULL");
      ASSERT_TRUE(moved.has_value());
      while (*moved->step()) {
        Json doc = Json::parse(*moved->text(1));
        doc["stock"] = Json::parse(*moved->text(2));
        written.emplace_back(*moved->text(0), dump_json(doc));
      }
    }
    ASSERT_EQ(written.size(), 3u);
    for (const auto& [id, text] : written) {
      ASSERT_TRUE(g->execute("UPDATE cloud_products SET data = ?2, local_stock = NULL WHERE id = ?1", {id, text}));
    }
  }

  // Runs `read` on the store as it is, or on the old way's copy.
  Json on(bool old_way, const std::function<Json()>& read) {
    const auto live = app_->store;
    const auto live_dir = app_->data_dir;
    if (old_way) {
      app_->store = old_store_;
      app_->data_dir = old_dir_.path();
    }
    Json out = read();
    app_->store = live;
    app_->data_dir = live_dir;
    return out;
  }

  Json products_texts() {
    auto g = lock_db(*app_->store);
    auto texts = select_row_texts(*g, "cloud_products", "", {}, "id", 100, 0);
    EXPECT_TRUE(texts.has_value());
    return texts ? Json(*texts) : Json();
  }

  // The product documents of the backup just made, read straight from its file.
  static Json backup_documents(const std::string& file) {
    sqlite3* db = nullptr;
    Json out = Json::array();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      ADD_FAILURE() << "cannot open " << file;
      return out;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM cloud_products ORDER BY id", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  TempDir old_dir_;
  std::shared_ptr<Store> old_store_;
};

double figure_of(const Json& products, const std::string& id) {
  for (const Json& p : products) {
    if (p.is_object() && p.value("id", "") == id) return p.value("stock", -1.0);
  }
  return -1;
}

std::vector<std::string> ids_of(const Json& products) {
  std::vector<std::string> out;
  for (const Json& p : products) out.push_back(p.value("id", ""));
  return out;
}

TEST_F(LocalStockFigure, EveryReaderSeesTheMovedFigureAsWhenItWasWrittenIntoTheDocument) {
  ManualClock at(std::chrono::sys_days{std::chrono::year{2025} / 6 / 2} + std::chrono::hours{9});
  ScopedClock use(at);
  // The sale left the documents as they were and moved the figures beside them.
  EXPECT_EQ(count("SELECT count(*) FROM cloud_products WHERE local_stock IS NOT NULL"), 3);
  EXPECT_EQ(count("SELECT CAST(json_extract(data, '$.stock') AS INTEGER) FROM cloud_products WHERE id = 'p1'"), 10);
  ASSERT_NO_FATAL_FAILURE(make_old_way_copy());

  // Each reader's answer, and what in it shows the moved figures.
  struct Reader {
    std::string name;
    std::function<Json()> read;
    std::function<void(const Json&)> shows_moved;
  };
  const std::vector<Reader> readers = {
      {"the product command",
       [&] { return Json::array({ok_json("product", {{"id", "p1"}}), ok_json("product", {{"id", "p3"}})}); },
       [](const Json& r) {
         EXPECT_EQ(figure_of(r, "p1"), 7);
         EXPECT_EQ(figure_of(r, "p3"), kTeaLeft);
       }},
      {"a product by its barcode and by its unit's code",
       [&] {
         return Json::array({ok_json("product_by_code", {{"code", "4791"}}),
                             ok_json("product_by_code", {{"code", "TEA-H"}})});
       },
       [](const Json& r) { EXPECT_EQ(r[1].value("stock", -1.0), kTeaLeft); }},
      {"the products in stock, by name and found by a search",
       [&] {
         return Json::array({ok_json("products", {{"pick", {{"inStock", true}}}}),
                             ok_json("products", {{"search", "Tuna"}, {"pick", {{"inStock", true}}}}),
                             ok_json("products", {{"search", "Rice"}, {"pick", {{"inStock", true}}}})});
       },
       [](const Json& r) {
         EXPECT_EQ(ids_of(r[0]), (std::vector<std::string>{"p1", "p3"}));
         EXPECT_EQ(figure_of(r[1], "p1"), 7);
         EXPECT_TRUE(r[2].empty()) << "the rice is sold out";
       }},
      {"the products page by stock, its stock counts and the stock's value",
       [&] {
         return Json::array({ok_json("products_page", {{"q", {{"stock", "in"}, {"sort", "stock_asc"}}}}),
                             ok_json("products_page", {{"q", {{"stock", "out"}}}}),
                             ok_json("products_page", {{"q", {{"sort", "stock_desc"}}}})});
       },
       [](const Json& r) {
         EXPECT_EQ(ids_of(r[0]["rows"]), (std::vector<std::string>{"p3", "p1"}));
         EXPECT_EQ(ids_of(r[1]["rows"]), (std::vector<std::string>{"p2"}));
         EXPECT_EQ(ids_of(r[2]["rows"]), (std::vector<std::string>{"p1", "p3", "p2"}));
         EXPECT_EQ(r[1]["counts"].value("stock:out", -1), 1);
         EXPECT_EQ(r[2]["counts"].value("stock:in", -1), 2);
         EXPECT_DOUBLE_EQ(r[2].value("sum", -1.0), kTeaLeft * 20);
       }},
      {"the catalogue's summary", [&] { return ok_json("catalogue_summary"); }, [](const Json& r) {
         EXPECT_EQ(r.value("stockValue", -1.0), 4) << "0.2 of tea at 20";
       }},
      {"the stock reconciliation", [&] { return ok_json("stock_reconciliation"); }, [](const Json& r) {
         ASSERT_EQ(r.size(), 3u);
         EXPECT_EQ(r[2].value("productId", ""), "p3");
         EXPECT_EQ(r[2].value("stored", -1.0), kTeaLeft) << r.dump();
         EXPECT_EQ(r[2].value("batches", -1.0), kTeaLeft) << r.dump();
       }},
      {"the documents' texts", [&] { return products_texts(); }, [](const Json& r) {
         ASSERT_EQ(r.size(), 3u);
         EXPECT_EQ(figure_of(Json::array({Json::parse(r[0].get<std::string>())}), "p1"), 7);
       }},
      {"a pull while the movements wait, then once they are pushed",
       [&] {
         auto g = lock_db(*app_->store);
         const auto doc = [&](const std::string& id) {
           auto row = get_row(*g, "cloud_products", id);
           return row && *row ? **row : Json();
         };
         // The cloud's copy still has the figure from before the sale, and a new name.
         const Json cloud = {{"id", "p1"}, {"business_id", "b1"}, {"name", "Tuna can 185g"}, {"price", 25},
                             {"stock", 10}, {"track_stock", true}};
         Json out = Json::array();
         auto kept = apply_cloud_rows(*g, "cloud_products", {cloud});
         out.push_back(kept ? *kept : -1);
         out.push_back(doc("p1"));
         EXPECT_TRUE(g->execute("UPDATE outbox SET status = 'done' WHERE table_name = 'cloud_stock_adjustments'"));
         Json taken = cloud;
         taken["stock"] = 6;  // the cloud took the movement, and another till's
         auto replaced = apply_cloud_rows(*g, "cloud_products", {taken});
         out.push_back(replaced ? *replaced : -1);
         out.push_back(doc("p1"));
         return out;
       },
       [](const Json& r) {
         EXPECT_EQ(r[0], 1);
         EXPECT_EQ(r[1].value("stock", -1.0), 7);
         EXPECT_EQ(r[1].value("name", ""), "Tuna can 185g");
         EXPECT_EQ(r[2], 1);
         EXPECT_EQ(r[3].value("stock", -1.0), 6);
       }},
      {"an edit of the product after the sale, and its outbox entry",
       [&] {
         Json saved = ok_json("save_product", {{"row", {{"id", "p3"}, {"name", "Çay (loose)"}, {"price", 42}}}});
         auto g = lock_db(*app_->store);
         auto entry = g->query_texts(
             "SELECT data FROM outbox WHERE table_name = 'cloud_products' AND row_id = 'p3' ORDER BY id DESC LIMIT 1");
         EXPECT_TRUE(entry.has_value());
         return Json::array({saved, entry ? Json(*entry) : Json()});
       },
       [](const Json& r) {
         ASSERT_EQ(r[1].size(), 1u);
         EXPECT_EQ(Json::parse(r[1][0].get<std::string>()).value("stock", -1.0), kTeaLeft);
       }},
      {"a backup copy", [&] { return backup_documents(ok_json("backup_now").value("file", "")); }, [](const Json& r) {
         ASSERT_EQ(r.size(), 3u);
         EXPECT_EQ(Json::parse(r[1].get<std::string>()).value("stock", -1.0), 0);
       }},
  };
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    const Json now = on(false, reader.read);
    const Json old_way = on(true, reader.read);
    EXPECT_EQ(now.dump(), old_way.dump());
    reader.shows_moved(now);
  }
}

}  // namespace
}  // namespace pos::test
