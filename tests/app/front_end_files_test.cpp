// The front end's files as the window shell serves them: paths stay inside the front end's folder,
// types follow the names, a missing front end is a page of the program's own; and which shell the
// program runs under.
#include <fstream>

#include <gtest/gtest.h>

#include "app/shell/front_end_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of its statement, so the bytes are on disk before any
// request reads them. Binary mode keeps them unchanged for the exact body comparison.
void put_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FrontEndFiles, ServesTheFolderAndNothingOutsideIt) {
  TempDir dir;
  const fs::path front = dir / "front";
  put_file(front / "index.html", "<!doctype html>till");
  put_file(front / "assets" / "app.js", "console.log(1)");
  put_file(front / "assets" / "app.css", "body{}");
  put_file(front / "fonts" / "a b.woff2", "font");
  put_file(dir / "secret.txt", "not for pages");
  // The link's own path is inside the front end's folder and its name looks like a script, but its
  // target is a sibling of that folder. Only following the link shows that, so the case below
  // expects 404, not the 400 given to a malformed path.
  fs::create_symlink(dir / "secret.txt", front / "assets" / "link.js");

  struct Case {
    std::string url;
    int status;
    std::string type;  // the Content-Type's media type
    std::string body;
  };
  // A 400 means the path is refused for its form, a 404 that a well-formed path names no file to
  // serve. Queries and fragments are dropped before the lookup: "/assets/app.js?v=3" reads
  // assets/app.js. A doubled slash or a "." is refused even where it would resolve inside the
  // folder.
  const Case cases[] = {
      {"radidev://localhost/", 200, "text/html", "<!doctype html>till"},
      {"radidev://localhost/index.html#/display", 200, "text/html", "<!doctype html>till"},
      {"radidev://localhost/assets/app.js?v=3", 200, "text/javascript", "console.log(1)"},
      {"radidev://localhost/assets/app.css", 200, "text/css", "body{}"},
      {"radidev://localhost/fonts/a%20b.woff2", 200, "font/woff2", "font"},
      {"radidev://localhost/assets/missing.js", 404, "text/plain", ""},
      {"radidev://localhost/assets", 404, "text/plain", ""},
      // Out of the folder: by "..", also percent-encoded, by a backslash, or through a link.
      {"radidev://localhost/../secret.txt", 400, "text/plain", ""},
      {"radidev://localhost/assets/%2E%2E/%2E%2E/secret.txt", 400, "text/plain", ""},
      {"radidev://localhost/assets/..%2F..%2Fsecret.txt", 400, "text/plain", ""},
      {"radidev://localhost/assets\\..\\..\\secret.txt", 400, "text/plain", ""},
      {"radidev://localhost/assets//app.js", 400, "text/plain", ""},
      {"radidev://localhost/./index.html", 400, "text/plain", ""},
      {"radidev://localhost/index.html%00.js", 400, "text/plain", ""},
      {"radidev://localhost/assets/link.js", 404, "text/plain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = front_end_answer(front, c.url);
    EXPECT_EQ(r.status, c.status);
    const std::string type = r.header("Content-Type");
    // Parameters are cut off: "text/html; charset=utf-8" would compare as "text/html". Without a
    // semicolon find gives npos, and substr keeps the whole value.
    EXPECT_EQ(type.substr(0, type.find(';')), c.type);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST(FrontEndFiles, WithoutAFrontEndTheMainPageSaysHowToInstallOne) {
  TempDir dir;
  // The three cases are a folder with no files, a path that is never created, and no path at all.
  for (const fs::path& front : {dir / "empty", dir / "absent", fs::path()}) {
    SCOPED_TRACE(front.string());
    fs::create_directories(dir / "empty");
    const auto page = front_end_answer(front, "radidev://localhost/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("The front end is not installed"), std::string::npos);
    EXPECT_NE(page.body.find("RADIDEV_FRONTEND_DIR"), std::string::npos);
    // Searching for an empty string always succeeds, so the check would prove nothing for the
    // empty path.
    if (!front.empty()) {
      EXPECT_NE(page.body.find(front.string()), std::string::npos);
    }
    // Only the main page is replaced; a script request must not get HTML back.
    EXPECT_EQ(front_end_answer(front, "radidev://localhost/assets/app.js").status, 404);
  }
  // The folder's name is shown as text, never as markup.
  const auto page = front_end_answer(dir / "<b>x</b>", "radidev://localhost/");
  // This folder is never created, so the answer is again the page that prints its path.
  EXPECT_NE(page.body.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>x"), std::string::npos);
}

TEST(FrontEndFiles, TheWindowShellRunsOnlyWithADisplayAndWithoutTheHeadlessSwitch) {
  // Pointers keep an unset variable (null) apart from one set to an empty string.
  struct Case {
    const char* headless;
    const char* display;
    const char* wayland;
    bool window;
  };
  // Either display is enough, and an empty one counts as none. Of the switch values tried, only
  // "1" prevents the window.
  const Case cases[] = {
      {nullptr, ":0", nullptr, true},       {nullptr, nullptr, "wayland-0", true},
      {nullptr, nullptr, nullptr, false},   {nullptr, "", "", false},
      {"1", ":0", "wayland-0", false},      {"0", ":0", nullptr, true},
      {"", ":0", nullptr, true},            {"yes", ":0", nullptr, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_shell_wanted(c.headless, c.display, c.wayland), c.window)
        << (c.headless ? c.headless : "(unset)") << " " << (c.display ? c.display : "(unset)") << " "
        << (c.wayland ? c.wayland : "(unset)");
  }
}

}  // namespace
}  // namespace pos::test
