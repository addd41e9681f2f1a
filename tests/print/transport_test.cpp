// The printer transports: network, serial, USB (through the bus double) and the spooler double.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "print/escpos.hpp"
#include "print/transport.hpp"
#include "tests/print/print_doubles.hpp"
#include "tests/print/serial_line.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/patient_print_ports.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::print {
namespace {

using namespace std::literals;
using testing::FakeUsbBus;
using testing::RecordingSpooler;

// The seed is fixed, so each run gets the same bytes and a failure can be repeated. Taking the low
// 8 bits lets a byte be anything from 0 to 255, zero bytes and control codes included, which text
// handling on the way to a printer would damage.
std::string random_bytes(std::size_t n) {
  std::mt19937 gen(16);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// ---- Network printers.

TEST(TransportTcp, FakePrinterReceivesTheExactBytes) {
  test::FakePrinter printer;
  // The literal is split after \x40 because a hex escape takes every hex digit that follows, and
  // c, a and f are all hex digits. The s suffix applies to the joined literal and keeps the zero
  // byte; a plain C string would end the job there.
  const std::string job = "\x1b\x40" "caf\xc3\xa9\n\x00\xff"s + drawer_kick_bytes();
  auto result = send_to_printer(PrintTarget::Tcp{"127.0.0.1", printer.port()}, job, test::patient_print_ports());
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(printer.wait_for_jobs(1));
  EXPECT_EQ(printer.jobs(), std::vector<std::string>{job});
}

TEST(TransportTcp, MultiMegabyteJobArrivesWhole) {
  test::FakePrinter printer;
  // 12 * 1024 * 1024 + 7 is 12582919 bytes. The odd 7 leaves a short piece at the end whatever
  // power-of-two buffer size the job is moved in.
  const std::string job = random_bytes(12 * 1024 * 1024 + 7);
  PrintPorts ports = test::patient_print_ports();
  ports.tcp.linger_ms = 0;
  ASSERT_TRUE(send_to_printer(PrintTarget::Tcp{"localhost", printer.port()}, job, ports).has_value());
  ASSERT_TRUE(printer.wait_for_jobs(1));
  // The size is checked first, since it gives a readable failure. The contents are then compared
  // as a bool, so that a mismatch does not print megabytes of binary data.
  ASSERT_EQ(printer.jobs().at(0).size(), job.size());
  EXPECT_TRUE(printer.jobs()[0] == job);
}

TEST(TransportTcp, EmptyJobStillConnects) {
  test::FakePrinter printer;
  PrintPorts ports = test::patient_print_ports();
  ports.tcp.linger_ms = 0;
  ASSERT_TRUE(send_to_printer(PrintTarget::Tcp{"127.0.0.1", printer.port()}, "", ports).has_value());
  ASSERT_TRUE(printer.wait_for_jobs(1));
  EXPECT_EQ(printer.jobs().at(0), "");
}

TEST(TransportTcp, RefusedConnectionNamesTheAddress) {
  // The port must have no listener, so that the connection is refused rather than accepted. The
  // expected text has the address, the system's message and the error number; on Linux it ends in
  // "Connection refused (os error 111)".
  const std::uint16_t port = test::unused_local_port();
  auto result = send_to_printer(PrintTarget::Tcp{"127.0.0.1", port}, "x");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "could not reach 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(ECONNREFUSED) +
                                " (os error " + std::to_string(ECONNREFUSED) + ")");
}

TEST(TransportLock, ConcurrentJobsToOnePrinterDoNotOverlap) {
  RecordingSpooler spooler;
  // Jobs that take no time could miss each other by luck. A job time of 50 ms makes the four
  // overlap unless sending to one printer is serialised, and it also gives the two printers
  // further down time to overlap.
  spooler.job_time = 50ms;
  PrintPorts ports;
  ports.spooler = &spooler;
  std::vector<std::thread> threads;
  // The index is captured by value because it changes while the threads start. The rest is
  // captured by reference, which holds because the threads are joined before those objects go
  // away. The jobs carry the letters a to d.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] { send_to_printer(PrintTarget::System{"Kitchen"}, std::string(1, 'a' + i), ports); });
  // The joins come before the checks, so nothing is still writing to the spooler's records when
  // they are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(spooler.jobs.size(), 4u);
  EXPECT_EQ(spooler.most_active, 1);

  // Different printers are not held up by each other.
  spooler.most_active = 0;
  // The joined thread objects are still in the vector. Without clearing it, the second join loop
  // would call join on them again, and that throws.
  threads.clear();
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] { send_to_printer(PrintTarget::System{"Bar " + std::to_string(i)}, "x", ports); });
  for (auto& t : threads) t.join();
  // Exactly 2 means both jobs were inside the spooler together, so the lock is held per printer
  // and not for all of them. This relies on the second thread starting within the first one's 50
  // ms.
  EXPECT_EQ(spooler.most_active, 2);
}

