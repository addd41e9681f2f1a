// Back-office reads on the store's readers: a sale commits while a read runs, unseen by that read
// and seen by the next, and the till never waits for the read to end.
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/lists/sales_pages.hpp"
#include "tests/app/sales_fixture.hpp"

namespace pos::test {
namespace {

class ReadersTest : public SalesTest {
 protected:
  void SetUp() override {
    SalesTest::SetUp();
    open_register();
    sync_->online = false;
  }
  // The sales list's total, read on `c` as the sales page reads it.
  static std::int64_t listed_sales(Connection& c) {
    SalesQuery q;
    auto page = query_transactions_page(c, "b1", q);
    EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().text);
    return page ? page->total : -1;
  }
};

TEST_F(ReadersTest, ASaleCommitsWhileAReadRunsAndOnlyTheNextReadSeesIt) {
  ok_json("commit_sale", {{"input", cash_sale()}});
  auto read = read_db(*app_->store);
  ASSERT_TRUE(read.on_reader());
  EXPECT_EQ(listed_sales(*read), 1);

  // The till's commit runs on its own thread and ends while the read is still open.
  auto sale = std::async(std::launch::async, [&] { return call("commit_sale", {{"input", cash_sale()}}); });
  ASSERT_EQ(sale.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the commit waited for the read";
  const auto answered = sale.get();
  ASSERT_TRUE(answered.has_value()) << answered.error();

  EXPECT_EQ(listed_sales(*read), 1) << "the open read saw a sale committed after it began";
  { auto guard = std::move(read); }
  auto next = read_db(*app_->store);
  EXPECT_EQ(listed_sales(*next), 2);
}

TEST_F(ReadersTest, ListCommandsAnswerWhileTheStoreIsLockedByAWrite) {
  ok_json("commit_sale", {{"input", cash_sale()}});
  std::optional<DbGuard> write(std::in_place, *app_->store);
  // A page read from another thread needs no lock: it answers while this thread holds it.
  auto page = std::async(std::launch::async, [&] {
    return call("transactions_page", {{"q", Json::object()}});
  });
  const bool answered_while_locked = page.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  write.reset();
  EXPECT_TRUE(answered_while_locked) << "the list waited for the lock";
  const auto answered = page.get();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(Json::parse(*answered)["total"], 1);
}

TEST_F(ReadersTest, ASaleNeedsNoReaderWhileReadsHoldEveryOne) {
  ok_json("commit_sale", {{"input", cash_sale()}});
  // Another thread holds every reader of the pool in long reads until told to let go.
  std::promise<void> held, let_go;
  auto reads = std::async(std::launch::async, [&] {
    std::vector<ReadGuard> open;
    for (std::size_t i = 0; i < kStoreReadersAtMost; ++i) open.push_back(read_db(*app_->store));
    const bool all_on_readers = std::ranges::all_of(open, [](const ReadGuard& g) { return g.on_reader(); });
    held.set_value();
    let_go.get_future().wait();
    return all_on_readers;
  });
  held.get_future().wait();

  auto sale = std::async(std::launch::async, [&] { return call("commit_sale", {{"input", cash_sale()}}); });
  const bool sold_beside_the_reads = sale.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  let_go.set_value();
  EXPECT_TRUE(reads.get());
  EXPECT_TRUE(sold_beside_the_reads) << "the sale waited for a reader";
  const auto answered = sale.get();
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions"), 2);
}

}  // namespace
}  // namespace pos::test
