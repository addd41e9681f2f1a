// The suite's private files against FakeCloud through the command dispatch: uploads of base64 or
// data addresses kept under the open business, fetched, opened in the browser and deleted, and
// every path outside the open business's folder refused before any request.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/base64.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_signing.hpp"

namespace pos::test {
namespace {

// Used to count the requests that reached the file function. The tests of refusals rest on that
// count staying the same.
constexpr const char* kSolarFilesFn = "/functions/v1/retail-private-files";

// Sets the fake signing service behind the file commands. files_ is shared with that service and
// shows which paths it was asked to hand out or delete.
class SolarFiles : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    files_ = serve_agreement_signing(cloud_);
  }
  // Puts the object straight into the store, past the upload command, so a test can also place
  // files no upload would make. The key starts with the folder's name.
  void keep(const std::string& key, const std::string& bytes) { cloud_.put_object(key, StoredObject{bytes, "x", {}}); }
  std::size_t files_calls() const { return cloud_.requests_to(kSolarFilesFn).size(); }

  std::shared_ptr<SigningCalls> files_;
};

TEST_F(SolarFiles, UploadsKeepTheDecodedBytesUnderTheAnsweredPath) {
  // The leading slash goes, the letter outside ASCII becomes a dash, and "roof/a.jpg" is drawn
  // together into "roof-a.jpg". The data address loses its header and the whitespace around its
  // base64, which leaves the three bytes ABC.
  const Json stored = ok_json("upload_solar_file", {{"folder", "solar-project-documents"},
                                                    {"path", "/b1/Site photos/2024/M\u00e4rz/roof/a.jpg"},
                                                    {"base64", "data:image/jpeg;base64,\n QUJD \n"},
                                                    {"contentType", "image/jpeg"}});
  EXPECT_EQ(stored, "b1/Site photos/2024/M-rz/roof-a.jpg");
  const auto object = cloud_.object("solar-project-documents/b1/Site photos/2024/M-rz/roof-a.jpg");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->bytes, "ABC");
  // It reads back by the answered path, in both forms.
  EXPECT_EQ(ok_json("solar_file_base64", {{"folder", "solar-project-documents"}, {"path", stored}}), "QUJD");
  const std::string url = ok_json("solar_file_url", {{"folder", "solar-project-documents"}, {"path", stored}});
  EXPECT_FALSE(url.empty());
}

TEST_F(SolarFiles, ABusinessIdWithCapitalsIsNeverDoubled) {
  open_business("ABC-1");
  member("ABC-1", user_, "owner");
  // The given path does not name the business, so its id is put in front, in small letters
  // although the open one is "ABC-1".
  const std::string stored = ok_json("upload_solar_file", {{"folder", "solar-datasheets"},
                                                           {"path", "Panels/450.pdf"},
                                                           {"base64", base64_encode("%PDF")},
                                                           {"contentType", "application/pdf"}});
  EXPECT_EQ(stored, "abc-1/Panels/450.pdf");
  EXPECT_EQ(cloud_.object_keys(), (std::vector<std::string>{"solar-datasheets/abc-1/Panels/450.pdf"}));
  // A path that cleans to nothing would store the business folder itself, which no read reaches.
  const std::size_t calls_before = files_calls();
  // Dots, slashes and the business's own id, in either case, are all dropped by the cleaning. What
  // is left names no file, so the upload is refused and sends nothing.
  for (const char* nothing : {"", ".", "..", "/", "ABC-1", "abc-1/", "/./../"}) {
    EXPECT_EQ(error_of("upload_solar_file", {{"folder", "solar-datasheets"}, {"path", nothing},
                                             {"base64", base64_encode("%PDF")}, {"contentType", "application/pdf"}}),
              "That file path is not allowed.")
        << nothing;
  }
  EXPECT_EQ(files_calls(), calls_before);
  EXPECT_EQ(cloud_.object_keys().size(), 1u);
  EXPECT_EQ(ok_json("solar_file_base64", {{"folder", "solar-datasheets"}, {"path", stored}}), base64_encode("%PDF"));
  // The first segment is the open business in either case, and the path is sent as written.
  EXPECT_FALSE(ok_json("solar_file_url", {{"folder", "solar-datasheets"}, {"path", "/ABC-1/Panels/450.pdf"}})
                   .get<std::string>()
                   .empty());
  {
    // The block gives the mutex back before the next command, since the fake records into the same
    // object while it serves one.
    std::lock_guard lock(files_->mutex);
    // One entry came from reading the bytes and one from asking for the address. The leading slash
    // is gone from the second, but its capitals are kept.
    EXPECT_EQ(files_->downloads, (std::vector<std::string>{"abc-1/Panels/450.pdf", "ABC-1/Panels/450.pdf"}));
  }
  EXPECT_EQ(error_of("solar_file_url", {{"folder", "solar-datasheets"}, {"path", "abc-2/Panels/450.pdf"}}),
            "That file path is not allowed.");
  EXPECT_TRUE(ok_json("delete_solar_file", {{"folder", "solar-datasheets"}, {"path", stored}}).is_null());
  EXPECT_EQ(files_->deleted_copy(), (std::vector<std::string>{"abc-1/Panels/450.pdf"}));
  EXPECT_TRUE(cloud_.object_keys().empty());
}

