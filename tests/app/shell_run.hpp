#pragma once
// What the end-to-end runs of a shop share beside the run itself (`HeadlessRun`,
// tests/app/headless_run.hpp): the environment of a run and a business prepared in the cloud and
// copied to this computer.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/backup_task.hpp"
#include "app/setup.hpp"
#include "app/shell/headless_shell.hpp"
#include "cloud/auth/session.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/util/log.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {

using namespace std::chrono_literals;

// The environment of a run: the backend address comes from the run's own settings only, and no
// local web shop is started.
struct RunEnvironment {
  ScopedEnv no_url{"RADIDEV_CLOUD_URL", nullptr};
  ScopedEnv no_key{"RADIDEV_CLOUD_ANON_KEY", nullptr};
  ScopedEnv no_config{"RADIDEV_BACKEND_CONFIG_URL", nullptr};
  ScopedEnv no_shop{"RADIDEV_LOCAL_SHOP", "0"};
};

// A business as the cloud knows it, to be copied to this computer as a pull would leave it. The
// owner is signed in, the session kept in `credentials()`; `add` puts a row into the cloud and
// into the copy, `copy_to_store` writes the copy into a new store under `data()` and opens the
// business there.
class CloudShop {
 public:
  CloudShop(FakeCloud& cloud, const std::string& owner_email) : cloud_(cloud) {
    owner_ = cloud_.add_user(owner_email, "pw");
    auto client = test_client(cloud_.url(), credentials_);
    auto tokens = read_tokens(cloud_.issue_session(owner_));
    if (!tokens) throw std::runtime_error("tokens");
    set_session(*client, *tokens);
  }

  const std::filesystem::path& data() const { return data_.path(); }
  const std::string& owner() const { return owner_; }
  std::shared_ptr<MemoryCredentialStore> credentials() const { return credentials_; }

 protected:
  void add(const std::string& table, Json row) {
    cloud_.put_rows(table, {row});
    rows_.emplace_back(table, std::move(row));
  }
  void copy_to_store(const std::string& business_id) {
    auto store = open_store(data_.path());
    if (!store) throw std::runtime_error(store.error().text);
    auto g = lock_db(**store);
    for (const auto& [table, row] : rows_) {
      if (!upsert_row(*g, table, row)) throw std::runtime_error("seed " + table);
    }
    if (!meta_set(*g, "business_id", business_id)) throw std::runtime_error("meta");
  }

  FakeCloud& cloud_;

 private:
  TempDir data_;
  std::string owner_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::vector<std::pair<std::string, Json>> rows_;
};

}  // namespace pos::test
