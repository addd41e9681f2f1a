// The stock movements' kept keys (the change sorts' and the count settles') against the movements
// themselves, on a store this program wrote before them (with the two indexes on the documents
// they replace): made in the background while the till sells, returns, counts and pulls, the work
// killed part way and begun again at the next start, and kept by the triggers once whole; and the
// keys of what the movements name, made in their order after their runs.
#include <chrono>
#include <limits>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/movement_keys.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/kept/movement_texts.hpp"  // kMovementSearchBuild
#include "core/lists/catalogue_pages.hpp"
#include "core/sales/record_sale.hpp"
#include "core/sales/sale_returns.hpp"
#include "core/stock/adjustments.hpp"
#include "tests/core/sales_after_fixture.hpp"
#include "tests/core/movement_keys_before.hpp"
#include "tests/support/sorted_reach_triggers.hpp"

namespace pos::test {
namespace {

constexpr const char* kBuild = "movement keys";

class MovementKeys : public SalesAfterTest {
 protected:
  void SetUp() override {
    SalesAfterTest::SetUp();
    put("businesses", {{"id", "b2"}, {"business_id", "b2"}, {"name", "Other"}});
    // Movements as pulls leave them: changes that tie, one without a change or a time, one of
    // another business, counts of this till and of another.
    int n = 0;
    for (const Json& change : {Json(-1), Json(-1.0), Json(2), Json(), Json("many"), Json(0.5)}) {
      Json m = {{"id", "pulled-" + std::to_string(++n)}, {"business_id", n == 3 ? "b2" : "b1"}, {"product_id", "tea"},
                {"adjustment_type", "sale"}};
      if (!change.is_null()) m["quantity_change"] = change;
      if (n != 4) m["created_at"] = "2026-03-0" + std::to_string(n) + "T08:00:00.000000+00:00";
      put("cloud_stock_adjustments", m);
    }
    for (const char* till : {"this", "another-till"}) {
      put("cloud_stock_adjustments", {{"id", std::string("count-") + till}, {"business_id", "b1"},
                                      {"product_id", "cup"}, {"adjustment_type", "count"}, {"quantity_change", 0.0},
                                      {"reference_type", "stock_count"}, {"reference_id", till},
                                      {"created_at", "2026-03-07T08:00:00.000000+00:00"}});
    }
  }

  // The store as this program wrote it before the keys: the two indexes on the documents, no keys.
  void as_written_before() {
    UNWRAP(conn().execute_batch(movement_keys_before_sql(true)));
    reopen();
  }
  // Twelve movements more (more-00 to more-11), then the store as written before the keys.
  void twelve_more_as_written_before() {
    for (int n = 0; n < 12; ++n) {
      put("cloud_stock_adjustments", {{"id", fmt::format("more-{:02}", n)}, {"business_id", "b1"}, {"product_id", "tea"},
                                      {"quantity_change", n % 4 - 1}, {"created_at", "2026-03-10T08:00:00Z"}});
    }
    as_written_before();
  }

  std::vector<std::string> texts(const std::string& sql) { return UNWRAP(conn().query_texts(sql)); }

  // Each movement's keys worked out plainly from its document, and as the kept tables hold them;
  // quote() shows each value's type as well.
  void expect_keys_of_the_documents(const char* when) {
    SCOPED_TRACE(when);
    // The day as the time's first ten characters, where they are a day of the calendar.
    EXPECT_EQ(texts("SELECT s.business_id || ' ' || quote(k.change) || ' ' || quote(pos_id_value(k.id)) || ' ' || "
                    "k.movement || ' ' || quote(date(k.day + 2440587.5)) FROM movement_change_keys k JOIN "
                    "movement_key_shops s USING (shop) ORDER BY k.movement"),
              texts("SELECT business_id || ' ' || quote(CAST(coalesce(CAST(json_extract(data, '$.quantity_change') AS "
                    "REAL), 0) AS REAL)) || ' ' || quote(id) || ' ' || rowid || ' ' || quote(CASE WHEN "
                    "json_extract(data, '$.created_at') LIKE '____-__-__%' AND date(julianday(substr(json_extract(data, "
                    "'$.created_at'), 1, 10))) = substr(json_extract(data, '$.created_at'), 1, 10) THEN "
                    "substr(json_extract(data, '$.created_at'), 1, 10) END) FROM cloud_stock_adjustments WHERE "
                    "business_id IS NOT NULL AND id IS NOT NULL ORDER BY rowid"));
    EXPECT_EQ(UNWRAP(conn().query_int(
                  "SELECT count(*) FROM movement_change_keys WHERE day IS NOT NULL AND typeof(day) <> 'integer'")),
              0);
    EXPECT_EQ(texts("SELECT k.movement || ' ' || s.business_id || ' ' || quote(k.till) || ' ' || quote(k.product) || "
                    "' ' || quote(k.created) FROM stock_count_keys k JOIN movement_key_shops s USING (shop) ORDER BY "
                    "k.movement"),
              texts("SELECT rowid || ' ' || business_id || ' ' || quote(json_extract(data, '$.reference_id')) || ' ' || "
                    "quote(json_extract(data, '$.product_id')) || ' ' || quote(json_extract(data, '$.created_at')) "
                    "FROM cloud_stock_adjustments WHERE business_id IS NOT NULL AND json_extract(data, "
                    "'$.reference_type') = 'stock_count' ORDER BY rowid"));
  }

