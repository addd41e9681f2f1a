// Links handed to the system's opener, files that only the phone app shares, and the signed link
// to an agreement copy kept in the cloud.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class OutsideLinks : public AppTest {};

TEST_F(OutsideLinks, OnlyTheSixBeginningsWithoutWhiteSpaceReachTheOpener) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://shop.example/orders?id=5", true},
      {"http://192.0.2.1/receipt", true},
      {"mailto:orders@shop.example", true},
      {"tel:+9607771234", true},
      {"sms:+9607771234", true},
      {"whatsapp:", true},
      {"whatsapp://send?phone=9607771234", true},
      {"HTTPS://shop.example", false},
      {"Mailto:orders@shop.example", false},
      {"whatsapp", false},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\notepad.exe", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"https://shop.example/a b", false},
      {"https://shop.example/%20a b", false},
      {"https://shop.example/\n", false},
      {"https://shop.example/\ta", false},
      {"https://shop.example/\u00a0", false},
      {"https://shop.example/\u3000", false},
      {"https://shop.example/\u2028", false},
      {" https://shop.example", false},
  };
  std::vector<std::filesystem::path> opened;
  for (const auto& [url, accepted] : cases) {
    if (accepted) {
      EXPECT_EQ(ok_json("open_outside", {{"url", url}}), Json()) << url;
      opened.push_back(url);
    } else {
      EXPECT_EQ(error_of("open_outside", {{"url", url}}), "That is not a link this app opens.") << url;
    }
  }
  // Compares the whole list in order, so a refused link that still reached the opener would show
  // up here.
  EXPECT_EQ(shell_.recorder.opened, opened);
  // When the opener itself fails, its own message is passed on, not the one for refused links.
  shell_.recorder.fail = true;
  EXPECT_EQ(error_of("open_outside", {{"url", "tel:1"}}), "no browser");
}

// The base64 text of `size` zero bytes.
std::string zero_bytes_base64(std::size_t size) {
  // Three zero bytes are four letters A. A rest of one or two bytes needs a padded group: four
  // bytes give AAAAAA==.
  std::string text((size / 3) * 4, 'A');
  if (size % 3 == 1) text += "AA==";
  if (size % 3 == 2) text += "AAA=";
  return text;
}

// No case succeeds on this app. Getting the phone message means the file passed the checks, since
// a bad file gets its own error first.
TEST_F(OutsideLinks, SharingAFileChecksItAndLeavesItToThePhone) {
  const std::string phone = "Sharing a file is for the phone app.";
  struct Case {
    std::string base64;
    std::string error;
  };
  // White space around the text is dropped, but inside it counts: the space makes 9 characters,
  // and the length is judged before the characters. In the case ending in 9=, the 9 stands for 61,
  // binary 111101, whose last two bits belong to no byte and must be 0; an 8, 111100, passes.
  const std::vector<Case> cases = {
      {"", phone},
      {"  aGVsbG8=\n", phone},
      {"aGVsbG8", "That is not base64: its length, 7 characters, is not a multiple of four."},
      {"aGVs bG8=", "That is not base64: its length, 9 characters, is not a multiple of four."},
      {"aGV$bG8=", "That is not base64: \"$\" at offset 3 is not allowed."},
      {"aGV\tbG8=", "That is not base64: byte 0x09 at offset 3 is not allowed."},
      {"aG=sbG8=", "That is not base64: \"=\" at offset 2 is not at its end."},
      {"aGVsbG9=", "That is not base64: its last character \"9\" at offset 6 sets bits that no byte uses."},
      {"aGVsbG-_", "That is not base64: \"-\" at offset 6 is not allowed."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of("share_file", {{"name", "a.pdf"}, {"base64", c.base64}}), c.error) << c.base64;

  // 100 × 1024 × 1024 bytes. This size and one byte more both encode to 139,810,136 characters,
  // differing only in padding, so the limit has to be judged on the decoded size and not on the
  // length of the text.
  constexpr std::size_t kLimit = 104'857'600;
  EXPECT_EQ(error_of("share_file", {{"name", "big.pdf"}, {"base64", zero_bytes_base64(kLimit)}}), phone);
  EXPECT_EQ(error_of("share_file", {{"name", "big.pdf"}, {"base64", zero_bytes_base64(kLimit + 1)}}),
            "That file is over 100 MB.");
}

// Stands in for the cloud function that signs addresses. It keeps each request body in asked_ and
// reads answer_ at the time of the call, so a test can change the reply midway.
class AgreementCopy : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    cloud_.on_function("retail-private-files", [this](const FakeRequest& req) {
      asked_.push_back(req.json());
      return FakeReply{200, answer_};
    });
  }
  std::vector<Json> asked_;
  Json answer_ = {{"url", "https://files.example/signed?token=abc"}};
};

TEST_F(AgreementCopy, TheSignedAddressOfTheOpenBusinesssCopy) {
  as_role("owner");
  EXPECT_EQ(ok_json("agreement_copy_url", {{"path", "b1/plans/p1/signed.pdf"}}),
            "https://files.example/signed?token=abc");
  // One leading slash is accepted, and the path still counts as lying in b1.
  EXPECT_EQ(ok_json("agreement_copy_url", {{"path", "/b1/plans/p2/signed.pdf"}}),
            "https://files.example/signed?token=abc");
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(asked_[0], (Json{{"action", "download-url"},
                             {"businessId", "b1"},
                             {"folder", "agreement-signings"},
                             {"path", "b1/plans/p1/signed.pdf"}}));
  EXPECT_EQ(asked_[1].value("businessId", ""), "b1");

  // A successful reply without an address must become an error, not an empty result.
  answer_ = {{"ok", true}};
  EXPECT_EQ(error_of("agreement_copy_url", {{"path", "b1/plans/p1/signed.pdf"}}),
            "The store gave no address for the file.");
}

// Each refusal is decided before the function is called, so asked_ has to be empty at the end.
TEST_F(AgreementCopy, RefusalsAskTheCloudNothing) {
  as_role("cashier");
  permission_row("rp1", "b1", "cashier", "invoices", false);
  EXPECT_EQ(error_of("agreement_copy_url", {{"path", "b1/a.pdf"}}),
            "Your role does not have access to invoices and quotes. Ask the business owner to allow it on the web app "
            "(Settings \u2192 Team).");
  // Changes the role so that the role check passes and the paths themselves are judged.
  member("b1", user_, "admin");
  // The first folder must be exactly the open business: b1x merely starts like it, and /b2/b1 has
  // it in second place.
  for (const char* path : {"b2/a.pdf", "/b2/b1/a.pdf", "b1x/a.pdf", "", "/"}) {
    EXPECT_EQ(error_of("agreement_copy_url", {{"path", path}}), "That agreement copy is not here.") << path;
  }
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  // This path is a good one, so only the missing connection can refuse it.
  EXPECT_EQ(error_of("agreement_copy_url", {{"path", "b1/a.pdf"}}), "This needs an internet connection.");
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("agreement_copy_url", {{"path", "b1/a.pdf"}}), "No business is open.");
  EXPECT_TRUE(asked_.empty());
}

}  // namespace
}  // namespace pos::test
