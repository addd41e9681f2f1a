// The local web shop's server over real HTTP on 127.0.0.1: what each path answers, the one form of
// every answer, and how it holds against visitors who send too much, too little, too slowly or
// bytes meant to trick it.
#include <fmt/core.h>

#include <fstream>
#include <set>

#include "app/img/picture_paths.hpp"
#include "app/local_shop/shop_http.hpp"
#include "core/images/picture_paths.hpp"
#include "core/util/clock.hpp"
#include "tests/app/local_shop/shop_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTags =
    "<meta name=\"x-vrim-local\" content=\"1\" /><meta name=\"x-vrim-proxy\" content=\"ok\" />"
    "<meta name=\"x-vrim-tenant\" content=\"{}\" /><meta name=\"x-vrim-source-app\" content=\"zivavavede\" />";

std::string tagged_index(std::string_view tenant) {
  const std::string tags = fmt::format(fmt::runtime(kTags), tenant);
  return "<!doctype html><html><head><title>Reef</title>" + tags + "</head><body><template><head>" + tags +
         "</head></template></body></html>";
}

// The head lines the writer gives, the extra lines among them, in their one order.
std::vector<std::string> writer_head(const std::string& type, std::size_t length, std::vector<std::string> extra) {
  std::vector<std::string> lines = {"Content-Type: " + type, "Content-Length: " + std::to_string(length),
                                    "X-Content-Type-Options: nosniff",
                                    "Referrer-Policy: strict-origin-when-cross-origin"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  lines.emplace_back("Connection: close");
  return lines;
}

class ShopServerTest : public LocalShopTest {
 protected:
  void SetUp() override {
    LocalShopTest::SetUp();
    serve();
  }
};

TEST_F(ShopServerTest, RoutesAsATable) {
  const std::string start = tagged_index("shop");
  const std::string not_here = R"({"error":"Not here."})";
  struct Case {
    std::string method;
    std::string target;
    std::string status;
    std::string type;
    std::vector<std::string> extra;
    std::string body;  // what a GET would carry
  };
  const std::string no_cache = "Cache-Control: no-cache";
  const std::string immutable = "Cache-Control: public, max-age=31536000, immutable";
  const std::string hour = "Cache-Control: public, max-age=3600";
  const std::string no_store = "Cache-Control: no-store";
  const std::string html = "text/html; charset=utf-8";
  const std::vector<Case> cases = {
      {"GET", "/", "200 OK", html, {no_cache}, start},
      {"GET", "/_vrim/", "200 OK", html, {no_cache}, start},
      {"GET", "/products/red-shoe", "200 OK", html, {no_cache}, start},
      {"GET", "/assets/../favicon.ico", "200 OK", html, {no_cache}, start},
      {"GET", "/no/such/..file.js", "200 OK", html, {no_cache}, start},
      {"GET", "/index.html", "200 OK", html, {no_cache}, start},
      {"GET", "/assets/index.html", "200 OK", html, {immutable}, "<html><head></head><body>plain</body></html>"},
      {"GET", "/assets/a.js", "200 OK", "text/javascript", {immutable}, "console.log('shop');"},
      {"GET", "/_vrim/assets/a.js", "200 OK", "text/javascript", {immutable}, "console.log('shop');"},
      {"GET", "/assets/missing.js", "404 Not Found", "text/plain", {}, "Not found"},
      {"GET", "/favicon.ico", "200 OK", "image/x-icon", {hour}, std::string("\0\0\1\0icon", 8)},
      {"GET", "/pic.GIF", "200 OK", "application/octet-stream", {hour}, "GIF89a-upper"},
      {"GET", "/pic.gif", "200 OK", "application/octet-stream", {hour}, "GIF89a-lower"},
      // Nothing outside the shop folder: another root, a link leading out, an undecoded "..".
      {"GET", "/C:/Windows/win.ini", "404 Not Found", "text/plain", {}, "Not found"},
      {"GET", "//c:\\Windows\\win.ini", "404 Not Found", "text/plain", {}, "Not found"},
      {"GET", "/\\\\server\\share\\x.js", "404 Not Found", "text/plain", {}, "Not found"},
      {"GET", "/assets/leak.js", "404 Not Found", "text/plain", {}, "Not found"},
      {"GET", "/assets/%2e%2e/%2e%2e/secret.txt", "404 Not Found", "text/plain", {}, "Not found"},
      {"HEAD", "/", "200 OK", html, {no_cache}, start},
      {"HEAD", "/media", "200 OK", html, {no_cache}, start},
      {"HEAD", "/__where", "200 OK", html, {no_cache}, start},
      {"POST", "/", "404 Not Found", "application/json", {no_store}, not_here},
      {"PUT", "/assets/a.js", "404 Not Found", "application/json", {no_store}, not_here},
      {"get", "/", "404 Not Found", "application/json", {no_store}, not_here},
      {"GET", "/rest/x", "404 Not Found", "application/json", {no_store}, not_here},
      {"GET", "/auth/x", "404 Not Found", "application/json", {no_store}, not_here},
      {"GET", "/rest", "200 OK", html, {no_cache}, start},
      {"OPTIONS", "/anything", "204 No Content", "text/plain", {}, ""},
      {"OPTIONS", "/functions/v1/retail-storefront-api/x/y/catalog", "204 No Content", "text/plain", {}, ""},
      {"POST", "/functions/v1/some-other-function", "200 OK", "application/json", {no_store}, "{}"},
      {"DELETE", "/functions/v1/retail-send-email-otp", "503 Service Unavailable", "application/json", {no_store},
       R"({"error":"This shop is closed right now."})"},
      {"GET", "/__where", "404 Not Found", "application/json", {no_store}, "{}"},
  };
  for (const auto& c : cases) {
    const WireAnswer a = request(c.method, c.target);
    const std::string what = c.method + " " + c.target;
    EXPECT_TRUE(a.closed) << what;
    EXPECT_EQ(a.status, c.status) << what;
    EXPECT_EQ(a.head, writer_head(c.type, c.body.size(), c.extra)) << what;
    EXPECT_EQ(a.body, c.method == "HEAD" ? "" : c.body) << what;
  }
}

TEST_F(ShopServerTest, TheTenantIsTheOpenShopsSlug) {
  open_shop();
  EXPECT_EQ(get("/").body, tagged_index("reefmart"));
  // A business this user may not use is no open shop.
  put_row("business_members", {{"id", "m1"}, {"business_id", "b2"}, {"user_id", user_}, {"role", "owner"}});
  put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"store_slug", "Reef Mart"}});
  EXPECT_EQ(get("/").body, tagged_index("shop"));
}

