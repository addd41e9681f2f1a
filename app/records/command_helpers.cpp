/*
 * Gathers small helpers that keep no state between calls, apart from one cached locale. The JSON
 * reads go through `member`, which absorbs null pointers, non-objects and missing keys, so each
 * caller only has to check the type of the value. Both id makers draw on `uuid_v4` for their
 * random bytes, and the upper-casing helpers meet in `to_upper_unicode`.
 */
#include "app/records/command_helpers.hpp"

#include <locale.h>
#include <sys/random.h>
#include <wctype.h>

#include <algorithm>
#include <array>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/img/picture_paths.hpp"
#include "cloud/rest/rest_query.hpp"
#include "core/util/files.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

std::string or_default(const OptText& t, const char* fallback) { return t ? *t : std::string(fallback); }

// The result points into `object`, so it is good only while that value lives and the member is not
// removed.
const Json* member(const Json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// 16 random bytes shaped as a version-4 UUID.
std::array<unsigned char, 16> uuid_v4() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  // `getrandom` may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
  // for the rest until all 16 are filled. A negative result adds nothing to the count.
  while (got < b.size()) {
    const auto n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  // The high bits are fixed and the rest stays random: byte 6 turns from 0xAB into 0x4B (version
  // 4), byte 8 from 0xFF into 0xBF (the variant).
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return b;
}


// Made once and kept for the life of the program, so upper-casing does not depend on the process
// locale. It is null where the system lacks "C.UTF-8".
locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string default_account_code(const OptText& t) { return or_default(t, "5900"); }
std::string default_import_mode(const OptText& t) { return or_default(t, "sea"); }
std::string default_import_currency(const OptText& t) { return or_default(t, "MVR"); }
std::string default_amount_status(const OptText& t) { return or_default(t, "estimate"); }

OptText non_blank_text(const OptText& t) {
  if (!t || is_blank(*t)) return std::nullopt;
  return t;
}

OptText drop_walk_in(const OptText& t) {
  if (t && *t == "walk-in") return std::nullopt;
  return t;
}

OptText drop_custom_choice(const OptText& t) {
  if (!t || t->empty() || *t == "custom") return std::nullopt;
  return t;
}

bool bad_allocation_basis(const OptText& t) {
  if (!t) return false;
  for (const char* ok : {"cbm", "duty", "value", "weight", "quantity"}) {
    if (*t == ok) return false;
  }
  return true;
}

OptText allowed_function_path(std::string_view t) {
  // One plain name only: "retail-send-x/../../rest/v1/..." would reach past the functions.
  if (!valid_function_name(t)) return std::nullopt;
  // "retail-send-receipt" comes back as it is, "retail-report" gives none.
  if (t.starts_with("retail-send-") || t.starts_with("retail-verify-")) return std::string(t);
  return std::nullopt;
}

// Nothing stored is not a difference. A stored text that is not two bytes long always differs, so
// even "" against "" gives true; the comparison minds case.
bool country_differs(const OptText& stored, std::string_view country) {
  if (!stored) return false;
  return stored->size() != 2 || *stored != country;
}

std::string trim_trailing_slashes(std::string_view t) {
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  return std::string(t);
}

std::string trim_leading_slashes(std::string_view t) {
  while (!t.empty() && t.front() == '/') t.remove_prefix(1);
  return std::string(t);
}

std::string to_upper_unicode(std::string_view text) {
  // Must come first: the decoding below trusts the lead byte and reads up to three bytes after it
  // without a bounds check, which holds only for valid UTF-8.
  const std::string valid = utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  const auto* p = reinterpret_cast<const unsigned char*>(valid.data());
  for (std::size_t i = 0; i < valid.size();) {
    char32_t c;
    std::size_t len;
    // The lead byte gives the length. For 0xC3 0xA9 it is 2 and c = (3 << 6) | 0x29 = 0xE9, "é",
    // which is then written as 0xC9, "É".
    if (p[i] < 0x80) {
      c = p[i], len = 1;
    } else if (p[i] < 0xe0) {
      c = ((p[i] & 0x1f) << 6) | (p[i + 1] & 0x3f), len = 2;
    } else if (p[i] < 0xf0) {
      c = ((p[i] & 0x0f) << 12) | ((p[i + 1] & 0x3f) << 6) | (p[i + 2] & 0x3f), len = 3;
    } else {
      c = ((p[i] & 0x07) << 18) | ((p[i + 1] & 0x3f) << 12) | ((p[i + 2] & 0x3f) << 6) | (p[i + 3] & 0x3f), len = 4;
    }
    if (c < 0x80) {
      c = (c >= 'a' && c <= 'z') ? c - 32 : c;
    } else if (utf8_locale()) {
      // One character gives one character, so a letter whose capital needs two cannot grow.
      // Without the locale, characters beyond ASCII stay as they are.
      c = static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8_locale()));
    }
    append_utf8(out, c);
    i += len;
  }
  return out;
}

// Blank text becomes an empty text, not none.
OptText trim_upper_optional(const OptText& t) {
  if (!t) return std::nullopt;
  return to_upper_unicode(trim_ws(*t));
}

// "Food > Tea " gives "Tea", a text without ">" is taken whole, and "Food >" gives an empty text.
OptText last_category_segment(const OptText& t) {
  if (!t) return std::nullopt;
  const auto gt = t->rfind('>');
  const std::string_view last = gt == std::string::npos ? std::string_view(*t) : std::string_view(*t).substr(gt + 1);
  return std::string(trim_ws(last));
}

