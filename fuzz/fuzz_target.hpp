#pragma once
// One fuzz target: `fuzz_one` gets one input and returns normally whatever it holds; a broken
// promise of the code under test ends the program (a trap), which the fuzzer counts as a crash.
#include <cstddef>
#include <cstdint>

int fuzz_one(const std::uint8_t* data, std::size_t size);

// The target's fixed state, built once before the first input (under AFL++, before its fork
// server starts, so each run does not pay for it again). Every target defines it, empty or not.
void fuzz_prepare();

// Ends the program when `ok` is false: the fuzzer keeps the input as a crash.
inline void fuzz_require(bool ok) {
  if (!ok) __builtin_trap();
}
