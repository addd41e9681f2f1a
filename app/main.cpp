// radidev-pos: opens (or creates) the local store in the data directory and reports on it.
#include <cstdio>

#include "core/store/store.hpp"
#include "core/util/log.hpp"

int main() {
  pos::init_logging();
  const auto dir = pos::data_dir();
  auto store = pos::open_store(dir);
  if (!store) {
    pos::log_error("radidev_pos", "store: {}", store.error().text);
    std::fprintf(stderr, "The data on this computer could not be opened (%s).\n", store.error().text.c_str());
    return 1;
  }
  auto db = pos::lock_db(**store);
  auto tables = db->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  if (!tables) {
    std::fprintf(stderr, "%s\n", tables.error().text.c_str());
    return 1;
  }
  pos::log_info("radidev_pos", "store open");
  std::printf("store: %s\ntables: %lld\n", (*store)->path().c_str(), static_cast<long long>(*tables));
  return 0;
}
