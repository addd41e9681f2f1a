/*
 * Works out the resource folder afresh on each call, without checking that it exists.
 */
#include "app/support/resource_dir.hpp"

#include <cstdlib>
#include <system_error>

namespace pos {

std::filesystem::path resource_dir() {
  // A setting that is present but empty counts as unset.
  if (const char* set = std::getenv("RADIDEV_RESOURCE_DIR"); set && *set) return std::filesystem::path(set);
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || program.empty()) return {};
  // bin/radidev-pos -> share/radidev-pos, beside bin
  return program.parent_path().parent_path() / "share" / "radidev-pos";
}

}  // namespace pos
