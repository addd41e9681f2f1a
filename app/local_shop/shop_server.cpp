#include "app/local_shop/shop_server.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/local_shop/local_shop_state.hpp"
#include "app/local_shop/shop_http.hpp"
#include "app/local_shop/shop_limits.hpp"
#include "app/local_shop/shop_router.hpp"
#include "core/util/clock.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kShopLog = "radidev_pos::local_shop";
// After the answer: how long, and how much, the rest of what a visitor sends is read and dropped
// before the connection closes, so the answer is not lost to a reset.
constexpr auto kShopDrainTime = std::chrono::seconds(2);
constexpr std::size_t kShopDrainBytes = 65536;
// What a visitor took is what left the connection's send buffer (what the system accepted into
// it, less what it still holds), never the pace of the writes: the buffer holds up to half a
// megabyte, and the system wakes the writer only once much of it has drained, so a visitor reading
// steadily at 20,000 bytes a second sees its writes finish 5 s and more apart. With the table full,
// a connection being written its answer gives its place up once, past its first kShopRateGrace,
// less than kShopLeastRate bytes a second have left on the whole, or once none has left for longer
// than its last bytes take to read at that rate (a visitor's window opens again once it has read
// part of what it took, all of it at most): kShopStallTime at least, kShopLongestStall at most.
// A visitor at the least rate or above is never taken for too slow: what left its buffer is at
// least what it read. The write's own time limit is the same stretch without a byte leaving, at
// kShopWriteLeastRate, with the read limit as its least.
constexpr auto kShopStallTime = std::chrono::seconds(5);
constexpr auto kShopLongestStall = std::chrono::seconds(60);
constexpr auto kShopRateGrace = std::chrono::seconds(10);
// When choosing who gives way, what left a connection's buffer is asked of the system at most this
// often (by the program's clock); every finished write asks it too.
constexpr auto kShopSampleEvery = std::chrono::milliseconds(100);
// A browser opens at most six connections to one address at once.
constexpr std::size_t kShopBrowserPlaces = 6;
// A visitor that has read an answer of ours to its end is taken for a shopper this long after, by
// the program's clock; at most this many are kept (the oldest forgotten first), a few hundred
// kilobytes.
constexpr auto kShopShopperKept = std::chrono::minutes(10);
constexpr std::size_t kShopShoppersKept = 4096;
// The system's send buffer of a connection, fixed: every visitor comes over this computer's own
// loopback (the tunnel, or a browser here), where a larger one adds no speed.
constexpr int kShopSendBuffer = 256 * 1024;
// A catalogue version is sent a piece of this much at a time, copied into the connection's own
// buffer: a reader holds its piece, never the version, which may meanwhile move to its file.
constexpr std::size_t kShopPiece = 64 * 1024;
// The most one connection writes in one turn of the network thread.
constexpr std::size_t kShopWriteTurn = 1024 * 1024;
// The listener's queue is emptied at once into the program's own, where a shopper's connection
// goes before every stranger's: a flood connects thousands at a time, and the system's queue
// hands them out only in their order, each given its connection in turn (tens of microseconds),
// so a shopper behind them waited the whole burst. Taking one costs a few microseconds. At most
// this many wait there, fewer when the open-file limit is low (each holds a descriptor); the rest
// wait in the system's queue meanwhile. Turning the oldest away instead, to look further, did
// not measure better: a connect's 1 s retry was still seen, and longer turns of the network thread
// slowed the answers being written. Strangers are
// given their connections this many a turn of the network thread, the listener emptied again
// before each turn, at most so many taken in one (the connections already held wait on a turn).
constexpr std::size_t kShopArrivalsKept = 4096;
constexpr std::size_t kShopAdmitTurn = 16;
constexpr std::size_t kShopTakeTurn = 512;
// When the program has no descriptor left for a connection, or a test holds the listener, it is
// looked at again after this long (real time: it is no limit on anybody).
constexpr auto kShopListenerRetry = std::chrono::milliseconds(5);

// The process clock as the timers' clock, so a test that moves the clock moves every time limit.
// The reactor wakes at least every 50 ms to look at it.
struct ShopTimerClock {
  using duration = TimePoint::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = TimePoint;
  static constexpr bool is_steady = false;
  static time_point now() { return clock().now(); }
};

struct ShopTimerWait {
  static constexpr auto kLongest = std::chrono::milliseconds(50);
  static ShopTimerClock::duration to_wait_duration(const ShopTimerClock::duration& d) {
    return std::min<ShopTimerClock::duration>(d, kLongest);
  }
  static ShopTimerClock::duration to_wait_duration(const ShopTimerClock::time_point& t) {
    const auto left = t - ShopTimerClock::now();
    return std::clamp<ShopTimerClock::duration>(left, ShopTimerClock::duration::zero(), kLongest);
  }
};

using ShopTimer = asio::basic_waitable_timer<ShopTimerClock, ShopTimerWait>;
using asio::ip::tcp;

std::optional<unsigned long> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  unsigned long n = 0;
  const std::string_view text(v);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::numeric_limits<unsigned long>::max();
  return n;
}

class ShopServer;

// The answer that tells a visitor the shop has no room for it just now.
ShopAnswerBytes shop_busy_answer() {
  ShopStream stream(false);
  write_http_response(stream, "503 Service Unavailable", Json{{"error", kShopBusy}});
  return stream.take_answer();
}

// Where finished answers go back to the network thread; closed when the server stops, so a worker
// that finishes late posts nothing.
struct ShopLink {
  std::mutex mutex;
  asio::io_context* io = nullptr;
  template <class F>
  void post(F&& f) {
    std::lock_guard lock(mutex);
    if (io) asio::post(*io, std::forward<F>(f));
  }
};