TEST_F(ShopServerTest, StartPageMissingOrUnreadableOrUntagged) {
  const auto index = resources_.path() / "shop-dist" / "index.html";
  write_fixture_file(index, "<html><body>no head end</body></html>");
  EXPECT_EQ(get("/").body, "<html><body>no head end</body></html>");
  write_fixture_file(index, "<html>\xFF\xFE</html>");
  for (const std::string_view why : {"not UTF-8", "missing"}) {
    const WireAnswer a = get("/products/x");
    EXPECT_EQ(a.status, "503 Service Unavailable") << why;
    EXPECT_EQ(a.header("Content-Type"), "text/plain; charset=utf-8") << why;
    EXPECT_EQ(a.body, "The shop's pages are missing from this copy of RADIDEV (npm run build:storefront-local).") << why;
    std::filesystem::remove(index);
  }
  // A link out of the folder is as good as missing.
  std::filesystem::create_symlink("../secret.txt", index);
  EXPECT_EQ(get("/").status, "503 Service Unavailable");
}

TEST_F(ShopServerTest, ControlBytesInThePathNeverReachTheFiles) {
  for (const std::string& path : {std::string("/assets/a.js\x01"), std::string("/a\0b.js", 7), std::string("/x\x7f.js"),
                                  std::string("/assets/\x1b[0m.js"), std::string("/page\tx")}) {
    const WireAnswer a = exchange("GET " + path + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(a.status, "404 Not Found") << path;
    EXPECT_EQ(a.body, "Not found") << path;
  }
}

TEST_F(ShopServerTest, SvgFilesAndPicturesAreSandboxed) {
  const std::string policy = "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; sandbox";
  const WireAnswer file = get("/assets/logo.svg");
  EXPECT_EQ(file.status, "200 OK");
  EXPECT_EQ(file.head, writer_head("image/svg+xml", file.body.size(),
                                   {"Cache-Control: public, max-age=31536000, immutable", policy}));

  const std::string address = "https://cdn.reef.example/logo.svg";
  write_fixture_file(image_cache_path(data_.path(), address), "<svg><script>steal()</script></svg>");
  const WireAnswer picture = get("/media?u=" + address);
  EXPECT_EQ(picture.status, "200 OK");
  EXPECT_EQ(picture.head, writer_head("image/svg+xml", picture.body.size(), {"Cache-Control: public, max-age=3600", policy}));
}

TEST_F(ShopServerTest, Pictures) {
  open_shop();
  const std::string jpeg = "\xFF\xD8\xFF\xE0jpeg";
  write_fixture_file(data_.path() / "uploads" / "x.jpg", jpeg);
  const std::string cached = "https://cdn.reef.example/p.png";
  write_fixture_file(image_cache_path(data_.path(), cached), "\x89PNG....");
  const std::string held = "https://cdn.reef.example/shoe.jpg";
  put_row("cloud_products", {{"id", "p1"}, {"business_id", "b1"}, {"name", "Shoe"}, {"gallery_urls", Json::array({"x", held})}});
  const std::string setting = "https://cdn.reef.example/banner.webp";
  put_row("cloud_settings", {{"id", "s1"}, {"business_id", "b1"}, {"key", "store_banner"}, {"value", setting}});
  put_row("cloud_products", {{"id", "p2"}, {"business_id", "b2"}, {"name", "Far"}, {"image", "https://evil.example/x.jpg"}});

  struct Case {
    std::string query;
    std::string status;
    std::string type;
    std::vector<std::string> extra;
    std::string body;
  };
  const std::string hour = "Cache-Control: public, max-age=3600";
  const std::vector<Case> cases = {
      {"u=local/x.jpg", "200 OK", "image/jpeg", {hour}, jpeg},
      {"u=local%2Fx.jpg", "200 OK", "image/jpeg", {hour}, jpeg},
      {"u=local/x.jpg&u=local/none.jpg", "200 OK", "image/jpeg", {hour}, jpeg},
      {"v=1&u=local/none.jpg&u=local/x.jpg", "404 Not Found", "text/plain", {}, ""},
      {"u=local/a/b.jpg", "404 Not Found", "text/plain", {}, ""},
      {"u=local/..x.jpg", "404 Not Found", "text/plain", {}, ""},
      {"u=local/C:\\x.jpg", "404 Not Found", "text/plain", {}, ""},
      {"u=local/a\\b.jpg", "404 Not Found", "text/plain", {}, ""},
      {"u=" + cached, "200 OK", "image/png", {hour}, "\x89PNG...."},
      {"u=" + held, "302 Found", "text/plain", {"Location: " + held}, ""},
      {"u=" + setting, "302 Found", "text/plain", {"Location: " + setting}, ""},
      // Only the shop's own pictures are sent on: never another business's, nor any address at all.
      {"u=https://evil.example/x.jpg", "404 Not Found", "text/plain", {}, ""},
      {"u=https://cdn.reef.example/sh", "404 Not Found", "text/plain", {}, ""},
      {"u=http://127.0.0.1/x.jpg", "404 Not Found", "text/plain", {}, ""},
      {"u=" + held + "%0d%0aSet-Cookie:%20a=b", "404 Not Found", "text/plain", {}, ""},
      {"", "404 Not Found", "text/plain", {}, ""},
      {"x=local/x.jpg", "404 Not Found", "text/plain", {}, ""},
  };
  for (const auto& c : cases) {
    const WireAnswer a = get("/media?" + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    EXPECT_EQ(a.head, writer_head(c.type, c.body.size(), c.extra)) << c.query;
    EXPECT_EQ(a.body, c.body) << c.query;
  }
  // A line break in the stored address itself is never written into a header either.
  const std::string broken = "https://cdn.reef.example/a.jpg\r\nSet-Cookie: a=b";
  put_row("cloud_products", {{"id", "p3"}, {"business_id", "b1"}, {"image", broken}});
  EXPECT_EQ(get("/media?u=https://cdn.reef.example/a.jpg%0D%0ASet-Cookie:%20a=b").status, "404 Not Found");
}

TEST_F(ShopServerTest, HeadLimit) {
  // 16,384 bytes without the blank line: the server reads on, and answers once the head ends.
  const std::string head = "GET /assets/a.js HTTP/1.1\r\nX-Pad: ";
  std::string full = head + std::string(kShopHeadLimit - head.size(), 'a');
  ASSERT_EQ(full.size(), 16384u);
  {
    ShopClient client(port_);
    client.send(full);
    EXPECT_TRUE(client.quiet_for(300ms));
    client.send("\r\n\r\n");
    EXPECT_EQ(client.answer().status, "200 OK");
  }
  // One byte more closes the connection without an answer.
  ShopClient client(port_);
  client.send(full + "a");
  const WireAnswer a = client.answer();
  EXPECT_TRUE(a.closed);
  EXPECT_EQ(a.raw, "");
}

TEST_F(ShopServerTest, BodyLengthsAndHeaders) {
  open_shop();
  const std::string options = R"({"action":"delivery-options"})";
  const auto post = [&](const std::string& headers, const std::string& body) {
    return exchange("POST /functions/v1/retail-storefront-api HTTP/1.1\r\nContent-Type: application/json\r\n" + headers +
                    "\r\n" + body);
  };
  // The largest body taken, and one byte more refused without an answer.
  std::string largest = options;
  largest += std::string(kShopBodyLimit - largest.size(), ' ');
  EXPECT_EQ(post("Content-Length: 262144\r\n", largest).status, "200 OK");
  const WireAnswer too_large = post("Content-Length: 262145\r\n", largest + " ");
  EXPECT_TRUE(too_large.closed);
  EXPECT_EQ(too_large.raw, "");
  // Letters read as no length, so no body; any case of the name counts; the later line wins.
  EXPECT_EQ(post("Content-Length: abc\r\n", options).json(), Json::parse(R"({"error":"Not available in this shop."})"));
  EXPECT_EQ(post("CONTENT-LENGTH: " + std::to_string(options.size()) + "\r\n", options).status, "200 OK");
  EXPECT_EQ(post("content-length: 3\r\nContent-Length: " + std::to_string(options.size()) + "\r\n", options).status,
            "200 OK");
  // Bytes past the announced length are left out.
  EXPECT_EQ(post("Content-Length: " + std::to_string(options.size()) + "\r\n", options + "garbage").status, "200 OK");
  // A short body, after which the visitor closes its side, is used as it came.
  ShopClient client(port_);
  client.send("POST /functions/v1/retail-storefront-api HTTP/1.1\r\nContent-Type: application/json\r\n"
              "Content-Length: 500\r\n\r\n" + options);
  client.finish_sending();
  const WireAnswer short_body = client.answer();
  EXPECT_EQ(short_body.status, "200 OK");
  EXPECT_EQ(short_body.json()["data"]["shippingMode"], "flat_rate");
}

// The file is sent as it is on disk now, not as a visitor before was sent it.
TEST_F(ShopServerTest, AChangedFileIsSentAsItIsNow) {
  const auto file = resources_.path() / "shop-dist" / "assets" / "a.js";
  EXPECT_EQ(get("/assets/a.js").body, "console.log('shop');");
  write_fixture_file(file, "console.log('shop, again');");
  EXPECT_EQ(get("/assets/a.js").body, "console.log('shop, again');");
  write_fixture_file(file, "console.log('shop, third');");
  EXPECT_EQ(get("/assets/a.js").body, "console.log('shop, third');");
}

TEST_F(ShopServerTest, AVisitorWhoLeavesEarlyGetsNothing) {
  ShopClient client(port_);
  client.send("GET / HTTP/1.1\r\n");
  client.finish_sending();
  const WireAnswer a = client.answer();
  EXPECT_TRUE(a.closed);
  EXPECT_EQ(a.raw, "");
  // The server goes on serving.
  EXPECT_EQ(get("/assets/a.js").status, "200 OK");
}

TEST_F(ShopServerTest, SlowConnectionsDoNotHoldUpOthers) {
  std::vector<std::unique_ptr<ShopClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<ShopClient>(port_));
    slow.back()->send("GET /assets/a.js HTTP/1.1\r\n");
  }
  ASSERT_TRUE(reads_reach(400));  // each accepted, and its first bytes read
  EXPECT_EQ(get("/assets/a.js").status, "200 OK");
  // Every slow one is still open, and served once it finishes its head.
  for (auto& s : slow) ASSERT_TRUE(s->quiet_for(0ms));
  slow.front()->send("\r\n");
  EXPECT_EQ(slow.front()->answer().status, "200 OK");
}

