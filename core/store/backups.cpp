#include "core/store/backups.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/local_business.hpp"
#include "core/kept/kept_left_out.hpp"
#include "core/stock/count_settles.hpp"
#include "core/store/jobs.hpp"
#include "core/store/outbox.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/registry.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/files.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

constexpr std::string_view kPartSuffix = ".part";

std::tm utc_tm(TimePoint t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

std::string stamp_of(TimePoint t) {
  const auto tm = utc_tm(t);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

bool read_stamp_digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::string file_name_text(const fs::path& p) {
  // Invalid characters read as replacement characters, so such a name never parses.
  std::string name = p.filename().string();
  return name;
}

// Opens `path` as a connection of its own with the given flags.
std::pair<std::unique_ptr<Connection>, std::optional<StoreError>> open_connection(const fs::path& path, int flags) {
  auto db = open_database(path, flags);
  if (!db) return {nullptr, db.error()};
  return {std::make_unique<Connection>(*db), std::nullopt};
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// A copy is written in rollback-journal mode, so a write that failed half-way (a full disk) can
// leave its journal beside it as well as the WAL's two files.
void remove_with_companions(const fs::path& p) {
  remove_quietly(fs::path(p.string() + "-journal"));
  remove_quietly(fs::path(p.string() + "-wal"));
  remove_quietly(fs::path(p.string() + "-shm"));
  remove_quietly(p);
}

// Copies the live database into `target` with the online backup interface, from one read of a
// reader: the copy is one committed state, and the till goes on writing while a large store is
// copied.
StoreResult<void> copy_live_store(Store& store, const fs::path& target) {
  auto [dest, err] = open_connection(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (err) return std::unexpected(*err);
  // Not synced page by page: the copy is synced once, whole and checked (`sync_backup_file`), so
  // the disk takes its pages while the check reads them.
  if (auto r = dest->execute_batch("PRAGMA synchronous = OFF;"); !r) return std::unexpected(r.error());
  auto guard = read_db(store);
  sqlite3_backup* b = sqlite3_backup_init(dest->handle(), "main", guard->handle(), "main");
  if (!b) return std::unexpected(dest->last_error());
  int rc = SQLITE_OK;
  do {
    rc = sqlite3_backup_step(b, 100);
  } while (rc == SQLITE_OK);
  const int finish = sqlite3_backup_finish(b);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(rc), rc});
  }
  if (rc != SQLITE_DONE) return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errstr(rc), rc});
  if (finish != SQLITE_OK) return std::unexpected(dest->last_error());
  return {};
}

// Puts `path` (a file, or a folder after a rename in it) on the disk, or gives the OS error.
std::error_code sync_backup_file(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return {errno, std::generic_category()};
  const int synced = ::fsync(fd);
  const int sync_error = errno;
  ::close(fd);
  return synced == 0 ? std::error_code{} : std::error_code(sync_error, std::generic_category());
}

// Removes the partial copies (and their companions) of `folder` for which `stale` holds.
template <typename Stale>
void remove_parts_where(const fs::path& folder, Stale stale) {
  std::vector<fs::path> parts;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.find(std::string(".sqlite") + std::string(kPartSuffix)) != std::string::npos) parts.push_back(it->path());
  }
  for (const auto& part : parts) {
    if (stale(part)) remove_quietly(part);
  }
}

// While the program runs, another backup of its own may be writing a part: only an hour-old one is
// certainly abandoned.
void clear_stale_parts(const fs::path& folder) {
  const auto now = fs::file_time_type::clock::now();
  remove_parts_where(folder, [now](const fs::path& part) {
    std::error_code ec;
    const auto written = fs::last_write_time(part, ec);
    return !ec && now - written > std::chrono::hours(1);
  });
}

constexpr std::string_view kOutsideBackups = "Only a backup from this app's backups folder can be restored.";

}  // namespace

OrderedJson backup_entry_json(const BackupEntry& e) {
  OrderedJson j = OrderedJson::object();
  j["file"] = e.file;
  j["kind"] = e.kind;
  j["createdAt"] = e.created_at;
  j["bytes"] = e.bytes;
  return j;
}

int keep_limit(std::string_view kind) {
  if (kind == "daily") return 7;
  if (kind == "weekly") return 4;
  if (kind == "manual") return 10;
  if (kind == "quit") return 1;
  return 3;
}

