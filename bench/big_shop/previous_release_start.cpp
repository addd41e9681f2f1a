// The first start after an upgrade, program against program: a store in the previous release's
// form (tests/support/previous_release_store.hpp), copied afresh for each start, opened by each
// given program in turn as the shop starts it (its headless shell), the time to its first answer
// (`app_info`: the store opened, the start's check, the answer) taken from the moment it was
// started. With PREVIOUS_START_SUMMARY=seconds, a year's `sales_summary` is then asked every 10 s
// from 30 s (PREVIOUS_START_SUMMARY_FROM) after the first answer until that long after it, each answer's time printed with a
// digest of its bytes (the same digest throughout: the same answer while the background work
// runs as after it). With PREVIOUS_START_WHOLE=1 the program is then left to run until its log says
// the background work is done (every document index made, every kept figure whole), and the time
// from the first answer to that is printed with each index's and figure's own from the log. Prints
// one line per figure (milliseconds); the program is killed after its last answer or the end of
// its background work (a quit would make its backup first). The previous release has no background
// work: name today's programs alone with PREVIOUS_START_WHOLE.
//
// With PREVIOUS_START_TILL=seconds, the till's calls follow on each start (`TillPhases`): sales
// every 20 ms until the background work is done (or that long after the first answer), then
// PREVIOUS_START_ALONE (300) sales alone, the sales page by total (PREVIOUS_START_PAGE_CALLS
// calls of each, 10), sales beside a year's `sales_report`, and `change_owner` taxing every
// product; each program meets the same calls on its own copy of the same store. With
// PREVIOUS_START_IN_TURN=blocks the programs are alive at once and the sales alone go in that many
// blocks, the programs taking turns (`till_in_turn`): the five-line sale, then a one-line and a
// ten-line sale, each in blocks of its own. PREVIOUS_START_BURSTS=BURST:PAUSE_MS sells
// beside the background work as a shop does, BURST sales then a pause of none (the store's quiet
// seconds, which work left for an idle till waits for); the sales beside the work are printed also
// by the phase of the work each met, and in bursts by their place in the burst. PREVIOUS_START_READERS=N adds N readers asking a year's
// `sales_summary` back to back meanwhile.
//
//   previous_release_start SHOP STORE_DIR NAME=PROGRAM...   (no program: the store made alone)
//
// SHOP is `till:N` (N one-line till sales), `movements:N` (N sales each with its stock movement,
// N products), `shop:N` (N sales the previous release's own program sold over 100,000 products,
// made into STORE_DIR by previous_shop before; N a multiple of 100,000 above it: that year of
// 100,000 sales, in the folder beside named for them or PREVIOUS_START_YEAR_FROM, written again a
// year back per copy, bench/big_shop/scaled_shop.hpp) or `copy:DIR` (the store of DIR, e.g. a
// complete big shop, in the previous form).
// STORE_DIR keeps the store made (its "complete" mark says it is whole) between runs; each start
// opens a copy of it in STORE_DIR-run (the last one is left there, its program's log in
// program.log; PREVIOUS_START_BACKED_UP=1: with the day's backup marked as made). PREVIOUS_START_ROUNDS (default 3) starts of each program,
// the programs in turn.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <sqlite3.h>

#include "bench/bench_spread.hpp"
#include "bench/bench_launch.hpp"
#include "bench/bench_store_dirs.hpp"
#include "bench/big_shop/scaled_shop.hpp"
#include "bench/big_shop/upgrade_read_cases.hpp"
#include "core/store/document_indexes.hpp"
#include "tests/support/previous_release_store.hpp"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// The size of the parts a program sends a long answer in (PREVIOUS_START_ANSWER_PARTS, default 1 MB;
// 0: whole), so a short answer never waits for the rest of a long one.
std::size_t answer_part_bytes() {
  const char* v = std::getenv("PREVIOUS_START_ANSWER_PARTS");
  return v && *v ? static_cast<std::size_t>(std::strtoull(v, nullptr, 10)) : std::size_t{1} << 20;
}

