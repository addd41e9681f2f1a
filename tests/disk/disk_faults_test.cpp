// A till whose disk refuses writes: a disk that fills in the middle of a sale, a file-size limit
// reached, a store file that is read-only, and a read-only data folder at the start. The sale (or
// the start) is refused with a sentence that says why, nothing of the sale stays behind, and the
// till sells again once the disk takes writes.
//
// The small and read-only disks are mounted on test folders. The program enters a mount namespace
// of its own first (with a user namespace where it is not root), so the mounts are its own and need
// no rights on the machine; where neither is allowed those tests are skipped and the file-size
// limit still stands in for a disk that refuses to grow. (A file system cannot be turned read-only
// under a store that has it open for writing: the kernel refuses the remount while writers exist.)
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "tests/app/sales_fixture.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/sanitizer_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// Why this process may not mount, empty when it may.
std::string g_no_mounts = "the mount namespace was not entered";

bool write_proc_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Called before any thread starts (unshare refuses a process with threads).
void enter_private_mounts() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      g_no_mounts = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      g_no_mounts = std::string("no user mapping: ") + std::strerror(errno);
      return;
    }
  }
  // Mounts made from here on stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    g_no_mounts = std::string("mounts not private: ") + std::strerror(errno);
    return;
  }
  g_no_mounts.clear();
}

// A memory file system of `bytes` mounted on `dir` while this lives.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path dir, std::size_t bytes)
      : dir_(std::move(dir)), options_("size=" + std::to_string(bytes) + ",mode=0700") {
    mounted_ = ::mount("radidev-test", dir_.c_str(), "tmpfs", 0, options_.c_str()) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Remounts it read-only or writable (refused while a file on it is open for writing).
  bool set_read_only(bool on) {
    return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | (on ? MS_RDONLY : 0), options_.c_str()) == 0;
  }

 private:
  std::filesystem::path dir_;
  std::string options_;
  bool mounted_ = false;
  std::string error_;
};

constexpr std::string_view kDiskFull = "The disk is full, so the sale was not recorded. Free some space, then try again.";
// SQLite tells a full disk (ENOSPC) apart, but reports a file grown past its limit as an I/O error.
constexpr std::string_view kWriteFailed =
    "The disk failed while writing, so the sale was not recorded (disk I/O error). Check the disk, then try again.";
constexpr std::string_view kReadOnly =
    "The data folder cannot be written to, so the sale was not recorded. Check the disk, then try again.";

