// Uploads whose answer is lost at each of their steps (the file's upload, the row or setting that
// names it, the banner, the confirmation of a product's file): the page's retry a moment later
// keeps one stored file, and what names the file names that one. Each attempt picks a new place
// for a file by the moment, so the retry of a lost answer must go back to the first attempt's.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "app/support/cloud_access.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

class UploadRetry : public AppTest {
 public:
  using AppTest::cloud_;

  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Lagoon Mart"}});
    const Json order = {{"id", "po1"}, {"business_id", "b1"}, {"order_number", "PO-1"}, {"status", "ordered"}};
    put_row("cloud_purchase_orders", order);
    cloud_.put_rows("cloud_purchase_orders", {order});
    cloud_.put_rows("po_documents", {});
    cloud_.put_rows("cloud_settings", {});
    cloud_.put_rows("businesses", {Json{{"id", "b1"}, {"name", "Lagoon Mart"}}});
    // The upload function keeps the file under its path; the address it answers is the object's.
    cloud_.on_function("zivavavede-upload-to-r2", [this](const FakeRequest& r) {
      const auto* file = r.part("file");
      const auto* path = r.part("path");
      if (!file || !path) return FakeReply{400, Json{{"error", "file and path are required"}}};
      cloud_.put_object(path->value, StoredObject{file->value, file->content_type, {}});
      return FakeReply{200, Json{{"publicUrl", cloud_.download_url(path->value)}}};
    });
    // A product's file gets a new key for each address asked for; `lose_completion` loses the
    // answer of the confirmation that follows the next address.
    cloud_.on_function("retail-private-files", [this](const FakeRequest& r) {
      const Json b = r.json();
      const std::string action = b.value("action", "");
      if (action == "upload-url") {
        if (lose_completion_) {
          lose_completion_ = false;
          cloud_.drop_after_apply("/functions/v1/retail-private-files");
        }
        const std::string key = "digital-files/b1/" + new_id() + "-" + b.value("fileName", "");
        return FakeReply{200, Json{{"uploadUrl", cloud_.upload_url(key)}, {"key", key}}};
      }
      if (action == "complete") return FakeReply{200, Json{{"fileName", "manual.pdf"}}};
      return FakeReply{400, Json{{"error", "unknown action"}}};
    });
  }

  std::string picked(const std::string& name, const std::string& bytes) {
    const auto path = app_->data_dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    remember_picked_file(path);
    return path.string();
  }
  std::vector<std::string> stored_under(const std::string& prefix) const {
    std::vector<std::string> keys;
    for (const auto& key : cloud_.object_keys()) {
      if (key.starts_with(prefix)) keys.push_back(key);
    }
    return keys;
  }
  std::size_t settings_of(const std::string& key, const std::string& value) const {
    std::size_t n = 0;
    for (const auto& row : cloud_.rows("cloud_settings")) n += row["key"] == key && row["value"] == value ? 1 : 0;
    return n;
  }

  bool lose_completion_ = false;
};

// One upload: where its answer is lost (a path and method, `times` answers in a row, or the
// confirmation of a product's file), where its file is stored, the stored key its answer names,
// and how many records name the file at `address` (rows, settings, the banner) with how many
// there should be.
struct LostUpload {
  const char* what;
  const char* command;
  std::function<Json(UploadRetry&)> args;
  std::string lost;
  std::string method;
  int times = 1;
  std::string folder;
  std::function<std::string(const UploadRetry&, const Json&)> stored_key;
  std::function<std::size_t(const UploadRetry&, const std::string& address)> records;
  std::size_t named = 0;
};

