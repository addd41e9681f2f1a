// The "img" scheme: uploads and cached web pictures are served, anything outside those folders is
// refused, a missing picture is fetched once, and fetches stay away from local networks.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/img/picture_cache.hpp"
#include "app/img/picture_paths.hpp"
#include "app/shell/headless_shell.hpp"
#include "app/update/minisign.hpp"
#include "app/update/streamed_get.hpp"
#include "core/util/files.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

namespace fs = std::filesystem;

// The explicit length 8 covers the whole PNG signature, which is what the type check goes by. The
// "pixels" after it make a body that can be compared but not decoded as a picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kSvg = "<svg xmlns='http://www.w3.org/2000/svg'><script>alert(1)</script></svg>";

// write_file_atomic gives back an error, so false means written. ASSERT_FALSE returns from this
// function alone: after a failed write the calling test is marked failed but runs on.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_FALSE(write_file_atomic(path, bytes));
}

// dir_ plays the program's data folder: uploads/ holds the user's files, images/ appears with the
// first cached picture, and outside.png lies one level above uploads/ as the target for attempts
// to leave it.
class ImgProtocolTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::atomic<int> fetches_{0};
  std::string fetched_body_ = kPng;
  bool fetch_succeeds_ = true;

  void SetUp() override {
    // A PNG under a .txt name: the image/png expected for it later can then come only from the
    // bytes, not from the extension.
    put(dir_ / "uploads" / "logo.txt", kPng);
    put(dir_ / "uploads" / "drawing.svg", kSvg);
    put(dir_ / "outside.png", kPng);
    fs::create_directories(dir_ / "uploads" / "folder");
    // The link points at a file that exists, so the 404 expected for link.png comes from the rule
    // about links and not from a missing target.
    fs::create_symlink(dir_ / "outside.png", dir_ / "uploads" / "link.png");
  }

  // A fetcher that counts its calls and writes the cache file as the real one would.
  PictureFetcher fake_fetcher() {
    // The lambda holds this and reads fetch_succeeds_ and fetched_body_ when it is called, so a
    // test can change them between two requests.
    return [this](const fs::path& data_dir, const std::string& address) {
      ++fetches_;
      // The count has already gone up here, so failed fetches are counted too.
      if (!fetch_succeeds_) return false;
      put(image_cache_path(data_dir, address), fetched_body_);
      return true;
    };
  }
  SchemeResponse get(const std::string& url) {
    return uploads_protocol_answer(dir_.path(), SchemeRequest{"GET", url}, fake_fetcher());
  }
};

