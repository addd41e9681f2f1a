// Customer display placement: which monitor the window opens on, where, and that an open window
// is only shown again.
#include <gtest/gtest.h>

#include "app/display/customer_display.hpp"
#include "app/shell/headless_shell.hpp"

namespace pos::test {
namespace {

// A shell with a set of monitors that records the windows it opens.
class MonitorShell final : public Shell {
 public:
  std::vector<MonitorInfo> monitors;
  // Empty stands for a system that names no primary monitor.
  std::optional<MonitorInfo> primary;
  // When set, listing the monitors fails with this text.
  std::optional<std::string> list_error;
  std::vector<WindowOptions> created;
  // How often `show_window` found its label, which tells showing again from opening anew.
  int shown = 0;

  bool emit(std::string_view, std::string_view) override { return true; }
  std::expected<std::vector<MonitorInfo>, std::string> available_monitors() override {
    if (list_error) return std::unexpected(*list_error);
    return monitors;
  }
  std::expected<std::optional<MonitorInfo>, std::string> primary_monitor() override { return primary; }
  // True only for a label `create_window` has recorded, so the first request for the display falls
  // through to creation and later ones stop here.
  bool show_window(std::string_view label) override {
    for (const auto& w : created) {
      if (w.label == label) {
        ++shown;
        return true;
      }
    }
    return false;
  }
  std::expected<void, std::string> create_window(const WindowOptions& options) override {
    created.push_back(options);
    return {};
  }
};

const MonitorInfo kLeft{"left", 0, 0, 1920, 1080, 1.0};
// Starts at x 1920 in physical pixels with scale 1.25, which makes its logical corner differ from
// the physical one.
const MonitorInfo kRight{"right", 1920, 0, 1920, 1080, 1.25};

TEST(DisplayPlacement, MonitorChoice) {
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    std::optional<MonitorInfo> primary;
    // Counts from 1. 0 leaves the choice open: the first listed monitor that is not the primary,
    // so with no known primary simply the first one.
    std::uint32_t number;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"second of two, numbered", {kLeft, kRight}, kLeft, 2, "right"},
      {"first, numbered", {kLeft, kRight}, kRight, 1, "left"},
      {"number past the list", {kLeft}, kLeft, 2, std::nullopt},
      {"0 with the primary first", {kLeft, kRight}, kLeft, 0, "right"},
      {"0 with the primary second", {kLeft, kRight}, kRight, 0, "left"},
      {"0 with one monitor", {kLeft}, kLeft, 0, std::nullopt},
      {"0 without a known primary", {kRight, kLeft}, std::nullopt, 0, "right"},
      {"0 without monitors", {}, std::nullopt, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = choose_display_monitor(c.monitors, c.primary, c.number);
    // Names are compared, so an empty choice and a wrong monitor both show up readably.
    EXPECT_EQ(m ? std::optional(m->name) : std::nullopt, c.chosen) << c.name;
  }
}

TEST(DisplayPlacement, OpensOnceAtTheMonitorsLogicalCorner) {
  MonitorShell shell;
  shell.monitors = {kLeft, kRight};
  shell.primary = kLeft;
  ASSERT_TRUE(customer_display_geometry(shell, 0));
  ASSERT_EQ(shell.created.size(), 1u);
  const auto& w = shell.created[0];
  EXPECT_EQ(w.label, "display");
  EXPECT_EQ(w.url, "index.html#/display");
  EXPECT_EQ(w.title, "RADIDEV \u2014 customer display");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1024.0, 640.0));
  ASSERT_TRUE(w.position);
  // Logical units: 1920 / 1.25 = 1536. Passing on the physical 1920 would fail here.
  EXPECT_EQ(*w.position, std::pair(1536.0, 0.0));
  // Called again, even for another monitor: the open window is shown and keeps its place.
  ASSERT_TRUE(customer_display_geometry(shell, 1));
  EXPECT_EQ(shell.created.size(), 1u);
  EXPECT_EQ(shell.shown, 1);
}

TEST(DisplayPlacement, NoMonitorChosenMeansNoPositionAndErrorsPassThrough) {
  MonitorShell shell;
  shell.monitors = {kLeft};
  shell.primary = kLeft;
  // Monitor 2 of a list of one: the window still opens, only without a position.
  ASSERT_TRUE(customer_display_geometry(shell, 2));
  ASSERT_EQ(shell.created.size(), 1u);
  EXPECT_FALSE(shell.created[0].position);

  MonitorShell broken;
  broken.list_error = "the monitors could not be listed";
  EXPECT_EQ(customer_display_geometry(broken, 0).error(), "the monitors could not be listed");
  // The failed listing must end the call before a window is created.
  EXPECT_TRUE(broken.created.empty());
}

TEST(DisplayPlacement, HeadlessShellKeepsTheWindowByLabel) {
  HeadlessShell shell(-1, stdout);
  ASSERT_TRUE(customer_display_geometry(shell, 0));
  EXPECT_TRUE(shell.show_window("display"));
  // Succeeds whatever number is asked for, because a window labelled "display" is already held.
  EXPECT_TRUE(customer_display_geometry(shell, 3));
  EXPECT_FALSE(shell.show_window("main2"));
}

}  // namespace
}  // namespace pos::test