class ShopServerCapTest : public LocalShopTest {
 protected:
  // One tea ordered by shopper `i`, from an address of its own.
  static std::string shopper_order(int i) {
    const std::string body = dump_json(Json{{"action", "create-order"},
                                            {"payload", {{"customer_name", "Shopper " + std::to_string(i)},
                                                         {"customer_phone", "+960 7654321"},
                                                         {"items", Json::array({{{"productId", "tea"}, {"quantity", 1}}})}}}});
    return "POST /functions/v1/retail-storefront-api HTTP/1.1\r\nContent-Type: application/json\r\nX-Forwarded-For: 198.51.100." +
           std::to_string(i + 1) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};

TEST_F(ShopServerCapTest, AFullTableGivesTheLongestOpenPlaceToTheNewcomer) {
  ShopServerOptions options = patient_shop_options();
  options.max_connections = 2;
  serve(options);
  ShopClient one(port_);
  one.send("GET / HTTP/1.1\r\n");
  ASSERT_TRUE(reads_reach(2));
  ShopClient two(port_);
  two.send("GET / HTTP/1.1\r\n");
  ASSERT_TRUE(reads_reach(4));
  // The third is read and answered at once; the one open longest gives its place, told the shop
  // is busy since it had sent some of its request.
  ShopClient third(port_);
  third.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
  EXPECT_EQ(third.answer().status, "200 OK");
  const WireAnswer dropped = one.answer();
  EXPECT_TRUE(dropped.closed);
  EXPECT_EQ(dropped.status, "503 Service Unavailable") << dropped.raw;
  // The other keeps its place and is served once its head is done.
  two.send("\r\n");
  EXPECT_EQ(two.answer().status, "200 OK");
}

TEST_F(ShopServerCapTest, TricklersHoldingEveryPlaceDoNotStopTheShop) {
  constexpr std::size_t kCap = 8;
  ShopServerOptions options = patient_shop_options();
  options.max_connections = kCap;
  serve(options);
  struct Case {
    const char* why;
    std::string start;  // what each trickler sends first
  };
  const Case cases[] = {
      {"heads", "GET /assets/a.js HTTP/1.1\r\nX-Pad: "},
      {"a body after a head announcing the largest",
       "POST /functions/v1/retail-storefront-api HTTP/1.1\r\nContent-Type: application/json\r\n"
       "Content-Length: 262144\r\n\r\n{"},
  };
  std::uint64_t reads = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::unique_ptr<ShopClient>> tricklers;
    for (std::size_t i = 0; i < kCap; ++i) {
      tricklers.push_back(std::make_unique<ShopClient>(port_));
      tricklers.back()->send(c.start);
      reads += 2;  // accepted and its first bytes read
      ASSERT_TRUE(reads_reach(reads));
    }
    // Every place is taken by someone sending a byte now and then; others are still answered.
    for (int round = 0; round < 3; ++round) {
      for (auto& t : tricklers) t->send("a");
      EXPECT_EQ(get("/assets/a.js").status, "200 OK") << round;
    }
    // The first answer took the place of the trickler open longest, which is told the shop is
    // busy; the newest keeps its own.
    const WireAnswer oldest = tricklers.front()->answer();
    EXPECT_TRUE(oldest.closed);
    EXPECT_EQ(oldest.status, "503 Service Unavailable") << oldest.raw.substr(0, 200);
    EXPECT_TRUE(tricklers.back()->quiet_for(0ms));
    // The rest go away, and their places are free before the next case.
    for (std::size_t i = 1; i < kCap; ++i) {
      tricklers[i]->finish_sending();
      EXPECT_TRUE(tricklers[i]->answer().closed) << i;
    }
    reads = reads_.load();
  }
}

