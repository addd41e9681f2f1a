/*
 * Checks the upload of public pictures through a cloud function: the multipart form that goes out,
 * the path built for the object, and the settings written afterwards. The path is made of a
 * cleaned business, a cleaned name, a time stamp and an extension from an allowed set. The fixture
 * puts a recorder between the client and the fake cloud, so tests can take apart the form that was
 * sent, and it holds the clock still so stamps are known. Tests that expect a refusal also check
 * that no request left.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/uploads/multipart.hpp"
#include "cloud/uploads/public_uploads.hpp"
#include "core/util/clock.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_cloud_business.hpp"

namespace pos::test {
namespace {

class UploadsPublic : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud.put_rows("cloud_settings", {});
    cloud.put_rows("businesses", {Json{{"id", "b1"}, {"name", "Coral"}}});
    // `answer` is read at each request, so a test changes the reply by assigning it.
    cloud.on_function("zivavavede-upload-to-r2", [this](const FakeRequest&) { return answer; });
  }
  FakeCloud cloud;
  std::string tok = cloud.user_token();
  FakeReply answer{200, Json{{"publicUrl", "https://cdn.test/x.png"}}};
  std::shared_ptr<RecordingHttpClient> http;
  // The client's own transport is wrapped, not replaced: requests still reach the fake cloud.
  // `http` has to be declared before `client`, because this initialiser assigns to it.
  std::shared_ptr<CloudClient> client = [this] {
    auto c = test_client(cloud.url());
    http = std::make_shared<RecordingHttpClient>(c->http);
    c->http = http;
    return c;
  }();
  // These milliseconds reappear in the stamped path. The clock is declared before the scope that
  // installs it, so it outlives that scope.
  ManualClock clock{std::chrono::system_clock::time_point(std::chrono::milliseconds(1'714'557'600'123))};
  ScopedClock use_clock{clock};

  // Expects exactly one upload so far in the test. With none it returns an empty form instead of
  // reading the last of an empty list, so callers must assert the number of parts before they
  // index it.
  std::vector<FormPartSeen> sent_form() {
    auto sent = http->sent_to("/functions/v1/zivavavede-upload-to-r2");
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return {};
    auto form = read_multipart(sent.back());
    EXPECT_TRUE(form.has_value());
    return form.value_or(std::vector<FormPartSeen>{});
  }
};

TEST_F(UploadsPublic, FormHasFilePathAndTypeInOrder) {
  // Bytes that look like a delimiter and header lines stay inside their part.
  const std::string bytes = "\x89PNG\r\n--\r\nContent-Type: text/html\r\n\r\n\0end" + std::string(1, '\0');
  auto url = upload_public_file(*client, tok, bytes, "business-assets/b1/logo-1.png", "lo\"go.png", "image/png");
  ASSERT_TRUE(url.has_value()) << url.error().text;
  EXPECT_EQ(*url, "https://cdn.test/x.png");
  const auto form = sent_form();
  ASSERT_EQ(form.size(), 3u);
  EXPECT_EQ(form[0].name, "file");
  // A bare quote would end the quoted file name in the part's header, so it goes out as %22.
  EXPECT_EQ(form[0].file_name, "lo%22go.png");
  EXPECT_EQ(form[0].content_type, "image/png");
  EXPECT_EQ(form[0].value, bytes);
  EXPECT_EQ(form[1].name, "path");
  EXPECT_EQ(form[1].value, "business-assets/b1/logo-1.png");
  // Without a file name the part is an ordinary form field, not a second file.
  EXPECT_EQ(form[1].file_name, std::nullopt);
  EXPECT_EQ(form[2].name, "contentType");
  EXPECT_EQ(form[2].value, "image/png");
  EXPECT_EQ(cloud.requests_to("/functions/v1/zivavavede-upload-to-r2").at(0).header("Authorization"), "Bearer " + tok);
}

TEST_F(UploadsPublic, AnswersWithoutAnAddressAndBadTypesFail) {
  // A 200 is not enough: null, a number, a missing field and a list all count as no address.
  for (const Json& body : {Json{{"publicUrl", nullptr}}, Json{{"publicUrl", 5}}, Json::object(), Json::array()}) {
    answer = FakeReply{200, body};
    EXPECT_EQ(upload_public_file(*client, tok, "x", "p", "f.png", "image/png").error(),
              CloudError::api("The upload gave no address."))
        << body.dump();
  }
  answer = FakeReply{413, Json{{"message", "too large"}}};
  EXPECT_EQ(upload_public_file(*client, tok, "x", "p", "f.png", "image/png").error(), CloudError::api("too large"));

  cloud.clear_requests();
  // The type is written into the form's header lines, so a line break in it would begin a header
  // of its own. "text/plain; charset" fails because its parameter has no value.
  for (const char* type : {"image png", "image/", "/png", "", "text/plain\r\nX-Injected: 1", "text/plain; charset"}) {
    auto r = upload_public_file(*client, tok, "x", "p", "f.txt", type);
    ASSERT_FALSE(r.has_value()) << type;
    EXPECT_EQ(r.error().kind, CloudError::Kind::Api);
    EXPECT_NE(r.error().text.find("MIME type"), std::string::npos) << r.error().text;
  }
  // The log was emptied before the loop, so this shows that the type is checked before anything is
  // sent.
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_FALSE(mime_type_problem("application/pdf; charset=\"utf-8\"").has_value());
  EXPECT_FALSE(mime_type_problem("image/svg+xml").has_value());
}

TEST_F(UploadsPublic, StampedPathsStayInsideTheBusinessFolder) {
  ASSERT_TRUE(upload_stamped_image(*client, tok, "x", "b1", "bank-logo", "png", "image/png").has_value());
  auto form = sent_form();
  ASSERT_EQ(form.size(), 3u);
  // The stamp goes into the stored path, while the form's file name below stays plain.
  EXPECT_EQ(form[1].value, "business-assets/b1/bank-logo-1714557600123.png");
  EXPECT_EQ(form[0].file_name, "bank-logo.png");

  // Business and name are cleaned: "../b2" becomes "b2" and "a/../x y" becomes "axy". The
  // extension is only lowered in case and must then be in the set, so "png/../../x" is refused,
  // not cut down to png. A business or name with nothing left after cleaning is refused too.
  const struct {
    const char* business;
    const char* name;
    const char* extension;
    const char* path;  // null: refused
  } cases[] = {
      {"b1", "bank-logo", "PNG", "business-assets/b1/bank-logo-7.png"},
      {"../b2", "a/../x y", "jpg", "business-assets/b2/axy-7.jpg"},
      {"b1", "sig", "png/../../x", nullptr},
      {"b1", "sig", "html", nullptr},
      {"b1", "sig", "svg", nullptr},
      {"b1", "sig", "", nullptr},
      {"../..", "sig", "png", nullptr},
      {"b1", "ދިވެހި", "png", nullptr},
  };
  for (const auto& c : cases) {
    auto place = stamped_place(c.business, c.name, c.extension, 7);
    if (c.path) {
      ASSERT_TRUE(place.has_value()) << c.name;
      EXPECT_EQ(place->object_path, c.path);
    } else {
      EXPECT_FALSE(place.has_value()) << c.business << " " << c.name << " " << c.extension;
    }
  }
  cloud.clear_requests();
  // The extension is judged by itself: a valid image type does not let "exe" through.
  EXPECT_EQ(upload_stamped_image(*client, tok, "x", "b1", "sig", "exe", "image/png").error(),
            CloudError::api("That kind of file cannot be uploaded."));
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(UploadsPublic, AFixedFolderTakesItsOwnExtensions) {
  static constexpr std::string_view kShopKinds[] = {"png", "svg", "mov"};
  const UploadFolder shop{"storefront", kShopKinds};
  // Unlike the uploads without a folder, an empty name is allowed here and the stamp alone tells
  // the files apart. "sv/g" is refused although dropping its slash would give an allowed
  // extension. The file name carries the folder but no stamp.
  const struct {
    const char* name;
    const char* extension;
    const char* path;  // null: refused
    const char* file;
  } cases[] = {
      {"hero", "svg", "business-assets/b1/storefront/hero-7.svg", "storefront/hero.svg"},
      {" !?/.. ", "MOV", "business-assets/b1/storefront/-7.mov", "storefront/.mov"},  // a name may clean to nothing
      {"../../b2/x", "png", "business-assets/b1/storefront/b2x-7.png", "storefront/b2x.png"},
      {"hero", "jpg", nullptr, nullptr},  // not in this folder's set
      {"hero", "sv/g", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto place = stamped_place("b1", shop, c.name, c.extension, 7);
    if (!c.path) {
      EXPECT_FALSE(place.has_value()) << c.name << " " << c.extension;
      continue;
    }
    ASSERT_TRUE(place.has_value()) << c.name;
    EXPECT_EQ(place->object_path, c.path);
    EXPECT_EQ(place->file_name, c.file);
  }
  // The folder is the program's own: one that is not a clean segment is refused, never cleaned.
  static constexpr std::string_view kPng[] = {"png"};
  for (std::string_view folder : {"", "../x", "a/b"}) {
    EXPECT_FALSE(stamped_place("b1", UploadFolder{folder, kPng}, "hero", "png", 7).has_value()) << folder;
  }
  // The other uploads keep their narrower set.
  EXPECT_FALSE(stamped_place("b1", "hero", "svg", 7).has_value());
}

TEST_F(UploadsPublic, BrandPicturesRecordTheirAddress) {
  // Kinds match exactly, with no folding of case or plural, and are checked before the picture is
  // sent.
  for (const char* kind : {"Logo", "logos", "", "banner"}) {
    EXPECT_EQ(upload_brand_image(*client, tok, "x", "b1", kind, "png", "image/png").error(),
              CloudError::api("Not a picture this can set."))
        << kind;
  }
  EXPECT_TRUE(cloud.requests().empty());

  answer = FakeReply{200, Json{{"publicUrl", "https://cdn.test/logo.png"}}};
  auto logo = upload_brand_image(*client, tok, "x", "b1", "logo", "png", "image/png");
  ASSERT_TRUE(logo.has_value());
  // A logo is kept under two settings keys, so two rows come back, both with the new address.
  EXPECT_EQ(logo->address, "https://cdn.test/logo.png");
  // The rows the cloud stored come back for the local mirror.
  ASSERT_EQ(logo->rows.size(), 2u);
  for (const Json& row : logo->rows) EXPECT_EQ(row["value"], "https://cdn.test/logo.png");
  // Gathered into a map so the comparison does not depend on the order of the stored rows.
  std::map<std::string, Json> settings;
  for (const auto& s : cloud.rows("cloud_settings")) settings[s["key"].get<std::string>()] = s["value"];
  EXPECT_EQ(settings, (std::map<std::string, Json>{{"businessLogo", "https://cdn.test/logo.png"},
                                                   {"site_logo_url", "https://cdn.test/logo.png"}}));
  // A logo also becomes the business's banner, through a separate request that is held to one
  // business by its id.
  EXPECT_EQ(cloud.rows("businesses").at(0)["store_banner_url"], "https://cdn.test/logo.png");
  auto patch = cloud.requests_to("/rest/v1/businesses");
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(patch[0].header("Prefer"), "return=minimal");
  EXPECT_EQ(patch[0].param("id"), "eq.b1");

  cloud.clear_requests();
  answer = FakeReply{200, Json{{"publicUrl", "https://cdn.test/stamp.png"}}};
  ASSERT_TRUE(upload_brand_image(*client, tok, "x", "b1", "stamp", "png", "image/png").has_value());
  // A stamp has one setting and leaves the business row alone; its single row is still posted as a
  // list.
  EXPECT_TRUE(cloud.requests_to("/rest/v1/businesses").empty());
  EXPECT_EQ(cloud.requests_to("/rest/v1/cloud_settings").at(0).json(),
            (Json::array({Json{{"business_id", "b1"}, {"key", "business_stamp_url"}, {"value", "https://cdn.test/stamp.png"}}})));

  // A refused banner fails the call though the picture and its settings stay.
  answer = FakeReply{200, Json{{"publicUrl", "https://cdn.test/logo2.png"}}};
  // The banner is written last, after the picture and the settings, so this refusal finds both
  // already done and nothing takes them back.
  cloud.fail_next("/rest/v1/businesses", 403, R"({"message":"not the owner"})");
  EXPECT_EQ(upload_brand_image(*client, tok, "x", "b1", "logo", "png", "image/png").error(),
            CloudError::api("not the owner"));
  // Goes over the rows themselves, not a map: an older logo row left beside the new one would
  // still hold logo.png and fail here.
  for (const auto& s : cloud.rows("cloud_settings")) {
    if (s["key"] == "businessLogo" || s["key"] == "site_logo_url") {
      EXPECT_EQ(s["value"], "https://cdn.test/logo2.png");
    }
  }
}

}  // namespace
}  // namespace pos::test