// One visitor's connection: the request read, the answer made on a worker, written, closed.
// Everything here runs on the network thread.
class ShopConnection : public std::enable_shared_from_this<ShopConnection> {
 public:
  ShopConnection(ShopServer& server, tcp::socket socket, std::uint64_t number);
  void start() { read_head(); }
  // Answers the busy refusal at once, reading no more of the request (drained after).
  void refuse();
  std::uint64_t number() const { return number_; }
  void send(ShopAnswerBytes bytes);
  void close();
  // While its answer is being written: since when it has been too slow to keep a place others
  // ask for, or none.
  std::optional<TimePoint> too_slow_since(TimePoint now);
  // Still reading its request, and some of it has come (read, or waiting to be).
  bool has_sent_part_of_request();
  // The places held by the visitors whose shares this connection counts against; empty: none.
  std::vector<std::map<std::string, std::size_t>::iterator> held_at;
  // Outside the table while its head is read, to find whether it is a shopper's.
  bool in_lobby = false;
  // The visitor, once its head is read: the tunnel's name for it, else its address.
  const std::string& client() const { return client_; }
  const TimePoint accepted_at;
  // The answer waiting for a slot or for the tunnel service, by its place in that queue; 0: none.
  std::uint64_t queued_answer = 0;
  std::uint64_t queued_service = 0;

 private:
  std::uint64_t limit_next_wait();
  void limit_write(std::uint64_t wait);
  void sample(TimePoint now);
  std::chrono::nanoseconds stall_allowed(std::chrono::nanoseconds least, std::uint64_t rate) const;
  template <class Done>
  void read_chunk(Done done);
  void read_head();
  void read_body();
  void request_read();
  void write_next();
  std::array<asio::const_buffer, 2> next_bytes();
  std::string_view body_from(std::size_t at);
  void drain();
  void fail(const std::string& why);

  ShopServer& server_;
  tcp::socket socket_;
  ShopTimer timer_;
  std::uint64_t number_;  // in the order accepted
  std::uint64_t wait_ = 0;  // the read or write the timer stands for
  bool timed_out_ = false;
  bool closed_ = false;
  bool request_read_ = false;  // the request is read whole, or refused before it was
  bool told_busy_ = false;
  bool closed_sending_early_ = false;  // the visitor closed its side before its answer had all gone
  bool reading_stopped_ = false;  // refused while reading: a read still under way is dropped
  // Some of its request had come when it was given its place: the first read takes it at once,
  // and may not have been handed on when the place is taken (connections are given theirs a few
  // in a turn).
  bool had_bytes_ = false;
  std::array<char, kShopReadSize> chunk_{};
  std::string buffer_;
  ShopRequestHead head_;
  std::string peer_;
  std::string client_;
  ShopAnswerBytes out_;
  std::size_t sent_ = 0;
  std::unique_ptr<char[]> piece_;  // of a version being sent: its bytes from `piece_at_` on
  std::size_t piece_at_ = 0;
  std::size_t piece_size_ = 0;
  TimePoint began_{};       // the answer's first write
  std::uint64_t taken_ = 0;  // of the answer, accepted into the send buffer
  std::uint64_t left_ = 0;   // of those, the bytes that have left it, when last asked
  std::uint64_t step_ = 0;   // how many had left since the time before
  TimePoint moved_{};        // when bytes were last seen to have left
  TimePoint sampled_{};      // when it was last asked
  std::size_t drained_ = 0;
};

class ShopServer {
 public:
  ShopServer(std::shared_ptr<const ShopContext> ctx, const ShopServerOptions& options)
      : ctx_(std::move(ctx)),
        options_(options),
        acceptor_(io_),
        link_(std::make_shared<ShopLink>()),
        service_calls_(std::max<std::size_t>(1, options.max_service_calls)),
        listener_retry_(io_) {}

  asio::io_context& io() { return io_; }
  const ShopServerOptions& options() const { return options_; }