// A request already read keeps its place while its answer is made and written, however many
// connections come after it: shoppers whose orders wait on the store, and one whose large file is
// still being written, are all answered while the program's 256 places fill with idle connections.
TEST_F(ShopServerCapTest, RequestsBeingAnsweredKeepTheirPlacesWhileIdleConnectionsFillTheTable) {
  serve();
  open_shop();
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"slug", "tea"}, {"price", 10}, {"stock", 40}});
  const std::string big(16 << 20, 'x');
  write_fixture_file(resources_.path() / "shop-dist" / "assets" / "big.js", big);
  constexpr int kShoppers = 10;
  constexpr std::size_t kIdle = 256;
  ShopClient download(port_);
  std::vector<std::unique_ptr<ShopClient>> shoppers;
  std::vector<std::unique_ptr<ShopClient>> idle;
  {
    // The orders wait for the store meanwhile.
    auto held = lock_db(*app_->store);
    download.send("GET /assets/big.js HTTP/1.1\r\n\r\n");  // read only at the end
    for (int i = 0; i < kShoppers; ++i) {
      shoppers.push_back(std::make_unique<ShopClient>(port_));
      shoppers.back()->send(shopper_order(i));
    }
    ASSERT_TRUE(requests_reach(kShoppers + 1));
    const std::uint64_t before = reads_.load();
    for (std::size_t i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<ShopClient>(port_));
    ASSERT_TRUE(reads_reach(before + kIdle));  // each accepted and waiting for its first bytes
  }
  std::set<std::string> numbers;
  for (int i = 0; i < kShoppers; ++i) {
    const WireAnswer a = shoppers[i]->answer();
    ASSERT_EQ(a.status, "200 OK") << i << " " << a.raw.size();
    numbers.insert(a.json()["data"]["order_number"].get<std::string>());
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kShoppers));
  const WireAnswer file = download.answer();
  EXPECT_EQ(file.status, "200 OK");
  EXPECT_EQ(file.body.size(), big.size());
  // The idle ones gave their places to each other: those that came first were closed, the last
  // ones still wait for their requests.
  EXPECT_TRUE(idle.front()->answer().closed);
  EXPECT_TRUE(idle.back()->quiet_for(0ms));
}

