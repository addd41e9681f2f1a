#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/channels.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/clock.hpp"
#include "core/util/log.hpp"

namespace pos::test {
namespace {

using namespace std::chrono;

TEST(RuntimeLoops, SleepOnTheManualClockAndStopAtShutdown) {
  ManualClock clock(sys_days{year{2025} / 1 / 5});
  std::atomic<int> rounds{0};
  {
    Runtime rt(2);
    rt.spawn([&](std::stop_token stop) {
      do {
        ++rounds;
      } while (clock.wait_for(stop, seconds(1800)));
    });
    while (clock.sleepers() == 0) std::this_thread::yield();
    EXPECT_EQ(rounds.load(), 1);
    clock.advance(seconds(1799));
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(rounds.load(), 1);
    clock.advance(seconds(1));
    while (rounds.load() < 2) std::this_thread::yield();
  }  // shutdown wakes the sleeper
  EXPECT_EQ(rounds.load(), 2);
}

TEST(RuntimeTasks, DrainWaitsForEveryTaskAndAThrowingTaskDoesNotStopOthers) {
  Runtime rt(3);
  std::atomic<int> done{0};
  for (int i = 0; i < 100; ++i) {
    rt.post([&, i] {
      if (i == 7) throw std::runtime_error("broken invariant");
      ++done;
    });
  }
  rt.drain();
  EXPECT_EQ(done.load(), 99);
}

// One task at a time, each posted once every worker waits: the worker that went idle last takes
// it, so a till's calls one after another run on one warm thread, not on each worker in turn.
// Tasks posted while all are busy still all run.
TEST(RuntimeTasks, ATaskGoesToTheWorkerIdleLast) {
  Runtime rt(4);
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 20; ++i) {
    while (rt.idle_workers_for_tests() < 4) std::this_thread::yield();
    rt.post([&] { ran_on.insert(std::this_thread::get_id()); });
    rt.drain();
  }
  EXPECT_EQ(ran_on.size(), 1u);

  std::atomic<int> done{0};
  std::atomic<bool> go{false};
  for (int i = 0; i < 4; ++i) {
    rt.post([&] {
      while (!go.load()) std::this_thread::yield();
      ++done;
    });
  }
  for (int i = 0; i < 50; ++i) rt.post([&] { ++done; });
  go = true;
  rt.drain();
  EXPECT_EQ(done.load(), 54);
}

// A task or a loop that throws is logged as what it is: that piece of work failed, and the program
// (the other workers, the other loops) goes on. "stopped" is kept for the program's own end.
TEST(RuntimeFailures, AThrowingTaskOrLoopIsLoggedAsFailedWhileTheProgramGoesOn) {
  std::mutex m;
  std::vector<std::string> lines;
  const int sink = add_log_destination(LogFilter::parse("trace"), [&](LogLevel, std::string_view line) {
    std::lock_guard lock(m);
    lines.emplace_back(line);
  });
  struct Case {
    const char* what;
    std::function<void(Runtime&)> start;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a task", [](Runtime& rt) { rt.post([] { throw std::runtime_error("the task broke"); }); },
       "a task failed and the program goes on: the task broke"},
      {"a loop", [](Runtime& rt) { rt.spawn([](std::stop_token) { throw std::runtime_error("the loop broke"); }); },
       "a background loop failed and has ended; the program goes on: the loop broke"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(m);
      lines.clear();
    }
    {
      Runtime rt(2);
      c.start(rt);
      rt.drain();
      std::atomic<bool> later{false};
      rt.post([&] { later = true; });
      rt.drain();
      EXPECT_TRUE(later.load()) << c.what;
    }
    std::lock_guard lock(m);
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("stopped"), std::string::npos) << lines[0];
  }
  remove_log_destination(sink);
}

TEST(Channels, NotifyKeepsOnePermit) {
  Notify n;
  n.notify();
  n.notify();
  EXPECT_TRUE(n.take());
  EXPECT_FALSE(n.take());
  std::stop_source src;
  std::thread t([&] { EXPECT_FALSE(n.wait(src.get_token())); });
  src.request_stop();
  t.join();
}

TEST(Channels, WatchReceiverSeesOnlyNewerValues) {
  auto w = std::make_shared<Watch<int>>(0);
  w->send(1);
  Watch<int>::Receiver rx(w);  // starts having seen 1
  w->send(2);
  w->send(3);
  EXPECT_EQ(rx.changed({}), 3);
  w->close();
  EXPECT_FALSE(rx.changed({}).has_value());
}

}  // namespace
}  // namespace pos::test
