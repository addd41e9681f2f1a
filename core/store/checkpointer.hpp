#pragma once
// The write-ahead log's checkpoint, off the writer. SQLite's automatic checkpoint runs inside the
// commit that finds the log past 1,000 pages: it writes those pages back into the main file and
// syncs it, hundreds of milliseconds on a loaded disk, while the till's sale waits. Here the
// writer's commit only wakes a thread of its own, which runs a passive checkpoint on a connection of
// its own: a passive checkpoint takes no lock that the writer or a reader waits for, and stops at
// the oldest snapshot a reader still holds, as the automatic one does. A log that a long read kept
// from being checkpointed whole is tried again once it has grown by `kCheckpointStepPages` more;
// the close's checkpoint of the whole log is the writer's, as before.
#include <sqlite3.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/store/store.hpp"

namespace pos {

// The log's pages at which a commit asks for a checkpoint: SQLite's own automatic threshold.
inline constexpr int kCheckpointPages = 1000;
// The pages the log grows by, past the threshold, between two commits' asks for a run. Beside the
// background builds a run came after nearly every commit (15-20 a second, each syncing the main
// file beside the till's sales, and each writing back again the pages the builds touch at every
// run): beside writes that never pause the log is seldom whole at the next write, so it is not
// begun again and only grows. Once it begins again, its first commit past the threshold asks.
inline constexpr int kCheckpointStepPages = 1000;
// The log's pages past which the commit checkpoints it itself. Under writes that never pause (a
// large import, an edit of the whole catalogue) the thread's run always ends behind the writer's
// newest pages, so the log is never found whole at the next write and begins again from its
// start: it grew to gigabytes. The thread has by then put most of it back, so the commit's own
// passive run only writes back what came since, and the next write reuses the log.
inline constexpr int kCheckpointLogLimit = 64 * kCheckpointPages;
// The log's pages past which work that can wait (the background builds) waits for the log to be
// begun again (`Checkpointer::wait_for_log_room`): under the commits' own limit, so a till's commit
// beside that work never pays for the checkpoint of the work's pages itself. Each wait costs the
// work the thread's last run and a sync: at a million sales the builds write some 13 GB of log, a
// wait every 16 MB cost them a minute. At 128 MB the log begins again about once a second while
// the sales' lines are summed, each wait 200-290 ms; room up to 7/8 of the limit, with fuller runs,
// cut the work's waits for the log from 133 to 49 s there. It stays at half: with readers holding
// the log back, a till selling every 20 ms writes some 11,000 pages a second, and the half left is
// what keeps its commits from meeting the limit (and paying for the work's pages) meanwhile.
inline constexpr int kLogRoomPages = 32 * kCheckpointPages;
// A read's snapshot holds the log back from being begun again while it lasts (reads asked back to
// back hold it for as long as they go on), and every commit meanwhile, the till's too, makes it
// longer. Work that waited for the log's room there waited for the reads, and the reads for it: a
// year's summary read past the kept figures' mark takes seconds, so two readers back to back kept
// the work waiting for minutes and their own reads slow. Beside such a read the work goes on, up
// to this bound of the log (a disk's, some 2 GB at the store's page size: the till's commits alone
// grew it past a gigabyte in minutes beside such reads), then waits for it to begin again.
inline constexpr int kLogBesideReadsPages = 8 * kCheckpointLogLimit;

// How long a wait for the log's room goes on before it holds new reads back.
inline constexpr std::chrono::milliseconds kHoldReadsAfter{100};

// The log's file is grown ahead of its frames, zero-filled, in steps of this size each written
// out before the next. A commit whose frames land past the file's end also writes the new blocks'
// place on the disk (the file system's own journal) with its sync, and on a disk busy with other
// writes (the day's backup copy) that journal's commit waits for them too: beside the background
// work, whose runs grow the log by hundreds of megabytes, a sale's sync paid for that at every
// commit that grew the file (a sync 0.8 ms against 0.35 on a file already grown, beside a large
// copy; on a quiet disk the difference is small). Frames written over blocks already there cost
// their pages alone. Small steps, so a sale's sync that comes while
// one is under way finds at most this much of it still to write.
inline constexpr std::int64_t kLogGrowStepBytes = std::int64_t{1} << 20;
// Past its first threshold the log's file is kept this much, and as much again as its frames,
// ahead of them (up to the log's limit): a till alone, whose log begins again at the threshold,
// grows it once to a few megabytes; the work's runs, to the limit within their first seconds.
inline constexpr std::int64_t kLogGrowAheadBytes = std::int64_t{4} << 20;
// The disk's room the zeros leave at least: on a disk nearly full the store's own file needs it
// more (a checkpoint that cannot write back keeps the log from beginning again).
inline constexpr std::int64_t kLogGrowKeepFreeBytes = std::int64_t{1} << 30;

class Checkpointer {
 public:
  // Opens a connection of its own on the store's `file`, starts its thread, and turns the writer's
  // automatic checkpoint into a wake of that thread. Call while no other thread uses `writer`.
  static StoreResult<std::unique_ptr<Checkpointer>> start(const std::filesystem::path& file, sqlite3* writer);
  // Stops before the store closes: a run in progress is cut short (a checkpoint marks as done only
  // the pages it synced, so what it leaves is whole), the thread joined, its connection closed and
  // the writer's hook removed. Call while no other thread uses the writer.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // What the runs so far did.
  struct Runs {
    // Runs ended, whatever became of them.
    std::uint64_t finished = 0;
    // The last one's pages in the log, and those of them now in the main file: equal when it
    // checkpointed the whole log, fewer when a read still held older pages, both -1 when it could
    // not run (another checkpoint held the log, or the disk refused).
    int log_pages = 0, checkpointed_pages = 0;
    // Commits past the log's limit that ran a checkpoint themselves.
    std::uint64_t by_commits = 0;
    // Commits that asked the thread for a run.
    std::uint64_t asked = 0;
    // Waits for the log's room that went on at once because a read held the log, under its bound.
    std::uint64_t beside_reads = 0;
    // Waits for the log's room that held new reads back (a read held the log at its bound).
    std::uint64_t reads_held_back = 0;
    // Times the log was begun again for work waiting for its room, and how many of those found
    // frames committed after the run that put the log back: such a restart writes them back and
    // syncs the main file while it holds the log's write lock, and a sale committing meanwhile
    // sleeps in SQLite's busy wait (19-31 ms beside the background work, where a restart with
    // nothing to write back takes microseconds).
    std::uint64_t begun_again = 0, begun_behind_commits = 0;
    // The log file's size after the zeros last written ahead of its frames (0 before any), and
    // whether more are being written (asked for and not yet all written).
    std::int64_t grown_to_bytes = 0;
    bool growing = false;
  };
  Runs runs() const;

