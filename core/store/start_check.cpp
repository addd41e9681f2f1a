#include "core/store/start_check.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/store/backups.hpp"
#include "core/store/file_maps.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/util/log.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

constexpr std::string_view kStartCheckLog = "store";

// Read-only and for one thread; a map of the file and a larger cache, as a check reads every page.
StoreResult<std::unique_ptr<Connection>> checking_connection(const fs::path& file) {
  auto db = open_database(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(db.error());
  auto c = std::make_unique<Connection>(*db);
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (auto r = c->execute_batch(fmt::format("PRAGMA query_only = ON; PRAGMA mmap_size = {}; PRAGMA cache_size = -65536;",
                                            ec ? 0 : size));
      !r) {
    return std::unexpected(r.error());
  }
  return c;
}

// The lines of one check that are not "ok".
StoreResult<std::vector<std::string>> check_lines(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> lines;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (auto t = st->text(0); t && *t != "ok") lines.push_back(std::move(*t));
  }
  return lines;
}

// The biggest tables first, so the last one taken is a small one: rows stand for the size, read
// from the rowid's end of each table (a table without rowids counts as small).
StoreResult<std::vector<std::string>> in_size_order(Connection& c, std::vector<std::string> names) {
  std::vector<std::pair<std::int64_t, std::string>> sized;
  for (auto& n : names) {
    auto rows = c.query_int(fmt::format("SELECT coalesce(max(rowid), 0) FROM {}", quoted_identifier(n)));
    sized.emplace_back(rows ? *rows : 0, std::move(n));
  }
  std::ranges::stable_sort(sized, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& [rows, n] : sized) out.push_back(std::move(n));
  return out;
}

std::string problem_text(const std::vector<std::string>& lines) {
  std::string problem;
  for (std::size_t i = 0; i < lines.size() && i < 5; ++i) {
    if (i) problem += "; ";
    problem += lines[i];
  }
  return problem;
}

}  // namespace

unsigned start_check_connections() {
  return std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
}

std::optional<std::string> check_store_documents(Store& store, unsigned connections) {
  auto first = checking_connection(store.path());
  std::optional<DbGuard> locked;
  if (!first) {
    // A file only the store's own connection can read is checked on it, as it always was: a
    // connection that cannot be opened says nothing of the file's pages.
    log_warn(kStartCheckLog, "the start's check runs on the store's connection ({})", first.error().text);
    locked.emplace(store);
    connections = 1;
  }
  Connection& lead = first ? **first : **locked;
  std::vector<std::string> tables;
  {
    auto listed = tables_a_copy_keeps(lead);
    if (!listed) return listed.error().text;
    auto ordered = in_size_order(lead, std::move(*listed));
    if (!ordered) return ordered.error().text;
    tables = std::move(*ordered);
  }

  std::atomic<std::size_t> next{0};
  std::mutex m;
  std::vector<std::string> lines;
  std::optional<std::string> failure;
  auto work = [&](Connection& c) {
    for (;;) {
      {
        std::lock_guard lock(m);
        if (failure || !lines.empty()) return;
      }
      const std::size_t i = next.fetch_add(1);
      if (i >= tables.size()) return;
      auto found = check_lines(c, fmt::format("PRAGMA quick_check({})", quoted_identifier(tables[i])));
      std::lock_guard lock(m);
      if (!found) failure = found.error().text;
      else lines.insert(lines.end(), found->begin(), found->end());
    }
  };

  std::vector<std::unique_ptr<Connection>> others;
  for (unsigned n = 1; n < std::max(connections, 1U); ++n) {
    // One that cannot be opened leaves the work to the others.
    if (auto c = checking_connection(store.path())) others.push_back(std::move(*c));
  }
  // Their maps are not given back before they close (file_maps.hpp): nothing else of the program
  // runs yet, and a map given back in pieces takes longer than its unmap at the close.
  std::vector<std::jthread> threads;
  for (auto& c : others) threads.emplace_back([&work, conn = c.get()] { work(*conn); });
  work(lead);
  threads.clear();  // joins

  if (!lines.empty()) return problem_text(lines);
  if (failure) return failure;
  return std::nullopt;
}

WholeCheck check_store_whole(const fs::path& file, std::stop_token stop) {
  if (stop.stop_requested()) return {};
  auto c = checking_connection(file);
  // Not a verdict on the file: the next start tries again.
  if (!c) return {};
  WholeCheck out;
  {
    // The program sells while this reads: its map given back before it closes (file_maps.hpp).
    const FileMapGivenBack map_given_back(**c);
    // A quit does not wait for a whole file's read: the check is one step of SQLite's, which looks
    // at an interrupt but not at a progress handler while it runs.
    sqlite3* db = (*c)->handle();
    const std::stop_callback interrupt(stop, [db] { sqlite3_interrupt(db); });
    auto found = check_lines(**c, "PRAGMA quick_check");
    if (stop.stop_requested()) return {};
    if (!found) out = {true, found.error().text};
    else if (found->empty()) out = {true, std::nullopt};
    else out = {true, problem_text(*found)};
  }
  return out;
}

bool whole_check_marked(const fs::path& data_dir) {
  std::error_code ec;
  return fs::exists(data_dir / kWholeCheckMark, ec);
}

void clear_whole_check_mark(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove(data_dir / kWholeCheckMark, ec);
}

void run_whole_check(const fs::path& data_dir, const fs::path& file, std::stop_token stop) {
  const auto checked = check_store_whole(file, stop);
  if (!checked.done) return;
  if (!checked.problem) {
    clear_whole_check_mark(data_dir);
    return;
  }
  log_error(kStartCheckLog, "The data on this computer failed its check ({}); the next start checks it first.",
            *checked.problem);
  std::ofstream(data_dir / kWholeCheckMark) << *checked.problem << '\n';
}

}  // namespace pos
