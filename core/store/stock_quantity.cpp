#include "core/store/stock_quantity.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

constexpr std::array<const char*, 5> kMovementFigures = {"quantity_change", "previous_stock", "new_stock",
                                                         "quantity_before", "quantity_after"};

// Calls `each` on every stock quantity member of `row` that is a fractional number.
template <class RowJson, class Each>
void each_stock_figure(std::string_view table, RowJson& row, Each each) {
  if (!row.is_object()) return;
  const auto member = [&](RowJson& holder, const char* key) {
    const auto it = holder.find(key);
    if (it != holder.end() && it->is_number_float()) each(*it);
  };
  if (table == "cloud_products") {
    member(row, "stock");
  } else if (table == "cloud_product_inventory") {
    member(row, "quantity");
  } else if (table == "cloud_stock_adjustments") {
    for (const char* key : kMovementFigures) member(row, key);
    const auto changes = row.find("batch_changes");
    if (changes == row.end() || !changes->is_array()) return;
    for (auto& change : *changes) {
      if (change.is_object()) member(change, "quantity_change");
    }
  }
}

}  // namespace

bool holds_stock_figures(std::string_view table) {
  return table == "cloud_products" || table == "cloud_product_inventory" || table == "cloud_stock_adjustments";
}

void snap_stock_figures(std::string_view table, Json& row) {
  each_stock_figure(table, row, [](Json& figure) { figure = snap_stock_quantity(figure.get<double>()); });
}

bool stock_figures_snapped(std::string_view table, const Json& row) {
  bool snapped = true;
  each_stock_figure(table, row, [&](const Json& figure) {
    const double value = figure.get<double>();
    // NaN never equals itself, yet it is left as it is.
    if (std::isfinite(value) && snap_stock_quantity(value) != value) snapped = false;
  });
  return snapped;
}

}  // namespace pos
