#pragma once
// The local web shop served for real on 127.0.0.1 (a port the system picks) from a fixture shop
// folder, over an App with a real store and a FakeCloud session; requests go over raw sockets, so
// a test sends exactly the bytes it means, hostile ones included.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/local_shop/local_shop_state.hpp"
#include "app/local_shop/shop_server.hpp"
#include "core/store/rows.hpp"
#include "core/webshop/shop_sign_in.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/recording_shell.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {

// An answer as it came over the wire.
struct WireAnswer {
  std::string raw;                // every byte read before the server closed
  std::string status;             // "200 OK"
  std::vector<std::string> head;  // the header lines in order, without CR LF
  std::string body;
  bool closed = false;  // the server closed the connection (end of stream or reset)

  // The value of the first header line of that name (exact), or none.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& line : head) {
      if (line.size() > name.size() + 1 && line.starts_with(name) && line[name.size()] == ':') {
        return line.substr(name.size() + 2);
      }
    }
    return std::nullopt;
  }
  Json json() const { return Json::parse(body); }
};

inline WireAnswer parse_wire_answer(std::string raw, bool closed) {
  WireAnswer a;
  a.closed = closed;
  a.raw = std::move(raw);
  const auto end = a.raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  std::string_view head(a.raw.data(), end);
  a.body = a.raw.substr(end + 4);
  bool first = true;
  while (!head.empty()) {
    const auto eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    if (first) {
      if (line.starts_with("HTTP/1.1 ")) a.status = std::string(line.substr(9));
      first = false;
    } else {
      a.head.emplace_back(line);
    }
    if (eol == std::string_view::npos) break;
    head.remove_prefix(eol + 2);
  }
  return a;
}

// How long a test waits for what the shop does on its own threads, and the test client's limit on
// an answer: only a real hang reaches it, a loaded machine answers late.
inline constexpr std::chrono::seconds kShopHangLimit{60};

// The shop's limits for a test whose case is not a time-out: the program's (30 s for the tunnel
// service, 10 s for the DNS, 15 s for a read and for the wait on the tunnel service) are what a
// loaded machine can reach, so they are an hour here; and a fresh connection is taken for a
// stranger at once, since the time given a request to arrive is one too. A test of the listener's time-outs keeps the
// program's own (ShopServerOptions{}) and moves the program's clock past them while the client
// holds its request.
inline LocalShopLimits patient_shop_limits() {
  LocalShopLimits limits;
  limits.service_timeout = std::chrono::hours(1);
  limits.dns_timeout = std::chrono::hours(1);
  limits.read_timeout = std::chrono::hours(1);
  limits.service_wait_limit = std::chrono::hours(1);
  return limits;
}
inline ShopServerOptions patient_shop_options() {
  ShopServerOptions options;
  options.read_timeout = patient_shop_limits().read_timeout;
  options.service_wait_limit = patient_shop_limits().service_wait_limit;
  options.request_grace = std::chrono::nanoseconds::zero();
  return options;
}

// One connection to the shop.
class ShopClient {
 public:
  // `from`: the loopback address the connection comes from (any of 127.0.0.0/8), so a test has
  // visitors of several addresses; `receive_buffer`: the system's receive buffer when not 0, so a
  // visitor that reads nothing takes little of a large answer.
  explicit ShopClient(std::uint16_t port, const char* from = nullptr, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && receive_buffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (fd_ >= 0 && from) {
      sockaddr_in own{};
      own.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &own.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) throw std::runtime_error("bind the test client");
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      throw std::runtime_error("connect to the local shop");
    }
  }
  ~ShopClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  ShopClient(const ShopClient&) = delete;
  ShopClient& operator=(const ShopClient&) = delete;

  // Sends every byte; a connection the server has closed takes what it takes.
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the server closes, or until `limit` passes (then `closed` is false).
  WireAnswer answer(std::chrono::milliseconds limit = kShopHangLimit) {
    std::string raw;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return parse_wire_answer(std::move(raw), false);
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return parse_wire_answer(std::move(raw), true);
      raw.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Up to `n` bytes, fewer only once the server has closed (then `closed` is set) or `limit` passes.
  std::string receive(std::size_t n, bool& closed, std::chrono::milliseconds limit = kShopHangLimit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::string chunk(n - got.size(), '\0');
      const auto r = ::recv(fd_, chunk.data(), chunk.size(), 0);
      if (r <= 0) {
        closed = true;
        break;
      }
      got.append(chunk.data(), static_cast<std::size_t>(r));
    }
    return got;
  }

  // Whether the first bytes of an answer have arrived (none read).
  bool answer_begun(std::chrono::milliseconds limit = kShopHangLimit) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

  // True when nothing arrives and the connection stays open for `wait`.
  bool quiet_for(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
  }

 private:
  int fd_ = -1;
};

// A secret (a sign-in code, a session token, the tunnel's token or key) is in no captured log line
// and in no file below `dir`.
// Stands for the shop's six-digit codes while a test looks for the code by its bytes: six digits
// may stand anywhere in megabytes of store by chance, this text only where the code was written.
inline constexpr std::string_view kCodeNoStoreHolds = "code-QXJZ-VKWP-nowhere";

