#pragma once
// The store's files as bytes, read the way anyone holding the till's disk could: the database,
// its write-ahead log and its shared-memory index, whatever SQLite would show of them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/store.hpp"

namespace pos::test {

// The names of the store's files in `dir` that hold `text` byte for byte.
inline std::vector<std::string> store_files_holding(const std::filesystem::path& dir, std::string_view text) {
  std::vector<std::string> holding;
  const std::string base(kStoreFileName);
  for (const std::string name : {base, base + "-wal", base + "-shm", base + "-journal"}) {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) continue;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) holding.push_back(name);
  }
  return holding;
}

}  // namespace pos::test