// One program started on a data folder, its standard input and output joined to this one.
class Started {
 public:
  Started(const std::string& program, const fs::path& data) {
    began_ = Steady::now();
    // Long answers in parts (a program that does not know them sends them whole).
    const auto launched =
        pos::bench::launch_program(program, data, {{"RADIDEV_ANSWER_PARTS", std::to_string(answer_part_bytes())}});
    pid_ = launched.pid;
    to_ = launched.to;
    from_ = launched.from;
  }
  ~Started() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(to_);
    close(from_);
  }
  Steady::time_point began() const { return began_; }

  // Holds the program still (and lets it go on): the programs alive beside the one measured take
  // no processor or disk from it, whatever their own background work would do meanwhile.
  void pause() const { kill(pid_, SIGSTOP); }
  void resume() const { kill(pid_, SIGCONT); }

  // Sends a call without waiting for its answer. A program that has ended is named with how it
  // ended (the write's broken pipe alone said nothing of which one, nor why).
  void send(int id, const std::string& cmd, const std::string& args) {
    const std::string line = fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args) + "\n";
    if (write(to_, line.data(), line.size()) == static_cast<ssize_t>(line.size())) return;
    const int write_error = errno;
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    std::fprintf(stderr, "the program (pid %d) took no more calls at %s: %s; %s\n", static_cast<int>(pid_),
                 cmd.c_str(), std::strerror(write_error),
                 ended != pid_           ? "it is still running"
                 : WIFSIGNALED(status) ? fmt::format("it was ended by signal {}", WTERMSIG(status)).c_str()
                                       : fmt::format("it exited with status {}", WEXITSTATUS(status)).c_str());
    std::exit(3);
  }

  // The next answer line, whichever call it answers: the time it came, its call's id and the line.
  // Lines that answer no call (the shell's events) are passed over.
  struct Answer {
    Steady::time_point came;
    int id = 0;
    std::string line;
    // When the line's first bytes came: a long answer's writing took from there to `came`.
    Steady::time_point began;
  };
  Answer next_answer() { return *next_answer_until(std::nullopt); }

  // The same, or none if `deadline` comes first: what comes meanwhile is read as it comes, as a
  // driver that never stops reading takes it (a long answer's parts are not held up in the pipe).
  std::optional<Answer> next_answer_until(std::optional<Steady::time_point> deadline) {
    for (;;) {
      // Searched from where the last search stopped: a year's report is one line of hundreds of MB.
      auto nl = buffer_.find('\n', scanned_);
      while (nl != std::string::npos) {
        std::string got = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        static constexpr std::string_view kMark = R"({"id":)";
        const auto began = std::exchange(line_began_, Steady::now());
        if (piece_for_ != 0) {
          // A part's piece of its answer's value, the line after the part's own.
          parts_[piece_for_].text += got;
          piece_for_ = 0;
        } else if (got.starts_with(kMark)) {
          const int id = std::atoi(got.c_str() + kMark.size());
          const std::string id_text = got.substr(kMark.size(), got.find(',') - kMark.size());
          if (got.starts_with(fmt::format(R"({{"id":{},"part":)", id_text))) {
            piece_for_ = id;
            if (!parts_.contains(id)) {
              // The whole answer's line is made as its pieces come, so none of hundreds of MB is
              // copied again once the last one has come (the sales' answers behind it wait for that).
              parts_[id] = Parts{fmt::format(R"({{"id":{},"ok":true,"value":)", id_text), began};
              // Room for all of it at once: growing it as it came copied it again and again.
              const auto of = got.find(R"("of":)");
              if (of != std::string::npos) {
                parts_[id].text.reserve(std::strtoull(got.c_str() + of + 5, nullptr, 10) * answer_part_bytes() + 64);
              }
            }
          } else if (got.starts_with(fmt::format(R"({{"id":{},"ok":true,"parts":)", id_text))) {
            // The answer as one line, as a program that sends it whole writes it.
            auto whole = parts_.extract(id);
            const auto came = Steady::now();
            whole.mapped().text += '}';
            return Answer{came, id, std::move(whole.mapped().text), whole.mapped().began};
          } else {
            return Answer{Steady::now(), id, std::move(got), began};
          }
        }
        nl = buffer_.find('\n');
      }
      scanned_ = buffer_.size();
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Steady::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd in{from_, POLLIN, 0};
        if (poll(&in, 1, static_cast<int>(left)) == 0) return std::nullopt;
      }
      char chunk[1 << 20];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) {
        std::fprintf(stderr, "the program ended before it answered\n");
        std::exit(4);
      }
      if (buffer_.empty()) line_began_ = Steady::now();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends a call and waits for its answer line; the time it came and the line.
  std::pair<Steady::time_point, std::string> ask(int id, const std::string& cmd, const std::string& args) {
    send(id, cmd, args);
    for (;;) {
      Answer a = next_answer();
      if (a.id == id) return {a.came, std::move(a.line)};
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buffer_;
  std::size_t scanned_ = 0;
  // Answers coming in parts: each one's value so far and when its first part came.
  struct Parts {
    std::string text;
    Steady::time_point began;
  };
  std::map<int, Parts> parts_;
  int piece_for_ = 0;
  Steady::time_point began_;
  Steady::time_point line_began_;
};

// What the program's log says once its background work is done.
constexpr std::string_view kAllWhole = "kept figures: all whole after ";

// Waits until the program's log says its background work is done, then prints the time since
// `answered` and each index's and kept figure's own time the log gives.
void wait_for_whole(const std::string& name, int round, const fs::path& log, Steady::time_point answered) {
  for (;;) {
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> parts;
    bool done = false;
    while (std::getline(in, line)) {
      const auto at = line.find("kept_builds: ");
      if (at == std::string::npos) continue;
      const std::string said = line.substr(at + 13);
      if (said.find("made in the background in ") != std::string::npos || said.find(": whole, rows") != std::string::npos) {
        parts.push_back(said);
      }
      if (said.starts_with(kAllWhole)) done = true;
    }
    if (done) {
      std::printf("%s round %d: background work done %.1f s after the first answer\n", name.c_str(), round,
                  ms_between(answered, Steady::now()) / 1000);
      for (const std::string& part : parts) std::printf("%s round %d:   %s\n", name.c_str(), round, part.c_str());
      std::fflush(stdout);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// The sales of the year the previous release's program sells for a `shop:N` (previous_shop).
constexpr long long kSoldYear = 100'000;

void make_store(const std::string& shop, const fs::path& dir) {
  if (fs::exists(dir / "complete")) return;
  const auto t0 = Steady::now();
  const auto colon = shop.find(':');
  const std::string kind = shop.substr(0, colon), what = colon == std::string::npos ? "" : shop.substr(colon + 1);
  using namespace pos::previous_release;
  if (kind == "copy") {
    pos::bench::bench_must(make_previous_copy(fs::path(what) / pos::kStoreFileName, dir));
  } else if (kind == "till" || kind == "movements") {
    const int n = std::atoi(what.c_str());
    PreviousShop s;
    s.sales = n;
    s.movements = kind == "movements";
    s.products = s.movements ? n : 1000;
    pos::bench::bench_must(make_previous_store(dir, s));
  } else if (kind == "shop" && std::atoll(what.c_str()) > kSoldYear && std::atoll(what.c_str()) % kSoldYear == 0) {
    // Years of the shop from the one year its program sold (that program would take a day to sell
    // them): the sold store in the folder beside named for 100,000 sales, or PREVIOUS_START_YEAR_FROM.
    const char* from_env = std::getenv("PREVIOUS_START_YEAR_FROM");
    fs::path from = from_env ? fs::path(from_env) : dir.parent_path() / dir.filename().string();
    if (!from_env) {
      std::string name = from.filename().string();
      const auto at = name.find("-" + what);
      if (at == std::string::npos) {
        std::fprintf(stderr, "%s: name the sold year's folder in PREVIOUS_START_YEAR_FROM\n", dir.c_str());
        std::exit(1);
      }
      name.replace(at + 1, what.size(), std::to_string(kSoldYear));
      from = dir.parent_path() / name;
    }
    pos::bench::make_scaled_shop(from, dir, static_cast<int>(std::atoll(what.c_str()) / kSoldYear));
    return;
  } else if (kind == "shop") {
    // Made by the previous release's own program (previous_shop, run by scripts/bench-upgrade-table
    // first): nothing here can make it.
    std::fprintf(stderr, "%s has no \"complete\" mark: make it with previous_shop PROGRAM %s SALES SEED\n",
                 dir.c_str(), dir.c_str());
    std::exit(1);
  } else {
    std::fprintf(stderr, "SHOP is till:N, movements:N, shop:N or copy:DIR\n");
    std::exit(1);
  }
  std::ofstream(dir / "complete") << "made\n";
  std::printf("previous-form store made: %.0f ms, %.1f MB\n", ms_between(t0, Steady::now()),
              static_cast<double>(fs::file_size(dir / pos::kStoreFileName)) / 1e6);
}


bool answered_ok(const std::string& line) {
  const auto comma = line.find(',');
  return comma != std::string::npos && line.compare(comma, 10, R"(,"ok":true)") == 0;
}

// The till's usual sale: five lines.
constexpr int kTillSaleLines = 5;

// A cash sale of `line_count` of the shop's products (each line a product of its own), the same on
// either program.
std::string till_sale(int n, int products, int line_count = kTillSaleLines) {
  std::string lines;
  for (int k = 0; k < line_count; ++k) {
    const std::int64_t p = (static_cast<std::int64_t>(n) * 7919 + k * 104729) % products;
    lines += fmt::format(
        R"({}{{"lineId":"l{}","productId":"{}","name":"{}","sku":"{}","quantity":1,"unitPrice":10,"trackStock":true}})",
        k > 0 ? "," : "", k, pos::previous_release::product_id(p), pos::previous_release::product_name(p),
        pos::previous_release::product_sku(p));
  }
  return fmt::format(
      R"({{"input":{{"businessId":"b1","lines":[{}],"tenders":[{{"id":"cash","kind":"cash","label":"Cash","amount":100}}]}}}})",
      lines);
}

// How a sale of other than the usual lines is named in the lines printed: " (1 line)", " (10 lines)".
std::string lines_said(int lines) {
  if (lines == kTillSaleLines) return "";
  return fmt::format(" ({} line{})", lines, lines == 1 ? "" : "s");
}

// Whether the program's background work is done: its log says so (every kept figure whole, the
// older forms put away, every document index made: a till's sales alone measured before the
// put-away and the last indexes ended would be measured beside them). A store with no builds'
// table (the previous release's) has none to do.
class BackgroundDone {
 public:
  BackgroundDone(fs::path store, fs::path log) : store_(std::move(store)), log_(std::move(log)) {}

  bool kept_store() const { return kept_store_; }

  bool operator()() {
    if (!kept_store_) return true;
    if (done_) return true;
    std::ifstream in(log_);
    in.seekg(static_cast<std::streamoff>(scanned_));
    std::string line;
    // Only whole lines: one the program is still writing is read again next time.
    while (std::getline(in, line) && !in.eof()) {
      scanned_ += line.size() + 1;
      note_phase(line);
      if (line.find(kAllWhole) != std::string::npos) return done_ = true;
    }
    return false;
  }

  // What the work was doing at the last look: the kept figure whose rows it makes, or what it
  // last ended (a figure whole, a document index, the older forms put away) while it did the next.
  const std::string& phase() const { return phase_; }

 private:
  void note_phase(const std::string& line) {
    const auto at = line.find("kept_builds: ");
    if (at == std::string::npos) return;
    const std::string_view said = std::string_view(line).substr(at + 13);
    const auto between = [&](std::string_view from, std::string_view to) {
      if (!said.starts_with(from)) return std::string();
      const auto end = said.find(to, from.size());
      return end == std::string_view::npos ? std::string() : std::string(said.substr(from.size(), end - from.size()));
    };
    if (auto made = between("kept figure ", ": made in the background, rows"); !made.empty()) {
      phase_ = made + " made";
    } else if (auto whole = between("kept figure ", ": whole, rows"); !whole.empty()) {
      phase_ = "after " + whole + " whole";
    } else if (auto index = between("document index ", ": made in the background"); !index.empty()) {
      phase_ = "after document index " + index;
    } else if (auto indexes = between("document indexes ", ": made in the background"); !indexes.empty()) {
      phase_ = "after document indexes " + indexes;
    } else if (auto table = between("kept figures: ", " put away in the background"); !table.empty()) {
      phase_ = "putting away " + table;
    }
  }

  static bool has_builds(const fs::path& file) {
    sqlite3* db = nullptr;
    bool has = true;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 1000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM kept_builds", -1, &st, nullptr) != SQLITE_OK) {
        has = !std::string_view(sqlite3_errmsg(db)).starts_with("no such table");
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return has;
  }

  fs::path store_, log_;
  bool kept_store_ = has_builds(store_);
  std::size_t scanned_ = 0;
  bool done_ = false;
  std::string phase_ = "before the first figure";
};

void print_spread(const std::string& what, const std::vector<double>& took) {
  const auto s = pos::bench::spread_of(took);
  const auto over = std::ranges::count_if(took, [](double t) { return t > 100; });
  std::printf("%s: median %.2f ms, p99 %.2f ms, longest %.2f ms, over 100 ms %td of %zu\n", what.c_str(), s.median,
              s.p99, s.longest, over, s.count);
  std::fflush(stdout);
}

// The till's work after the first answer, the same calls on either program (PREVIOUS_START_TILL):
// a sale every 20 ms while the background work runs (at most `cap_s` seconds), the time that work
// took; then `alone` sales 20 ms apart once it is done; the sales page by total both ways (the
// first page, offset 5,000, the year at offset 5,000); sales committed every 20 ms while a year's
// `sales_report` is asked and written; last `change_owner` giving every product the rate.
class TillPhases {
 public:
  TillPhases(Started& program, std::string name, fs::path store, int products)
      : p_(program), name_(std::move(name)), store_(std::move(store)), products_(products) {}

  void run(Steady::time_point answered, double cap_s, int alone) {
    beside_background(answered, cap_s);
    std::vector<double> took;
    alone_sales(alone, took);
    print_spread(name_ + " commit_sale alone", took);
    // PREVIOUS_START_AFTER=0: the run ends with the sales alone (a run measuring the work alone).
    if (const char* after = std::getenv("PREVIOUS_START_AFTER"); !after || std::string(after) != "0") after_alone();
  }

  // A sale every 20 ms (or in bursts, PREVIOUS_START_BURSTS) from the first answer until the
  // background work is done (at most `cap_s` seconds after it): their spread, over the whole work
  // and by the phase of the work each met, and the time that work took. With
  // PREVIOUS_START_READERS=N, N readers meanwhile ask a year's `sales_summary` back to back from
  // PREVIOUS_START_READERS_FROM (10) seconds after the first answer, each answer's time printed.
  void beside_background(Steady::time_point answered, double cap_s) {
    std::vector<double> took;
    pos::bench::PhaseSpreads by_phase;
    // In bursts, the sales by their place in the burst over the whole work, and by the phase the
    // first of a burst against the others: where the pause leaves the store to the work at full
    // pace, the first sale meets what that left.
    std::vector<std::vector<double>> by_place(static_cast<std::size_t>(std::max(bursts_.burst, 0)));
    pos::bench::PhaseSpreads firsts, laters;
    std::printf("%s till beside the background work: %s\n", name_.c_str(), bursts_.said().c_str());
    readers_from_ = answered + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(readers_at_s_));
    answered_ = answered;
    readers_.assign(static_cast<std::size_t>(reader_count_), 0);
    for (;;) {
      // Looked at before each sale, so each is counted in the phase it met.
      if (done_()) {
        std::printf("%s background work: done %.1f s after the first answer\n", name_.c_str(),
                    ms_between(answered, Steady::now()) / 1000);
        break;
      }
      if (ms_between(answered, Steady::now()) > cap_s * 1000) {
        std::printf("%s background work: not done %.0f s after the first answer (stopped waiting)\n", name_.c_str(), cap_s);
        break;
      }
      const std::string phase = done_.phase();
      const auto sent = std::chrono::system_clock::now();
      // Its place in its burst (0: the first, after the pause), read before the sale counts.
      const int place = bursts_.on() ? sales_ % bursts_.burst : 0;
      took.push_back(sale());
      by_phase.add(phase, took.back());
      if (bursts_.on()) {
        by_place[static_cast<std::size_t>(place)].push_back(took.back());
        (place == 0 ? firsts : laters).add(phase, took.back());
      }
      // Each sale over 100 ms (PREVIOUS_START_SLOW_MS to name the near ones too) with the moment it
      // was sent (the program's log's clock, UTC), so the log says what it waited behind.
      if (took.back() > slow_ms_) {
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sent.time_since_epoch()).count();
        const std::time_t secs = static_cast<std::time_t>(micros / 1000000);
        std::tm utc{};
        gmtime_r(&secs, &utc);
        std::printf("%s slow sale: %.1f ms, sent %02d:%02d:%02d.%06lld (%s)\n", name_.c_str(), took.back(), utc.tm_hour,
                    utc.tm_min, utc.tm_sec, static_cast<long long>(micros % 1000000), phase.c_str());
      }
      wait_reading(bursts_.gap_after(sales_));
    }
    // The readers' last answers, so that no later call meets them.
    readers_until_ = Steady::now();
    while (std::ranges::any_of(readers_, [](int id) { return id != 0; })) handle_other(p_.next_answer());
    print_spread(name_ + " commit_sale beside the background work", took);
    int n = 0;
    for (const auto& [phase, times] : by_phase.phases()) {
      print_spread(fmt::format("{} commit_sale beside the background work, phase {} ({})", name_, ++n, phase), times);
    }
    for (std::size_t k = 0; k < by_place.size(); ++k) {
      if (!by_place[k].empty()) print_spread(fmt::format("{} commit_sale in bursts, sale {} of a burst", name_, k + 1), by_place[k]);
    }
    using Placed = std::pair<const pos::bench::PhaseSpreads*, const char*>;
    for (const auto& [of, said] : {Placed{&firsts, "the first"}, Placed{&laters, "the others"}}) {
      for (const auto& [phase, times] : of->phases()) {
        print_spread(fmt::format("{} commit_sale in bursts, {} of a burst in \"{}\"", name_, said, phase), times);
      }
    }
  }

  // The calls after the sales alone: the pages by total, the sales beside a year's report, the
  // owner's tax change.
  void after_alone() {
    pages();
    beside_report();
    owner_change();
  }

  // `n` sales of `lines` lines 20 ms apart, their times added to `took`; their median printed as
  // `block`'s (the sales of other than the usual lines named by their lines).
  void alone_sales(int n, std::vector<double>& took, int block = -1, int lines = kTillSaleLines) {
    std::vector<double> these;
    for (int i = 0; i < n; ++i) these.push_back(sale(lines));
    if (block >= 0) {
      std::printf("%s commit_sale alone%s, block %d: median %.2f ms\n", name_.c_str(), lines_said(lines).c_str(), block,
                  pos::bench::spread_of(these).median);
    }
    took.insert(took.end(), these.begin(), these.end());
  }

  // Once the kept figures are whole, the document indexes left for a quiet store (made in one
  // statement each, which a selling till never leaves room for) are made when the till pauses:
  // waits, selling nothing, until the store lacks none (at most `cap_s` seconds), so the sales
  // alone after it meet the store a shop keeps from then on.
  void settle(double cap_s) {
    if (!done_.kept_store()) return;
    const auto t0 = Steady::now();
    for (;;) {
      const std::size_t left = indexes_left();
      if (left == 0) {
        std::printf("%s the documents' indexes left for a quiet store: none left %.1f s after the work\n",
                    name_.c_str(), ms_between(t0, Steady::now()) / 1000);
        break;
      }
      if (ms_between(t0, Steady::now()) > cap_s * 1000) {
        std::printf("%s the documents' indexes left for a quiet store: %zu not made %.0f s after the work\n",
                    name_.c_str(), left, cap_s);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::fflush(stdout);
  }

 private:
  // The document indexes the program's store still lacks, read through its own file.
  std::size_t indexes_left() const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return 1;
    }
    sqlite3_busy_timeout(db, 1000);
    pos::Connection c(db);
    auto left = pos::document_indexes_left(c);
    return left ? left->size() : 1;
  }

  // One sale, its time to its answer; the 20 ms to the next spent reading what comes.
  double sale(int lines = kTillSaleLines) {
    const double took = sale_only(lines);
    wait_reading(std::chrono::milliseconds(20));
    return took;
  }

  double sale_only(int lines) {
    const auto t0 = Steady::now();
    const int id = id_++;
    p_.send(id, "commit_sale", till_sale(++sales_, products_, lines));
    for (;;) {
      Started::Answer a = p_.next_answer();
      if (a.id != id) {
        handle_other(a);
        continue;
      }
      if (!answered_ok(a.line)) fail("commit_sale", a.line);
      return ms_between(t0, a.came);
    }
  }

  // Waits `gap`, reading the answers that come meanwhile (a reader's, which asks again at once).
  void wait_reading(std::chrono::milliseconds gap) {
    const auto until = Steady::now() + gap;
    for (;;) {
      ask_readers();
      auto a = p_.next_answer_until(until);
      if (!a) break;
      handle_other(*a);
    }
  }

  // The readers not asking yet begin once their time has come (and the work is not done).
  void ask_readers() {
    const auto now = Steady::now();
    if (now < readers_from_ || now >= readers_until_) return;
    for (std::size_t r = 0; r < readers_.size(); ++r) {
      if (readers_[r] != 0) continue;
      readers_[r] = id_++;
      reader_asked_[readers_[r]] = now;
      p_.send(readers_[r], "sales_summary", R"({"from":"2025-01-01","to":"2025-12-31"})");
    }
  }

  void handle_other(const Started::Answer& a) {
    const auto r = std::ranges::find(readers_, a.id);
    if (r == readers_.end()) return;
    const auto asked = reader_asked_.extract(a.id).mapped();
    if (!answered_ok(a.line)) fail("sales_summary", a.line);
    // With its answer's digest: every answer while the work runs is the one it gives once done.
    std::printf("%s reader %td sales_summary at %.1f s: %.0f ms (answer %016zx)\n", name_.c_str(),
                r - readers_.begin() + 1, ms_between(answered_, asked) / 1000, ms_between(asked, a.came),
                std::hash<std::string>{}(a.line.substr(a.line.find(','))));
    std::fflush(stdout);
    *r = 0;
    // Back to back: the next ask goes at once.
    ask_readers();
  }

  [[noreturn]] void fail(const char* cmd, const std::string& line) const {
    std::fprintf(stderr, "%s %s: %s\n", name_.c_str(), cmd, line.substr(0, 400).c_str());
    std::exit(1);
  }

  void pages() {
    for (const char* sort : {"total_desc", "total_asc"}) {
      for (int window = 0; window < 3; ++window) {
        const std::string q = fmt::format(R"({{"q":{{"sort":"{}","limit":50{}{}}}}})", sort, window > 0 ? R"(,"offset":5000)" : "",
                                          window == 2 ? R"(,"from":"2025-01-01","to":"2025-12-31")" : "");
        std::vector<double> took;
        std::size_t digest = 0;
        for (int i = 0; i < page_calls_; ++i) {
          const auto t0 = Steady::now();
          const auto [came, line] = p_.ask(id_++, "transactions_page", q);
          if (!answered_ok(line)) fail("transactions_page", line);
          took.push_back(ms_between(t0, came));
          digest = std::hash<std::string>{}(line.substr(line.find(',')));
        }
        print_spread(fmt::format("{} transactions_page {} {} (answer {:016x})", name_, sort,
                                 window == 0 ? "first" : window == 1 ? "offset_5000" : "year_offset_5000", digest),
                     took);
      }
    }
  }

  void beside_report() {
    std::vector<double> took;
    // PREVIOUS_START_REPORTS: how many reports (3).
    const char* reports_env = std::getenv("PREVIOUS_START_REPORTS");
    const int reports = reports_env ? std::max(std::atoi(reports_env), 1) : 3;
    for (int round = 0; round < reports; ++round) {
      const int report = id_++;
      const auto r0 = Steady::now();
      p_.send(report, "sales_report", R"({"from":"2025-01-01","to":"2025-12-31"})");
      bool written = false;
      const auto report_came = [&](const Started::Answer& a) {
        if (!answered_ok(a.line)) fail("sales_report", a.line);
        std::printf("%s sales_report year: %.0f ms, %.1f MB (its line came in %.0f ms)\n", name_.c_str(),
                    ms_between(r0, a.came), static_cast<double>(a.line.size()) / 1e6, ms_between(a.began, a.came));
        written = true;
      };
      while (!written) {
        const int commit = id_++;
        const auto t0 = Steady::now();
        p_.send(commit, "commit_sale", till_sale(++sales_, products_));
        for (;;) {
          auto a = p_.next_answer();
          if (a.id == report) {
            report_came(a);
          } else if (a.id == commit) {
            if (!answered_ok(a.line)) fail("commit_sale", a.line);
            took.push_back(ms_between(t0, a.came));
            // PREVIOUS_START_REPORT_SALES=1: each sale with when it was sent, from the report's ask.
            if (report_sales_) {
              std::printf("%s sale beside report %d: sent at %.1f ms, %.2f ms%s\n", name_.c_str(), round,
                          ms_between(r0, t0), took.back(), written ? ", after the report's line" : "");
            }
            break;
          }
        }
        // The 20 ms to the next sale spent reading what comes, the report's answer among it.
        const auto next_sale = Steady::now() + std::chrono::milliseconds(20);
        while (auto a = p_.next_answer_until(next_sale)) {
          if (a->id == report) report_came(*a);
        }
        if (written) break;
      }
    }
    print_spread(name_ + " commit_sale beside a year's sales_report", took);
  }

  void owner_change() {
    const auto t0 = Steady::now();
    const auto [came, line] = p_.ask(
        id_++, "change_owner",
        R"({"input":{"businessType":"Sole proprietor","registrationNumber":"C-123","gstEnabled":true,"tinNumber":"1000123","taxRate":8,"effectiveFrom":"2024-06-01","taxProducts":true}})");
    if (!answered_ok(line)) fail("change_owner", line);
    const auto at = line.find(R"("taxedProducts":)");
    std::printf("%s change_owner: %.0f ms, taxed products %d\n", name_.c_str(), ms_between(t0, came),
                at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 16));
    std::fflush(stdout);
  }

  Started& p_;
  std::string name_;
  fs::path store_;
  BackgroundDone done_{store_, store_.parent_path() / "program.log"};
  int products_;
  // The sales beside the work printed one by one from this long on (PREVIOUS_START_SLOW_MS).
  double slow_ms_ = [] {
    const char* v = std::getenv("PREVIOUS_START_SLOW_MS");
    return v ? std::max(std::atof(v), 0.0) : 100.0;
  }();
  // Each page asked this often (PREVIOUS_START_PAGE_CALLS): the previous release sorts every sale.
  int page_calls_ = [] {
    const char* v = std::getenv("PREVIOUS_START_PAGE_CALLS");
    return v ? std::max(std::atoi(v), 1) : 10;
  }();
  bool report_sales_ = [] {
    const char* v = std::getenv("PREVIOUS_START_REPORT_SALES");
    return v && std::string(v) == "1";
  }();
  pos::bench::TillBursts bursts_ = pos::bench::TillBursts::from(std::getenv("PREVIOUS_START_BURSTS"));
  int reader_count_ = [] {
    const char* v = std::getenv("PREVIOUS_START_READERS");
    return v ? std::max(std::atoi(v), 0) : 0;
  }();
  double readers_at_s_ = [] {
    const char* v = std::getenv("PREVIOUS_START_READERS_FROM");
    return v ? std::max(std::atof(v), 0.0) : 10.0;
  }();
  // The readers' calls under way (0: none), when each was asked, and the span they ask in.
  std::vector<int> readers_;
  std::map<int, Steady::time_point> reader_asked_;
  Steady::time_point answered_{}, readers_from_ = Steady::time_point::max(), readers_until_ = Steady::time_point::max();
  int id_ = 1000;
  int sales_ = 0;
};
// The back-office reads, each `calls` times, their medians printed.
void upgrade_reads_on(Started& p, const std::string& name, int calls, const char* only) {
  int id = 500;
  for (const pos::bench::UpgradeRead& read : pos::bench::upgrade_reads()) {
    if (only && read.name.find(only) == std::string::npos) continue;
    std::vector<double> took;
    std::size_t digest = 0;
    for (int i = 0; i < calls; ++i) {
      const auto t0 = Steady::now();
      const auto [came, line] = p.ask(id++, read.cmd, read.args);
      if (!answered_ok(line)) {
        std::fprintf(stderr, "%s %s: %s\n", name.c_str(), read.name.c_str(), line.substr(0, 400).c_str());
        std::exit(1);
      }
      took.push_back(ms_between(t0, came));
      digest = std::hash<std::string>{}(line.substr(line.find(',')));
    }
    const auto s = pos::bench::spread_of(took);
    std::printf("%s %s: median %.2f ms, longest %.2f ms (answer %016zx)\n", name.c_str(), read.name.c_str(), s.median,
                s.longest, digest);
    std::fflush(stdout);
  }
}

// Copies the store into `run`, afresh, for one start.
void copy_store(const fs::path& dir, const fs::path& run) {
  fs::remove_all(run);
  fs::create_directories(run);
  for (const char* file : {"pos.sqlite", "pos.sqlite-wal"}) {
    if (fs::exists(dir / file)) fs::copy_file(dir / file, run / file);
  }
  // PREVIOUS_START_BACKED_UP=1: the day's backup taken already (a mark of one in the backups
  // folder), so the program does not copy the whole store beside its work: on a shared disk a
  // store of many gigabytes has no room for a second copy.
  if (const char* backed = std::getenv("PREVIOUS_START_BACKED_UP"); backed && std::string(backed) == "1") {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    fs::create_directories(run / "backups");
    std::ofstream(run / "backups" / fmt::format("pos-{}-{}.sqlite", stamp, utc.tm_wday == 0 ? "weekly" : "daily"));
  }
  // The copy on the disk first: the open's first sync would otherwise wait for the whole copy
  // to be written out, which a shop opening its own store never does.
  ::sync();
}

// PREVIOUS_START_IN_TURN=blocks: the till's calls with every program alive at once, each on its
// own copy (the last one's in STORE_DIR-run, the others' in STORE_DIR-run-NAME), the others held
// still while one is measured. Each meets its background work with sales beside it and settles
// (`TillPhases::settle`); then the sales alone go in `blocks` blocks, the programs taking turns
// (the order turned round each block), so a machine whose pace drifts over the minutes (other
// work, the disk's flushes) meets each program alike; then each one's later calls.
void till_in_turn(int argc, char** argv, const fs::path& dir, int products, double till_cap, int alone, int blocks) {
  struct Program {
    std::string name;
    std::unique_ptr<Started> started;
    std::unique_ptr<TillPhases> till;
    std::vector<double> alone;
  };
  std::vector<Program> programs;
  for (int p = 3; p < argc; ++p) {
    const std::string arg = argv[p];
    const auto eq = arg.find('=');
    Program& it = programs.emplace_back();
    it.name = arg.substr(0, eq);
    const fs::path run = dir.string() + (p + 1 == argc ? "-run" : "-run-" + it.name);
    copy_store(dir, run);
    it.started = std::make_unique<Started>(arg.substr(eq + 1), run);
    const auto [answered, info] = it.started->ask(1, "app_info", "{}");
    if (info.find(R"("ok":true)") == std::string::npos) {
      std::fprintf(stderr, "%s app_info: %s\n", it.name.c_str(), info.c_str());
      std::exit(1);
    }
    std::printf("%s: first answer %.0f ms\n", it.name.c_str(), ms_between(it.started->began(), answered));
    it.till = std::make_unique<TillPhases>(*it.started, it.name, run / pos::kStoreFileName, products);
    it.till->beside_background(answered, till_cap);
    // PREVIOUS_START_SETTLE=0: the sales alone right after the kept figures are whole.
    if (const char* settle = std::getenv("PREVIOUS_START_SETTLE"); !settle || std::string(settle) != "0") {
      it.till->settle(till_cap);
    }
    it.started->pause();
  }
  const int per_block = std::max(alone / blocks, 1);
  // The usual sale first (the calls after it are measured as before), then the one-line and the
  // ten-line sale, each in its own blocks in turn.
  for (const int lines : {kTillSaleLines, 1, 10}) {
    for (Program& it : programs) it.alone.clear();
    for (int block = 0; block < blocks; ++block) {
      for (std::size_t k = 0; k < programs.size(); ++k) {
        Program& it = programs[block % 2 == 0 ? k : programs.size() - 1 - k];
        it.started->resume();
        it.till->alone_sales(per_block, it.alone, block, lines);
        it.started->pause();
      }
    }
    for (Program& it : programs) {
      print_spread(it.name + " commit_sale alone" + lines_said(lines), it.alone);
    }
  }
  // PREVIOUS_START_AFTER=0: the run ends with the sales alone, as in a run of one program.
  if (const char* after = std::getenv("PREVIOUS_START_AFTER"); after && std::string(after) == "0") return;
  for (Program& it : programs) {
    it.started->resume();
    it.till->after_alone();
    it.started->pause();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A program that ends while calls are still sent is told of by the write that fails (`send`).
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 3) {
    std::fprintf(stderr, "previous_release_start SHOP STORE_DIR NAME=PROGRAM...\n");
    return 1;
  }
  const fs::path dir(argv[2]);
  make_store(argv[1], dir);
  // No program named: the store is made and kept, nothing started.
  if (argc == 3) return 0;
  const char* rounds_env = std::getenv("PREVIOUS_START_ROUNDS");
  const int rounds = rounds_env ? std::max(std::atoi(rounds_env), 1) : 3;
  const char* summary_env = std::getenv("PREVIOUS_START_SUMMARY");
  const int summary_for = summary_env ? std::atoi(summary_env) : 0;
  const char* summary_from_env = std::getenv("PREVIOUS_START_SUMMARY_FROM");
  const int summary_from = summary_from_env ? std::max(std::atoi(summary_from_env), 1) : 30;
  const char* whole_env = std::getenv("PREVIOUS_START_WHOLE");
  const bool until_whole = whole_env && std::string(whole_env) == "1";
  const char* till_env = std::getenv("PREVIOUS_START_TILL");
  const double till_cap = till_env ? std::atof(till_env) : 0;
  const char* alone_env = std::getenv("PREVIOUS_START_ALONE");
  const int alone = alone_env ? std::max(std::atoi(alone_env), 1) : 300;
  const char* reads_env = std::getenv("PREVIOUS_START_READS");
  const int read_calls = reads_env ? std::atoi(reads_env) : 0;
  // PREVIOUS_START_READS_WHOLE=1 (with PREVIOUS_START_WHOLE): the reads once the work is done, on
  // the kept figures whole, as the shop meets them every day after.
  const bool reads_whole = std::getenv("PREVIOUS_START_READS_WHOLE") != nullptr && until_whole;
  const std::string shop = argv[1];
  // The shop's products, the ones its sales name: a movements shop has one a sale, a shop the
  // previous release's program made its 100,000 (previous_shop), the others 1,000.
  const int products = shop.starts_with("movements:") ? std::max(std::atoi(shop.c_str() + 10), 1)
                       : shop.starts_with("shop:")    ? 100'000
                                                      : 1000;
  const fs::path run = dir.string() + "-run";
  const char* in_turn_env = std::getenv("PREVIOUS_START_IN_TURN");
  const int in_turn = in_turn_env ? std::atoi(in_turn_env) : 0;
  if (in_turn > 0 && till_cap > 0) {
    for (int round = 0; round < rounds; ++round) till_in_turn(argc, argv, dir, products, till_cap, alone, in_turn);
    return 0;
  }
  for (int round = 0; round < rounds; ++round) {
    for (int p = 3; p < argc; ++p) {
      const std::string arg = argv[p];
      const auto eq = arg.find('=');
      const std::string name = arg.substr(0, eq), program = arg.substr(eq + 1);
      copy_store(dir, run);
      Started started(program, run);
      const auto [answered, info] = started.ask(1, "app_info", "{}");
      if (info.find(R"("ok":true)") == std::string::npos) {
        std::fprintf(stderr, "%s app_info: %s\n", name.c_str(), info.c_str());
        return 1;
      }
      std::printf("%s round %d: first answer %.0f ms\n", name.c_str(), round + 1, ms_between(started.began(), answered));
      std::fflush(stdout);
      for (int at = summary_from, id = 2; summary_for > 0 && at <= summary_for; at += 10, ++id) {
        std::this_thread::sleep_until(answered + std::chrono::seconds(at));
        const auto asked = Steady::now();
        const auto [came, summary] = started.ask(id, "sales_summary", R"({"from":"2025-01-01","to":"2025-12-31"})");
        std::printf("%s round %d: sales_summary at %.0f s: %.0f ms, answer %016zx%s\n", name.c_str(), round + 1,
                    ms_between(answered, asked) / 1000, ms_between(asked, came), std::hash<std::string>{}(summary.substr(summary.find(','))),
                    summary.find(R"("ok":true)") == std::string::npos ? " (refused)" : "");
        std::fflush(stdout);
      }
      if (read_calls > 0 && !reads_whole) {
        upgrade_reads_on(started, name, read_calls, std::getenv("PREVIOUS_START_READ_CASES"));
      }
      if (until_whole) wait_for_whole(name, round + 1, run / "program.log", answered);
      if (read_calls > 0 && reads_whole) {
        upgrade_reads_on(started, name, read_calls, std::getenv("PREVIOUS_START_READ_CASES"));
      }
      if (till_cap > 0) TillPhases(started, name, run / pos::kStoreFileName, products).run(answered, till_cap, alone);
    }
  }
  return 0;
}
