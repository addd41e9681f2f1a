// Coverage for AFL++ from g++'s own instrumentation: every basic block of the code built with
// -fsanitize-coverage=trace-pc calls `__sanitizer_cov_trace_pc`, which counts the edge from the
// previous block in AFL++'s map, as AFL++'s own compiler pass would. (Debian's AFL++ GCC plugin is
// built for another GCC and refuses this one; clang here cannot compile the project.)
//
// The map has 2^19 places once the run has one that large (fuzz/run-afl sets AFL_MAP_SIZE): the
// whole program's blocks filled half of AFL++'s usual 65,536, so that new paths collided with old
// ones and went unseen. Until then (static initialisers, a run by hand outside the fuzzer) the
// usual 65,536.
#include <cstdint>
#include <cstdlib>

extern "C" {
// AFL++'s runtime: the map shared with afl-fuzz, the previous block of this thread, and the map
// size the fork server tells afl-fuzz.
extern unsigned char* __afl_area_ptr;
extern __thread unsigned int __afl_prev_loc;
extern unsigned int __afl_map_size;
// The program's first byte, so a block's number does not move with where the program is loaded.
extern const char __executable_start;
}

namespace {

constexpr unsigned int kWideMap = 1u << 19;
unsigned int g_block_mask = 0xFFFFu;

}  // namespace

// Called before the fork server starts: widens the map when afl-fuzz made it that large.
void afl_widen_coverage_map() {
  const char* shm = std::getenv("__AFL_SHM_ID");
  const char* size = std::getenv("AFL_MAP_SIZE");
  if (!shm || !size || std::strtoul(size, nullptr, 10) < kWideMap) return;
  __afl_map_size = kWideMap;
  g_block_mask = kWideMap - 1;
}

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  std::uintptr_t pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                      reinterpret_cast<std::uintptr_t>(&__executable_start);
  pc = (pc ^ (pc >> 15)) * 0x9E3779B1u;
  const unsigned int block = static_cast<unsigned int>(pc >> 12) & g_block_mask;
  __afl_area_ptr[block ^ __afl_prev_loc]++;
  __afl_prev_loc = block >> 1;
}
