#include "core/store/backups.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <future>
#include <map>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/store/business_rows.hpp"
#include "core/store/file_maps.hpp"
#include "core/store/jobs.hpp"
#include "core/store/kept_seam.hpp"
#include "core/store/outbox.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/progress_look.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/registry.hpp"
#include "core/time/rfc3339.hpp"
#include "core/util/files.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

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

// `path` as an SQLite file URI opened read-only: the characters a URI's path reads otherwise
// escaped.
std::string read_only_uri(const fs::path& path) {
  std::string out = "file:";
  for (const char ch : fs::absolute(path).string()) {
    if (ch == '%' || ch == '?' || ch == '#') out += fmt::format("%{:02X}", static_cast<unsigned char>(ch));
    else out += ch;
  }
  return out + "?mode=ro";
}

// One table of the live store's schema and its indexes, as the live store holds them.
struct SchemaTable {
  std::string name;
  std::string sql;
  bool virtual_table = false;
  bool shadow = false;  // a table a virtual table keeps its rows in
  bool without_rowid = false;
  std::vector<std::string> index_sql;  // the indexes made by a statement (not a key's own)
};

// The live store's tables (SQLite's own aside), read from `from` inside the copy's transaction.
StoreResult<std::vector<SchemaTable>> live_tables(Connection& c, std::string_view from) {
  std::vector<SchemaTable> tables;
  std::map<std::string, std::size_t> at;
  auto st = c.prepare(fmt::format("SELECT type, name, tbl_name, sql FROM {}.sqlite_schema "
                                  "WHERE type IN ('table', 'index') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                                  "ORDER BY type = 'index', rowid",
                                  from));
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto type = st->text(0);
    auto name = st->text(1);
    auto table = st->text(2);
    auto sql = st->opt_text(3);
    if (!type || !name || !table || !sql) return std::unexpected(StoreError{StoreError::Kind::Sqlite, "reading the schema", 0});
    if (*type == "table") {
      at[*name] = tables.size();
      SchemaTable t{*name, sql->value_or(""), false, false, false, {}};
      t.virtual_table = t.sql.starts_with("CREATE VIRTUAL TABLE");
      tables.push_back(std::move(t));
    } else if (*sql && at.contains(*table)) {
      tables[at[*table]].index_sql.push_back(**sql);
    }
  }
  auto list = c.prepare(fmt::format("PRAGMA {}.table_list", from));
  if (!list) return std::unexpected(list.error());
  for (;;) {
    auto row = list->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto name = list->text(1);
    auto type = list->text(2);
    auto wr = list->int64(4);
    if (!name || !type || !wr) return std::unexpected(StoreError{StoreError::Kind::Sqlite, "reading the tables", 0});
    if (auto it = at.find(*name); it != at.end()) {
      tables[it->second].shadow = *type == "shadow";
      tables[it->second].without_rowid = *wr != 0;
    }
  }
  return tables;
}

// The virtual table a shadow table belongs to: the longest name of one that it extends.
const SchemaTable* owner_of(const SchemaTable& shadow, const std::vector<SchemaTable>& tables) {
  const SchemaTable* owner = nullptr;
  for (const auto& t : tables) {
    if (!t.virtual_table || !shadow.name.starts_with(t.name + "_")) continue;
    if (!owner || t.name.size() > owner->name.size()) owner = &t;
  }
  return owner;
}

