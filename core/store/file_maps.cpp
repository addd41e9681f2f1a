#include "core/store/file_maps.hpp"

#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace pos {
namespace {

// Each piece dropped at once, and the pause after it that lets a thread waiting to map memory in.
constexpr std::int64_t kPieceBytes = std::int64_t{32} << 20;
constexpr std::chrono::microseconds kBetweenPieces{200};

}  // namespace

void give_back_file_map(Connection& c) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(c.handle(), "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods) {
    return;
  }
  const sqlite3_io_methods* m = f->pMethods;
  if (m->iVersion < 3 || !m->xFetch || !m->xUnfetch) return;
  const std::int64_t unit = std::max<long>(::sysconf(_SC_PAGESIZE), 512);
  sqlite3_int64 size = 0;
  if (m->xFileSize(f, &size) != SQLITE_OK || size < unit) return;
  // SQLite maps its file from its start, so the first unit's place is the map's; a connection that
  // maps nothing gives none. Held while the map is dropped, so SQLite does not move the map meanwhile.
  void* base = nullptr;
  if (m->xFetch(f, 0, static_cast<int>(unit), &base) != SQLITE_OK || !base) return;
  // The map's length: the most whole units from the start that SQLite hands out of it. Only these
  // bytes are dropped: the memory past a map may be anyone's.
  const auto mapped = [&](std::int64_t units) {
    void* p = nullptr;
    const sqlite3_int64 at = (units - 1) * unit;
    if (m->xFetch(f, at, static_cast<int>(unit), &p) != SQLITE_OK || !p) return false;
    const bool in_place = p == static_cast<char*>(base) + at;
    m->xUnfetch(f, at, p);
    return in_place;
  };
  std::int64_t lo = 1, hi = size / unit + 1;  // mapped(lo) holds, mapped(hi) does not
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    (mapped(mid) ? lo : hi) = mid;
  }
  const std::int64_t bytes = lo * unit;
  for (std::int64_t at = 0; at < bytes; at += kPieceBytes) {
    (void)::madvise(static_cast<char*>(base) + at, static_cast<std::size_t>(std::min(kPieceBytes, bytes - at)),
                    MADV_DONTNEED);
    std::this_thread::sleep_for(kBetweenPieces);
  }
  m->xUnfetch(f, 0, base);
}

}  // namespace pos
