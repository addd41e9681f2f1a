/*
 * Works out which details a business had on a given day, and removes custom document titles that
 * mention tax. identity_on_date loads the history and hands it to identity_on, which lays the
 * entry in force that day over the present details and then passes the result through
 * mark_before_gst_registration. That last step has to follow the overlay, because the entry may
 * bring its own registration date. strip_tax_title_overrides works apart from this, on a settings
 * document it edits in place.
 */
#include "core/books/identity_on_date.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <nlohmann/json.hpp>

#include "core/books/legal_identity.hpp"
#include "core/json/row_read.hpp"

namespace pos {
namespace {

// The first ten bytes of a stored day or time, unless that would cut a character in two.
std::string_view identity_day_part(std::string_view text) {
  if (text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) == 0x80) return text;
  return text.substr(0, std::min<std::size_t>(10, text.size()));
}

// Code points of UTF-8 text; a broken byte reads as U+FFFD.
std::u32string identity_code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; 0 marks a byte that cannot start a character.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    // Each following byte adds six bits: C3 A9 gives 03, then 03 << 6 | 29 = E9, the letter é.
    for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Words of letters and digits of any script, in capitals; one of them TAX, GST or VAT.
bool holds_tax_word(std::string_view text) {
  // Created once and kept, so letters are classified the same way whatever locale the process runs
  // in. If it cannot be created, non-ASCII characters act as word breaks.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  std::u32string word;
  const auto is_tax = [&] { return word == U"TAX" || word == U"GST" || word == U"VAT"; };
  // Whole words are compared, so "Tax invoice" and "VAT/GST" match while "Taxable" does not.
  for (char32_t c : identity_code_points(text)) {
    const bool alnum = c < 0x80 ? std::isalnum(static_cast<int>(c)) != 0
                                : loc && iswalnum_l(static_cast<wint_t>(c), loc) != 0;
    if (!alnum) {
      if (is_tax()) return true;
      word.clear();
      continue;
    }
    if (c < 0x80) {
      word.push_back(c >= 'a' && c <= 'z' ? c - 32 : c);
    } else {
      word.push_back(loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c);
    }
  }
  // The last word has no separator after it, so it is tested here.
  return is_tax();
}

void strip_title_override_of(Json& holder) {
  if (!holder.is_object()) return;
  const auto it = holder.find("titleOverride");
  if (it != holder.end() && it->is_string() && holds_tax_word(it->get_ref<const std::string&>())) holder.erase(it);
}

}  // namespace

StoreResult<Json> identity_on_date(Connection& c, const Json& business, std::optional<std::string_view> date) {
  const auto id = json_str(business, "id");
  // Without an id there is no history to look up, and the business comes back as given.
  if (!id) return business;
  auto history = identity_history_of(c, *id);
  if (!history) return std::unexpected(history.error());
  return identity_on(business, *history, date);
}

Json identity_on(const Json& business, const std::vector<Json>& history, std::optional<std::string_view> date) {
  if (!date || date->empty()) return business;
  const std::string_view day = identity_day_part(*date);
  Json identity = business;
  // An entry holds for days before its "until", and the first match wins, so the earliest "until"
  // must come first. With entries until 2023-04-01 and 2024-04-01, 2023-06-15 takes the second,
  // and 2024-04-01 itself takes neither and keeps the present details.
  for (const Json& entry : history) {
    const auto until = json_str(entry, "until");
    if (!until || !(day < identity_day_part(*until))) continue;
    for (const auto& [key, value] : entry.items()) {
      if (key == "until" || key == "recorded_at") continue;
      identity[key] = value;
    }
    const auto gst = entry.find("gst_enabled");
    // Derived from the entry alone: when it has no boolean gst_enabled the answer is false, so
    // today's registration does not leak into the past.
    identity["gst_registered"] = gst != entry.end() && gst->is_boolean() && gst->get<bool>();
    break;
  }
  return mark_before_gst_registration(std::move(identity), day);
}

// The registration day itself counts as registered: with 2024-07-01 stored, 2024-06-30 gives true
// and 2024-07-01 false. An absent or shortened registration date gives false.
bool dated_before_gst_registration(const Json& identity, std::string_view date) {
  if (date.empty()) return false;
  const auto registered = json_str(identity, "gst_registered_on");
  if (!registered || registered->size() < 10) return false;
  return identity_day_part(date) < identity_day_part(*registered);
}

Json mark_before_gst_registration(Json identity, std::string_view date) {
  if (!dated_before_gst_registration(identity, date)) return identity;
  identity["gst_enabled"] = false;
  identity["gst_registered"] = false;
  identity["tin_number"] = nullptr;
  // This key is added only here, so readers must treat its absence as false.
  identity["before_gst_registration"] = true;
  return identity;
}

// Titles sit in shared.titleOverride and in byKind's entries under options.titleOverride. Parts of
// another shape are skipped, and titles without a tax word stay.
void strip_tax_title_overrides(Json& settings) {
  if (!settings.is_object()) return;
  if (auto shared = settings.find("shared"); shared != settings.end()) strip_title_override_of(*shared);
  const auto by_kind = settings.find("byKind");
  if (by_kind == settings.end() || !by_kind->is_object()) return;
  for (auto& [kind, entry] : by_kind->items()) {
    if (!entry.is_object()) continue;
    if (auto options = entry.find("options"); options != entry.end()) strip_title_override_of(*options);
  }
}

}  // namespace pos
