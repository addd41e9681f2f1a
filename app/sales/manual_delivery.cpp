/*
 * Turns the page's JSON into a delivery request through one table of keys and fields. The table
 * decides which members must be present; what the values mean is left to the caller.
 */
#include "app/sales/manual_delivery.hpp"

#include <nlohmann/json.hpp>

namespace pos {

// The reader is built on the first call and shared after that, so the returned reference stays
// good for the life of the program.
const RecordReader<ManualDeliveryInput>& ManualDeliveryInput::json_reader() {
  using M = ManualDeliveryInput;
  // Keep these in order, since the array form is read by position: `notes` is seventh, and a new
  // member placed before it would make old arrays put their notes in the wrong field. `openToAll`
  // has a default, so leaving it out gives false.
  static const auto reader = RecordReader<M>("ManualDelivery")
                                 .required("businessId", &M::business_id)
                                 .optional("invoiceId", &M::invoice_id)
                                 .optional("transactionId", &M::transaction_id)
                                 .optional("webshopOrderId", &M::webshop_order_id)
                                 .required("items", &M::items)
                                 .required("deliveryAddress", &M::delivery_address)
                                 .optional("notes", &M::notes)
                                 .optional("number", &M::number)
                                 .optional("byUserId", &M::by_user_id)
                                 .optional("by", &M::by)
                                 .optional("deliveryMethod", &M::delivery_method)
                                 .optional("deliveryDeadline", &M::delivery_deadline)
                                 .optional("scheduledPickupTime", &M::scheduled_pickup_time)
                                 .optional("carrier", &M::carrier)
                                 .optional("trackingNumber", &M::tracking_number)
                                 .optional("shippingLabelData", &M::shipping_label_data)
                                 .optional("locationId", &M::location_id)
                                 .optional("driverUserId", &M::driver_user_id)
                                 .with_default("openToAll", &M::open_to_all, false)
                                 .optional("minutes", &M::minutes);
  return reader;
}

// A bad record comes back as a `JsonError` value, which leaves the caller to word the message.
std::expected<ManualDeliveryInput, JsonError> read_manual_delivery(const Json& value, const ReadContext& ctx) {
  return ManualDeliveryInput::json_reader().read(value, ctx);
}

}  // namespace pos