  // The log's pages past which work that can wait waits, and past which a commit checkpoints
  // itself (`kLogRoomPages`, `kCheckpointLogLimit` unless set smaller: tests, a small disk).
  struct LogLimits {
    int room_pages = kLogRoomPages;
    int commit_pages = kCheckpointLogLimit;
    // The bound of the log while a read holds it (never under `room_pages`).
    int beside_reads_pages = kLogBesideReadsPages;
  };
  LogLimits log_limits() const;
  // Call while no other thread uses the writer; the log's file is cut back to the larger of twice
  // `commit_pages` and `beside_reads_pages`, and grown ahead of its frames up to `commit_pages`
  // pages.
  void set_log_limits(LogLimits limits);
  // The log's pages at the last commit: past the room's pages, work that can wait (the background
  // builds) waits in `wait_for_log_room` before it writes more.
  int log_pages() const { return log_pages_.load(std::memory_order_relaxed); }
  // What work waiting for the log's room waits for: the log begun again (a document index, one
  // transaction of any size, begins on an empty log), or that or a read holding the log while the
  // log is under its bound beside reads (the background builds' runs, each a few pages).
  enum class Room { begun_again, or_held_by_a_read };
  // Until a run has put the log back whole and begun it again from its start (or false when `stop`
  // or the store's close came first), or with `Room::or_held_by_a_read`, until then or the last
  // run found a read's snapshot holding the log while the log is under its bound beside reads. Reads that never pause beside writes that never pause hold
  // the log for ever: a read that began with the log whole holds back every checkpoint, one that
  // began after a write holds back the log's new start, and each write made it longer (gigabytes
  // at a million sales). Writes that stop here let both kinds of read end: those that begin
  // meanwhile read the main file alone and hold back neither. Returns at once while the log is
  // under the limit; the till's commits never come here.
  // Once it has waited `kHoldReadsAfter` with a read holding the log, new reads are held back
  // (`hold_reads_with`) until it returns: reads back to back (two back offices' reports, or one's
  // pages) always have one under way, and every commit beside them (the till's) leaves the log for
  // a new read to hold, so the log began again only by chance between two of them, and the work
  // waited for minutes. The reads under way end, and the log begins again once none holds it.
  bool wait_for_log_room(const std::stop_token& stop, Room room = Room::begun_again);

  // What holds new reads back (true) and lets them go again (false): the store's readers' gate.
  // Set it before the first wait for the log's room.
  void hold_reads_with(std::function<void(bool)> hold);

