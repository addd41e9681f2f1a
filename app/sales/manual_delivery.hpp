#pragma once
// The front end's request for a new delivery order, the `input` of `create_delivery`: made by
// hand, or for an invoice, a till sale or a web-shop order. `businessId`, `number` and `byUserId`
// are replaced by the command before the delivery store sees the record. Named apart from the
// delivery store's `ManualDelivery`, which the command fills from it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pos {

struct ManualDeliveryInput {
  std::string business_id;
  std::optional<std::string> invoice_id;
  std::optional<std::string> transaction_id;
  std::optional<std::string> webshop_order_id;
  std::vector<Json> items;  // kept as given
  Json delivery_address;    // any value, null included
  std::optional<std::string> notes;
  std::optional<std::string> number;
  std::optional<std::string> by_user_id;
  std::optional<std::string> by;
  std::optional<std::string> delivery_method;
  std::optional<std::string> delivery_deadline;
  std::optional<std::string> scheduled_pickup_time;
  std::optional<std::string> carrier;
  std::optional<std::string> tracking_number;
  std::optional<Json> shipping_label_data;  // null gives none
  std::optional<std::string> location_id;
  std::optional<std::string> driver_user_id;
  bool open_to_all = false;
  std::optional<std::int64_t> minutes;
  static const RecordReader<ManualDeliveryInput>& json_reader();
};

// The record from its object form or its array form (the twenty members in order).
std::expected<ManualDeliveryInput, JsonError> read_manual_delivery(const Json& value, const ReadContext& ctx = {});

}  // namespace pos