// The rows of a table copied one by one, its rowids named: for a table whose rows are rewritten
// or filtered on the way, and for one whose whole copy did not keep them.
StoreResult<void> copy_rows_with_rowids(Connection& c, std::string_view from, const SchemaTable& t,
                                        std::string_view where) {
  // Generated columns are worked out again by the copy.
  auto columns = c.query_texts("SELECT name FROM pragma_table_xinfo(?1, ?2) WHERE hidden = 0 ORDER BY cid",
                               {t.name, std::string(from)});
  if (!columns) return std::unexpected(columns.error());
  std::string names = t.without_rowid ? "" : "rowid";
  std::string values = names;
  for (const auto& col : *columns) {
    if (!names.empty()) {
      names += ", ";
      values += ", ";
    }
    names += quoted_identifier(col);
    // A product's stock figure goes back into its whole document, so whatever reads a copy (a
    // restore, a program made before the local stock column, a tool) finds it there.
    if (t.name == kProductsTable && col == "data") values += product_document_sql();
    else if (t.name == kProductsTable && col == "local_stock") values += "NULL";
    else values += quoted_identifier(col);
  }
  return c.execute_batch(fmt::format("INSERT INTO main.{0} ({1}) SELECT {2} FROM {3}.{0}{4};", quoted_identifier(t.name),
                                     names, values, from, where.empty() ? "" : fmt::format(" WHERE {}", where)));
}

// Whether the copy of `t` holds the rowids of the live rows. A whole copy of a table with no key
// of its own can number its rows afresh, 1 on: then its least and greatest rowids tell.
StoreResult<bool> rowids_kept(Connection& c, std::string_view from, const SchemaTable& t) {
  if (t.without_rowid) return true;
  const auto ends = [&](std::string_view schema) {
    return c.query_texts(fmt::format("SELECT coalesce(min(rowid), '') || ':' || coalesce(max(rowid), '') FROM {}.{}",
                                     schema, quoted_identifier(t.name)));
  };
  auto live = ends(from);
  if (!live) return std::unexpected(live.error());
  auto copy = ends("main");
  if (!copy) return std::unexpected(copy.error());
  return *live == *copy;
}

// Copies one table's rows whole, its indexes made first so the copy carries their entries as it
// carries the rows, in order, without working them out again.
// `filled_by_owner`: a virtual table's own table, made with it.
StoreResult<void> copy_table(Connection& c, std::string_view from, const SchemaTable& t, bool filled_by_owner) {
  const auto meta_filter = fmt::format("NOT ({})", kKeptMetaKeys);
  const bool rewritten = t.name == kProductsTable || t.name == "meta";
  if (!filled_by_owner) {
    if (auto r = c.execute_batch(t.sql); !r) return r;
    if (t.virtual_table) return {};
    if (!rewritten) {
      for (const auto& sql : t.index_sql) {
        if (auto r = c.execute_batch(sql); !r) return r;
      }
    }
  } else {
    // Made by its virtual table with rows of its own: the live ones take their place.
    if (auto r = c.execute_batch(fmt::format("DELETE FROM main.{};", quoted_identifier(t.name))); !r) return r;
  }
  if (rewritten) {
    if (auto r = copy_rows_with_rowids(c, from, t, t.name == "meta" ? std::string_view(meta_filter) : ""); !r) return r;
    for (const auto& sql : t.index_sql) {
      if (auto r = c.execute_batch(sql); !r) return r;
    }
    return {};
  }
  if (auto r = c.execute_batch(fmt::format("INSERT INTO main.{0} SELECT * FROM {1}.{0};", quoted_identifier(t.name), from));
      !r) {
    return r;
  }
  auto kept = rowids_kept(c, from, t);
  if (!kept) return std::unexpected(kept.error());
  if (*kept) return {};
  if (auto r = c.execute_batch(fmt::format("DELETE FROM main.{};", quoted_identifier(t.name))); !r) return r;
  return copy_rows_with_rowids(c, from, t, "");
}

