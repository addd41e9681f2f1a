#pragma once
// Doubles for the spooler and the USB bus, recording what the transports ask of them.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "print/transport.hpp"

namespace pos::print::testing {

class RecordingSpooler final : public Spooler {
 public:
  struct Job {
    std::string queue, data, title;
  };
  std::vector<Job> jobs;
  std::vector<std::pair<std::string, std::string>> files;  // queue, path
  std::optional<std::string> refuse;                      // failure text for every call
  std::vector<std::string> refused_files;                 // queues that refuse document files
  std::vector<SpoolerQueue> queue_list;
  std::optional<std::string> list_error;
  std::optional<std::string> default_name;
  std::chrono::milliseconds job_time{0};
  int active = 0, most_active = 0;  // jobs running at once

  PrintResult print_raw(const std::string& queue, std::string_view data, const std::string& title) override {
    {
      std::lock_guard l(m_);
      most_active = std::max(most_active, ++active);
    }
    std::this_thread::sleep_for(job_time);
    std::lock_guard l(m_);
    --active;
    if (refuse) return std::unexpected(*refuse);
    jobs.push_back({queue, std::string(data), title});
    return {};
  }
  PrintResult print_file(const std::string& queue, const std::string& path) override {
    std::lock_guard l(m_);
    files.emplace_back(queue, path);
    if (refuse) return std::unexpected(*refuse);
    if (std::find(refused_files.begin(), refused_files.end(), queue) != refused_files.end())
      return std::unexpected("queue " + queue + " refused the file");
    return {};
  }
  std::expected<std::vector<SpoolerQueue>, std::string> queues() override {
    if (list_error) return std::unexpected(*list_error);
    return queue_list;
  }
  std::optional<std::string> default_queue() override { return default_name; }

  // The files sent so far, read under the lock the printing thread writes them under: a test
  // learns the print is done through the shell's pipe, an order the race checker cannot see.
  std::vector<std::pair<std::string, std::string>> recorded_files() {
    std::lock_guard l(m_);
    return files;
  }

 private:
  std::mutex m_;
};

// One USB device of the fake bus.
struct FakeUsbDevice {
  UsbDeviceEntry entry;
  std::optional<UsbConfig> config;  // none: the configuration cannot be read
  int open_error = 0;
  int claim_error = 0;
  std::optional<std::string> product;  // string descriptor
};

// Answers each bulk transfer: how many bytes it moves and the result code.
using TransferScript = std::function<std::pair<int, int>(int offered, int call)>;

class FakeUsbBus final : public UsbBus {
 public:
  std::vector<FakeUsbDevice> devices_on_bus;
  std::optional<int> list_error;
  TransferScript script = [](int offered, int) { return std::pair{offered, 0}; };

  // What the handles saw.
  std::vector<int> offered;      // length offered by each transfer
  std::vector<std::uint8_t> endpoints;
  std::string received;
  std::vector<int> claimed, released;
  int opened = 0, closed = 0;

  std::expected<std::vector<UsbDeviceEntry>, int> devices() override {
    if (list_error) return std::unexpected(*list_error);
    std::vector<UsbDeviceEntry> out;
    for (const auto& d : devices_on_bus) out.push_back(d.entry);
    return out;
  }
  std::expected<UsbConfig, int> active_config(std::size_t i) override {
    if (!devices_on_bus.at(i).config) return std::unexpected(-1);
    return *devices_on_bus[i].config;
  }
  std::expected<std::unique_ptr<UsbHandle>, int> open(std::size_t i) override {
    if (devices_on_bus.at(i).open_error) return std::unexpected(devices_on_bus[i].open_error);
    ++opened;
    return std::make_unique<Handle>(*this, devices_on_bus[i]);
  }

 private:
  class Handle final : public UsbHandle {
   public:
    Handle(FakeUsbBus& bus, FakeUsbDevice& dev) : bus_(bus), dev_(dev) {}
    ~Handle() override { ++bus_.closed; }
    int claim_interface(int n) override {
      if (dev_.claim_error) return dev_.claim_error;
      bus_.claimed.push_back(n);
      return 0;
    }
    void release_interface(int n) override { bus_.released.push_back(n); }
    int bulk_transfer(std::uint8_t ep, const unsigned char* data, int length, int* transferred, unsigned) override {
      auto [moved, rc] = bus_.script(length, static_cast<int>(bus_.offered.size()));
      bus_.offered.push_back(length);
      bus_.endpoints.push_back(ep);
      bus_.received.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(moved));
      *transferred = moved;
      return rc;
    }
    std::expected<std::string, int> string_descriptor_ascii(std::uint8_t) override {
      if (!dev_.product) return std::unexpected(-9);
      return *dev_.product;
    }

   private:
    FakeUsbBus& bus_;
    FakeUsbDevice& dev_;
  };
};

inline UsbAltSetting alt(std::uint8_t number, std::uint8_t cls, std::vector<UsbEndpoint> eps) {
  return UsbAltSetting{number, cls, std::move(eps)};
}
inline constexpr UsbEndpoint bulk_out(std::uint8_t address) { return {address, 2}; }
inline constexpr UsbEndpoint bulk_in(std::uint8_t address) { return {static_cast<std::uint8_t>(address | 0x80), 2}; }
inline constexpr UsbEndpoint interrupt_out(std::uint8_t address) { return {address, 3}; }

inline FakeUsbDevice usb_printer(std::uint16_t vid, std::uint16_t pid) {
  FakeUsbDevice d;
  d.entry = {true, vid, pid, 2};
  d.config = UsbConfig{{{alt(0, 7, {bulk_out(0x01), bulk_in(0x02)})}}};
  return d;
}

}  // namespace pos::print::testing