// With every place held by a request being answered, a newcomer is told the shop is busy, in an
// answer rather than a reset, and the requests are answered all the same.
TEST_F(ShopServerCapTest, WithEveryPlaceHeldByARequestReadTheNewcomerIsToldTheShopIsBusy) {
  ShopServerOptions options = patient_shop_options();
  options.max_connections = 2;
  serve(options);
  open_shop();
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"slug", "tea"}, {"price", 10}, {"stock", 40}});
  std::vector<std::unique_ptr<ShopClient>> asked;
  {
    auto held = lock_db(*app_->store);  // the orders wait for the store meanwhile
    for (int i = 0; i < 2; ++i) {
      asked.push_back(std::make_unique<ShopClient>(port_));
      asked.back()->send(shopper_order(i));
    }
    ASSERT_TRUE(requests_reach(2));
    ShopClient newcomer(port_);
    newcomer.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
    const WireAnswer turned = newcomer.answer();
    EXPECT_TRUE(turned.closed);
    EXPECT_EQ(turned.status, "503 Service Unavailable") << turned.raw;
    EXPECT_EQ(turned.json(), Json({{"error", "The shop is busy. Please try again in a few minutes."}}));
  }
  for (auto& a : asked) EXPECT_EQ(a->answer().status, "200 OK");
  // Once answered, the places are free again.
  EXPECT_EQ(get("/assets/a.js").status, "200 OK");
}

