// The device lists and the customer display: printers from the spooler, USB and serial doubles;
// monitors and the display window on a shell double and on the headless shell.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/display/customer_display.hpp"
#include "app/printing/printer_devices.hpp"
#include "tests/app/printing_fixture.hpp"
#include "tests/print/print_doubles.hpp"

namespace pos::test {
namespace {

using print::testing::FakeUsbBus;
using print::testing::RecordingSpooler;

// Adds nothing to PrintingTest; the derived fixture only groups these tests under a suite name of
// their own.
class DeviceCommands : public PrintingTest {};

TEST_F(DeviceCommands, PrintersListSpoolerThenUsbThenSerial) {
  auto devices = std::make_shared<PrinterDevices>();
  auto spooler = std::make_shared<RecordingSpooler>();
  // The second field of a queue becomes its detail: "srv1" passes through, while an empty one is
  // reported as "local". The default is put second on purpose, so the expected list shows that the
  // spooler's order is kept and the default is only flagged.
  spooler->queue_list = {{"Front", ""}, {"Back office", "srv1"}};
  spooler->default_name = "Back office";
  auto bus = std::make_shared<FakeUsbBus>();
  // The ids appear in two forms in the answer: detail has them as four upper-case hex digits,
  // "04B8:0202", and target as plain numbers, 0x04B8 = 1208 and 0x0202 = 514.
  auto usb = print::testing::usb_printer(0x04B8, 0x0202);
  usb.product = "TM-T20II";
  bus->devices_on_bus = {usb};
  devices->spooler = spooler;
  devices->usb = bus;
  // The port gives only a path and a type. The path serves as the name, the type becomes "USB
  // serial", and the baud of 9600 is filled in by the command.
  devices->serial_ports = [] {
    return std::expected<std::vector<print::SerialPort>, std::string>(
        std::vector<print::SerialPort>{{"/dev/ttyUSB0", print::SerialPortType::Usb, ""}});
  };
  // The app shares this object and its doubles, so the changes made to them further down take
  // effect without installing them again.
  app_->printer_devices = devices;
  const Json want = Json::parse(R"([
    {"name":"Front","kind":"system","detail":"local","target":{"kind":"system","name":"Front"},"is_default":false},
    {"name":"Back office","kind":"system","detail":"srv1","target":{"kind":"system","name":"Back office"},"is_default":true},
    {"name":"TM-T20II","kind":"usb","detail":"04B8:0202","target":{"kind":"usb","vendor_id":1208,"product_id":514},"is_default":false},
    {"name":"/dev/ttyUSB0","kind":"serial","detail":"USB serial","target":{"kind":"serial","path":"/dev/ttyUSB0","baud":9600},"is_default":false}
  ])");
  EXPECT_EQ(shell_value("printers"), want);

  // A machine without printers, and one whose every source fails, list none.
  spooler->queue_list.clear();
  spooler->default_name.reset();
  bus->devices_on_bus.clear();
  devices->serial_ports = [] {
    return std::expected<std::vector<print::SerialPort>, std::string>(std::vector<print::SerialPort>{});
  };
  EXPECT_EQ(shell_value("printers"), Json::array());
  // Neither error reaches the caller: a failing spooler or bus counts as having no printers, and
  // the command still succeeds with an empty array.
  spooler->list_error = "the scheduler is not running";
  bus->list_error = -1;
  EXPECT_EQ(shell_value("printers"), Json::array());
}

TEST_F(DeviceCommands, TheHeadlessShellHasNoMonitorsAndKeepsTheDisplayByItsLabel) {
  EXPECT_EQ(shell_value("monitors"), Json::array());
  // Json() is null, the answer of a command that succeeds with nothing to return. A monitor number
  // is accepted here although the list of monitors is empty.
  EXPECT_EQ(shell_value("open_customer_display", {{"monitor", 2}}), Json());
  EXPECT_EQ(shell_value("open_customer_display"), Json());
  EXPECT_EQ(shell_value("close_customer_display"), Json());
  // The second close finds the display already gone and must still succeed.
  EXPECT_EQ(shell_value("close_customer_display"), Json());
}

// A shell with monitors that records the windows it opens, shows and closes.
class ScreenShell final : public Shell {
 public:
  std::vector<MonitorInfo> monitors;
  std::optional<MonitorInfo> primary;
  // While one of these is set, the matching call fails with that text before it looks at any other
  // state, so the lists below stay as they were.
  std::optional<std::string> list_error, primary_error, close_error;
  std::vector<WindowOptions> created;
  // open holds the labels of the windows open now; closed, like created, only grows until a test
  // clears it.
  std::vector<std::string> open, closed;
  int shown = 0;

