// A till whose disk refuses writes: a disk that fills in the middle of a sale, and a data folder
// that is read-only. The sale is refused with a sentence that says why, nothing of it stays behind,
// and the till sells again once the disk takes writes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "tests/app/sales_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// No file of this process may grow past `bytes` while this lives; the signal the kernel sends for
// it is ignored, so the write fails as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t old_signal_ = SIG_DFL;
  bool ok_ = false;
};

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
};

TEST_F(DiskFaults, ADiskThatFillsDuringTheSaleRefusesItWholeAndTheTillSellsOnceThereIsRoom) {
  open_register();
  {
    auto guard = lock_db(*app_->store);
    // The write-ahead log starts empty, so the sale's pages must grow it past the limit below.
    ASSERT_TRUE(guard->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
  }
  const Trace before = trace();
  {
    FileSizeLimit full(16 * 1024);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(error_of("commit_sale", {{"input", cash_sale()}}),
              "The disk is full, so the sale was not recorded. Free some space, then try again.");
  }
  EXPECT_EQ(trace(), before);
  EXPECT_EQ(count("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check != 'ok'"), 0);

  // Room again: the same connection sells, from the stock and the number the refused sale left.
  Json sold = ok_json("commit_sale", {{"input", cash_sale()}});
  EXPECT_EQ(sold["transaction"]["status"], "completed");
  EXPECT_EQ(count("SELECT count(*) FROM cloud_transactions"), before.sales + 1);
  EXPECT_EQ(rows("cloud_products", "id = 'p1'").at(0)["stock"], 9);
  EXPECT_GT(count("SELECT count(*) FROM outbox WHERE status = 'pending'"), before.outbox);
}

// ---- a read-only data folder, met by the program itself ----

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Ran {
  int code = -1;
  std::string out, err;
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
  }
  posix_spawn_file_actions_destroy(&fa);
  ran.out = read_file(io.path() / "out");
  ran.err = read_file(io.path() / "err");
  return ran;
}

// `dir` mounted on itself read-only while this lives; `ok()` is false where mounting is not
// allowed (it needs CAP_SYS_ADMIN).
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    bound_ = true;
    ok_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyMount() {
    if (bound_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  bool bound_ = false, ok_ = false;
};

TEST(DiskFaultsProgram, AReadOnlyDataFolderStopsTheTillWithASentenceAndItSellsOnceWritable) {
  TempDir data;
  {
    // A shop that sells offline, without a register: the owner works on this computer.
    auto store = open_store(data.path());
    ASSERT_TRUE(store.has_value());
    auto g = lock_db(**store);
    ASSERT_TRUE(upsert_row(*g, "businesses", Json{{"id", "b1"}, {"name", "Shop"}, {"currency", "MVR"}}).has_value());
    ASSERT_TRUE(meta_set(*g, "business_id", "b1").has_value());
    ASSERT_TRUE(meta_set(*g, "local_owner", R"({"id":"owner"})").has_value());
    ASSERT_TRUE(upsert_row(*g, "business_members",
                           Json{{"id", "m1"}, {"business_id", "b1"}, {"user_id", "owner"}, {"role", "owner"}})
                    .has_value());
    ASSERT_TRUE(upsert_row(*g, "cloud_settings", Json{{"id", "s1"}, {"business_id", "b1"}, {"key", "register_settings"},
                                                      {"value", {{"require_open_register", false}}}})
                    .has_value());
    ASSERT_TRUE(g->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
  }
  const std::string sale =
      R"({"id":1,"cmd":"commit_sale","args":{"input":{"businessId":"b1","lines":[{"lineId":"l1","name":"Bread",)"
      R"("quantity":1,"unitPrice":12}],"tenders":[{"id":"cash","kind":"cash","label":"Cash","amount":12}]}}})"
      "\n";
  const std::string before = read_file(data.path() / "pos.sqlite");
  {
    ReadOnlyMount read_only(data.path());
    if (!read_only.ok()) GTEST_SKIP() << "mounting a folder read-only needs CAP_SYS_ADMIN";
    const Ran ran = run_program(data.path(), sale);
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");  // no call is taken
    EXPECT_NE(ran.err.find("RADIDEV could not start: The data folder " + data.path().string() +
                           " cannot be used (Read-only file system)."),
              std::string::npos)
        << ran.err;
  }
  EXPECT_EQ(read_file(data.path() / "pos.sqlite"), before);

  const Ran ran = run_program(data.path(), sale);
  EXPECT_EQ(ran.code, 0) << ran.err;
  auto answer = parse_json(ran.out.substr(0, ran.out.find('\n')));
  ASSERT_TRUE(answer.has_value()) << ran.out;
  EXPECT_EQ((*answer)["ok"], true) << ran.out;
  EXPECT_EQ((*answer)["value"]["transaction"]["total"], 12);
}

}  // namespace
}  // namespace pos::test
