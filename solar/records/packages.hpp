#pragma once
// Ready-made solar packages the shop sells as product variants (SystemPackage with the products
// it is made of), which the package match reads and writes back as compact text, and the quote
// lines a design would put on a quotation (QuoteLineIn), which the quotation check reads.
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace pos::solar {

struct PackageComponent {
  std::string product_id;  // "productId"
  double quantity = 0;     // fractions allowed

  bool operator==(const PackageComponent&) const = default;
  static const RecordReader<PackageComponent>& json_reader();  // "struct PackageComponent", 2 elements
};

struct SystemPackage {
  std::string variant_id;   // "variantId"
  std::string parent_id;    // "parentId"
  std::string parent_name;  // "parentName"
  std::string label;        // the match also reads the phase from it
  double kw = 0;
  std::optional<std::string> sku;
  double price = 0;
  std::vector<PackageComponent> components;  // default empty; null refused

  bool operator==(const SystemPackage&) const = default;
  static const RecordReader<SystemPackage>& json_reader();  // "struct SystemPackage", 8 elements
};

// Every field defaulted: {} and [] give the all-default line.
struct QuoteLineIn {
  std::optional<std::string> product_id;  // "productId"
  std::string name;
  double price = 0;
  double qty = 0;

  bool operator==(const QuoteLineIn&) const = default;
  static const RecordReader<QuoteLineIn>& json_reader();  // "struct QuoteLineIn"
};

std::expected<SystemPackage, JsonError> read_system_package(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<SystemPackage>, JsonError> read_system_package_list(const Json& value,
                                                                              const ReadContext& ctx = {});
std::expected<PackageComponent, JsonError> read_package_component(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<PackageComponent>, JsonError> read_package_component_list(const Json& value,
                                                                                    const ReadContext& ctx = {});
std::expected<QuoteLineIn, JsonError> read_quote_line_in(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<QuoteLineIn>, JsonError> read_quote_line_in_list(const Json& value,
                                                                           const ReadContext& ctx = {});

// Appends the package as compact text: the eight members in declaration order, `sku` null when
// absent, `components` always an array, numbers that are not finite null.
void write_system_package_json(const SystemPackage& package, std::string& out);

}  // namespace pos::solar
