/*
 * Puts a thin layer over SQLite's own page cache that skips truncate calls which cannot drop
 * anything. Each cache keeps an upper bound on the page numbers it may hold, raised by fetches and
 * moves and lowered by truncates. The other calls go straight to the inner cache, and pages are
 * the inner cache's own; only the cache handle is wrapped. The layer must be installed before
 * SQLite is initialized, as sqlite3_config is refused after that.
 */
#include "core/store/page_cache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <new>

namespace pos {
namespace {

// SQLite's own cache, under this layer.
sqlite3_pcache_methods2 g_inner{};
// Counters shared by all caches; they order no other memory, so relaxed access is enough.
std::atomic<std::int64_t> g_passed{0}, g_skipped{0}, g_moved_past_end{0};

// One cache (one per connection and database). Every page it can hold has a number no higher than
// `handed_max` or in `moved`: pages come into it only through a fetch (whose number raises
// `handed_max`) or a move (whose new number, if higher, goes in `moved`).
struct Cache {
  sqlite3_pcache* inner = nullptr;
  unsigned handed_max = 0;
  // Kept apart from handed_max so that a move can be undone. With handed_max 40, a page moved to
  // 900 and then to 12 leaves the bound at 40, and a truncate from 41 is skipped again.
  std::array<unsigned, 8> moved{};
  unsigned moved_count = 0;

  void forget_moved(unsigned key) {
    for (unsigned i = 0; i < moved_count; ++i) {
      if (moved[i] == key) {
        // The last entry fills the gap, as order does not matter here.
        moved[i] = moved[--moved_count];
        return;
      }
    }
  }
  void note_moved(unsigned key) {
    if (key <= handed_max) return;
    g_moved_past_end.fetch_add(1, std::memory_order_relaxed);
    if (moved_count == moved.size()) {
      // More moved pages than kept apart: the highest number covers them all, as a fetch would.
      handed_max = key;
      return;
    }
    moved[moved_count++] = key;
  }
  bool may_hold_from(unsigned limit) const {
    if (handed_max >= limit) return true;
    return std::any_of(moved.begin(), moved.begin() + moved_count, [limit](unsigned k) { return k >= limit; });
  }
  void dropped_from(unsigned limit) {
    // The zero case avoids unsigned wrap-around, where limit - 1 would become the largest number.
    handed_max = limit == 0 ? 0 : std::min(handed_max, limit - 1);
    for (unsigned i = 0; i < moved_count;) {
      if (moved[i] >= limit) {
        // The index stays put, because the entry just swapped in has not been checked yet.
        moved[i] = moved[--moved_count];
      } else {
        ++i;
      }
    }
  }
};

Cache* as_cache(sqlite3_pcache* p) { return reinterpret_cast<Cache*>(p); }

int cache_init(void*) { return g_inner.xInit ? g_inner.xInit(g_inner.pArg) : SQLITE_OK; }
void cache_shutdown(void*) {
  if (g_inner.xShutdown) g_inner.xShutdown(g_inner.pArg);
}

sqlite3_pcache* cache_create(int page_size, int extra_size, int purgeable) {
  // SQLite calls this from C code, which an exception must not cross; a null result tells it the
  // cache could not be made.
  auto* c = new (std::nothrow) Cache;
  if (!c) return nullptr;
  c->inner = g_inner.xCreate(page_size, extra_size, purgeable);
  if (!c->inner) {
    delete c;
    return nullptr;
  }
  return reinterpret_cast<sqlite3_pcache*>(c);
}

void cache_size(sqlite3_pcache* p, int pages) { g_inner.xCachesize(as_cache(p)->inner, pages); }
int cache_page_count(sqlite3_pcache* p) { return g_inner.xPagecount(as_cache(p)->inner); }

sqlite3_pcache_page* cache_fetch(sqlite3_pcache* p, unsigned key, int create) {
  Cache* c = as_cache(p);
  sqlite3_pcache_page* page = g_inner.xFetch(c->inner, key, create);
  // A fetch that returns no page put nothing in the cache, so the bound is left alone.
  if (page && key > c->handed_max) c->handed_max = key;
  return page;
}

void cache_unpin(sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) {
  g_inner.xUnpin(as_cache(p)->inner, page, discard);
}

void cache_rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned old_key, unsigned new_key) {
  Cache* c = as_cache(p);
  g_inner.xRekey(c->inner, page, old_key, new_key);
  c->forget_moved(old_key);
  c->note_moved(new_key);
}

// A skip is right only while the bound is never too low; too high merely costs a needless inner
// call. With handed_max 40 and 90 in `moved`, a truncate from 100 is skipped, while one from 50
// passes and forgets 90.
void cache_truncate(sqlite3_pcache* p, unsigned limit) {
  Cache* c = as_cache(p);
  if (!c->may_hold_from(limit)) {
    g_skipped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  g_passed.fetch_add(1, std::memory_order_relaxed);
  g_inner.xTruncate(c->inner, limit);
  c->dropped_from(limit);
}

void cache_destroy(sqlite3_pcache* p) {
  Cache* c = as_cache(p);
  g_inner.xDestroy(c->inner);
  delete c;
}

void cache_shrink(sqlite3_pcache* p) { g_inner.xShrink(as_cache(p)->inner); }

int install() {
  sqlite3_pcache_methods2 inner{};
  if (const int rc = sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &inner); rc != SQLITE_OK) return rc;
  if (inner.iVersion < 1 || !inner.xCreate || !inner.xTruncate) return SQLITE_ERROR;
  // Set before the layer is registered, since every callback goes through g_inner.
  g_inner = inner;
  sqlite3_pcache_methods2 layer{.iVersion = 1,
                                .pArg = nullptr,
                                .xInit = cache_init,
                                .xShutdown = cache_shutdown,
                                .xCreate = cache_create,
                                .xCachesize = cache_size,
                                .xPagecount = cache_page_count,
                                .xFetch = cache_fetch,
                                .xUnpin = cache_unpin,
                                .xRekey = cache_rekey,
                                .xTruncate = cache_truncate,
                                .xDestroy = cache_destroy,
                                .xShrink = cache_shrink};
  return sqlite3_config(SQLITE_CONFIG_PCACHE2, &layer);
}

}  // namespace

int install_page_cache() {
  // Runs once, and later calls get the first result. A second install would read this layer back
  // as the inner cache, and its callbacks would then call themselves without end.
  static const int result = install();
  return result;
}

// The three loads are separate, so counts taken while caches are in use may be slightly out of
// step.
PageCacheCounts page_cache_counts() {
  return {g_passed.load(std::memory_order_relaxed), g_skipped.load(std::memory_order_relaxed),
          g_moved_past_end.load(std::memory_order_relaxed)};
}

}  // namespace pos
