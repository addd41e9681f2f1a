// The local shop's state: placed by the start-up unless the environment turns the shop off, its
// status event, the kept registration (its secrets in the credential store, never in the clear)
// and the shop's slug.
#include <array>
#include <filesystem>
#include <thread>

#include "app/local_shop/kept_answer.hpp"
#include "app/setup.hpp"
#include "core/util/freed_memory.hpp"
#include "core/store/meta.hpp"
#include "tests/app/local_shop/shop_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

class LocalShopStateTest : public LocalShopTest {
 protected:
  void keep(const std::string& text) {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*g, "local_shop:registration:b1", text).has_value());
  }
  std::optional<std::string> kept() {
    auto g = lock_db(*app_->store);
    return UNWRAP(meta_get(*g, "local_shop:registration:b1"));
  }
};

TEST_F(LocalShopStateTest, KeptRegistrations) {
  const std::string secrets = R"({"key":"k-1","token":"t-1"})";
  struct Case {
    const char* why;
    std::string text;
    bool secrets_kept;              // the credential store holds the business's entry
    std::optional<Registration> read;
  };
  const Registration full{"reef", "reef.shops.example", "https://reef.shops.example", "t-1", "k-1"};
  const std::vector<Case> cases = {
      {"three members, secrets kept", R"({"slug":"reef","hostname":"reef.shops.example","url":"https://reef.shops.example"})",
       true, full},
      {"spaces around, other members ignored",
       R"(  {"url":"https://reef.shops.example","x":1,"slug":"reef","hostname":"reef.shops.example"} )", true, full},
      {"five texts in an array",
       R"(["reef","reef.shops.example","https://reef.shops.example","t-1","k-1"])", false, full},
      {"secrets missing everywhere", R"({"slug":"reef","hostname":"reef.shops.example","url":"https://reef.shops.example"})",
       false, std::nullopt},
      {"not JSON", "reef.shops.example", true, std::nullopt},
      {"no url", R"({"slug":"reef","hostname":"reef.shops.example"})", true, std::nullopt},
      {"url not a text", R"({"slug":"reef","hostname":"h","url":7})", true, std::nullopt},
      {"url twice", R"({"slug":"reef","hostname":"h","url":"a","url":"b"})", true, std::nullopt},
      {"something after it", R"({"slug":"reef","hostname":"h","url":"a"} x)", true, std::nullopt},
      {"four texts", R"(["reef","h","u","t"])", true, std::nullopt},
  };
  for (const auto& c : cases) {
    keep(c.text);
    if (c.secrets_kept) {
      credentials_->set("local_shop:b1", secrets);
    } else {
      (void)credentials_->remove("local_shop:b1");
    }
    const auto read = read_local_shop_site(*app_, "b1");
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.why;
    if (!read) continue;
    EXPECT_EQ(read->slug, c.read->slug) << c.why;
    EXPECT_EQ(read->hostname, c.read->hostname) << c.why;
    EXPECT_EQ(read->url, c.read->url) << c.why;
    EXPECT_EQ(read->token, c.read->token) << c.why;
    EXPECT_EQ(read->key, c.read->key) << c.why;
  }
  // Nothing kept at all.
  EXPECT_FALSE(read_local_shop_site(*app_, "b2").has_value());
}

TEST_F(LocalShopStateTest, SecretsFoundInTheClearMoveToTheCredentialStore) {
  keep(R"({"slug":"reef","hostname":"reef.shops.example","url":"https://reef.shops.example","token":"t-9","key":"k-9"})");
  const auto read = read_local_shop_site(*app_, "b1");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->token, "t-9");
  EXPECT_EQ(read->key, "k-9");
  EXPECT_EQ(credentials_->entries().at("local_shop:b1"), R"({"token":"t-9","key":"k-9"})");
  EXPECT_EQ(kept(), R"({"slug":"reef","hostname":"reef.shops.example","url":"https://reef.shops.example"})");
  // Read again from where it now lies.
  const auto again = read_local_shop_site(*app_, "b1");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->token, "t-9");
}

TEST_F(LocalShopStateTest, RefusedSecretsStayWhereTheyAreAndAreTriedOnceARun) {
  const std::string clear = R"({"slug":"s","hostname":"h","url":"u","token":"t","key":"k"})";
  keep(clear);
  credentials_->refuse_writes_of("local_shop:b1");
  credentials_->refuse_writes_of("local_shop:b2");
  LogCapture log;
  const auto warnings = [&](std::string_view business) {
    std::size_t n = 0;
    for (const auto& line : log.lines()) {
      if (line.find("secrets stay where they are") != std::string::npos && line.find(business) != std::string::npos) ++n;
    }
    return n;
  };
  const auto read = read_local_shop_site(*app_, "b1");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->key, "k");
  EXPECT_EQ(kept(), clear);
  EXPECT_EQ(credentials_->entries().count("local_shop:b1"), 0u);
  // Every start page reads the registration: the move is not tried again, nor warned about.
  open_shop();
  serve();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(get("/").status, "200 OK") << i;
  EXPECT_EQ(warnings("b1"), 1u);
  EXPECT_EQ(read_local_shop_site(*app_, "b1")->key, "k");
  EXPECT_EQ(kept(), clear);
  // Another business's move is its own.
  {
    auto g = lock_db(*app_->store);
    ASSERT_TRUE(meta_set(*g, "local_shop:registration:b2", clear).has_value());
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_local_shop_site(*app_, "b2")->token, "t");
  EXPECT_EQ(warnings("b2"), 1u);
  EXPECT_EQ(warnings("b1"), 1u);
}

TEST_F(LocalShopStateTest, Slugs) {
  struct Case {
    const char* why;
    std::optional<std::string> registered;  // the registration's slug
    std::optional<std::string> store_slug;  // the business row's
    const char* slug;
  };
  const std::vector<Case> cases = {
      {"registered", "My Shop!", "other", "myshop"},
      {"registered, punctuation only", "!!! ...", "other", "shop"},
      {"the business's own", std::nullopt, "Reef-Mart 2", "reef-mart2"},
      {"non-ASCII letters dropped", std::nullopt, "Caf\xC3\xA9 Bleu", "cafbleu"},
      {"nothing stored", std::nullopt, std::nullopt, "shop"},
  };
  for (const auto& c : cases) {
    Json business = {{"id", "b1"}, {"name", "Reef"}};
    if (c.store_slug) business["store_slug"] = *c.store_slug;
    put_row("businesses", business);
    if (c.registered) {
      keep(Json{{"slug", *c.registered}, {"hostname", "h"}, {"url", "u"}}.dump());
      credentials_->set("local_shop:b1", R"({"key":"k","token":"t"})");
    } else {
      auto g = lock_db(*app_->store);
      ASSERT_TRUE(meta_delete(*g, "local_shop:registration:b1").has_value());
    }
    EXPECT_EQ(local_shop_slug(*app_, "b1"), c.slug) << c.why;
  }
  EXPECT_EQ(local_shop_slug(*app_, "no-such-business"), "shop");
}

TEST_F(LocalShopStateTest, StatusIsKeptAndAnnounced) {
  emit_local_shop_status(handle_, TunnelStatus{"live", "https://reef.shops.example", std::nullopt});
  EXPECT_EQ(shop_->status.get().state, "live");
  EXPECT_EQ(shop_->status.get().url, "https://reef.shops.example");
  // Without the shop's state the event still goes out, and nothing is kept.
  handle_.place_local_shop(nullptr);
  emit_local_shop_status(handle_, TunnelStatus{"error", std::nullopt, "gone"});
  EXPECT_EQ(shop_->status.get().state, "live");
  EXPECT_EQ(shell_.events(), (std::vector<std::pair<std::string, std::string>>{{"local_shop:status", "null"},
                                                                               {"local_shop:status", "null"}}));
}

// The start-up places the state and starts the listener, unless the environment says "0".
TEST(LocalShopStartUp, TheEnvironmentDecides) {
  ScopedEnv port("RADIDEV_LOCAL_SHOP_PORT", "0");
  for (const char* setting : {"0", "1", static_cast<const char*>(nullptr)}) {
    ScopedEnv shop("RADIDEV_LOCAL_SHOP", setting);
    TempDir dir;
    RecordingShell shell;
    Runtime runtime(2);
    AppHandle handle(shell, runtime);
    SetupOptions o;
    o.data_dir = dir.path();
    o.built_in = BuiltInBackend{};
    o.start_backup_task = false;
    o.credentials = std::make_shared<MemoryCredentialStore>();
    ASSERT_TRUE(setup_app(handle, o).has_value());
    const std::string what = setting ? setting : "unset";
    const auto state = local_shop_handle(handle);
    if (setting && std::string_view(setting) == "0") {
      EXPECT_EQ(state, nullptr) << what;
    } else {
      ASSERT_NE(state, nullptr) << what;
      const auto deadline = std::chrono::steady_clock::now() + kShopHangLimit;
      while (!state->serving.get() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(state->serving.get()) << what;
      EXPECT_NE(state->port.load(), 0) << what;
      EXPECT_NE(state->port.load(), kLocalShopPort) << what;
    }
    emit_local_shop_status(handle, TunnelStatus{});
    EXPECT_EQ(shell.events().back(), (std::pair<std::string, std::string>{"local_shop:status", "null"})) << what;
    runtime.shutdown();
  }
}

// A second listener on a port already taken ends after its warning and never serves.
TEST_F(LocalShopStateTest, APortAlreadyTakenIsNotServed) {
  serve();
  auto other = std::make_shared<LocalShop>();
  AppHandle second(shell_, runtime_);
  second.manage(app_);
  second.place_local_shop(other);
  LogCapture log;
  ShopServerOptions options;
  options.port = port_;
  serve_local_shop(second, options, std::stop_token());
  EXPECT_FALSE(other->serving.get());
  EXPECT_TRUE(log.contains("local shop: could not listen on " + std::to_string(port_) + ": "));
}

// The free pages of the building thread's arena, by jemalloc's own count.
std::size_t arena_free_bytes(unsigned arena) {
  std::uint64_t epoch = 1;
  std::size_t size = sizeof epoch;
  EXPECT_EQ(mallctl("epoch", &epoch, &size, &epoch, size), 0);
  std::size_t pages = 0;
  size = sizeof pages;
  const std::string name = "stats.arenas." + std::to_string(arena) + ".pdirty";
  EXPECT_EQ(mallctl(name.c_str(), &pages, &size, nullptr, 0), 0);
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A build of many short-lived values (a catalogue's tree is several times its text) leaves no
// free pages held in the building thread's arena: made every few seconds on different workers,
// each arena would otherwise keep a build's peak for its decay time.
TEST(KeptAnswerMemory, ABuildsFreedValuesGoBack) {
#ifndef RADIDEV_MALLOC_JEMALLOC
  GTEST_SKIP() << "jemalloc is not the allocator";
#else
  KeptAnswer kept(std::chrono::seconds(2));
  std::size_t left = 0;
  // A thread of its own, so the arena is one no other test's thread is using meanwhile.
  std::thread([&] {
    unsigned arena = 0;
    ASSERT_TRUE(freed_memory_arena(arena));
    const auto answer = kept.get("b1", std::filesystem::temp_directory_path(), [] {
      Json tree = Json::array();
      for (int i = 0; i < 200000; ++i) tree.push_back(Json{{"id", "product-" + std::to_string(i)}, {"stock", i}});
      return std::pair<std::string, bool>(tree.back().dump(), true);
    });
    EXPECT_EQ(answer->text(), R"({"id":"product-199999","stock":199999})");
    left = arena_free_bytes(arena);
  }).join();
  EXPECT_LT(left, std::size_t{4} << 20);
#endif
}

// A kept answer replaced while a reader still holds it goes to a file in the folder given, and its
// reader reads it from there piece by piece, as it was; where no file can be made it stays in
// memory, as right. One nobody holds is simply let go.
TEST(KeptAnswerVersions, AReplacedVersionStillBeingReadMovesToAFile) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 100000; ++i) text += std::to_string(i) + ",";
  struct Case {
    const char* why;
    std::filesystem::path folder;
    bool moved;
  };
  const Case cases[] = {{"a folder", dir.path(), true}, {"no such folder", dir.path() / "missing", false}};
  for (const auto& c : cases) {
    ManualClock clock(std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 10h);
    ScopedClock scoped(clock);
    KeptAnswer kept(2s);
    const auto answer = [&](std::string made) {
      return kept.get("b1", c.folder, [&] { return std::pair<std::string, bool>(made, true); });
    };
    auto first = answer(text);
    clock.advance(3s);
    auto second = answer("second");
    EXPECT_EQ(first->in_memory(), !c.moved) << c.why;
    EXPECT_EQ(kept.versions_in_memory(), c.moved ? 1u : 2u) << c.why;
    // Pieces of an odd size, so they fall across the file's pages.
    std::string read;
    std::array<char, 4093> piece{};
    for (std::size_t n = 0; (n = first->copy(read.size(), piece)) != 0;) read.append(piece.data(), n);
    EXPECT_EQ(read, text) << c.why;
    EXPECT_EQ(first->text(), text) << c.why;
    first.reset();
    EXPECT_EQ(kept.versions_in_memory(), 1u) << c.why;

    second.reset();
    clock.advance(3s);
    auto third = answer("third");
    EXPECT_TRUE(third->in_memory()) << c.why;
    EXPECT_EQ(kept.versions_in_memory(), 1u) << c.why;
    EXPECT_EQ(kept.bytes_in_memory(), 5u) << c.why;
  }
  // Nothing is left in the folder: the files had no names.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Past its life the kept answer is still handed out, at once, while its successor is made in a job
// of its own, one at a time; a job dropped unrun does not leave the build begun for ever; past the
// while given, or for another key, the asker makes it and waits.
TEST(KeptAnswerVersions, PastItsLifeTheKeptOneIsHandedOutWhileItsSuccessorIsMade) {
  TempDir dir;
  ManualClock clock(std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 10h);
  ScopedClock scoped(clock);
  KeptAnswer kept(2s);
  std::vector<std::function<void()>> jobs;
  int made = 0;
  int remade = 0;
  auto ask = [&](const std::string& key) {
    return kept.get_meanwhile(
               key, dir.path(), 30s, [&] { return std::pair<std::string, bool>("made " + std::to_string(++made), true); },
               [&] { return std::pair<std::string, bool>("remade " + std::to_string(++remade), true); },
               [&](std::function<void()> job) { jobs.push_back(std::move(job)); }, nullptr)
        ->text();
  };
  EXPECT_EQ(ask("b1"), "made 1");  // nothing kept yet: made while the asker waits
  clock.advance(3s);
  EXPECT_EQ(ask("b1"), "made 1");
  EXPECT_EQ(ask("b1"), "made 1");
  ASSERT_EQ(jobs.size(), 1u);  // one build at a time
  EXPECT_EQ(remade, 0);
  jobs.front()();
  jobs.clear();
  EXPECT_EQ(ask("b1"), "remade 1");

  clock.advance(3s);
  EXPECT_EQ(ask("b1"), "remade 1");
  ASSERT_EQ(jobs.size(), 1u);
  jobs.clear();  // dropped unrun, as a worker pool shutting down does
  EXPECT_EQ(ask("b1"), "remade 1");
  EXPECT_EQ(jobs.size(), 1u) << "the dropped build is over: the next asker has another begun";
  jobs.clear();

  clock.advance(40s);
  EXPECT_EQ(ask("b1"), "made 2");
  EXPECT_EQ(ask("b2"), "made 3");
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(remade, 1);
}

}  // namespace
}  // namespace pos::test
