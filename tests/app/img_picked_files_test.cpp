// The picked-files gate: only a path the user picked or dropped, byte for byte, may be opened.
#include <cstdio>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/img/picked_files.hpp"
#include "app/shell/headless_shell.hpp"
#include "tests/support/desktop_doubles.hpp"

namespace pos::test {
namespace {

TEST(PickedFiles, OnlyTheExactTextOfAPickedOrDroppedPathPasses) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  HeadlessShell shell(-1, out);
  Runtime runtime(1);
  AppHandle handle(shell, runtime);

  EXPECT_EQ(ensure_picked_file("/tmp/gate/Logo.png").error(), kPickedFileText);
  shell.handle_line(handle, R"({"drop":["/tmp/gate/Logo.png","/tmp/gate/caf\u00e9.pdf"]})");
  // A dialog's pick joins too; a cancelled dialog adds nothing.
  ScriptedDialogs dialogs;
  dialogs.answer(std::vector<std::filesystem::path>{"/tmp/gate/sheet.xlsx"});
  dialogs.answer(std::nullopt);
  ASSERT_TRUE(pick_files(dialogs, OpenFileDialog{"Spreadsheet", false, {}}).has_value());
  EXPECT_EQ(pick_files(dialogs, OpenFileDialog{"Spreadsheet", false, {}}).value(), std::nullopt);
  // A path that is not valid UTF-8 is kept with U+FFFD in place of the bad byte.
  remember_picked_file(std::filesystem::path(std::string("/tmp/gate/bad\xff.png")));

  const struct {
    const char* path;
    bool passes;
  } cases[] = {
      {"/tmp/gate/Logo.png", true},
      {"/tmp/gate/caf\xc3\xa9.pdf", true},
      {"/tmp/gate/sheet.xlsx", true},
      {"/tmp/gate/bad\xef\xbf\xbd.png", true},
      {"/tmp/gate/bad\xff.png", false},
      {"/tmp/gate/logo.png", false},     // other letter case
      {"/tmp/gate/./Logo.png", false},   // same file, other text
      {"/tmp/gate//Logo.png", false},
      {"tmp/gate/Logo.png", false},      // relative
      {"/tmp/gate/Logo.png ", false},
      {"/tmp/gate/never.png", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto r = ensure_picked_file(c.path);
    EXPECT_EQ(r.has_value(), c.passes) << c.path;
    if (!r) EXPECT_EQ(r.error(), "Choose the file again: only a file picked or dropped here can be used.");
  }

  // A drop line of another shape is refused and remembers nothing.
  shell.handle_line(handle, R"({"id":7,"drop":["/tmp/gate/x.png",5]})");
  shell.handle_line(handle, R"({"id":8,"drop":"/tmp/gate/y.png"})");
  EXPECT_FALSE(ensure_picked_file("/tmp/gate/x.png").has_value());
  EXPECT_FALSE(ensure_picked_file("/tmp/gate/y.png").has_value());
  std::fflush(out);
  std::rewind(out);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  EXPECT_EQ(std::string(buf, n),
            "{\"id\":7,\"ok\":false,\"error\":\"a drop is a list of paths as texts\"}\n"
            "{\"id\":8,\"ok\":false,\"error\":\"a drop is a list of paths as texts\"}\n");
  std::fclose(out);
}

}  // namespace
}  // namespace pos::test
