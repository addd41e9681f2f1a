#pragma once
// SQLite's own page cache, with one cost taken out of every write transaction.
//
// At the end of each transaction SQLite asks its page cache to drop the pages past the end of the
// database. Its cache decides whether any are there from the highest page number it has ever held
// since the last such drop, and when that lies far past the end it walks its whole hash table.
// While a B-tree rebalances, SQLite gives a page a spare number past the end of the file for a
// moment (the page of the lock byte at 1 GiB), so on a store smaller than that nearly every write
// transaction ended with a walk over every page cached: about a fifth of a sale's CPU time with a
// 64 MiB cache. This layer passes every call through and keeps, per cache, the highest page number
// it has handed out and the numbers pages were moved to above that; a drop that cannot find a
// page is not passed on. Whatever the cache holds is the same as without it.
#include <cstdint>

namespace pos {

// Puts the layer over the page cache SQLite has (its default), for every connection opened after
// it. Must run before SQLite starts; SQLITE_OK, or SQLite's refusal (SQLITE_MISUSE once the library
// has started), in which case nothing changed. The first call decides; later ones return its result.
int install_page_cache();

// Since the process started (for tests): the drops past the end passed on to SQLite's cache and
// those that were not, and the pages moved to a number above any handed out before.
struct PageCacheCounts {
  std::int64_t drops_passed = 0, drops_skipped = 0, moved_past_end = 0;
};
PageCacheCounts page_cache_counts();

}  // namespace pos
