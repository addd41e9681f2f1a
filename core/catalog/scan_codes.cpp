#include "core/catalog/scan_codes.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/kept/kept_builds.hpp"
#include "core/kept/product_search.hpp"

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Live products of the business ?1 with the code ?2 as their barcode or SKU, a barcode first.
constexpr std::string_view kProductOfCode =
    "business_id = ?1 AND coalesce(json_extract(data, '$.is_deleted'), 0) = 0 "
    "AND (json_extract(data, '$.barcode') = ?2 OR json_extract(data, '$.sku') = ?2)";
constexpr std::string_view kBarcodeShownFirst =
    "CASE WHEN json_extract(data, '$.barcode') = ?2 THEN 0 ELSE 1 END, "
    "CASE WHEN coalesce(json_extract(data, '$.is_active'), 1) = 1 THEN 0 ELSE 1 END, id";
// Live products of the business ?1 one of whose selling units has the SKU ?2 (the unit codes
// table finds the candidates), a shown product first.
// While the unit codes are made in the background, the products they have not reached ({0}) are
// candidates too.
constexpr std::string_view kProductOfUnitCode =
    "business_id = ?1 AND coalesce(json_extract(data, '$.is_deleted'), 0) = 0 "
    "AND (rowid IN (SELECT product_rowid FROM product_unit_codes WHERE code = ?2){0}) "
    "AND EXISTS (SELECT 1 FROM json_each(json_extract(data, '$.selling_units')) u "
    "WHERE json_extract(u.value, '$.sku') = ?2)";
// A shown product before a hidden one (no is_active counts as shown), then the lowest id.
constexpr std::string_view kShownFirst = "CASE WHEN coalesce(json_extract(data, '$.is_active'), 1) = 1 THEN 0 ELSE 1 END, id";

void add_form(std::vector<std::string>& forms, std::string form) {
  if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
}

// The product whose barcode, else SKU, is `code`.
StoreResult<std::optional<Json>> product_with_code(Connection& c, std::string_view business_id, const std::string& code) {
  auto found = select_rows(c, "cloud_products", kProductOfCode, {std::string(business_id), code}, kBarcodeShownFirst,
                           1, 0);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::nullopt;
  return std::move(found->front());
}

// The product one of whose selling units has the SKU `code`, with that unit's name.
StoreResult<std::optional<Json>> product_with_unit_code(Connection& c, std::string_view business_id,
                                                        const std::string& code) {
  auto build = kept_build_state(c, kProductSearchBuild);
  if (!build) return std::unexpected(build.error());
  const auto where =
      fmt::format(kProductOfUnitCode, build->whole ? std::string() : fmt::format(" OR rowid > {}", build->mark));
  auto found = select_rows(c, "cloud_products", where, {std::string(business_id), code}, kShownFirst, 1, 0);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::nullopt;
  Json product = std::move(found->front());
  if (const auto units = product.find("selling_units"); units != product.end() && units->is_array()) {
    for (const Json& unit : *units) {
      if (!unit.is_object() || json_str(unit, "sku") != std::optional<std::string_view>(code)) continue;
      if (const auto unit_name = unit.find("name"); unit_name != unit.end()) product["scanned_unit"] = *unit_name;
      break;
    }
  }
  return product;
}

}  // namespace

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int ean13_check_digit(std::string_view digits) {
  int sum = 0;
  for (std::size_t i = 0; i < 12; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return (10 - sum % 10) % 10;
}

int upca_check_digit(std::string_view digits) {
  int sum = 0;
  for (std::size_t i = 0; i < 11; ++i) sum += (digits[i] - '0') * (i % 2 == 0 ? 3 : 1);
  return (10 - sum % 10) % 10;
}

std::vector<std::string> scanned_code_forms(std::string_view code) {
  std::vector<std::string> forms{std::string(code)};
  if (!all_ascii_digits(code)) return forms;
  if (code.size() == 13 && ean13_check_digit(code) == code[12] - '0') {
    if (code[0] == '0') add_form(forms, std::string(code.substr(1)));
    add_form(forms, std::string(code.substr(0, 12)));
    if (code[0] == '0') add_form(forms, std::string(code.substr(1, 11)));
  } else if (code.size() == 12 && upca_check_digit(code) == code[11] - '0') {
    add_form(forms, "0" + std::string(code));
    add_form(forms, std::string(code.substr(0, 11)));
  }
  return forms;
}

StoreResult<std::optional<Json>> product_for_code(Connection& c, std::string_view business_id,
                                                  std::string_view code) {
  const std::string_view trimmed = trim_ws(code);
  if (trimmed.empty()) return std::nullopt;
  for (const std::string& form : scanned_code_forms(trimmed)) {
    auto direct = product_with_code(c, business_id, form);
    if (!direct || *direct) return direct;
    auto by_unit = product_with_unit_code(c, business_id, form);
    if (!by_unit || *by_unit) return by_unit;
  }
  return std::nullopt;
}

}  // namespace pos
