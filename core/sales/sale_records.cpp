/*
 * Maps the JSON of a till sale onto the sale structs and back out as either a filled value or a
 * `JsonError`. Each record type owns one field table, built on first use and then shared by later
 * reads, which pairs JSON keys with members and says what a missing key does. The free functions
 * at the end are the entry points: they hand the value and the read context to `JsonRead` for
 * lists and optional parts, or straight to the table for a whole sale. Nothing here prices, stores
 * or changes a sale.
 */
#include "core/sales/sale_records.hpp"

#include <nlohmann/json.hpp>

namespace pos {

const RecordReader<SaleUnit>& SaleUnit::json_reader() {
  // The function-local static is built once, on the first call, and C++ makes that safe when
  // threads race to it. Since it lives until the program ends, the returned reference stays valid.
  // `alias` belongs to the entry just before it, so keep it directly under `baseQty`:
  // {"name":"Box","quantity":12} gives `base_qty` 12 and `base_price` 0.
  static const auto reader = RecordReader<SaleUnit>("Unit")
                                 .required("name", &SaleUnit::name)
                                 .with_default("baseQty", &SaleUnit::base_qty, 0.0)
                                 .alias("quantity")
                                 .with_default("basePrice", &SaleUnit::base_price, 0.0);
  return reader;
}

const RecordReader<BundleItem>& BundleItem::json_reader() {
  // Both keys are required, so a component without a quantity fails the read rather than counting
  // as zero.
  static const auto reader = RecordReader<BundleItem>("BundleItem")
                                 .required("productId", &BundleItem::product_id)
                                 .required("quantity", &BundleItem::quantity);
  return reader;
}

const RecordReader<Discount>& Discount::json_reader() {
  // `type` is read as plain text and no list of allowed words is given here, so a misspelt type is
  // not refused at this point.
  static const auto reader =
      RecordReader<Discount>("Discount").required("type", &Discount::type).required("value", &Discount::value);
  return reader;
}

const RecordReader<Line>& Line::json_reader() {
  // `required_in_array` qualifies the `productId` entry above it, so the two must move together.
  // Optional entries keep "not sent" apart from a real value: a missing `priceOverride` stays
  // empty, while a sent 0 is an override of 0. The flags and `taxRate` have no such third state
  // and fall back to false and 0.
  static const auto reader = RecordReader<Line>("Line")
                                 .required("lineId", &Line::line_id)
                                 .optional("productId", &Line::product_id)
                                 .required_in_array()
                                 .required("name", &Line::name)
                                 .optional("sku", &Line::sku)
                                 .optional("unit", &Line::unit)
                                 .required("quantity", &Line::quantity)
                                 .required("unitPrice", &Line::unit_price)
                                 .optional("priceOverride", &Line::price_override)
                                 .optional("lineDiscount", &Line::line_discount)
                                 .optional("note", &Line::note)
                                 .with_default("oversell", &Line::oversell, false)
                                 .optional("taxId", &Line::tax_id)
                                 .with_default("taxRate", &Line::tax_rate, 0.0)
                                 .with_default("taxExclusive", &Line::tax_exclusive, false)
                                 .with_default("isAutoDiscount", &Line::is_auto_discount, false)
                                 .with_default("trackStock", &Line::track_stock, false)
                                 .optional("inventoryClass", &Line::inventory_class)
                                 .optional("bundleItems", &Line::bundle_items);
  return reader;
}

const RecordReader<Tender>& Tender::json_reader() {
  // The currency, rate and source amount are independent optional entries; the table does not
  // demand that they come together, so code using one must check that the others are present.
  static const auto reader = RecordReader<Tender>("Tender")
                                 .required("id", &Tender::id)
                                 .required("kind", &Tender::kind)
                                 .required("label", &Tender::label)
                                 .required("amount", &Tender::amount)
                                 .optional("reference", &Tender::reference)
                                 .optional("accountId", &Tender::account_id)
                                 .optional("currency", &Tender::currency)
                                 .optional("exchangeRate", &Tender::exchange_rate)
                                 .optional("sourceAmount", &Tender::source_amount);
  return reader;
}

const RecordReader<FeeLine>& FeeLine::json_reader() {
  // {"description":"Service","amount":5} reads as `tax` 0 with `tax_rate` empty: a missing tax
  // becomes a number, a missing rate stays unknown.
  static const auto reader = RecordReader<FeeLine>("FeeLine")
                                 .optional("id", &FeeLine::id)
                                 .required("description", &FeeLine::description)
                                 .required("amount", &FeeLine::amount)
                                 .with_default("tax", &FeeLine::tax, 0.0)
                                 .optional("taxRate", &FeeLine::tax_rate);
  return reader;
}

const RecordReader<NamedDiscount>& NamedDiscount::json_reader() {
  // Unlike the `id` of a fee line, this `id` carries the `required_in_array` mark, which applies
  // to the entry directly before it.
  static const auto reader = RecordReader<NamedDiscount>("NamedDiscount")
                                 .optional("id", &NamedDiscount::id)
                                 .required_in_array()
                                 .required("description", &NamedDiscount::description)
                                 .required("type", &NamedDiscount::type)
                                 .required("value", &NamedDiscount::value);
  return reader;
}

const RecordReader<CouponUse>& CouponUse::json_reader() {
  static const auto reader =
      RecordReader<CouponUse>("CouponUse").required("code", &CouponUse::code).required("amount", &CouponUse::amount);
  return reader;
}

const RecordReader<SaleInput>& SaleInput::json_reader() {
  // `lines` and `tenders` must be present even when there is nothing to list, whereas missing
  // `discounts` and `fees` become empty lists that can be looped over without a check.
  // `deliveryAddress` is kept as raw JSON, so its shape is not checked here. The chain has 24
  // entries, the count named in the failure text, so adding or removing one affects that text too.
  // Keep `credit_approved_by` out of it: an entry would let the sender name its own approver.
  static const auto reader = RecordReader<SaleInput>("SaleInput")
                                 .required("businessId", &SaleInput::business_id)
                                 .required("lines", &SaleInput::lines)
                                 .required("tenders", &SaleInput::tenders)
                                 .optional("orderDiscount", &SaleInput::order_discount)
                                 .with_default("discounts", &SaleInput::discounts, {})
                                 .optional("coupon", &SaleInput::coupon)
                                 .with_default("fees", &SaleInput::fees, {})
                                 .optional("customerId", &SaleInput::customer_id)
                                 .optional("customerName", &SaleInput::customer_name)
                                 .optional("cashierId", &SaleInput::cashier_id)
                                 .optional("cashierName", &SaleInput::cashier_name)
                                 .optional("notes", &SaleInput::notes)
                                 .optional("fulfillmentType", &SaleInput::fulfillment_type)
                                 .optional("deliveryAddress", &SaleInput::delivery_address)
                                 .with_default("deliveryFee", &SaleInput::delivery_fee, 0.0)
                                 .optional("deliveryNotes", &SaleInput::delivery_notes)
                                 .optional("serviceAreaId", &SaleInput::service_area_id)
                                 .optional("deliveryOptionId", &SaleInput::delivery_option_id)
                                 .optional("currency", &SaleInput::currency)
                                 .optional("exchangeRate", &SaleInput::exchange_rate)
                                 .optional("registerSessionId", &SaleInput::register_session_id)
                                 .optional("transactionNumber", &SaleInput::transaction_number)
                                 .optional("deliveryNumber", &SaleInput::delivery_number)
                                 .optional("creditApprovalPin", &SaleInput::credit_approval_pin);
  return reader;
}

// Despite the singular name, this reads the whole list of lines, and one error stands for the
// whole result: the caller gets either the full vector or no lines.
std::expected<std::vector<Line>, JsonError> read_sale_line(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<Line>>::read(value, ctx);
}
std::expected<std::optional<SaleUnit>, JsonError> read_sale_unit(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::optional<SaleUnit>>::read(value, ctx);
}
// The optional around the vector lets a caller tell "no bundle list" from a list that is empty.
std::expected<std::optional<std::vector<BundleItem>>, JsonError> read_bundle_item(const Json& value,
                                                                                  const ReadContext& ctx) {
  return JsonRead<std::optional<std::vector<BundleItem>>>::read(value, ctx);
}
// Two layers need checking: the `expected` for a failed read, then the optional for a discount
// that is not there.
std::expected<std::optional<Discount>, JsonError> read_discount(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::optional<Discount>>::read(value, ctx);
}
std::expected<std::vector<Tender>, JsonError> read_tender(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<Tender>>::read(value, ctx);
}
std::expected<std::vector<FeeLine>, JsonError> read_fee_line(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<FeeLine>>::read(value, ctx);
}
std::expected<std::vector<NamedDiscount>, JsonError> read_named_discount(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<NamedDiscount>>::read(value, ctx);
}
std::expected<std::optional<CouponUse>, JsonError> read_coupon_use(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::optional<CouponUse>>::read(value, ctx);
}
std::expected<SaleInput, JsonError> read_sale_input(const Json& value, const ReadContext& ctx) {
  // Goes directly to the table because a sale is a single record that must be present, with no
  // list or optional wrapped around it.
  return SaleInput::json_reader().read(value, ctx);
}

}  // namespace pos