// ---- Serial ports.

struct PtyPair {
  // Both descriptors belong to this struct and are closed in its destructor, so a pair is used in
  // place and not copied.
  int master = -1, slave = -1;
  std::string path;
  PtyPair() {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. The order
    // of the next calls matters: the slave side cannot be opened before grantpt and unlockpt have
    // been called on the master.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied
    // into the string at once.
    path = ::ptsname(master);
    // Held open so the line settings can be read during and after a job.
    slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PtyPair() {
    ::close(slave);
    ::close(master);
  }
  // Returns false on a time-out and also when poll itself fails. A hang-up or error on the master
  // counts as readable, and the read that follows then reports it.
  bool wait_readable(int ms) {
    pollfd p{master, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // Collects until at least the wanted number of bytes has arrived. The result can be longer,
  // because each read takes whatever is there up to 4096 bytes, or shorter if the line goes quiet.
  // The time limit applies to each wait, not to the whole read, so a slow but steady sender is not
  // cut off.
  std::string read_master(std::size_t want, int idle_ms = 60000) {
    std::string got;
    char buf[4096];
    while (got.size() < want && wait_readable(idle_ms)) {
      ssize_t n = ::read(master, buf, sizeof buf);
      // On Linux, reading the master fails once the last slave descriptor is closed. The slave
      // held open by this struct prevents that while a job's remaining bytes are being collected.
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

TEST(TransportSerial, BytesGoOutRawAtAnyRateAndTheLineIsPutBack) {
  // 19200 has a fixed constant; 14400 and 250000 do not and are set as such.
  for (std::uint32_t baud : {19200u, 14400u, 250000u}) {
    // A new pair for each rate, so neither settings nor unread bytes carry over from the previous
    // round.
    PtyPair pty;
    ASSERT_GE(pty.slave, 0);
    // The line starts out cooked, which differs from the raw mode expected during the job.
    // Otherwise the checks for switching to raw and for putting the line back could pass with
    // nothing done.
    ASSERT_TRUE(testing::set_cooked_line(pty.slave));
    testing::SerialLine before, during, after;
    ASSERT_TRUE(testing::read_serial_line(pty.slave, before));

    // More than the pseudo-terminal buffers: the job is still writing when the reader looks.
    const std::string job = "line one\nline\rtwo\x00\x11\x13\xff"s + random_bytes(1 << 20);
    std::string got;
    bool seen = false;
    // The reader needs its own thread because the sender blocks once the terminal's buffer is
    // full. It reads the settings after the first byte arrives but before draining anything, so
    // the sender is still stuck in the middle of the job and its temporary settings are in force.
    std::thread reader([&] {
      if (pty.wait_readable(60000)) seen = testing::read_serial_line(pty.slave, during);
      got = pty.read_master(job.size());
    });
    auto result = send_to_printer(PrintTarget::Serial{pty.path, baud}, job, test::patient_print_ports());
    // The join comes before any assertion, because a failing ASSERT leaves the function and
    // destroying a thread that is still joinable ends the process. It also makes the results
    // written by the reader ready to use here.
    reader.join();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(got == job) << baud << ": raw mode passes every byte, line feeds and flow-control bytes too";

    ASSERT_TRUE(seen);
    // Speeds are compared as plain numbers of baud, so the same check serves rates with and
    // without a constant of their own.
    EXPECT_EQ(during.out_speed, baud);
    EXPECT_EQ(during.in_speed, baud);
    EXPECT_TRUE(testing::is_raw_8n1(during)) << baud;
    ASSERT_TRUE(testing::read_serial_line(pty.slave, after));
    EXPECT_EQ(after, before) << baud;
  }
}

TEST(TransportSerial, TimedOutJobPutsTheLineBack) {
  PtyPair pty;
  ASSERT_TRUE(testing::set_cooked_line(pty.slave));
  testing::SerialLine before, after;
  ASSERT_TRUE(testing::read_serial_line(pty.slave, before));
  const std::string job = random_bytes(1 << 20);  // nobody reads: the port fills up
  // send_serial is called directly so that the test can pass its own short limit of 200. The
  // master is never read, so the 1 MiB job cannot finish, and the line must be restored on this
  // failing path too.
  auto result = send_serial(PrintTarget::Serial{pty.path, 9600}, job, 200);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "connection timed out");
  ASSERT_TRUE(testing::read_serial_line(pty.slave, after));
  EXPECT_EQ(after, before);
}

TEST(TransportSerial, OnlySerialPortsAndPseudoTerminalFollowersAreWrittenTo) {
  test::TempDir dir;
  const auto store = dir / "pos.db";
  // The unnamed stream is destroyed at the end of the statement, so the text is on disk before any
  // case tries the file as a port.
  std::ofstream(store) << "precious";
  PtyPair pty;
  // The link leads to a working terminal that would be accepted under its own path, so a refusal
  // can only come from where the link sits.
  std::filesystem::create_symlink(pty.path, dir / "pty-link");
  testing::SerialLine before, after;
  ASSERT_TRUE(testing::read_serial_line(pty.slave, before));

  // The last field is only the tail of the expected message; the loop puts "could not open", the
  // path and a colon before it.
  struct Case {
    std::string path;
    std::uint32_t baud;
    std::string why;
  };
  const Case cases[] = {
      // Terminals that are no printer port: the console, the process's own terminal, the
      // pseudo-terminal multiplexer (opening it makes a new pair) and a virtual terminal.
      {"/dev/console", 9600, "not a serial port"},
      {"/dev/tty", 9600, "not a serial port"},
      {"/dev/ptmx", 9600, "not a serial port"},
      {"/dev/pts/ptmx", 9600, "not a serial port"},
      {"/dev/tty1", 9600, "not a serial port"},
      {"/dev/pts/../ptmx", 9600, "not a serial port"},
      {"/dev/serial/../ptmx", 9600, "not a serial port"},  // judged by where it leads
      {"/dev/null", 9600, "not a serial port"},
      {store.string(), 9600, "not a serial port"},
      {dir.path().string(), 9600, "not a serial port"},
      {(dir / "pty-link").string(), 9600, "not a serial port"},  // a link from outside /dev/serial
      {"/dev/ttyUSB97", 9600, std::strerror(ENOENT)},
      {"/dev/pts/99999", 9600, std::strerror(ENOENT)},
      {pty.path, 0, "unsupported baud rate 0"},  // rate 0 would hang the line up
  };
  for (const auto& c : cases) {
    auto result = send_to_printer(PrintTarget::Serial{c.path, c.baud}, "overwrite");
    ASSERT_FALSE(result.has_value()) << c.path;
    // The message quotes the path as it was given, not the one it resolves to, so
    // "/dev/pts/../ptmx" appears unchanged.
    EXPECT_EQ(result.error(), "could not open " + c.path + ": " + c.why);
  }
  std::ifstream in(store);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "precious");
  ASSERT_TRUE(testing::read_serial_line(pty.slave, after));
  EXPECT_EQ(after, before);
  // Waits 100 ms for a stray byte. The terminal was named directly with rate 0 and through the
  // link, and neither attempt may have written to it or changed its settings.
  EXPECT_EQ(pty.read_master(1, 100), "");
}

// ---- USB printers, through the bus double.

PrintPorts usb_ports(FakeUsbBus& bus) {
  // Only a pointer to the bus is stored, so the caller's bus must outlive the returned ports.
  PrintPorts p;
  p.usb = &bus;
  return p;
}

// Vendor and product number, both of which must match: a device with product 0x0203 counts as not
// connected further down.
const PrintTarget kEpson = PrintTarget::Usb{0x04B8, 0x0202};

TEST(TransportUsb, DataGoesOutInChunksOf4096) {
  FakeUsbBus bus;
  bus.devices_on_bus = {testing::usb_printer(0x04B8, 0x0202)};
  const std::string job = random_bytes(10000);
  ASSERT_TRUE(send_to_printer(kEpson, job, usb_ports(bus)).has_value());
  // 10000 bytes split as 4096 + 4096 + 1808. There is one endpoint entry for each transfer, while
  // the interface is claimed and released once for the whole job.
  EXPECT_EQ(bus.offered, (std::vector<int>{4096, 4096, 1808}));
  EXPECT_EQ(bus.received, job);
  EXPECT_EQ(bus.endpoints, (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(bus.claimed, std::vector<int>{0});
  EXPECT_EQ(bus.released, std::vector<int>{0});
  EXPECT_EQ(bus.closed, 1);
}

TEST(TransportUsb, PartialAndTimedOutTransfersContinueWithTheRest) {
  FakeUsbBus bus;
  bus.devices_on_bus = {testing::usb_printer(0x04B8, 0x0202)};
  // Every transfer takes at most 1500 bytes; every other one ends in a time-out after moving them.
  bus.script = [](int offered, int call) {
    return std::pair{std::min(offered, 1500), call % 2 == 1 ? -7 : 0};
  };
  const std::string job = random_bytes(5000);
  ASSERT_TRUE(send_to_printer(kEpson, job, usb_ports(bus)).has_value());
  // The first chunk is finished before the next begins: 4096 - 1500 = 2596, then 2596 - 1500 =
  // 1096, which goes in one transfer. The remaining 5000 - 4096 = 904 bytes form the second chunk.
  // A time-out that moved bytes counts as progress, not as a failure.
  EXPECT_EQ(bus.offered, (std::vector<int>{4096, 2596, 1096, 904}));
  EXPECT_EQ(bus.received, job);
}

TEST(TransportUsb, TransferFailuresEndTheJobAndReleaseTheInterface) {
  struct Case {
    std::pair<int, int> answer;  // bytes moved, result
    const char* text;
  };
  // A time-out is fatal only when nothing moved, unlike in the partial-transfer test. Any other
  // error ends the job even if some bytes went out, as with 10 bytes and -9.
  const Case cases[] = {
      {{0, -7}, "USB write failed: Operation timed out"},
      {{10, -9}, "USB write failed: Pipe error"},
      {{0, -4}, "USB write failed: No such device (it may have been disconnected)"},
      {{0, 0}, "USB write failed: Input/Output Error"},  // moved nothing and said nothing: never loop
  };
  for (const auto& c : cases) {
    FakeUsbBus bus;
    bus.devices_on_bus = {testing::usb_printer(0x04B8, 0x0202)};
    // The first transfer takes 100 of the 300 bytes, so the failure strikes in the middle of a
    // job, with the interface already claimed.
    bus.script = [&](int, int call) { return call == 0 ? std::pair{100, 0} : c.answer; };
    auto result = send_to_printer(kEpson, random_bytes(300), usb_ports(bus));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.text);
    EXPECT_EQ(bus.released, std::vector<int>{0});
    EXPECT_EQ(bus.closed, 1);
  }
}

TEST(TransportUsb, PrinterClassEndpointWinsOverAnEarlierVendorOne) {
  FakeUsbBus bus;
  auto dev = testing::usb_printer(0x04B8, 0x0202);
  // The outer list holds interfaces and each inner list holds the alternate settings of one. Class
  // 7 is the USB printer class. Its first setting has just an interrupt endpoint, so the search
  // must go on to the second setting to find bulk endpoint 0x05, passing over 0x03 on the vendor
  // interface.
  dev.config = UsbConfig{{{testing::alt(0, 0xFF, {testing::bulk_in(1), testing::bulk_out(0x03)})},
                          {testing::alt(1, 7, {testing::interrupt_out(0x04)}), testing::alt(1, 7, {testing::bulk_out(0x05)})}}};
  bus.devices_on_bus = {dev};
  ASSERT_TRUE(send_to_printer(kEpson, "x", usb_ports(bus)).has_value());
  EXPECT_EQ(bus.endpoints, std::vector<std::uint8_t>{0x05});
  EXPECT_EQ(bus.claimed, std::vector<int>{1});

  // Without a printer-class interface the first bulk OUT endpoint anywhere is used.
  bus = FakeUsbBus{};
  // The second interface is numbered 2 but sits at position 1 in the list, which shows that the
  // claim uses the interface's own number and not its position.
  dev.config = UsbConfig{{{testing::alt(0, 3, {testing::interrupt_out(1)})}, {testing::alt(2, 0xFF, {testing::bulk_out(0x06)})}}};
  bus.devices_on_bus = {dev};
  ASSERT_TRUE(send_to_printer(kEpson, "x", usb_ports(bus)).has_value());
  EXPECT_EQ(bus.endpoints, std::vector<std::uint8_t>{0x06});
  EXPECT_EQ(bus.claimed, std::vector<int>{2});
}

TEST(TransportUsb, DeviceChoiceAndOpenFailures) {
  // Turns success into "ok", so an unexpected success shows up as a plain text mismatch and
  // error() is read only when there is one.
  auto fail = [](FakeUsbBus& bus) {
    auto r = send_to_printer(kEpson, "x", usb_ports(bus));
    return r ? std::string("ok") : r.error();
  };
  FakeUsbBus bus;
  bus.devices_on_bus = {testing::usb_printer(0x04B8, 0x0203)};
  EXPECT_EQ(fail(bus), "USB printer 04b8:0202 is not connected");

  // An unreadable descriptor is skipped; the first match wins even without a printer interface.
  bus = FakeUsbBus{};
  auto unreadable = testing::usb_printer(0x04B8, 0x0202);
  unreadable.entry.descriptor_ok = false;
  auto first = testing::usb_printer(0x04B8, 0x0202);
  first.config = UsbConfig{{{testing::alt(0, 0xFF, {testing::bulk_in(1)})}}};
  // All three devices have the wanted numbers. The first is passed over, the second is chosen and
  // has only an IN endpoint, and the usable third is not tried as a fallback.
  bus.devices_on_bus = {unreadable, first, testing::usb_printer(0x04B8, 0x0202)};
  EXPECT_EQ(fail(bus), "USB device 04b8:0202 has no endpoint to print to");

  bus = FakeUsbBus{};
  bus.devices_on_bus = {testing::usb_printer(0x04B8, 0x0202)};
  bus.devices_on_bus[0].config.reset();
  EXPECT_EQ(fail(bus), "usb config: Input/Output Error");
  // Replacing the device list drops the fault set on the previous device, so each step tests one
  // failure.
  bus.devices_on_bus = {testing::usb_printer(0x04B8, 0x0202)};
  bus.devices_on_bus[0].open_error = -3;
  EXPECT_EQ(fail(bus), "could not open the USB printer: Access denied (insufficient permissions)");
  bus.devices_on_bus = {testing::usb_printer(0x04B8, 0x0202)};
  bus.devices_on_bus[0].claim_error = -6;
  EXPECT_EQ(fail(bus), "the USB printer is busy: Resource busy");
  // This fault belongs to the bus, so replacing the devices would not clear it, and it comes last.
  // Listing fails before the busy device is looked at, hence the different message.
  bus.list_error = -99;
  EXPECT_EQ(fail(bus), "usb: Other error");
}

TEST(TransportUsb, RealLibusbSmoke) {
  if (!libusb_available()) GTEST_SKIP() << "libusb cannot start on this machine (no USB bus); smoke test skipped";
  auto bus = make_libusb_bus();
  ASSERT_TRUE(bus->devices().has_value());
  // Relies on no attached device having these numbers. It takes the real listing and matching path
  // without printing anything.
  auto r = send_usb(*bus, PrintTarget::Usb{0xFFFF, 0xFFFE}, "x", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "USB printer ffff:fffe is not connected");
}

// ---- The spooler.

TEST(TransportSpooler, RawJobsCarryOneDocumentName) {
  RecordingSpooler spooler;
  PrintPorts ports;
  ports.spooler = &spooler;
  ASSERT_TRUE(send_to_printer(PrintTarget::System{"Receipts"}, "\x1b@", ports).has_value());
  ASSERT_TRUE(send_to_printer(PrintTarget::System{"Labels"}, "", ports).has_value());
  ASSERT_EQ(spooler.jobs.size(), 2u);
  EXPECT_EQ(spooler.jobs[0].queue, "Receipts");
  EXPECT_EQ(spooler.jobs[0].data, "\x1b@");
  EXPECT_EQ(spooler.jobs[0].title, "RADIDEV receipt");
  EXPECT_EQ(spooler.jobs[1].data, "");
  // The spooler's own text must reach the caller unchanged, with nothing put in front of it.
  spooler.refuse = "could not open the printer: not found";
  EXPECT_EQ(send_to_printer(PrintTarget::System{"Gone"}, "x", ports).error(), "could not open the printer: not found");
}

TEST(TransportSpooler, DocumentFilesGoToTheNamedPrinterElseTheDefaultOne) {
  RecordingSpooler spooler;
  PrintPorts ports;
  ports.spooler = &spooler;
  // The addresses need not exist: these targets are refused for their kind, and the spooler must
  // not be asked at all.
  for (const PrintTarget& t : {PrintTarget(PrintTarget::Usb{1, 2}), PrintTarget(PrintTarget::Tcp{"h", 9100}),
                               PrintTarget(PrintTarget::Serial{"/dev/ttyS0", 9600})}) {
    auto r = print_file_with_app(t, "/tmp/a.pdf", ports);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "a document can only be printed through a printer the system knows");
  }
  EXPECT_TRUE(spooler.files.empty());

  using Calls = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string queue;
    std::vector<std::string> refusing;
    Calls calls;  // queue, file, in the order the spooler was asked
    std::optional<std::string> error;
  };
  const std::string none = "no application on this computer can print that file";
  // A named queue that refuses is followed by one try at the default printer, and the job fails
  // only if that refuses too. The call lists pin both the order and the number of tries.
  const Case cases[] = {
      {"Office", {}, {{"Office", "/tmp/a.pdf"}}, std::nullopt},
      {"", {}, {{"", "/tmp/a.pdf"}}, std::nullopt},  // the default printer itself
      {"Office", {"Office"}, {{"Office", "/tmp/a.pdf"}, {"", "/tmp/a.pdf"}}, std::nullopt},
      {"Office", {"Office", ""}, {{"Office", "/tmp/a.pdf"}, {"", "/tmp/a.pdf"}}, none},
      {"", {""}, {{"", "/tmp/a.pdf"}}, none},  // no second try on the same printer
  };
  for (const auto& c : cases) {
    // One spooler serves all the cases, so the calls recorded for the previous case are dropped
    // first.
    spooler.files.clear();
    spooler.refused_files = c.refusing;
    auto r = print_file_with_app(PrintTarget::System{c.queue}, "/tmp/a.pdf", ports);
    EXPECT_EQ(spooler.files, c.calls) << '"' << c.queue << '"';
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << '"' << c.queue << '"';
      EXPECT_EQ(r.error(), *c.error);
    } else {
      // The streamed message is evaluated only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(r.has_value()) << '"' << c.queue << "\": " << r.error();
    }
  }
}

TEST(TransportUsb, ErrorTextsOfLibusbCodes) {
  // These texts end up inside the messages that the other USB tests expect, such as "usb: Other
  // error", so a change of wording here changes those as well.
  EXPECT_EQ(usb_error_text(-1), "Input/Output Error");
  EXPECT_EQ(usb_error_text(-10), "System call interrupted (perhaps due to signal)");
  EXPECT_EQ(usb_error_text(-12), "Operation not supported or unimplemented on this platform");
  EXPECT_EQ(usb_error_text(-99), "Other error");
}

}  // namespace
}  // namespace pos::print