  std::expected<std::uint16_t, std::string> listen() {
    asio::error_code ec;
    const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), options_.port);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    // Emptied by hand until the system says it holds no more.
    if (!ec) acceptor_.non_blocking(true, ec);
    if (ec) return std::unexpected(ec.message());
    arrivals_kept_ = arrivals_kept();
    const auto bound = acceptor_.local_endpoint(ec);
    if (ec) return std::unexpected(ec.message());
    return bound.port();
  }

  void run(std::stop_token stop) {
    {
      std::lock_guard lock(link_->mutex);
      link_->io = &io_;
    }
    watch_listener();
    auto guard = asio::make_work_guard(io_);
    std::stop_callback on_stop(stop, [this] { io_.stop(); });
    if (!stop.stop_requested()) io_.run();
    {
      std::lock_guard lock(link_->mutex);
      link_->io = nullptr;
    }
    asio::error_code ignored;
    acceptor_.close(ignored);
    listener_retry_.cancel();
    for (const Arrival& a : arrivals_) ::close(a.fd);
    arrivals_.clear();
    // Calls not begun are dropped; those under way end within their own time limit.
    service_calls_.stop();
    service_calls_.join();
    // The connections still open end with the server; their pending waits go with the context.
    waiting_.clear();
    service_waiting_.clear();
    for (auto& [number, conn] : live_) conn->close();
    for (auto& [number, conn] : refusing_) conn->close();
    for (auto& [number, conn] : lobby_) conn->close();
    live_.clear();
    refusing_.clear();
    lobby_.clear();
    reading_.clear();
    answered_.clear();
    writing_.clear();
    held_.clear();
  }

  // The connection is closed: its place is free, and whatever of it still waits is dropped with
  // the request it holds.
  void ended(ShopConnection* conn) {
    live_.erase(conn->number());
    refusing_.erase(conn->number());
    lobby_.erase(conn->number());
    reading_.erase(conn->number());
    answered_.erase(conn->number());
    writing_.erase(conn->number());
    release_share(conn);
    if (conn->queued_answer) waiting_.erase(std::exchange(conn->queued_answer, 0));
    if (conn->queued_service) service_waiting_.erase(std::exchange(conn->queued_service, 0));
  }
  // A connection whose request is read keeps its place until it is answered; one that has its
  // answer may give it up again.
  void holds_place(ShopConnection* conn) { reading_.erase(conn->number()); }
  void gives_way(ShopConnection* conn) {
    writing_.erase(conn->number());
    release_share(conn);
    if (live_.contains(conn->number())) answered_.insert(conn->number());
  }
  // Its answer is being written: it may give way if it does not take it.
  void writes(ShopConnection* conn) {
    if (live_.contains(conn->number())) writing_.emplace(conn->number(), conn);
  }

  // One visitor holds at most its share of the places with requests read, by each of its keys:
  // false, and nothing counted, when `client` already holds that many by one of them.
  bool takes_share(ShopConnection* conn, const std::string& client) {
    const std::size_t share = options_.per_client != 0
                                  ? options_.per_client
                                  : std::max<std::size_t>(1, most() / 8);
    std::vector<std::string> keys = shop_client_share_keys(client);
    for (const std::string& key : keys) {
      if (const auto it = held_.find(key); it != held_.end() && it->second >= share) return false;
    }
    conn->held_at.clear();
    for (const std::string& key : keys) {
      auto at = held_.try_emplace(key, 0).first;
      ++at->second;
      conn->held_at.push_back(at);
    }
    return true;
  }

  // Makes the answer on a worker, a few at a time, and hands it back to the connection.
  void answer(const std::shared_ptr<ShopConnection>& conn, ShopHttpRequest request) {
    auto job = [ctx = ctx_, link = link_, server = this, weak = std::weak_ptr<ShopConnection>(conn),
                request = std::move(request)]() mutable {
      ShopStream stream(request.method == "HEAD");
      // A visitor whose connection is gone while its answer waited for a slot costs nothing more.
      if (weak.expired()) return link->post([server] { server->answered(); });
      try {
        route_shop_request(*ctx, std::move(request), stream);
      } catch (const std::exception& e) {
        log_warn(kShopLog, "local shop: {}", e.what());
      }
      link->post([server, weak, stream = std::move(stream)]() mutable {
        server->answered();
        if (auto rest = stream.take_service_wait()) {
          return server->wait_on_service(weak, std::move(stream), std::move(rest));
        }
        if (auto c = weak.lock()) c->send(stream.take_answer());
      });
    };
    if (running_ < options_.max_running) {
      ++running_;
      ctx_->handle.runtime().post(std::move(job));
    } else {
      conn->queued_answer = ++queued_;
      waiting_.emplace(conn->queued_answer, WaitingAnswer{conn, std::move(job)});
    }
  }

 private:
  struct WaitingAnswer {
    std::weak_ptr<ShopConnection> conn;
    std::function<void()> job;
  };
  struct WaitingService {
    std::weak_ptr<ShopConnection> conn;
    ShopStream stream;
    std::function<void(ShopStream&)> rest;
    std::unique_ptr<ShopTimer> deadline;
  };

  void answered() {
    --running_;
    if (!waiting_.empty() && running_ < options_.max_running) {
      auto next = waiting_.extract(waiting_.begin());
      if (auto c = next.mapped().conn.lock()) c->queued_answer = 0;
      ++running_;
      ctx_->handle.runtime().post(std::move(next.mapped().job));
    }
  }

  // The rest of an answer that waits on the tunnel service runs on the threads kept for such
  // calls, a few at a time, and the answer slot it came from is free meanwhile. The others wait in
  // a short queue, each for a while at most: a visitor is told the shop is busy rather than left
  // waiting behind a slow service, and one more than the queue holds is told at once.
  void wait_on_service(std::weak_ptr<ShopConnection> weak, ShopStream stream, std::function<void(ShopStream&)> rest) {
    auto conn = weak.lock();
    if (!conn) return;  // gone meanwhile: it costs the service nothing
    if (service_running_ < std::max<std::size_t>(1, options_.max_service_calls)) {
      return run_on_service(std::move(weak), std::move(stream), std::move(rest));
    }
    if (service_waiting_.size() >= options_.max_service_waiting) return tell_busy(*conn, stream);
    const std::uint64_t place = ++queued_;
    auto deadline = std::make_unique<ShopTimer>(io_);
    deadline->expires_after(options_.service_wait_limit);
    deadline->async_wait([this, place](const asio::error_code& ec) {
      if (ec) return;
      auto it = service_waiting_.find(place);
      if (it == service_waiting_.end()) return;
      auto waited = service_waiting_.extract(it);
      if (auto c = waited.mapped().conn.lock()) {
        c->queued_service = 0;
        tell_busy(*c, waited.mapped().stream);
      }
    });
    conn->queued_service = place;
    service_waiting_.emplace(place, WaitingService{std::move(weak), std::move(stream), std::move(rest), std::move(deadline)});
  }

  void tell_busy(ShopConnection& conn, ShopStream&) { conn.refuse(); }

  void release_share(ShopConnection* conn) {
    for (const auto at : conn->held_at) {
      if (--at->second == 0) held_.erase(at);
    }
    conn->held_at.clear();
  }

  // The place a newcomer may take without a wait: of a connection whose answer is out, the oldest;
  // else the one open longest still reading its request, once it has had the time a request takes
  // to arrive. One younger still reading is never taken before one of these: its request may be
  // on its way.
  std::shared_ptr<ShopConnection> stranger(TimePoint now) {
    if (!answered_.empty()) {
      if (auto it = live_.find(*answered_.begin()); it != live_.end()) return it->second;
    }
    if (!reading_.empty()) {
      if (auto it = live_.find(*reading_.begin()); it != live_.end() && now - it->second->accepted_at >= options_.request_grace) {
        return it->second;
      }
    }
    return nullptr;
  }

  // Of the connections being written their answers, the newest of the visitor holding the most
  // places past what one browser opens: such places give way before any other fair one.
  std::shared_ptr<ShopConnection> beyond_a_browser() {
    ShopConnection* pick = nullptr;
    std::size_t heaviest = kShopBrowserPlaces;
    for (const auto& [number, conn] : writing_) {
      std::size_t held = 0;
      for (const auto at : conn->held_at) held = std::max(held, at->second);
      if (held > kShopBrowserPlaces && held >= heaviest) {
        heaviest = held;
        pick = conn;
      }
    }
    return pick ? pick->shared_from_this() : nullptr;
  }

  // Closes `leaving` for a newcomer's place: told the shop is busy, from outside the table, when
  // it had sent some of its request, else closed without a word.
  void take_place_of(const std::shared_ptr<ShopConnection>& leaving) {
    const bool tell = leaving->has_sent_part_of_request();
    ended(leaving.get());
    if (!tell) return leaving->close();
    refuse_outside(leaving);
  }

  // Tells `conn` the shop is busy, outside the table: as many such refusals as the table has
  // places at most, the oldest closed first.
  void refuse_outside(const std::shared_ptr<ShopConnection>& conn) {
    if (refusing_.size() >= most()) {
      auto oldest = refusing_.begin()->second;
      oldest->close();
      ended(oldest.get());
    }
    refusing_.emplace(conn->number(), conn);
    conn->refuse();
  }

  // Of the connections being written their answers, the one longest too slow to keep its place.
  std::shared_ptr<ShopConnection> slowest_writer(TimePoint now) {
    ShopConnection* slowest = nullptr;
    TimePoint since{};
    for (const auto& [number, conn] : writing_) {
      const auto slow = conn->too_slow_since(now);
      if (slow && (!slowest || *slow < since)) {
        slowest = conn;
        since = *slow;
      }
    }
    return slowest ? slowest->shared_from_this() : nullptr;
  }

  void run_on_service(std::weak_ptr<ShopConnection> weak, ShopStream stream, std::function<void(ShopStream&)> rest) {
    ++service_running_;
    asio::post(service_calls_, [link = link_, server = this, weak = std::move(weak), stream = std::move(stream),
                                rest = std::move(rest)]() mutable {
      if (!weak.expired()) {
        try {
          rest(stream);
        } catch (const std::exception& e) {
          log_warn(kShopLog, "local shop: {}", e.what());
        }
      }
      link->post([server, weak, bytes = stream.take_answer()]() mutable {
        server->service_done();
        if (auto c = weak.lock()) c->send(std::move(bytes));
      });
    });
  }

  void service_done() {
    --service_running_;
    while (!service_waiting_.empty() && service_running_ < std::max<std::size_t>(1, options_.max_service_calls)) {
      auto next = service_waiting_.extract(service_waiting_.begin());
      WaitingService& w = next.mapped();
      auto c = w.conn.lock();
      if (!c) continue;
      c->queued_service = 0;
      run_on_service(std::move(w.conn), std::move(w.stream), std::move(w.rest));
    }
  }

  // Accepts for ever: the listener's queue is emptied into the program's own (shoppers' connections
  // given theirs at once), and the others are given theirs in turn, oldest first. With the table
  // full a place gives way to the new connection: one whose answer is out; else the one open
  // longest still reading its request after the time a request takes to arrive (a visitor holding
  // every place with slow requests only ever loses its own oldest); else the one being written its
  // answer that has been too slow to take it the longest (a visitor that does not read holds no
  // place anybody needs); else the newest of a visitor holding more places than a browser opens. A
  // fresh connection, and a request read and answered at a fair pace, keep their places; when every
  // place holds one, the newcomer is told the shop is busy, from outside the table, and the places
  // free as the answers go out.
  void watch_listener() {
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](const asio::error_code& ec) {
      if (!acceptor_.is_open() || ec == asio::error::operation_aborted) return;
      take_turn();
    });
  }

  // One turn: the listener emptied, then a few strangers given their connections. The listener is
  // waited on again only once the system said it held no more (it tells of new ones only then).
  void take_turn() {
    if (!acceptor_.is_open()) return;
    if (options_.listener_held && options_.listener_held->load()) return look_again_later();
    const Taken taken = take_arrivals();
    for (std::size_t n = 0; n < kShopAdmitTurn && !arrivals_.empty(); ++n) {
      const int fd = arrivals_.front().fd;
      arrivals_.pop_front();
      admit(fd);
    }
    if (!arrivals_.empty() || taken == Taken::more) {
      // Behind whatever else is ready: the reads and writes of the connections already held.
      return asio::post(io_, [this] { take_turn(); });
    }
    if (taken == Taken::no_descriptor) return look_again_later();
    watch_listener();
  }

  void look_again_later() {
    listener_retry_.expires_after(kShopListenerRetry);
    listener_retry_.async_wait([this](const asio::error_code& ec) {
      if (!ec) take_turn();
    });
  }

  enum class Taken { all, more, no_descriptor };
  // Takes what the listener holds, as far as the program's queue has room.
  Taken take_arrivals() {
    for (std::size_t taken = 0; taken < kShopTakeTurn && arrivals_.size() < arrivals_kept_; ++taken) {
      tcp::endpoint from;
      socklen_t length = static_cast<socklen_t>(from.capacity());
      const int fd = ::accept4(acceptor_.native_handle(), from.data(), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // One that went away before it was taken: the next.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Taken::all;
        // Out of descriptors (or memory): the rest wait in the system's queue meanwhile.
        return Taken::no_descriptor;
      }
      from.resize(length);
      if (arrives_as_shopper(fd, from.address().to_string())) {
        admit(fd);
        continue;
      }
      arrivals_.push_back(Arrival{fd});
    }
    return Taken::more;
  }

  // Whether a connection just taken is a shopper's, by its visitor as its connection will name it:
  // the tunnel's name in a head that has already come, else its address.
  bool arrives_as_shopper(int fd, const std::string& peer) {
    if (shoppers_.empty()) return false;
    std::string client = peer;
    const auto n = ::recv(fd, peek_.data(), peek_.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      HeadReading reading = read_head_so_far(std::string_view(peek_.data(), static_cast<std::size_t>(n)));
      if (reading.kind == HeadReading::Kind::Head && !reading.head.forwarded_for.empty()) {
        client = std::move(reading.head.forwarded_for);
      }
    }
    return is_shopper(client);
  }

  // Gives a connection taken from the listener its place in the table, or outside it while its
  // head is read when no place open to all is free.
  void admit(int fd) {
    tcp::socket socket(io_);
    asio::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    const std::size_t open_to_all = most() - kept_for_shoppers();
    make_room(open_to_all, clock().now(), false);
    auto conn = std::make_shared<ShopConnection>(*this, std::move(socket), ++accepted_);
    if (live_.size() < open_to_all) {
      live_.emplace(conn->number(), conn);
      reading_.insert(conn->number());
      conn->start();
    } else {
      to_lobby(conn);
    }
  }

  // How many taken connections may wait in the program's queue: each holds a descriptor, and the
  // table (its places, as many again outside it reading heads and as many told busy) and the rest
  // of the program need theirs.
  std::size_t arrivals_kept() const {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return kShopArrivalsKept;
    const std::uint64_t others = 3 * static_cast<std::uint64_t>(most()) + 256;
    const std::uint64_t room = files.rlim_cur > others ? files.rlim_cur - others : 0;
    return std::clamp<std::uint64_t>(room, kShopAdmitTurn, kShopArrivalsKept);
  }

  std::size_t most() const { return std::max<std::size_t>(1, options_.max_connections); }
  // The places only a shopper's request may take; one place at least is open to all.
  std::size_t kept_for_shoppers() const {
    return std::min(most() - 1, options_.shopper_places.value_or(most() / 8));
  }

  // Gives way until fewer than `limit` places are held, as far as the rules let. The answers being
  // written are looked over once in a while at most when none gave way (under a flood every
  // newcomer would look them all over again), unless `look_anyway` (a shopper's request, seldom).
  void make_room(std::size_t limit, TimePoint now, bool look_anyway) {
    while (live_.size() >= limit) {
      std::shared_ptr<ShopConnection> leaving = stranger(now);
      if (!leaving && (look_anyway || now >= writers_quiet_until_)) {
        leaving = slowest_writer(now);
        // One found too slow to keep a place is no longer taken for a shopper.
        if (leaving) forget_shopper(leaving->client());
        if (!leaving) leaving = beyond_a_browser();
        if (!leaving) writers_quiet_until_ = now + kShopSampleEvery;
      }
      if (!leaving) break;
      take_place_of(leaving);
    }
  }

  // A newcomer finding no place open to all waits outside the table, reading its head only, so
  // that a shopper's request is known by its visitor: as many as the table has places at most, the
  // oldest leaving first (told the shop is busy when it had sent some of its request).
  void to_lobby(const std::shared_ptr<ShopConnection>& conn) {
    while (lobby_.size() >= most()) {
      auto oldest = lobby_.begin()->second;
      oldest->in_lobby = false;
      take_place_of(oldest);
    }
    conn->in_lobby = true;
    lobby_.emplace(conn->number(), conn);
    conn->start();
  }

 public:
  // Its head read in the lobby: a shopper's request may take any place, giving way as the rules
  // say; another only one open to all. False when it found none and has been told the shop is busy.
  bool seat(ShopConnection* conn) {
    auto self = conn->shared_from_this();
    lobby_.erase(conn->number());
    conn->in_lobby = false;
    const bool shopper = is_shopper(conn->client());
    const std::size_t limit = shopper ? most() : most() - kept_for_shoppers();
    make_room(limit, clock().now(), shopper);
    if (live_.size() < limit) {
      live_.emplace(conn->number(), self);
      reading_.insert(conn->number());
      return true;
    }
    refuse_outside(self);
    return false;
  }

  // `client` read an answer of ours to its end.
  void proves_shopper(const std::string& client) {
    if (client.empty()) return;
    const TimePoint now = clock().now();
    const std::string key = shop_client_share_keys(client).front();
    if (auto it = shoppers_.find(key); it != shoppers_.end()) {
      shoppers_by_time_.erase({it->second, key});
      it->second = now;
    } else {
      shoppers_.emplace(key, now);
    }
    shoppers_by_time_.emplace(now, key);
    while (shoppers_.size() > kShopShoppersKept ||
           (!shoppers_by_time_.empty() && now - shoppers_by_time_.begin()->first > kShopShopperKept)) {
      shoppers_.erase(shoppers_by_time_.begin()->second);
      shoppers_by_time_.erase(shoppers_by_time_.begin());
    }
  }

 private:
  void forget_shopper(const std::string& client) {
    if (client.empty()) return;
    const std::string key = shop_client_share_keys(client).front();
    if (auto it = shoppers_.find(key); it != shoppers_.end()) {
      shoppers_by_time_.erase({it->second, key});
      shoppers_.erase(it);
    }
  }

  // A shopper: a visitor that read an answer to its end lately, and holds fewer places than one
  // browser opens (past them it is one more stranger).
  bool is_shopper(const std::string& client) const {
    if (client.empty()) return false;
    const std::vector<std::string> keys = shop_client_share_keys(client);
    const auto it = shoppers_.find(keys.front());
    if (it == shoppers_.end() || clock().now() - it->second > kShopShopperKept) return false;
    for (const std::string& key : keys) {
      if (const auto held = held_.find(key); held != held_.end() && held->second >= kShopBrowserPlaces) return false;
    }
    return true;
  }

  // Declared first: the context goes last, taking the connections' pending waits with it.
  asio::io_context io_;
  std::shared_ptr<const ShopContext> ctx_;
  ShopServerOptions options_;
  tcp::acceptor acceptor_;
  std::shared_ptr<ShopLink> link_;
  asio::thread_pool service_calls_;
  std::map<std::uint64_t, std::shared_ptr<ShopConnection>> live_;  // by the order accepted, oldest first
  std::set<std::uint64_t> reading_;   // those of `live_` still reading a request, by the order accepted
  std::set<std::uint64_t> answered_;  // those of `live_` whose answers are out
  std::map<std::uint64_t, ShopConnection*> writing_;  // those of `live_` being written their answers
  TimePoint writers_quiet_until_{};  // when none of them gave way: not looked over again before this
  std::map<std::string, std::size_t> held_;  // places held with requests read, by visitor's key
  std::map<std::uint64_t, std::shared_ptr<ShopConnection>> refusing_;  // told busy, outside the table
  std::map<std::uint64_t, std::shared_ptr<ShopConnection>> lobby_;     // reading heads, outside the table
  std::map<std::string, TimePoint> shoppers_;            // visitors' first keys, when last seen reading to the end
  std::set<std::pair<TimePoint, std::string>> shoppers_by_time_;  // the same, oldest first
  std::uint64_t accepted_ = 0;
  std::size_t running_ = 0;
  std::uint64_t queued_ = 0;  // places handed out in the two queues below, in the order they came
  std::map<std::uint64_t, WaitingAnswer> waiting_;
  std::size_t service_running_ = 0;
  std::map<std::uint64_t, WaitingService> service_waiting_;
  struct Arrival {
    int fd;
  };
  std::deque<Arrival> arrivals_;  // taken from the listener, not yet given a connection, oldest first
  std::size_t arrivals_kept_ = kShopArrivalsKept;
  asio::steady_timer listener_retry_;
  std::array<char, kShopHeadLimit> peek_{};  // a head that has come, looked at where it waits
};

