/*
 * Drives the private file calls against a fake cloud and checks the path sent, the requests made
 * and the error given back. The fixture answers by the action named in the request body and keeps
 * each body in a list, which the tests clear between cases to see just what one call sent. A
 * download takes one request for an address, while an upload asks for a place, puts the bytes
 * there and then reports completion, stopping at the first step that fails. The last test reads a
 * setting's value from a table, kept to one business.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/files/private_files.hpp"
#include "tests/support/cloud_test_client.hpp"

namespace pos::test {
namespace {

class CloudPrivateFiles : public ::testing::Test {
 protected:
  // The handler captures the fixture, so it reads put_answer when a request arrives and a test can
  // set it at any time before the call. The body is recorded before the answer is chosen.
  void SetUp() override {
    cloud.on_function("retail-private-files", [this](const FakeRequest& r) {
      Json body = r.json();
      calls.push_back(body);
      const auto action = body["action"].get<std::string>();
      if (action == "download-url") return FakeReply{200, Json{{"url", "https://files.test/" + body["path"].get<std::string>()}}};
      if (action == "put-url") return put_answer;
      return FakeReply{200, Json{{"ok", true}}};
    });
  }
  // Must stay first: the token and the client below are built from it, and members are initialised
  // in the order they are declared.
  FakeCloud cloud;
  std::string tok = cloud.user_token();
  std::shared_ptr<CloudClient> client = test_client(cloud.url());
  std::vector<Json> calls;
  FakeReply put_answer;
};

// Leading slashes are dropped, then the business folder is put in front unless the path already
// starts with it. So //b1/agreements/a1/agreement.pdf only loses its slashes, while
// a1/agreement.pdf becomes b1/a1/agreement.pdf.
TEST_F(CloudPrivateFiles, PathsStayInTheOpenBusinessFolder) {
  const struct {
    const char* path;
    const char* sent;
  } cases[] = {
      {"//b1/agreements/a1/agreement.pdf", "b1/agreements/a1/agreement.pdf"},
      {"a1/agreement.pdf", "b1/a1/agreement.pdf"},
      // A page naming another business's folder stays inside the open one.
      {"b2/a9/agreement.pdf", "b1/b2/a9/agreement.pdf"},
  };
  for (const auto& c : cases) {
    calls.clear();
    auto url = private_file_download_url(*client, tok, "b1", "agreement-signings", c.path);
    ASSERT_TRUE(url.has_value()) << c.path;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["businessId"], "b1");
    EXPECT_EQ(calls[0]["folder"], "agreement-signings");
    EXPECT_EQ(calls[0]["path"], c.sent);
  }
  // Stored paths carry the business lower-cased: the folder is known in either case and the
  // path keeps its own spelling, never doubled.
  const struct {
    const char* path;
    // The whole first folder has to match: abc-12 begins with the letters of abc-1 but is another
    // folder, so it gets the prefix.
    const char* sent;
  } capitals[] = {{"abc-1/x.pdf", "abc-1/x.pdf"}, {"/ABC-1/x.pdf", "ABC-1/x.pdf"}, {"abc-12/x.pdf", "ABC-1/abc-12/x.pdf"}};
  for (const auto& c : capitals) {
    calls.clear();
    ASSERT_TRUE(private_file_download_url(*client, tok, "ABC-1", "solar-datasheets", c.path).has_value()) << c.path;
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["path"], c.sent);
  }
  // Emptied here so that the check at the end proves no refused path or missing business caused a
  // request.
  calls.clear();
  // Only leading slashes are forgiven. A double slash further in, a parent step, a backslash, or
  // nothing left after the slashes are dropped, as with a lone slash, refuses the path.
  for (const char* bad : {"b1/../b2/x.pdf", "../x", "a//b", "", "/", "a\\b"}) {
    EXPECT_EQ(private_file_download_url(*client, tok, "b1", "f", bad).error(),
              CloudError::api("That file path is not allowed."))
        << bad;
  }
  EXPECT_EQ(private_file_download_url(*client, tok, "", "f", "x.pdf").error(), CloudError::api("No business is open."));
  EXPECT_TRUE(calls.empty());
}

TEST_F(CloudPrivateFiles, DownloadWithoutAddressAndDeleteNeverFails) {
  // Takes the place of the fixture's handler, so calls stays empty here and requests are counted
  // on the cloud instead. An address that is a number counts as none.
  cloud.on_function("retail-private-files", [](const FakeRequest&) { return FakeReply{200, Json{{"url", 5}}}; });
  EXPECT_EQ(private_file_download_url(*client, tok, "b1", "f", "x.pdf").error(),
            CloudError::api("The store gave no address for the file."));
  cloud.fail_next("/functions/v1/retail-private-files", 500, R"({"message":"down"})");
  delete_private_file(*client, tok, "b1", "f", "x.pdf");
  ASSERT_EQ(cloud.requests_to("/functions/v1/retail-private-files").size(), 2u);
  // Index 0 is the download request above.
  EXPECT_EQ(cloud.requests_to("/functions/v1/retail-private-files")[1].json()["action"], "delete");
  // The reporting form gives the refusal; a function's 5xx is none, the file may be gone.
  cloud.fail_next("/functions/v1/retail-private-files", 403, R"({"message":"down"})");
  EXPECT_EQ(remove_private_file(*client, tok, "b1", "f", "x.pdf").error(), CloudError::api("down"));
  cloud.fail_next("/functions/v1/retail-private-files", 500, R"({"message":"down"})");
  EXPECT_TRUE(remove_private_file(*client, tok, "b1", "f", "x.pdf").error().unconfirmed);
  EXPECT_EQ(remove_private_file(*client, tok, "b1", "f", "../x.pdf").error(),
            CloudError::api("That file path is not allowed."));
  // One download, one plain delete and two reporting ones; the path with the parent step was
  // refused before sending.
  EXPECT_EQ(cloud.requests_to("/functions/v1/retail-private-files").size(), 4u);
}

TEST_F(CloudPrivateFiles, UploadPutsBytesWithGivenHeadersThenCompletes) {
  // The x-count header is a number on purpose: only headers with text values are passed on, as the
  // check on the put request shows.
  put_answer = FakeReply{200, Json{{"uploadUrl", cloud.upload_url("b1/doc.pdf")},
                                   {"headers", {{"Content-Type", "application/pdf"}, {"x-count", 3}}},
                                   {"key", "k-7"}}};
  ASSERT_TRUE(upload_private_file(*client, tok, "%PDF-1.7 bytes", "b1", "solar-project-documents", "doc.pdf",
                                  "application/pdf")
                  .has_value());
  auto stored = cloud.object("b1/doc.pdf");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->bytes, "%PDF-1.7 bytes");
  EXPECT_EQ(stored->content_type, "application/pdf");
  auto put = cloud.requests_to("/storage/v1/upload/sign/");
  ASSERT_EQ(put.size(), 1u);
  // The bytes go to whatever address the function answered with, so neither the API key nor the
  // user's token may travel with them.
  EXPECT_EQ(put[0].header("apikey"), "");
  EXPECT_EQ(put[0].header("Authorization"), "");
  EXPECT_EQ(put[0].header("x-count"), "");
  ASSERT_EQ(calls.size(), 2u);
  // The length of the content in bytes: 8 for %PDF-1.7, 1 for the space and 5 for the last word.
  EXPECT_EQ(calls[0]["bytes"], 14);
  EXPECT_EQ(calls[0]["path"], "b1/doc.pdf");
  // The key from the first answer is handed back to name the upload being completed.
  EXPECT_EQ(calls[1], (Json{{"action", "complete"}, {"businessId", "b1"}, {"key", "k-7"}}));
}

TEST_F(CloudPrivateFiles, UploadRefusals) {
  // Without an uploadUrl there is nowhere to send the bytes, so the upload ends after its first
  // request.
  put_answer = FakeReply{200, Json{{"headers", Json::object()}}};
  EXPECT_EQ(upload_private_file(*client, tok, "x", "b1", "f", "a.txt", "text/plain").error(),
            CloudError::api("The store gave no place to put the file."));

  calls.clear();
  put_answer = FakeReply{200, Json{{"uploadUrl", cloud.upload_url("b1/a.txt")}}};
  // The put itself is refused here; the caller gets a fixed message, not the store's own text.
  cloud.fail_next("/storage/v1/upload/sign/", 403, "denied");
  EXPECT_EQ(upload_private_file(*client, tok, "x", "b1", "f", "a.txt", "text/plain").error(),
            CloudError::api("The store refused the file."));
  EXPECT_EQ(calls.size(), 1u);  // no "complete"

  calls.clear();
  // put_answer still holds the address alone, so this shows that an upload succeeds without
  // headers or a key in the answer.
  ASSERT_TRUE(upload_private_file(*client, tok, "x", "b1", "f", "a.txt", "text/plain").has_value());
  EXPECT_EQ(calls.back()["key"], Json(nullptr));

  // A put that cannot connect is reported as unreachable, apart from a refusal by the store.
  put_answer = FakeReply{200, Json{{"uploadUrl", FakeCloud::closed_port_url() + "/put"}}};
  EXPECT_EQ(upload_private_file(*client, tok, "x", "b1", "f", "a.txt", "text/plain").error(), CloudError::unreachable());
}

TEST_F(CloudPrivateFiles, SettingValueFromTheCloud) {
  // Both businesses have a row under the same key, so a read that forgot the business filter could
  // return the other's value.
  cloud.put_rows("cloud_settings", {Json{{"id", "1"}, {"business_id", "b1"}, {"key", "terms"}, {"value", {{"a", 1}}}},
                                    Json{{"id", "2"}, {"business_id", "b2"}, {"key", "terms"}, {"value", "theirs"}}});
  EXPECT_EQ(fetch_cloud_setting_value(*client, tok, "b1", "terms").value(), (Json{{"a", 1}}));
  // A setting that does not exist is a success holding null, not an error.
  EXPECT_EQ(fetch_cloud_setting_value(*client, tok, "b1", "missing").value(), Json(nullptr));
  // The business id is sent as one encoded value, so the & cannot start a second filter; it
  // matches no row and gives null.
  EXPECT_EQ(fetch_cloud_setting_value(*client, tok, "b1&business_id=eq.b2", "terms").value(), Json(nullptr));
}

}  // namespace
}  // namespace pos::test
