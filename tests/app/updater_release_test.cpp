// The updater against a release feed and packages served on loopback: signature checks with test
// keys, the status record and its events through the headless shell, the commands, and keeping
// the verified package for the user.
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/shell/headless_shell.hpp"
#include "app/update/minisign.hpp"
#include "app/update/updater.hpp"
#include "core/util/files.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// The length is passed on its own because key and signature bytes may contain zeros, which would
// end a plain C string early.
std::string raw(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A release-signing key made for the test, writing minisign's file formats.
class TestSigner {
 public:
  TestSigner() {
    // sodium_init gives 0 the first time, 1 when the library is already running and a negative
    // number on failure, so a second signer in the same process, as in the refusal test, passes
    // this check.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
    crypto_sign_keypair(pk_, sk_);
    // The id goes into both the public key and each signature, so two signers differ in their id
    // as well as in their keys.
    randombytes_buf(key_id_, sizeof key_id_);
  }
  // The updater setting: base64 of the whole public-key file.
  std::string public_key_setting() const {
    // The second line encodes 42 bytes: the two-letter tag, the 8-byte id and the 32-byte key. The
    // finished file is then encoded once more, so a reader has to undo base64 twice to reach the
    // key.
    const std::string file = "untrusted comment: minisign public key test\n" +
                             encode_base64("Ed" + raw(key_id_, 8) + raw(pk_, 32)) + "\n";
    return encode_base64(file);
  }
  // The feed's "signature": base64 of the whole signature file.
  std::string sign(std::string_view message, bool prehashed = true, std::string comment = "timestamp:1\tfile:pkg",
                   std::string signed_comment = {}) const {
    unsigned char sig[crypto_sign_BYTES];
    // The prehashed form signs a 64-byte BLAKE2b digest of the message and is tagged "ED" below;
    // the other form signs the message itself and is tagged "Ed". The tag has to match the branch
    // taken here, or a verifier would check the signature against the wrong bytes.
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk_);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           sk_);
    }
    // By default the comment that is written is also the one that is signed. Passing two different
    // texts, such as "timestamp:2" written and "timestamp:1" signed, gives a file whose package
    // signature holds while its comment signature does not.
    if (signed_comment.empty()) signed_comment = comment;
    // The second signature covers the 64 bytes of the first one followed by the comment, which
    // ties the comment to this signature: neither can be swapped alone.
    const std::string global_input = raw(sig, sizeof sig) + signed_comment;
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk_);
    const std::string file = "untrusted comment: signature from test key\n" +
                             encode_base64(std::string(prehashed ? "ED" : "Ed") + raw(key_id_, 8) + raw(sig, 64)) +
                             "\ntrusted comment: " + comment + "\n" + encode_base64(raw(global, 64)) + "\n";
    return encode_base64(file);
  }

 private:
  unsigned char pk_[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk_[crypto_sign_SECRETKEYBYTES];
  unsigned char key_id_[8];
};

// The headless shell writing its lines to a file the test reads back.
class CapturedHeadless {
 public:
  // The file is declared before the shell and so is opened first; with the members the other way
  // round the shell would be handed an unset pointer.
  CapturedHeadless() : out_(std::tmpfile()), shell_(-1, out_) {}
  ~CapturedHeadless() { std::fclose(out_); }
  HeadlessShell& shell() { return shell_; }
  // Each call reads the file from its start, so the result is everything written so far, not just
  // what is new since the last call. A line has to fit in the 64 KiB buffer, since a longer one
  // would be parsed in pieces and throw.
  std::vector<Json> lines() {
    std::fflush(out_);
    std::rewind(out_);
    std::vector<Json> out;
    char buf[1 << 16];
    while (std::fgets(buf, sizeof buf, out_)) out.push_back(Json::parse(buf));
    // Going back to the end lets the shell append after what was read. A C stream open for both
    // reading and writing also needs a positioning call between the two.
    std::fseek(out_, 0, SEEK_END);
    return out;
  }
  // Lines without an "event" field count as having an empty name and are passed over; for the
  // others only the payload is returned, in the order written.
  std::vector<Json> events(std::string_view name) {
    std::vector<Json> out;
    for (auto& line : lines()) {
      if (line.value("event", "") == name) out.push_back(line["payload"]);
    }
    return out;
  }