std::optional<std::pair<TimePoint, std::string>> parse_backup_name(std::string_view name) {
  if (!name.starts_with("pos-") || !name.ends_with(".sqlite") || name.size() < 4 + 7) return std::nullopt;
  const auto middle = name.substr(4, name.size() - 4 - 7);
  const auto stamp = middle.substr(0, std::min<std::size_t>(15, middle.size()));
  if (stamp.size() != 15 || stamp[8] != '-') return std::nullopt;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!read_stamp_digits(stamp, 0, 4, y) || !read_stamp_digits(stamp, 4, 2, mo) || !read_stamp_digits(stamp, 6, 2, d) ||
      !read_stamp_digits(stamp, 9, 2, h) || !read_stamp_digits(stamp, 11, 2, mi) || !read_stamp_digits(stamp, 13, 2, s)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  auto kind = middle.substr(15);
  while (kind.starts_with('-')) kind.remove_prefix(1);
  const TimePoint t = std::chrono::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} +
                      std::chrono::seconds{s};
  return std::pair{t, std::string(kind)};
}

std::vector<BackupEntry> list_backups(const fs::path& data_dir) {
  std::vector<BackupEntry> out;
  std::error_code ec;
  const auto folder = data_dir / kBackupsFolder;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto parsed = parse_backup_name(file_name_text(it->path()));
    if (!parsed) continue;
    std::error_code sec;
    const auto size = it->file_size(sec);
    // A backup's name holds its time to the second.
    const auto made = std::chrono::floor<std::chrono::seconds>(parsed->first);
    out.push_back(BackupEntry{it->path().string(), parsed->second, rfc3339_utc(made),
                              sec ? 0 : static_cast<std::uint64_t>(size)});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const BackupEntry& a, const BackupEntry& b) { return a.created_at > b.created_at; });
  return out;
}

std::optional<std::string> backup_due(const fs::path& data_dir) {
  using namespace std::chrono;
  const TimePoint now = clock().now();
  const auto today = floor<days>(now);
  const auto hour = floor<hours>(now - today).count();
  const bool sunday = weekday{today} == Sunday;
  const std::string due = sunday ? "weekly" : "daily";

  for (const auto& e : list_backups(data_dir)) {
    if (e.kind != "daily" && e.kind != "weekly") continue;
    const auto parsed = parse_backup_name(fs::path(e.file).filename().string());
    if (!parsed) return due;
    const TimePoint last = parsed->first;
    const bool recent = now - last <= seconds(86400);
    const bool of_today = floor<days>(last) == today;
    if (recent && (of_today || hour < 2)) return std::nullopt;
    return due;
  }
  return due;
}

StoreResult<void> prune_backups(const fs::path& backups_dir) {
  std::error_code ec;
  fs::directory_iterator it(backups_dir, ec);
  if (ec) return std::unexpected(store_error(os_error_text(ec)));
  struct Found {
    fs::path path;
    TimePoint at;
    std::string kind;
  };
  std::vector<Found> found;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (auto parsed = parse_backup_name(file_name_text(it->path()))) {
      found.push_back({it->path(), parsed->first, parsed->second});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at > b.at; });
  std::map<std::string, int> seen;
  for (const auto& f : found) {
    if (++seen[f.kind] > keep_limit(f.kind)) remove_with_companions(f.path);
  }
  return {};
}

std::optional<std::string> check_store(Connection& c, bool full) {
  auto st = c.prepare(full ? "PRAGMA integrity_check" : "PRAGMA quick_check");
  if (!st) return st.error().text;
  std::vector<std::string> lines;
  for (;;) {
    auto row = st->step();
    if (!row) return row.error().text;
    if (!*row) break;
    if (auto t = st->text(0)) lines.push_back(std::move(*t));
  }
  if (lines.size() == 1 && lines[0] == "ok") return std::nullopt;
  std::string problem;
  for (std::size_t i = 0; i < lines.size() && i < 5; ++i) {
    if (i) problem += "; ";
    problem += lines[i];
  }
  return problem;
}

std::optional<std::string> check_backup_file(const fs::path& file, bool full) {
  auto [conn, err] = open_connection(file, SQLITE_OPEN_READONLY);
  if (err) return err->text;
  return check_store(*conn, full);
}

void remove_partial_backups(const fs::path& data_dir) {
  remove_parts_where(data_dir / kBackupsFolder, [](const fs::path&) { return true; });
}

