#pragma once
// Dated copies of the store, putting one back at the next start, integrity checks, setting a
// damaged store aside, and emptying the local mirror so the cloud fills it again.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"
#include "core/util/clock.hpp"

namespace pos {

struct BackupEntry {
  std::string file;        // full path
  std::string kind;
  std::string created_at;  // RFC 3339 UTC, "+00:00"
  std::uint64_t bytes = 0;
  bool operator==(const BackupEntry&) const = default;
};

// {"file","kind","createdAt","bytes"} in that order, for the front end.
OrderedJson backup_entry_json(const BackupEntry& e);

inline constexpr std::string_view kBackupsFolder = "backups";
inline constexpr std::string_view kRestoreMarker = "restore-pending";

// How many backups of a kind pruning keeps.
int keep_limit(std::string_view kind);

// Copies the live store into the backups folder as "pos-{stamp}-{kind}.sqlite", the kept figures
// left out of the copy (core/kept/kept_left_out.hpp), checks the copy and prunes. The copy is
// written table by table from one read of the store, so the till goes on selling meanwhile and
// the copy is one committed state. The caller must not hold the store's lock or a read.
StoreResult<BackupEntry> backup_store(Store& store, const std::filesystem::path& data_dir, std::string_view kind);

// The copy's pages go to the disk a step at a time as it is written, each step's writes waited for
// before the copy goes on, so a sale's commit beside it waits behind one step at most rather than
// behind the whole copy (the OS would hold gigabytes back until the last sync and write them all
// at once). A step a call took the store's lock beside halves the next one, down to the least; a
// step no call came beside doubles it, up to the most.
inline constexpr std::uint64_t kBackupStepLeastBytes = 1u << 20;
inline constexpr std::uint64_t kBackupStepMostBytes = 8u << 20;

namespace backup_detail {
// Called in the copy after each table it has written, still inside its one read of the store; for
// tests that commit on the store while a copy runs (from another thread: this one holds a read).
inline std::function<void(std::string_view table)> after_table_copied;

// One step of the copy's writes: where in the file it began and the bytes it wrote out, whether a
// call took the store's lock while they went to the disk, and the bytes the copy writes before the
// next step.
struct WriteStep {
  std::uint64_t from = 0;
  std::uint64_t bytes = 0;
  bool beside_a_call = false;
  std::uint64_t next_bytes = 0;
};
// Called while a step's writes go to the disk (before they are waited for), and after each step.
inline std::function<void()> while_step_writes;
inline std::function<void(const WriteStep&)> after_step_written;

// The steps' bounds for a test's small fixture; the bounds before come back when it ends.
class StepBytesForTests {
 public:
  StepBytesForTests(std::uint64_t least, std::uint64_t most);
  ~StepBytesForTests();
  StepBytesForTests(const StepBytesForTests&) = delete;
  StepBytesForTests& operator=(const StepBytesForTests&) = delete;

 private:
  std::uint64_t least_, most_;
};
}  // namespace backup_detail

// Removes every partial backup copy of the backups folder, however recent. Only for the start of
// the program that holds the data directory's lock: no other copy can be writing one then, and
// each start or quit that was cut short leaves one the size of the store.
void remove_partial_backups(const std::filesystem::path& data_dir);

// The backups of the folder, newest first; an unreadable folder gives none.
std::vector<BackupEntry> list_backups(const std::filesystem::path& data_dir);

// "daily" or "weekly" when the backup task should make a scheduled backup now.
std::optional<std::string> backup_due(const std::filesystem::path& data_dir);

// (UTC time, kind) of a backup file name, or none when the name is not one.
std::optional<std::pair<TimePoint, std::string>> parse_backup_name(std::string_view name);

// Deletes the oldest backups of each kind beyond its keep limit.
StoreResult<void> prune_backups(const std::filesystem::path& backups_dir);

// The real tables a backup keeps: every one but the kept figures (core/kept/kept_left_out.hpp) and
// their search tables' own, SQLite's own ("sqlite_schema", "sqlite_sequence", ...) first.
StoreResult<std::vector<std::string>> tables_a_copy_keeps(Connection& c);

// None when the store passes "PRAGMA quick_check" (or integrity_check with `full`), else the problem.
std::optional<std::string> check_store(Connection& c, bool full);
std::optional<std::string> check_backup_file(const std::filesystem::path& file, bool full);

// The business a backup holds: the one open when it was made (none when none was) and its name
// (its id when the backup has no row of it).
struct BackupBusiness {
  std::optional<std::string> id;
  std::string name;
  bool operator==(const BackupBusiness&) const = default;
};

inline constexpr std::string_view kNotThisProgramsStore = "That file is not a backup of this program's data.";

// What `file`, a backup of this data directory's backups folder, holds, read without changing it.
// Refuses a file outside the folder, a damaged one, and a database that is not a store of this
// program (no queues, meta or businesses table; an empty database): kNotThisProgramsStore.
StoreResult<BackupBusiness> restorable_backup(const std::filesystem::path& data_dir, std::string_view file);

// Who said what to a restore: the business open on this till (none: none is open), and whether
// the person agreed to put a backup that holds another business in its place.
struct RestoreConsent {
  std::optional<std::string> open_business_id;
  bool other_business = false;
};

// A backup that holds another business than the open one, asked for without that agreement.
inline constexpr std::string_view kOtherBusinessRefusal =
    "That backup holds another business than the one open here; nothing was changed.";

// Records that `file` replaces the store at the next start, once `restorable_backup` takes it and
// unless it holds another business than the open one without `consent` agreeing to it
// (kOtherBusinessRefusal). A backup of a store that had no business open needs no agreement.
StoreResult<void> request_restore(const std::filesystem::path& data_dir, std::string_view file,
                                  const RestoreConsent& consent);

// Puts a requested backup in place before the store is opened: none when no restore was pending,
// else the backup's path.
StoreResult<std::optional<std::string>> restore_store(const std::filesystem::path& data_dir);

// Renames "pos.sqlite" (and its companions) to "pos.{stamp}-{kind}.sqlite"; none when there is no
// store file.
StoreResult<std::optional<std::filesystem::path>> set_store_aside(const std::filesystem::path& data_dir,
                                                                  std::string_view kind);

// Empties every mirror table and forgets the pull cursors, refusing while changes or jobs that can
// be sent have not reached the cloud. The rows of a business kept only on this computer (and its
// owner's profile) stay, and its held-back changes and jobs do not count. Takes the store's lock
// itself.
StoreResult<void> reset_local_data(Store& store);

}  // namespace pos