ShopConnection::ShopConnection(ShopServer& server, tcp::socket socket, std::uint64_t number)
    : accepted_at(clock().now()), server_(server), socket_(std::move(socket)), timer_(server.io()), number_(number) {
  asio::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  if (!ec) peer_ = peer.address().to_string();
  had_bytes_ = socket_.available(ec) > 0 && !ec;
  socket_.set_option(asio::socket_base::send_buffer_size(kShopSendBuffer), ec);
  // Writes are tried at once, and wait on the network only when the send buffer is full.
  socket_.non_blocking(true, ec);
  buffer_.reserve(kShopReadSize);
}

void ShopConnection::close() {
  if (closed_) return;
  closed_ = true;
  asio::error_code ignored;
  timer_.cancel();
  socket_.close(ignored);
}

void ShopConnection::fail(const std::string& why) {
  log_warn(kShopLog, "local shop: {}", why);
  close();
  server_.ended(this);
}

// Starts the time limit of the next read or write: when it passes first, the wait is cancelled
// and `timed_out_` set. Gives the wait's number.
std::uint64_t ShopConnection::limit_next_wait() {
  const std::uint64_t wait = ++wait_;
  timed_out_ = false;
  timer_.expires_after(server_.options().read_timeout);
  timer_.async_wait([self = shared_from_this(), wait](const asio::error_code& ec) {
    if (ec || self->wait_ != wait || self->closed_) return;
    self->timed_out_ = true;
    asio::error_code ignored;
    self->socket_.cancel(ignored);
  });
  return wait;
}

