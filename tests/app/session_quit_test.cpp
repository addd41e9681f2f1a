// The signed-in session across a quit and the next start: a refresh token serves once, so what the
// credential store holds when the program ends must be the one the cloud last handed out.
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/auth/session.hpp"
#include "cloud/credentials/saved_session.hpp"
#include "tests/app/eventually.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

class SessionAcrossQuit : public ::testing::Test {
 protected:
  RunEnvironment environment_;
  FakeCloud cloud_;

  // The next start in miniature: the kept session read back and renewed. A refresh token the cloud
  // rotated away is refused, and the shop would be signed out.
  void expect_next_start_signed_in(const std::shared_ptr<MemoryCredentialStore>& credentials) {
    auto next = test_client(cloud_.url(), credentials);
    const auto kept = current_tokens(*next);
    ASSERT_TRUE(kept.has_value()) << "nothing kept";
    const int refused = cloud_.refreshes_refused();
    const auto renewed = refresh_session(*next, *kept);
    EXPECT_TRUE(renewed.has_value()) << cloud_error_message(renewed.error());
    EXPECT_EQ(cloud_.refreshes_refused(), refused);
    EXPECT_TRUE(has_session(*next));
  }
};

// The cloud has rotated the refresh token, and its answer is still on the way when the program
// is told to quit: the quit waits for it and keeps it.
TEST_F(SessionAcrossQuit, ARenewalAnsweredWhileTheProgramQuitsIsKept) {
  cloud_.set_token_lifetime(60);  // every token handed out is due at once: each round renews
  CloudShop shop(cloud_, "sam@quit.test");
  auto run = std::make_unique<HeadlessRun>(shop.data(), cloud_.range_url(), shop.credentials());
  ASSERT_TRUE(run->wait_online());
  cloud_.hold_next("/auth/v1/token", /*after_apply=*/true);
  run->value("sync_now");
  ASSERT_TRUE(cloud_.wait_for_held(std::chrono::seconds(30)));
  std::thread quit([&] { run.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the quit under way meanwhile
  cloud_.let_held_go();
  quit.join();
  expect_next_start_signed_in(shop.credentials());
}

// The credential store refused the renewal (a locked keyring, a busy service) and answers again
// before the quit: the quit keeps the session the program holds, not the spent one.
TEST_F(SessionAcrossQuit, ARenewalTheCredentialStoreRefusedIsKeptAtTheQuit) {
  cloud_.set_token_lifetime(60);  // the kept session is due at the start
  CloudShop shop(cloud_, "sam@quit.test");
  cloud_.set_token_lifetime(3600);  // and its renewal is not: one renewal in the run
  shop.credentials()->refuse_writes_of("session");
  {
    HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials());
    ASSERT_TRUE(run.wait_online());
    ASSERT_TRUE(eventually([&] { return cloud_.refreshes_granted() == 1; }));
    ASSERT_TRUE(has_session(*run.app().cloud));
    shop.credentials()->accept_writes_of("session");
  }
  EXPECT_EQ(cloud_.refreshes_granted(), 1);
  expect_next_start_signed_in(shop.credentials());
}

}  // namespace
}  // namespace pos::test
