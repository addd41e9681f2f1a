#pragma once
// The requests of the solar bridge's pricing operations: the parts-list quote ("solar_bom_quote"),
// the package match ("solar_match_package"), the quotation check ("solar_check_quotation") and the
// material import ("solar_import_material"). A request that does not read fails its operation
// with "Invalid {op} request: {error}".
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/packages.hpp"

namespace pos::solar {

struct BomQuoteReq {
  std::vector<BomBlock> blocks;                                // required
  std::optional<BomBattery> battery;                           // null: none; the array form must give it
  std::map<std::string, std::string> assignments;    // fixed material choices by row
  std::vector<SolarMaterial> materials;
  std::map<std::string, double> custom_prices;  // "customPrices"
  std::map<std::string, double> overrides;      // summary prices by quote-line id
  std::map<std::string, double> quantities;     // quantities set by the user, by line id

  bool operator==(const BomQuoteReq&) const = default;
  static const RecordReader<BomQuoteReq>& json_reader();  // "struct BomQuoteReq", 7 elements
};

struct MatchPackageReq {
  double kwp = 0;                     // required, any number
  std::optional<std::string> phase;   // "single" or "three" by use; not checked here
  std::vector<SystemPackage> packages;

  bool operator==(const MatchPackageReq&) const = default;
  static const RecordReader<MatchPackageReq>& json_reader();  // "struct MatchPackageReq", 3 elements
};

// Every field may be left out, in the array form too.
struct CheckQuotationReq {
  std::optional<Json> attached;  // the stored quotation document; null: none
  std::vector<QuoteLineIn> lines;
  std::optional<double> discount;
  std::optional<std::string> customer_id;  // "customerId"

  bool operator==(const CheckQuotationReq&) const = default;
  static const RecordReader<CheckQuotationReq>& json_reader();  // "struct CheckQuotationReq"
};

// The array form needs all three positions (null allowed in each).
struct ImportMaterialReq {
  std::optional<std::string> name;
  Json specifications;  // any value; missing is null
  std::optional<ComponentKind> kind;

  bool operator==(const ImportMaterialReq&) const = default;
  static const RecordReader<ImportMaterialReq>& json_reader();  // "struct ImportMaterialReq", 3 elements
};

std::expected<BomQuoteReq, JsonError> read_bom_quote_req(const Json& value, std::string_view op = "solar_bom_quote");
std::expected<MatchPackageReq, JsonError> read_match_package_req(std::string_view op, const Json& value);
std::expected<CheckQuotationReq, JsonError> read_check_quotation_req(std::string_view op, const Json& value);
std::expected<ImportMaterialReq, JsonError> read_import_material_req(std::string_view op, const Json& value);

}  // namespace pos::solar
