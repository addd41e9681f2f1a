#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "core/util/ids.hpp"

namespace pos::test {
namespace {

bool uuid_v4_text(const std::string& id) {
  if (id.size() != 36 || id[14] != '4') return false;
  if (id[19] != '8' && id[19] != '9' && id[19] != 'a' && id[19] != 'b') return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char ch = id[i];
    if (dash != (ch == '-')) return false;
    if (!dash && !((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
  }
  return true;
}

// Ids come from a block of random bytes drawn at once: across several blocks they stay version-4
// UUIDs and never repeat.
TEST(NewId, VersionFourUuidsThatNeverRepeatAcrossRandomBlocks) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_id();
    ASSERT_TRUE(uuid_v4_text(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

// A forked child holds a copy of its parent's unused random bytes; it must not hand out the ids
// the parent hands out next.
TEST(NewId, AForkedChildDoesNotRepeatItsParentsNextIds) {
  (void)new_id();  // the block is drawn and partly used before the fork
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string ids;
    for (int i = 0; i < 3; ++i) ids += new_id();
    const bool written = ::write(pipe_fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string parent;
  for (int i = 0; i < 3; ++i) parent += new_id();
  std::string from_child(3 * 36, '\0');
  std::size_t got = 0;
  while (got < from_child.size()) {
    const ssize_t n = ::read(pipe_fds[0], from_child.data() + got, from_child.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got, from_child.size());
  for (int i = 0; i < 3; ++i) {
    const std::string mine = parent.substr(static_cast<std::size_t>(i) * 36, 36);
    EXPECT_EQ(from_child.find(mine), std::string::npos) << "the child repeated " << mine;
  }
}

}  // namespace
}  // namespace pos::test
