#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/backup_task.hpp"
#include "core/store/backups.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

int this_threads_niceness() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

using BackupTaskTest = AppTest;

// The day's backup due at the start is copied and checked below the till (the whole store, minutes
// on a year of a busy shop's sales, beside its first sales and the background work), and made.
TEST_F(BackupTaskTest, TheDaysBackupIsCopiedBelowTheTill) {
  const int program = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  ASSERT_LT(program, 19) << "a program at the lowest priority cannot show a thread below it";
  {
    // Enough pages that the copy writes them out in steps.
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(g->execute_batch("CREATE TABLE till_notes (id INTEGER PRIMARY KEY, body BLOB);"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                                 "INSERT INTO till_notes (body) SELECT randomblob(1000) FROM n;"));
  }
  std::atomic<int> copied_at{-100};
  backup_detail::while_step_writes = [&] { copied_at = this_threads_niceness(); };
  {
    std::jthread task([app = app_](std::stop_token stop) { run_backup_task(app, stop); });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (list_backups(app_->data_dir).empty() && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }  // stopped: the task waits for the next look
  backup_detail::while_step_writes = nullptr;
  const auto made = list_backups(app_->data_dir);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].kind == "daily" || made[0].kind == "weekly") << made[0].kind;
  EXPECT_EQ(copied_at.load(), std::min(program + 10, 19));
  EXPECT_EQ(this_threads_niceness(), program) << "the caller's own priority is left as it was";
}

}  // namespace
}  // namespace pos::test