// One read of at most 4096 bytes within the time limit; `done(error, bytes)`.
template <class Done>
void ShopConnection::read_chunk(Done done) {
  const std::uint64_t wait = limit_next_wait();
  if (auto* started = server_.options().reads_started) ++*started;
  socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this(), wait, done = std::move(done)](
                                                    const asio::error_code& ec, std::size_t n) mutable {
    if (self->reading_stopped_) return;  // refused meanwhile: the refusal has the connection now
    if (self->wait_ == wait) ++self->wait_;  // the timer no longer stands for this read
    self->timer_.cancel();
    if (self->closed_) return;
    done(ec, n);
  });
}

void ShopConnection::read_head() {
  read_chunk([this](const asio::error_code& ec, std::size_t n) {
    if (timed_out_) return fail("a read of the request waited too long");
    if (ec == asio::error::eof) {
      // The visitor went away before finishing its request: nothing to answer, nothing to say.
      close();
      return server_.ended(this);
    }
    if (ec) return fail(ec.message());
    buffer_.append(chunk_.data(), n);
    HeadReading reading = read_head_so_far(buffer_);
    switch (reading.kind) {
      case HeadReading::Kind::Head:
        head_ = std::move(reading.head);
        buffer_.erase(0, reading.body_from);
        client_ = head_.forwarded_for.empty() ? peer_ : head_.forwarded_for;
        // From the lobby it reads on only once given a place; else it has been told the shop is busy.
        if (in_lobby && !server_.seat(this)) return;
        return read_body();
      case HeadReading::Kind::BodyTooLarge: return fail("request body too large");
      case HeadReading::Kind::HeadTooLarge: return fail("request head too large");
      case HeadReading::Kind::More: break;
    }
    read_head();
  });
}