StoreResult<BackupEntry> backup_store(Store& store, const fs::path& data_dir, std::string_view kind) {
  const auto folder = data_dir / kBackupsFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(store_error(fmt::format("making the backups folder: {}", os_error_text(ec))));
  clear_stale_parts(folder);

  const TimePoint now = clock().now();
  const auto target = folder / fmt::format("pos-{}-{}.sqlite", stamp_of(now), kind);
  // Written under a name that is not a backup name until it is complete and checked, so a
  // failed copy can never be listed, restored or push good backups out by pruning.
  const auto part = fs::path(target.string() + std::string(kPartSuffix) + "-" + new_id().substr(0, 8));
  auto fail = [&](StoreError e) -> StoreResult<BackupEntry> {
    remove_with_companions(part);
    return std::unexpected(std::move(e));
  };

  if (auto r = copy_live_store(store, part); !r) return fail(r.error());
  {
    auto [conn, err] = open_connection(part, SQLITE_OPEN_READWRITE);
    if (err) return fail(*err);
    // The kept figures' pages go to the free list unwritten (what they held is worked out from the
    // documents the copy keeps); the copy is synced once, below.
    if (auto r = conn->execute_batch("PRAGMA secure_delete = OFF; PRAGMA synchronous = OFF;"); !r) {
      return fail(r.error());
    }
    auto tx = Tx::begin(*conn);
    if (!tx) return fail(tx.error());
    // Without the kept figures the copy is what only it can give back, and its full check costs
    // what the documents cost; a restored copy makes them again as it opens. Dropped first, so
    // their triggers do not follow the products' update below.
    if (auto r = drop_kept_figures(*conn); !r) return fail(r.error());
    // The copy keeps every product's whole document in `data`, so whatever reads it (a restore,
    // a program made before the local stock column, a tool) finds the stock figures there.
    if (auto r = conn->execute(fmt::format("UPDATE cloud_products SET data = {}, local_stock = NULL "
                                           "WHERE local_stock IS NOT NULL",
                                           product_document_sql()));
        !r) {
      return fail(r.error());
    }
    if (auto r = tx->commit(); !r) return fail(r.error());
    auto st = conn->prepare("PRAGMA journal_mode = DELETE");
    if (!st) return fail(st.error());
    if (auto row = st->step(); !row) return fail(row.error());
  }
  remove_quietly(fs::path(part.string() + "-wal"));
  remove_quietly(fs::path(part.string() + "-shm"));
  if (auto problem = check_backup_file(part, true)) {
    return fail(store_error(fmt::format("The backup did not check out: {}", *problem)));
  }
  // Only a copy on the disk takes a backup's name.
  if (auto synced = sync_backup_file(part, false)) {
    return fail(store_error(fmt::format("keeping the backup: {}", os_error_text(synced))));
  }
  fs::rename(part, target, ec);
  if (ec) return fail(store_error(fmt::format("keeping the backup: {}", os_error_text(ec))));
  (void)sync_backup_file(folder, true);

  std::error_code sec;
  const auto size = fs::file_size(target, sec);
  if (auto r = prune_backups(folder); !r) return std::unexpected(r.error());
  return BackupEntry{target.string(), std::string(kind), rfc3339_utc(now), sec ? 0 : static_cast<std::uint64_t>(size)};
}

StoreResult<void> request_restore(const fs::path& data_dir, std::string_view file) {
  if (!regular_file_inside(fs::path(file), data_dir / kBackupsFolder)) {
    return std::unexpected(store_error(kOutsideBackups));
  }
  if (auto problem = check_backup_file(fs::path(file), true)) {
    return std::unexpected(store_error(fmt::format("That backup is damaged: {}", *problem)));
  }
  if (auto ec = write_file_atomic(data_dir / kRestoreMarker, file)) {
    return std::unexpected(store_error(os_error_text(ec)));
  }
  return {};
}

StoreResult<std::optional<fs::path>> set_store_aside(const fs::path& data_dir, std::string_view kind) {
  const auto live = data_dir / kStoreFileName;
  std::error_code ec;
  if (!fs::exists(live, ec)) return std::optional<fs::path>{};
  const auto aside = data_dir / fmt::format("pos.{}-{}.sqlite", stamp_of(clock().now()), kind);
  fs::rename(live, aside, ec);
  if (ec) return std::unexpected(store_error(fmt::format("setting the old store aside: {}", os_error_text(ec))));
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path from(live.string() + suffix);
    std::error_code sec;
    if (fs::exists(from, sec)) fs::rename(from, fs::path(aside.string() + suffix), sec);
  }
  return std::optional<fs::path>(aside);
}

