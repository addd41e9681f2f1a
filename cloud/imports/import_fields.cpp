/*
 * Looks one key up in a JSON object and answers none on a missing key or a wrong type instead of
 * throwing. The mixed reader takes a real JSON number first and parses text only when there is
 * none.
 */
#include "cloud/imports/import_fields.hpp"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/util/float_text.hpp"
#include "core/util/text.hpp"

namespace pos {

std::optional<std::string> json_trimmed_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto trimmed = trim_ws(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<double> json_number(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<double> json_number_or_text(const Json& object, std::string_view key) {
  if (auto n = json_number(object, key)) return n;
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string text(trim_ws(it->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  // strtod also takes hexadecimal forms; a decimal reading is what the forms mean.
  if (text.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double value = locale_free_strtod(text.c_str(), &end);
  // The parse has to end exactly at the end of the trimmed text: "12.5" gives 12.5, while "12.5
  // kg" stops after the 5 and gives none.
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

}  // namespace pos