TEST_F(ImgProtocolTest, LocalForm) {
  struct Case {
    std::string url;
    int status;
    std::string body;
  };
  // Names are judged after percent decoding: %2E%2E%2F becomes ../ and is refused like the plain
  // form. A separator, a colon, a NUL or two dots in a row give 400, even in the harmless
  // a..b.png. A well-formed name with no regular file behind it gives 404.
  const std::vector<Case> cases = {
      {"img://localhost/local/logo.txt", 200, kPng},
      {"http://img.localhost/local/logo.txt?v=2#top", 200, kPng},
      {"img://localhost///local/logo.txt", 200, kPng},
      {"img://localhost/local/%6Cogo.txt", 200, kPng},
      {"img://localhost/local/%2E%2E%2Foutside.png", 400, ""},
      {"img://localhost/local/..%2Foutside.png", 400, ""},
      {"img://localhost/local/sub%2Flogo.txt", 400, ""},
      {"img://localhost/local/a%5Cb.png", 400, ""},
      {"img://localhost/local/c:logo.txt", 400, ""},
      {"img://localhost/local/..logo.txt", 400, ""},
      {"img://localhost/local/a..b.png", 400, ""},
      {"img://localhost/local/../outside.png", 400, ""},
      {"img://localhost/local/%00logo.txt", 400, ""},
      {"img://localhost/local/", 404, ""},
      {"img://localhost/local/missing.png", 404, ""},
      {"img://localhost/local/folder", 404, ""},
      {"img://localhost/local/link.png", 404, ""},  // a link out of the folder is not followed
      {"img://localhost/LOCAL/logo.txt", 400, ""},  // not the local form, and no web address
      {"img://localhost//etc/passwd", 400, ""},
      {"img://localhost/%2Fetc%2Fpasswd", 400, ""},
      {"img://localhost", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = get(c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    // Refusals carry the same caching header as pictures, so it is checked for the whole table.
    EXPECT_EQ(r.header("Cache-Control"), "max-age=86400");
    // The user's own files are not readable by other origins.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "");
  }
  // The 404 cases count here too: a local name that is missing is not looked for on the web.
  EXPECT_EQ(fetches_.load(), 0);
  EXPECT_EQ(get("img://localhost/local/logo.txt").header("Content-Type"), "image/png");
  EXPECT_EQ(get("img://localhost/local/drawing.svg").header("Content-Type"), "image/svg+xml");
  EXPECT_EQ(get("img://localhost/local/missing.png").header("Content-Type"), "application/octet-stream");
}

TEST_F(ImgProtocolTest, WebPictureIsFetchedOnceThenServedFromTheCache) {
  const std::string address = "https://cdn.example.com/p/1.png";
  // This is the address above with its colon and slashes percent-encoded. It must decode to
  // exactly that text, because the cache name is computed from the address.
  const std::string url = "img://localhost/https%3A%2F%2Fcdn.example.com%2Fp%2F1.png";
  auto first = get(url);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, kPng);
  EXPECT_EQ(first.header("Content-Type"), "image/png");
  EXPECT_EQ(first.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(fetches_.load(), 1);
  EXPECT_TRUE(fs::exists(dir_ / "images" / "df358882ddd930c8001f"));
  // Offline from now on: the cache answers.
  fetch_succeeds_ = false;
  // With the fetcher now failing, a second fetch would end in 404, so getting the body shows that
  // it was read from images/.
  EXPECT_EQ(get(url).body, kPng);
  EXPECT_EQ(get("img://localhost/" + address).status, 200);  // the same address written plainly
  EXPECT_EQ(fetches_.load(), 1);

  // A picture that cannot be fetched answers 404 and leaves nothing.
  auto missing = get("img://localhost/https://cdn.example.com/p/2.png");
  EXPECT_EQ(missing.status, 404);
  // One more than before: the failed attempt reached the fetcher once and was not repeated within
  // the request.
  EXPECT_EQ(fetches_.load(), 2);
  EXPECT_FALSE(fs::exists(image_cache_path(dir_.path(), "https://cdn.example.com/p/2.png")));
}

// The same bytes are served as image/svg+xml from uploads/, where the user put them. From the web
// they still arrive with status 200, but under a type that is not an image, and nosniff keeps the
// browser from working out the SVG type by itself.
TEST_F(ImgProtocolTest, RemoteSvgIsNeverServedAsAnImageThatRunsScript) {
  fetched_body_ = kSvg;
  const auto r = get("img://localhost/https://cdn.example.com/vector.svg");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

TEST_F(ImgProtocolTest, LocalNetworkAddressesAreRefusedWithoutFetching) {
  // Reserved names and names without a dot are refused by their text, with or without a final dot.
  // Numeric hosts are refused by range, also in the short form 127.1, the hexadecimal form
  // 0x7f.0.0.1 and behind a user name. The ftp address has a public host and fails on its scheme.
  for (const char* address :
       {"https://localhost/a.png", "https://shop.localhost/a.png", "https://printer.local/a.png",
        "https://nas.lan./a.png", "https://db.internal/a.png", "https://127.0.0.1/a.png", "https://10.1.2.3/a.png",
        "https://192.168.0.5/a.png", "https://172.20.0.1/a.png", "https://169.254.169.254/latest/meta-data",
        "https://100.64.0.1/a.png", "https://[::1]/a.png", "https://[fe80::1]/a.png", "https://[fd00::5]/a.png",
        "https://[::ffff:127.0.0.1]/a.png", "https://0.0.0.0/a.png", "https://127.1/a.png",
        "https://0x7f.0.0.1/a.png", "https://intranet/a.png", "ftp://cdn.example.com/a.png",
        "https://user@127.0.0.1/a.png"}) {
    SCOPED_TRACE(address);
    // 400 and not 404: the address itself is refused, whereas 404 would mean that a fetch was
    // tried and failed.
    EXPECT_EQ(get(std::string("img://localhost/") + address).status, 400);
  }
  EXPECT_EQ(fetches_.load(), 0);
}

TEST(ImgAddresses, PublicOrNot) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const std::vector<Case> cases = {
      {"https://cdn.example.com/a.png", true},  {"http://cdn.example.com/a.png", true},
      {"https://8.8.8.8/a", true},              {"https://[2606:4700::1111]/a", true},
      {"HTTPS://CDN.EXAMPLE.COM/a", true},      {"https://Printer.LOCAL/a", false},
      {"https://[64:ff9b::7f00:1]/a", false},   {"https://[2002:c0a8:101::1]/a", false},
      {"https://example.com:8443/a", true},     {"https://[::ffff:8.8.8.8]/", true},
      {"https:///a", false},                    {"not an address", false},
      {"https://192.0.2.1.nip.io/a", true},  // a name; its resolution is checked at connect time
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_web_address(c.address), c.is_public) << c.address;
  // IPv6 forms that carry an IPv4 address (mapped, compatible, NAT64, 6to4) are judged by it.
  for (const char* ip : {"127.0.0.1", "10.0.0.1", "172.31.255.255", "192.168.1.1", "169.254.1.1", "100.127.0.1",
                         "0.0.0.0", "::", "::1", "fe80::1", "fc00::1", "::ffff:10.0.0.1", "224.0.0.1", "255.255.255.255",
                         "64:ff9b::127.0.0.1", "64:ff9b::a9fe:a9fe", "64:ff9b::192.168.0.1", "2002:7f00:1::",
                         "2002:a00:1:1::1", "2002:a9fe:a9fe::", "::127.0.0.1", "::10.1.2.3", "::169.254.169.254"}) {
    EXPECT_FALSE(is_public_ip(ip)) << ip;
  }
  for (const char* ip : {"8.8.8.8", "172.32.0.1", "100.128.0.1", "2001:4860::8888", "::ffff:1.1.1.1", "64:ff9b::8.8.8.8",
                         "2002:808:808::1", "::8.8.8.8"}) {
    EXPECT_TRUE(is_public_ip(ip)) << ip;
  }
}

TEST(ImgAddresses, CacheNamesAndPathDecoding) {
  // The last four hex digits hold the length of the address: 31 characters give 001f. In the next
  // case 65535 wraps to 0000, where modulo 65536 would give ffff. A change to this naming would
  // orphan the pictures already cached.
  EXPECT_EQ(image_cache_path("/d", "https://cdn.example.com/p/1.png"), fs::path("/d/images/df358882ddd930c8001f"));
  // The length is taken modulo 65535, not 65536.
  EXPECT_EQ(image_cache_path("/d", std::string(65535, 'x')).filename(), "52ea6f54e3c56bbf0000");
  // %41 and %4a decode to A and J. %zz is not hexadecimal and %4 is cut short, so both stay as
  // they are written.
  EXPECT_EQ(percent_decode_path("a%41%4a%zz%4"), "aAJ%zz%4");
  // %FF cannot occur in UTF-8 and turns into the replacement character U+FFFD (EF BF BD), while
  // the valid pair C3 A9 passes through.
  EXPECT_EQ(percent_decode_path("%FF%C3%A9"), "\xEF\xBF\xBD\xC3\xA9");
  // The first two bytes of a three-byte character give one replacement character together, not one
  // each.
  EXPECT_EQ(percent_decode_path("%E2%82"), "\xEF\xBF\xBD");
  // Every address gives a path, with or without a host, a scheme or a leading slash.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"img://localhost", "/"},
      {"http://img.localhost/local/a.png?x#y", "/local/a.png"},
      {"img://localhost?x/y", "/"},
      {"img:/local/a.png", "/local/a.png"},
      {"imo:/", "/"},
      {"img:local/a.png", "/local/a.png"},
      {"/local/a:b.png", "/local/a:b.png"},
      {"1img:/x", "/1img:/x"},
      {"", "/"},
  };
  // A query or fragment is cut off even right after the host. A scheme has to start with a letter,
  // so 1img:/x is taken whole as a path, and a colon after the first slash starts no scheme.
  for (const auto& [url, path] : paths) EXPECT_EQ(scheme_path(url), path) << url;
}

TEST(ImgSniffing, ContentTypeFromFirstBytes) {
  struct Case {
    std::string body;
    const char* type;
  };
  // The lengths 16 and 11 keep the NUL bytes, at which a plain literal would end. Cut at 11, the
  // second RIFF body stops at "WEB" and is not recognised. Matching is exact from the first byte:
  // lower-case gif89a fails, and so does an <svg after a space.
  const std::vector<Case> cases = {
      {kPng, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"GIF89a", "image/gif"},
      {"GIF", "image/gif"},
      {"gif89a", "application/octet-stream"},
      {std::string("RIFF\x10\0\0\0WEBP", 11), "application/octet-stream"},
      {"<?xml version='1.0'?><svg/>", "image/svg+xml"},
      {"<svg", "image/svg+xml"},
      {" <svg/>", "application/octet-stream"},
      {"P", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"%PDF-1.7", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_mime(c.body), c.type) << c.body;
}

// The real fetcher against a loopback server, reached through a public-looking name.
class ImgFetchTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LocalHttpServer server_;
  std::atomic<int> requests_{0};

  void SetUp() override {
    // The pattern matches any path, so each GET that gets through is counted. The counter is
    // atomic because the handler runs on the server's threads while the test reads it.
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      // The redirect leads to a path that exists here, so a client that followed it would show up
      // as a second request.
      if (req.path == "/moved") {
        res.status = 302;
        res.set_header("Location", "/big");
        return;
      }
      res.set_content(req.path == "/big" ? std::string(5000, 'b') : kPng, "image/png");
    });
    server_.start();
  }
  std::string resolve_entry(const char* host) const {
    return std::string(host) + ":" + std::to_string(server_.port()) + ":127.0.0.1";
  }
};

