/*
 * Turns one collected signature into the name, time and audit lines printed under it, and builds
 * the file name of a supply agreement. Neither job keeps state. The agreement paper calls the
 * first for each customer or witness who has signed, and the second for its PDF title.
 */
#include "print/supply/signing_audit.hpp"

#include <fmt/core.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"
#include "print/papers/paper_times.hpp"
#include "print/supply/supply_terms.hpp"
#include "print/supply/supply_text.hpp"

namespace pos::print {

SignedBy signing_audit_lines(std::optional<std::string_view> zone, const SignedParty& party) {
  SignedBy out;
  out.name = html_to_plain_text(party.party_name);
  if (out.name.empty()) out.name = "Signed";
  out.signed_at_text = format_date_time_long(party.signed_at, zone);

  const std::string ip = party.ip ? html_to_plain_text(*party.ip) : std::string();
  out.audit_lines.push_back("Online \u00b7 IP " + (ip.empty() ? std::string("unknown") : ip));

  std::string device;
  if (party.device.is_object())
    for (const char* key : {"platform", "screen"}) {
      const std::string part = html_to_plain_text(json_str(party.device, key).value_or(""));
      if (part.empty()) continue;
      // The separator goes in only after a first part, so a missing platform leaves the screen
      // alone with no leading comma.
      if (!device.empty()) device += ", ";
      device += part;
    }
  out.audit_lines.push_back("Device " + (device.empty() ? std::string("unknown") : device));

  std::string location = "not shared";
  const auto lat = json_f64(party.geo, "latitude");
  const auto lon = json_f64(party.geo, "longitude");
  // The optionals are tested for presence, not value, so a coordinate of 0 still prints; one
  // coordinate without the other counts as not shared.
  if (party.geo.is_object() && lat && lon) {
    location = fmt::format("{:.5f}, {:.5f}", *lat, *lon);
    if (const auto accuracy = json_f64(party.geo, "accuracy"))
      location += fmt::format(" (+/- {} m)", round_whole(*accuracy));
  }
  out.audit_lines.push_back("Location " + location);
  out.signature = party.signature;
  return out;
}

std::vector<std::string> replace_unsafe_file_chars(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) {
    std::string clean = part;
    // Works byte by byte, which leaves UTF-8 names intact because the replaced characters are all
    // ASCII: "A/B: C" becomes "A-B- C".
    for (char& c : clean)
      if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) c = '-';
    const std::string_view trimmed = trim_ws(clean);
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return out;
}

std::string supply_file_name(const Json& terms, bool signed_copy) {
  std::string customer;
  if (const auto list = terms.is_object() ? terms.find("customers") : terms.end();
      terms.is_object() && list != terms.end() && list->is_array())
    for (const auto& entry : *list)
      if (entry.is_object()) {
        customer = html_to_plain_text(json_str(entry, "name").value_or(""));
        // The first customer object decides even when its name is blank; a later customer's name
        // is not used instead.
        break;
      }
  std::string name;
  for (const auto& part : replace_unsafe_file_chars({customer, supply_reference(terms), signed_copy ? "signed" : ""})) {
    // Blank parts were dropped above, so an unnamed customer leaves no stray " - " at the front.
    if (!name.empty()) name += " - ";
    name += part;
  }
  return name + ".pdf";
}

}  // namespace pos::print
