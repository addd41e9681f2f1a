// The file dialogs of papers and Word documents, the saving of a Word document the page made, and
// the opening of a filed paper from the cloud: dialogs answered by a script, the cloud FakeCloud,
// and what reaches the system's opener recorded.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/attachments/attachment_commands.hpp"
#include "app/img/picked_files.hpp"
#include "core/util/base64.hpp"
#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

constexpr const char* kSign = "/storage/v1/object/sign/";
constexpr const char* kPaperFilesFunction = "/functions/v1/retail-private-files";

using Paths = std::vector<std::filesystem::path>;

// A dialog's answer is queued on shell_.files before the command that opens the dialog, and queued
// answers are used up in order. A missing or surplus answer would shift the later ones onto the
// wrong call.
class AttachmentCommands : public AppTest {
 protected:
  // Sums the requests of both routes a paper's address can come by, so an unchanged sum shows that
  // neither was asked.
  std::size_t cloud_asks() const { return cloud_.requests_to(kSign).size() + cloud_.requests_to(kPaperFilesFunction).size(); }
  // Turns the recorded paths into plain strings so that web addresses can be compared whole. The
  // newest is at the back.
  std::vector<std::string> opened() const {
    std::vector<std::string> out;
    for (const auto& p : shell_.recorder.opened) out.push_back(p.string());
    return out;
  }
};

TEST_F(AttachmentCommands, DialogsRememberOnlyLocalPaths) {
  const auto dir = dir_.path();
  // Three answers for three calls: a full path, a cancelled dialog and a relative path. The
  // relative one gives the page null, the same as a cancel.
  shell_.files.answer(Paths{dir / "scan.pdf"});
  shell_.files.answer(std::nullopt);
  shell_.files.answer(Paths{"scan.pdf"});
  EXPECT_EQ(ok_json("pick_attachment"), (dir / "scan.pdf").string());
  EXPECT_EQ(ok_json("pick_attachment"), nullptr);
  EXPECT_EQ(ok_json("pick_attachment"), nullptr);

  shell_.files.answer(Paths{dir / "a.jpg", "relative.png", dir / "b.heic"});
  shell_.files.answer(std::nullopt);
  // The relative entry drops out without spoiling the rest, and the order of the pick is kept. A
  // cancel here is an empty array, where the single pick gives null.
  EXPECT_EQ(ok_json("pick_attachments"), Json({(dir / "a.jpg").string(), (dir / "b.heic").string()}));
  EXPECT_EQ(ok_json("pick_attachments"), Json::array());

  shell_.files.answer(Paths{dir / "letter.docx"});
  shell_.files.answer(std::nullopt);
  EXPECT_EQ(ok_json("pick_word_file"), (dir / "letter.docx").string());
  EXPECT_EQ(ok_json("pick_word_file"), nullptr);

  // The test itself writes none of these files, so what counts is that the path was remembered,
  // not that the disk holds the file.
  for (const char* picked : {"scan.pdf", "a.jpg", "b.heic", "letter.docx"}) {
    EXPECT_TRUE(ensure_picked_file((dir / picked).string()).has_value()) << picked;
  }
  // "scan.pdf" was remembered under its full path, and the bare name does not match it.
  for (const char* never : {"scan.pdf", "relative.png"}) EXPECT_FALSE(ensure_picked_file(never).has_value()) << never;

  const auto dialogs = shell_.files.open_dialogs();
  // Three single picks, two multiple picks and two Word picks make seven. A dialog left out would
  // shift the indexes used in the loop, so this stops the test.
  ASSERT_EQ(dialogs.size(), 7u);
  const std::vector<std::string> papers{"pdf", "jpg", "jpeg", "png", "webp", "heic", "heif"};
  for (std::size_t i = 0; i < dialogs.size(); ++i) {
    // Dialogs 0 to 2 come from pick_attachment, 3 and 4 from pick_attachments, 5 and 6 from
    // pick_word_file.
    const bool several = i == 3 || i == 4;
    const bool word = i >= 5;
    EXPECT_TRUE(dialogs[i].title.empty()) << i;
    EXPECT_EQ(dialogs[i].multiple, several) << i;
    ASSERT_EQ(dialogs[i].filters.size(), 1u) << i;
    EXPECT_EQ(dialogs[i].filters[0].name, word ? "Word document" : "PDF or photo") << i;
    EXPECT_EQ(dialogs[i].filters[0].extensions, word ? std::vector<std::string>{"docx"} : papers) << i;
  }
}

