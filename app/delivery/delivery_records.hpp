#pragma once
// The argument records of the delivery commands, as the front end sends them (camelCase keys,
// or an array of the fields in order). The commands map them onto the delivery store's inputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/dispatch.hpp"
#include "core/json/json.hpp"
#include "core/delivery/delivery_orders.hpp"
#include "core/delivery/delivery_status.hpp"
#include "core/json/record.hpp"

namespace pos {

// The `input` of `assign_delivery`.
struct AssignInput {
  std::string delivery_id;
  std::optional<std::string> driver_user_id;  // none: open to all drivers
  std::optional<std::string> by;
  std::optional<std::string> by_user_id;
  std::optional<std::int64_t> minutes;  // none: 30
  static const RecordReader<AssignInput>& json_reader();
};

// The `input` of `mark_delivered` ("MarkDelivered": kind, id, number, by, byUserId) and of
// `set_delivery_status` ("StatusInput": deliveryId, status, notes, trackingNumber, carrier,
// collectedAmount, collectedMethod, by, byUserId), read straight into the delivery store's
// inputs; the command sets their business.
const RecordReader<MarkDelivered>& mark_delivered_reader();
const RecordReader<DeliveryStatusChange>& status_input_reader();

// The `input` of `save_delivery_option`.
struct MethodInput {
  std::optional<std::string> id;  // none or empty: a new option
  std::string business_id;        // replaced by the open business
  std::string service_area_id;
  std::string name;
  std::optional<std::string> estimated_time;
  std::optional<std::int64_t> max_delivery_hours;
  bool is_free = false;
  double fee = 0;
  double fee_per_kg = 0;
  double fee_per_cbm = 0;
  static const RecordReader<MethodInput>& json_reader();
};

// The `input` of `add_service_area`.
struct AreaInput {
  std::string business_id;  // replaced by the open business
  std::string name;
  std::string type;  // absent: "city_island"
  std::optional<std::string> atoll;
  std::optional<std::string> district;
  static const RecordReader<AreaInput>& json_reader();
};

// The `input` argument (at `index`) of `command` read by `reader`, a key given twice in the call's
// text refused unless the record keeps the last; a refusal is the dispatch's argument sentence
// ("invalid args `input` for command `...`: ...").
template <class T>
std::expected<T, std::string> read_input_record(std::string_view command, const RecordReader<T>& reader,
                                                const CommandArgs& args, std::size_t index = 0) {
  auto read = reader.read(args.at(index), args.repeated);
  if (!read) return std::unexpected(argument_error(command, "input", read.error().message).message);
  return std::move(*read);
}

}  // namespace pos