  void sell(const std::string& number) {
    Line tea;
    tea.line_id = "l1";
    tea.product_id = "tea";
    tea.name = "Tea";
    tea.quantity = 2;
    tea.unit_price = 10;
    tea.track_stock = true;
    SaleInput in;
    in.business_id = "b1";
    in.lines = {tea};
    in.transaction_number = number;
    Tender cash;
    cash.id = cash.kind = cash.label = "cash";
    cash.amount = 20;
    in.tenders = {cash};
    UNWRAP(in_tx([&](Tx& tx) {
      return record_sale(tx, in, [](Connection&) -> StoreResult<std::string> { return std::string("P-1"); });
    }));
  }
  void give_back(const std::string& sale) {
    ReturnInput back;
    back.transaction_id = sale;
    back.lines = {{0, 1}};
    Tender cash;
    cash.id = cash.kind = cash.label = "cash";
    cash.amount = 10;
    back.refunds = {cash};
    back.cashier_id = "u1";
    back.cashier_name = "Mariyam";
    back.restock = true;
    UNWRAP(in_tx([&](Tx& tx) { return record_return(tx, "b1", back); }));
  }
  void count(double cups) {
    StockCount c;
    c.business_id = "b1";
    c.lines = {{"cup", cups}};
    UNWRAP(in_tx([&](Tx& tx) { return apply_stock_count_row(tx, c); }));
  }
  // One step of the work with the sorted chunk held, runs of `rows`.
  KeptBuildStep advance_with(KeptSortedChunk& chunk, std::int64_t rows) {
    unlock();
    return UNWRAP(advance_kept_builds(*store_, rows, std::numeric_limits<std::size_t>::max(),
                                      std::chrono::microseconds::zero(), {}, false, std::chrono::microseconds::zero(),
                                      &chunk));
  }
  std::int64_t movements() { return UNWRAP(conn().query_int("SELECT count(*) FROM cloud_stock_adjustments")); }
};

// Each kind of write while the keys are made, before and after a kill part way: a sale, a return,
// a count, a pull of a new movement, a pull that changes one the build has passed and one it has
// not reached, a movement gone. When whole, the keys are those of the documents, and the triggers
// keep them so.
TEST_F(MovementKeys, MadeInTheBackgroundWhileTheTillWritesAndAfterAKillEqualTheDocuments) {
  as_written_before();
  EXPECT_TRUE(texts("SELECT name FROM sqlite_master WHERE name IN ('cloud_stock_adjustments_by_change', "
                    "'cloud_stock_adjustments_counts')")
                  .empty());
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  const std::int64_t before = movements();

  advance_kept_builds_by(3, 1);
  ASSERT_EQ(UNWRAP(kept_build_state(conn(), kBuild)).mark, 3);
  sell("S-1");
  // A sale as the till stored it, given back a unit at a time.
  const std::string sale = SalesAfterTest::sale("sold", Json::array({item("tea", 2, 10, 20)}))["id"];
  give_back(sale);
  count(2);
  put("cloud_stock_adjustments", {{"id", "pulled-new"}, {"business_id", "b1"}, {"product_id", "cup"},
                                  {"quantity_change", -4}, {"created_at", "2026-03-09T08:00:00.000000+00:00"}});
  // Passed by the build, then pulled again with another change and time; not reached yet, pulled
  // again with another change; not reached yet, gone.
  put("cloud_stock_adjustments", {{"id", "pulled-1"}, {"business_id", "b1"}, {"product_id", "tea"},
                                  {"quantity_change", 7}, {"created_at", "2026-04-01T08:00:00.000000+00:00"}});
  put("cloud_stock_adjustments", {{"id", "pulled-5"}, {"business_id", "b1"}, {"product_id", "tea"},
                                  {"quantity_change", -9}, {"created_at", "2026-03-05T08:00:00.000000+00:00"}});
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'pulled-6'"));
  ASSERT_EQ(movements(), before + 3) << "the sale, its return, the count and the pull each left a movement, one went";

  // Killed here: the next start goes on from the mark.
  reopen();
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kBuild)).mark, 3);
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  advance_kept_builds_by(2, 1);
  give_back(sale);
  count(5);
  advance_kept_builds_by(4, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  expect_keys_of_the_documents("made");

  sell("S-2");
  count(1);
  put("cloud_stock_adjustments", {{"id", "count-another-till"}, {"business_id", "b2"}, {"product_id", "tea"},
                                  {"reference_type", "stock_count"}, {"reference_id", "another-till"}});
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'pulled-2'"));
  expect_keys_of_the_documents("kept by the triggers");
  reopen();
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  expect_keys_of_the_documents("at the next start");
}