void ShopConnection::read_body() {
  if (buffer_.size() >= head_.content_length) return request_read();
  read_chunk([this](const asio::error_code& ec, std::size_t n) {
    if (timed_out_) return fail("a read of the request body waited too long");
    // A visitor that stops sending and closes its side is answered with what arrived.
    if (ec == asio::error::eof) {
      closed_sending_early_ = true;
      return request_read();
    }
    if (ec) return fail(ec.message());
    buffer_.append(chunk_.data(), n);
    read_body();
  });
}

void ShopConnection::request_read() {
  request_read_ = true;
  ShopHttpRequest request = std::move(head_.request);
  buffer_.resize(std::min<std::size_t>(buffer_.size(), head_.content_length));
  request.body = std::move(buffer_);
  request.client = client_;
  server_.holds_place(this);
  if (auto* read = server_.options().requests_read) ++*read;
  if (!server_.takes_share(this, request.client)) return refuse();
  server_.answer(shared_from_this(), std::move(request));
}

void ShopConnection::refuse() {
  if (closed_) return;
  told_busy_ = true;
  if (!request_read_) {
    // A read under way is let go (its end is dropped); the drain after the answer reads on.
    request_read_ = true;
    reading_stopped_ = true;
    asio::error_code ignored;
    socket_.cancel(ignored);
  }
  send(shop_busy_answer());
}

