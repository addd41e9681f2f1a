/*
 * Checks how the cloud address and key are read, chosen and refreshed. The tests move from the
 * pure reading of one JSON document, to the choice between environment, kept file and built-in
 * values, to the download that rewrites or removes the kept file, and last to a spawned program
 * that downloads at its start. A temporary directory stands in for the data directory, and
 * backend.json inside it is both an input of the choice and the result of the download. Refusals
 * are seen through captured log lines, since the fetch calls hand back nothing that is checked.
 */
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/backend_config.hpp"
#include "cloud/http/http_client.hpp"
#include "core/util/files.hpp"
#include "core/util/log.hpp"
#include "tests/app/support_program.hpp"
#include "tests/support/local_http_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace pos::test {
namespace {

// Captures log lines for the length of a test.
class BackendLogCapture {
 public:
  // The callback keeps a pointer to this object, so it must stay where it was built until the
  // destructor takes the destination away. Asking for trace level makes an empty capture mean that
  // not even a minor line was written.
  BackendLogCapture() {
    handle_ = add_log_destination(LogFilter::parse("trace"), [this](LogLevel, std::string_view line) {
      std::lock_guard lock(m_);
      lines_.emplace_back(line);
    });
  }
  // The body runs before the members are destroyed, so the destination is gone while the mutex and
  // the lines still exist.
  ~BackendLogCapture() { remove_log_destination(handle_); }
  // Hands out a copy made under the lock, so a caller can walk the lines while another thread is
  // still logging.
  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  bool has(std::string_view part) {
    for (const auto& l : lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  int handle_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

TEST(BackendConfigKeys, ReadingRules) {
  struct Case {
    const char* doc;
    const char* url;  // nullptr: not a config
    const char* key;
  };
  const Case cases[] = {
      {R"({"supabaseUrl":"https://abc.example.co","supabaseKey":"k"})", "https://abc.example.co", "k"},
      {R"({"supabaseUrl":" https://abc.example.co// ","supabaseKey":"\n k \t","x":1})", "https://abc.example.co", "k"},
      {R"({"supabaseUrl":"https://abc.example.co/base/","supabaseKey":"k"})", "https://abc.example.co/base", "k"},
      {R"({"supabaseUrl":"http://abc.example.co","supabaseKey":"k"})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://","supabaseKey":"k"})", nullptr, nullptr},
      {R"({"supabaseUrl":"https:///path","supabaseKey":"k"})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://a.co/?x","supabaseKey":"k"})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://a.co/#x","supabaseKey":"k"})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://u@a.co","supabaseKey":"k"})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://a.co\\x","supabaseKey":"k"})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://a .co","supabaseKey":"k"})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://a\u00a0.co","supabaseKey":"k"})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://a.co","supabaseKey":"  "})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://a.co","supabaseKey":5})", nullptr, nullptr},
      {R"({"supabaseUrl":"https://a.co"})", nullptr, nullptr},
      {R"([1])", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto read = backend_config_keys(Json::parse(c.doc));
    if (c.url) {
      // Stops the test here on the wrong kind of answer, because std::get on it would throw.
      ASSERT_TRUE(std::holds_alternative<BackendConfig>(read)) << c.doc;
      EXPECT_EQ(std::get<BackendConfig>(read), (BackendConfig{c.url, c.key})) << c.doc;
    } else {
      EXPECT_TRUE(std::holds_alternative<NotBackendConfig>(read)) << c.doc;
    }
  }
  // An empty object is an answer of its own, apart from a document that is no config: when
  // fetched, it removes the kept file, where a bad document leaves it.
  EXPECT_TRUE(std::holds_alternative<BackendConfigEmpty>(backend_config_keys(Json::object())));
}

TEST(BackendConfigResolve, EnvironmentThenFileThenBuiltIn) {
  TempDir dir;
  const BuiltInBackend built_in{"https://built.in", "built-key", ""};
  // Both variables are cleared first, so that values set on the machine running the test cannot
  // win over the file and the built-in pair.
  ScopedEnv no_url("RADIDEV_CLOUD_URL", nullptr);
  ScopedEnv no_key("RADIDEV_CLOUD_ANON_KEY", nullptr);
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(resolve_backend_config(dir.path(), built_in), (P{"https://built.in", "built-key"}));

  // The unnamed stream closes at the end of the statement, so the text is on disk before the next
  // read.
  std::ofstream(dir / "backend.json") << R"({"supabaseKey":"file-key","supabaseUrl":"https://file.example/"})";
  {
    BackendLogCapture log;
    EXPECT_EQ(resolve_backend_config(dir.path(), built_in), (P{"https://file.example", "file-key"}));
    EXPECT_TRUE(log.has("cloud from backend.json url=https://file.example"));
  }
  {
    ScopedEnv url("RADIDEV_CLOUD_URL", "https://env.example/");
    // An address from the environment is paired with the built-in key, not with file-key, so the
    // file is passed over as a whole. Its last slash stays, unlike the one trimmed from the file's
    // address.
    EXPECT_EQ(resolve_backend_config(dir.path(), built_in), (P{"https://env.example/", "built-key"}));
    ScopedEnv key("RADIDEV_CLOUD_ANON_KEY", "env-key");
    EXPECT_EQ(resolve_backend_config(dir.path(), built_in), (P{"https://env.example/", "env-key"}));
  }
  {
    // Empty counts as unset; plain http to another machine never gets the key.
    ScopedEnv url("RADIDEV_CLOUD_URL", "");
    ScopedEnv key("RADIDEV_CLOUD_ANON_KEY", "env-key");
    EXPECT_EQ(resolve_backend_config(dir.path(), built_in).first, "https://file.example");
    ScopedEnv plain("RADIDEV_CLOUD_URL", "http://cloud.example");
    EXPECT_EQ(resolve_backend_config(dir.path(), built_in).first, "https://file.example");
    ScopedEnv local("RADIDEV_CLOUD_URL", "http://127.0.0.1:5000");
    EXPECT_EQ(resolve_backend_config(dir.path(), built_in), (P{"http://127.0.0.1:5000", "env-key"}));
  }
  // A file refused for its address gives up its key too: the result is the whole built-in pair,
  // never a mix with file-key.
  std::ofstream(dir / "backend.json") << R"({"supabaseKey":"file-key","supabaseUrl":"http://file.example"})";
  EXPECT_EQ(resolve_backend_config(dir.path(), built_in), (P{"https://built.in", "built-key"}));
}

// Serves whatever status_ and body_ hold when the request arrives, so a test sets them before it
// calls fetch().
class BackendFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.server().Get("/backend.json", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    srv_.start();
  }
  // The address override ends with this function, so the fetch has to read it during the call.
  void fetch() {
    ScopedEnv env("RADIDEV_BACKEND_CONFIG_URL", srv_.url("/backend.json").c_str());
    fetch_backend_config(dir_.path(), BuiltInBackend{});
  }
  std::optional<std::string> kept() { return read_file(dir_ / "backend.json"); }

  TempDir dir_;
  LocalHttpServer srv_;
  int status_ = 200;
  std::string body_;
};

TEST_F(BackendFetchTest, KeepsAGoodDocumentWithTwoKeys) {
  body_ = R"({"supabaseUrl":" https://new.example/ ","supabaseKey":"k2","extra":true})";
  BackendLogCapture log;
  fetch();
  // The file is written anew from the two values read, not copied from the body: the spaces, the
  // last slash and the extra member are gone.
  EXPECT_EQ(kept(), R"({"supabaseKey":"k2","supabaseUrl":"https://new.example"})");
  EXPECT_TRUE(log.lines().empty());
  for (const auto& f : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(f.path().filename().string().find(".tmp"), std::string::npos);
  }
}

// The body is read with invalid UTF-8 replaced, so a stray byte in a member we do not use does not
// cost the document.
TEST_F(BackendFetchTest, InvalidUtf8IsReplacedNotRefused) {
  // The byte E9 would open a longer UTF-8 sequence, but a quote follows it, so the text is invalid
  // at that point.
  body_ = "{\"supabaseUrl\":\"https://new.example\",\"supabaseKey\":\"k2\",\"note\":\"caf\xe9\"}";
  BackendLogCapture log;
  fetch();
  EXPECT_EQ(kept(), R"({"supabaseKey":"k2","supabaseUrl":"https://new.example"})");
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(BackendFetchTest, RefusalsKeepWhatWeHave) {
  // This text is not JSON, so finding it unchanged shows that a refusal does not rewrite the file.
  std::ofstream(dir_ / "backend.json") << "old";
  struct Case {
    int status;
    std::string body;
    std::string log;
  };
  // The 404 row carries an empty object, which with status 200 would remove the file; the status
  // has to be judged before the body.
  const Case cases[] = {
      {404, "{}", "backend.json not reached: "},
      {200, "<html>hello</html>", "backend.json did not read as a backend config; keeping what we have"},
      {200, R"({"supabaseUrl":"http://x.example","supabaseKey":"k"})",
       "backend.json did not read as a backend config; keeping what we have"},
  };
  for (const auto& c : cases) {
    status_ = c.status;
    body_ = c.body;
    BackendLogCapture log;
    fetch();
    EXPECT_TRUE(log.has(c.log)) << c.body;
    EXPECT_EQ(kept(), "old");
  }
  {
    BackendLogCapture log;
    ScopedEnv env("RADIDEV_BACKEND_CONFIG_URL", "not a url");
    fetch_backend_config(dir_.path(), BuiltInBackend{});
    EXPECT_TRUE(log.has("backend.json not reached: "));
  }
  // An empty object takes the kept file away; a second time there is nothing to remove.
  body_ = "{}";
  // The status is still 200 from the last case, so the empty object now counts as an answer.
  // Neither the removal nor the second, idle fetch may log a line.
  BackendLogCapture log;
  fetch();
  EXPECT_FALSE(kept().has_value());
  fetch();
  EXPECT_TRUE(log.lines().empty());
}

// The program fetches the document at start through a plain client: none of the cloud client's
// user agent and x-client-info headers reach the maker's web site.
TEST(BackendFetchProgram, APlainRequestWithoutTheCloudHeaders) {
  TempDir data;
  LocalHttpServer srv;
  std::mutex m;
  std::condition_variable cv;
  // Written on the server's thread and read on this one, so each use holds the mutex.
  std::optional<httplib::Headers> seen;
  srv.server().Get("/backend.json", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(R"({"supabaseUrl":"https://new.example","supabaseKey":"k2"})", "application/json");
    std::lock_guard lock(m);
    seen = req.headers;
    cv.notify_all();
  });
  srv.start();
  auto p = spawn_program({"RADIDEV_POS_DATA=" + data.path().string(), "RADIDEV_LOG=warn", "NO_COLOR=1",
                          "HOME=" + data.path().string(), "RADIDEV_LOCAL_SHOP=0",
                          "RADIDEV_BACKEND_CONFIG_URL=" + srv.url("/backend.json")});
  {
    std::unique_lock lock(m);
    // The predicate also covers a request that came before the wait began. A timeout is not judged
    // here, so that the child is still closed and waited for before the assertion below reports
    // it.
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.has_value(); });
  }
  close(p.in);
  char chunk[4096];
  // Reads to the end of the output and drops it; a child blocked on a full pipe would never exit,
  // and waitpid would hang.
  while (read(p.out, chunk, sizeof chunk) > 0) {
  }
  close(p.out);
  int status = 0;
  waitpid(p.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::lock_guard lock(m);
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->count("x-client-info"), 0u);
  for (const auto& [name, value] : *seen) {
    EXPECT_EQ(value.find("RADIDEV"), std::string::npos) << name << ": " << value;
    EXPECT_EQ(value.find("radidev"), std::string::npos) << name << ": " << value;
  }
  // Read only after the child has exited, so a write that follows the request has had time to
  // finish.
  EXPECT_EQ(read_file(data / "backend.json"), R"({"supabaseKey":"k2","supabaseUrl":"https://new.example"})");
}

}  // namespace
}  // namespace pos::test
