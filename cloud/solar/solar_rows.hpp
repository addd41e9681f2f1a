#pragma once
// Pure helpers the solar commands share: bundle products broken down into whole-quantity parts,
// id lists for "in.(...)" filters, document links put on their projects, the names, paths and
// uploaded bytes of the suite's private files, and kilowatt ratings read from names.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/business/package_lines.hpp"
#include "cloud/client/cloud_error.hpp"
#include "core/json/json.hpp"

namespace pos {

// The items broken down through `components` (six levels at most, a product inside its own
// breakdown counting as plain), summed per product id in byte order, each total taken up to a
// whole number with a tolerance of 1e-9 and never below 1.
std::vector<PackageItem> expand_bundle_lines(const std::vector<PackageItem>& items, const ComponentTable& components);

// The parts listed under "source_products" of a product's `dynamic_pricing`; none when there is
// no such list or no element names a product.
std::optional<std::vector<PackageItem>> read_source_products(const Json* dynamic_pricing);

// The texts trimmed, blanks dropped, joined with "," (for a filter's "in.(...)").
std::string nonempty_trimmed(const std::vector<std::string>& texts);

// Each project object with "documents": the links whose text "project_id" is its text "id" (the
// empty text when it has none), in the links' order. A group goes to the first project of that id.
std::vector<Json> solar_project_cloud_row(std::vector<Json> projects, std::vector<Json> links);

// The extension of a stored file: the ASCII letters and digits after the last ".", lower-cased,
// when 1 to 8 of them; otherwise "bin".
std::string solar_file_extension(std::string_view name);

// The bytes of an upload: the text after the first "base64," when there is one, trimmed, read as
// strict standard base64; "Invalid base64 payload: ..." otherwise.
CloudResult<std::string> decode_base64_payload(std::string_view text);

// Where an uploaded file is kept: the lower-cased business id, then the path's cleaned segments
// (a first one equal to the business id dropped, more than four folded into the fourth).
std::string solar_storage_path(std::string_view business_id, std::string_view path);

// The kilowatt rating before the first "kw" of the lower-cased name; none when it is not a
// number above 0.
std::optional<double> kw_from_name(std::string_view name);

}  // namespace pos