// The resident memory of this process, in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Visitors who ask for a large file and read none of it, on the program's clock, so "too slow"
// is a moved clock rather than a wait; the read limit is an hour, so no visitor is dropped for
// its time-out meanwhile.
class ShopServerRoomTest : public LocalShopTest {
 protected:
  static constexpr std::size_t kBig = 16 << 20;
  void SetUp() override {
    LocalShopTest::SetUp();
    write_fixture_file(resources_.path() / "shop-dist" / "assets" / "big.js", std::string(kBig, 'x'));
  }
  // Asks for the large file and reads nothing; returns once the answer has begun.
  std::unique_ptr<ShopClient> slow_reader(const char* from = nullptr) {
    auto client = std::make_unique<ShopClient>(port_, from, 4096);
    client->send("GET /assets/big.js HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(client->answer_begun());
    return client;
  }
  static void expect_busy(const WireAnswer& a) {
    EXPECT_TRUE(a.closed);
    EXPECT_EQ(a.status, "503 Service Unavailable") << a.raw.substr(0, 200);
    EXPECT_EQ(a.body, R"({"error":"The shop is busy. Please try again in a few minutes."})");
  }
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 10h};
  ScopedClock scoped_{clock_};
};

// Every place is held by a visitor being sent the large file who does not read it: they keep the
// places while nobody else asks (a newcomer is told the shop is busy), and once they have taken
// nothing for a while a shopper takes the place of the one slow longest. The large answers being
// sent are held in memory once, not once per visitor. A slow reader not needed elsewhere still
// gets its whole file.
TEST_F(ShopServerRoomTest, SlowReadersOfALargeAnswerGiveWayToAShopper) {
  ShopServerOptions options = patient_shop_options();
  constexpr int kPlaces = 6;
  options.max_connections = kPlaces;
  options.per_client = kPlaces;
  serve(options);
  const std::size_t before = resident_bytes();
  std::vector<std::unique_ptr<ShopClient>> slow;
  for (int i = 0; i < kPlaces; ++i) slow.push_back(slow_reader());
  // The shared copy, and room for what the file's read leaves in the heap; a copy per visitor
  // is six and more.
  EXPECT_LT(resident_bytes(), before + 4 * kBig);

  {
    ShopClient early(port_);
    early.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
    expect_busy(early.answer());
  }
  clock_.advance(30min);
  ShopClient shopper(port_);
  shopper.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
  const WireAnswer served = shopper.answer();
  EXPECT_EQ(served.status, "200 OK");
  EXPECT_EQ(served.body, "console.log('shop');");
  const WireAnswer dropped = slow.front()->answer();
  EXPECT_TRUE(dropped.closed);
  EXPECT_LT(dropped.raw.size(), kBig);
  const WireAnswer whole = slow.back()->answer();
  EXPECT_EQ(whole.status, "200 OK");
  EXPECT_EQ(whole.body.size(), kBig);
}

