#pragma once
// The suite's catalogue in the cloud, read only: the materials list, the system packages with
// their ratings, prices and whole-quantity parts, the source products of bundles followed level
// by level, a package's priced quote lines, a document broken down into its products, product
// costs, the products that can still become materials and the products records link to. Every
// read is limited to the business it is given; nothing is kept between calls.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/business/package_lines.hpp"
#include "cloud/client/cloud_client.hpp"
#include "cloud/rest/cloud_calls.hpp"

namespace pos {

// The catalogue's reads of cloud paths: one GET answered with its JSON, and one page of a list
// read with its Content-Range (without `page`, pages are read through `get` and end with an empty
// one). The catalogue reads go through it so that their shaping can be run over answers prepared
// in memory; it may be called from two threads.
struct SolarRead {
  std::function<CloudResult<Json>(const std::string& path)> get;
  CloudPageRead page;
  CloudResult<Json> operator()(const std::string& path) const { return get(path); }
};
SolarRead solar_cloud_reader(const CloudClient& client, std::string_view token);

// A text that reads whole as a decimal number (optional sign, digits, an optional point and
// exponent; no spaces, no "inf" or "nan"); none otherwise. A number too large to hold is
// infinite, which the answers write as null.
std::optional<double> decimal_text_number(std::string_view text);

// Every list read here pages through its rows by key, whatever the service's row cap; a read of
// known ids ends once each is in.

// The business's materials by kind then name; only active ones unless `include_retired`.
CloudResult<std::vector<Json>> fetch_solar_materials(const SolarRead& read, std::string_view business_id,
                                                     bool include_retired);
// The business's PV engineers, active ones first, then oldest first; inactive ones too.
CloudResult<std::vector<Json>> fetch_solar_engineers(const SolarRead& read, std::string_view business_id);

// Fills `table` with the source products of `start_ids` and, pass by pass (seven at most), of
// the products those name. An empty entry marks a product looked up without parts (or not
// answered), so no id is asked twice and a cycle ends the look-ups. Each pass sends the missing
// ids once, sorted, in one read of the business's products.
CloudResult<void> product_dynamic_pricing(const SolarRead& read, std::string_view business_id,
                                          const std::vector<std::string>& start_ids, ComponentTable& table);

// The business's system packages: active variants with dynamic pricing under an active parent,
// whose label or name gives a kW rating and whose parts hold an active panel material; as
// {"variantId","parentId","parentName","label","kw","sku","price","components"}, by "kw" (ties
// keep the cloud's order).
CloudResult<Json> fetch_solar_packages(const SolarRead& read, std::string_view business_id);

// The quote lines of one package variant of the business: a line per source product (one level
// deep, quantity above 0), then, unless left out, a line per installation charge above 0.
CloudResult<Json> package_quote_lines(const SolarRead& read, std::string_view business_id,
                                      std::string_view variant_id, bool include_installation);

// The products a quotation, invoice or (`plan` true) instalment plan of the business is made of,
// bundles broken down, as [{"productId","quantity"}] by product id; [] for a document the
// business does not have.
CloudResult<Json> solar_document_components(const SolarRead& read, std::string_view business_id, bool plan,
                                            std::string_view document_id);

// The ids trimmed, blanks dropped, sorted by their bytes, repeats dropped.
std::vector<std::string> sorted_unique_ids(const std::vector<std::string>& ids);

// {id: cost or null} of the business's products among `ids` ({} with no request when none is left).
CloudResult<Json> solar_product_costs(const SolarRead& read, std::string_view business_id,
                                      const std::vector<std::string>& ids);

// {id: {id, name, sku, price}} of the business's products among `ids`.
CloudResult<Json> solar_linked_products(const SolarRead& read, std::string_view business_id,
                                        const std::vector<std::string>& ids);

// The business's undeleted, active products that are neither variants nor active materials,
// newest first.
CloudResult<Json> solar_importable_products(const CloudClient& client, std::string_view token,
                                            std::string_view business_id);

}  // namespace pos
