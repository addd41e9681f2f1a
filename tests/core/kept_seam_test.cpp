// A kept figure's SQL functions come with its entry: declared in a test alone, a figure whose
// trigger calls a function of its own keeps its rows through the store's writer, and the function
// answers on the readers too, with nothing of the store naming it (core/store/kept_seam.hpp).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <sqlite3.h>

#include "core/kept/kept_tables.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// seam_cents(total): a document's total in whole cents, as the figure files it.
void seam_cents(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(sqlite3_value_double(argv[0]) * 100 + 0.5));
}

int register_seam_cents(sqlite3* db) {
  return sqlite3_create_function_v2(db, "seam_cents", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, seam_cents,
                                    nullptr, nullptr, nullptr);
}

StoreResult<void> open_seam_cents(Connection& c) {
  return c.execute_batch(
      "CREATE TABLE IF NOT EXISTS seam_sale_cents (id TEXT PRIMARY KEY, cents INTEGER);"
      "CREATE TRIGGER IF NOT EXISTS seam_sale_cents_insert AFTER INSERT ON cloud_transactions BEGIN "
      "INSERT OR REPLACE INTO seam_sale_cents VALUES (new.id, seam_cents(json_extract(new.data, '$.total'))); END;");
}

const kept::Figure kSeamCents[] = {
    {.step = "seam cents", .kind = kept::Kind::own, .own = {.open = open_seam_cents}, .functions = register_seam_cents}};

class KeptSeam : public StoreTest {};

TEST_F(KeptSeam, AFiguresFunctionsComeWithItsEntryOnTheWriterAndTheReaders) {
  unlock();
  store_.reset();
  std::optional<kept::KeptFiguresForTests> declared(std::in_place, kSeamCents);
  store_ = UNWRAP(open_store(dir_.path()));
  UNWRAP(conn().execute(
      "INSERT INTO cloud_transactions (id, business_id, data) VALUES ('s1', 'b1', '{\"id\":\"s1\",\"total\":12.34}')"));
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT cents FROM seam_sale_cents WHERE id = 's1'")), 1234);
  unlock();
  {
    auto reader = read_db(*store_);
    ASSERT_TRUE(reader.on_reader());
    EXPECT_EQ(UNWRAP(reader->query_int("SELECT seam_cents(0.5)")), 50);
  }
  store_.reset();
  declared.reset();
  // Without its entry the function is gone from every connection, as its figure is.
  store_ = UNWRAP(open_store(dir_.path()));
  EXPECT_FALSE(conn().query_int("SELECT seam_cents(1)"));
}

}  // namespace
}  // namespace pos::test