// The copy's tables, in one transaction begun by the caller.
StoreResult<void> copy_tables_in(Connection& c, std::string_view from) {
  auto tables = live_tables(c, from);
  if (!tables) return std::unexpected(tables.error());
  // A kept search table takes its own tables with it; a table no list knows is copied.
  const auto left_out = [&](const SchemaTable& t) {
    const SchemaTable* owner = t.shadow ? owner_of(t, *tables) : nullptr;
    return is_kept_table(owner ? owner->name : t.name);
  };
  // The virtual tables first: each makes its own tables, which the live rows then fill.
  for (const bool virtual_pass : {true, false}) {
    for (const auto& t : *tables) {
      if (t.virtual_table != virtual_pass || left_out(t)) continue;
      if (auto r = copy_table(c, from, t, t.shadow && owner_of(t, *tables)); !r) return r;
      if (backup_detail::after_table_copied) backup_detail::after_table_copied(t.name);
    }
  }
  auto sequences = c.query_int("SELECT count(*) FROM main.sqlite_schema WHERE name = 'sqlite_sequence'");
  if (!sequences) return std::unexpected(sequences.error());
  if (*sequences) {
    // The numbers an AUTOINCREMENT table has given out, deleted rows' among them.
    if (auto r = c.execute_batch(fmt::format("DELETE FROM main.sqlite_sequence; INSERT INTO main.sqlite_sequence "
                                             "SELECT name, seq FROM {0}.sqlite_sequence WHERE name IN "
                                             "(SELECT name FROM main.sqlite_schema WHERE type = 'table');",
                                             from));
        !r) {
      return r;
    }
  }
  for (const char* pragma : {"user_version", "application_id"}) {
    auto value = c.query_int(fmt::format("PRAGMA {}.{}", from, pragma));
    if (!value) return std::unexpected(value.error());
    if (auto r = c.execute_batch(fmt::format("PRAGMA main.{} = {};", pragma, *value)); !r) return r;
  }
  return {};
}

// Writes into `c`'s (empty) main database every table of the live store attached as `from` but the
// kept figures, all in one transaction, so one read of the live store gives them: a write that
// commits on it meanwhile is in the copy whole or not at all. Deferred, so the live store is only
// read.
StoreResult<void> copy_store_tables(Connection& c, std::string_view from) {
  if (auto r = c.execute_batch("BEGIN;"); !r) return r;
  auto copied = copy_tables_in(c, from);
  if (!copied) {
    (void)c.execute_batch("ROLLBACK;");
    return copied;
  }
  return c.execute_batch("COMMIT;");
}

std::atomic<std::uint64_t> g_step_least{kBackupStepLeastBytes};
std::atomic<std::uint64_t> g_step_most{kBackupStepMostBytes};

// The copy's writes put on the disk a step at a time (see `kBackupStepLeastBytes`). The copy grows
// its file as it goes (its pages are new, one after another), so the growth since the last step
// tells what waits in the OS's cache; the few pages written again below it (a tree's inner pages)
// go with the last pass over the whole file. Only the part's own pages are written: nothing here
// syncs the disk's metadata, which the one sync of the whole copy does after it.
class PacedWrites {
 public:
  PacedWrites(const Store& store, const fs::path& part)
      : store_(store),
        part_(part),
        fd_(::open(part.c_str(), O_RDONLY | O_CLOEXEC)),
        least_(g_step_least.load(std::memory_order_relaxed)),
        most_(std::max(g_step_most.load(std::memory_order_relaxed), least_)),
        step_(least_) {}
  ~PacedWrites() {
    if (fd_ >= 0) ::close(fd_);
  }
  PacedWrites(const PacedWrites&) = delete;
  PacedWrites& operator=(const PacedWrites&) = delete;

  // From the copy's progress handler: a step written out once the file has grown by one.
  void look() {
    const std::uint64_t size = file_size();
    if (size < written_ + step_) return;
    write_out(written_, size);
    written_ = size;
  }

  // After the copy's commit: the whole file, a step at a time (clean pages cost nothing).
  void finish() {
    const std::uint64_t size = file_size();
    // Each step's end is the next one's start: a step changes the size of the next.
    for (std::uint64_t from = 0; from < size;) {
      const std::uint64_t to = std::min(size, from + step_);
      write_out(from, to);
      from = to;
    }
    written_ = size;
  }

  static int on_progress(void* self) {
    static_cast<PacedWrites*>(self)->look();
    return 0;
  }