class DiskFaults : public SalesTest {
 protected:
  // What a refused sale must leave as it was.
  struct Trace {
    std::int64_t sales, outbox, movements;
    Json stock, batch;
    std::vector<std::string> meta;  // the number series among them
    bool operator==(const Trace&) const = default;
  };
  Trace trace() {
    Trace t{count("SELECT count(*) FROM cloud_transactions"), count("SELECT count(*) FROM outbox"),
            count("SELECT count(*) FROM cloud_stock_adjustments"), rows("cloud_products", "id = 'p1'").at(0)["stock"],
            rows("cloud_product_inventory", "id = 'batch-p1'").at(0)["quantity"], {}};
    auto guard = lock_db(*app_->store);
    auto meta = guard->query_texts("SELECT key || '=' || value FROM meta ORDER BY key");
    EXPECT_TRUE(meta.has_value());
    if (meta) t.meta = std::move(*meta);
    return t;
  }
  // The write-ahead log emptied, so the next sale must grow it.
  void empty_the_log() {
    auto guard = lock_db(*app_->store);
    ASSERT_TRUE(guard->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
  }
  // The refused sale left nothing; the same connection then sells from the stock and the number
  // the refused one left.
  void expect_refused_whole_then_sells(const Trace& before) {
    EXPECT_EQ(trace(), before);
    EXPECT_EQ(count("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check != 'ok'"), 0);
    Json sold = ok_json("commit_sale", {{"input", cash_sale()}});
    EXPECT_EQ(sold["transaction"]["status"], "completed");
    EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions"), before.sales + 1);
    EXPECT_EQ(rows("cloud_products", "id = 'p1'").at(0)["stock"], 9);
    EXPECT_EQ(count("SELECT count(*) FROM outbox"), before.outbox + 2);  // the sale and its movement: the cloud draws the batch by the movement
    EXPECT_EQ(count("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check != 'ok'"), 0);
  }
};

TEST_F(DiskFaults, AFileSizeLimitReachedDuringTheSaleRefusesItWhole) {
  open_register();
  empty_the_log();
  const Trace before = trace();
  {
    FileSizeLimit full(16 * 1024);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(error_of("commit_sale", {{"input", cash_sale()}}), kWriteFailed);
  }
  expect_refused_whole_then_sells(before);
}

// The store on a file system of its own, mounted on the test folder before the store opens.
class DiskFaultsOnSmallDisk : public DiskFaults {
 protected:
  void SetUp() override {
    if (!g_no_mounts.empty()) GTEST_SKIP() << g_no_mounts;
    disk_.emplace(dir_.path(), 8 * 1024 * 1024);
    if (!disk_->mounted()) GTEST_SKIP() << "tmpfs not mounted: " << disk_->error();
    DiskFaults::SetUp();
  }
  void TearDown() override {
    // The store closes before its file system goes.
    handle_.manage(nullptr);
    app_.reset();
    disk_.reset();
  }
  std::optional<SmallDisk> disk_;
};

TEST_F(DiskFaultsOnSmallDisk, ADiskThatFillsRefusesTheSaleWholeAndTheTillSellsOnceThereIsRoom) {
  open_register();
  empty_the_log();
  const Trace before = trace();
  // Everything left on the disk goes to one file.
  const auto filler = dir_.path() / "filler";
  {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(64 * 1024, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
  EXPECT_EQ(error_of("commit_sale", {{"input", cash_sale()}}), kDiskFull);
  std::filesystem::remove(filler);
  expect_refused_whole_then_sells(before);
}

// A file mounted read-only over itself while this lives (as a store copied from read-only media,
// or a file with the read-only attribute, which root's rights would otherwise pass).
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::filesystem::path file) : file_(std::move(file)) {
    if (::mount(file_.c_str(), file_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    bound_ = true;
    ok_ = ::mount(nullptr, file_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyFile() { release(); }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool ok() const { return ok_; }
  void release() {
    if (bound_) ::umount2(file_.c_str(), MNT_DETACH);
    bound_ = ok_ = false;
  }

 private:
  std::filesystem::path file_;
  bool bound_ = false, ok_ = false;
};

TEST_F(DiskFaults, AReadOnlyStoreFileRefusesTheSaleWholeAndTheTillSellsOnceWritable) {
  if (!g_no_mounts.empty()) GTEST_SKIP() << g_no_mounts;
  open_register();
  empty_the_log();
  const Trace before = trace();
  // The store is opened again over the read-only file: SQLite then opens it for reading only.
  auto reopen = [&] {
    app_->store.reset();
    auto s = open_store(dir_.path());
    ASSERT_TRUE(s.has_value()) << s.error().text;
    app_->store = std::shared_ptr<Store>(std::move(*s));
  };
  ReadOnlyFile read_only(dir_.path() / "pos.sqlite");
  ASSERT_TRUE(read_only.ok());
  reopen();
  EXPECT_EQ(error_of("commit_sale", {{"input", cash_sale()}}), kReadOnly);
  EXPECT_EQ(trace(), before);
  read_only.release();
  reopen();
  expect_refused_whole_then_sells(before);
}

// ---- a read-only data folder met by the program at its start ----

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ran {
  int code = -1;
  std::string out, err;
  std::string ending;  // how it ended and what a sanitizer wrote of it, for a failure's message
};

// The program on `data` with `input` as its whole standard input.
Ran run_program(const std::filesystem::path& data, const std::string& input) {
  TempDir io;
  {
    std::ofstream(io.path() / "in") << input;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, (io.path() / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (io.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, (io.path() / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env = {"RADIDEV_POS_DATA=" + data.string(), "HOME=" + data.string(), "RADIDEV_LOG=warn",
                                  "NO_COLOR=1", "RADIDEV_LOCAL_SHOP=0"};
  keep_sanitizer_options(env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(RADIDEV_POS_BINARY), nullptr};
  Ran ran;
  pid_t pid = 0;
  if (posix_spawn(&pid, RADIDEV_POS_BINARY, &fa, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.ending = "it ended with " + wait_status_text(status) + "\n" + sanitizer_report_of(pid);
  }
  posix_spawn_file_actions_destroy(&fa);
  ran.out = read_file(io.path() / "out");
  ran.err = read_file(io.path() / "err");
  return ran;
}

TEST(DiskFaultsProgram, AReadOnlyDataFolderStopsTheTillWithASentenceAndItSellsOnceWritable) {
  if (!g_no_mounts.empty()) GTEST_SKIP() << g_no_mounts;
  TempDir data;
  SmallDisk disk(data.path(), 8 * 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs not mounted: " << disk.error();
  {
    // A shop that sells offline, without a register: the owner works on this computer.
    auto store = open_store(data.path());
    ASSERT_TRUE(store.has_value());
    auto g = lock_db(**store);
    ASSERT_TRUE(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}, {"owner_id", "owner"}})
                    .has_value());
    ASSERT_TRUE(meta_set(*g, "business_id", "b1").has_value());
    ASSERT_TRUE(meta_set(*g, "local_owner", R"({"id":"owner"})").has_value());
    ASSERT_TRUE(upsert_row(*g, "business_members",
                           Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}})
                    .has_value());
    ASSERT_TRUE(upsert_row(*g, "cloud_settings", Json{{"id", "s1"}, {"business_id", "b1"}, {"key", "register_settings"},
                                                      {"value", {{"require_open_register", false}}}})
                    .has_value());
  }
  const std::string sale =
      R"({"id":1,"cmd":"commit_sale","args":{"input":{"businessId":"b1","lines":[{"lineId":"l1","name":"Bread",)"
      R"("quantity":1,"unitPrice":12}],"tenders":[{"id":"cash","kind":"cash","label":"Cash","amount":12}]}}})"
      "\n";
  const std::string before = read_file(data.path() / "pos.sqlite");
  ASSERT_TRUE(disk.set_read_only(true));
  {
    const Ran ran = run_program(data.path(), sale);
    EXPECT_EQ(ran.code, 1) << ran.ending;
    EXPECT_EQ(ran.out, "");  // no call is taken
    EXPECT_NE(ran.err.find("RADIDEV could not start: The data folder " + data.path().string() +
                           " cannot be used (Read-only file system (os error 30))."),
              std::string::npos)
        << ran.err << ran.ending;
  }
  EXPECT_EQ(read_file(data.path() / "pos.sqlite"), before);

  ASSERT_TRUE(disk.set_read_only(false));
  const Ran ran = run_program(data.path(), sale);
  EXPECT_EQ(ran.code, 0) << ran.err << ran.ending;
  // The answer to call 1 among the events' lines.
  const auto at = ran.out.find("{\"id\":1,");
  ASSERT_NE(at, std::string::npos) << ran.out;
  auto answer = parse_json(ran.out.substr(at, ran.out.find('\n', at) - at));
  ASSERT_TRUE(answer.has_value()) << ran.out;
  EXPECT_EQ((*answer)["ok"], true) << ran.out;
  EXPECT_EQ((*answer)["value"]["transaction"]["total"], 12);
}

}  // namespace
}  // namespace pos::test

int main(int argc, char** argv) {
  pos::test::enter_private_mounts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