TEST_F(UploadRetry, ARetryAfterALostAnswerKeepsOneFileAndNamesIt) {
  using U = UploadRetry;
  const auto from_address = [](const U& t, const std::string& address) {
    const std::string base = t.cloud_.download_url("");
    return address.starts_with(base) ? address.substr(base.size()) : address;
  };
  const auto url_of = [from_address](const U& t, const Json& answer) {
    return from_address(t, answer.value("url", std::string()));
  };
  const auto text_of = [from_address](const U& t, const Json& answer) {
    return from_address(t, answer.is_string() ? answer.get<std::string>() : std::string());
  };
  const auto paper_of = [from_address](const U& t, const Json& answer) {
    return from_address(t, answer.value("file_url", std::string()));
  };
  const auto key_of = [](const U&, const Json& answer) { return answer.value("key", std::string()); };
  const auto no_record = [](const U&, const std::string&) { return std::size_t{0}; };
  const auto stamp_setting = [](const U& t, const std::string& address) {
    return t.settings_of("business_stamp_url", address);
  };
  // Both logo settings and the store banner.
  const auto logo_records = [](const U& t, const std::string& address) {
    std::size_t banners = 0;
    for (const auto& row : t.cloud_.rows("businesses")) banners += row.value("store_banner_url", Json()) == address ? 1 : 0;
    return t.settings_of("businessLogo", address) + t.settings_of("site_logo_url", address) + banners;
  };
  const auto paper_rows = [](const U& t, const std::string& address) {
    std::size_t n = 0;
    for (const auto& row : t.cloud_.rows("po_documents")) n += row["file_url"] == address ? 1 : 0;
    return n;
  };
  const auto stamp = [](U& t) { return Json{{"kind", "stamp"}, {"path", t.picked("stamp.png", "\x89PNG stamp")}}; };
  const auto logo = [](U& t) { return Json{{"kind", "logo"}, {"path", t.picked("logo.png", "\x89PNG logo")}}; };
  const auto paper = [](U& t) {
    return Json{{"poId", "po1"}, {"kind", "customs"}, {"path", t.picked("scan.pdf", "%PDF-1.4 customs")}};
  };
  const auto manual = [](U& t) { return Json{{"path", t.picked("manual.pdf", "%PDF-1.7 manual")}}; };
  const std::string upload = "/functions/v1/zivavavede-upload-to-r2";

  const std::vector<LostUpload> cases = {
      {"a brand picture's upload", "set_brand_image", stamp, upload, "POST", 1, "business-assets/b1/stamp-", url_of,
       stamp_setting, 1},
      {"a brand picture's settings", "set_brand_image", stamp, "/rest/v1/cloud_settings", "POST", 1,
       "business-assets/b1/stamp-", url_of, stamp_setting, 1},
      // The settings point to the first file: a second one would leave that one behind.
      {"the logo's banner", "set_brand_image", logo, "/rest/v1/businesses", "PATCH", 1, "business-assets/b1/logo-", url_of,
       logo_records, 3},
      {"a signature's upload", "upload_signature",
       [](U& t) { return Json{{"path", t.picked("sign.png", "\x89PNG sign")}}; }, upload, "POST", 1,
       "business-assets/b1/signatory-", text_of, no_record, 0},
      {"a bank logo's upload", "upload_bank_logo",
       [](U& t) { return Json{{"path", t.picked("bank.png", "\x89PNG bank")}}; }, upload, "POST", 1,
       "business-assets/b1/bank-logo-", text_of, no_record, 0},
      {"a paper's upload", "attach_po_paper", paper, upload, "POST", 1, "purchase-orders/b1/", paper_of, paper_rows, 1},
      // The row's insert and the read that would settle it.
      {"a paper's row", "attach_po_paper", paper, "/rest/v1/po_documents", "", 2, "purchase-orders/b1/", paper_of,
       paper_rows, 1},
      {"a product file's transfer", "upload_digital_file", manual, "/storage/v1/upload/sign/", "PUT", 1,
       "digital-files/b1/", key_of, no_record, 0},
      {"a product file's confirmation", "upload_digital_file", manual, "", "", 0, "digital-files/b1/", key_of, no_record,
       0},
  };

  for (const LostUpload& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& key : cloud_.object_keys()) cloud_.remove_object(key);
    cloud_.edit_rows("po_documents", [](std::vector<Json>& rows) { rows.clear(); });
    ManualClock moment(std::chrono::system_clock::now());
    ScopedClock using_moment(moment);
    const Json args = c.args(*this);

    if (c.lost.empty()) {
      lose_completion_ = true;
    } else if (c.times == 1) {
      cloud_.drop_after_apply(c.lost, 1, c.method);
    } else {
      cloud_.drop_after_apply(c.lost, c.times);
    }
    // The page is told the upload may not have gone through, in the system's own words.
    EXPECT_EQ(error_of(c.command, args), kCloudNotConfirmed);

    moment.advance(std::chrono::seconds(3));
    const Json again = ok_json(c.command, args);
    if (again.is_null()) continue;
    const auto files = stored_under(c.folder);
    EXPECT_EQ(files.size(), 1u) << testing::PrintToString(files);
    if (files.size() != 1) continue;
    EXPECT_EQ(c.stored_key(*this, again), files[0]);
    EXPECT_EQ(c.records(*this, cloud_.download_url(files[0])), c.named);

    // Once settled, the same file asked for again is an upload of its own.
    moment.advance(std::chrono::seconds(3));
    const Json later = ok_json(c.command, args);
    if (later.is_null()) continue;
    EXPECT_NE(c.stored_key(*this, later), files[0]);
    EXPECT_EQ(stored_under(c.folder).size(), 2u);
  }
}

}  // namespace
}  // namespace pos::test
