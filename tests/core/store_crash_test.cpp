// A writer killed mid-transaction must leave a store where every row has its outbox entry and
// every entry its row.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// Writes products and their stock in pairs, one transaction each, until killed.
[[noreturn]] void write_forever(const std::filesystem::path& dir, int ready_fd) {
  auto store = open_store(dir);
  // Each failure leaves with its own code, 2 to 8, which the parent prints if the writer ends
  // before it is killed. _exit skips the exit handlers and stream flushes this forked copy
  // inherited from the test program.
  if (!store) _exit(2);
  auto g = lock_db(**store);
  for (long i = 0;; ++i) {
    auto ctx = make_change_context(std::nullopt, std::string("b1"));
    auto tx = Tx::begin(*g);
    if (!tx) _exit(3);
    auto p = insert_row(*tx, ctx, "cloud_products", Json{{"business_id", "b1"}, {"name", "Item " + std::to_string(i)}});
    if (!p) _exit(4);
    auto a = insert_row(*tx, ctx, "cloud_stock_adjustments",
                        Json{{"business_id", "b1"}, {"product_id", (*p)["id"]}, {"quantity_change", 5}});
    if (!a) _exit(5);
    // The stock comes by a second write to the same product, so a transaction kept only in part
    // would show as a product without its 5.
    if (!update_row(*tx, ctx, "cloud_products", (*p)["id"].get<std::string>(), Json{{"stock", 5}})) _exit(6);
    if (!tx->commit()) _exit(7);
    // Tested after the commit, so transactions 0 to 200, 201 pairs, are in before the parent hears
    // of it; the loop then goes on, for the kill to land among writes.
    if (i == 200) {
      const char byte = 1;
      if (write(ready_fd, &byte, 1) != 1) _exit(8);
    }
  }
}

// The rounds share one directory: each later writer opens the store the last kill left, and the
// rows add up.
TEST(StoreCrash, KilledWriterLeavesRowsAndEntriesTogether) {
  TempDir tmp;
  for (int round = 0; round < 3; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      write_forever(tmp.path(), fds[1]);
    }
    // With the parent's write end closed, a writer that dies early gives read an end of file, 0,
    // instead of a wait without end.
    close(fds[1]);
    char byte = 0;
    ASSERT_EQ(read(fds[0], &byte, 1), 1) << "the writer stopped before it was ready";
    close(fds[0]);
    // Vary the moment of death a little between rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 17 * round));
    // SIGKILL cannot be caught, so no destructor or rollback runs in the writer.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Once waitpid returns the writer is gone, and its file locks with it, before the store is
    // opened here.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer exited by itself with " << WEXITSTATUS(status);

    auto store = open_store(tmp.path());
    ASSERT_TRUE(store.has_value()) << store.error().text;
    auto g = lock_db(**store);
    auto st = g->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(*st->text(0), "ok");

    for (const char* table : {"cloud_products", "cloud_stock_adjustments"}) {
      const std::string t = table;
      EXPECT_GT(*g->query_int("SELECT count(*) FROM \"" + t + "\""), 200);
      // The table's name is spliced in as an identifier, which cannot be bound, and bound as ?1
      // where it is a value. An entry of another op does not count for the row's insert.
      EXPECT_EQ(*g->query_int("SELECT count(*) FROM \"" + t +
                              "\" r WHERE NOT EXISTS (SELECT 1 FROM outbox o WHERE o.table_name = ?1 "
                              "AND o.row_id = r.id AND o.op = 'INSERT')",
                              {t}),
                0)
          << "rows without their entry in " << t;
      EXPECT_EQ(*g->query_int("SELECT count(*) FROM outbox o WHERE o.table_name = ?1 AND NOT EXISTS "
                              "(SELECT 1 FROM \"" + t + "\" r WHERE r.id = o.row_id)",
                              {t}),
                0)
          << "entries without their row in " << t;
    }
    // Each product was written with its stock in the same transaction.
    EXPECT_EQ(*g->query_int("SELECT count(*) FROM cloud_products WHERE json_extract(data, '$.stock') IS NOT 5"), 0);
    EXPECT_EQ(*g->query_int("SELECT count(*) FROM cloud_products"),
              *g->query_int("SELECT count(*) FROM cloud_stock_adjustments"));
  }
}

}  // namespace
}  // namespace pos::test
