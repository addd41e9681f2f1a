// The product photo cache: which photos a pass fetches, how it counts, and one pass at a time.
#include <atomic>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/img/photo_cache.hpp"
#include "app/img/picture_paths.hpp"
#include "core/store/rows.hpp"
#include "core/util/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

namespace fs = std::filesystem;

class ImgPhotoCacheTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::shared_ptr<App> app_ = std::make_shared<App>();
  std::mutex m_;
  std::vector<std::string> fetched_;

  void SetUp() override {
    auto store = open_store(dir_.path());
    ASSERT_TRUE(store) << store.error().text;
    app_->store = std::move(*store);
    app_->data_dir = dir_.path();
  }
  void product(const std::string& id, const Json& image, const std::string& business = "biz", bool deleted = false) {
    Json doc = {{"id", id}, {"business_id", business}, {"name", id}, {"image", image}};
    if (deleted) doc["is_deleted"] = true;
    auto db = lock_db(*app_->store);
    ASSERT_TRUE(upsert_row(db.conn(), "cloud_products", doc));
  }
  // Fetches succeed except for addresses containing "broken"; each writes the cache file.
  PictureFetcher fetcher() {
    return [this](const fs::path& data_dir, const std::string& address) {
      {
        std::lock_guard lock(m_);
        fetched_.push_back(address);
      }
      if (address.find("broken") != std::string::npos) return false;
      const auto path = image_cache_path(data_dir, address);
      fs::create_directories(path.parent_path());
      return !write_file_atomic(path, "\x89PNG");
    };
  }
};

TEST_F(ImgPhotoCacheTest, FetchesOnlyMissingPublicPhotosOfTheOpenBusiness) {
  product("p1", "https://cdn.example.com/1.png");
  product("p2", "https://cdn.example.com/1.png");  // same photo: counted twice
  product("p3", "https://cdn.example.com/broken.png");
  product("p4", "https://localhost/4.png");
  product("p5", "http://192.168.1.20/5.png");
  product("p6", "https://intranet/6.png");
  product("p7", "https://cdn.example.com/7.png", "other-business");
  product("p8", "https://cdn.example.com/8.png", "biz", true);
  product("p9", 42);
  product("pa", "ftp://cdn.example.com/a.png");
  product("pb", "https://cdn.example.com/kept.png");
  fs::create_directories(dir_ / "images");
  ASSERT_FALSE(write_file_atomic(image_cache_path(dir_.path(), "https://cdn.example.com/kept.png"), "x"));

  // No open business: nothing happens.
  EXPECT_EQ(cache_product_photos(*app_, fetcher()).wanted, 0u);
  EXPECT_TRUE(fetched_.empty());

  app_->set_business_id("biz");
  // Read on a reader: the store's lock stays free for the till.
  const std::uint64_t takes = app_->store->lock_takes();
  const auto pass = cache_product_photos(*app_, fetcher());
  EXPECT_EQ(app_->store->lock_takes(), takes);
  EXPECT_EQ(pass.wanted, 3u);
  EXPECT_EQ(pass.got, 2u);
  EXPECT_EQ(std::multiset<std::string>(fetched_.begin(), fetched_.end()),
            (std::multiset<std::string>{"https://cdn.example.com/1.png", "https://cdn.example.com/1.png",
                                        "https://cdn.example.com/broken.png"}));
  // A second pass only tries what is still missing.
  fetched_.clear();
  const auto again = cache_product_photos(*app_, fetcher());
  EXPECT_EQ(again.wanted, 1u);
  EXPECT_EQ(fetched_, std::vector<std::string>{"https://cdn.example.com/broken.png"});
}

TEST_F(ImgPhotoCacheTest, OnePassAtATime) {
  app_->set_business_id("biz");
  product("p1", "https://cdn.example.com/1.png");
  Runtime runtime(2);
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  PictureFetcher slow = [&](const fs::path&, const std::string&) {
    ++calls;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  ASSERT_TRUE(start_photo_cache_once(runtime, app_, slow));
  while (calls == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(photo_pass_running());
  EXPECT_FALSE(start_photo_cache_once(runtime, app_, slow));
  release = true;
  runtime.drain();
  EXPECT_FALSE(photo_pass_running());
  EXPECT_EQ(calls.load(), 1);
  // The mark is cleared also when there is no open business, so a later notice can start a pass.
  app_->set_business_id(std::nullopt);
  ASSERT_TRUE(start_photo_cache_once(runtime, app_, slow));
  runtime.drain();
  EXPECT_FALSE(photo_pass_running());
}

}  // namespace
}  // namespace pos::test
