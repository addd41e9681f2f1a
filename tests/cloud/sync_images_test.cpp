// The business picture caches: downloaded once per address, kept on failures, removed with
// their setting; only pictures that decode are kept, under names that stay in their folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cloud/sync/images.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/util/files.hpp"
#include "core/util/log.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos {
namespace {

namespace fs = std::filesystem;

void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A real one-pixel 24-bit BMP whose colour comes from `name`, so each address has its own bytes.
std::string bmp_picture(const std::string& name) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  std::string b = "BM";
  put_le(b, 58, 4);
  put_le(b, 0, 4);
  put_le(b, 54, 4);
  for (auto [v, n] : {std::pair{40u, 4}, {1u, 4}, {1u, 4}, {1u, 2}, {24u, 2}, {0u, 4}, {4u, 4}, {2835u, 4},
                      {2835u, 4}, {0u, 4}, {0u, 4}})
    put_le(b, v, n);
  put_le(b, h & 0xFFFFFF, 4);  // blue, green, red and the row's padding byte
  return b;
}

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
      } else if (name == "error-page.png") {
        res.set_content("<html><body>Service unavailable</body></html>", "image/png");
      } else if (name == "cut.png") {
        res.set_content(bmp_picture(name).substr(0, 30), "image/bmp");
      } else if (name == "drawing.svg") {
        res.set_content(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)", "image/svg+xml");
      } else {
        res.set_content(bmp_picture(name), "image/bmp");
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
  EXPECT_EQ(read_file(file("")), bmp_picture("logo.png"));
  cache_logo_image(*client_, *store_, dir_.path(), "b1");
  EXPECT_EQ(hits_, 1);  // same address, file present: no request

  fs::remove(file(""));
  cache_logo_image(*client_, *store_, dir_.path(), "b1");
  EXPECT_EQ(hits_, 2);
  EXPECT_TRUE(fs::exists(file("")));

  // Nothing that fails to come, or comes but does not decode as a picture, replaces the good file.
  for (auto bad : {"missing.png", "empty.png", "error-page.png", "cut.png", "drawing.svg"}) {
    setting("site_logo_url", server_.url(std::string("/pic/") + bad));
    cache_logo_image(*client_, *store_, dir_.path(), "b1");
    EXPECT_EQ(read_file(file("")), bmp_picture("logo.png")) << bad;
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
  EXPECT_EQ(read_file(file(".stamp")), bmp_picture("stamp.png"));
  EXPECT_FALSE(fs::exists(file(".signature")));
  EXPECT_EQ(read_file(file(".signatory-s1")), bmp_picture("s1.png"));
  EXPECT_EQ(hits_, 2);
}

// Ids from the settings become file names; one that could leave "logos" (or is not a plain
// word) is refused before any request, and nothing outside the folder is written or removed.
TEST_F(SyncImages, IdsThatAreNotPlainWordsNeverBecomeFileNames) {
  const std::string victim_text = "keep me";
  ASSERT_FALSE(write_file_atomic(dir_.path() / "victim", victim_text));
  std::vector<std::string> lines;
  const int handle = add_log_destination(LogFilter::parse("pos_cloud=warn"),
                                         [&](LogLevel, std::string_view line) { lines.emplace_back(line); });

  const std::vector<std::string> bad_ids = {"../victim", "..", "a/b", "s 1", "s1\n", "s.1", "\xc3\xbc", "/abs"};
  Json signatories = Json::array({Json{{"id", "ok_id-2"}, {"signatureUrl", server_.url("/pic/ok.png")}}});
  for (const auto& id : bad_ids) signatories.push_back(Json{{"id", id}, {"signatureUrl", server_.url("/pic/bad.png")}});
  setting("document_settings", Json{{"shared", Json{{"signatories", signatories}}}});
  cache_signature_images(*client_, *store_, dir_.path(), "b1");
  EXPECT_EQ(read_file(file(".signatory-ok_id-2")), bmp_picture("ok.png"));
  EXPECT_EQ(hits_, 1);  // only the plain id was fetched

  // A business id that is not plain: no fetch, and no removal of a file it would point at.
  for (const std::string business : {"../victim", "..", "b1/../../victim"}) {
    cache_logo_image(*client_, *store_, dir_.path(), business);
    cache_signature_images(*client_, *store_, dir_.path(), business);
    fetch_cached_image(*client_, *store_, dir_.path(), "b1", "/../../victim", server_.url("/pic/x.png"));
  }
  remove_log_destination(handle);
  EXPECT_EQ(hits_, 1);
  EXPECT_EQ(read_file(dir_.path() / "victim"), victim_text);
  std::size_t warned = 0;
  for (const auto& line : lines) warned += line.find("not usable as a file name") != std::string::npos;
  EXPECT_EQ(warned, bad_ids.size() + 3 * 4) << "one warning per refused picture";
  for (const auto& entry : fs::directory_iterator(dir_.path() / "logos"))
    EXPECT_EQ(entry.path().filename(), "b1.signatory-ok_id-2");
}

}  // namespace
}  // namespace pos
