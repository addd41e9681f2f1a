// Coverage for AFL++ from g++'s own instrumentation: every basic block of the code built with
// -fsanitize-coverage=trace-pc calls `__sanitizer_cov_trace_pc`, which counts the edge from the
// previous block in AFL++'s map, as AFL++'s own compiler pass would. (Debian's AFL++ GCC plugin is
// built for another GCC and refuses this one; clang here cannot compile the project.)
#include <cstdint>

extern "C" {
// AFL++'s runtime: the map shared with afl-fuzz and the previous block of this thread.
extern unsigned char* __afl_area_ptr;
extern __thread unsigned int __afl_prev_loc;
// The program's first byte, so a block's number does not move with where the program is loaded.
extern const char __executable_start;

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  std::uintptr_t pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                      reinterpret_cast<std::uintptr_t>(&__executable_start);
  pc = (pc ^ (pc >> 15)) * 0x9E3779B1u;
  const unsigned int block = static_cast<unsigned int>(pc >> 16) & 0xFFFFu;
  __afl_area_ptr[block ^ __afl_prev_loc]++;
  __afl_prev_loc = block >> 1;
}
}
