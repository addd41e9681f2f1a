#pragma once
// The till sale as the front end sends it to `commit_sale`: the cart lines with their units,
// bundle components and discounts, the tenders, fee lines, named order discounts and the coupon,
// and the `SaleInput` that carries them. Read strictly with the record kit; the failure texts
// are the ones the front end knows ("missing field `lineId`", "invalid length 2, expected
// struct SaleInput with 24 elements").
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pos {

// The selling unit a line was rung up in. `baseQty` is also read from the key `quantity`.
struct SaleUnit {
  std::string name;
  double base_qty = 0;
  double base_price = 0;
  static const RecordReader<SaleUnit>& json_reader();
};

// One component of a bundle or manufactured product.
struct BundleItem {
  std::string product_id;
  double quantity = 0;
  static const RecordReader<BundleItem>& json_reader();
};

// A discount as an amount or, when `type` is exactly "percent", a percentage.
struct Discount {
  std::string type;
  double value = 0;
  static const RecordReader<Discount>& json_reader();
};

// One cart line.
struct Line {
  std::string line_id;
  std::optional<std::string> product_id;
  std::string name;
  std::optional<std::string> sku;
  std::optional<SaleUnit> unit;
  double quantity = 0;
  double unit_price = 0;
  std::optional<double> price_override;
  std::optional<Discount> line_discount;
  std::optional<std::string> note;
  bool oversell = false;
  std::optional<std::string> tax_id;
  double tax_rate = 0;
  bool tax_exclusive = false;
  bool is_auto_discount = false;
  bool track_stock = false;
  std::optional<std::string> inventory_class;
  std::optional<std::vector<BundleItem>> bundle_items;
  static const RecordReader<Line>& json_reader();
};

// One payment (or refund) of the sale.
struct Tender {
  std::string id;
  std::string kind;
  std::string label;
  double amount = 0;
  std::optional<std::string> reference;
  std::optional<std::string> account_id;
  std::optional<std::string> currency;
  std::optional<double> exchange_rate;
  std::optional<double> source_amount;
  static const RecordReader<Tender>& json_reader();
};

// One extra fee (a service charge, say); `tax` is contained in `amount`.
struct FeeLine {
  std::optional<std::string> id;
  std::string description;
  double amount = 0;
  double tax = 0;
  std::optional<double> tax_rate;
  static const RecordReader<FeeLine>& json_reader();
};

// A named discount on the whole sale.
struct NamedDiscount {
  std::optional<std::string> id;
  std::string description;
  std::string type;
  double value = 0;
  static const RecordReader<NamedDiscount>& json_reader();
};

// The coupon given on the sale and what it takes off.
struct CouponUse {
  std::string code;
  double amount = 0;
  static const RecordReader<CouponUse>& json_reader();
};

struct SaleInput {
  std::string business_id;
  std::vector<Line> lines;
  std::vector<Tender> tenders;
  std::optional<Discount> order_discount;
  std::vector<NamedDiscount> discounts;
  std::optional<CouponUse> coupon;
  std::vector<FeeLine> fees;
  std::optional<std::string> customer_id;
  std::optional<std::string> customer_name;
  std::optional<std::string> cashier_id;
  std::optional<std::string> cashier_name;
  std::optional<std::string> notes;
  std::optional<std::string> fulfillment_type;
  std::optional<Json> delivery_address;
  double delivery_fee = 0;
  std::optional<std::string> delivery_notes;
  std::optional<std::string> service_area_id;
  std::optional<std::string> delivery_option_id;
  std::optional<std::string> currency;
  std::optional<double> exchange_rate;
  std::optional<std::string> register_session_id;
  std::optional<std::string> transaction_number;
  std::optional<std::string> delivery_number;
  std::optional<std::string> credit_approval_pin;
  // Never read from JSON: the sale command sets it to the approving manager's name.
  std::optional<std::string> credit_approved_by;
  static const RecordReader<SaleInput>& json_reader();
};

// The list readers of the sale's parts; each wants a JSON array ("a sequence").
std::expected<std::vector<Line>, JsonError> read_sale_line(const Json& value, const ReadContext& ctx = {});
std::expected<std::optional<SaleUnit>, JsonError> read_sale_unit(const Json& value, const ReadContext& ctx = {});
std::expected<std::optional<std::vector<BundleItem>>, JsonError> read_bundle_item(const Json& value,
                                                                                  const ReadContext& ctx = {});
std::expected<std::optional<Discount>, JsonError> read_discount(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<Tender>, JsonError> read_tender(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<FeeLine>, JsonError> read_fee_line(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<NamedDiscount>, JsonError> read_named_discount(const Json& value,
                                                                         const ReadContext& ctx = {});
std::expected<std::optional<CouponUse>, JsonError> read_coupon_use(const Json& value, const ReadContext& ctx = {});
std::expected<SaleInput, JsonError> read_sale_input(const Json& value, const ReadContext& ctx = {});

}  // namespace pos