bool ShopConnection::has_sent_part_of_request() {
  if (request_read_ || closed_) return false;
  if (had_bytes_ || !buffer_.empty()) return true;
  asio::error_code ec;
  return socket_.available(ec) > 0 && !ec;
}

void ShopConnection::send(ShopAnswerBytes bytes) {
  if (closed_) return;
  if (bytes.empty()) {
    close();
    return server_.ended(this);
  }
  out_ = std::move(bytes);
  sent_ = 0;
  piece_size_ = 0;
  taken_ = left_ = step_ = 0;
  began_ = moved_ = sampled_ = clock().now();
  server_.writes(this);
  write_next();
}

// Asks the system how much of what it accepted it still holds: the rest has left.
void ShopConnection::sample(TimePoint now) {
  sampled_ = now;
  int queued = 0;
  std::uint64_t left = taken_;
  if (::ioctl(socket_.native_handle(), SIOCOUTQ, &queued) == 0 && queued > 0) {
    left -= std::min<std::uint64_t>(left, static_cast<std::uint64_t>(queued));
  }
  if (left > left_) {
    step_ = left - left_;
    left_ = left;
    moved_ = now;
  }
}

// How long a stretch without a byte leaving may last: what the last bytes that left take to read
// at `rate`, within `least` and the longest.
std::chrono::nanoseconds ShopConnection::stall_allowed(std::chrono::nanoseconds least, std::uint64_t rate) const {
  const std::chrono::nanoseconds by_step = std::chrono::milliseconds(step_ * 1000 / rate);
  const std::chrono::nanoseconds longest = std::max<std::chrono::nanoseconds>(least, kShopLongestStall);
  return std::clamp(by_step, least, longest);
}

std::optional<TimePoint> ShopConnection::too_slow_since(TimePoint now) {
  if (now - sampled_ >= kShopSampleEvery) sample(now);
  std::optional<TimePoint> since;
  const auto allowed = stall_allowed(kShopStallTime, kShopLeastRate);
  if (now - moved_ >= allowed) since = moved_ + allowed;
  if (now - began_ >= kShopRateGrace) {
    const auto paced = std::chrono::duration_cast<std::chrono::milliseconds>(now - began_ - kShopRateGrace).count();
    // Too slow since the moment what left fell behind the least rate.
    if (left_ < static_cast<std::uint64_t>(paced) * kShopLeastRate / 1000) {
      const TimePoint behind = began_ + kShopRateGrace + std::chrono::milliseconds(left_ * 1000 / kShopLeastRate);
      since = since ? std::min(*since, behind) : behind;
    }
  }
  return since;
}

// The time limit of a write: it passes once no byte has left the send buffer for the stretch
// allowed (the read limit at least), asked of the system when it comes; until then it is set again
// from the last bytes that left. A visitor reading steadily is never cut by it, however seldom
// the system wakes the writer.
void ShopConnection::limit_write(std::uint64_t wait) {
  timer_.expires_at(moved_ + stall_allowed(server_.options().read_timeout, kShopWriteLeastRate));
  timer_.async_wait([self = shared_from_this(), wait](const asio::error_code& ec) {
    if (ec || self->wait_ != wait || self->closed_) return;
    const TimePoint now = clock().now();
    self->sample(now);
    if (now - self->moved_ < self->stall_allowed(self->server_.options().read_timeout, kShopWriteLeastRate)) {
      return self->limit_write(wait);
    }
    self->timed_out_ = true;
    asio::error_code ignored;
    self->socket_.cancel(ignored);
  });
}

// The body's bytes from `at` that the next write may take: the rest of the version's piece (the
// next piece read once the last is taken), or nothing when a version's piece cannot be read.
std::string_view ShopConnection::body_from(std::size_t at) {
  if (!out_.version || at >= out_.version->size()) return {};
  if (at < piece_at_ || at >= piece_at_ + piece_size_) {
    if (!piece_) piece_ = std::make_unique<char[]>(kShopPiece);
    piece_at_ = at;
    piece_size_ = out_.version->copy(at, std::span<char>(piece_.get(), kShopPiece));
  }
  return std::string_view(piece_.get() + (at - piece_at_), piece_size_ - (at - piece_at_));
}