TEST_F(ImgFetchTest, NamesThatResolveToLoopbackAreRefusedAtConnect) {
  PictureFetchPolicy policy;  // the program's address rule
  policy.resolve = {resolve_entry("pictures.example.com")};
  // The name looks public and would pass is_public_web_address, so the refusal has to come from
  // the address it resolves to.
  const std::string address = "https://pictures.example.com:" + std::to_string(server_.port()) + "/a.png";
  EXPECT_FALSE(cache_remote_image(policy, dir_.path(), address));
  EXPECT_EQ(requests_.load(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "images"));
}

TEST_F(ImgFetchTest, PlainHttpIsNeverFetched) {
  PictureFetchPolicy policy;
  // Any address is let through and the name leads to a server that does speak plain HTTP, so the
  // scheme is the one thing left to refuse.
  policy.allow_address = [](const sockaddr&) { return true; };
  policy.resolve = {resolve_entry("pictures.example.com")};
  const std::string address = "http://pictures.example.com:" + std::to_string(server_.port()) + "/a.png";
  EXPECT_FALSE(cache_remote_image(policy, dir_.path(), address));
  EXPECT_EQ(requests_.load(), 0);
}

TEST_F(ImgFetchTest, StreamedGetCapsSizeAndFollowsNoRedirect) {
  StreamedGet get;
  get.url = server_.url("/big");
  // The body is 5000 bytes: a cap of 4999 refuses it and a cap of 5000 lets it through, so the
  // limit itself is still allowed.
  get.max_bytes = 4999;
  auto capped = streamed_get(get);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, StreamedError::Kind::TooLarge);
  get.max_bytes = 5000;
  auto whole = streamed_get(get);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->body.size(), 5000u);

  // Both reads of /big were counted, so the counter starts again for the redirect.
  requests_ = 0;
  get.url = server_.url("/moved");
  auto moved = streamed_get(get);
  ASSERT_TRUE(moved);
  // A redirect is a successful answer at this level. A caller that wants a picture has to look at
  // the status itself.
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(requests_.load(), 1);

  get.url = server_.url("/a.png");
  get.allow_address = [](const sockaddr& a) { return is_public_ip(a); };
  auto refused = streamed_get(get);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StreamedError::Kind::Refused);
  // Still the one request for /moved: the refused connection never became a request.
  EXPECT_EQ(requests_.load(), 1);
}