TEST_F(SolarFiles, ChecksComeInTheirOrderBeforeAnyRequest) {
  // Two things are wrong here: the base64 has three characters where four are needed, and the
  // folder has capitals. The payload is the one reported, so it is checked before the folder.
  const Json bad_both = {{"folder", "Solar-Datasheets"}, {"path", "x.pdf"}, {"base64", "QUI"}, {"contentType", "x"}};
  EXPECT_TRUE(error_of("upload_solar_file", bad_both).starts_with("Invalid base64 payload: "));
  Json bad_folder = bad_both;
  bad_folder["base64"] = "QUJD";
  EXPECT_EQ(error_of("upload_solar_file", bad_folder), "Unsupported Solar file folder: Solar-Datasheets");
  // Folder names match exactly, so capitals, a trailing space and an empty name are refused, and
  // so is a folder of another part of the program. Paths are not cleaned as they are for uploads:
  // an empty or dot segment is refused even where "b1/./x.pdf" would stay inside b1.
  const struct {
    const char* command;
    const char* folder;
    const char* path;
    const char* sentence;
  } refused[] = {
      {"solar_file_url", "Solar-Datasheets", "b1/x.pdf", "Unsupported Solar file folder: Solar-Datasheets"},
      {"solar_file_base64", "agreement-signings", "b1/x.pdf", "Unsupported Solar file folder: agreement-signings"},
      {"delete_solar_file", "", "b1/x.pdf", "Unsupported Solar file folder: "},
      {"open_solar_file", "solar-datasheets ", "b1/x.pdf", "Unsupported Solar file folder: solar-datasheets "},
      {"solar_file_url", "solar-datasheets", "b2/x.pdf", "That file path is not allowed."},
      {"solar_file_base64", "solar-datasheets", "x.pdf", "That file path is not allowed."},
      {"delete_solar_file", "solar-datasheets", "b1/../b2/x.pdf", "That file path is not allowed."},
      {"open_solar_file", "solar-project-documents", "b1//x.pdf", "That file path is not allowed."},
      {"solar_file_url", "solar-datasheets", "b1/./x.pdf", "That file path is not allowed."},
      {"solar_file_url", "solar-datasheets", "b1", "That file path is not allowed."},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(error_of(r.command, {{"folder", r.folder}, {"path", r.path}}), r.sentence) << r.command << " " << r.path;
  }
  EXPECT_EQ(files_calls(), 0u);
  EXPECT_TRUE(shell_.recorder.opened.empty());

  // Offline comes before the base64 and the folder, so the same bad request now gets the
  // connection's sentence.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(error_of("upload_solar_file", bad_both), "This needs an internet connection.");
  EXPECT_EQ(error_of("solar_file_url", {{"folder", "nope"}, {"path", "b2/x"}}), "This needs an internet connection.");
  // A missing business comes before everything else, still offline and with the same bad
  // arguments.
  app_->set_business_id(std::nullopt);
  for (const char* command : {"upload_solar_file", "solar_file_url", "solar_file_base64", "delete_solar_file",
                              "open_solar_file"}) {
    EXPECT_EQ(error_of(command, bad_both), "No business is open.") << command;
  }
  EXPECT_EQ(files_calls(), 0u);
}

