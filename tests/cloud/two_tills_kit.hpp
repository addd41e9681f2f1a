#pragma once
// One till of the two-till tests: its own data folder, store, cloud client and sync engine,
// signed in as its own user of the one cloud.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cloud/auth/session.hpp"
#include "cloud/sync/engine.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {

struct TillKit {
  TempDir dir;
  std::shared_ptr<Store> store;
  std::shared_ptr<CloudClient> client;
  std::shared_ptr<SyncEngine> engine;
  std::string user;

  void start(FakeCloud& cloud, const std::string& email, const std::string& business) {
    auto s = open_store(dir.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    store = std::shared_ptr<Store>(std::move(*s));
    client = test_client(cloud.range_url());
    user = cloud.add_user(email, "secret");
    ASSERT_TRUE(adopt_token_response(*client, cloud.issue_session(user)).has_value());
    engine = make_sync_engine(store, client, dir.path());
    refresh_sync_status(*engine, business);
  }
};

}  // namespace pos::test
