#pragma once
// A delivery's shipping label: read from the order's label data into finished lines, and drawn as
// one thermal label job in ZPL or TSPL.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "print/labels.hpp"
#include "print/print_services.hpp"

namespace pos::print {

struct DeliveryFacts {
  std::string order_number;
  std::string date_text;  // "%d %b %Y" in the business time zone
  std::optional<std::string> tracking_number, carrier, pickup_code;
};

struct ShippingLabel {
  std::string order_number;
  std::string date_text;
  std::string sender_name;
  std::string from_line;
  std::string title;
  std::vector<std::string> detail_lines;
  std::vector<std::string> package_lines;
  std::optional<std::string> phone, recipient_email, island_code, island_line, package_weight, tracking_line,
      instructions;
  std::optional<RgbImage> logo;
  float page_width_mm = 100, page_height_mm = 75;
  std::uint32_t package_count = 1;
  bool vessel = false;
  bool is_fragile = false, handle_with_care = true, this_side_up = false, keep_dry = false;
};

ShippingLabel read_shipping_label(const Json& data, const DeliveryFacts& facts);
std::string render_shipping_label_zpl(const ShippingLabel& label, float width_mm, float height_mm, float gap_mm,
                                      LabelLanguage language, std::uint32_t dpi);
std::vector<std::string> handling_marks(const ShippingLabel& label);

// Page size of a label size name; "100x75" and unknown names give 100 x 75 mm.
std::pair<float, float> label_page_size(const std::string& name);
// A trimmed, non-blank string or a number's decimal text; nothing otherwise.
std::optional<std::string> json_field_text(const Json& value, const std::string& key);

}  // namespace pos::print