inline void expect_secret_nowhere(const std::string& secret, const LogCapture& log, const std::filesystem::path& dir) {
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
  }
}

inline void write_fixture_file(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

inline constexpr std::string_view kShopIndex =
    "<!doctype html><html><head><title>Reef</title></head><body><template><head></head></template></body></html>";

class LocalShopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto pages = resources_.path() / "shop-dist";
    write_fixture_file(pages / "index.html", kShopIndex);
    write_fixture_file(pages / "assets" / "a.js", "console.log('shop');");
    write_fixture_file(pages / "assets" / "index.html", "<html><head></head><body>plain</body></html>");
    write_fixture_file(pages / "assets" / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>x()</script></svg>");
    write_fixture_file(pages / "favicon.ico", std::string("\0\0\1\0icon", 8));
    write_fixture_file(pages / "pic.GIF", "GIF89a-upper");
    write_fixture_file(pages / "pic.gif", "GIF89a-lower");
    write_fixture_file(resources_.path() / "secret.txt", "outside the shop folder");
    std::filesystem::create_symlink("../../secret.txt", pages / "assets" / "leak.js");
    resource_env_.emplace("RADIDEV_RESOURCE_DIR", resources_.path().c_str());

    auto s = open_store(data_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    app_ = std::make_shared<App>();
    app_->store = std::shared_ptr<Store>(std::move(*s));
    app_->data_dir = data_.path();
    app_->cloud = test_client(cloud_.url(), credentials_);
    app_->sync_link = sync_;
    handle_.manage(app_);
    handle_.place_local_shop(shop_);
  }

  void TearDown() override {
    stop_serving();
    runtime_.shutdown();
  }

  // Starts the listener on a port the system picks and waits until it serves.
  void serve(ShopServerOptions options = patient_shop_options()) {
    options.port = 0;
    options.reads_started = &reads_;
    options.requests_read = &requests_;
    server_ = std::jthread([this, options](std::stop_token stop) { serve_local_shop(handle_, options, stop); });
    const auto deadline = std::chrono::steady_clock::now() + kShopHangLimit;
    while (!shop_->serving.get() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(shop_->serving.get());
    port_ = shop_->port.load();
  }
  void stop_serving() {
    if (server_.joinable()) {
      server_.request_stop();
      server_.join();
    }
  }

  // Waits until the server has started `n` reads in all, so a moved clock meets a waiting read.
  bool reads_reach(std::uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kShopHangLimit;
    while (reads_.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return reads_.load() >= n;
  }

  // Waits until the server has read `n` whole requests in all and handed them on to be answered.
  bool requests_reach(std::uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kShopHangLimit;
    while (requests_.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return requests_.load() >= n;
  }

  WireAnswer exchange(std::string_view bytes) {
    ShopClient client(port_);
    client.send(bytes);
    return client.answer();
  }
  WireAnswer request(std::string_view method, std::string_view target, std::string_view headers = "",
                     std::string_view body = "") {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    text += headers;
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return exchange(text);
  }
  WireAnswer get(std::string_view target) { return request("GET", target); }
  // A POST of the storefront's interface with a JSON body.
  WireAnswer api_post(const Json& body, std::string_view headers = "") {
    return request("POST", "/functions/v1/retail-storefront-api", "Content-Type: application/json\r\n" + std::string(headers),
                   dump_json(body));
  }

  void put_row(std::string_view table, const Json& doc) {
    auto guard = lock_db(*app_->store);
    auto r = upsert_row(*guard, table, doc);
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }
  // Signed in as the owner of the open business "b1", a shop taking orders.
  void open_shop(Json business = Json::object()) {
    user_ = cloud_.add_user("owner@reef.test", "pw");
    auto t = read_tokens(cloud_.issue_session(user_));
    ASSERT_TRUE(t.has_value());
    set_session(*app_->cloud, *t);
    Json row = {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"owner_id", user_}, {"store_slug", "Reef Mart"}};
    row.update(business);
    put_row("businesses", row);
    put_row("business_members", {{"id", "m1"}, {"business_id", "b1"}, {"user_id", user_}, {"role", "owner"}});
    app_->set_business_id("b1");
  }

  TempDir resources_;
  TempDir data_;
  std::optional<ScopedEnv> resource_env_;
  FakeCloud cloud_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<ScriptedSync> sync_ = std::make_shared<ScriptedSync>();
  std::shared_ptr<App> app_;
  std::string user_;
  RecordingShell shell_;
  Runtime runtime_{4};
  AppHandle handle_{shell_, runtime_};
  std::shared_ptr<LocalShop> shop_ = std::make_shared<LocalShop>(patient_shop_limits());
  std::atomic<std::uint64_t> reads_{0};
  std::atomic<std::uint64_t> requests_{0};
  std::jthread server_;
  std::uint16_t port_ = 0;
};

}  // namespace pos::test
