// The CUPS spooler against a real scheduler: a private cupsd on 127.0.0.1 with raw queues whose
// device is the fake network printer, so the bytes travel client -> cupsd -> socket backend.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "print/printer_list.hpp"
#include "print/transport.hpp"
#include "tests/print/print_doubles.hpp"
#include "tests/print/tool_run.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Looks in fixed folders instead of PATH, since the sbin folders are often not on an ordinary
// user's PATH. An empty result means not found.
std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/usr/local/sbin"}) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// A completed TCP connection is the sign that the server listens; nothing is sent over it.
bool port_answers(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A cupsd of our own: configuration, spool, cache, state and logs in a temp folder, listening on
// a free loopback port. Stopped (SIGTERM, then waited for) when the object goes.
class PrivateCupsd {
 public:
  // Empty when it runs; else why not.
  std::string start() {
    const std::string cupsd = find_program("cupsd");
    if (cupsd.empty()) return "cupsd is not installed (Debian package cups-daemon)";
    // Checked here as well, so that admin() can rely on finding the program once start() has
    // succeeded.
    if (find_program("lpadmin").empty()) return "lpadmin is not installed (Debian package cups-client)";
    // cupsd started as root runs backends as the unprivileged "lp" user, which must reach the spool.
    ::chmod(dir_.path().c_str(), 0755);
    for (const char* sub : {"spool", "spool/tmp", "cache", "state", "log"}) fs::create_directories(dir_ / sub);
    // Chosen before the configuration is written, because the Listen line and server() must name
    // the same port.
    port_ = test::unused_local_port();
    const std::string root = dir_.path().string();
    // The unnamed stream closes at the end of the statement, so the file is complete before cupsd
    // reads it. Administration needs no password here, which lets lpadmin run unattended, and
    // access is limited to loopback.
    std::ofstream(dir_ / "cupsd.conf") << "Listen 127.0.0.1:" << port_ << "\n"
                                       << "Browsing No\nWebInterface No\nDefaultAuthType None\nLogLevel warn\n"
                                       << "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                                       << "<Location /admin>\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n";
    // Every working path lies under the temporary root, which keeps the queues and logs apart from
    // those of the computer's own scheduler.
    std::ofstream(dir_ / "cups-files.conf") << "ServerRoot " << root << "\nRequestRoot " << root << "/spool\n"
                                            << "TempDir " << root << "/spool/tmp\nCacheDir " << root << "/cache\n"
                                            << "StateDir " << root << "/state\nErrorLog " << root << "/log/error_log\n"
                                            << "AccessLog " << root << "/log/access_log\nPageLog " << root
                                            << "/log/page_log\nFileDevice No\nSandboxing Relaxed\n";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir_ / "cupsd.out").string();
    // File actions run in the order they are added: standard output must point to the file before
    // standard error is made a copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string conf = (dir_ / "cupsd.conf").string();
    const std::string files = (dir_ / "cups-files.conf").string();
    // The -f option keeps cupsd in the foreground, so pid_ stays the number of the server itself
    // and can be waited for and signalled.
    std::vector<std::string> args{cupsd, "-f", "-c", conf, "-s", files};
    // These pointers refer to the characters of args, which must stay unchanged until the spawn
    // call; the null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns the error number instead of setting errno, hence the use of rc in the
    // message.
    const int rc = posix_spawn(&pid_, cupsd.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      // After a failed spawn the stored number means nothing, and -1 stops the destructor from
      // signalling it.
      pid_ = -1;
      return "cupsd could not be started: " + std::string(std::strerror(rc));
    }
    // Polls every 50 ms and ends early in two cases: the port answers, or the child has exited.
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (port_answers(port_)) return "";
      int status = 0;
      // With WNOHANG the call gives 0 while the child runs and its number once it has ended. That
      // also reaps it, so pid_ is cleared to keep a reused number from being signalled later.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "cupsd stopped at start (not permitted here?): " + read(dir_ / "cupsd.out") + read(dir_ / "log/error_log");
      }
      std::this_thread::sleep_for(50ms);
    }
    // pid_ is kept on this path, so the destructor still stops the slow server.
    return "cupsd did not listen within 60 s: " + read(dir_ / "log/error_log");
  }

  // The body runs before the members are destroyed, so the server has exited before dir_ goes
  // away. The wait also reaps the child.
  ~PrivateCupsd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

  // lpadmin against this server; its output on failure.
  testing::ToolResult admin(std::vector<std::string> args) const {
    args.insert(args.begin(), {find_program("lpadmin"), "-h", server()});
    return testing::run_tool(args);
  }

  std::string error_log() const { return read(dir_ / "log/error_log"); }

 private:
  static std::string read(const fs::path& p) {
    // A file that cannot be opened reads as empty text, so failure messages can include logs that
    // were never created.
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  test::TempDir dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// libcups reads CUPS_SERVER, HOME and the default-printer variables once per thread, so the calls
// run on a fresh thread with the environment pointed at the private server (and no user defaults).
template <class F>
void with_private_server(const PrivateCupsd& cupsd, const test::TempDir& home, F&& body) {
  // Set before the thread starts and kept until it has been joined, because the guards live to the
  // end of this function.
  test::ScopedEnv server("CUPS_SERVER", cupsd.server().c_str());
  test::ScopedEnv user_home("HOME", home.path().c_str());
  test::ScopedEnv printer("PRINTER", nullptr);
  test::ScopedEnv lpdest("LPDEST", nullptr);
  // Joining at once lets the body capture the caller's locals by reference. Results should leave
  // through those locals: a fatal assertion inside the body would end only the body.
  std::thread(std::forward<F>(body)).join();
}

TEST(CupsSpooler, RawBytesReachTheDeviceUnchangedAndQueuesAreListed) {
  PrivateCupsd cupsd;
  if (auto why = cupsd.start(); !why.empty()) GTEST_SKIP() << why;
  test::FakePrinter receipts;
  test::FakePrinter labels;
  for (auto [name, port] : {std::pair{"Receipts", receipts.port()}, {"Labels", labels.port()}}) {
    // The -E after the queue name enables it and lets it accept jobs; the raw model passes the
    // bytes on without conversion.
    auto added = cupsd.admin({"-p", name, "-E", "-v", "socket://127.0.0.1:" + std::to_string(port), "-m", "raw"});
    ASSERT_EQ(added.status, 0) << "lpadmin -p " << name << ": " << added.out << cupsd.error_log();
  }
  // The default is deliberately the other queue, so a job that ignored its target would arrive at
  // the wrong printer.
  ASSERT_EQ(cupsd.admin({"-d", "Labels"}).status, 0);

  // Every byte value, NUL and ESC/POS control codes included: a raw job must not be filtered.
  std::string bytes = "\x1b@";
  // Appended one by one because a zero byte would end a plain C string. With the 2 bytes before
  // and the 16 after, the job is 274 bytes long.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "TOTAL 12.50\n\x1dV\x41\x03";

  test::TempDir home;
  PrintResult sent;
  std::vector<PrinterInfo> listed;
  std::optional<std::string> default_queue;
  with_private_server(cupsd, home, [&] {
    auto spooler = make_cups_spooler();
    sent = send_to_printer(PrintTarget::System{"Receipts"}, bytes);
    testing::FakeUsbBus no_usb;
    // The USB bus is a fake and the default-constructed result is a successful empty port list, so
    // only CUPS queues can appear.
    listed = list_printers(PrinterSources{spooler.get(), &no_usb, [] {
                                            return std::expected<std::vector<SerialPort>, std::string>();
                                          }});
    default_queue = spooler->default_queue();
  });

  ASSERT_TRUE(sent.has_value()) << sent.error();
  // The scheduler takes the job first and delivers it later, so the printer has to be waited for.
  ASSERT_TRUE(receipts.wait_for_jobs(1)) << cupsd.error_log();
  EXPECT_EQ(receipts.jobs(), std::vector<std::string>{bytes});
  EXPECT_TRUE(labels.jobs().empty());

  EXPECT_EQ(default_queue, std::optional<std::string>("Labels"));
  // Receipts was added first but is listed second, and only the default queue has its last field
  // true.
  EXPECT_EQ(listed, (std::vector<PrinterInfo>{
                        {"Labels", "system", "local", PrintTarget::System{"Labels"}, true},
                        {"Receipts", "system", "local", PrintTarget::System{"Receipts"}, false},
                    }));
}

TEST(CupsSpooler, UnknownQueueIsRefusedWithTheSchedulersReason) {
  PrivateCupsd cupsd;
  if (auto why = cupsd.start(); !why.empty()) GTEST_SKIP() << why;
  test::TempDir home;
  PrintResult sent;
  with_private_server(cupsd, home, [&] { sent = send_to_printer(PrintTarget::System{"Nowhere"}, "\x1b@"); });
  ASSERT_FALSE(sent.has_value());
  // Only the fixed beginning is compared, since the rest of the message comes from CUPS.
  EXPECT_TRUE(sent.error().starts_with("could not open the printer: ")) << sent.error();
}

TEST(CupsSpooler, DocumentForAQueueThatIsNotThereGoesToTheDefaultPrinter) {
  PrivateCupsd cupsd;
  if (auto why = cupsd.start(); !why.empty()) GTEST_SKIP() << why;
  test::FakePrinter office;
  auto added = cupsd.admin({"-p", "Office", "-E", "-v", "socket://127.0.0.1:" + std::to_string(office.port()), "-m", "raw"});
  ASSERT_EQ(added.status, 0) << added.out << cupsd.error_log();
  ASSERT_EQ(cupsd.admin({"-d", "Office"}).status, 0);

  test::TempDir home;
  const std::string path = (home / "invoice.pdf").string();
  // The raw queue never interprets the document, so these few lines are enough and can be compared
  // byte for byte.
  const std::string document = "%PDF-1.4\n% an invoice\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << document;

  PrintResult printed;
  // An unknown queue falls back to the default for a document, whereas the raw bytes in the test
  // above are refused.
  with_private_server(cupsd, home, [&] { printed = print_file_with_app(PrintTarget::System{"Nowhere"}, path); });
  ASSERT_TRUE(printed.has_value()) << printed.error();
  ASSERT_TRUE(office.wait_for_jobs(1)) << cupsd.error_log();
  EXPECT_EQ(office.jobs(), std::vector<std::string>{document});

  // With no default printer left, nothing on this computer prints it.
  ASSERT_EQ(cupsd.admin({"-x", "Office"}).status, 0);
  PrintResult refused;
  // Runs on another new thread, so the removed default is not remembered from the first call.
  with_private_server(cupsd, home, [&] { refused = print_file_with_app(PrintTarget::System{"Nowhere"}, path); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no application on this computer can print that file");
}

}  // namespace
}  // namespace pos::print
