#pragma once
// Handing freed memory back to the system at once, after a large build of short-lived values.
//
// jemalloc keeps the pages a thread frees in that thread's arena for some ten seconds, to hand
// them out again cheaply. A build that makes tens of MB of values and frees them (a document's
// tree, written out and dropped) leaves its whole peak held that long; made every few seconds on
// whichever worker takes it, each worker's arena keeps one build's peak, and the process holds
// several at once. Called after such a build, the calling thread's cached blocks and its arena's
// free pages go back: what stays is the build's result alone.
//
// Where another allocator is linked (the sanitizer builds), jemalloc's control call is absent and
// this does nothing.
#include <cstddef>
#include <cstdio>

extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen)
    __attribute__((weak));

namespace pos {

// The calling thread's arena in jemalloc, or none when jemalloc is not the allocator.
inline bool freed_memory_arena(unsigned& arena) {
  if (!mallctl) return false;
  std::size_t size = sizeof arena;
  return mallctl("thread.arena", &arena, &size, nullptr, 0) == 0;
}

inline void give_back_freed_memory() {
  unsigned arena = 0;
  if (!freed_memory_arena(arena)) return;
  // The thread's cache first: the blocks it holds keep their pages in use.
  (void)mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  char name[40];
  std::snprintf(name, sizeof name, "arena.%u.purge", arena);
  (void)mallctl(name, nullptr, nullptr, nullptr, 0);
}

}  // namespace pos
