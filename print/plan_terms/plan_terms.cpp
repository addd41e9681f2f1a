/*
 * Turns the embedded JSON terms into typed, shared objects. Each accessor fetches its text, passes
 * it to its reader and keeps the outcome, good or bad, in a function-local static, so later calls
 * repeat neither the read nor the parse. The readers check fields one after another and return the
 * first problem as a message. They report through std::expected; only the accessors turn a failure
 * into an exception.
 */
#include "print/plan_terms/plan_terms.hpp"

#include <atomic>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "print/pdf/embedded.hpp"

namespace pos::print {
namespace {

// Raised inside the static initialisers of the accessors and read by plan_terms_reads, possibly
// from another thread, hence atomic.
std::atomic<int> terms_en_reads{0};
std::atomic<int> terms_dv_reads{0};

// The pointer refers into `obj`, so it must not outlive that document; the readers keep theirs in
// a local until they return. A value that is not an object has no members to find, so it also
// reports a missing key.
std::expected<const Json*, std::string> terms_member(const Json& obj, std::string_view key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected("missing key \"" + std::string(key) + "\"");
  return &*it;
}

std::expected<std::string, std::string> terms_text(const Json& obj, std::string_view key) {
  auto value = terms_member(obj, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected("\"" + std::string(key) + "\" is not a text");
  return (*value)->get<std::string>();
}

// One item of another type fails the whole list, so a clause can't drop out unnoticed and shift
// those after it. An empty list is accepted.
std::expected<std::vector<std::string>, std::string> terms_text_list(const Json& obj, std::string_view key) {
  auto value = terms_member(obj, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return std::unexpected("\"" + std::string(key) + "\" is not a list");
  std::vector<std::string> out;
  for (const auto& item : **value) {
    if (!item.is_string()) return std::unexpected("\"" + std::string(key) + "\" holds a value that is not a text");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::expected<Json, std::string> parse_terms_object(std::string_view json_text) {
  // The false argument turns parse exceptions off: malformed text, an empty one included, comes
  // back as a discarded value, tested before the object check so that it gets its own message.
  Json doc = Json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return std::unexpected("the text is not well-formed JSON");
  if (!doc.is_object()) return std::unexpected("the text is not a JSON object");
  return doc;
}

// Returns a reference into `loaded`, so the argument has to be the accessor's static; a temporary
// would leave the caller with a dangling reference.
template <class T>
const T& loaded_terms_or_throw(const std::expected<T, std::string>& loaded) {
  if (!loaded) throw std::logic_error(loaded.error());
  return *loaded;
}

// An absent file becomes an empty text, which parse_terms_object then refuses, so it surfaces
// through the same error path as a damaged one.
std::string_view embedded_terms_text(std::string_view name) {
  const auto bytes = embedded_file(name);
  return bytes ? *bytes : std::string_view{};
}

}  // namespace

std::expected<std::vector<PartStart>, std::string> read_part_start(const Json& array) {
  if (!array.is_array()) return std::unexpected("the parts are not a list");
  std::vector<PartStart> out;
  for (const auto& element : array) {
    if (!element.is_object()) return std::unexpected("a part is not an object");
    const auto from = element.find("from");
    const auto title = element.find("title");
    if (from == element.end() || title == element.end()) return std::unexpected("a part lacks \"from\" or \"title\"");
    // The parser stores -1 as signed and 3.0 as floating point, so both fail the type test. The
    // range test runs on 64 bits before the narrowing below: 4294967295 passes, 4294967296 is
    // refused instead of wrapping to 0.
    if (!from->is_number_unsigned() || from->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected("a part's \"from\" is not an unsigned 32-bit number");
    if (!title->is_string()) return std::unexpected("a part's \"title\" is not a text");
    out.push_back({static_cast<std::uint32_t>(from->get<std::uint64_t>()), title->get<std::string>()});
  }
  return out;
}

// `terms` is returned only once every field has been read, so a caller never sees a half-filled
// object.
std::expected<PlanTerms, std::string> read_plan_terms(std::string_view json_text) {
  auto doc = parse_terms_object(json_text);
  if (!doc) return std::unexpected(doc.error());
  PlanTerms terms;
  auto quotation = terms_text_list(*doc, "quotation");
  if (!quotation) return std::unexpected(quotation.error());
  terms.quotation = std::move(*quotation);
  auto agreement = terms_text_list(*doc, "agreement");
  if (!agreement) return std::unexpected(agreement.error());
  terms.agreement = std::move(*agreement);
  auto delivery = terms_text(*doc, "delivery");
  if (!delivery) return std::unexpected(delivery.error());
  terms.delivery = std::move(*delivery);
  auto periods = terms_member(*doc, "periods");
  if (!periods) return std::unexpected(periods.error());
  if (!(*periods)->is_object()) return std::unexpected("\"periods\" is not an object");
  // Values keep their JSON type here; plan_terms_values turns them into text when a document is
  // made.
  for (const auto& [name, value] : (*periods)->items()) terms.periods.emplace(name, value);
  auto parts_json = terms_member(*doc, "parts");
  if (!parts_json) return std::unexpected(parts_json.error());
  auto parts = read_part_start(**parts_json);
  if (!parts) return std::unexpected(parts.error());
  terms.parts = std::move(*parts);
  return terms;
}

std::expected<PlanTermsDv, std::string> read_plan_terms_dv(std::string_view json_text) {
  auto doc = parse_terms_object(json_text);
  if (!doc) return std::unexpected(doc.error());
  PlanTermsDv terms;
  auto clauses = terms_text_list(*doc, "clauses");
  if (!clauses) return std::unexpected(clauses.error());
  terms.clauses = std::move(*clauses);
  auto parts_json = terms_member(*doc, "parts");
  if (!parts_json) return std::unexpected(parts_json.error());
  auto parts = read_part_start(**parts_json);
  if (!parts) return std::unexpected(parts.error());
  terms.parts = std::move(*parts);
  auto title = terms_text(*doc, "title");
  if (!title) return std::unexpected(title.error());
  terms.title = std::move(*title);
  auto place = terms_text(*doc, "delivery_location_default");
  if (!place) return std::unexpected(place.error());
  terms.delivery_location_default = std::move(*place);
  auto installation = terms_member(*doc, "installation");
  if (!installation) return std::unexpected(installation.error());
  // Pairs each key with the field it fills. The prefix tells which object was at fault, as in:
  // installation: missing key "free". An "installation" that is not an object fails here on its
  // first key, "chargeable".
  for (auto [key, target] : {std::pair<std::string_view, std::string*>{"chargeable", &terms.installation.chargeable},
                             {"free", &terms.installation.free},
                             {"none", &terms.installation.none}}) {
    auto text = terms_text(**installation, key);
    if (!text) return std::unexpected("installation: " + text.error());
    *target = std::move(*text);
  }
  auto language = terms_member(*doc, "language");
  if (!language) return std::unexpected(language.error());
  for (auto [key, target] :
       {std::pair<std::string_view, std::string*>{"en", &terms.language.en}, {"dv", &terms.language.dv}}) {
    auto text = terms_text(**language, key);
    if (!text) return std::unexpected("language: " + text.error());
    *target = std::move(*text);
  }
  return terms;
}

const PlanTerms& plan_terms_en() {
  // The language runs this initialiser once, even when threads arrive together. The lambda returns
  // its error instead of throwing, because a throw would leave the static uninitialised and the
  // next call would read the text again. The throw happens afterwards, from the stored error.
  static const std::expected<PlanTerms, std::string> loaded = [] {
    ++terms_en_reads;
    auto terms = read_plan_terms(embedded_terms_text("plan_terms.json"));
    if (!terms) return std::expected<PlanTerms, std::string>(std::unexpected("plan_terms.json: " + terms.error()));
    return terms;
  }();
  return loaded_terms_or_throw(loaded);
}

const PlanTermsDv& plan_terms_dv() {
  // Independent of the English static: a failure here leaves plan_terms_en usable, and the
  // reverse.
  static const std::expected<PlanTermsDv, std::string> loaded = [] {
    ++terms_dv_reads;
    auto terms = read_plan_terms_dv(embedded_terms_text("plan_terms_dv.json"));
    if (!terms) return std::expected<PlanTermsDv, std::string>(std::unexpected("plan_terms_dv.json: " + terms.error()));
    return terms;
  }();
  return loaded_terms_or_throw(loaded);
}

PlanTermsReads plan_terms_reads() { return {terms_en_reads.load(), terms_dv_reads.load()}; }

}  // namespace pos::print
