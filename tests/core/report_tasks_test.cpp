#include "core/util/report_tasks.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pos {
namespace {

// Every task runs once, whether a thread or the joiner takes it, also when tasks outnumber the
// threads many times over and each runs and joins tasks of its own (a join that only waited would
// leave every thread waiting on work queued behind it).
TEST(ReportTasks, EveryTaskRunsOnceAndNestedJoinsFinish) {
  for (const bool here : {false, true}) {
    SCOPED_TRACE(here);
    constexpr int kOuter = 24, kInner = 16;
    std::vector<std::atomic<int>> runs(kOuter * kInner);
    ReportTasks outer(here);
    for (int i = 0; i < kOuter; ++i) {
      outer.run([&, i] {
        ReportTasks inner(here);
        for (int j = 0; j < kInner; ++j) inner.run([&, i, j] { runs[i * kInner + j] += 1; });
        inner.join();
      });
    }
    outer.join();
    for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);
  }
}

// `here` runs the tasks on the joining thread in the order given; the threads run them elsewhere.
TEST(ReportTasks, HereRunsInOrderOnTheJoiningThread) {
  const std::thread::id self = std::this_thread::get_id();
  std::vector<int> order;
  bool elsewhere = false;
  ReportTasks here(true);
  for (int i = 0; i < 5; ++i) {
    here.run([&, i] {
      order.push_back(i);
      elsewhere = elsewhere || std::this_thread::get_id() != self;
    });
  }
  EXPECT_TRUE(order.empty());
  here.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(elsewhere);
}

// A failure comes out of the join, the first in the order given, once every other task is done;
// the tasks after it still run.
TEST(ReportTasks, JoinRethrowsTheFirstFailureAfterEveryTask) {
  for (const bool here : {false, true}) {
    SCOPED_TRACE(here);
    std::atomic<int> done{0};
    ReportTasks tasks(here);
    tasks.run([&] { done += 1; });
    tasks.run([] { throw std::runtime_error("first"); });
    tasks.run([&] { done += 1; });
    tasks.run([] { throw std::runtime_error("second"); });
    tasks.run([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      done += 1;
    });
    try {
      tasks.join();
      ADD_FAILURE() << "no failure came out";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "first");
    }
    EXPECT_EQ(done.load(), 3);
    // Joined once, the tasks are gone: a second join has nothing to rethrow.
    EXPECT_NO_THROW(tasks.join());
  }
}

// A program held to fewer processors than the machine has (a `taskset`, the shop's settings) counts
// those it may run on; the reports keep one of them for the till and one for the asking thread.
TEST(ReportTasks, TheReportThreadsLeaveAProcessorToTheTill) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
    if (CPU_ISSET(cpu, &all)) first = cpu;
  }
  ASSERT_GE(first, 0);
  EXPECT_EQ(processors_for_program(), static_cast<unsigned>(CPU_COUNT(&all)));
  unsigned held_to_one = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) held_to_one = processors_for_program();
  }).join();
  EXPECT_EQ(held_to_one, 1u);

  struct Case {
    unsigned processors, threads;
  };
  for (const Case c : {Case{1, 0}, Case{2, 0}, Case{3, 1}, Case{4, 2}, Case{8, 6}, Case{64, 6}}) {
    EXPECT_EQ(report_threads_for(c.processors), c.threads) << c.processors << " processors";
  }
}

// A part a report thread takes runs ten steps below the program's own priority (the till's), one
// the asking thread runs at the program's; the same from a thread already below (the priority is
// the program's, not the maker's).
TEST(ReportTasks, PartsOnTheReportThreadsRunBelowTheProgram) {
  if (report_threads_for(processors_for_program()) == 0) GTEST_SKIP() << "no report threads on this many processors";
  errno = 0;
  const int program = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  ASSERT_EQ(errno, 0);
  const int below = std::min(program + 10, 19);
  ASSERT_NE(below, program) << "the tests run at the lowest priority already";
  const auto niceness_here = [] {
    errno = 0;
    const int n = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno == 0 ? n : 100;
  };
  const std::thread::id asking = std::this_thread::get_id();
  std::mutex m;
  std::vector<std::pair<bool, int>> ran;  // on the asking thread, the niceness
  std::atomic<bool> taken_by_a_thread{false};
  {
    ReportTasks tasks;
    for (int i = 0; i < 8; ++i) {
      tasks.run([&, i] {
        const bool here = std::this_thread::get_id() == asking;
        {
          std::lock_guard lock(m);
          ran.emplace_back(here, niceness_here());
        }
        if (!here) taken_by_a_thread = true;
        // The first waits until a report thread has taken one, wherever it runs.
        if (i == 0) {
          while (!taken_by_a_thread.load()) std::this_thread::yield();
        }
      });
    }
    tasks.join();
  }
  ASSERT_EQ(ran.size(), 8u);
  for (const auto& [here, niceness] : ran) EXPECT_EQ(niceness, here ? program : below) << (here ? "asking" : "thread");
}

}  // namespace
}  // namespace pos