// The answer's next bytes: the head of its own, then the body; empty when a stored copy cannot
// be read.
std::array<asio::const_buffer, 2> ShopConnection::next_bytes() {
  if (sent_ < out_.own.size()) {
    const std::string_view body = body_from(0);
    return {asio::buffer(out_.own.data() + sent_, out_.own.size() - sent_), asio::buffer(body.data(), body.size())};
  }
  const std::string_view body = body_from(sent_ - out_.own.size());
  return {asio::buffer(body.data(), body.size()), asio::const_buffer()};
}

void ShopConnection::write_next() {
  // As much as the send buffer takes at once, before waiting on the network again: a wait is a
  // turn behind every other connection's, so a large answer sent a piece a turn takes as many
  // turns as it has pieces under a flood. A turn's bytes are bounded, so one fast reader does not
  // hold the others.
  for (std::size_t turn = 0; sent_ < out_.size() && turn < kShopWriteTurn;) {
    const auto rest = next_bytes();
    if (rest[0].size() + rest[1].size() == 0) return fail("the answer's stored copy could not be read");
    asio::error_code ec;
    const std::size_t n = socket_.write_some(rest, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) break;
    if (ec) return fail(ec.message());
    sent_ += n;
    taken_ += n;
    turn += n;
  }
  if (sent_ >= out_.size()) {
    // A visitor whose side closed (or was reset) before the answer's end has not shown that it
    // reads it; the look takes the reset's error, so a later read would see a plain end.
    char next = 0;
    const auto looked = ::recv(socket_.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (looked == 0 || (looked < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed_sending_early_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    server_.gives_way(this);
    out_ = {};
    piece_.reset();
    piece_size_ = 0;
    timer_.expires_after(kShopDrainTime);
    const std::uint64_t wait = ++wait_;
    timer_.async_wait([self = shared_from_this(), wait](const asio::error_code& ec) {
      if (ec || self->wait_ != wait || self->closed_) return;
      self->close();
      self->server_.ended(self.get());
    });
    return drain();
  }
  sample(clock().now());
  const auto rest = next_bytes();
  if (rest[0].size() + rest[1].size() == 0) return fail("the answer's stored copy could not be read");
  const std::uint64_t wait = ++wait_;
  timed_out_ = false;
  limit_write(wait);
  socket_.async_write_some(rest, [self = shared_from_this(), wait](const asio::error_code& ec, std::size_t n) {
                             if (self->wait_ == wait) ++self->wait_;
                             self->timer_.cancel();
                             if (self->closed_) return;
                             if (self->timed_out_) return self->fail("a write of the answer waited too long");
                             if (ec) return self->fail(ec.message());
                             if (n == 0) return self->fail("the visitor took no answer bytes");
                             self->sent_ += n;
                             self->taken_ += n;
                             self->write_next();
                           });
}

void ShopConnection::drain() {
  socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
    if (self->closed_) return;
    self->drained_ += n;
    // It read the answer to its end (a visitor closing with bytes unread resets instead) and only
    // then closed: a shopper's way, not a stranger's that holds a place.
    if (ec == asio::error::eof && !self->told_busy_ && !self->closed_sending_early_) {
      self->server_.proves_shopper(self->client_);
    }
    if (ec || self->drained_ > kShopDrainBytes) {
      if (auto* counted = self->server_.options().answers_closed; counted && ec) ++*counted;
      self->close();
      return self->server_.ended(self.get());
    }
    self->drain();
  });
}

}  // namespace

std::vector<std::string> shop_client_share_keys(const std::string& client) {
  asio::error_code ec;
  const auto address = asio::ip::make_address(client, ec);
  if (ec) return {client};
  if (address.is_v4()) return {address.to_string()};
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return {asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string()};
  std::vector<std::string> keys;
  for (const std::size_t bits : {64, 48}) {
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bits / 8), bytes.end(), 0);
    keys.push_back(asio::ip::address_v6(bytes).to_string() + "/" + std::to_string(bits));
  }
  return keys;
}

ShopServerOptions shop_server_options() {
  ShopServerOptions options;
  if (const auto port = env_number("RADIDEV_LOCAL_SHOP_PORT")) {
    if (*port <= 65535) {
      options.port = static_cast<std::uint16_t>(*port);
    } else {
      log_warn(kShopLog, "local shop: RADIDEV_LOCAL_SHOP_PORT is not a port; using {}", kLocalShopPort);
    }
  }
  if (const auto most = env_number("RADIDEV_LOCAL_SHOP_CONNECTIONS")) {
    if (*most >= 1 && *most <= 65535) {
      options.max_connections = *most;
    } else {
      log_warn(kShopLog, "local shop: RADIDEV_LOCAL_SHOP_CONNECTIONS is not a number from 1 to 65535; using {}",
               options.max_connections);
    }
  }
  options.max_running = std::max(2u, std::thread::hardware_concurrency() / 2);
  return options;
}

void serve_local_shop(AppHandle& handle, std::stop_token stop) {
  ShopServerOptions options = shop_server_options();
  const LocalShopLimits limits = local_shop_limits(local_shop_handle(handle).get());
  options.read_timeout = limits.read_timeout;
  options.service_wait_limit = limits.service_wait_limit;
  serve_local_shop(handle, options, stop);
}

void serve_local_shop(AppHandle& handle, const ShopServerOptions& options, std::stop_token stop) {
  auto shop = local_shop_handle(handle);
  if (!shop) return;
  auto ctx = std::make_shared<const ShopContext>(ShopContext{handle, shop, shop_dist_dir()});
  ShopServer server(ctx, options);
  auto port = server.listen();
  if (!port) {
    log_warn(kShopLog, "local shop: could not listen on {}: {}", options.port, port.error());
    return;
  }
  shop->port = *port;
  shop->serving.set(true);
  log_info(kShopLog, "local shop: http://127.0.0.1:{}", *port);
  server.run(stop);
}

}  // namespace pos
