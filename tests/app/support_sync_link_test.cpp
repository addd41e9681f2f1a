// The commands' view of the real sync engine: the flag, the wake, the full-round request and the
// status.
#include <gtest/gtest.h>

#include "app/support/engine_sync_link.hpp"
#include "cloud/sync/connectivity.hpp"
#include "cloud/sync/engine.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

TEST(SupportSyncLink, ReachesTheEngine) {
  EXPECT_EQ(engine_sync_link(nullptr), nullptr);
  TempDir dir;
  auto opened = open_store(dir.path());
  ASSERT_TRUE(opened.has_value());
  std::shared_ptr<Store> store(std::move(*opened));
  FakeCloud cloud;
  auto engine = make_sync_engine(store, test_client(cloud.url()), dir.path());
  auto link = engine_sync_link(engine);
  ASSERT_NE(link, nullptr);

  link->set_connectivity(true);
  EXPECT_TRUE(link->is_online());
  link->set_connectivity(false);
  EXPECT_FALSE(link->is_online());
  EXPECT_TRUE(link->probe_cloud_health());  // the fake cloud answers its health address
  EXPECT_TRUE(link->is_online());

  // A wake ends the loop's next wait at once and asks for no full round.
  link->wake();
  EXPECT_FALSE(engine->sync_asked.load());
  EXPECT_EQ(engine->sync_request.wait(std::stop_token{}, std::chrono::hours(1)), LoopWaker::Woke::Asked);

  EXPECT_FALSE(engine->sync_asked.load());
  link->request_full_sync();
  EXPECT_TRUE(engine->sync_asked.load());

  SyncStatus s;
  s.pending = 4;
  engine->status->send(s);
  EXPECT_EQ(link->current_sync_status().pending, 4);
}

}  // namespace
}  // namespace pos::test
