// The printer list over doubles of the spooler, the USB bus and the serial port enumeration.
#include <gtest/gtest.h>

#include "core/util/log.hpp"
#include "print/printer_list.hpp"
#include "tests/print/print_doubles.hpp"

namespace pos::print {
namespace {

using testing::FakeUsbBus;
using testing::RecordingSpooler;

// Builds one instance of each listing case per source and compares the complete result, so a lost,
// added or reordered entry fails as well as a wrong field.
TEST(PrintPrinterList, SpoolerThenUsbThenSerialWithReadyTargets) {
  RecordingSpooler spooler;
  // Server "" is listed as "local" and the nameless queue is dropped. Two names differing only in
  // case stay separate, and just the exact match "Office" becomes the default.
  spooler.queue_list = {{"Front", ""}, {"office", "srv1"}, {"Office", ""}, {"", ""}};
  spooler.default_name = "Office";

  FakeUsbBus bus;
  auto named = testing::usb_printer(0x04B8, 0x0202);
  named.product = "  TM-T20II  ";
  auto composite = testing::usb_printer(0x0519, 0x0001);  // printer class only in its second alternate setting
  composite.config = UsbConfig{{{testing::alt(0, 3, {}), testing::alt(0, 7, {testing::bulk_out(1)})}}};
  composite.product = "   ";
  auto mouse = testing::usb_printer(0x046D, 0xC077);
  mouse.config = UsbConfig{{{testing::alt(0, 3, {})}}};
  // A device that fails to open is still listed, under a name made from its ids.
  auto locked = testing::usb_printer(0x1FC9, 0x2016);
  locked.open_error = -3;
  auto unreadable = testing::usb_printer(0x1111, 0x2222);
  // With no configuration to show a printer class, the device is left out.
  unreadable.config.reset();
  bus.devices_on_bus = {named, composite, mouse, locked, unreadable};

  PrinterSources sources{&spooler, &bus, [] {
                           return std::expected<std::vector<SerialPort>, std::string>(std::vector<SerialPort>{
                               {"/dev/ttyUSB0", SerialPortType::Usb, "FT232R USB UART"},
                               {"/dev/ttyUSB1", SerialPortType::Usb, ""},
                               {"/dev/ttyS4", SerialPortType::Pci, ""},
                               {"/dev/rfcomm0", SerialPortType::Bluetooth, ""},
                               {"/dev/ttyACM0", SerialPortType::Other, ""}});
                         }};
  // Entries keep the order in which each source gave them: queues, then USB, then serial ports.
  const std::vector<PrinterInfo> want{
      {"Front", "system", "local", PrintTarget::System{"Front"}, false},
      {"office", "system", "srv1", PrintTarget::System{"office"}, false},
      {"Office", "system", "local", PrintTarget::System{"Office"}, true},
      {"TM-T20II", "usb", "04B8:0202", PrintTarget::Usb{0x04B8, 0x0202}, false},
      {"USB printer 0519:0001", "usb", "0519:0001", PrintTarget::Usb{0x0519, 0x0001}, false},
      {"USB printer 1FC9:2016", "usb", "1FC9:2016", PrintTarget::Usb{0x1FC9, 0x2016}, false},
      {"/dev/ttyUSB0", "serial", "FT232R USB UART", PrintTarget::Serial{"/dev/ttyUSB0", 9600}, false},
      {"/dev/ttyUSB1", "serial", "USB serial", PrintTarget::Serial{"/dev/ttyUSB1", 9600}, false},
      {"/dev/ttyS4", "serial", "built-in", PrintTarget::Serial{"/dev/ttyS4", 9600}, false},
      {"/dev/rfcomm0", "serial", "Bluetooth", PrintTarget::Serial{"/dev/rfcomm0", 9600}, false},
      {"/dev/ttyACM0", "serial", "", PrintTarget::Serial{"/dev/ttyACM0", 9600}, false},
  };
  EXPECT_EQ(list_printers(sources), want);
  // The detail has the ids in hexadecimal but the target carries them as decimal numbers: 0x04B8
  // is 1208 and 0x0202 is 514.
  EXPECT_EQ(printer_info_json_text(want[3]),
            R"({"name":"TM-T20II","kind":"usb","detail":"04B8:0202","target":{"kind":"usb","vendor_id":1208,"product_id":514},"is_default":false})");
}

TEST(PrintPrinterList, EverySourceFailingGivesAnEmptyListAndThreeWarnings) {
  std::vector<std::string> lines;
  // The callback writes to the local vector by reference, so it must be removed before that vector
  // goes out of scope.
  const int handle = add_log_destination(LogFilter::parse("pos_print=warn"),
                                         [&](LogLevel, std::string_view line) { lines.emplace_back(line); });
  RecordingSpooler spooler;
  spooler.list_error = "could not list printers: scheduler down";
  FakeUsbBus bus;
  // libusb's code -1 is its I/O error, whose text the second warning must carry.
  bus.list_error = -1;
  PrinterSources sources{&spooler, &bus, [] {
                           return std::expected<std::vector<SerialPort>, std::string>(std::unexpected("no udev"));
                         }};
  EXPECT_TRUE(list_printers(sources).empty());
  // Removal comes before the ASSERT below, which returns from the test on failure and would
  // otherwise leave the callback registered with a dangling reference.
  remove_log_destination(handle);
  // An exact count also catches a source that warns twice, and stopping here keeps the indexing
  // below within the vector.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("system printers: could not list printers: scheduler down"), std::string::npos);
  EXPECT_NE(lines[1].find("usb printers: usb: Input/Output Error"), std::string::npos);
  EXPECT_NE(lines[2].find("serial ports: serial ports: no udev"), std::string::npos);
}

TEST(PrintPrinterList, UdevEnumerationRunsHere) {
  auto ports = udev_serial_ports();
  // A machine without usable udev skips the test; an empty list passes, since the loop then checks
  // nothing.
  if (!ports) GTEST_SKIP() << "udev cannot enumerate here: " << ports.error();
  for (const auto& p : *ports) EXPECT_TRUE(p.path.starts_with("/dev/")) << p.path;
}

}  // namespace
}  // namespace pos::print
