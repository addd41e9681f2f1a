/*
 * Filters or escapes text for use in URLs, and checks or reshapes JSON records. The path and id
 * cleaners share one byte filter that drops what it does not keep, while the two encoders escape
 * bytes and lose none. Of the functions here, only the shipment import can refuse its input. They
 * share no mutable state, so calls may come in any order.
 */
#include "cloud/text/cleaning.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "core/util/text.hpp"

namespace pos {
namespace {

bool hex_digit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Bytes of a multi-byte UTF-8 character are all >= 0x80, so byte tests that keep only ASCII
// drop whole non-ASCII characters.
template <class Keep>
std::string keep_bytes(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) out.push_back(static_cast<char>(c));
  }
  return out;
}

constexpr std::array<const char*, 20> kShipmentKeys = {
    "mode",        "forwarder_id",      "carrier",      "vessel",   "voyage",
    "bill_of_lading", "container_numbers", "port_of_loading", "port_of_discharge", "etd",
    "eta",         "departed_on",       "arrived_on",   "cbm",      "gross_weight_kg",
    "customs_declaration_number", "cleared_on", "tracking_url", "allocation_basis", "notes"};

Json embedded_member(const Json& embed, const char* key) {
  if (!embed.is_object()) return nullptr;
  auto it = embed.find(key);
  return it == embed.end() ? Json(nullptr) : *it;
}

}  // namespace

// Different texts can give the same segment ("a/b" and "ab"), and one with no kept byte gives an
// empty string.
std::string safe_path_segment(std::string_view text) {
  return keep_bytes(text, [](unsigned char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
}

std::string keep_uuid_chars(std::string_view text) {
  return keep_bytes(text, [](unsigned char c) { return hex_digit(c) || c == '-'; });
}

// An id with nothing left is skipped before the comma is added, so "a1", "xyz", "b-2" give
// "a1,b-2"; duplicates stay.
std::string clean_id_list(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    auto cleaned = keep_uuid_chars(id);
    if (cleaned.empty()) continue;
    if (!out.empty()) out.push_back(',');
    out += cleaned;
  }
  return out;
}

// A bare plus in a query string can be read as a space, so "10:00+02:00" becomes
// "10%3A00%2B02%3A00"; a percent sign passes unchanged.
std::string encode_timestamp_filter(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '+') {
      out += "%2B";
    } else if (c == ':') {
      out += "%3A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_encode_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned byte keeps both hex indexes within 0 to 15; "é" in UTF-8 becomes "%C3%A9".
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Argument order matters: `second` may be up to 60 s before `first` or 900 s after it, both ends
// included.
bool created_recently(std::chrono::system_clock::time_point first, std::chrono::system_clock::time_point second) {
  using namespace std::chrono;
  const auto diff = duration_cast<nanoseconds>(second - first);
  return diff >= nanoseconds(seconds(-60)) && diff <= nanoseconds(seconds(900));
}

CloudResult<Json> import_shipment_fields(const Json& input) {
  Json out = Json::object();
  if (!input.is_object()) return out;
  for (const char* key : kShipmentKeys) {
    auto it = input.find(key);
    // An absent key stays absent, whereas a blank string is stored as null.
    if (it == input.end()) continue;
    if (it->is_string()) {
      auto trimmed = trim_ws(it->get_ref<const std::string&>());
      out[key] = trimmed.empty() ? Json(nullptr) : Json(std::string(trimmed));
    } else {
      out[key] = *it;
    }
  }
  if (auto it = out.find("mode"); it != out.end() && it->is_string()) {
    const auto& m = it->get_ref<const std::string&>();
    if (m != "courier" && m != "sea" && m != "air") return std::unexpected(CloudError::api("An import goes by sea, air or courier."));
  }
  // Unlike a blank mode, which passes as null, a blank basis is refused here; the string test
  // comes first because get_ref throws on another type.
  if (auto it = out.find("allocation_basis"); it != out.end()) {
    const bool ok = it->is_string() && [&] {
      const auto& b = it->get_ref<const std::string&>();
      return b == "cbm" || b == "duty" || b == "value" || b == "weight" || b == "quantity";
    }();
    if (!ok) return std::unexpected(CloudError::api("Costs are shared by value, quantity, weight, volume or duty."));
  }
  if (auto it = out.find("container_numbers"); it != out.end() && it->is_null()) *it = Json::array();
  return out;
}

Json flatten_deal_row(Json row) {
  if (!row.is_object()) return row;
  Json card = nullptr, customer = nullptr;
  if (auto it = row.find("cloud_pipeline_cards"); it != row.end()) {
    // Moved out before the erase, which destroys the element and invalidates the iterator.
    card = std::move(*it);
    row.erase(it);
  }
  if (auto it = row.find("cloud_customers"); it != row.end()) {
    customer = std::move(*it);
    row.erase(it);
  }
  // Both keys are always set, null when the embed is missing or not an object.
  row["deal_title"] = embedded_member(card, "title");
  row["customer_name"] = embedded_member(customer, "name");
  return row;
}

}  // namespace pos
