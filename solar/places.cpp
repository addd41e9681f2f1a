/*
 * Looks up atolls in a fixed table and splits written addresses with its help. find_atoll is the
 * one matcher: find_place tries it on longer and longer starts of an address, and site_sun_hours
 * uses it on an atoll text alone. run_find_place wraps the address lookup as a JSON request, where
 * an address that names no atoll is an ordinary answer and not an error.
 */
#include "solar/places.hpp"

#include <array>

#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "solar/bridge_arms.hpp"
#include "solar/records/request.hpp"

namespace pos::solar {
namespace {

const std::array<AtollInfo, 20>& atolls() {
  // Each row holds name, code, latitude, longitude and peak sun hours. The table is static, so the
  // row pointers that find_atoll hands out stay valid after the call.
  static const std::array<AtollInfo, 20> rows{{
      {"Haa Alif", "HA", 6.95, 72.95, 5.45},      {"Haa Dhaalu", "HDH", 6.75, 73.05, 5.45},
      {"Shaviyani", "SH", 6.15, 73.15, 5.5},      {"Noonu", "N", 5.85, 73.35, 5.5},
      {"Raa", "R", 5.6, 72.95, 5.55},             {"Baa", "B", 5.15, 73.05, 5.55},
      {"Lhaviyani", "LH", 5.4, 73.55, 5.55},      {"Kaafu", "K", 4.35, 73.5, 5.6},
      {"Alif Alif", "AA", 4.05, 72.85, 5.6},      {"Alif Dhaalu", "ADH", 3.75, 72.85, 5.6},
      {"Vaavu", "V", 3.5, 73.5, 5.6},             {"Meemu", "M", 2.95, 73.55, 5.6},
      {"Faafu", "F", 3.15, 72.95, 5.6},           {"Dhaalu", "DH", 2.85, 72.95, 5.6},
      {"Thaa", "TH", 2.35, 73.1, 5.55},           {"Laamu", "L", 1.95, 73.4, 5.55},
      {"Gaafu Alif", "GA", 0.65, 73.35, 5.45},    {"Gaafu Dhaalu", "GDH", 0.25, 73.15, 5.4},
      {"Gnaviyani", "GN", -0.3, 73.42, 5.35},     {"Addu City", "S", -0.6, 73.15, 5.35},
  }};
  return rows;
}

// Addresses often drop the final H of a Dhaalu code.
std::string_view searched_code(std::string_view written) {
  // The input is already in capitals without dots, so "A.D." arrives as "AD" and becomes "ADH".
  // None of the four short forms is a code in the table, so no other atoll is hidden; a new row
  // must keep it so.
  if (written == "D") return "DH";
  if (written == "AD") return "ADH";
  if (written == "HD") return "HDH";
  if (written == "GD") return "GDH";
  return written;
}

}  // namespace

std::span<const AtollInfo> atoll_table() { return atolls(); }

const AtollInfo* find_atoll(std::string_view text) {
  const std::string_view typed = trim_ws(text);
  if (typed.empty()) return nullptr;
  std::string code = ascii_upper(typed);
  std::erase(code, '.');
  // Trimmed again because dropping a dot can bare a space, as in "K .". The view may point into
  // `code`, which has to outlive the loop. Names are compared with the text as typed, dots
  // included.
  const std::string_view searched = searched_code(trim_ws(code));
  for (const AtollInfo& row : atolls())
    if (row.code == searched || ascii_iequal(typed, row.atoll)) return &row;
  return nullptr;
}

std::optional<PlaceMatch> find_place(std::string_view text) {
  const std::string_view address = trim_ws(text);
  // For "A.Dh. Mahibadhoo" the start "A" names no atoll, so the search goes on to "A.Dh", which
  // does. Text without a dot never enters the loop and finds nothing.
  for (std::size_t dot = address.find('.'); dot != std::string_view::npos; dot = address.find('.', dot + 1)) {
    const AtollInfo* atoll = find_atoll(address.substr(0, dot));
    if (!atoll) continue;
    const std::string_view island = trim_ws(address.substr(dot + 1));
    // A known atoll with nothing after its dot, such as "K.", ends the search without a match.
    if (island.empty()) return std::nullopt;
    return PlaceMatch{atoll->atoll, std::string(island), *atoll};
  }
  return std::nullopt;
}

SiteSunHours site_sun_hours(std::string_view atoll_text, double fallback_hours) {
  // The text must be the atoll alone: a whole address such as "K. Maafushi" matches no row here
  // and gets the fallback figure.
  if (const AtollInfo* row = find_atoll(atoll_text)) return {"atoll", row->atoll, row->peak_sun_hours};
  return {"national", std::nullopt, fallback_hours};
}

const RecordReader<QueryReq>& QueryReq::json_reader() {
  static const auto reader = RecordReader<QueryReq>("QueryReq").required("query", &QueryReq::query);
  return reader;
}

std::expected<QueryReq, JsonError> read_query_req(const Json& value, std::string_view op, const ReadContext& ctx) {
  return read_request(op, value, QueryReq::json_reader(), ctx);
}

SolarOutcome run_find_place(std::string_view op, Json request) {
  return solar_with_request(read_query_req(request, op), [](const QueryReq& r) {
    return solar_answer(write_place_match_json(find_place(r.query)));
  });
}

}  // namespace pos::solar
