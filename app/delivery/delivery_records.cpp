/*
 * Describes how the page's JSON becomes the records that the delivery and set-up commands work
 * with. Each function builds its reader once, on the first call, and hands out a reference to that
 * same constant object afterwards. A key is required, optional (absent leaves the field empty) or
 * given a default, and the commands then overwrite or supply the business themselves.
 */
#include "app/delivery/delivery_records.hpp"

#include <nlohmann/json.hpp>

#include "core/delivery/service_areas.hpp"

namespace pos {

const RecordReader<AssignInput>& AssignInput::json_reader() {
  using A = AssignInput;
  // The order of these calls is also the order of the array form: ["d1", "u1"] reads as delivery
  // "d1" for driver "u1". Inserting a key in the middle would shift every later one.
  static const auto reader = RecordReader<A>("AssignInput")
                                 .required("deliveryId", &A::delivery_id)
                                 .optional("driverUserId", &A::driver_user_id)
                                 .optional("by", &A::by)
                                 .optional("byUserId", &A::by_user_id)
                                 .optional("minutes", &A::minutes);
  return reader;
}

const RecordReader<MarkDelivered>& mark_delivered_reader() {
  using M = MarkDelivered;
  // There is no key for the business, so cmd_mark_delivered has to set it before the store sees
  // the record.
  static const auto reader = RecordReader<M>("MarkDelivered")
                                 .required("kind", &M::kind)
                                 .required("id", &M::id)
                                 .optional("number", &M::number)
                                 .optional("by", &M::by)
                                 .optional("byUserId", &M::by_user_id);
  return reader;
}

const RecordReader<DeliveryStatusChange>& status_input_reader() {
  using S = DeliveryStatusChange;
  // Only the delivery and its new status must be given; the money, carrier and actor fields stay
  // empty when absent, so the store can tell "not sent" from a value.
  static const auto reader = RecordReader<S>("StatusInput")
                                 .required("deliveryId", &S::delivery_id)
                                 .required("status", &S::status)
                                 .optional("notes", &S::notes)
                                 .optional("trackingNumber", &S::tracking_number)
                                 .optional("carrier", &S::carrier)
                                 .optional("collectedAmount", &S::collected_amount)
                                 .optional("collectedMethod", &S::collected_method)
                                 .optional("by", &S::by)
                                 .optional("byUserId", &S::by_user_id);
  return reader;
}

const RecordReader<MethodInput>& MethodInput::json_reader() {
  using M = MethodInput;
  // `isFree` must be stated, but the fees may be left out: {"serviceAreaId": "a1", "name": "Van",
  // "isFree": true} reads with all three fees 0, an empty business and no id.
  static const auto reader = RecordReader<M>("MethodInput")
                                 .optional("id", &M::id)
                                 .with_default("businessId", &M::business_id, std::string())
                                 .required("serviceAreaId", &M::service_area_id)
                                 .required("name", &M::name)
                                 .optional("estimatedTime", &M::estimated_time)
                                 .optional("maxDeliveryHours", &M::max_delivery_hours)
                                 .required("isFree", &M::is_free)
                                 .with_default("fee", &M::fee, 0.0)
                                 .with_default("feePerKg", &M::fee_per_kg, 0.0)
                                 .with_default("feePerCbm", &M::fee_per_cbm, 0.0);
  return reader;
}

const RecordReader<AreaInput>& AreaInput::json_reader() {
  using A = AreaInput;
  // The default type is fetched once, when the reader is built, and reused for each later input
  // that leaves `type` out.
  static const auto reader = RecordReader<A>("AreaInput")
                                 .with_default("businessId", &A::business_id, std::string())
                                 .required("name", &A::name)
                                 .with_default("type", &A::type, default_area_type())
                                 .optional("atoll", &A::atoll)
                                 .optional("district", &A::district);
  return reader;
}

}  // namespace pos
