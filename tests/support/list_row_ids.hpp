#pragma once
// Ids for the rows of long lists in the cloud double: a prefix and a four-digit number ("m0007"),
// so that they sort as their numbers do, as reads that page by id take them.
#include <cstdio>
#include <string>

namespace pos::test {

inline std::string list_row_id(const char* prefix, int i) {
  char id[32];
  std::snprintf(id, sizeof id, "%s%04d", prefix, i);
  return id;
}

}  // namespace pos::test
