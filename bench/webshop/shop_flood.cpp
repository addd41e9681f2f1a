// The shop served from this computer under a flood of strangers, as the program serves it: the
// headless program (its shell on standard input and output, its shop's listener on a port of
// 127.0.0.1) on a store of 3,000 products with a 2 MB file in its shop folder and a 4 MB picture
// in its uploads, beside
//  - SHOP_FLOOD_CONNECTIONS (10,000) hostile connections kept at that number, from 1,000 visitors
//    named both ways: 500 by their source address (127.1.0.1-127.1.1.250) and 500 by the tunnel's
//    CF-Connecting-IP line (250 IPv4 names, 250 IPv6 names of /48s of their own) over four
//    addresses standing for the tunnel (127.2.0.1-4). Of them 256 read a 4 MB picture of the shop
//    and never read any of it (from 32 addresses, 127.3.0.1-32); the rest are idle ones, heads and
//    bodies trickled a byte a second, half-open ones (the request sent and the sending side closed,
//    the answer never read), pipelined requests, and slow readers of the 2 MB file (3 in 20) and of
//    the catalogue (1 in 20) taking a byte a second of their answers through a small receive
//    buffer; each one the server closes is opened again. They run in processes of at most 10,000
//    connections each, so no process needs more open files than the system lets it have;
//  - 20 real shoppers, each from an address of its own (127.0.1.x), browsing (the start page, the
//    catalogue, a file, a product) and now and then ordering, a request every 300 ms or so;
//  - a shopper on a slow line (127.0.1.5) reading the 2 MB file at 20,000 bytes a second;
//  - the till selling a five-line sale a second through the headless shell.
// The till first sells SHOP_FLOOD_ALONE (20) sales alone, then the flood runs SHOP_FLOOD_SECONDS
// (60), and on until the slow-line shopper has its file (about 105 s). Prints the shoppers' requests, those
// unanswered (reset, or closed without a whole answer) and those told the shop is busy, their
// median / 99th percentile / longest time, what the slow-line shopper got, the program's largest
// resident memory and open files, and the till's sale alone and in the flood (median, longest).
// The shoppers' times are printed by page too, and their time to the answer's first byte, so a
// slow tail shows whether it is spent before the answer begins or in sending it. Each process
// raises its own open-file limit to what the system allows. SHOP_FLOOD_PROGRAM_CPUS (a list such
// as "0-2") keeps the program on those cores, the flood and the shoppers off them where the
// machine has others.
//
//   shop_flood PROGRAM
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "bench/bench_launch.hpp"
#include "bench/bench_store_dirs.hpp"
#include "bench/sales/bench_till.hpp"
#include "core/store/meta.hpp"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The cores of a list such as "0-2,5"; empty when not set.
std::vector<int> env_cpus(const char* name) {
  std::vector<int> cpus;
  const char* v = std::getenv(name);
  for (std::string_view rest = v ? v : ""; !rest.empty();) {
    const auto comma = rest.find(',');
    const std::string_view part = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto dash = part.find('-');
    const int from = std::atoi(std::string(part.substr(0, dash)).c_str());
    const int to = dash == std::string_view::npos ? from : std::atoi(std::string(part.substr(dash + 1)).c_str());
    for (int c = from; c <= to; ++c) cpus.push_back(c);
  }
  return cpus;
}

// Keeps this process (and the threads and processes it starts after) off `cpus` where the machine
// has others.
void stay_off(const std::vector<int>& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return;
  for (const int c : cpus) CPU_CLR(c, &set);
  if (CPU_COUNT(&set) > 0) sched_setaffinity(0, sizeof set, &set);
}

