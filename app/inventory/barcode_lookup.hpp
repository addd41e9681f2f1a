#pragma once
// barcode_lookup: a barcode the catalogue lacks, looked up in public product databases (the four
// databases of the Open Food Facts family, then UPCitemdb's trial endpoint). Whatever goes wrong
// the answer is null: nothing found.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/dispatch.hpp"
#include "cloud/http/http_client.hpp"

namespace pos {

inline constexpr std::string_view kBarcodeLookupUserAgent = "RADIDEV/2 (product lookup)";

struct BarcodeSource {
  std::string name;     // "Open Food Facts" ... "UPCitemdb": the answer's "source"
  std::string address;  // a database's base address, or the UPC lookup endpoint
  bool upc = false;     // the UPCitemdb endpoint rather than the Open Food Facts product API
};

struct BarcodeLookupPlan {
  std::vector<BarcodeSource> sources;  // asked in this order
  std::chrono::milliseconds timeout{8000};  // each request, to the end of its answer
};

// The five sources at the addresses this computer is set to (the environment's
// RADIDEV_OPEN_FOOD_FACTS_URL, RADIDEV_OPEN_BEAUTY_FACTS_URL, RADIDEV_OPEN_PET_FOOD_FACTS_URL,
// RADIDEV_OPEN_PRODUCTS_FACTS_URL and RADIDEV_UPCITEMDB_LOOKUP_URL when usable, else the build's).
BarcodeLookupPlan barcode_lookup_plan();

// The ASCII digits of `code` in order; none when there are fewer than 8 or more than 14.
std::optional<std::string> barcode_digits(std::string_view code);

// The first usable description of the product from the plan's sources, asked one at a time; none
// when the code has the wrong number of digits (no request is made) or no source knows it.
std::optional<Json> lookup_barcode(HttpClient& http, const BarcodeLookupPlan& plan, std::string_view code);

CommandResult cmd_barcode_lookup(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