TEST_F(AttachmentCommands, WordFilesAreSavedWhole) {
  const auto saved = dir_.path() / "out" / "Q3.docx";
  std::filesystem::create_directories(saved.parent_path());
  shell_.files.answer(Paths{saved});
  // The slash, colon and backslash drop out of the name without a substitute, giving "Q32024
  // reportfinal". Blanks and the line break around the base64 are trimmed before decoding, or its
  // first character would be refused.
  EXPECT_EQ(ok_json("save_word_file", {{"name", "Q3/2024: report\\final"}, {"base64", " UEsDBA== \n"}}),
            saved.string());
  std::ifstream in(saved, std::ios::binary);
  // "UEsDBA==" decodes to the four bytes 50 4B 03 04. The file is read in binary to its end, so an
  // added or lost byte would show.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PK\x03\x04");
  ASSERT_EQ(shell_.files.save_dialogs().size(), 1u);
  const auto dialog = shell_.files.save_dialogs()[0];
  EXPECT_EQ(dialog.proposed_name, "Q32024 reportfinal");
  ASSERT_EQ(dialog.filters.size(), 1u);
  EXPECT_EQ(dialog.filters[0].name, "Word document");
  EXPECT_EQ(dialog.filters[0].extensions, std::vector<std::string>{"docx"});

  // Control characters never reach the dialog; other characters stay, no extension is added.
  shell_.files.answer(std::nullopt);
  // The escapes are a tab, DEL, CR, LF and U+0085, which is the two bytes C2 85 in UTF-8. The
  // letter é is also two bytes above 7F and stays, so the filter must work on characters, not
  // bytes.
  EXPECT_EQ(ok_json("save_word_file", {{"name", "Tab\there\x7f\r\n\xc2\x85 \xc3\xa9t\xc3\xa9"}, {"base64", "UEsDBA=="}}),
            nullptr);
  EXPECT_EQ(shell_.files.save_dialogs().back().proposed_name, "Tabhere \xc3\xa9t\xc3\xa9");

  // 5 MiB is taken, a byte more is refused before any dialog; faults in the decoder's words.
  const std::string exact(kWordFileLargestBytes, 'w');
  shell_.files.answer(Paths{saved});
  // The base64 of this text is about a third longer than the limit and still passes, so the limit
  // is on the decoded bytes.
  EXPECT_EQ(ok_json("save_word_file", {{"name", "big"}, {"base64", base64_encode(exact)}}), saved.string());
  EXPECT_EQ(std::filesystem::file_size(saved), kWordFileLargestBytes);
  const auto dialogs_before = shell_.files.save_dialogs().size();
  const struct {
    std::string base64, error;
  } refused[] = {
      {base64_encode(exact + "w"), "That file is over 5 MB."},
      {"UEs!BA==", "Invalid symbol 33, offset 3."},
      {"UEsDB", "Invalid input length: 5"},
      {"UEsDBB==", "Invalid last symbol 66, offset 5."},
      {"UEsDBA=", "Invalid padding"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(error_of("save_word_file", {{"name", "x"}, {"base64", r.base64}}), r.error) << r.error;
  }
  // No answer was queued for the refused calls, and the unchanged count shows that none of them
  // got as far as a dialog.
  EXPECT_EQ(shell_.files.save_dialogs().size(), dialogs_before);
  EXPECT_EQ(std::filesystem::file_size(saved), kWordFileLargestBytes) << "a refusal writes nothing";
}

TEST_F(AttachmentCommands, FiledPapersOpenFromTheCloudOnly) {
  as_role("owner");
  // The reply of the private-files function, changed between calls. The handler and set_private
  // both take the mutex, so a reply is not read while it is being replaced.
  struct PrivateAnswer {
    std::mutex mutex;
    FakeReply reply{200, Json{{"url", "https://files.test/paper"}}};
  };
  // Shared with the handler, which stays registered in cloud_ after this test body has ended. A
  // reference to a local would dangle there.
  auto answer = std::make_shared<PrivateAnswer>();
  cloud_.on_function("retail-private-files", [answer](const FakeRequest&) {
    std::lock_guard lock(answer->mutex);
    return answer->reply;
  });
  const auto set_private = [&](FakeReply r) {
    std::lock_guard lock(answer->mutex);
    answer->reply = std::move(r);
  };
  cloud_.put_object("expense-attachments/b1/x.pdf", StoredObject{"%PDF", "application/pdf", {}});

  // Behind the private-files function: the business between the first and second "/", the whole
  // path as the key.
  EXPECT_EQ(ok_json("open_attachment", {{"path", "expense-attachments/b1/2024/x.pdf"}}), nullptr);
  EXPECT_EQ(cloud_.requests_to(kPaperFilesFunction).back().json(),
            Json({{"action", "download-url"}, {"businessId", "b1"}, {"key", "expense-attachments/b1/2024/x.pdf"}}));
  EXPECT_EQ(opened().back(), "https://files.test/paper");
  // Any other path is signed by the storage, its address under the cloud's own.
  EXPECT_EQ(ok_json("open_attachment", {{"path", "b1/x.pdf"}}), nullptr);
  const FakeRequest signing = cloud_.requests_to(kSign).back();
  // The page's path "b1/x.pdf" names no bucket, so expense-attachments is put before it. A private
  // path already starts with that word and goes to the function unchanged.
  EXPECT_EQ(signing.path, "/storage/v1/object/sign/expense-attachments/b1/x.pdf");
  EXPECT_EQ(signing.json(), Json({{"expiresIn", 3600}}));
  EXPECT_TRUE(opened().back().starts_with(cloud_.url("/storage/v1/object/sign/expense-attachments/b1/x.pdf?token=")))
      << opened().back();

  const struct {
    // What the signing route returns. Both spellings of the key are taken, with or without a
    // leading slash, and "/storage/v1" is put in front of the address. A signedURL that is a
    // number gives no link, even with a usable signedUrl beside it.
    Json reply;
    std::optional<std::string> address;  // none: "No link came back."
  } signings[] = {
      {{{"signedURL", "/object/sign/expense-attachments/b1/y.pdf?token=t"}},
       cloud_.url("/storage/v1/object/sign/expense-attachments/b1/y.pdf?token=t")},
      {{{"signedUrl", "object/sign/expense-attachments/b1/z.pdf?token=u"}},
       cloud_.url("/storage/v1/object/sign/expense-attachments/b1/z.pdf?token=u")},
      {{{"signedURL", 7}, {"signedUrl", "/object/sign/a"}}, std::nullopt},
      {{{"url", "/object/sign/a"}}, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& s : signings) {
    cloud_.on_storage_sign([reply = s.reply](const FakeRequest&) { return FakeReply{200, reply}; });
    const auto opened_before = opened().size();
    // Uses call, since the table holds both successes and refusals. A refusal must also leave the
    // opener's record as it was.
    const auto r = call("open_attachment", {{"path", "b1/y.pdf"}});
    if (s.address) {
      ASSERT_TRUE(r.has_value()) << s.reply.dump() << ": " << r.error();
      EXPECT_EQ(opened().back(), *s.address);
    } else {
      ASSERT_FALSE(r.has_value()) << s.reply.dump();
      EXPECT_EQ(r.error(), "No link came back.");
      EXPECT_EQ(opened().size(), opened_before);
    }
  }

  // Refused by its form before any request: up a folder, from the root, an empty, "." or
  // backslash step, or another business's private folder.
  const auto asked = cloud_asks();
  // The open business is b1, so the b2 path fails on its owner and the others on their form.
  // "a..b.pdf" shows that two dots together are refused even inside a name.
  for (const char* path : {"a/../b.pdf", "a..b.pdf", "/x.pdf", "expense-attachments/b2/x.pdf", "expense-attachments/",
                           "expense-attachments//x.pdf", "b1//x.pdf", "b1/./x.pdf",
                           "b1\\x.pdf", ""}) {
    EXPECT_EQ(error_of("open_attachment", {{"path", path}}), "That is not a filed receipt.") << path;
  }
  EXPECT_EQ(cloud_asks(), asked);

  // What the cloud answers instead of an address.
  cloud_.on_storage_sign([](const FakeRequest&) { return FakeReply{200, Json{{"signedURL", "/object/sign/a"}}}; });
  // A 401 gets a sentence of its own in place of the cloud's message. Other refusals, like the 403
  // below, show the status and the message from the body.
  cloud_.fail_next(kSign, 401, R"({"message":"jwt expired"})");
  EXPECT_EQ(error_of("open_attachment", {{"path", "b1/x.pdf"}}), "Sign in again to open it.");
  cloud_.fail_next(kSign, 403, R"({"message":"Not yours"})");
  EXPECT_EQ(error_of("open_attachment", {{"path", "b1/x.pdf"}}), "403: Not yours");
  // Only a web address reaches the opener.
  const auto opened_before = opened().size();
  // A local file address, a bare path, plain http and an address with a space are each treated as
  // if no link had come.
  for (const char* url : {"file:///etc/passwd", "/tmp/x.pdf", "http://files.test/x.pdf", "https://a b"}) {
    set_private(FakeReply{200, Json{{"url", url}}});
    EXPECT_EQ(error_of("open_attachment", {{"path", "expense-attachments/b1/x.pdf"}}), "No link came back.") << url;
  }
  set_private(FakeReply{200, Json{{"link", "https://files.test/x"}}});
  EXPECT_EQ(error_of("open_attachment", {{"path", "expense-attachments/b1/x.pdf"}}), "No link came back.");
  EXPECT_EQ(opened().size(), opened_before);
  // The opener's own failure is the answer.
  set_private(FakeReply{200, Json{{"url", "https://files.test/paper"}}});
  // The address is good this time, so the call gets as far as the opener and its error text comes
  // back unchanged.
  shell_.recorder.fail = true;
  EXPECT_EQ(error_of("open_attachment", {{"path", "expense-attachments/b1/x.pdf"}}), "no browser");
  shell_.recorder.fail = false;

  // Offline, and with the cloud gone away.
  sync_->online = false;
  // The probe has to fail as well, so that a fresh look for the cloud does not find it while the
  // flag says offline.
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(error_of("open_attachment", {{"path", "b1/x.pdf"}}), "This needs an internet connection.");
  sync_->online = true;
  // The flag now says online, but nothing listens at this address. The failed connection itself
  // must lead to the same sentence.
  app_->cloud->base_url = FakeCloud::closed_port_url();
  EXPECT_EQ(error_of("open_attachment", {{"path", "b1/x.pdf"}}), "This needs an internet connection.");
  // With no business open no private folder is anyone's.
  app_->set_business_id(std::nullopt);
  // The business in the path is compared with the open one, so a b1 path of the kind that opened
  // earlier is refused once none is open.
  EXPECT_EQ(error_of("open_attachment", {{"path", "expense-attachments/b1/x.pdf"}}), "That is not a filed receipt.");
}

}  // namespace
}  // namespace pos::test