std::string loadavg() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// A connection to the shop from `from`, not blocking when `nonblocking`; -1 when it fails.
int shop_connect(std::uint16_t port, const char* from, bool nonblocking, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &own.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

constexpr std::string_view kCatalog = "/functions/v1/retail-storefront-api/shop/web/catalog";

// The program, started headless on the bench's folders; killed at the end (a quit makes a backup).
class Program {
 public:
  Program(const std::string& program, const fs::path& data, const fs::path& resources, std::uint16_t port,
          const std::vector<int>& cpus) {
    const auto launched = pos::bench::launch_program(program, data,
                                                {{"RADIDEV_HEADLESS", "1"},
                                                 {"RADIDEV_RESOURCE_DIR", resources.string()},
                                                 {"RADIDEV_LOCAL_SHOP_PORT", std::to_string(port)},
                                                 {"RADIDEV_ANSWER_PARTS", "0"}},
                                                cpus);
    pid_ = launched.pid;
    to_ = launched.to;
    from_ = launched.from;
  }
  ~Program() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

  // Sends the call and waits for its answer; the answer line.
  std::string ask(const std::string& cmd, const nlohmann::json& args) {
    const int id = ++id_;
    const std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(3);
    const std::string mark = fmt::format(R"({{"id":{},)", id);
    for (;;) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        std::string got = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (got.starts_with(mark)) return got;
      }
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) {
        std::fprintf(stderr, "the program ended (see program.log)\n");
        std::exit(4);
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  int id_ = 0;
  std::string buffer_;
};

// The program's resident memory's high-water mark (kB) and its open files now.
long peak_rss_kb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}
long open_files(pid_t pid) {
  std::error_code ec;
  long n = 0;
  for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

struct Spread {
  std::vector<double> took;
  void print(const char* what) {
    std::sort(took.begin(), took.end());
    if (took.empty()) return (void)std::printf("%s: none\n", what);
    std::printf("%s: median %.2f ms, 99th percentile %.2f ms, longest %.2f ms (%zu)\n", what, took[took.size() / 2],
                took[std::min(took.size() - 1, took.size() * 99 / 100)], took.back(), took.size());
  }
};

constexpr int kPictureReaders = 256;
constexpr int kVisitors = 1000;
constexpr int kFloodPerProcess = 10000;

// The hostile connections numbered `first` on, all on one thread: kept at their number, poked once
// a second, until `stop` says so.
class Flood {
 public:
  Flood(std::uint16_t port, int first, int count) : port_(port), first_(first), count_(count) {}
  template <class Stop>
  void run(Stop stop) {
    conns_.resize(static_cast<std::size_t>(count_));
    for (std::size_t i = 0; i < conns_.size(); ++i) {
      const int g = first_ + static_cast<int>(i);
      conns_[i].kind = kind_of(g);
      conns_[i].from = from_of(g);
      conns_[i].request = request_of(conns_[i].kind, named_of(g));
    }
    auto next_tick = Steady::now();
    while (!stop()) {
      int opened = 0;
      for (std::size_t i = 0; i < conns_.size(); ++i) {
        Conn& c = conns_[i];
        if (c.fd < 0) {
          if (opened >= 2000) continue;  // at most this many new ones a second
          open(c);
          ++opened;
          continue;
        }
        poke(c);
      }
      next_tick += std::chrono::seconds(1);
      std::this_thread::sleep_until(next_tick);
    }
    for (Conn& c : conns_) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }
  long reopened() const { return reopened_; }

 private:
  enum class Kind { idle, head_trickle, body_trickle, half_open, pipelined, slow_file, slow_catalog, picture };
  struct Conn {
    int fd = -1;
    Kind kind = Kind::idle;
    std::string from;
    std::string request;
    std::size_t at = 0;  // bytes of its request sent
    bool ever = false;
  };
  // The picture readers first, from 32 addresses; the others by their visitor: half by source
  // address, half named by the tunnel's line from the tunnel's addresses.
  static std::string from_of(int g) {
    if (g < kPictureReaders) return fmt::format("127.3.0.{}", g % 32 + 1);
    const int v = g % kVisitors;
    if (v < kVisitors / 2) return fmt::format("127.1.{}.{}", v / 250, v % 250 + 1);
    return fmt::format("127.2.0.{}", v % 4 + 1);
  }
  static std::string named_of(int g) {
    if (g < kPictureReaders) return "";
    const int v = g % kVisitors;
    if (v < kVisitors / 2) return "";
    const int w = v - kVisitors / 2;
    if (w < 250) return fmt::format("CF-Connecting-IP: 198.51.100.{}\r\n", w + 1);
    return fmt::format("CF-Connecting-IP: 2001:db8:{:x}::1\r\n", w - 250 + 1);
  }
  static Kind kind_of(int i) {
    if (i < kPictureReaders) return Kind::picture;
    // Of every 20: 3 slow readers of the file, 1 of the catalogue, the rest spread over the others.
    switch (i % 20) {
      case 0: case 5: case 10: return Kind::slow_file;
      case 15: return Kind::slow_catalog;
      case 1: case 6: case 11: case 16: return Kind::idle;
      case 2: case 7: case 12: case 17: return Kind::head_trickle;
      case 3: case 8: case 13: return Kind::body_trickle;
      case 4: case 14: return Kind::half_open;
      default: return Kind::pipelined;
    }
  }
  static std::string request_of(Kind k, const std::string& named) {
    switch (k) {
      case Kind::picture: return "GET /media?u=local%2Fpicture.png HTTP/1.1\r\nHost: shop\r\n" + named + "\r\n";
      case Kind::slow_file: return "GET /assets/big.js HTTP/1.1\r\nHost: shop\r\n" + named + "\r\n";
      case Kind::slow_catalog: return "GET " + std::string(kCatalog) + " HTTP/1.1\r\nHost: shop\r\n" + named + "\r\n";
      case Kind::head_trickle:
        return "GET /assets/big.js HTTP/1.1\r\nHost: shop\r\n" + named + "X-Pad: " + std::string(4000, 'a');
      case Kind::body_trickle:
        return "POST /functions/v1/retail-storefront-api HTTP/1.1\r\nContent-Type: application/json\r\n" + named +
               "Content-Length: 200000\r\n\r\n{" + std::string(4000, ' ');
      case Kind::half_open: return "GET /assets/big.js HTTP/1.1\r\n" + named + "\r\n";
      case Kind::pipelined: {
        std::string many;
        for (int n = 0; n < 8; ++n) many += "GET /assets/big.js HTTP/1.1\r\nHost: shop\r\n" + named + "\r\n";
        return many;
      }
      case Kind::idle: return "";
    }
    return "";
  }
  void open(Conn& c) {
    const bool reads_slowly = c.kind == Kind::slow_file || c.kind == Kind::slow_catalog;
    c.fd = shop_connect(port_, c.from.c_str(), true, reads_slowly ? 4096 : 0);
    c.at = 0;
    if (c.ever) ++reopened_;
    c.ever = true;
  }
  void drop(Conn& c) {
    ::close(c.fd);
    c.fd = -1;
  }
  void poke(Conn& c) {
    const std::string& request = c.request;
    const bool trickles = c.kind == Kind::head_trickle || c.kind == Kind::body_trickle;
    if (c.at < request.size()) {
      // The tricklers send their start at once, then a byte a second; the others all of it.
      const std::size_t want = trickles && c.at > 0 ? 1 : request.size() - c.at;
      const auto n = ::send(c.fd, request.data() + c.at, want, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) c.at += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) return drop(c);
      if (c.kind == Kind::half_open && c.at == request.size()) ::shutdown(c.fd, SHUT_WR);
      if (trickles && c.at == request.size()) c.at = request.size() - 1;  // never quite done
    } else if (trickles) {
      const auto n = ::send(c.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return drop(c);
    }
    // A byte a second of the answer for the slow readers; the others read nothing.
    if (c.kind == Kind::slow_file || c.kind == Kind::slow_catalog) {
      char one[1];
      const auto got = ::recv(c.fd, one, 1, MSG_DONTWAIT);
      if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return drop(c);
    }
    // One the server has closed (or finished with) is opened again.
    pollfd p{c.fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) drop(c);
  }

  std::uint16_t port_;
  int first_;
  int count_;
  std::vector<Conn> conns_;
  long reopened_ = 0;
};

// One request of a real shopper: the whole answer read; its status, or empty when none came, and
// the time from the connect to the answer's first byte.
struct Asked {
  std::string status;
  double first_byte_ms = 0;
};
Asked shopper_request(std::uint16_t port, const char* from, const std::string& request) {
  Asked out;
  const auto t0 = Steady::now();
  const int fd = shop_connect(port, from, false);
  if (fd < 0) return out;
  std::string got;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) break;
      const auto n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      if (got.empty()) out.first_byte_ms = ms_since(t0);
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto head_end = got.find("\r\n\r\n");
  if (!got.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return out;
  const auto length_at = got.find("Content-Length: ");
  if (length_at == std::string::npos || length_at > head_end) return out;
  const std::size_t length = std::strtoull(got.c_str() + length_at + 16, nullptr, 10);
  if (got.size() - head_end - 4 < length) return out;  // cut short
  out.status = got.substr(9, got.find("\r\n") - 9);
  return out;
}

// A shopper on a slow line: asks for `target` and reads it at `per_second` bytes a second, as a
// phone on a poor line does. How many bytes came, and whether they are the whole answer.
struct SlowLine {
  std::size_t got = 0;
  bool whole = false;
  double took_s = 0;
};
SlowLine slow_line_shopper(std::uint16_t port, const char* from, const std::string& target, std::size_t per_second) {
  SlowLine out;
  const auto t0 = Steady::now();
  const int fd = shop_connect(port, from, false);
  if (fd < 0) return out;
  const std::string request = "GET " + target + " HTTP/1.1\r\n\r\n";
  std::string got;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    for (;;) {
      const double elapsed = std::chrono::duration<double>(Steady::now() - t0).count();
      const auto allowed = static_cast<std::size_t>(elapsed * static_cast<double>(per_second));
      if (got.size() >= allowed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) break;
      const auto n = ::recv(fd, chunk, std::min(sizeof chunk, allowed - got.size()), 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  out.got = got.size();
  out.took_s = std::chrono::duration<double>(Steady::now() - t0).count();
  const auto head_end = got.find("\r\n\r\n");
  const auto length_at = got.find("Content-Length: ");
  if (got.starts_with("HTTP/1.1 200") && head_end != std::string::npos && length_at < head_end) {
    out.whole = got.size() - head_end - 4 == std::strtoull(got.c_str() + length_at + 16, nullptr, 10);
  }
  return out;
}

// Raises this process's open-file limit to what the system allows; the limit now.
long raise_open_files() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  getrlimit(RLIMIT_NOFILE, &files);
  return static_cast<long>(files.rlim_cur);
}

// A process of the flood: `shop_flood --flood PORT FIRST COUNT` floods until its standard input
// ends, then prints how many connections it opened again.
int flood_process(std::uint16_t port, int first, int count) {
  raise_open_files();
  Flood flood(port, first, count);
  flood.run([] {
    pollfd p{0, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;  // the input ended (or something came): stop
  });
  std::printf("%ld\n", flood.reopened());
  return 0;
}

// The flood's processes, started as this program again; stopped together.
class FloodProcesses {
 public:
  FloodProcesses(std::uint16_t port, int count) {
    for (int first = 0; first < count; first += kFloodPerProcess) {
      int in[2], out[2];
      if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(2);
      const std::string args[] = {std::to_string(port), std::to_string(first),
                                  std::to_string(std::min(kFloodPerProcess, count - first))};
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        for (int fd = 3; fd < 65536; ++fd) ::close(fd);
        ::execl("/proc/self/exe", "shop_flood", "--flood", args[0].c_str(), args[1].c_str(), args[2].c_str(),
                static_cast<char*>(nullptr));
        _exit(127);
      }
      ::close(in[0]);
      ::close(out[1]);
      children_.push_back({pid, in[1], out[0]});
    }
  }
  std::size_t size() const { return children_.size(); }
  // Stops them all; the connections they opened again, in all.
  long stop() {
    for (auto& c : children_) ::close(c.to);
    long reopened = 0;
    for (auto& c : children_) {
      char text[64] = {};
      const auto n = ::read(c.from, text, sizeof text - 1);
      if (n > 0) reopened += std::atol(text);
      ::close(c.from);
      ::waitpid(c.pid, nullptr, 0);
    }
    children_.clear();
    return reopened;
  }
  ~FloodProcesses() {
    for (auto& c : children_) {
      ::kill(c.pid, SIGKILL);
      ::waitpid(c.pid, nullptr, 0);
    }
  }

 private:
  struct Child {
    pid_t pid;
    int to;
    int from;
  };
  std::vector<Child> children_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--flood") {
    return flood_process(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (argc != 2) {
    std::fprintf(stderr, "shop_flood PROGRAM\n");
    return 1;
  }
  const long open_limit = raise_open_files();
  const int flood_count = env_int("SHOP_FLOOD_CONNECTIONS", 10000);
  const int seconds = env_int("SHOP_FLOOD_SECONDS", 60);
  const int alone = env_int("SHOP_FLOOD_ALONE", 20);
  constexpr int kShoppers = 20;
  constexpr int kProducts = 3000;
  constexpr std::size_t kSlowLineRate = 20000;
  if (open_limit < std::min(flood_count, kFloodPerProcess) + 200) {
    std::fprintf(stderr, "open-file limit %ld is under %d connections a process\n", open_limit,
                 std::min(flood_count, kFloodPerProcess));
    return 1;
  }

  const fs::path data = pos::bench::bench_store_dir("shop-flood");
  const fs::path resources = pos::bench::bench_store_dir("shop-flood-pages");
  fs::create_directories(resources / "shop-dist" / "assets");
  std::ofstream(resources / "shop-dist" / "index.html") << "<html><head><title>Shop</title></head><body></body></html>";
  std::ofstream(resources / "shop-dist" / "assets" / "big.js", std::ios::binary) << std::string(2 << 20, 'x');
  std::ofstream(resources / "shop-dist" / "assets" / "a.js", std::ios::binary) << std::string(20000, 'y');
  {
    // A 4 MB picture of the shop's uploads.
    fs::create_directories(data / "uploads");
    std::string picture = "\x89PNG\r\n\x1a\n";
    picture.resize(4 << 20, 'p');
    std::ofstream(data / "uploads" / "picture.png", std::ios::binary) << picture;
  }
  {
    pos::bench::BenchTill till("shop-flood");
    till.add_products(kProducts);
    auto g = pos::lock_db(*till.app->store);
    pos::bench::bench_must(pos::meta_set(*g, "business_id", "b1"));
    // Each product with the texts and pictures a shop page carries, so the catalogue is its
    // size in a real shop.
    pos::bench::bench_must(g->execute(
        "UPDATE cloud_products SET data = json_set(data, '$.slug', 'product-' || substr(id, 2), '$.description', "
        "'A product of the shop, with a description as long as a shop gives one: ' || hex(randomblob(300)), "
        "'$.image', 'uploads/' || id || '.jpg', '$.images', json_array('uploads/' || id || '-1.jpg'), "
        "'$.sku', 'SKU-' || id)"));
  }

  // A port free now, below the range the system hands out to the flood's own connections.
  const std::uint16_t port = [] {
    for (std::uint16_t p = static_cast<std::uint16_t>(20000 + getpid() % 10000);; p = p + 1 < 32000 ? p + 1 : 20000) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(p);
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
      ::close(fd);
      if (free) return p;
    }
  }();
  const std::vector<int> program_cpus = env_cpus("SHOP_FLOOD_PROGRAM_CPUS");
  Program program(argv[1], data, resources, port, program_cpus);
  stay_off(program_cpus);
  (void)program.ask("app_info", nlohmann::json::object());
  // The listener comes up beside the first answer.
  for (int i = 0; i < 500 && shopper_request(port, "127.0.1.1", "GET / HTTP/1.1\r\n\r\n").status.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (shopper_request(port, "127.0.1.1", "GET / HTTP/1.1\r\n\r\n").status.empty()) {
    std::ifstream log(data / "program.log");
    std::fprintf(stderr, "the shop did not answer on port %d; the program's log:\n", port);
    for (std::string line; std::getline(log, line);) std::fprintf(stderr, "%s\n", line.c_str());
    return 6;
  }
  const std::string catalog_bytes = [&] {
    const int fd = shop_connect(port, "127.0.1.1", false);
    const std::string r = "GET " + std::string(kCatalog) + " HTTP/1.1\r\n\r\n";
    (void)::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
    std::string got;
    char chunk[65536];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
  }();
  std::printf("load at start %s; the catalogue's answer %.2f MB; program %d\n", loadavg().c_str(),
              static_cast<double>(catalog_bytes.size()) / 1e6, static_cast<int>(program.pid()));

  // The till alone: a sale a second.
  int sale = 0;
  auto sell = [&](Spread& into) {
    const auto t0 = Steady::now();
    const std::string line = program.ask("commit_sale", {{"input", pos::bench::five_line_sale(++sale, kProducts)}});
    into.took.push_back(ms_since(t0));
    if (line.find(R"("ok":true)") == std::string::npos) {
      std::fprintf(stderr, "commit_sale refused: %s\n", line.substr(0, 300).c_str());
      std::exit(5);
    }
  };
  Spread till_alone;
  for (int i = 0; i < alone; ++i) {
    const auto next = Steady::now() + std::chrono::seconds(1);
    sell(till_alone);
    std::this_thread::sleep_until(next);
  }
  const long rss_before = peak_rss_kb(program.pid());

  std::atomic<bool> stop{false};
  FloodProcesses flood(port, flood_count);
  std::printf("flood: %d connections in %zu processes, from %d visitors (half by source address, half named by "
              "CF-Connecting-IP), %d of them reading a 4 MB picture and none of it; open-file limit %ld a process\n",
              flood_count, flood.size(), kVisitors, kPictureReaders, open_limit);
  std::atomic<long> max_files{0};
  std::jthread watching([&] {
    while (!stop.load()) {
      const long n = open_files(program.pid());
      if (n > max_files.load()) max_files = n;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // The flood builds up before the shoppers come.
  std::this_thread::sleep_for(std::chrono::seconds(std::min(10, seconds / 3)));
  std::mutex mutex;
  Spread shoppers;
  Spread first_bytes;  // of the answers that came
  constexpr const char* kPageNames[] = {"the start page", "the catalogue", "a file", "a product", "an order"};
  Spread by_page[5];
  Spread first_byte_by_page[5];
  long asked = 0, unanswered = 0, busy = 0;
  std::map<std::string, long> statuses;
  const auto until = Steady::now() + std::chrono::seconds(seconds);
  std::atomic<bool> slow_done{false};
  SlowLine slow;
  std::jthread slow_line([&] {
    slow = slow_line_shopper(port, "127.0.1.5", "/assets/big.js", kSlowLineRate);
    slow_done = true;
  });
  // The shoppers and the till go on until the time is up and the slow-line shopper has its file.
  auto shopping_on = [&] { return Steady::now() < until || !slow_done.load(); };
  {
    std::vector<std::jthread> shopping;
    for (int s = 0; s < kShoppers; ++s) {
      shopping.emplace_back([&, s] {
        const std::string from = fmt::format("127.0.1.{}", s + 10);
        const std::string order_body = nlohmann::json{
            {"action", "create-order"},
            {"payload",
             {{"customer_name", "Shopper"},
              {"customer_phone", "+960 7654321"},
              {"items", nlohmann::json::array({{{"productId", fmt::format("p{}", s)}, {"quantity", 1}}})}}}}.dump();
        const std::string pages[] = {
            "GET / HTTP/1.1\r\n\r\n",
            "GET " + std::string(kCatalog) + " HTTP/1.1\r\n\r\n",
            "GET /assets/a.js HTTP/1.1\r\n\r\n",
            fmt::format("GET /functions/v1/retail-storefront-api/shop/web/product/product-{} HTTP/1.1\r\n\r\n", s),
            "POST /functions/v1/retail-storefront-api HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(order_body.size()) + "\r\n\r\n" + order_body,
        };
        for (int r = 0; shopping_on(); ++r) {
          // Browsing mostly; every tenth request an order.
          const int page = r % 10 == 9 ? 4 : r % 4;
          const auto t0 = Steady::now();
          const Asked got = shopper_request(port, from.c_str(), pages[page]);
          const double took = ms_since(t0);
          const std::string& status = got.status;
          {
            std::lock_guard lock(mutex);
            ++asked;
            if (status.empty()) ++unanswered;
            if (status.starts_with("503")) ++busy;
            ++statuses[status.empty() ? "none" : status];
            shoppers.took.push_back(took);
            if (!status.empty()) first_bytes.took.push_back(got.first_byte_ms);
            if (status.starts_with("2")) {
              by_page[page].took.push_back(took);
              first_byte_by_page[page].took.push_back(got.first_byte_ms);
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
      });
    }
    Spread till_flood;
    while (shopping_on()) {
      const auto next = Steady::now() + std::chrono::seconds(1);
      sell(till_flood);
      std::this_thread::sleep_until(next);
    }
    shopping.clear();
    slow_line.join();
    std::printf("real shoppers: %ld of %ld requests unanswered, %ld told the shop is busy\n", unanswered, asked, busy);
    std::printf("the slow-line shopper at %zu bytes a second: %zu bytes of the 2 MB file's answer, %s, in %.1f s\n",
                kSlowLineRate, slow.got, slow.whole ? "whole" : "cut short", slow.took_s);
    for (const auto& [status, n] : statuses) std::printf("  %s: %ld\n", status.c_str(), n);
    shoppers.print("real shoppers' requests");
    first_bytes.print("  from the connect to the answer's first byte");
    for (int page = 0; page < 5; ++page) {
      by_page[page].print(fmt::format("  {} answered", kPageNames[page]).c_str());
      first_byte_by_page[page].print("    its first byte");
    }
    till_alone.print("the till's sale alone");
    till_flood.print("the till's sale in the flood");
    if (!till_alone.took.empty() && !till_flood.took.empty()) {
      std::printf("the till's sale in the flood: median %.2f times alone\n",
                  till_flood.took[till_flood.took.size() / 2] / till_alone.took[till_alone.took.size() / 2]);
    }
  }
  std::printf("the program's largest resident memory: %.1f MB before the flood, %.1f MB in all; open files at most %ld\n",
              static_cast<double>(rss_before) / 1024, static_cast<double>(peak_rss_kb(program.pid())) / 1024,
              max_files.load());
  stop = true;
  watching.join();
  const long reopened = flood.stop();
  std::printf("flood connections the server closed and that were opened again: %ld; load at end %s\n", reopened,
              loadavg().c_str());
  return 0;
}
