/*
 * Turns a barcode into one product record by asking the plan's databases in turn and keeping the
 * first usable reply. cmd_barcode_lookup makes the client and the plan; lookup_barcode then
 * reduces the code to digits, builds one URL per source and passes the parsed reply to
 * facts_product or upc_product. Those two map different reply shapes to the same eight keys, with
 * null where a detail is missing. A source that fails gives an empty optional, which moves the
 * loop on, and the command answers null as a success when nothing was found.
 */
#include "app/inventory/barcode_lookup.hpp"

#include <nlohmann/json.hpp>

#include "app/img/pictures.hpp"
#include "core/json/row_read.hpp"
#include "core/util/env_setting.hpp"
#include "core/util/text.hpp"

#ifndef RADIDEV_DEFAULT_OPEN_FOOD_FACTS_URL
#error "the barcode look-up addresses are set by app/CMakeLists.txt"
#endif

namespace pos {
namespace {

// The product fields asked for in the `fields` query. facts_product reads its product fields from
// this list, so a field newly read there must be added here too, or replies will lack it.
constexpr std::string_view kFactsFields =
    "product_name,product_name_en,generic_name,generic_name_en,brands,quantity,image_front_url,image_url,categories";

// An address a look-up may be sent to: https (plain http only to this computer), no query.
bool usable_lookup_address(std::string_view value) {
  // lookup_barcode appends a path and its own "?" to the address. A base that already ended in
  // "?x=1" would swallow "/api/v2/product/..." into its query.
  return url_allowed(value) && !has_white_space(value) && value.find_first_of("?#") == std::string_view::npos;
}

EnvSetting lookup_setting(const char* name, const char* built_in) {
  return EnvSetting(name, built_in, &usable_lookup_address, "pos_app::barcode_lookup", "is not an https address");
}

std::string lookup_address(EnvSetting& setting) {
  // Trailing slashes go because the product path starts with one: a base ending in "//" would
  // otherwise give "///api". An address of nothing but slashes ends up empty, and lookup_barcode
  // skips empty addresses.
  std::string address = setting.value();
  while (address.ends_with('/')) address.pop_back();
  return address;
}

// The text cut at `separator`: the part before its first (`last` false) or after its last one,
// trimmed; the whole text when it has none.
std::string cut_lookup_text(const std::string& text, char separator, bool last) {
  // With ',' and `last` false, "Acme, Beta" gives "Acme"; with '>' and `last` true, "Food > Drinks
  // > Cola" gives "Cola".
  const auto at = last ? text.rfind(separator) : text.find(separator);
  if (at == std::string::npos) return text;
  return std::string(trim_ws(last ? std::string_view(text).substr(at + 1) : std::string_view(text).substr(0, at)));
}

std::optional<Json> fetch_lookup_json(HttpClient& http, const std::string& url, std::chrono::milliseconds timeout) {
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.connect_timeout = timeout;
  auto answer = http.send(request);
  if (!answer) return std::nullopt;
  // The status is not looked at: the databases answer unknown codes with a body of their own.
  Json body = Json::parse(answer->body, nullptr, false);
  // The parse above was told not to throw, so malformed text comes back as a discarded value.
  // Arrays and bare values are refused as well, since both readers look keys up on an object.
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

std::optional<Json> facts_product(const Json& body, const std::string& digits, const std::string& source) {
  const auto status = body.find("status");
  // Compared as a double so that 1 and 1.0 both count as found. A missing status, or the text "1",
  // counts as not found.
  if (status == body.end() || !status->is_number() || status->get<double>() != 1.0) return std::nullopt;
  const auto product = body.find("product");
  if (product == body.end() || !product->is_object()) return std::nullopt;
  const Json& p = *product;
  // English names are tried before the general ones, and product names before generic ones. With
  // none of the four the reply counts as a miss, so the next database gets its chance.
  auto name = first_text_field(p, {"product_name_en", "product_name", "generic_name_en", "generic_name"});
  if (!name) return std::nullopt;
  auto brand = first_text_field(p, {"brands"});
  auto category = first_text_field(p, {"categories"});
  Json out = Json::object();
  out["code"] = digits;
  out["name"] = *name;
  // `brands` and `categories` are comma lists: the first brand is kept, but the last category.
  out["brand"] = brand ? Json(cut_lookup_text(*brand, ',', false)) : Json(nullptr);
  out["size"] = text_or_null(first_text_field(p, {"quantity"}));
  out["description"] = text_or_null(first_text_field(p, {"generic_name_en", "generic_name"}));
  out["category"] = category ? Json(cut_lookup_text(*category, ',', true)) : Json(nullptr);
  out["imageUrl"] = text_or_null(first_text_field(p, {"image_front_url", "image_url"}));
  out["source"] = source;
  return out;
}

std::optional<Json> upc_product(const Json& body, const std::string& digits, const std::string& source) {
  const auto items = body.find("items");
  if (items == body.end() || !items->is_array() || items->empty()) return std::nullopt;
  // Only the first item is used, even when several match. The emptiness test above is what makes
  // front() valid.
  const Json& item = items->front();
  auto name = first_text_field(item, {"title"});
  if (!name) return std::nullopt;
  auto category = first_text_field(item, {"category"});
  Json image = nullptr;
  // Only the first image is considered: when it is not text the answer's image stays null, even if
  // later entries are text.
  if (const auto images = item.find("images");
      images != item.end() && images->is_array() && !images->empty() && images->front().is_string()) {
    image = images->front();
  }
  Json out = Json::object();
  out["code"] = digits;
  out["name"] = *name;
  out["brand"] = text_or_null(first_text_field(item, {"brand"}));
  out["size"] = text_or_null(first_text_field(item, {"size"}));
  out["description"] = text_or_null(first_text_field(item, {"description"}));
  out["category"] = category ? Json(cut_lookup_text(*category, '>', true)) : Json(nullptr);
  out["imageUrl"] = image;
  out["source"] = source;
  return out;
}

}  // namespace

BarcodeLookupPlan barcode_lookup_plan() {
  // The settings are made on the first call and kept for later ones, while the plan is built
  // afresh each time from their values.
  static EnvSetting food = lookup_setting("RADIDEV_OPEN_FOOD_FACTS_URL", RADIDEV_DEFAULT_OPEN_FOOD_FACTS_URL);
  static EnvSetting beauty = lookup_setting("RADIDEV_OPEN_BEAUTY_FACTS_URL", RADIDEV_DEFAULT_OPEN_BEAUTY_FACTS_URL);
  static EnvSetting pet = lookup_setting("RADIDEV_OPEN_PET_FOOD_FACTS_URL", RADIDEV_DEFAULT_OPEN_PET_FOOD_FACTS_URL);
  static EnvSetting goods = lookup_setting("RADIDEV_OPEN_PRODUCTS_FACTS_URL", RADIDEV_DEFAULT_OPEN_PRODUCTS_FACTS_URL);
  static EnvSetting upc = lookup_setting("RADIDEV_UPCITEMDB_LOOKUP_URL", RADIDEV_DEFAULT_UPCITEMDB_LOOKUP_URL);
  BarcodeLookupPlan plan;
  // The flag decides both the form of the URL and the reader used for the reply, so a new source
  // must speak one of these two formats.
  plan.sources = {{"Open Food Facts", lookup_address(food), false},
                  {"Open Beauty Facts", lookup_address(beauty), false},
                  {"Open Pet Food Facts", lookup_address(pet), false},
                  {"Open Products Facts", lookup_address(goods), false},
                  {"UPCitemdb", lookup_address(upc), true}};
  return plan;
}

std::optional<std::string> barcode_digits(std::string_view code) {
  std::string digits;
  // Other characters are dropped rather than refused: "5-012345 678900" becomes "5012345678900",
  // 13 digits, and passes. "123-4567" leaves 7 and is refused. Leading zeros survive because the
  // code stays text.
  for (char ch : trim_ws(code)) {
    if (ch >= '0' && ch <= '9') digits.push_back(ch);
  }
  if (digits.size() < 8 || digits.size() > 14) return std::nullopt;
  return digits;
}

std::optional<Json> lookup_barcode(HttpClient& http, const BarcodeLookupPlan& plan, std::string_view code) {
  const auto digits = barcode_digits(code);
  if (!digits) return std::nullopt;
  for (const auto& source : plan.sources) {
    if (source.address.empty()) continue;  // a build without that source
    // No escaping is needed for the code, as barcode_digits leaves nothing but 0 to 9.
    const std::string url = source.upc ? source.address + "?upc=" + *digits
                                       : source.address + "/api/v2/product/" + *digits + ".json?fields=" +
                                             std::string(kFactsFields);
    // The timeout applies to each source separately. At the default 8000 ms, five silent sources
    // can hold the caller for about 40 seconds.
    const auto body = fetch_lookup_json(http, url, plan.timeout);
    if (!body) continue;
    auto found = source.upc ? upc_product(*body, *digits, source.name) : facts_product(*body, *digits, source.name);
    if (found) return found;
  }
  return std::nullopt;
}

CommandResult cmd_barcode_lookup(AppHandle&, const std::shared_ptr<App>&, const CommandArgs& args) {
  const auto http = make_http_client(std::string(kBarcodeLookupUserAgent));
  // Without a client the answer is still a success holding null, the same as for an unknown code.
  if (!http) return command_ok(Json(nullptr));
  const auto found = lookup_barcode(*http, barcode_lookup_plan(), text_arg_at(args, 0));
  return command_ok(found ? *found : Json(nullptr));
}

}  // namespace pos