// A build begun afresh leaves the change keys out of its runs and makes them after, in their order,
// from chunks read ahead outside the lock: a chunk read before a movement in it was pulled again or
// went is read again, so no key of what the document held before is written; the sales, pulls and
// deletes between the steps are the triggers'. Until the last step the pages read the documents.
TEST_F(MovementKeys, ChangeKeysMadeInTheirOrderAfterTheRunsEqualTheDocuments) {
  for (int n = 0; n < 12; ++n) {
    put("cloud_stock_adjustments", {{"id", fmt::format("more-{:02}", n)}, {"business_id", "b1"}, {"product_id", "tea"},
                                    {"quantity_change", (n * 7) % 5 - 2}, {"created_at", "2026-03-10T08:00:00Z"}});
  }
  as_written_before();
  const std::int64_t last = UNWRAP(conn().query_int("SELECT max(rowid) FROM cloud_stock_adjustments"));
  const KeptSortedSizesForTests sizes(5, 2);
  const auto keys = [&] { return UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys")); };
  const auto step = [&](KeptSortedChunk& chunk) {
    unlock();
    (void)UNWRAP(read_kept_sorted_chunk_ahead(*store_, chunk));
    return UNWRAP(advance_kept_builds(*store_, 100, std::numeric_limits<std::size_t>::max(),
                                      std::chrono::microseconds::zero(), {}, false, std::chrono::microseconds::zero(),
                                      &chunk));
  };
  KeptSortedChunk chunk;
  // The runs: every other build too, the change keys left out.
  while (!UNWRAP(kept_build_state(conn(), kBuild)).whole) step(chunk);
  EXPECT_EQ(keys(), 0);
  EXPECT_FALSE(UNWRAP(movement_keys_whole(conn())));
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT reach FROM movement_change_keys_reach")), 0);

  // The program quitting reads no chunk.
  {
    std::stop_source quit;
    quit.request_stop();
    unlock();
    EXPECT_FALSE(UNWRAP(read_kept_sorted_chunk_ahead(*store_, chunk, quit.get_token())));
    EXPECT_TRUE(chunk.name.empty());
  }
  // Nor while the work makes the builds made first, which leave these keys for later.
  EXPECT_FALSE(UNWRAP(read_kept_sorted_chunk_ahead(*store_, chunk, {}, kept_builds_made_first())));
  EXPECT_TRUE(chunk.name.empty());
  // A chunk of five rowids (pulled-1 to pulled-5), two keys a step: b1's changes of -1 first.
  step(chunk);
  ASSERT_EQ(chunk.name, kBuild);
  ASSERT_EQ(chunk.to, 5);
  EXPECT_EQ(keys(), 2);
  // pulled-4 and pulled-5 (changes of 0, read but not yet written) pulled again with another
  // change, and gone.
  put("cloud_stock_adjustments", {{"id", "pulled-4"}, {"business_id", "b1"}, {"product_id", "tea"},
                                  {"quantity_change", 11}, {"created_at", "2026-03-04T08:00:00.000000+00:00"}});
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'pulled-5'"));
  // The step with the chunk read before them writes nothing.
  unlock();
  UNWRAP(advance_kept_builds(*store_, 100, std::numeric_limits<std::size_t>::max(), std::chrono::microseconds::zero(),
                             {}, false, std::chrono::microseconds::zero(), &chunk));
  EXPECT_EQ(keys(), 3) << "the pull's key, by its trigger";
  sell("S-1");
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'more-07'"));
  for (int n = 0; n < 100 && !UNWRAP(movement_keys_whole(conn())); ++n) {
    EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
    step(chunk);
    if (n == 3) count(4);
  }
  ASSERT_TRUE(UNWRAP(movement_keys_whole(conn())));
  EXPECT_EQ(chunk.to, last);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys_reach")), 0);
  expect_keys_of_the_documents("made in their order");
  sell("S-2");
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'more-03'"));
  expect_keys_of_the_documents("kept by the triggers");
}

// A chunk the keys' runs have passed is read and written beside the runs still to come, not after
// them all: read once the runs pass it, its keys go first once they are a chunk past it (so the
// chunk after it can be read meanwhile). Pulls and deletes between the steps are the triggers';
// once whole, the keys are the documents'.
TEST_F(MovementKeys, ChangeKeysOfAChunkTheRunsPassedAreMadeBesideTheRunsToCome) {
  twelve_more_as_written_before();
  const auto keys = [&] { return UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys")); };
  const auto reach = [&] { return UNWRAP(conn().query_texts("SELECT CAST(reach AS TEXT) FROM movement_change_keys_reach")); };
  const KeptSortedSizesForTests sizes(5, 2);
  KeptSortedChunk chunk;
  const auto step = [&] {
    unlock();
    (void)UNWRAP(read_kept_sorted_chunk_ahead(*store_, chunk));
    return UNWRAP(advance_kept_builds(*store_, 5, std::numeric_limits<std::size_t>::max(),
                                      std::chrono::microseconds::zero(), {}, false, std::chrono::microseconds::zero(),
                                      &chunk));
  };
  // Runs of five: the first passes the first chunk's rowids, which are then read; the next run
  // goes first, then its keys.
  EXPECT_EQ(step().name, kBuild);
  ASSERT_EQ(UNWRAP(kept_build_state(conn(), kBuild)).mark, 5);
  EXPECT_FALSE(step().dropped);
  EXPECT_EQ(chunk.to, 5);
  ASSERT_EQ(UNWRAP(kept_build_state(conn(), kBuild)).mark, 10);
  EXPECT_EQ(keys(), 0);
  EXPECT_TRUE(step().dropped) << "the chunk's keys before the next run";
  EXPECT_EQ(keys(), 2);
  for (int n = 0; n < 10 && reach() == std::vector<std::string>{"0"}; ++n) step();
  EXPECT_EQ(reach(), std::vector<std::string>{"5"});
  EXPECT_EQ(UNWRAP(kept_build_state(conn(), kBuild)).mark, 10);
  EXPECT_FALSE(UNWRAP(kept_rows_state(conn(), kBuild)).whole);
  EXPECT_EQ(UNWRAP(kept_rows_state(conn(), kBuild)).mark, 5);

  sell("S-1");
  put("cloud_stock_adjustments", {{"id", "pulled-2"}, {"business_id", "b1"}, {"product_id", "tea"},
                                  {"quantity_change", 3}, {"created_at", "2026-03-02T08:00:00.000000+00:00"}});
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'more-04'"));
  bool beside = false;
  for (int n = 0; n < 200 && !UNWRAP(movement_keys_whole(conn())); ++n) {
    const KeptBuildStep done = step();
    if (done.dropped && !UNWRAP(kept_build_state(conn(), kBuild)).whole) beside = true;
    if (n == 7) put("cloud_stock_adjustments", {{"id", "more-09"}, {"business_id", "b1"}, {"product_id", "tea"},
                                                {"quantity_change", 8}, {"created_at", "2026-03-11T08:00:00Z"}});
  }
  EXPECT_TRUE(beside) << "a later chunk's keys made before the runs were whole";
  ASSERT_TRUE(UNWRAP(movement_keys_whole(conn())));
  EXPECT_TRUE(reach().empty());
  expect_keys_of_the_documents("made beside the runs");
}

// The chunk after the one being written is read beside its rows and taken up once they are, with
// no read between; one read before a movement of it was pulled again is read again instead.
TEST_F(MovementKeys, TheChunkAfterTheOneWrittenIsReadBesideItsRows) {
  twelve_more_as_written_before();
  const auto keys = [&] { return UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys")); };
  const auto reach = [&] { return UNWRAP(conn().query_int("SELECT reach FROM movement_change_keys_reach")); };
  const KeptSortedSizesForTests sizes(5, 2);
  KeptSortedChunk chunk;
  const auto advance = [&] {
    unlock();
    return UNWRAP(advance_kept_builds(*store_, 100, std::numeric_limits<std::size_t>::max(),
                                      std::chrono::microseconds::zero(), {}, false, std::chrono::microseconds::zero(),
                                      &chunk));
  };
  const auto read_after = [&] {
    KeptSortedChunk after;
    unlock();
    const bool read = UNWRAP(read_kept_sorted_chunk_after(*store_, chunk, after));
    if (read) chunk.after = std::make_unique<KeptSortedChunk>(std::move(after));
    return read;
  };
  while (!UNWRAP(kept_build_state(conn(), kBuild)).whole) advance();
  unlock();
  ASSERT_TRUE(UNWRAP(read_kept_sorted_chunk_ahead(*store_, chunk)));
  advance();
  ASSERT_EQ(keys(), 2);

  ASSERT_TRUE(read_after());
  EXPECT_EQ(chunk.after->from, 5);
  EXPECT_EQ(chunk.after->to, 10);
  for (int n = 0; n < 10 && reach() == 0; ++n) advance();
  ASSERT_EQ(reach(), 5);
  unlock();
  EXPECT_EQ(UNWRAP(kept_sorted_chunk_due(*store_, chunk)), nullptr) << "the chunk after is held";
  const std::int64_t before = keys();
  EXPECT_TRUE(advance().dropped);
  EXPECT_EQ(chunk.from, 5) << "taken up";
  EXPECT_GT(keys(), before);

  // Read after, then a movement of it pulled again with another change: neither is written, both
  // are read again (the keys of what it held before would outlive it).
  ASSERT_TRUE(read_after());
  put("cloud_stock_adjustments", {{"id", "more-03"}, {"business_id", "b1"}, {"product_id", "tea"},
                                  {"quantity_change", 6}, {"created_at", "2026-03-10T08:00:00Z"}});
  unlock();
  const KeptBuild* due = UNWRAP(kept_sorted_chunk_due(*store_, chunk));
  ASSERT_NE(due, nullptr);
  EXPECT_EQ(due->name, kBuild);
  for (int n = 0; n < 100 && !UNWRAP(movement_keys_whole(conn())); ++n) {
    unlock();
    (void)UNWRAP(read_kept_sorted_chunk_ahead(*store_, chunk));
    if (!chunk.after) read_after();
    advance();
  }
  ASSERT_TRUE(UNWRAP(movement_keys_whole(conn())));
  expect_keys_of_the_documents("made with the chunks after read beside");
}

// While the next chunk of the change keys is read (on a thread of the work's own), a step goes on
// with the builds that do not wait for those keys (the movements' search, made again beside them)
// and writes no key; once the chunk is held its keys go first again.
TEST_F(MovementKeys, WhileAChunkIsReadTheOtherBuildsGoOn) {
  for (int n = 0; n < 12; ++n) {
    put("cloud_stock_adjustments", {{"id", fmt::format("more-{:02}", n)}, {"business_id", "b1"}, {"product_id", "tea"},
                                    {"quantity_change", n % 3}, {"created_at", "2026-03-10T08:00:00Z"}});
  }
  // The search made again beside the keys (its version unknown to this program).
  UNWRAP(conn().execute("DELETE FROM meta WHERE key = 'movement_search_version'"));
  as_written_before();
  const auto keys = [&] { return UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys")); };
  const auto all = std::numeric_limits<std::size_t>::max();
  // The keys' runs whole ahead of the search's and the texts'.
  const KeptRunSizes sizes = {{"movement reference keys", 1000}, {"movement figures", 1000}, {"movement keys", 1000}};
  KeptSortedChunk chunk;
  for (int n = 0; n < 100 && !UNWRAP(kept_build_state(conn(), kBuild)).whole; ++n) {
    unlock();
    UNWRAP(advance_kept_builds(*store_, 1, all, std::chrono::microseconds::zero(), sizes, false,
                               std::chrono::microseconds::zero(), &chunk));
  }
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  ASSERT_FALSE(UNWRAP(kept_build_state(conn(), kMovementSearchBuild)).whole);
  ASSERT_EQ(keys(), 0);
  unlock();
  const KeptBuild* due = UNWRAP(kept_sorted_chunk_due(*store_, chunk));
  ASSERT_NE(due, nullptr);
  EXPECT_EQ(due->name, kBuild);

  chunk.reading = kBuild;
  std::set<std::string> went;
  for (int n = 0; n < 100 && !UNWRAP(kept_build_state(conn(), kMovementSearchBuild)).whole; ++n) {
    unlock();
    went.insert(UNWRAP(advance_kept_builds(*store_, 1, all, std::chrono::microseconds::zero(), sizes, false,
                                           std::chrono::microseconds::zero(), &chunk))
                    .name);
  }
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kMovementSearchBuild)).whole);
  EXPECT_FALSE(went.contains(std::string(kBuild)));
  EXPECT_TRUE(went.contains(std::string(kMovementSearchBuild)));
  EXPECT_EQ(keys(), 0);

  KeptSortedChunk read;
  unlock();
  ASSERT_TRUE(UNWRAP(read_kept_sorted_chunk_ahead(*store_, read)));
  chunk = std::move(read);
  unlock();
  EXPECT_EQ(UNWRAP(advance_kept_builds(*store_, 1, all, std::chrono::microseconds::zero(), sizes, false,
                                       std::chrono::microseconds::zero(), &chunk))
                .name,
            kBuild);
  EXPECT_GT(keys(), 0);
  unlock();
  EXPECT_EQ(UNWRAP(kept_sorted_chunk_due(*store_, chunk)), nullptr) << "the chunk held";
  advance_kept_builds_by(100, 0);
  ASSERT_TRUE(UNWRAP(movement_keys_whole(conn())));
  expect_keys_of_the_documents("made after the other builds went on");
}

// A chunk read ahead is read again only for a write among its own movements: a movement pulled
// again far past it (today's, while a year's keys are made) or behind the reach (written already)
// leaves it, so a till at work does not hold the keys back; a chunk asked larger than the build's
// own is cut to it, as the triggers watch no further.
TEST_F(MovementKeys, AChangeKeysChunkIsReadAgainOnlyForAWriteAmongItsMovements) {
  const auto movement = [](const std::string& id, int change) {
    return Json{{"id", id}, {"business_id", "b1"}, {"product_id", "tea"}, {"quantity_change", change},
                {"created_at", "2026-03-10T08:00:00Z"}};
  };
  // Today's movements, far past the chunks of the year's.
  UNWRAP(conn().execute("INSERT INTO cloud_stock_adjustments (rowid, id, business_id, data) VALUES (1200000, ?1, "
                        "'b1', ?2)",
                        {std::string("far-0"), movement("far-0", 1).dump()}));
  for (int n = 1; n < 10; ++n) put("cloud_stock_adjustments", movement(fmt::format("far-{}", n), n % 4 - 2));
  as_written_before();
  const auto keys = [&] { return UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys")); };
  const auto reach = [&] { return UNWRAP(conn().query_int("SELECT reach FROM movement_change_keys_reach")); };
  const KeptSortedSizesForTests sizes(2'000'000, 3);
  KeptSortedChunk chunk;
  const auto read_ahead = [&] { return read_sorted_chunk_ahead(chunk); };
  const auto step = [&] { return advance_with(chunk, 2'000'000); };
  for (int n = 0; n < 100 && !UNWRAP(kept_build_state(conn(), kBuild)).whole; ++n) step();
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  ASSERT_EQ(keys(), 0);

  ASSERT_TRUE(read_ahead());
  EXPECT_EQ(chunk.to, kChangeKeysChunk) << "no wider than the build's own";
  step();
  EXPECT_EQ(keys(), 3);
  put("cloud_stock_adjustments", movement("far-4", 9));
  EXPECT_FALSE(read_ahead()) << "a movement past the chunk pulled again";
  step();
  EXPECT_EQ(keys(), 3 + 1 + 3) << "the chunk read went on, beside the pulled movement's key by its trigger";
  put("cloud_stock_adjustments", movement("pulled-5", 9));
  EXPECT_TRUE(read_ahead()) << "a movement of the chunk pulled again";

  // On to the chunk of today's movements.
  for (int n = 0; n < 100 && reach() < 2 * kChangeKeysChunk; ++n) {
    read_ahead();
    step();
  }
  ASSERT_EQ(reach(), 2 * kChangeKeysChunk);
  ASSERT_TRUE(read_ahead());
  ASSERT_EQ(chunk.to, 1200009);
  step();
  put("cloud_stock_adjustments", movement("pulled-2", -7));
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'pulled-6'"));
  EXPECT_FALSE(read_ahead()) << "movements behind the reach pulled again and gone";
  put("cloud_stock_adjustments", movement("far-7", 5));
  EXPECT_TRUE(read_ahead()) << "a movement of the chunk pulled again";
  for (int n = 0; n < 100 && !UNWRAP(movement_keys_whole(conn())); ++n) {
    read_ahead();
    step();
  }
  ASSERT_TRUE(UNWRAP(movement_keys_whole(conn())));
  expect_keys_of_the_documents("made in their order beside the pulls");
}

// A build begun before the change keys were made in their order (no reach) goes on writing them
// in its runs, whole with them; and a store whose triggers are of a form before (moving no reach,
// or moving it at every write with its keys still to be made in their order) has them made again
// at open, its keys and its reach kept.
TEST_F(MovementKeys, ABuildBegunWithoutTheReachWritesTheChangeKeysInItsRuns) {
  as_written_before();
  UNWRAP(conn().execute("DELETE FROM movement_change_keys_reach"));
  advance_kept_builds_by(3, 1);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys")), 3);
  sell("S-1");
  advance_kept_builds_by(2, 0);
  ASSERT_TRUE(UNWRAP(movement_keys_whole(conn())));
  expect_keys_of_the_documents("made in the runs");

  const auto keys = [&] { return texts("SELECT quote(shop) || quote(change) || quote(id) FROM movement_change_keys"); };
  const auto narrow_triggers = [&] {
    return UNWRAP(conn().query_int(
        fmt::format("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN ('movement_keys_delete', "
                    "'movement_keys_update') AND instr(sql, 'movement_change_keys_reach') > 0 AND instr(sql, "
                    "'<= reach + {}') > 0",
                    2 * kChangeKeysChunk)));
  };
  ASSERT_EQ(narrow_triggers(), 2);
  {
    SCOPED_TRACE("triggers moving no reach");
    remake_triggers_moving_reach_as(conn(), "movement_change_keys_reach",
                                    {"movement_keys_delete", "movement_keys_update"}, "");
    UNWRAP(conn().execute_batch("DROP TABLE movement_change_keys_reach"));
    const auto kept = keys();
    reopen();
    EXPECT_TRUE(UNWRAP(movement_keys_whole(conn())));
    EXPECT_EQ(keys(), kept);
    EXPECT_EQ(narrow_triggers(), 2);
    UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'pulled-2'"));
    sell("S-2");
    expect_keys_of_the_documents("kept by the triggers made again");
  }
  {
    SCOPED_TRACE("triggers moving the reach at every write, the keys under way");
    remake_triggers_moving_reach_as(conn(), "movement_change_keys_reach",
                                    {"movement_keys_delete", "movement_keys_update"},
                                    "UPDATE \"movement_change_keys_reach\" SET changes = changes + 1;");
    // As the runs leave them: whole to the last movement, none of the keys.
    UNWRAP(conn().execute_batch(
        "DELETE FROM movement_change_keys; INSERT INTO movement_change_keys_reach (reach, changes) VALUES (0, 7); "
        "UPDATE kept_builds SET mark = (SELECT max(rowid) FROM cloud_stock_adjustments) WHERE name = 'movement keys';"));
    ASSERT_FALSE(UNWRAP(movement_keys_whole(conn())));
    reopen();
    EXPECT_EQ(narrow_triggers(), 2);
    EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys_reach")), 1) << "the reach kept";
    advance_kept_builds_by(100, 0);
    ASSERT_TRUE(UNWRAP(movement_keys_whole(conn())));
    expect_keys_of_the_documents("made in their order after the triggers were made again");
  }
}

// Keys of the form before, the ids as their order keys rather than their shaped ones, are made
// again in the background: a read meanwhile answers from the documents, and once whole every key
// is the document's again (pos_id_value reads no id back from an order key).
TEST_F(MovementKeys, KeysOfTheOrderKeysFormAreMadeAgain) {
  as_written_before();
  sell("S-1");
  advance_kept_builds_by(100, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  expect_keys_of_the_documents("made");
  UNWRAP(conn().execute_batch(
      "CREATE TEMP TABLE keys_before AS SELECT shop, change, pos_order_key(pos_id_value(id)) AS id, movement, day FROM "
      "movement_change_keys; DROP TABLE movement_change_keys; CREATE TABLE movement_change_keys (shop INTEGER NOT "
      "NULL, change REAL NOT NULL, id NOT NULL, movement INTEGER NOT NULL, day DAYS INTEGER, PRIMARY KEY (shop, "
      "change, id)) WITHOUT ROWID; INSERT INTO movement_change_keys SELECT * FROM temp.keys_before; DROP TABLE "
      "temp.keys_before;"));
  ASSERT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys WHERE pos_id_value(id) IS NULL")), 0);

  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys")), 0);
  advance_kept_builds_by(2, 1);
  sell("S-2");
  advance_kept_builds_by(100, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  expect_keys_of_the_documents("made again");
  reopen();
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  expect_keys_of_the_documents("at the next start");
}

// Keys of the form before, the days as their digits YYYYMMDD, are made again in the background;
// once whole, the movements page by change under periods of days and of instants answers as it
// does from the documents, over times of days of the calendar, of days it has not ("2026-02-30"),
// of no day and of none, on and beside the bounds.
TEST_F(MovementKeys, KeysOfTheDaysDigitsAreMadeAgainAndThePeriodsAnswerAsTheDocuments) {
  const char* times[] = {"2026-02-28T23:59:59.999999+00:00", "2026-02-30T08:00:00.000000+00:00",
                         "2026-03-01T00:00:00.000000+00:00", "2026-03-01T12:00:00.000000+00:00",
                         "2026-03-02T08:00:00Z",             "2026-13-01T08:00:00Z",
                         "2026-03",                          "1969-12-31T23:00:00Z"};
  int n = 0;
  for (const char* at : times) {
    put("cloud_stock_adjustments", {{"id", "timed-" + std::to_string(++n)}, {"business_id", "b1"},
                                    {"product_id", "tea"}, {"quantity_change", n % 3 - 1}, {"created_at", at}});
  }
  put("cloud_stock_adjustments", {{"id", "timed-number"}, {"business_id", "b1"}, {"product_id", "tea"},
                                  {"quantity_change", 3}, {"created_at", 20260301}});
  const auto pages = [&] {
    std::vector<std::string> out;
    for (const auto& [from, to] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
             {"2026-03-01", "2026-03-01"},
             {"2026-02-28", std::nullopt},
             {std::nullopt, "2026-03-01"},
             {"2026-03-01T00:00:00Z", "2026-03-01T12:00:00Z"},
             {"2026-02-28T23:59:59.999999Z", std::nullopt},
             {std::nullopt, "2026-03-02T08:00:00Z"},
             {"1969-12-31", "1970-01-01"}}) {
      for (const char* sort : {"change_desc", "change_asc"}) {
        // Pages of two, so the keys' walk is the cheaper read and the pages take it.
        std::string ids = fmt::format("{}..{} {}:", from.value_or("-"), to.value_or("-"), sort);
        for (std::int64_t offset = 0; offset < 20; offset += 2) {
          MovementsQuery q;
          q.from = from;
          q.to = to;
          q.window.sort = sort;
          q.window.limit = 2;
          q.window.offset = offset;
          for (const auto& row : UNWRAP(query_stock_movements_page(conn(), "b1", q)).rows) {
            ids += " " + row.value("id", "");
          }
        }
        out.push_back(std::move(ids));
      }
    }
    return out;
  };
  advance_kept_builds_by(100, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  expect_keys_of_the_documents("made");
  const auto kept = pages();
  // The days as the form before held them.
  UNWRAP(conn().execute_batch(
      "CREATE TEMP TABLE keys_before AS SELECT shop, change, id, movement, CAST(strftime('%Y%m%d', day + 2440587.5) AS "
      "INTEGER) AS day FROM movement_change_keys; DROP TABLE movement_change_keys; CREATE TABLE movement_change_keys "
      "(shop INTEGER NOT NULL, change REAL NOT NULL, id ID_KEY BLOB NOT NULL, movement INTEGER NOT NULL, day INTEGER, "
      "PRIMARY KEY (shop, change, id)) WITHOUT ROWID; INSERT INTO movement_change_keys SELECT * FROM temp.keys_before; "
      "DROP TABLE temp.keys_before;"));
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  // Meanwhile the documents answer.
  const auto documents = pages();
  EXPECT_EQ(kept, documents);
  advance_kept_builds_by(100, 0);
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kBuild)).whole);
  expect_keys_of_the_documents("made again");
  EXPECT_EQ(pages(), documents);
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys WHERE day IS NULL")), 2);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM movement_change_keys WHERE day > 100000")), 0);
}

