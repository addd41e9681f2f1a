// The business picture caches: downloaded once per address, kept on failures, removed with
// their setting.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cloud/sync/images.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/util/files.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;

class SyncImages : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get(R"(/pic/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      const std::string name = req.matches[1];
      if (name == "missing.png") {
        res.status = 404;
      } else if (name == "empty.png") {
        res.status = 200;
      } else {
        res.set_content("bytes of " + name, "image/png");
      }
    });
    server_.start();
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s.has_value());
    store_ = std::move(*s);
    client_ = test::test_client(test::FakeCloud::closed_port_url());
  }

  void setting(const std::string& key, Json value) {
    auto g = lock_db(*store_);
    ASSERT_TRUE(upsert_row(*g, "cloud_settings",
                           Json{{"id", "s-" + key}, {"business_id", "b1"}, {"key", key}, {"value", value}})
                    .has_value());
  }
  fs::path file(const std::string& suffix) { return dir_.path() / "logos" / ("b1" + suffix); }

  test::TempDir dir_;
  test::LocalHttpServer server_;
  std::atomic<int> hits_{0};
  std::unique_ptr<Store> store_;
  std::shared_ptr<CloudClient> client_;
};

TEST_F(SyncImages, LogoIsFetchedOnceKeptOnFailuresAndRemovedWithItsSetting) {
  setting("site_logo_url", "\"" + server_.url("/pic/logo.png") + "\"");
  cache_logo_image(*client_, *store_, dir_.path(), "b1");
  EXPECT_EQ(read_file(file("")), "bytes of logo.png");
  cache_logo_image(*client_, *store_, dir_.path(), "b1");
  EXPECT_EQ(hits_, 1);  // same address, file present: no request

  fs::remove(file(""));
  cache_logo_image(*client_, *store_, dir_.path(), "b1");
  EXPECT_EQ(hits_, 2);
  EXPECT_TRUE(fs::exists(file("")));

  for (auto bad : {"missing.png", "empty.png"}) {
    setting("site_logo_url", server_.url(std::string("/pic/") + bad));
    cache_logo_image(*client_, *store_, dir_.path(), "b1");
    EXPECT_EQ(read_file(file("")), "bytes of logo.png") << bad;
    auto g = lock_db(*store_);
    EXPECT_EQ(meta_get(*g, "logo_url:b1").value(), server_.url("/pic/logo.png"));
  }

  setting("site_logo_url", "not an address");
  cache_logo_image(*client_, *store_, dir_.path(), "b1");
  EXPECT_FALSE(fs::exists(file("")));
}

TEST_F(SyncImages, StampSignatureAndListedSignatories) {
  setting("business_stamp_url", server_.url("/pic/stamp.png"));
  setting("document_settings",
          Json{{"shared", Json{{"signatories", Json::array({Json{{"id", "s1"}, {"signatureUrl", server_.url("/pic/s1.png")}},
                                                            Json{{"signatureUrl", server_.url("/pic/noid.png")}},
                                                            Json{{"id", "s3"}, {"signatureUrl", "ftp://x"}}})}}}});
  cache_signature_images(*client_, *store_, dir_.path(), "b1");
  EXPECT_EQ(read_file(file(".stamp")), "bytes of stamp.png");
  EXPECT_FALSE(fs::exists(file(".signature")));
  EXPECT_EQ(read_file(file(".signatory-s1")), "bytes of s1.png");
  EXPECT_EQ(hits_, 2);
}

}  // namespace
}  // namespace pos
