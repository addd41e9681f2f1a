// The picture fetcher end to end over TLS: a loopback HTTPS server (the openssl tool) reached
// through a public-looking name, trusted through a test certificate, with the test's address policy
// letting the loopback connection through.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/img/picture_cache.hpp"
#include "app/img/picture_paths.hpp"
#include "core/util/files.hpp"
#include "tests/support/temp_dir.hpp"

// Handed to posix_spawn so that the shell sees the test's PATH and finds openssl there.
extern char** environ;

namespace pos::test {
namespace {

namespace fs = std::filesystem;

// Binds to port 0, which makes the system pick an unused port, and reads the choice back with
// getsockname. The socket is closed before returning so that openssl can bind the port itself.
int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

bool accepting(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// Serves the files of `root` over HTTPS on 127.0.0.1 for the life of the object.
class TlsFileServer {
 public:
  explicit TlsFileServer(const fs::path& root) : port_(free_port()) {
    // exec puts openssl in the place of the shell, so pid_ is the server itself and the SIGTERM in
    // stop() reaches it. The cd makes the certificate, the key and the served files relative to
    // root, whose path must contain no single quote.
    const std::string cmd = "cd '" + root.string() + "' && exec openssl s_server -quiet -WWW -accept 127.0.0.1:" +
                            std::to_string(port_) + " -cert cert.pem -key key.pem >/dev/null 2>&1";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(cmd.c_str()), nullptr};
    // -1 stands for "no process": stop() and running() then leave the pid alone.
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // Waits until the port answers, for 500 rounds of 10 ms or about five seconds. The constructor
    // reports no failure, so the caller has to check running().
    for (int i = 0; i < 500 && pid_ > 0 && !accepting(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TlsFileServer() { stop(); }
  // Can be called twice, as happens when a test stops the server and the destructor follows.
  // waitpid collects the child, so the server is gone when this returns.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool running() const { return pid_ > 0 && accepting(port_); }
  int port() const { return port_; }

 private:
  int port_;
  pid_t pid_ = -1;
};

class ImgTlsFetchTest : public ::testing::Test {
 protected:
  TempDir served_;
  TempDir data_;
  // Declared after served_, so it is destroyed first: openssl stops before the folder it serves is
  // removed.
  std::unique_ptr<TlsFileServer> server_;
  PictureFetchPolicy policy_;
  const std::string png_ = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'x');

  void SetUp() override {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "the openssl tool is not installed";
    // The certificate is self-signed, so cert.pem serves both as the server's certificate and as
    // the client's trust anchor. The host name is also in subjectAltName, where TLS clients look
    // for it, and -nodes leaves the key without a passphrase that would hold up the server's
    // start.
    const std::string make_cert =
        "cd '" + served_.path().string() +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem -out cert.pem "
        "-days 1 -subj /CN=pictures.example.com -addext subjectAltName=DNS:pictures.example.com >/dev/null 2>&1";
    ASSERT_EQ(std::system(make_cert.c_str()), 0);
    ASSERT_FALSE(write_file_atomic(served_ / "pic.png", png_));
    // One file exactly at the limit and the next one byte over it, to pin down on which side the
    // limit falls.
    ASSERT_FALSE(write_file_atomic(served_ / "limit.bin", std::string(kMaxPictureBytes, 'a')));
    ASSERT_FALSE(write_file_atomic(served_ / "over.bin", std::string(kMaxPictureBytes + 1, 'a')));
    server_ = std::make_unique<TlsFileServer>(served_.path());
    ASSERT_TRUE(server_->running());
    policy_.ca_file = (served_ / "cert.pem").string();
    policy_.resolve = {"pictures.example.com:" + std::to_string(server_->port()) + ":127.0.0.1"};
    policy_.allow_address = [](const sockaddr& a) { return a.sa_family == AF_INET; };  // loopback allowed here only
  }
  std::string address(const std::string& file) const {
    return "https://pictures.example.com:" + std::to_string(server_->port()) + "/" + file;
  }
};

TEST_F(ImgTlsFetchTest, MissingPictureIsFetchedOnceAndServedOfflineAfterwards) {
  std::atomic<int> fetches{0};
  PictureFetcher fetch = [&](const fs::path& dir, const std::string& a) {
    ++fetches;
    return cache_remote_image(policy_, dir, a);
  };
  const std::string url = "img://localhost/" + address("pic.png");
  auto first = uploads_protocol_answer(data_.path(), SchemeRequest{"GET", url}, fetch);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, png_);
  EXPECT_EQ(first.header("Content-Type"), "image/png");
  EXPECT_EQ(read_file(image_cache_path(data_.path(), address("pic.png"))), png_);
  // += appends to the file name without a separator, giving the cache path plus ".tmp". No partly
  // written file may stay beside the finished one.
  EXPECT_FALSE(fs::exists(fs::path(image_cache_path(data_.path(), address("pic.png"))) += ".tmp"));

  // With the server gone, the second answer can come only from the file cached in data_, and the
  // count stays at one.
  server_->stop();  // offline
  auto again = uploads_protocol_answer(data_.path(), SchemeRequest{"GET", url}, fetch);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, png_);
  EXPECT_EQ(fetches.load(), 1);
}

TEST_F(ImgTlsFetchTest, SizeCapAndUntrustedCertificates) {
  EXPECT_TRUE(cache_remote_image(policy_, data_.path(), address("limit.bin")));
  EXPECT_FALSE(cache_remote_image(policy_, data_.path(), address("over.bin")));
  EXPECT_FALSE(fs::exists(image_cache_path(data_.path(), address("over.bin"))));
  // Without the test's trust anchor the certificate is refused.
  PictureFetchPolicy untrusted = policy_;
  // Only the copy loses its trust anchor. The server, the name and the address rule stay the same,
  // so the certificate alone accounts for the failure, and no file may be left in the cache.
  untrusted.ca_file.clear();
  EXPECT_FALSE(cache_remote_image(untrusted, data_.path(), address("pic.png")));
  EXPECT_FALSE(fs::exists(image_cache_path(data_.path(), address("pic.png"))));
}

}  // namespace
}  // namespace pos::test
