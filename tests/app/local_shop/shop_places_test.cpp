// Who keeps a place of the local shop's table when it is full, over real sockets on 127.0.0.1 and
// the program's clock: a shopper whose request comes a moment after its connect, a visitor on a
// slow line reading steadily, many visitors of one line; and what the places cost in memory while
// their visitors read nothing.
#include <fmt/core.h>

#include <cctype>
#include <fstream>

#include "core/util/clock.hpp"
#include "tests/app/local_shop/shop_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBusyBody = R"({"error":"The shop is busy. Please try again in a few minutes."})";

void expect_told_busy(const WireAnswer& a) {
  EXPECT_TRUE(a.closed);
  EXPECT_EQ(a.status, "503 Service Unavailable") << a.raw.substr(0, 200);
  EXPECT_EQ(a.body, kBusyBody);
}

// This process's resident memory, in bytes.
std::size_t places_resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The program's clock stands still unless a test moves it, so nobody is too slow or past the time
// a request takes to arrive until the test says so.
class ShopPlacesTest : public LocalShopTest {
 protected:
  static constexpr std::size_t kBig = 4 << 20;
  void SetUp() override {
    LocalShopTest::SetUp();
    write_fixture_file(resources_.path() / "shop-dist" / "assets" / "big.js", std::string(kBig, 'x'));
  }
  // Connects (from `from` when given) and returns once the server has taken it into its table and
  // waits for its request.
  std::unique_ptr<ShopClient> connected(const char* from = nullptr, int receive_buffer = 0) {
    const std::uint64_t before = reads_.load();
    auto client = std::make_unique<ShopClient>(port_, from, receive_buffer);
    EXPECT_TRUE(reads_reach(before + 1));
    return client;
  }
  // Asks for `target` and reads nothing; returns once the answer has begun.
  std::unique_ptr<ShopClient> reader_of(std::string_view target, const char* from = nullptr,
                                        std::string_view headers = "") {
    auto client = std::make_unique<ShopClient>(port_, from, 4096);
    client->send("GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(headers) + "\r\n");
    EXPECT_TRUE(client->answer_begun());
    return client;
  }
  WireAnswer get_from(const char* from, std::string_view target) {
    ShopClient client(port_, from);
    client.send("GET " + std::string(target) + " HTTP/1.1\r\n\r\n");
    return client.answer();
  }
  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 10h};
  ScopedClock scoped_{clock_};
};

// Every other place is being written its answer, none too slow; a shopper has connected and its
// request is on its way. Strangers connecting meanwhile are told the shop is busy: the shopper's
// place is not theirs, and its request, arriving later, is answered.
TEST_F(ShopPlacesTest, AShoppersRequestArrivingAfterItsConnectIsAnsweredBesideStrangersConnecting) {
  ShopServerOptions options = patient_shop_options();
  options.request_grace = kShopRequestGrace;
  options.max_connections = 4;
  options.per_client = 4;
  serve(options);
  std::vector<std::unique_ptr<ShopClient>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(reader_of("/assets/big.js"));
  auto shopper = connected();
  for (int i = 0; i < 3; ++i) {
    ShopClient stranger(port_);
    stranger.send("GET /assets/big.js HTTP/1.1\r\n\r\n");
    expect_told_busy(stranger.answer());
  }
  shopper->send("GET /assets/a.js HTTP/1.1\r\n\r\n");
  const WireAnswer served = shopper->answer();
  EXPECT_EQ(served.status, "200 OK") << served.raw;
  EXPECT_EQ(served.body, "console.log('shop');");
}