  // Runs the call given under the store's lock when the lock is free now (true), or runs nothing
  // (false): no commit can then come between the look at the log and its restart. Never waits for
  // the lock, so a close or a replace that holds it while it stops this thread never waits for it.
  using UnderStoreLock = std::function<bool(const std::function<void()>&)>;
  // The store's lock for the log's restarts; without it a restart is as SQLite's own (a commit that
  // came after the run is written back by the restart, under the log's write lock). Set it before
  // the first wait for the log's room.
  void restart_under(UnderStoreLock under_lock);

  // Grows the log's file ahead to its limit now, on the thread that writes the zeros: work about
  // to write far more than that (the background builds of a large store) asks before its first
  // run, so the sales beside its first seconds already find the file at its size. A store whose
  // file is smaller than that limit is left to the commits' asks.
  void grow_ahead_to_limit();

  // Puts the log's pages written so far on their way to the disk, without waiting for them. The
  // background work's commits do not wait for the disk, and the till's next commit syncs the log up
  // to itself, its pages included: after seconds of runs the first sale of a burst wrote them all.
  // Called by the work after each of its commits, outside the store's lock.
  void write_out_log();

  // For tests: called on the checkpointer's thread as each run begins, before its checkpoint.
  void watch_runs(std::function<void()> before_run);
  // For tests: called on the thread that grows the log's file as each step of zeros begins.
  void watch_growth(std::function<void()> before_step);
  // For tests: called on the checkpointer's thread when a run has put the whole log back and is
  // about to begin it again for work waiting for its room.
  void watch_restarts(std::function<void()> before_restart);

 private:
  Checkpointer(sqlite3* own, sqlite3* writer, std::filesystem::path file);
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  void run_loop();
  // The thread that writes the log file's zeros ahead of its frames (`kLogGrowStepBytes`).
  void grow_loop();
  // Begins the log again after a run that put it back whole at `log_pages`; true when it did, with
  // `behind_commits` telling whether commits had come since that the restart wrote back itself.
  bool begin_log_again(int log_pages, const UnderStoreLock& under_lock, bool& behind_commits);

  sqlite3* own_;
  sqlite3* writer_;
  const std::filesystem::path file_;
  mutable std::mutex m_;
  std::condition_variable woken_cv_;
  bool woken_ = false;
  // Set by `wait_for_log_room`: the next run, finding the log whole, begins it again.
  bool begin_again_ = false;
  // The last run found a read's snapshot holding the log: pages it could not put back, or the log
  // whole and still in a read's use so that it could not begin again.
  std::atomic<bool> held_by_a_read_{false};
  // The log's pages when work went on beside a read and asked for a run, so it asks again only once
  // the log grew a step more.
  int asked_beside_reads_at_ = 0;
  bool stopping_ = false;
  std::condition_variable ran_cv_;
  Runs runs_;
  std::atomic<int> log_pages_{0};
  // The log's pages at the last commit's ask, 0 once the log began again.
  int asked_at_ = 0;
  // The log file's header's first salt, which changes each time the log begins again.
  static constexpr off_t kLogSaltAt = 16;
  // The log file's own header, and each frame's before its page.
  static constexpr std::int64_t kLogFileHeaderBytes = 32, kLogFrameHeaderBytes = 24;
  int log_fd_ = -1;
  unsigned char log_salt_[4] = {};
  std::atomic<int> room_pages_{kLogRoomPages}, commit_pages_{kCheckpointLogLimit};
  std::atomic<int> beside_reads_pages_{kLogBesideReadsPages};
  std::function<void()> before_run_, before_grow_step_, before_restart_;
  UnderStoreLock under_store_lock_;
  std::function<void(bool)> hold_reads_;
  // The log opened to append to: every write lands at the file's end as it is at that moment, so a
  // step of zeros never goes over a frame, whatever the writer wrote since its size was looked at
  // (a frame written later over the zeros is the frame). -1: the log is not grown ahead.
  int grow_fd_ = -1;
  // A frame's bytes (its header and a page), and the file's size the zeros go up to at most.
  std::atomic<std::int64_t> frame_bytes_{0}, grow_limit_bytes_{0};
  // The log's bytes past which a commit asks for more zeros ahead.
  std::atomic<std::int64_t> grow_at_bytes_{0};
  std::atomic<bool> grow_asked_{false};
  // Asked to grow the file to its limit at once (`grow_ahead_to_limit`).
  std::atomic<bool> grow_to_limit_{false};
  std::condition_variable grow_cv_;
  std::thread grow_thread_;
  std::thread thread_;
};

}  // namespace pos