// One address holds at most its share of the places: past it, that address is told the shop is
// busy while another address is served, and once one of its answers is out it is served again.
TEST_F(ShopServerRoomTest, OneAddressPastItsShareIsToldBusyWhileAnotherIsServed) {
  ShopServerOptions options = patient_shop_options();
  options.max_connections = 16;
  options.per_client = 2;
  serve(options);
  std::vector<std::unique_ptr<ShopClient>> held;
  for (int i = 0; i < 2; ++i) held.push_back(slow_reader("127.0.0.2"));
  {
    ShopClient third(port_, "127.0.0.2");
    third.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
    expect_busy(third.answer());
  }
  {
    ShopClient other(port_, "127.0.0.3");
    other.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
    EXPECT_EQ(other.answer().status, "200 OK");
  }
  EXPECT_EQ(held.front()->answer().body.size(), kBig);
  ShopClient again(port_, "127.0.0.2");
  again.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
  EXPECT_EQ(again.answer().status, "200 OK");
}

TEST(ShopClientShareKeys, OneVisitorIsAnIpv4AddressOrAnIpv6Slash64AndSlash48) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"203.0.113.7", {"203.0.113.7"}},
      {"2001:db8:1:2:3:4:5:6", {"2001:db8:1:2::/64", "2001:db8:1::/48"}},
      {"2001:db8:1:2:ffff::1", {"2001:db8:1:2::/64", "2001:db8:1::/48"}},
      {"2001:db8:1:3::1", {"2001:db8:1:3::/64", "2001:db8:1::/48"}},
      {"2001:db8:2:3::1", {"2001:db8:2:3::/64", "2001:db8:2::/48"}},
      {"::ffff:203.0.113.7", {"203.0.113.7"}},
      {"not an address", {"not an address"}},
  };
  for (const auto& [client, keys] : cases) EXPECT_EQ(shop_client_share_keys(client), keys) << client;
}