// Noon UTC falls on the same calendar day in zones from 12 hours behind to just under 12 ahead.
// The date itself is not checked.
OptText noon_utc_of_date(const OptText& date) {
  if (!date) return std::nullopt;
  return *date + "T12:00:00Z";
}

// Invalid bytes give none; they are not repaired as in `to_upper_unicode`.
OptText optional_utf8(const std::optional<std::string>& bytes) {
  if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

OptText clone_optional_text(const OptText& t) { return t; }

OptText json_email(const Json* object) {
  const Json* v = member(object, "email");
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

OptText json_country_upper(const Json* object) {
  const Json* v = member(object, "country");
  if (!v || !v->is_string()) return std::nullopt;
  return to_upper_unicode(v->get<std::string>());
}

// Only a real JSON boolean counts. The text "true" or the number 1 gives none, which callers can
// tell from false.
std::optional<bool> json_has_password(const Json* object) {
  const Json* v = member(object, "has_password");
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

const Json* json_name_member(const Json* object) { return member(object, "name"); }

const Json* find_by_id(const std::vector<Json>& rows, std::size_t& position, std::string_view id) {
  while (position < rows.size()) {
    // The position moves on before the test, so calling again with it finds the next row of the
    // same id. After a miss it stands at the end, and later calls find nothing until it is set
    // back.
    const Json& row = rows[position++];
    const Json* v = member(&row, "id");
    if (v && v->is_string() && v->get_ref<const std::string&>() == id) return &row;
  }
  return nullptr;
}

std::optional<Json> mark_scanned_unit(std::optional<Json> product, std::string_view code) {
  if (!product) return std::nullopt;
  const Json* units = member(&*product, "selling_units");
  if (!units || !units->is_array()) return product;
  for (const auto& unit : *units) {
    if (!unit.is_object()) continue;
    auto sku = unit.find("sku");
    if (sku == unit.end() || !sku->is_string() || sku->get_ref<const std::string&>() != code) continue;
    if (auto name = unit.find("name"); name != unit.end()) {
      // The name is copied out first, so the write does not rely on a reference into the product
      // it is changing.
      Json copy = *name;
      (*product)["scanned_unit"] = std::move(copy);
    }
    // The first unit with the code ends the search even when it has no name; the product then goes
    // back without "scanned_unit".
    break;
  }
  return product;
}

void international_first(std::vector<Json>& rows) {
  const auto international = [](const Json& row) {
    const Json* v = member(&row, "sourcing_type");
    return v && v->is_string() && v->get_ref<const std::string&>() == "international";
  };
  std::stable_partition(rows.begin(), rows.end(), international);
}

void newest_updated_first(std::vector<Json>& rows) {
  const auto stamp = [](const Json& row) -> const std::string* {
    const Json* v = member(&row, "updated_at");
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) {
    const auto* sa = stamp(a);
    const auto* sb = stamp(b);
    // Rows with a stamp come before rows without, and two without count as equal. That keeps the
    // ordering consistent, as the sort requires.
    if (!sa || !sb) return sa && !sb;
    // Stamps are compared as text, which is order of time only while they share one format and
    // zone.
    return *sa > *sb;
  });
}

std::expected<Json, CloudError> require_orderable_items(const Json* items) {
  if (!items || !items->is_array() || items->empty()) {
    return std::unexpected(
        CloudError::api("Nothing on it can be ordered from a supplier \u2014 every line is a service."));
  }
  return *items;
}

std::expected<double, CloudError> require_exchange_rate(std::optional<double> rate) {
  if (!rate) return std::unexpected(CloudError::api("Type the rate: what one of that currency is worth here."));
  return *rate;
}

std::expected<void, CloudError> browser_open_error(const std::expected<void, std::string>& opened) {
  if (!opened) return std::unexpected(CloudError::api("Could not open your web browser: " + opened.error()));
  return {};
}

std::expected<std::uint64_t, std::string> file_keep_error(const std::expected<std::uint64_t, std::error_code>& copied) {
  if (!copied) return std::unexpected("That file could not be kept: " + os_error_text(copied.error()));
  return *copied;
}

std::string new_access_key_id() {
  const auto b = uuid_v4();
  std::string hex;
  // Two digits for each byte, with a leading zero where needed (10 becomes "0A"), keep the id at a
  // fixed length.
  for (std::size_t i = 0; i < 8; ++i) hex += fmt::format("{:02X}", b[i]);
  return std::string(kAccessKeyPrefix) + hex;
}

std::string base36_id() {
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  const auto b = uuid_v4();
  std::string out = "biz_";
  // A byte of 200 gives 200 % 36 = 20, the digit "k".
  for (std::size_t i = 0; i < 8; ++i) out += kDigits[b[i] % 36];
  return out;
}

std::pair<std::string, std::string> attachment_storage_place(const Target& target, std::string_view business_id,
                                                             std::string_view object_id, std::string_view extension) {
  const bool payment = std::holds_alternative<Target::SalePayment>(target.kind) ||
                       std::holds_alternative<Target::InvoicePayment>(target.kind);
  if (!payment) return {"private", "expense-attachments"};
  // Only the payment path is built from the ids: business b1, target p1, object o1 and "pdf" give
  // "payment-receipts/b1/receipts/p1-o1.pdf".
  return {"r2", fmt::format("payment-receipts/{}/receipts/{}-{}.{}", business_id, target.id(), object_id, extension)};
}

}  // namespace pos
