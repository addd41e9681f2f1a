#pragma once
// Small single-purpose helpers that command bodies and jobs share: defaults for missing texts,
// filters, text transforms, JSON member reads, row orderings, required values with their exact
// sentences, and the makers of access-key ids, local business ids and attachment storage places.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/books/attachment_target.hpp"
#include "cloud/client/cloud_error.hpp"
#include "core/json/json.hpp"

namespace pos {

using OptText = std::optional<std::string>;

// --- defaults for a missing text (an empty text is kept) ---
std::string default_account_code(const OptText& t);   // "5900"
std::string default_import_mode(const OptText& t);    // "sea"
std::string default_import_currency(const OptText& t);  // "MVR"
std::string default_amount_status(const OptText& t);  // "estimate"

// --- filters and tests ---
OptText non_blank_text(const OptText& t);      // none when only white space; else the text untrimmed
OptText drop_walk_in(const OptText& t);        // none for exactly "walk-in"
OptText drop_custom_choice(const OptText& t);  // none for absent, "" or exactly "custom"
bool bad_allocation_basis(const OptText& t);   // present and not cbm/duty/value/weight/quantity
OptText allowed_function_path(std::string_view t);  // "retail-send-..." or "retail-verify-..."
bool country_differs(const OptText& stored, std::string_view country);

// --- text transforms ---
std::string trim_trailing_slashes(std::string_view t);
std::string trim_leading_slashes(std::string_view t);
OptText trim_upper_optional(const OptText& t);  // trimmed, then upper-cased (Unicode)
OptText last_category_segment(const OptText& t);
OptText noon_utc_of_date(const OptText& date);  // date + "T12:00:00Z"
OptText optional_utf8(const std::optional<std::string>& bytes);
OptText clone_optional_text(const OptText& t);
// Upper case of UTF-8 text, character by character (simple Unicode mappings).
std::string to_upper_unicode(std::string_view text);

// --- JSON member reads; anything but an object gives none ---
OptText json_email(const Json* object);
OptText json_country_upper(const Json* object);
std::optional<bool> json_has_password(const Json* object);
const Json* json_name_member(const Json* object);
// The next object at or after `position` in `rows` whose "id" is the text `id`; `position` is left
// just behind it (at the end when none).
const Json* find_by_id(const std::vector<Json>& rows, std::size_t& position, std::string_view id);
// Copies the "name" of the first selling unit whose "sku" is `code` into "scanned_unit".
std::optional<Json> mark_scanned_unit(std::optional<Json> product, std::string_view code);

// --- orderings (stable) ---
void international_first(std::vector<Json>& rows);
void newest_updated_first(std::vector<Json>& rows);

// --- required values and error sentences ---
std::expected<Json, CloudError> require_orderable_items(const Json* items);
std::expected<double, CloudError> require_exchange_rate(std::optional<double> rate);
std::expected<void, CloudError> browser_open_error(const std::expected<void, std::string>& opened);
std::expected<std::uint64_t, std::string> file_keep_error(const std::expected<std::uint64_t, std::error_code>& copied);

// --- identifiers and storage places ---
inline constexpr std::string_view kAccessKeyPrefix = "VZK-";
std::string new_access_key_id();  // "VZK-" + 16 upper-case hex: 20 characters
std::string base36_id();          // "biz_" + 8 characters of 0-9a-z
// (storage name, object path) for the upload job.
std::pair<std::string, std::string> attachment_storage_place(const Target& target, std::string_view business_id,
                                                             std::string_view object_id, std::string_view extension);

}  // namespace pos