  bool emit(std::string_view, std::string_view) override { return true; }
  std::expected<std::vector<MonitorInfo>, std::string> available_monitors() override {
    if (list_error) return std::unexpected(*list_error);
    return monitors;
  }
  std::expected<std::optional<MonitorInfo>, std::string> primary_monitor() override {
    if (primary_error) return std::unexpected(*primary_error);
    return primary;
  }
  // False means that no window has this label. That is not an error: it tells the caller that a
  // window has to be created, and shown is not counted.
  bool show_window(std::string_view label) override {
    if (std::find(open.begin(), open.end(), label) == open.end()) return false;
    ++shown;
    return true;
  }
  std::expected<void, std::string> create_window(const WindowOptions& options) override {
    created.push_back(options);
    open.push_back(options.label);
    return {};
  }
  // Three outcomes are kept apart: true for a window closed now, false for one that was not open,
  // and an error for a close that failed.
  std::expected<bool, std::string> close_window(std::string_view label) override {
    if (close_error) return std::unexpected(*close_error);
    const auto it = std::find(open.begin(), open.end(), label);
    if (it == open.end()) return false;
    open.erase(it);
    closed.emplace_back(label);
    return true;
  }
};

const MonitorInfo kMain{"Main", 0, 0, 1920, 1080, 1.0};
// Its empty name must come out as null, and its scale of 2.0 makes the pixel offset 1920 differ
// from the window position expected for it.
const MonitorInfo kSide{"", 1920, 0, 1280, 800, 2.0};

class DisplayCommands : public AppTest {
 protected:
  // Runs a command the way a caller would, arguments read first and then the handler, but on the
  // ScreenShell. A failure is recorded here and gives null, which equals Json(), so the recorded
  // failure is what tells the two apart.
  Json value(std::string_view name, Json args = Json::object()) {
    CommandCall c{std::string(name), std::move(args), {}};
    auto read = read_arguments(*find_command(name), screen_handle_, c);
    EXPECT_TRUE(read.has_value()) << name;
    auto r = command_handler(name)(screen_handle_, app_, *read);
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? Json::parse(*r) : Json();
  }
  std::string error(std::string_view name, Json args = Json::object()) {
    CommandCall c{std::string(name), std::move(args), {}};
    auto read = read_arguments(*find_command(name), screen_handle_, c);
    auto r = command_handler(name)(screen_handle_, app_, *read);
    EXPECT_FALSE(r.has_value()) << name;
    return r ? std::string() : r.error();
  }
  ScreenShell screen_;
  // Must stay below screen_: members are initialised in order of declaration, and the handle is
  // built from that shell.
  AppHandle screen_handle_{screen_, runtime_};
};

TEST_F(DisplayCommands, MonitorsAreNumberedAndThePrimaryIsFoundByPlace) {
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    std::optional<MonitorInfo> primary;
    bool primary_fails;
    Json want;
  };
  // Shares only its place with kMain, not its name or size, yet both are expected as primary: the
  // match goes by position alone.
  const MonitorInfo twin{"Twin", 0, 0, 800, 600, 1.0};
  const std::vector<Case> cases = {
      {"one monitor",
       {kMain},
       kMain,
       false,
       Json::parse(R"([{"index":1,"name":"Main","width":1920,"height":1080,"primary":true}])")},
      {"two, no name on the second",
       {kMain, kSide},
       kMain,
       false,
       Json::parse(R"([{"index":1,"name":"Main","width":1920,"height":1080,"primary":true},
                       {"index":2,"name":null,"width":1280,"height":800,"primary":false}])")},
      {"no primary known",
       {kMain, kSide},
       std::nullopt,
       false,
       Json::parse(R"([{"index":1,"name":"Main","width":1920,"height":1080,"primary":false},
                       {"index":2,"name":null,"width":1280,"height":800,"primary":false}])")},
      {"the primary cannot be asked",
       {kMain},
       kMain,
       true,
       Json::parse(R"([{"index":1,"name":"Main","width":1920,"height":1080,"primary":false}])")},
      {"two at one place",
       {kMain, twin},
       kMain,
       false,
       Json::parse(R"([{"index":1,"name":"Main","width":1920,"height":1080,"primary":true},
                       {"index":2,"name":"Twin","width":800,"height":600,"primary":true}])")},
  };
  for (const auto& c : cases) {
    screen_.monitors = c.monitors;
    screen_.primary = c.primary;
    // Set anew in each round, so the failure of one case cannot leak into the next. When the
    // primary cannot be asked, the list still comes back with no monitor marked.
    screen_.primary_error = c.primary_fails ? std::optional<std::string>("no primary") : std::nullopt;
    EXPECT_EQ(value("monitors"), c.want) << c.name;
  }
  // Unlike a failed query for the primary, a failed listing is passed on to the caller.
  screen_.list_error = "the monitors could not be listed";
  EXPECT_EQ(error("monitors"), "the monitors could not be listed");
}

