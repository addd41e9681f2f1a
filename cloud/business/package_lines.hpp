#pragma once
// Products made of components expanded into flat quantities, and product lines read from rows
// (packages and their quotation lines). Pure; no cloud calls.
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

struct PackageItem {
  std::string product_id;
  double quantity = 0;
};

// Product id -> its components (component id, quantity per one unit of the product), in order.
// Found by any text view of an id, so a breakdown makes no copy of the ids it looks up.
using ComponentTable = std::map<std::string, std::vector<std::pair<std::string, double>>, std::less<>>;
// Product id -> accumulated quantity, in byte order of the id.
using QuantityMap = std::map<std::string, double>;

inline constexpr int kMaxComponentDepth = 6;

// Adds `item` to `quantities`, replaced by its components up to six levels down. A product met
// again inside its own expansion (a cycle) or at the depth limit counts as a plain product.
// Top-level calls pass depth 0 and share one `visiting` set and one map.
void expand_components(const PackageItem& item, std::unordered_set<std::string>& visiting, int depth,
                       const ComponentTable& components, QuantityMap& quantities);

// The (trimmed product id, quantity) of the rows that name a product; quantity 1 when missing or
// not a number, negative raised to 0.
std::vector<PackageItem> source_product_lines(const std::vector<Json>& rows);

}  // namespace pos