 private:
  std::uint64_t file_size() {
    if (fd_ < 0) fd_ = ::open(part_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Errors are left to the copy's one sync, which meets them again and fails the backup.
  void write_out(std::uint64_t from, std::uint64_t to) {
    if (fd_ < 0 || to <= from) return;
    const auto off = static_cast<off_t>(from);
    const auto len = static_cast<off_t>(to - from);
    const std::uint64_t takes = store_.lock_takes();
    (void)::sync_file_range(fd_, off, len, SYNC_FILE_RANGE_WRITE);
    if (backup_detail::while_step_writes) backup_detail::while_step_writes();
    (void)::sync_file_range(fd_, off, len,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    const bool beside_a_call = store_.lock_takes() != takes;
    step_ = beside_a_call ? std::max(step_ / 2, least_) : std::min(step_ * 2, most_);
    if (backup_detail::after_step_written) backup_detail::after_step_written({from, to - from, beside_a_call, step_});
  }

  const Store& store_;
  fs::path part_;
  int fd_;
  std::uint64_t least_, most_, step_;
  std::uint64_t written_ = 0;
};

// How many of SQLite's steps the copy takes between two looks at its file's growth.
constexpr int kCopyLookEvery = 4096;

// Writes the copy of the live store a backup keeps into `target`: only what cannot be made again
// (the documents, the store's own tables, meta), its pages written afresh, from one read of the
// live store while the till goes on writing. The kept figures, every trigger and view, and their
// version keys and builds' marks are left out (core/kept/kept_left_out.hpp); a restored copy makes
// them again as it opens.
StoreResult<void> copy_live_store(Store& store, const fs::path& target) {
  // Held for the copy, so whatever replaces or empties the store waits for it as for any read.
  auto guard = read_db(store);
  struct FileForm {
    std::int64_t page_size = 0;
    std::int64_t auto_vacuum = 0;
    std::vector<std::string> encoding;
  } form;
  {
    auto size = guard->query_int("PRAGMA page_size");
    if (!size) return std::unexpected(size.error());
    auto vacuum = guard->query_int("PRAGMA auto_vacuum");
    if (!vacuum) return std::unexpected(vacuum.error());
    auto encoding = guard->query_texts("PRAGMA encoding");
    if (!encoding) return std::unexpected(encoding.error());
    form = {*size, *vacuum, std::move(*encoding)};
  }
  if (form.encoding.size() != 1) return std::unexpected(StoreError{StoreError::Kind::Sqlite, "reading the encoding", 0});
  auto [dest, err] = open_connection(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
  if (err) return std::unexpected(*err);
  // The file's own form is set before its first page is written. Not synced page by page: its
  // pages go to the disk a step at a time as it grows (`PacedWrites`), and the copy is synced once,
  // whole and checked (`sync_backup_file`).
  if (auto r = dest->execute_batch(fmt::format("PRAGMA encoding = '{}'; PRAGMA page_size = {}; PRAGMA auto_vacuum = {};"
                                               "PRAGMA synchronous = OFF; PRAGMA cache_size = -16384;",
                                               form.encoding[0], form.page_size, form.auto_vacuum));
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = dest->execute("ATTACH ?1 AS live", {read_only_uri(store.path())}); !r) return std::unexpected(r.error());
  PacedWrites paced(store, target);
  auto copied = [&] {
    const ProgressLook looking(dest->handle(), kCopyLookEvery, &PacedWrites::on_progress, &paced);
    return copy_store_tables(*dest, "live");
  }();
  (void)dest->execute("DETACH live");
  if (copied) paced.finish();
  return copied;
}

// The full check of a copy this backup has just written, read through a map of the file (as far as
// the library maps, 2 GB) and a cache for the pages past it: the check looks each row up in every
// index of its table, and read page by page those lookups cost more than the check itself. The
// cache is a middle size: freed at the close, one of 256 MB held up the program's other threads for
// some 25 ms, one of 64 MB some 5 ms (pages read through the map take no room in it). The map is
// given back before the close for the same reason (file_maps.hpp). Only for the part no one else
// writes, so the file cannot shrink under the map.
std::optional<std::string> check_fresh_copy(const fs::path& part) {
  auto [conn, err] = open_connection(part, SQLITE_OPEN_READONLY);
  if (err) return err->text;
  const FileMapGivenBack map_given_back(*conn);
  std::error_code ec;
  const auto size = fs::file_size(part, ec);
  if (auto r = conn->execute_batch(fmt::format("PRAGMA mmap_size = {}; PRAGMA cache_size = -65536;", ec ? 0 : size));
      !r) {
    return r.error().text;
  }
  return check_store(*conn, true);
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

backup_detail::StepBytesForTests::StepBytesForTests(std::uint64_t least, std::uint64_t most)
    : least_(g_step_least.exchange(least)), most_(g_step_most.exchange(most)) {}

backup_detail::StepBytesForTests::~StepBytesForTests() {
  g_step_least.store(least_);
  g_step_most.store(most_);
}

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

StoreResult<std::vector<std::string>> tables_a_copy_keeps(Connection& c) {
  auto tables = live_tables(c, "main");
  if (!tables) return std::unexpected(tables.error());
  std::vector<std::string> names{"sqlite_schema"};
  auto own = c.query_texts("SELECT name FROM sqlite_schema WHERE type = 'table' AND name LIKE 'sqlite\\_%' ESCAPE '\\'");
  if (!own) return std::unexpected(own.error());
  names.insert(names.end(), own->begin(), own->end());
  for (const auto& t : *tables) {
    const SchemaTable* owner = t.shadow ? owner_of(t, *tables) : nullptr;
    // A virtual table's rows are in its own tables, which are checked in its place.
    if (t.virtual_table || is_kept_table(owner ? owner->name : t.name)) continue;
    names.push_back(t.name);
  }
  return names;
}

namespace {

// The store's own words about a file, which quote the file's names as their bytes are: what is not
// UTF-8 is shown as U+FFFD, a control byte as a space.
std::string check_words(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (n == 1) {
      out += b < 0x20 || b == 0x7F ? ' ' : static_cast<char>(b);
    } else if (i + n <= text.size() && valid_utf8(text.substr(i, n))) {
      out += text.substr(i, n);
    } else {
      out += "\uFFFD";
      i += 1;
      continue;
    }
    i += n;
  }
  return out;
}

}  // namespace

std::optional<std::string> check_store(Connection& c, bool full) {
  auto st = c.prepare(full ? "PRAGMA integrity_check" : "PRAGMA quick_check");
  if (!st) return check_words(st.error().text);
  std::vector<std::string> lines;
  for (;;) {
    auto row = st->step();
    if (!row) return check_words(row.error().text);
    if (!*row) break;
    if (auto t = st->text(0)) lines.push_back(std::move(*t));
  }
  if (lines.size() == 1 && lines[0] == "ok") return std::nullopt;
  std::string problem;
  for (std::size_t i = 0; i < lines.size() && i < 5; ++i) {
    if (i) problem += "; ";
    problem += lines[i];
  }
  return check_words(problem);
}

std::optional<std::string> check_backup_file(const fs::path& file, bool full) {
  auto [conn, err] = open_connection(file, SQLITE_OPEN_READONLY);
  if (err) return check_words(err->text);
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
    // Written with a rollback journal from the first page, so this only confirms the form a backup
    // keeps: a single file needing no companions.
    auto [conn, err] = open_connection(part, SQLITE_OPEN_READWRITE);
    if (err) return fail(*err);
    auto st = conn->prepare("PRAGMA journal_mode = DELETE");
    if (!st) return fail(st.error());
    if (auto row = st->step(); !row) return fail(row.error());
  }
  remove_quietly(fs::path(part.string() + "-wal"));
  remove_quietly(fs::path(part.string() + "-shm"));
  // The disk takes the copy's pages while the check reads them; only a copy on the disk and
  // checked takes a backup's name.
  auto synced = std::async(std::launch::async, [&part] { return sync_backup_file(part, false); });
  const auto problem = check_fresh_copy(part);
  const auto sync_error = synced.get();
  if (problem) return fail(store_error(fmt::format("The backup did not check out: {}", *problem)));
  if (sync_error) return fail(store_error(fmt::format("keeping the backup: {}", os_error_text(sync_error))));
  fs::rename(part, target, ec);
  if (ec) return fail(store_error(fmt::format("keeping the backup: {}", os_error_text(ec))));
  (void)sync_backup_file(folder, true);

  std::error_code sec;
  const auto size = fs::file_size(target, sec);
  if (auto r = prune_backups(folder); !r) return std::unexpected(r.error());
  return BackupEntry{target.string(), std::string(kind), rfc3339_utc(now), sec ? 0 : static_cast<std::uint64_t>(size)};
}

namespace {

// The business a store file holds, or none when the file is not a store of this program: a
// database that passed its check but lacks the tables every store of this program has had.
std::optional<BackupBusiness> business_of_store_file(const fs::path& file) {
  auto [conn, err] = open_connection(file, SQLITE_OPEN_READONLY);
  if (err) return std::nullopt;
  auto tables = conn->query_int(
      "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN ('meta', 'outbox', 'jobs', 'businesses')");
  if (!tables || *tables != 4) return std::nullopt;
  auto open = conn->query_texts("SELECT value FROM meta WHERE key = 'business_id' AND value <> ''");
  if (!open) return std::nullopt;
  BackupBusiness held;
  if (open->empty()) return held;
  held.id = open->front();
  auto name = conn->query_texts(
      "SELECT json_extract(data, '$.name') FROM businesses WHERE id = ?1 AND json_valid(data) AND "
      "typeof(json_extract(data, '$.name')) = 'text' AND json_extract(data, '$.name') <> ''",
      {*held.id});
  if (!name) return std::nullopt;
  held.name = name->empty() ? *held.id : name->front();
  return held;
}

}  // namespace

StoreResult<BackupBusiness> restorable_backup(const fs::path& data_dir, std::string_view file) {
  if (!regular_file_inside(fs::path(file), data_dir / kBackupsFolder)) {
    return std::unexpected(store_error(kOutsideBackups));
  }
  if (auto problem = check_backup_file(fs::path(file), true)) {
    return std::unexpected(store_error(fmt::format("That backup is damaged: {}", *problem)));
  }
  auto held = business_of_store_file(fs::path(file));
  if (!held) return std::unexpected(store_error(kNotThisProgramsStore));
  return std::move(*held);
}

StoreResult<void> request_restore(const fs::path& data_dir, std::string_view file, const RestoreConsent& consent) {
  auto held = restorable_backup(data_dir, file);
  if (!held) return std::unexpected(std::move(held.error()));
  // Asked only when both name a business and they differ: with nothing open here nothing is
  // replaced, the same business is its own earlier state, and a store that had no business open
  // puts no other business in its place.
  if (consent.open_business_id && held->id && held->id != consent.open_business_id && !consent.other_business) {
    return std::unexpected(store_error(kOtherBusinessRefusal));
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
  // A database that is not a store of this program would open as a till with no business.
  if (!business_of_store_file(backup)) return std::unexpected(store_error(kNotThisProgramsStore));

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
  if (auto r = g->execute("DELETE FROM meta WHERE key LIKE 'cursor:%' OR key LIKE 'logo_url:%'"); !r) {
    return std::unexpected(r.error());
  }
  // The marks kept of places among the movements just emptied: the rows that come down again take
  // places below them.
  if (auto r = forget_kept_marks_of_movements(*g); !r) return std::unexpected(r.error());
  return tx->commit();
}

}  // namespace pos
