/*
 * Turns a print target into JSON and back, with the string under "kind" choosing among the four
 * variants. Reading goes through one tagged reader, writing through a visitor with one overload
 * per variant. Both sides spell the kinds and field names themselves, so a change to one has to be
 * made in the other or a written target can no longer be read.
 */
#include "core/till/print_target.hpp"

#include <nlohmann/json.hpp>

namespace pos {

const TaggedReader<PrintTarget>& PrintTarget::json_reader() {
  using T = PrintTarget;
  // Built on the first call and shared by later ones. The order of the fields counts as well as
  // their names: in the positional form ["serial","/dev/ttyS0",9600] the path comes before the
  // baud.
  static const auto reader =
      TaggedReader<T>("PrintTarget")
          .kind("system", RecordReader<T::System>::struct_variant("PrintTarget::System").required("name", &T::System::name))
          .kind("tcp", RecordReader<T::Tcp>::struct_variant("PrintTarget::Tcp")
                           .required("host", &T::Tcp::host)
                           .required("port", &T::Tcp::port))
          .kind("usb", RecordReader<T::Usb>::struct_variant("PrintTarget::Usb")
                           .required("vendor_id", &T::Usb::vendor_id)
                           .required("product_id", &T::Usb::product_id))
          .kind("serial", RecordReader<T::Serial>::struct_variant("PrintTarget::Serial")
                              .required("path", &T::Serial::path)
                              .required("baud", &T::Serial::baud));
  return reader;
}

std::expected<PrintTarget, JsonError> read_print_target(const Json& value, const ReadContext& ctx) {
  return PrintTarget::json_reader().read(value, ctx);
}

namespace {
// There is no catch-all overload, so a variant added to the target without one here stops
// std::visit from compiling.
struct PrintTargetWriter {
  OrderedJson operator()(const PrintTarget::System& t) const {
    return RecordWriter().put("kind", "system").put("name", t.name).take();
  }
  OrderedJson operator()(const PrintTarget::Tcp& t) const {
    return RecordWriter().put("kind", "tcp").put("host", t.host).put("port", t.port).take();
  }
  OrderedJson operator()(const PrintTarget::Usb& t) const {
    return RecordWriter().put("kind", "usb").put("vendor_id", t.vendor_id).put("product_id", t.product_id).take();
  }
  OrderedJson operator()(const PrintTarget::Serial& t) const {
    return RecordWriter().put("kind", "serial").put("path", t.path).put("baud", t.baud).take();
  }
};
}  // namespace

OrderedJson print_target_json(const PrintTarget& target) { return std::visit(PrintTargetWriter{}, target.kind); }

void write_print_target(RecordWriter& out, const PrintTarget& target) {
  out.put_record("target", print_target_json(target));
}

}  // namespace pos