TEST(ImgHeadless, RequestsThroughTheShellAnswerFromATask) {
  TempDir dir;
  put(dir / "uploads" / "a.png", kPng);
  std::FILE* out = std::tmpfile();
  {
    HeadlessShell shell(-1, out);
    Runtime runtime(2);
    AppHandle handle(shell, runtime);
    register_img_protocol(handle, nullptr);
    // Before the App is registered nothing is served.
    shell.handle_line(handle, R"({"id":1,"scheme":"img","url":"img://localhost/local/a.png"})");
    auto app = std::make_shared<App>();
    app->data_dir = dir.path();
    handle.manage(app);
    shell.handle_line(handle, R"({"id":2,"scheme":"img","url":"img://localhost/local/a.png"})");
    shell.handle_line(handle, R"({"id":3,"scheme":"img","url":"img://localhost/local/..a.png"})");
    // The answers are written by tasks, so they have to finish before the scope ends and the
    // output is read.
    runtime.drain();
  }
  std::rewind(out);
  // Keyed by id, because answers from tasks need not come in the order of the requests.
  std::map<int, Json> answers;
  // An answer has to fit in this buffer with its line end. A longer one would reach the parser in
  // pieces.
  char buf[4096];
  while (std::fgets(buf, sizeof buf, out)) {
    auto line = Json::parse(buf);
    answers[line["id"].get<int>()] = line;
  }
  std::fclose(out);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1]["status"], 404);
  EXPECT_EQ(answers[2]["status"], 200);
  // The body travels as base64, since picture bytes are not valid JSON text.
  EXPECT_EQ(decode_base64(answers[2]["body"].get<std::string>()).value(), kPng);
  EXPECT_EQ(answers[2]["headers"]["Content-Type"], "image/png");
  EXPECT_EQ(answers[3]["status"], 400);
}

}  // namespace
}  // namespace pos::test
