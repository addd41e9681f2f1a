#include "cloud/business/package_lines.hpp"

#include <nlohmann/json.hpp>

#include "core/util/text.hpp"

namespace pos {

void expand_components(const PackageItem& item, std::unordered_set<std::string>& visiting, int depth,
                       const ComponentTable& components, QuantityMap& quantities) {
  auto it = components.find(item.product_id);
  if (it != components.end() && !it->second.empty() && !visiting.contains(item.product_id) &&
      depth < kMaxComponentDepth) {
    visiting.insert(item.product_id);
    for (const auto& [component, per_unit] : it->second) {
      expand_components(PackageItem{component, per_unit * item.quantity}, visiting, depth + 1, components, quantities);
    }
    visiting.erase(item.product_id);
    return;
  }
  quantities[item.product_id] += item.quantity;
}

std::vector<PackageItem> source_product_lines(const std::vector<Json>& rows) {
  std::vector<PackageItem> out;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    auto id = row.find("product_id");
    if (id == row.end() || !id->is_string()) continue;
    const auto trimmed = trim_ws(id->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    double quantity = 1;
    if (auto q = row.find("quantity"); q != row.end() && q->is_number()) quantity = std::max(0.0, q->get<double>());
    out.push_back(PackageItem{std::string(trimmed), quantity});
  }
  return out;
}

}  // namespace pos
