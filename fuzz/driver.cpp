// The entry of every fuzz target. Under AFL++ (RADIDEV_FUZZ_AFL) one input read from standard
// input; otherwise a replay of the files and folders named on the command line (the kept corpus),
// which is how the tests run the targets.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.hpp"

#ifdef RADIDEV_FUZZ_AFL
// AFL++ hands each input over on standard input to a forked copy (its fork server); the compiler
// wrapper instruments the code.
#include <unistd.h>

int main() {
  std::string bytes;
  char chunk[65536];
  for (ssize_t n; (n = ::read(0, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
  return fuzz_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
#else
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path p = argv[i];
    if (fs::is_directory(p)) {
      for (const auto& e : fs::recursive_directory_iterator(p)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
    } else {
      files.push_back(p);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fuzz_one(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs ran\n", files.size());
  return 0;
}
#endif
