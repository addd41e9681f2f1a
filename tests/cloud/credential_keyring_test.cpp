// The real Secret Service: a private gnome-keyring on a private session bus. The test runs
// itself again under dbus-run-session with a fresh home, so no user keyring is touched.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/credentials/credential_store.hpp"
#include "cloud/credentials/saved_session.hpp"
#include "tests/support/temp_dir.hpp"

// POSIX has the program declare this array itself. current_env() reads it to build the environment
// of the processes started here.
extern char** environ;

namespace pos::test {
namespace {

// Set to "1" by the outer run and tested for presence alone. It stops the child from starting yet
// another child of itself.
constexpr const char* kInner = "RADIDEV_KEYRING_INNER";

// Tries each PATH directory in turn for an executable of that name. Empty entries are skipped, and
// an unset PATH reads as an empty list, so the answer is false.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs `argv` with `env`, stdin fed from `input`, stdout and stderr into `output`; the exit code.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
        const std::filesystem::path& output) {
  int in[2];
  if (::pipe(in) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads its stdin from the pipe and drops its copy of the write end. While it held
  // that copy open, it would not see the end of its input.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open of descriptor 1, so that stderr joins the output file.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The arrays hold pointers into the caller's strings, which outlive the spawn call, and each
  // ends in a null pointer.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  // No child exists when the spawn failed, so there is nothing to wait for.
  if (rc != 0) {
    ::close(in[1]);
    return -1;
  }
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1, as a failed start does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> current_env() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs on the private bus. It returns void because the skip and assert macros leave the function
// with a bare return.
void inner_run() {
  const auto log = std::filesystem::path(std::getenv("HOME")) / "daemon.log";
  const int rc = run({"gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets", "--daemonize"},
                     current_env(), "keyring-test-password", log);
  if (rc != 0) GTEST_SKIP() << "gnome-keyring could not start: " << read_all(log);

  auto store = make_credential_store();
  // 1500 letters and one three-byte character make 1503 bytes, which the store keeps as two
  // pieces.
  const std::string value = std::string(1500, 'k') + "\xE2\x82\xAC";
  if (auto w = store->write("probe", "x"); !w) GTEST_SKIP() << "the keyring could not be unlocked: " << w.error();
  ASSERT_TRUE(store->remove("probe").has_value());

  keep_session(*store, value);
  // The "session" entry holds the piece count, not the session's text.
  EXPECT_EQ(store->read("session").value(), std::optional<std::string>("chunks:2"));
  EXPECT_EQ(load_kept_session(*store), value);
  // A second store object (a restart) reads the same entries.
  EXPECT_EQ(load_kept_session(*make_credential_store()), value);
  forget_kept_session(*store);
  EXPECT_EQ(load_kept_session(*store), std::nullopt);
  // The numbered piece must go too, or part of the session would stay in the keyring.
  EXPECT_EQ(store->read("session.1").value(), std::nullopt);
}

TEST(CredentialKeyring, RealSecretServiceKeepsSplitSession) {
  if (std::getenv(kInner)) return inner_run();
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  }
  TempDir home;
  for (const char* sub : {"data", "config", "cache", "run"}) std::filesystem::create_directories(home.path() / sub);
  ::chmod((home.path() / "run").c_str(), 0700);
  std::vector<std::string> env;
  // Entries naming the user's bus, home and XDG folders are left out, then replaced by ones inside
  // the temporary home.
  for (const auto& e : current_env()) {
    if (!e.starts_with("DBUS_SESSION_BUS_ADDRESS=") && !e.starts_with("HOME=") && !e.starts_with("XDG_")) env.push_back(e);
  }
  env.push_back(std::string(kInner) + "=1");
  env.push_back("HOME=" + home.path().string());
  env.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home.path() / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home.path() / "cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home.path() / "run").string());
  const auto out = home.path() / "inner.log";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const int rc = run({"dbus-run-session", "--", self, "--gtest_filter=CredentialKeyring.RealSecretServiceKeepsSplitSession"},
                     env, "", out);
  const std::string text = read_all(out);
  // A skipped test also exits with 0, so the child's skip is read from its output and passed on.
  if (text.find("[  SKIPPED ]") != std::string::npos) {
    // "Skipped" and its line break take 8 characters, so the search for the next break finds the
    // end of the reason.
    const auto at = text.find("Skipped");
    GTEST_SKIP() << (at == std::string::npos ? text : text.substr(at, text.find('\n', at + 8) - at));
  }
  EXPECT_EQ(rc, 0) << text;
  // An exit code of 0 does not prove that the test ran, so the summary must count it.
  EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

}  // namespace
}  // namespace pos::test