// Once past the time a request takes to arrive, a connection still reading its request gives its
// place to a newcomer: closed without a word when it had sent nothing, told the shop is busy when
// it had sent some of its request. Before that time, the newcomer is the one told.
TEST_F(ShopPlacesTest, OnePastTheTimeARequestTakesGivesItsPlaceAndIsToldWhenItHadAsked) {
  ShopServerOptions options = patient_shop_options();
  options.request_grace = kShopRequestGrace;
  options.max_connections = 3;
  options.per_client = 3;
  serve(options);
  std::vector<std::unique_ptr<ShopClient>> readers;
  for (int i = 0; i < 2; ++i) readers.push_back(reader_of("/assets/big.js"));
  struct Case {
    const char* why;
    std::string sent;
    bool told;
  };
  const Case cases[] = {
      {"nothing sent", "", false},
      {"half a head", "GET /assets/a.js HTTP/1.1\r\n", true},
      {"a head and half its body",
       "POST /functions/v1/retail-storefront-api HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto late = connected();
    if (!c.sent.empty()) {
      const std::uint64_t before = reads_.load();
      late->send(c.sent);
      ASSERT_TRUE(reads_reach(before + 1));  // what it sent is read, and the next read waits
    }
    {
      ShopClient early(port_);
      early.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
      expect_told_busy(early.answer());
    }
    clock_.advance(kShopRequestGrace);
    ShopClient newcomer(port_);
    newcomer.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
    EXPECT_EQ(newcomer.answer().status, "200 OK");
    const WireAnswer gone = late->answer();
    EXPECT_TRUE(gone.closed);
    if (c.told) {
      EXPECT_EQ(gone.status, "503 Service Unavailable") << gone.raw;
      EXPECT_EQ(gone.body, kBusyBody);
    } else {
      EXPECT_EQ(gone.raw, "");
    }
  }
}

// A visitor on a slow line reads a large file steadily, a set number of bytes each second of the
// program's clock, the bytes it has not read yet waiting in the server's send buffer: with every
// other place held by an order being made and a stranger connecting each second, and with the
// program's own write limit, it gets the file whole. At 20,000 bytes a second the system wakes the
// writer over 5 s apart; at 5,000, over the write limit's 15 s.
TEST_F(ShopPlacesTest, ASteadyReaderOnASlowLineGetsALargeFileWhole) {
  constexpr std::size_t kSlowFile = 1 << 20;  // beyond the send buffer and the reader's together
  write_fixture_file(resources_.path() / "shop-dist" / "assets" / "slow.js", std::string(kSlowFile, 's'));
  ShopServerOptions options;  // the program's own limits: a read's and a write's 15 s among them
  options.max_connections = 3;
  options.per_client = 3;
  serve(options);
  open_shop();
  put_row("cloud_products", {{"id", "tea"}, {"business_id", "b1"}, {"name", "Tea"}, {"slug", "tea"}, {"price", 10}, {"stock", 40}});
  const std::string order_body = dump_json(Json{{"action", "create-order"},
                                                {"payload", {{"customer_name", "Shopper"},
                                                             {"customer_phone", "+960 7654321"},
                                                             {"items", Json::array({{{"productId", "tea"}, {"quantity", 1}}})}}}});
  struct Case {
    const char* why;
    std::size_t per_second;
    bool table_full;
  };
  const Case cases[] = {
      {"20,000 bytes a second with the table full", 20000, true},
      {"5,000 bytes a second, nobody else asking", 5000, false},
  };
  // Reads the file a second's bytes at a time, a stranger asking after each second when `strangers`:
  // told the shop is busy while the reader's place is the only one that could give way, served
  // once the rest of the file is all in the send buffer and the place free.
  auto read_steadily = [&](std::size_t per_second, bool strangers) {
    ShopClient reader(port_, "127.0.0.30", 4096);
    reader.send("GET /assets/slow.js HTTP/1.1\r\n\r\n");
    std::string got;
    bool closed = false;
    std::size_t told_busy = 0;
    while (!closed) {
      got += reader.receive(per_second, closed);
      clock_.advance(1s);
      // A moment for the server's timers to look at the clock: they would cut the reader here if
      // its write's limit counted the writes; nothing waits on it.
      std::this_thread::sleep_for(10ms);
      if (strangers && !closed) {
        ShopClient stranger(port_, "127.0.0.40");
        stranger.send("GET /assets/a.js HTTP/1.1\r\n\r\n");
        const WireAnswer a = stranger.answer();
        if (a.status == "503 Service Unavailable") {
          ++told_busy;
        } else {
          EXPECT_EQ(a.status, "200 OK");
        }
      }
    }
    if (strangers) EXPECT_GT(told_busy, 0u);
    return parse_wire_answer(got, true);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::unique_ptr<ShopClient>> orders;
    WireAnswer whole;
    if (c.table_full) {
      auto held = lock_db(*app_->store);  // the orders wait for the store meanwhile
      const std::uint64_t before = requests_.load();
      for (int i = 0; i < 2; ++i) {
        orders.push_back(std::make_unique<ShopClient>(port_, fmt::format("127.0.0.{}", 20 + i).c_str()));
        orders.back()->send("POST /functions/v1/retail-storefront-api HTTP/1.1\r\nContent-Type: application/json\r\n"
                            "Content-Length: " + std::to_string(order_body.size()) + "\r\n\r\n" + order_body);
      }
      ASSERT_TRUE(requests_reach(before + 2));
      whole = read_steadily(c.per_second, true);
    } else {
      whole = read_steadily(c.per_second, false);
    }
    EXPECT_EQ(whole.status, "200 OK");
    EXPECT_EQ(whole.body.size(), kSlowFile);
    for (auto& o : orders) EXPECT_EQ(o->answer().status, "200 OK");
  }
}

// 256 visitors' connections from 32 addresses ask for a 4 MB picture of the shop and read none of
// it: the picture is sent from its file, a piece at a time, so the places hold a piece each, not
// the picture each. One that then reads gets it whole.
TEST_F(ShopPlacesTest, ReadersOfALargePictureWhoReadNothingHoldAPieceEachNotThePicture) {
  serve();
  constexpr std::size_t kPicture = 4 << 20;
  std::string picture = "\x89PNG\r\n\x1a\n";
  picture.resize(kPicture, 'p');
  write_fixture_file(data_.path() / "uploads" / "big.png", picture);
  const std::size_t before = places_resident_bytes();
  std::vector<std::unique_ptr<ShopClient>> readers;
  for (int i = 0; i < 256; ++i) {
    const std::string from = fmt::format("127.0.0.{}", 10 + i % 32);
    readers.push_back(reader_of("/media?u=local%2Fbig.png", from.c_str()));
  }
  const std::size_t grown = places_resident_bytes() - std::min(before, places_resident_bytes());
  // A 64 KB piece a place is 16 MB; a picture a place would be a gigabyte. ThreadSanitizer keeps
  // its own shadow of every byte the program touches, four times over and more: what the places
  // hold then shows at about five times its size, and a picture a place at five gigabytes.
#if defined(__SANITIZE_THREAD__)
  constexpr std::size_t kShadowed = 5;
#else
  constexpr std::size_t kShadowed = 1;
#endif
  EXPECT_LT(grown, kShadowed * (std::size_t{64} << 20)) << grown;
  const WireAnswer whole = readers.front()->answer();
  EXPECT_EQ(whole.status, "200 OK");
  EXPECT_EQ(whole.header("Content-Type"), "image/png");
  EXPECT_TRUE(whole.body == picture) << whole.body.size();
}

// With the table full of visitors being sent a file at a fair pace, one line does not hold every
// place: not as eight IPv6 /64s of one /48, each within a /64's share, nor as one visitor holding
// more places than a browser opens. A shopper is served.
TEST_F(ShopPlacesTest, OneLineCannotHoldEveryPlace) {
  ShopServerOptions options = patient_shop_options();
  options.max_connections = 16;
  serve(options);  // a visitor's share: 2 places
  std::vector<std::unique_ptr<ShopClient>> lines;
  for (int net = 0; net < 8; ++net) {
    for (int i = 0; i < 2; ++i) {
      const std::string named = fmt::format("CF-Connecting-IP: 2001:db8:7:{}::{}\r\n", net + 1, i + 1);
      lines.push_back(reader_of("/assets/big.js", "127.0.0.2", named));
    }
  }
  EXPECT_EQ(get_from("127.0.0.9", "/assets/a.js").status, "200 OK");
  // The /48 held its share; the rest were told the shop is busy.
  std::size_t sent_whole = 0;
  std::size_t busy = 0;
  for (auto& l : lines) {
    const WireAnswer a = l->answer();
    sent_whole += a.status == "200 OK" && a.body.size() == kBig;
    busy += a.status == "503 Service Unavailable";
  }
  EXPECT_EQ(sent_whole, 2u);
  EXPECT_EQ(busy, 14u);
}

TEST_F(ShopPlacesTest, PlacesPastWhatABrowserOpensGiveWayFirst) {
  ShopServerOptions options = patient_shop_options();
  options.max_connections = 16;
  options.per_client = 16;
  serve(options);
  std::vector<std::unique_ptr<ShopClient>> many;
  for (int i = 0; i < 16; ++i) many.push_back(reader_of("/assets/big.js", "127.0.0.2"));
  // Each shopper takes the place of the newest past six; the first six are sent their files whole.
  for (int s = 0; s < 10; ++s) {
    EXPECT_EQ(get_from(fmt::format("127.0.1.{}", s + 1).c_str(), "/assets/a.js").status, "200 OK") << s;
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(many[i]->answer().body.size(), kBig) << i;
  EXPECT_LT(many.back()->answer().body.size(), kBig);
}

// A visitor that has read an answer of ours to its end and closed is a shopper: with the places open
// to all held by strangers whose answers are being written (none too slow by the program's
// clock), its request takes the place kept for shoppers, which a stranger's is refused. Reading
// to the end is what shows it: a visitor whose side closed before the answer, or who closed with
// the answer unread, is one more stranger; so is one proven long ago, and another visitor named
// by the tunnel from the tunnel's own address.
struct ShopperCase {
  const char* why;
  const char* proves_from;
  const char* proves_as;  // the tunnel's name for it, or none
  enum class Reads { to_the_end, after_closing_its_side, not_at_all } reads;
  std::chrono::minutes since;
  const char* asks_as;  // the name it asks under afterwards (the same when null)
  bool preferred;
};

class ShopShopperTest : public ShopPlacesTest, public ::testing::WithParamInterface<ShopperCase> {};

TEST_P(ShopShopperTest, AVisitorThatReadAnAnswerToItsEndTakesThePlaceKeptForShoppers) {
  const ShopperCase& c = GetParam();
  std::atomic<std::uint64_t> closed{0};
  ShopServerOptions options = patient_shop_options();
  options.max_connections = 4;
  options.per_client = 4;
  options.shopper_places = 1;
  options.answers_closed = &closed;
  serve(options);
  auto named = [](const char* as) { return as ? fmt::format("CF-Connecting-IP: {}\r\n", as) : std::string(); };
  {
    ShopClient visitor(port_, c.proves_from);
    visitor.send("GET /assets/a.js HTTP/1.1\r\n" + named(c.proves_as) + "\r\n");
    if (c.reads == ShopperCase::Reads::after_closing_its_side) visitor.finish_sending();
    if (c.reads == ShopperCase::Reads::not_at_all) {
      ASSERT_TRUE(visitor.answer_begun());
    } else {
      ASSERT_EQ(visitor.answer().body, "console.log('shop');");
    }
  }
  // The server has seen the visitor close (or reset) after its answer.
  const auto deadline = std::chrono::steady_clock::now() + kShopHangLimit;
  while (closed.load() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(closed.load(), 1u);
  clock_.advance(c.since);

  std::vector<std::unique_ptr<ShopClient>> strangers;
  for (int i = 0; i < 3; ++i) strangers.push_back(reader_of("/assets/big.js", fmt::format("127.0.0.{}", 60 + i).c_str()));
  auto fourth = reader_of("/assets/big.js", "127.0.0.63");
  ShopClient again(port_, c.proves_from);
  again.send("GET /assets/a.js HTTP/1.1\r\n" + named(c.asks_as ? c.asks_as : c.proves_as) + "\r\n");
  const WireAnswer answered = again.answer();
  SCOPED_TRACE(c.why);
  if (c.preferred) {
    EXPECT_EQ(answered.status, "200 OK") << answered.raw.substr(0, 200);
    EXPECT_EQ(answered.body, "console.log('shop');");
  } else {
    expect_told_busy(answered);
  }
  // The place kept for shoppers was never the fourth stranger's.
  {
    SCOPED_TRACE("the fourth stranger");
    expect_told_busy(fourth->answer());
  }
  for (auto& s : strangers) EXPECT_EQ(s->answer().body.size(), kBig);
}

INSTANTIATE_TEST_SUITE_P(
    Visitors, ShopShopperTest,
    ::testing::Values(
        ShopperCase{"read its answer to the end", "127.0.0.50", nullptr, ShopperCase::Reads::to_the_end, 0min, nullptr, true},
        ShopperCase{"named by the tunnel", "127.0.0.1", "198.51.100.7", ShopperCase::Reads::to_the_end, 0min, nullptr, true},
        ShopperCase{"another name from the tunnel's address", "127.0.0.1", "198.51.100.7", ShopperCase::Reads::to_the_end, 0min,
                    "198.51.100.8", false},
        ShopperCase{"closed its side before its answer", "127.0.0.50", nullptr, ShopperCase::Reads::after_closing_its_side, 0min,
                    nullptr, false},
        ShopperCase{"closed with its answer unread", "127.0.0.50", nullptr, ShopperCase::Reads::not_at_all, 0min, nullptr, false},
        ShopperCase{"read to the end eleven minutes ago", "127.0.0.50", nullptr, ShopperCase::Reads::to_the_end, 11min, nullptr,
                    false}),
    [](const ::testing::TestParamInfo<ShopperCase>& info) {
      std::string name;
      for (const char* p = info.param.why; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A flood connects thousands at once, and they wait in the listener's queue; a shopper's
// connection behind them is given its place before theirs, known by its address or by the tunnel's
// name in its head. No place is kept for shoppers here, so only the order decides: the strangers
// ahead each ask for the large file and read none of it, and by the program's clock none is too
// slow, so whoever is seated after the places fill is told the shop is busy. A visitor that has not
// read an answer to its end keeps its turn behind them.
struct ArrivalCase {
  const char* why;
  const char* from;
  const char* proves_as;  // the tunnel's name for it when it read an answer to its end; null: none
  bool proves;
  const char* asks_as;  // the name it asks under afterwards (the same when null)
  bool first;
};

class ShopArrivalTest : public ShopPlacesTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(ShopArrivalTest, AShoppersConnectionBehindStrangersInTheListenersQueueIsSeatedFirst) {
  const ArrivalCase& c = GetParam();
  constexpr std::size_t kPlaces = 4;
  std::atomic<std::uint64_t> closed{0};
  std::atomic<bool> held{false};
  ShopServerOptions options = patient_shop_options();
  options.request_grace = kShopRequestGrace;  // by the program's clock every connection is fresh
  options.max_connections = kPlaces;
  options.per_client = kPlaces;
  options.shopper_places = 0;
  options.answers_closed = &closed;
  options.listener_held = &held;
  serve(options);
  auto named = [](const char* as) { return as ? fmt::format("CF-Connecting-IP: {}\r\n", as) : std::string(); };
  if (c.proves) {
    ShopClient visitor(port_, c.from);
    visitor.send("GET /assets/a.js HTTP/1.1\r\n" + named(c.proves_as) + "\r\n");
    ASSERT_EQ(visitor.answer().body, "console.log('shop');");
  } else {
    // Someone else reads to the end, so the server knows a shopper and looks at every newcomer.
    ASSERT_EQ(get_from("127.0.0.40", "/assets/a.js").body, "console.log('shop');");
  }
  const auto deadline = std::chrono::steady_clock::now() + kShopHangLimit;
  while (closed.load() < 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(closed.load(), 1u);

  held = true;
  std::vector<std::unique_ptr<ShopClient>> strangers;
  for (std::size_t i = 0; i < 2 * kPlaces; ++i) {
    strangers.push_back(std::make_unique<ShopClient>(port_, fmt::format("127.0.0.{}", 60 + i).c_str(), 4096));
    strangers.back()->send("GET /assets/big.js HTTP/1.1\r\n\r\n");
  }
  ShopClient late(port_, c.from);
  late.send("GET /assets/a.js HTTP/1.1\r\n" + named(c.asks_as ? c.asks_as : c.proves_as) + "\r\n");
  held = false;

  const WireAnswer answered = late.answer();
  SCOPED_TRACE(c.why);
  if (c.first) {
    EXPECT_EQ(answered.status, "200 OK") << answered.raw.substr(0, 200);
    EXPECT_EQ(answered.body, "console.log('shop');");
  } else {
    expect_told_busy(answered);
  }
  // Every stranger is being sent its file or was told the shop is busy; none is dropped, and no
  // more of them are seated than there are places.
  std::size_t seated = 0;
  for (std::size_t i = 0; i < strangers.size(); ++i) {
    bool gone = false;
    const std::string begun = strangers[i]->receive(12, gone);
    if (begun == "HTTP/1.1 200") {
      ++seated;
    } else {
      EXPECT_EQ(begun, "HTTP/1.1 503") << i;
    }
  }
  // The shopper's place may have gone to the last of them once its answer was out.
  if (c.first) {
    EXPECT_GE(seated, kPlaces - 1);
    EXPECT_LE(seated, kPlaces);
  } else {
    EXPECT_EQ(seated, kPlaces);
  }
}

// Connections taken from the listener together are given their places in one turn, each one's
// first read taking the request that had come; one giving its place to the next within that turn
// (every connection a stranger at once here) is told the shop is busy, as it asked, never closed
// without a word.
TEST_F(ShopPlacesTest, ConnectionsSeatedTogetherAreToldWhenTheyGiveTheirPlacesUp) {
  std::atomic<bool> held{true};
  ShopServerOptions options = patient_shop_options();
  options.max_connections = 2;
  options.per_client = 2;
  options.shopper_places = 0;
  options.listener_held = &held;
  serve(options);
  std::vector<std::unique_ptr<ShopClient>> visitors;
  for (int i = 0; i < 6; ++i) {
    visitors.push_back(std::make_unique<ShopClient>(port_, fmt::format("127.0.0.{}", 70 + i).c_str()));
    visitors.back()->send("GET /assets/a.js HTTP/1.1\r\n\r\n");
  }
  held = false;
  for (std::size_t i = 0; i < visitors.size(); ++i) {
    const WireAnswer a = visitors[i]->answer();
    EXPECT_TRUE(a.status == "200 OK" || a.status == "503 Service Unavailable") << i << ": " << a.raw.substr(0, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, ShopArrivalTest,
    ::testing::Values(ArrivalCase{"a shopper by its address", "127.0.0.50", nullptr, true, nullptr, true},
                      ArrivalCase{"a shopper named by the tunnel", "127.0.0.1", "198.51.100.7", true, nullptr, true},
                      ArrivalCase{"another name from the tunnel's address", "127.0.0.1", "198.51.100.7", true,
                                  "198.51.100.8", false},
                      ArrivalCase{"a visitor that never read an answer", "127.0.0.50", nullptr, false, nullptr, false}),
    [](const ::testing::TestParamInfo<ArrivalCase>& info) {
      std::string name;
      for (const char* p = info.param.why; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace pos::test
