/*
 * Builds the readers that turn the front end's JSON for a quote or invoice into typed records.
 * Each json_reader keeps its reader in a function-local static, built on the first call and handed
 * out by reference after that. The chained calls tie a key to a member and settle what its absence
 * means: a refusal, an empty optional or a default. DocumentInput is the outer record; its lines,
 * plan, recurrence and delivery are the records the other readers describe.
 */
#include "core/documents/document_input.hpp"

#include <nlohmann/json.hpp>

namespace pos {

// Sets no range on the numbers of a line: a zero quantity or a price below zero passes here, and
// line_money and document_line_item deal with both.
const RecordReader<DocLine>& DocLine::json_reader() {
  using L = DocLine;
  // An absent discount or tax rate reads as 0, so the line arithmetic needs no test for a missing
  // number. An absent discount type stays empty, which makes the discount a sum and not a
  // percentage: 3 at 100 with a discount of 10 nets 290, but 270 with the type "percent".
  static const auto reader = RecordReader<L>("DocLine")
                                 .optional("productId", &L::product_id)
                                 .required("name", &L::name)
                                 .alias("productName")
                                 .optional("description", &L::description)
                                 .optional("sku", &L::sku)
                                 .required("quantity", &L::quantity)
                                 .required("unitPrice", &L::unit_price)
                                 .with_default("discount", &L::discount, 0.0)
                                 .optional("discountType", &L::discount_type)
                                 .optional("taxId", &L::tax_id)
                                 .with_default("taxRate", &L::tax_rate, 0.0)
                                 .optional("unit", &L::unit)
                                 .keep_last_repeat();
  return reader;
}

// Since no key is required, an empty object still reads as a delivery with three empty fields,
// which is not the same as a document whose `delivery` is absent.
const RecordReader<DocDelivery>& DocDelivery::json_reader() {
  using D = DocDelivery;
  static const auto reader = RecordReader<D>("DocDelivery")
                                 .optional("address", &D::address)
                                 .optional("optionId", &D::option_id)
                                 .optional("optionName", &D::option_name)
                                 .keep_last_repeat();
  return reader;
}

// The plan may be left off a document, but once sent it needs both keys; a `planId` alone is
// refused.
const RecordReader<PlanLink>& PlanLink::json_reader() {
  static const auto reader = RecordReader<PlanLink>("PlanLink")
                                 .required("planId", &PlanLink::plan_id)
                                 .required("component", &PlanLink::component)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<Recurring>& Recurring::json_reader() {
  // The day is required even when `enabled` is false. In the array form [true, 31] means enabled
  // on day 31, so these two calls must keep their order.
  static const auto reader = RecordReader<Recurring>("Recurring")
                                 .required("enabled", &Recurring::enabled)
                                 .required("day", &Recurring::day)
                                 .keep_last_repeat();
  return reader;
}

// Takes `kind` as any text: the reader does not limit it, and is_quote compares exactly, so
// "Quote" would not count as a quote.
const RecordReader<DocumentInput>& DocumentInput::json_reader() {
  using D = DocumentInput;
  // The order of the calls is the order of the array form. A field put in the middle would shift
  // the position of every later one, so keep this chain and the struct in step.
  static const auto reader = RecordReader<D>("DocumentInput")
                                 .optional("id", &D::id)
                                 .required("businessId", &D::business_id)
                                 .required("kind", &D::kind)
                                 .required("lines", &D::lines)
                                 .optional("taxExclusive", &D::tax_exclusive)
                                 .optional("customerId", &D::customer_id)
                                 .optional("customerName", &D::customer_name)
                                 .optional("customerPhone", &D::customer_phone)
                                 .optional("customerEmail", &D::customer_email)
                                 .optional("customerAddress", &D::customer_address)
                                 .optional("customerTin", &D::customer_tin)
                                 .optional("issueDate", &D::issue_date)
                                 .optional("dueDate", &D::due_date)
                                 .optional("notes", &D::notes)
                                 .optional("footer", &D::footer)
                                 .optional("terms", &D::terms)
                                 .optional("saveAs", &D::save_as)
                                 .optional("sentMethod", &D::sent_method)
                                 .optional("headerReference", &D::header_reference)
                                 .optional("plan", &D::plan)
                                 .with_default("discount", &D::discount, 0.0)
                                 .optional("discountType", &D::discount_type)
                                 .with_default("shippingFee", &D::shipping_fee, 0.0)
                                 .optional("shippingNote", &D::shipping_note)
                                 .optional("currency", &D::currency)
                                 .optional("exchangeRate", &D::exchange_rate)
                                 .optional("showBaseCurrencyTotal", &D::show_base_currency_total)
                                 .optional("reserveInventory", &D::reserve_inventory)
                                 .optional("includeProductImages", &D::include_product_images)
                                 .optional("signatoryId", &D::signatory_id)
                                 .optional("sendPaymentNotification", &D::send_payment_notification)
                                 .optional("paymentMethodsConfig", &D::payment_methods_config)
                                 .optional("userId", &D::user_id)
                                 .optional("number", &D::number)
                                 .optional("recurring", &D::recurring)
                                 .optional("delivery", &D::delivery)
                                 .keep_last_repeat();
  return reader;
}

}  // namespace pos
