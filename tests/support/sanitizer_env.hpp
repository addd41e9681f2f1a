#pragma once
// A program a test starts with an environment of its own keeps the sanitizers' settings the test
// run was given (where reports go, the leak suppressions, GLib's allocator for the leak checker),
// so that in `make sanitize` its reports land beside the others and a leak of ours in it is
// reported like one in the test itself.
#include <cstdlib>
#include <string>
#include <vector>

namespace pos::test {

inline void keep_sanitizer_options(std::vector<std::string>& env) {
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "G_SLICE"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
}

}  // namespace pos::test