TEST_F(SolarFiles, FetchesAnswerTheBytesOrOneSentence) {
  keep("solar-datasheets/b1/empty.pdf", "");
  // The length is given because the first byte is zero, and a plain literal would end there. The
  // bytes 00 ff 10 encode to "AP8Q", three bytes to four characters with no padding.
  keep("solar-datasheets/b1/bin.dat", std::string("\0\xff\x10", 3));
  // An empty file is a proper answer, an empty text, and not a failed download.
  EXPECT_EQ(ok_json("solar_file_base64", {{"folder", "solar-datasheets"}, {"path", "b1/empty.pdf"}}), "");
  EXPECT_EQ(ok_json("solar_file_base64", {{"folder", "solar-datasheets"}, {"path", "/b1/bin.dat"}}), "AP8Q");
  // The signed address answering 404 never shows the storage's own words.
  EXPECT_EQ(error_of("solar_file_base64", {{"folder", "solar-datasheets"}, {"path", "b1/missing.pdf"}}),
            "That file could not be downloaded.");
  // Replaces the fake's reply: the status is 200, but an address of null is still told as a
  // failure.
  cloud_.on_function("retail-private-files", [](const FakeRequest&) { return FakeReply{200, Json{{"url", nullptr}}}; });
  EXPECT_EQ(error_of("solar_file_url", {{"folder", "solar-datasheets"}, {"path", "b1/empty.pdf"}}),
            "The store gave no address for the file.");
}

TEST_F(SolarFiles, DeleteReportsWhatTheStoreRefused) {
  keep("solar-project-documents/b1/p1/a.pdf", "x");
  // The store's own words come back as the sentence, and the object must still be there. The same
  // call goes through once the refusal is lifted.
  files_->refuse_deletes = true;
  EXPECT_EQ(error_of("delete_solar_file", {{"folder", "solar-project-documents"}, {"path", "b1/p1/a.pdf"}}),
            "storage is down");
  EXPECT_TRUE(cloud_.object("solar-project-documents/b1/p1/a.pdf").has_value());
  files_->refuse_deletes = false;
  EXPECT_TRUE(ok_json("delete_solar_file", {{"folder", "solar-project-documents"}, {"path", "b1/p1/a.pdf"}}).is_null());
  EXPECT_FALSE(cloud_.object("solar-project-documents/b1/p1/a.pdf").has_value());
}

TEST_F(SolarFiles, OpeningHandsTheSignedAddressToTheBrowserAndKeepsNothing) {
  keep("solar-project-documents/b1/p1/plan.pdf", "%PDF");
  // The address carries a space, quotes and a semicolon. It must arrive as one unchanged string,
  // neither split nor encoded again.
  cloud_.on_function("retail-private-files", [](const FakeRequest&) {
    return FakeReply{200, Json{{"url", "https://files.example/sign/b1/p1/plan.pdf?token=a b&x=\"1\";rm -rf"}}};
  });
  // Counts the entries below the data folder, at whatever depth, so a copy of the file left there
  // by opening it would show.
  const auto before = std::distance(std::filesystem::recursive_directory_iterator(dir_.path()),
                                    std::filesystem::recursive_directory_iterator());
  EXPECT_TRUE(ok_json("open_solar_file", {{"folder", "solar-project-documents"}, {"path", "b1/p1/plan.pdf"}}).is_null());
  ASSERT_EQ(shell_.recorder.opened.size(), 1u);
  EXPECT_EQ(shell_.recorder.opened[0].string(), "https://files.example/sign/b1/p1/plan.pdf?token=a b&x=\"1\";rm -rf");
  const auto after = std::distance(std::filesystem::recursive_directory_iterator(dir_.path()),
                                   std::filesystem::recursive_directory_iterator());
  EXPECT_EQ(after, before);

  // When the browser cannot be started, the shell's own sentence is the command's error.
  shell_.recorder.fail = true;
  EXPECT_EQ(error_of("open_solar_file", {{"folder", "solar-project-documents"}, {"path", "b1/p1/plan.pdf"}}),
            "no browser");
}

}  // namespace
}  // namespace pos::test