 private:
  std::FILE* out_;
  HeadlessShell shell_;
};

// Every test gets its own key, directory and server. The handlers look at the feed, its status and
// the package when a request arrives, so a test can change them between checks without registering
// anything again. SetUp leaves a valid, correctly signed 3.1.0 release in place.
class UpdaterTest : public ::testing::Test {
 protected:
  TestSigner signer_;
  TempDir dir_;
  LocalHttpServer server_;
  // The package is 200015 bytes, enough for the progress test to see steps between the first 0 and
  // the final 1.
  std::string package_ = std::string(200000, 'p') + "the new program";
  Json feed_;
  int feed_status_ = 200;
  // Atomic because the server counts on its own threads while the test reads the value.
  std::atomic<int> package_requests_{0};

  void SetUp() override {
    server_.server().Get("/releases/v2/linux-x86_64/latest.json", [this](const httplib::Request& req,
                                                                          httplib::Response& res) {
      EXPECT_EQ(req.get_header_value("Accept"), "application/json");
      res.status = feed_status_;
      // A feed set to a JSON string is sent as that bare text, without quotes, which is how a test
      // serves a body that is not JSON, such as "<html>". Any other value is sent as its JSON
      // form.
      if (feed_status_ == 200) res.set_content(feed_.is_string() ? feed_.get<std::string>() : feed_.dump(), "application/json");
    });
    server_.server().Get("/pkg/radidev-pos-3.1.0.AppImage", [this](const httplib::Request& req,
                                                                    httplib::Response& res) {
      EXPECT_EQ(req.get_header_value("Accept"), "application/octet-stream");
      ++package_requests_;
      res.set_content(package_, "application/octet-stream");
    });
    server_.server().Get("/pkg/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.start();
    feed_ = release_feed(signer_.sign(package_));
  }

  // The signature is written as given, valid or not. The Windows entry points to a host that can
  // never resolve, so an updater that picked the wrong platform would fail instead of passing by
  // luck.
  Json release_feed(const std::string& signature, const std::string& version = "3.1.0") {
    return Json{{"version", version},
                {"notes", "Faster receipts"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms",
                 {{"linux-x86_64", {{"url", server_.url("/pkg/radidev-pos-3.1.0.AppImage")}, {"signature", signature}}},
                  {"windows-x86_64", {{"url", "https://example.invalid/setup.exe"}, {"signature", "x"}}}}}};
  }

  UpdaterSettings settings(std::string key = {}) {
    UpdaterSettings s;
    // The base ends in a slash here and has none in the address test; both have to lead to the
    // same "/v2/linux-x86_64/latest.json" below it, or the server's exact path would not match.
    s.releases_base = server_.url("/releases/");
    // An empty argument selects the test's own key, so the case for a missing key has to pass a
    // single space instead.
    s.public_key = key.empty() ? signer_.public_key_setting() : key;
    s.keep_dir = dir_.path() / "updates";
    return s;
  }
  std::shared_ptr<Updater> updater(std::string key = {}) {
    return std::make_shared<Updater>(settings(std::move(key)), make_http_client());
  }
  // Nothing in the fixture creates this directory, so its mere existence shows that the updater
  // stored something.
  bool kept_anything() const { return std::filesystem::exists(dir_.path() / "updates"); }
};

std::vector<std::string> states(const std::vector<Json>& statuses) {
  std::vector<std::string> out;
  for (const auto& s : statuses) out.push_back(s["state"].get<std::string>());
  return out;
}

// Calls a command through the dispatch and gives (ok, value).
std::pair<bool, Json> call(AppHandle& handle, const std::string& name) {
  // The callback writes to this local promise by reference, and the final get() waits for the
  // value, so the frame is still alive when the answer comes. A promise takes one value: a command
  // answering twice would throw.
  std::promise<std::pair<bool, Json>> answer;
  CommandCall c{name, Json::object(), [&](bool ok, std::string json) { answer.set_value({ok, Json::parse(json)}); }};
  EXPECT_TRUE(invoke_handler(handle, std::move(c)));
  handle.runtime().drain();
  return answer.get_future().get();
}

// Takes one updater through its whole life by way of the commands: idle, checked and ready, a
// later check that changes nothing, the package handed over, and then nothing waiting.
TEST_F(UpdaterTest, SignedPackageBecomesReadyAndIsKeptNotRun) {
  CapturedHeadless out;
  Runtime runtime(2);
  AppHandle handle(out.shell(), runtime);
  auto u = updater();
  manage_updater(out.shell(), u);

  // Before any check.
  auto [ok0, status0] = call(handle, "update_status");
  ASSERT_TRUE(ok0);
  // The whole text is compared, so a field added, lost or renamed fails here. Values not yet known
  // are written as null, not left out.
  EXPECT_EQ(status0.dump(), R"({"checkedAt":null,"current":"3.0.2","error":null,"minimumVersion":null,"notes":null,)"
                            R"("progress":null,"required":false,"state":"idle","version":null})");
  EXPECT_EQ(call(handle, "update_ready").second, Json(nullptr));

  auto [ok1, status1] = call(handle, "check_for_update");
  ASSERT_TRUE(ok1);
  EXPECT_EQ(status1["state"], "ready") << status1.dump();
  EXPECT_EQ(status1["version"], "3.1.0");
  EXPECT_EQ(status1["notes"], "Faster receipts");
  EXPECT_EQ(status1["progress"], 1.0);
  EXPECT_TRUE(status1["checkedAt"].is_string());

  const auto statuses = out.events("update:status");
  // Only the first two states and the last are fixed; how many download steps fall between them
  // depends on how the bytes arrive. Four is the least: checking, downloading at 0, one step of
  // progress, ready.
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(states(statuses).front(), "checking");
  EXPECT_EQ(states(statuses)[1], "downloading");
  EXPECT_EQ(statuses[1]["progress"], 0.0);
  EXPECT_EQ(states(statuses).back(), "ready");
  EXPECT_EQ(out.events("update:ready"), std::vector<Json>{Json("3.1.0")});
  EXPECT_EQ(call(handle, "update_ready").second, Json("3.1.0"));

  // Later checks do nothing while the update waits.
  const auto lines_before = out.lines().size();
  u->release_check(out.shell());
  EXPECT_EQ(out.lines().size(), lines_before);
  EXPECT_EQ(package_requests_.load(), 1);

  // "Installing" keeps the verified package and says where; nothing is started.
  auto [ok2, said] = call(handle, "restart_to_update");
  EXPECT_FALSE(ok2);
  const auto kept = dir_.path() / "updates" / "radidev-pos-3.1.0.AppImage";
  EXPECT_NE(said.get<std::string>().find(kept.string()), std::string::npos) << said;
  EXPECT_EQ(read_file(kept), package_);
  // The package is handed over once. After that update_ready gives null and a second restart finds
  // nothing, although the status record still says "ready".
  EXPECT_EQ(call(handle, "update_ready").second, Json(nullptr));
  EXPECT_EQ(call(handle, "restart_to_update").second, "No update is waiting.");
  EXPECT_EQ(u->status().state, "ready");
  manage_updater(out.shell(), nullptr);
}

TEST_F(UpdaterTest, PackagesThatDoNotVerifyAreRefusedAndNeverKept) {
  TestSigner other;
  // The server goes on sending the plain package; it is the signature that is made over these
  // other bytes, which to the updater looks the same as a changed package.
  const std::string tampered = package_ + "!";
  struct Case {
    const char* name;
    std::string signature;
    std::string key;  // empty: the test key
    std::string want_error_part;
  };
  // Each case expects its own part of the error text, so it cannot pass by being refused for a
  // different reason. In the edited comment case the package's own signature is right and only the
  // one over the comment fails.
  const std::vector<Case> cases = {
      {"tampered package", signer_.sign(tampered), {}, "does not match its contents"},
      {"signed by another key", other.sign(package_), {}, "signed with another key"},
      {"another key in the settings", signer_.sign(package_), other.public_key_setting(), "signed with another key"},
      {"edited trusted comment", signer_.sign(package_, true, "timestamp:2", "timestamp:1"), {}, "trusted comment"},
      {"not a signature", encode_base64("hello"), {}, "not a minisign signature"},
      {"no key in this build", signer_.sign(package_), " ", "no update signing key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingShell shell;
    feed_ = release_feed(c.signature);
    auto u = updater(c.key);
    u->release_check(shell);
    const auto s = u->status();
    EXPECT_EQ(s.state, "error");
    ASSERT_TRUE(s.error);
    EXPECT_NE(s.error->find(c.want_error_part), std::string::npos) << *s.error;
    // Progress is cleared on failure, so a front end does not keep showing a bar for a download
    // that came to nothing.
    EXPECT_FALSE(s.progress);
    // What the check found stays for the front end.
    EXPECT_EQ(s.version, "3.1.0");
    EXPECT_FALSE(u->waiting_version());
    // All cases share one directory, so a package kept by one of them would fail the later ones
    // too.
    EXPECT_FALSE(kept_anything());
    for (const auto& [event, payload] : shell.events()) EXPECT_NE(event, "update:ready");
  }
}

// The first half relies on TestSigner alone. The second feeds the updater files from the real
// tool, which shows that the formats TestSigner writes are not merely agreed between the test and
// the updater.
TEST_F(UpdaterTest, BothSignatureFormsAndTheMinisignToolAreAccepted) {
  for (bool prehashed : {true, false}) {
    RecordingShell shell;
    feed_ = release_feed(signer_.sign(package_, prehashed));
    auto u = updater();
    u->release_check(shell);
    EXPECT_EQ(u->status().state, "ready") << prehashed << " " << u->status().error.value_or("");
  }
  // The skip comes after the loop, so both signature forms have been checked even on a machine
  // without the tool.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "the minisign tool is not installed";
  const auto d = dir_.path();
  ASSERT_FALSE(write_file_atomic(d / "pkg", package_));
  // The -W flag makes a key without a password, and signing reads from /dev/null, so the commands
  // cannot stop to wait for typing.
  const std::string make = "cd '" + d.string() +
                           "' && minisign -G -W -p key.pub -s key.sec >/dev/null 2>&1 && minisign -S -s key.sec "
                           "-m pkg -x pkg.minisig </dev/null >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  RecordingShell shell;
  // The tool's signature and key files are encoded whole, comment lines included, just as
  // TestSigner does it.
  feed_ = release_feed(encode_base64(*read_file(d / "pkg.minisig")));
  auto u = updater(encode_base64(*read_file(d / "key.pub")));
  u->release_check(shell);
  EXPECT_EQ(u->status().state, "ready") << u->status().error.value_or("");
}

// Calls install_update directly with an update no check has produced: the signature is for the
// package, but the bytes held have an "x" added. Installing must not rely on the check made after
// the download.
TEST_F(UpdaterTest, InstallVerifiesAgain) {
  WaitingUpdate w{"3.1.0", {}, {}, "https://example.test/a/../../evil name", signer_.sign(package_), {}, package_ + "x"};
  auto refused = install_update(settings(), w);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("does not match"), std::string::npos);
  EXPECT_FALSE(kept_anything());
  // A package address whose last part is no plain file name gets a name of our own.
  w.package = package_;
  auto kept = install_update(settings(), w);
  ASSERT_TRUE(kept) << kept.error();
  // The address ends in "evil name", whose space rules it out, so the name is built from the
  // version instead. An address ending in a plain name keeps it, as the first test shows with its
  // AppImage.
  EXPECT_EQ(kept->filename(), "radidev-pos-3.1.0.package");
  EXPECT_EQ(kept->parent_path(), dir_.path() / "updates");
}

// Goes through what a feed may answer against the running version, 3.0.2. The three releases that
// are not newer carry the useless signature "x" and still end as up to date, so the signature
// plays no part unless there is something to download.
TEST_F(UpdaterTest, FeedAnswers) {
  struct Case {
    const char* name;
    int status;
    Json feed;
    std::string state;
    std::string error_prefix;
  };
  // The simpler feed shape, with the address and signature beside the version and no list of
  // platforms, has to work as well.
  Json top_level = {{"version", "3.1.0"},
                    {"url", server_.url("/pkg/radidev-pos-3.1.0.AppImage")},
                    {"signature", signer_.sign(package_)}};
  Json no_signature = {{"version", "3.1.0"}, {"url", "https://x.test/p"}};
  Json other_platform_only = {{"version", "3.1.0"},
                              {"platforms", {{"windows-x86_64", {{"url", "https://x.test/p"}, {"signature", "s"}}}}}};
  Json missing_package = release_feed(signer_.sign(package_));
  missing_package["platforms"]["linux-x86_64"]["url"] = server_.url("/pkg/missing");
  const std::vector<Case> cases = {
      {"no content", 204, nullptr, "up_to_date", ""},
      {"server error", 500, nullptr, "error", "Could not fetch a valid release JSON from the remote"},
      {"not JSON", 200, "<html>", "error", "failed to deserialize update response: "},
      {"same version", 200, release_feed("x", "3.0.2"), "up_to_date", ""},
      {"older version", 200, release_feed("x", "2.9.9"), "up_to_date", ""},
      {"pre-release of the running version", 200, release_feed("x", "3.0.2-beta.1"), "up_to_date", ""},
      {"top-level url and signature", 200, top_level, "ready", ""},
      {"no signature", 200, no_signature,
       "error", "failed to deserialize update response: the `signature` field was not set on the updater response"},
      {"no entry for this platform", 200, other_platform_only, "error",
       "failed to deserialize update response: the platform `linux-x86_64` was not found"},
      {"package missing", 200, missing_package, "error", "Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed_status_ = c.status;
    feed_ = c.feed;
    RecordingShell shell;
    auto u = updater();
    u->release_check(shell);
    const auto s = u->status();
    EXPECT_EQ(s.state, c.state) << s.error.value_or("");
    if (!c.error_prefix.empty()) {
      ASSERT_TRUE(s.error);
      // Only the beginning is compared, because some of these messages go on with details such as
      // the JSON parser's own words.
      EXPECT_EQ(s.error->substr(0, c.error_prefix.size()), c.error_prefix);
    }
    // A release that is not newer leaves the version unset, even though the feed named one, while
    // the time of the check is still recorded.
    if (c.state == "up_to_date") {
      EXPECT_FALSE(s.version);
      EXPECT_TRUE(s.checked_at);
    }
  }
}

// Answers every request with a promise of 100000 bytes and a few, then closes: an answer cut short.
class CutShortServer {
 public:
  // The port is declared before the descriptor so that its starting 0 is set first and the
  // listening call then fills in the real number; in the other order the 0 would overwrite it. The
  // thread starts last, when the descriptor it uses is ready.
  CutShortServer() : fd_(listen_on_loopback(port_, 8)) {
    thread_ = std::thread([this] {
      for (;;) {
        // Accept fails once the destructor has shut the socket down, and that is the thread's only
        // way out.
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        // The body is 11 bytes of the 100000 promised, and the array's closing zero is not sent.
        // The request is never looked at, so the same answer serves as a broken feed and as a
        // broken package.
        static constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"version\":";
        (void)::send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // On Linux the shutdown wakes a thread blocked in accept, which closing alone would not do. The
  // join has to follow, since destroying a thread that is still joinable ends the process.
  ~CutShortServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::uint16_t port_ = 0;
  int fd_;
  std::thread thread_;
};

// Connections that are refused or break off, for the feed or for the package, all give the same
// sentence. A server that does answer, with a 404 for example, gets a message with more detail, as
// the feed test shows.
TEST_F(UpdaterTest, ABrokenFeedOrDownloadShowsTheSystemsSentenceNotTheClients) {
  CutShortServer cut;
  Json cut_package = release_feed(signer_.sign(package_));
  cut_package["platforms"]["linux-x86_64"]["url"] = cut.url("/pkg/radidev-pos-3.1.0.AppImage");
  Json unreachable_package = release_feed(signer_.sign(package_));
  unreachable_package["platforms"]["linux-x86_64"]["url"] = FakeCloud::closed_port_url() + "/pkg/p.AppImage";
  struct Case {
    const char* name;
    std::string releases;  // the feed's base address; empty: the test's own server
    Json feed;
  };
  const Case cases[] = {
      {"no feed server", FakeCloud::closed_port_url() + "/releases/", nullptr},
      {"the feed cut short", cut.url("/releases/"), nullptr},
      {"the package cut short", "", cut_package},
      {"no package server", "", unreachable_package},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed_ = c.feed;
    UpdaterSettings s = settings();
    // The first two cases move the feed itself to the failing address. The last two keep the
    // test's own feed, so the check gets as far as the download before it fails.
    if (!c.releases.empty()) s.releases_base = c.releases;
    auto u = std::make_shared<Updater>(s, make_http_client());
    RecordingShell shell;
    u->release_check(shell);
    EXPECT_EQ(u->status().state, "error");
    EXPECT_EQ(u->status().error, std::optional<std::string>("The cloud could not be reached"));
    EXPECT_FALSE(kept_anything());
  }
}

TEST_F(UpdaterTest, MinimumVersionDecidesRequired) {
  struct Case {
    Json minimum;  // null: absent
    bool required;
    Json minimum_written;
  };
  // Required means the running 3.0.2 is below the minimum. Parts compare as numbers, so 3.0.10 is
  // above 3.0.2 although it sorts before it as text. Text that is no version is passed on but
  // requires nothing, and a value that is not a string, such as 42, counts as absent.
  const std::vector<Case> cases = {
      {nullptr, false, nullptr},        {"3.0.10", true, "3.0.10"}, {"3.0.2", false, "3.0.2"},
      {"3.0.3-rc.1", true, "3.0.3-rc.1"}, {"not a version", false, "not a version"}, {42, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minimum.dump());
    feed_ = release_feed(signer_.sign(package_));
    if (!c.minimum.is_null()) feed_["minimum_version"] = c.minimum;
    RecordingShell shell;
    auto u = updater();
    u->release_check(shell);
    const auto written = write_update_status(u->status());
    EXPECT_EQ(written["required"], c.required);
    EXPECT_EQ(written["minimumVersion"], c.minimum_written);
  }
}

TEST_F(UpdaterTest, ProgressIsReportedByTenthsOnlyWithALength) {
  // Chunked answers carry no length.
  server_.server().Get("/pkg/chunked", [this](const httplib::Request&, httplib::Response& res) {
    // The provider is called again and again with the number of bytes sent so far. It sends 4096
    // at a time, which makes 49 pieces for 200015 bytes, the last of 3407, and the call after that
    // ends the answer.
    res.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
      if (offset < package_.size()) {
        sink.write(package_.data() + offset, std::min<std::size_t>(4096, package_.size() - offset));
      } else {
        sink.done();
      }
      return true;
    });
  });
  // Takes the progress numbers from the status events in order; a status whose progress is null,
  // as when only checking, adds nothing.
  auto progress_of = [](const RecordingShell& shell) {
    std::vector<double> out;
    for (const auto& [event, payload] : shell.events()) {
      auto p = Json::parse(payload);
      if (event == "update:status" && p["progress"].is_number()) out.push_back(p["progress"].get<double>());
    }
    return out;
  };
  {
    RecordingShell shell;
    auto u = updater();
    u->release_check(shell);
    const auto p = progress_of(shell);
    ASSERT_GE(p.size(), 4u);
    EXPECT_LE(p.size(), 13u);  // 0, about ten steps, 1 again at "ready"
    // The loop leaves out the last value, which is the 1 repeated at "ready" and so no step at
    // all.
    for (std::size_t i = 1; i + 1 < p.size(); ++i) {
      // The step that reaches 1 may be shorter than a tenth, for example from 0.95, so it is not
      // measured. The tiny allowance is for rounding in the subtraction.
      if (p[i] < 1.0) {
        EXPECT_GE(p[i] - p[i - 1], 0.1 - 1e-9) << i;
      }
    }
    EXPECT_EQ(p.back(), 1.0);
  }
  {
    // Only the address changes; the bytes are the same, so the signature already in the feed still
    // holds.
    feed_["platforms"]["linux-x86_64"]["url"] = server_.url("/pkg/chunked");
    RecordingShell shell;
    auto u = updater();
    u->release_check(shell);
    EXPECT_EQ(u->status().state, "ready");
    EXPECT_EQ(progress_of(shell), (std::vector<double>{0.0, 1.0}));
  }
}

// Holds one download open inside the server's handler while a second check is made, with a
// condition variable in place of sleeps, so the order does not depend on timing.
TEST_F(UpdaterTest, OneCheckAtATime) {
  std::mutex m;
  std::condition_variable cv;
  // Both flags are read and written under the mutex: the handler sets the first to say it was
  // reached, the test sets the second to let it finish.
  bool downloading = false, release = false;
  server_.server().Get("/pkg/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(m);
    downloading = true;
    cv.notify_all();
    // Waiting gives up the mutex, which is what lets the test thread take it and see the first
    // flag, then set the second.
    cv.wait(lock, [&] { return release; });
    res.set_content(package_, "application/octet-stream");
  });
  feed_["platforms"]["linux-x86_64"]["url"] = server_.url("/pkg/slow");
  RecordingShell shell;
  auto u = updater();
  std::thread first([&] { u->release_check(shell); });
  {
    std::unique_lock lock(m);
    // Once this returns the first check is surely in its download, so the second one cannot get in
    // ahead of it.
    cv.wait(lock, [&] { return downloading; });
  }
  const auto events_before = shell.events().size();
  u->release_check(shell);  // returns at once: the first check holds the gate
  EXPECT_EQ(shell.events().size(), events_before);
  EXPECT_EQ(u->status().state, "downloading");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  first.join();
  EXPECT_EQ(u->status().state, "ready");
}

TEST(UpdaterSettings, FeedAddress) {
  UpdaterSettings s;
  s.releases_base = "https://files.example.test/desktop-releases";
  EXPECT_EQ(releases_endpoint(s), "https://files.example.test/desktop-releases/v2/linux-x86_64/latest.json");
  {
    // Both slashes at the end are dropped, so "rel//" becomes "rel".
    ScopedEnv env("RADIDEV_RELEASES_URL", "https://mirror.example.test/rel//");
    EXPECT_EQ(releases_base_from_env(), "https://mirror.example.test/rel");
  }
  std::string when_empty;
  {
    ScopedEnv env("RADIDEV_RELEASES_URL", "");
    // The reading is stored outside the block because the next one needs the variable removed; the
    // two must then agree.
    when_empty = releases_base_from_env();
  }
  ScopedEnv unset("RADIDEV_RELEASES_URL", nullptr);
  EXPECT_EQ(when_empty, releases_base_from_env());
  // The key comes from the application context's "updater" entry.
  const auto from_context = default_updater_settings("/data", Json{{"updater", {{"pubkey", "KEY"}}}});
  EXPECT_EQ(from_context.public_key, "KEY");
  EXPECT_EQ(from_context.keep_dir, std::filesystem::path("/data/updates"));
  EXPECT_EQ(from_context.platform_key, "linux-x86_64");
  EXPECT_EQ(default_updater_settings("/data", Json::object()).public_key, "");

  // A build without a feed address reports the failure instead of calling anywhere.
  RecordingShell shell;
  UpdaterSettings none;
  none.public_key = "x";
  Updater u(none, make_http_client());
  u.release_check(shell);
  EXPECT_EQ(u.status().state, "error");
}

TEST(UpdaterSettings, VersionIsBelow) {
  struct Case {
    const char* a;
    std::optional<std::string> b;
    bool below;
  };
  // The order is that of semantic versions: a pre-release is below its release, alpha.2 is below
  // alpha.10 because numbers compare as numbers, a number is below a word, and build data after
  // "+" is ignored. If either side does not parse the answer is false, which is why "03.0.2", with
  // its leading zero, is not below 4.0.0.
  const std::vector<Case> cases = {
      {"3.0.2", "3.0.10", true},      {"3.0.2", "3.0.2", false},     {"3.0.2", std::nullopt, false},
      {"3.0.2", "garbage", false},    {"x", "3.0.3", false},         {"3.0.2-beta", "3.0.2", true},
      {"3.0.2-alpha.2", "3.0.2-alpha.10", true}, {"3.0.2-alpha.1", "3.0.2-alpha.beta", true},
      {"3.0.2+build9", "3.0.2", false}, {"3.1.0", "3.0.99", false}, {"03.0.2", "4.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_is_below(c.a, c.b), c.below) << c.a << " " << c.b.value_or("-");
}

// Here manage_updater is not called. The command is still found, so call() gets an answer, but it
// is a refusal naming the missing state and not a status.
TEST(UpdaterCommands, WithoutTheStateTheShellRefuses) {
  RecordingShell shell;
  Runtime runtime(1);
  AppHandle handle(shell, runtime);
  auto [ok, said] = call(handle, "update_status");
  EXPECT_FALSE(ok);
  EXPECT_EQ(said, "state not managed for field `updater` on command `update_status`: no state of that type is "
                  "registered");
}

}  // namespace
}  // namespace pos::test