TEST_F(DisplayCommands, TheDisplayOpensFullScreenOnlyWhereAMonitorWasChosen) {
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    Json monitor;  // null: not sent
    // In logical units, the pixel offset divided by the scale: kSide gives 1920 / 2.0 = 960.
    // Without a value the window is neither placed nor full screen.
    std::optional<std::pair<double, double>> position;
  };
  const std::vector<Case> cases = {
      {"one monitor, chosen automatically", {kMain}, nullptr, std::nullopt},
      {"two, the one that is not primary", {kMain, kSide}, nullptr, std::pair(960.0, 0.0)},
      {"two, 0 is automatic", {kMain, kSide}, 0, std::pair(960.0, 0.0)},
      {"two, the first asked for", {kMain, kSide}, 1, std::pair(0.0, 0.0)},
      {"two, a fifth asked for", {kMain, kSide}, 5, std::nullopt},
  };
  for (const auto& c : cases) {
    screen_.monitors = c.monitors;
    screen_.primary = kMain;
    // Only created is cleared for each case; shown and closed add up over the loop for the totals
    // checked after it.
    screen_.created.clear();
    Json args = Json::object();
    if (!c.monitor.is_null()) args["monitor"] = c.monitor;
    EXPECT_EQ(value("open_customer_display", args), Json()) << c.name;
    ASSERT_EQ(screen_.created.size(), 1u) << c.name;
    const auto& w = screen_.created[0];
    EXPECT_EQ(w.label, "display");
    EXPECT_EQ(w.url, "index.html#/display");
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1024.0, 640.0));
    EXPECT_EQ(w.position, c.position) << c.name;
    EXPECT_EQ(w.fullscreen, c.position.has_value()) << c.name;

    // Open already: shown again where it is, whatever is asked.
    EXPECT_EQ(value("open_customer_display", {{"monitor", 2}}), Json()) << c.name;
    EXPECT_EQ(screen_.created.size(), 1u) << c.name;
    // Closing lets the next case create its window instead of showing this one again.
    EXPECT_EQ(value("close_customer_display"), Json()) << c.name;
    EXPECT_EQ(value("close_customer_display"), Json()) << c.name;
  }
  // One per case, from the second open; the first creates the window without counting as shown.
  // The repeated close likewise adds nothing to closed.
  EXPECT_EQ(screen_.shown, 5);
  EXPECT_EQ(screen_.closed.size(), 5u);

  // The display is closed at this point, so opening it has to ask for the monitors and meets the
  // error.
  screen_.list_error = "no monitors here";
  EXPECT_EQ(error("open_customer_display"), "no monitors here");
  screen_.open = {"display"};
  screen_.close_error = "the window would not close";
  EXPECT_EQ(error("close_customer_display"), "the window would not close");
}

// The printers' limit a program is started with: a whole number of milliseconds in range, or the
// transports' own limits after a warning.
TEST(PrinterTimeoutSetting, ReadsWholeMillisecondsInRangeElseKeepsTheTransportsOwn) {
  struct Case {
    const char* text;
    std::optional<int> ms;
    // An unset or empty variable is no setting and passes silently; text that is present but
    // refused must warn. The limits 1 and 3600000 are themselves accepted, and a leading space or
    // a trailing unit is refused.
    bool warned;
  } cases[] = {
      {nullptr, std::nullopt, false}, {"", std::nullopt, false},     {"60000", 60000, false},
      {"1", 1, false},                {"3600000", 3600000, false},   {"0", std::nullopt, true},
      {"3600001", std::nullopt, true}, {"-5", std::nullopt, true},   {"5s", std::nullopt, true},
      {" 500", std::nullopt, true},   {"99999999999", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text ? c.text : "(unset)";
    // A fresh capture for each case, so a warning from an earlier one cannot satisfy this check.
    LogCapture log;
    EXPECT_EQ(printer_timeout_setting(c.text), c.ms) << shown;
    EXPECT_EQ(log.contains("RADIDEV_PRINTER_TIMEOUT_MS"), c.warned) << shown;
  }

  // Set, every printer transport of the program takes it; unset, the program keeps the system's
  // devices with the transports' own limits.
  App app;
  {
    // The variable is needed only while the devices are built. The ports are read after this scope
    // has ended, so the 45000 must have been stored in the devices.
    ScopedEnv set{"RADIDEV_PRINTER_TIMEOUT_MS", "45000"};
    app.printer_devices = printer_devices_from_environment();
  }
  ASSERT_NE(app.printer_devices, nullptr);
  const print::PrintPorts ports = printer_ports(&app);
  EXPECT_EQ(ports.tcp.connect_ms, 45000);
  EXPECT_EQ(ports.tcp.send_ms, 45000);
  // The one setting covers connecting, sending and the serial port; the linger time keeps its
  // default.
  EXPECT_EQ(ports.tcp.linger_ms, print::TcpTimeouts{}.linger_ms);
  EXPECT_EQ(ports.serial_timeout_ms, 45000);
  EXPECT_EQ(ports.spooler, nullptr);
  EXPECT_EQ(ports.usb, nullptr);
  ScopedEnv unset{"RADIDEV_PRINTER_TIMEOUT_MS", nullptr};
  // Null stands for no override at all, not for devices with default limits.
  EXPECT_EQ(printer_devices_from_environment(), nullptr);
}

}  // namespace
}  // namespace pos::test
