#pragma once
// Where a print job goes: a spooler printer by name, a network printer, a USB printer or a serial
// port. Kept inside the printer records of the till's settings and taken by the printing
// commands in the same JSON form: {"kind":"usb","vendor_id":1,"product_id":2}. The reader also
// takes the positional form ["usb",1,2]; only the object form is written.
#include <cstdint>
#include <string>
#include <variant>

#include "core/json/record.hpp"
#include "core/json/record_write.hpp"

namespace pos {

struct PrintTarget {
  struct System {  // "system": a printer of the spooler
    std::string name;
    bool operator==(const System&) const = default;
  };
  struct Tcp {  // "tcp": raw bytes over a socket
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const Tcp&) const = default;
  };
  struct Usb {  // "usb": bulk writes to the device with these ids
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    bool operator==(const Usb&) const = default;
  };
  struct Serial {  // "serial": a serial port at a line speed
    std::string path;
    std::uint32_t baud = 0;
    bool operator==(const Serial&) const = default;
  };

  std::variant<System, Tcp, Usb, Serial> kind;

  PrintTarget() = default;
  PrintTarget(System k) : kind(std::move(k)) {}
  PrintTarget(Tcp k) : kind(std::move(k)) {}
  PrintTarget(Usb k) : kind(std::move(k)) {}
  PrintTarget(Serial k) : kind(std::move(k)) {}
  bool operator==(const PrintTarget&) const = default;

  // Failures: "missing field `kind`", "unknown variant `x`, expected one of `system`, `tcp`,
  // `usb`, `serial`", "invalid type: ..., expected internally tagged enum PrintTarget", and the
  // kind's own "missing field `port`", "invalid value: integer `65536`, expected u16" ...
  static const TaggedReader<PrintTarget>& json_reader();
};

template <>
struct JsonRead<PrintTarget> {
  static std::expected<PrintTarget, JsonError> read(const Json& v, const ReadContext& c) {
    return PrintTarget::json_reader().read(v, c);
  }
};

std::expected<PrintTarget, JsonError> read_print_target(const Json& value, const ReadContext& ctx = {});

// The target's object alone: "kind" first, then its fields in their fixed order.
OrderedJson print_target_json(const PrintTarget& target);

// Appends the member "target" holding the target's object to an enclosing record.
void write_print_target(RecordWriter& out, const PrintTarget& target);

}  // namespace pos