// The keys of what the movements name, begun again over the movements a store holds: the runs
// pass them and write none, and the keys are written in their order after them, a chunk of the
// movements at a time. A chunk read before a movement in it was pulled again or deleted is read
// again; a movement past the chunk, or one of a chunk written, leaves it. Meanwhile a reader of
// the keys finds every movement naming a value among its candidates (the keys as far as they are
// written, and every movement past that), and once whole the keys are the documents' and the
// triggers keep them so.
TEST_F(MovementKeys, ReferenceKeysMadeInTheirOrderAfterTheRunsEqualTheDocuments) {
  for (int n = 0; n < 12; ++n) {
    put("cloud_stock_adjustments", {{"id", fmt::format("named-{:02}", n)}, {"business_id", "b1"}, {"product_id", "tea"},
                                    {"quantity_change", -1}, {"reference_id", fmt::format("po-{}", n % 3)},
                                    {"reference", fmt::format("R-{}", n)}, {"created_at", "2026-03-10T08:00:00Z"}});
  }
  sell("S-0");
  UNWRAP(conn().execute_batch(
      "DROP TRIGGER movement_reference_keys_insert; DROP TRIGGER movement_reference_keys_delete; DROP TRIGGER "
      "movement_reference_keys_update; DROP TABLE movement_reference_keys; DROP TABLE movement_reference_keys_reach;"));
  reopen();
  ASSERT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM movement_reference_keys_reach")), 1);
  const auto keys = [&] { return UNWRAP(conn().query_int("SELECT count(*) FROM movement_reference_keys")); };
  // Each movement's keys worked out plainly from its document, and as the table holds them.
  const auto expect_keys_of_the_documents = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(texts("SELECT key || ' ' || doc FROM movement_reference_keys ORDER BY key, doc"),
              texts("SELECT * FROM (SELECT pos_reference_key(json_extract(data, '$.reference_id')) || ' ' || rowid AS k "
                    "FROM cloud_stock_adjustments WHERE business_id IS NOT NULL AND json_extract(data, '$.reference_id') "
                    "IS NOT NULL UNION SELECT pos_reference_key(json_extract(data, '$.reference')) || ' ' || rowid FROM "
                    "cloud_stock_adjustments WHERE business_id IS NOT NULL AND json_extract(data, '$.reference') IS NOT "
                    "NULL) ORDER BY CAST(k AS INTEGER), CAST(substr(k, instr(k, ' ')) AS INTEGER)"));
  };
  // The movements a reader of the keys finds naming each value, tested on their documents, and
  // those the documents name it in.
  const auto found = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const char* value : {"po-1", "R-4", "R-11", "this", "another-till"}) {
      const std::string named = "(json_extract(data, '$.reference_id') = ?1 OR json_extract(data, '$.reference') = ?1)";
      EXPECT_EQ(UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM cloud_stock_adjustments WHERE rowid IN ({}) "
                                                    "AND {}",
                                                    movement_reference_docs_sql("?1"), named),
                                        {std::string(value)})),
                UNWRAP(conn().query_int(fmt::format("SELECT count(*) FROM cloud_stock_adjustments WHERE {}", named),
                                        {std::string(value)})))
          << value;
    }
  };
  // The movements list's search for a sale's number: its movements found through the keys.
  const auto searched = [&] {
    MovementsQuery q;
    q.search = "S-0";
    q.window.limit = 50;
    std::vector<std::string> ids;
    for (const auto& row : UNWRAP(query_stock_movements_page(conn(), "b1", q)).rows) ids.push_back(row.value("id", ""));
    return ids;
  };
  const KeptSortedSizesForTests sizes(10, 2);
  KeptSortedChunk chunk;
  const auto read_ahead = [&] { return read_sorted_chunk_ahead(chunk); };
  const auto step = [&] { return advance_with(chunk, 100); };
  for (int n = 0; n < 100 && !UNWRAP(kept_build_state(conn(), kMovementReferenceKeysBuild)).whole; ++n) step();
  ASSERT_TRUE(UNWRAP(kept_build_state(conn(), kMovementReferenceKeysBuild)).whole);
  EXPECT_EQ(keys(), 0) << "the runs wrote keys";
  EXPECT_FALSE(UNWRAP(kept_rows_state(conn(), kMovementReferenceKeysBuild)).whole);
  found("the runs whole, no key written");
  const std::vector<std::string> sold = searched();
  EXPECT_FALSE(sold.empty()) << "the sale's movement not found while its keys are not written";

  // The first chunk (rowids 1 to 10: the two counts and named-00, named-01): six keys, two a step.
  ASSERT_TRUE(read_ahead());
  ASSERT_EQ(chunk.name, kMovementReferenceKeysBuild);
  ASSERT_EQ(chunk.to, 10);
  step();
  EXPECT_EQ(keys(), 2);
  found("a step of the first chunk written");
  // named-01, in the chunk read, pulled again naming another order; named-00 gone.
  put("cloud_stock_adjustments", {{"id", "named-01"}, {"business_id", "b1"}, {"product_id", "tea"},
                                  {"quantity_change", -1}, {"reference_id", "po-9"}, {"reference", "R-1"},
                                  {"created_at", "2026-03-10T08:00:00Z"}});
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'named-00'"));
  sell("S-1");
  found("movements of the chunk pulled again and gone");
  for (int n = 0; n < 100 && !UNWRAP(kept_rows_state(conn(), kMovementReferenceKeysBuild)).whole; ++n) {
    read_ahead();
    step();
    if (n == 2) {
      // A movement of the next chunk pulled again, and one of the chunk written gone.
      put("cloud_stock_adjustments", {{"id", "named-07"}, {"business_id", "b1"}, {"product_id", "tea"},
                                      {"quantity_change", -1}, {"reference_id", "po-1"}, {"reference", "R-77"},
                                      {"created_at", "2026-03-10T08:00:00Z"}});
      UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'count-this'"));
      found("between the chunks");
    }
  }
  ASSERT_TRUE(UNWRAP(kept_rows_state(conn(), kMovementReferenceKeysBuild)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM movement_reference_keys_reach")), 0);
  expect_keys_of_the_documents("made in their order");
  found("whole");
  EXPECT_EQ(searched(), sold);
  sell("S-2");
  UNWRAP(conn().execute("DELETE FROM cloud_stock_adjustments WHERE id = 'named-03'"));
  put("cloud_stock_adjustments", {{"id", "named-05"}, {"business_id", "b1"}, {"product_id", "tea"},
                                  {"quantity_change", -1}, {"reference_id", "po-2"}, {"reference", "R-55"},
                                  {"created_at", "2026-03-10T08:00:00Z"}});
  expect_keys_of_the_documents("kept by the triggers");
  found("kept by the triggers");
}

}  // namespace
}  // namespace pos::test
