#pragma once
// A quote or invoice as the front end hands it over (`input` of the save and preview commands),
// with the records inside it: its delivery, its link to an instalment plan and its monthly
// recurrence. Every record keeps the last value of a key the text repeats.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/documents/document_rows.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pos {

// Array form: address, optionId, optionName; every field may be left off.
struct DocDelivery {
  std::optional<Json> address;  // any JSON value, held as sent
  std::optional<std::string> option_id;
  std::optional<std::string> option_name;

  static const RecordReader<DocDelivery>& json_reader();
};

// Array form: planId, component; both required.
struct PlanLink {
  std::string plan_id;
  std::string component;

  static const RecordReader<PlanLink>& json_reader();
};

// Array form: enabled, day; both required. The day has no calendar bound here.
struct Recurring {
  bool enabled = false;
  std::uint32_t day = 0;

  static const RecordReader<Recurring>& json_reader();
};

// Array form: the 36 fields in the order below; businessId, kind and lines are required, and
// absent `discount` and `shippingFee` are 0 (null refused).
struct DocumentInput {
  std::optional<std::string> id;  // an edit of that stored document
  std::string business_id;        // replaced by the open business before the store sees it
  std::string kind;               // exactly "quote" makes a quote
  std::vector<DocLine> lines;
  std::optional<bool> tax_exclusive;
  std::optional<std::string> customer_id;
  std::optional<std::string> customer_name;
  std::optional<std::string> customer_phone;
  std::optional<std::string> customer_email;
  std::optional<std::string> customer_address;
  std::optional<std::string> customer_tin;
  std::optional<std::string> issue_date;
  std::optional<std::string> due_date;
  std::optional<std::string> notes;
  std::optional<std::string> footer;
  std::optional<std::string> terms;
  std::optional<std::string> save_as;
  std::optional<std::string> sent_method;
  std::optional<std::string> header_reference;
  std::optional<PlanLink> plan;
  double discount = 0;
  std::optional<std::string> discount_type;
  double shipping_fee = 0;
  std::optional<std::string> shipping_note;
  std::optional<std::string> currency;
  std::optional<double> exchange_rate;
  std::optional<bool> show_base_currency_total;
  std::optional<bool> reserve_inventory;
  std::optional<bool> include_product_images;
  std::optional<std::string> signatory_id;
  std::optional<bool> send_payment_notification;
  std::optional<Json> payment_methods_config;  // refused by the store unless an object
  std::optional<std::string> user_id;          // replaced by the signed-in user
  std::optional<std::string> number;           // replaced by the cloud's number on a new document
  std::optional<Recurring> recurring;
  std::optional<DocDelivery> delivery;

  bool is_quote() const { return kind == "quote"; }

  static const RecordReader<DocumentInput>& json_reader();
};

}  // namespace pos
