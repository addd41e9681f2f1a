#include "core/purchasing/po_lines.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"

namespace pos {

Json po_line_items(Json order) {
  if (!order.is_object()) return order;
  const auto items = order.find("items");
  if (items == order.end() || !items->is_array()) return order;
  std::size_t n = 0;
  for (auto& line : *items) {
    if (!line.is_object()) continue;
    ++n;
    if (const auto id = json_str(line, "id"); !id || id->empty()) line["id"] = "line-" + std::to_string(n);
    const auto name = json_str(line, "name");
    if (!name || is_blank(*name)) {
      if (auto product_name = json_string(line, "productName")) line["name"] = std::move(*product_name);
    }
  }
  return order;
}

}  // namespace pos
