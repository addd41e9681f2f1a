#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/runtime/channels.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/clock.hpp"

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