StoreResult<std::optional<std::string>> restore_store(const fs::path& data_dir) {
  const auto marker = data_dir / kRestoreMarker;
  auto text = read_file(marker);
  if (!text) return std::optional<std::string>{};
  remove_quietly(marker);
  std::string_view path_text = *text;
  while (!path_text.empty() && std::isspace(static_cast<unsigned char>(path_text.front()))) path_text.remove_prefix(1);
  while (!path_text.empty() && std::isspace(static_cast<unsigned char>(path_text.back()))) path_text.remove_suffix(1);
  const fs::path backup{std::string(path_text)};

  // The marker is a plain file in the data directory: check again that it names one of ours.
  if (!regular_file_inside(backup, data_dir / kBackupsFolder)) return std::unexpected(store_error(kOutsideBackups));
  const std::string damaged = "The backup chosen for restoring is damaged; nothing was changed.";
  if (check_backup_file(backup, true)) return std::unexpected(store_error(damaged));

  // Copy beside the store first and check the copy: the live store is moved only once a sound
  // replacement is ready, and put back if the replacement cannot take its place.
  const auto live = data_dir / kStoreFileName;
  const auto incoming = data_dir / ("pos.sqlite.restoring-" + new_id().substr(0, 8));
  std::error_code ec;
  fs::copy_file(backup, incoming, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    remove_quietly(incoming);
    return std::unexpected(store_error(fmt::format("putting the backup in place: {}", os_error_text(ec))));
  }
  if (check_backup_file(incoming, true)) {
    remove_with_companions(incoming);
    return std::unexpected(store_error(damaged));
  }
  auto aside = set_store_aside(data_dir, "before-restore");
  if (!aside) {
    remove_with_companions(incoming);
    return std::unexpected(aside.error());
  }
  fs::rename(incoming, live, ec);
  if (ec) {
    remove_with_companions(incoming);
    if (*aside) {
      std::error_code back;
      fs::rename(**aside, live, back);
      for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path from((*aside)->string() + suffix);
        std::error_code sec;
        if (fs::exists(from, sec)) fs::rename(from, fs::path(live.string() + suffix), sec);
      }
    }
    return std::unexpected(store_error(fmt::format("putting the backup in place: {}", os_error_text(ec))));
  }
  return std::optional<std::string>(backup.string());
}

StoreResult<void> reset_local_data(Store& store) {
  // Emptying the tables waits for every read on a reader, and keeps new ones out until it is done.
  auto g = replace_db(store);
  // Only what can be sent counts as waiting: a business kept only on this computer holds its
  // changes back until it moves online, and its rows stay below.
  const std::string sendable = fmt::format("(business_id IS NULL OR business_id NOT IN {})", kLocalBusinessIds);
  const auto waiting_in = [&](std::string_view table) {
    return g->query_int(fmt::format("SELECT count(*) FROM {} WHERE status IN ('pending', 'failed') AND {}", table,
                                    sendable));
  };
  auto changes = waiting_in("outbox");
  if (!changes) return std::unexpected(changes.error());
  auto waiting = waiting_in("jobs");
  if (!waiting) return std::unexpected(waiting.error());
  if (*changes + *waiting >= 1) {
    return std::unexpected(store_error(fmt::format(
        "{} change{} and {} job{} have not reached the cloud yet. Sync them (or deal with them under Needs "
        "attention) first.",
        *changes, *changes == 1 ? "" : "s", *waiting, *waiting == 1 ? "" : "s")));
  }
  // The cloud holds no copy of a business kept only here: its rows, and its owner's profile, are
  // the only ones there are.
  auto local = g->query_texts(fmt::format("SELECT h.id FROM {} h ORDER BY h.id", kLocalBusinessIds));
  if (!local) return std::unexpected(local.error());
  const std::string kept_ids = Json(*local).dump();
  constexpr std::string_view kKept = "(SELECT value FROM json_each(?1))";
  auto tx = Tx::begin(*g);
  if (!tx) return std::unexpected(tx.error());
  for (const auto& t : mirror_tables()) {
    StoreResult<std::int64_t> r = 0;
    if (local->empty()) {
      r = g->execute(fmt::format("DELETE FROM \"{}\"", t.name));
    } else {
      std::string keep = business_rows_condition(t, kKept);
      if (t.name == "profiles") {
        keep += fmt::format(" OR id IN (SELECT json_extract(b.data, '$.owner_id') FROM businesses b WHERE b.id IN {})",
                            kKept);
      }
      r = g->execute(fmt::format("DELETE FROM \"{}\" WHERE NOT coalesce(({}), 0)", t.name, keep), {kept_ids});
    }
    if (!r) return std::unexpected(r.error());
  }
  // The stock counts' settle marks name places among the movements just emptied: the rows that come
  // down again take places below them.
  if (auto r = g->execute("DELETE FROM meta WHERE key LIKE 'cursor:%' OR key LIKE 'logo_url:%' OR key LIKE ?1",
                          {counts_settled_key("") + "%"});
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = g->execute(fmt::format("DELETE FROM {}", kCountRechecksTable)); !r) return std::unexpected(r.error());
  return tx->commit();
}

}  // namespace pos