// The time limits run on the program's clock: a test moves it instead of waiting. The program's
// own limits, since they are the case.
class ShopServerClockTest : public LocalShopTest {
 protected:
  void SetUp() override {
    LocalShopTest::SetUp();
    serve(ShopServerOptions{});
  }
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 10h};
  ScopedClock scoped_{clock_};
};

TEST_F(ShopServerClockTest, AVisitorWhoSendsNothingMoreIsDroppedAfterFifteenSeconds) {
  struct Case {
    const char* why;
    std::string sent;
    std::uint64_t reads;  // the reads started by the time the visitor falls silent
  };
  const Case cases[] = {
      {"nothing at all", "", 1},
      {"half a head", "GET /assets/a.js HTTP/1.1\r\n", 2},
      {"a body announced and never sent", "GET /assets/a.js HTTP/1.1\r\nContent-Length: 10\r\n\r\n", 2},
  };
  std::uint64_t before = 0;
  for (const auto& c : cases) {
    ShopClient client(port_);
    client.send(c.sent);
    ASSERT_TRUE(reads_reach(before + c.reads)) << c.why;
    before += c.reads;
    clock_.advance(14s);
    EXPECT_TRUE(client.quiet_for(300ms)) << c.why;
    clock_.advance(1s + 1ms);
    const WireAnswer a = client.answer();
    EXPECT_TRUE(a.closed) << c.why;
    EXPECT_EQ(a.raw, "") << c.why;
  }
}

TEST_F(ShopServerClockTest, AByteEveryFourteenSecondsIsServed) {
  const std::string request = "GET /assets/a.js HTTP/1.1\r\n\r\n";
  ShopClient client(port_);
  std::uint64_t reads = 1;
  ASSERT_TRUE(reads_reach(reads));
  for (std::size_t i = 0; i < request.size(); ++i) {
    clock_.advance(14s);
    client.send(request.substr(i, 1));
    if (i + 1 < request.size()) {
      ASSERT_TRUE(reads_reach(++reads)) << i;
    }
  }
  EXPECT_EQ(client.answer().status, "200 OK");
}

}  // namespace
}  // namespace pos::test
