#pragma once
// Small pure helpers that make texts safe for object paths and REST filters, and shape rows
// before they are stored or shown. None touches the network or the store.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/client/cloud_error.hpp"
#include "core/json/json.hpp"

namespace pos {

// Keeps ASCII letters, digits, '-' and '_'; drops everything else (dots, slashes, spaces,
// letters outside ASCII), so the result can never step out of a folder or add a filter.
std::string safe_path_segment(std::string_view text);
// Keeps '-' and hexadecimal digits (case unchanged). Does not check the shape of an id.
std::string keep_uuid_chars(std::string_view text);
// Each id through keep_uuid_chars, empty ones dropped, joined with "," (duplicates stay).
std::string clean_id_list(const std::vector<std::string>& ids);
// '+' as "%2B" and ':' as "%3A"; for time stamps in gte./lt. filters.
std::string encode_timestamp_filter(std::string_view text);
// ASCII letters, digits, '-', '.', '_' stay; every other byte as %XX (upper-case hex).
std::string percent_encode_text(std::string_view text);
// True when second - first lies within [-60 s, 900 s], to the nanosecond.
bool created_recently(std::chrono::system_clock::time_point first, std::chrono::system_clock::time_point second);
// The fields of an import shipment a save may write, trimmed, with mode and allocation checked.
CloudResult<Json> import_shipment_fields(const Json& input);
// Lifts the embedded deal card's title and customer's name into "deal_title"/"customer_name".
Json flatten_deal_row(Json row);

}  // namespace pos
