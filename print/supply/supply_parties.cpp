/*
 * Reshapes the customers and goods of a supply agreement as JSON. Flat customer keys become a
 * list, that list is laid over the defaults by position, and the invoice's lines become schedule
 * items. Edits that are not an object come back as they are, while a wrong-shaped customer list or
 * invoice gives an empty array.
 */
#include "print/supply/supply_parties.hpp"

#include <nlohmann/json.hpp>

#include "print/papers/agreement_lines.hpp"

namespace pos::print {
namespace {
Json blank_supply_customer() { return Json{{"name", ""}, {"idNumber", ""}, {"address", ""}, {"phone", ""}}; }
}  // namespace

Json supply_customers(Json edits) {
  static constexpr std::pair<std::string_view, std::string_view> kLegacy[] = {{"customerName", "name"},
                                                                              {"customerIdNumber", "idNumber"},
                                                                              {"customerAddress", "address"},
                                                                              {"customerPhone", "phone"}};
  // An existing "customers" key wins even when its value is null; legacy keys beside it then stay
  // where they are.
  if (!edits.is_object() || edits.contains("customers")) return edits;
  bool any = false;
  for (const auto& [legacy, key] : kLegacy) any = any || edits.contains(legacy);
  if (!any) return edits;
  Json entry = Json::object();
  for (const auto& [legacy, key] : kLegacy) {
    const auto it = edits.find(legacy);
    if (it == edits.end()) continue;
    // A legacy value that is not text becomes "" instead of being dropped, so a customerName of 5
    // later blanks the default name, because the merge skips only null.
    entry[std::string(key)] = it->is_string() ? *it : Json("");
    // Erasing ends the life of `it`, so the value has to be copied out first.
    edits.erase(it);
  }
  edits["customers"] = Json::array({std::move(entry)});
  return edits;
}

Json merge_supply_customers(const Json& defaults, const Json& edited) {
  Json merged = Json::array();
  if (!edited.is_array()) return merged;
  for (std::size_t i = 0; i < edited.size(); ++i) {
    Json base = blank_supply_customer();
    // With one default and three edited customers, entry 0 starts from the default and entries 1
    // and 2 from the blank one. A null edited entry still adds its base.
    if (defaults.is_array() && i < defaults.size()) base = defaults[i].is_object() ? defaults[i] : Json::object();
    if (edited[i].is_object())
      for (const auto& [key, value] : edited[i].items())
        if (!value.is_null()) base[key] = value;
    merged.push_back(std::move(base));
  }
  return merged;
}

Json supply_agreement_items(const Json& invoice, const Json& products) {
  Json items = Json::array();
  if (!invoice.is_object()) return items;
  const auto lines = invoice.find("items");
  if (lines == invoice.end() || !lines->is_array()) return items;
  for (auto& item : supply_agreement_lines(*lines, products)) items.push_back(std::move(item));
  return items;
}

}  // namespace pos::print
