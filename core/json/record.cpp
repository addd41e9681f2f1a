/*
 * Turns parsed JSON values into typed values and records, or into the failure text that says why
 * they were refused. The scalar readers check a value's kind and range, and the templates in the
 * header wrap them into field slots. RecordCore walks an object or array against those slots,
 * writing through an untyped pointer to the record the caller owns, and stops at the first
 * failure. The choice helpers return an index into the caller's list of names, which the caller
 * uses to pick the matching reader or value. Tables must be filled before reading; reading leaves
 * them unchanged.
 */
#include "core/json/record.hpp"

#include "core/json/number_text.hpp"
#include "core/util/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

// Characters a debug listing shows escaped rather than as themselves: controls, separators
// other than the plain space, invisible format characters, combining marks, private use and
// non-characters.
bool shown_escaped(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F)) {
    return true;
  }
  if (c == 0x205F || (c >= 0x2060 && c <= 0x206F) || c == 0x3000 || c == 0xFEFF) return true;
  if ((c >= 0x0600 && c <= 0x0605) || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x180E) return true;
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF)) return true;
  if ((c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F)) return true;
  if ((c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000 || (c >= 0xE0000 && c <= 0xE01EF)) return true;
  // The mask ignores the plane and the lowest bit, so it matches the last two code points of each
  // plane: 0x1FFFF & 0xFFFE is 0xFFFE, just as for 0xFFFE itself.
  if ((c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE) return true;
  return false;
}

// Decodes one UTF-8 character at `i`; a bad byte reads as U+FFFD and advances by one.
char32_t next_char(std::string_view s, std::size_t& i) {
  // Needs `i` to be inside the text. Each path moves `i` forward by at least one, which is what
  // ends the loop in `debug_quoted`.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // The number of continuation bytes the lead byte promises. A stray continuation byte, 0xC0, 0xC1
  // and 0xF5 upward cannot start a character and give -1.
  const int extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
  // The last byte needed is at `i + extra`, so reaching the size means the text ends
  // mid-character. The negative case is tested first, before the cast would turn -1 into a huge
  // offset.
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two or three
  // further bytes. For E2 82 AC the lead gives 0x2, then the loop makes 0x82 and 0x20AC.
  char32_t cp = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((cont & 0xC0) != 0x80) {
      // Steps over the lead byte alone, so the byte that broke the sequence is read again on its
      // own: C3 41 gives U+FFFD and then `A`.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cont & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}


// A text in double quotes with the escapes of a debug listing: \" \\ \n \r \t \0, and
// \u{1b} for other characters shown escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // No step in the loop header, because `next_char` advances `i` by the bytes it used.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_char(text, i);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (shown_escaped(c)) {
      char hex[16];
      const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(hex, r.ptr);
      out += '}';
    } else {
      append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

// The unsigned form is tested first because `is_number_integer` is true for it as well, and a
// value above 2^63 - 1 would not survive being fetched as signed. A float is an invalid type even
// when whole, such as 2.0; 300 read as "u8" is an invalid value.
std::expected<std::uint64_t, JsonError> read_unsigned(const Json& v, std::uint64_t max, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > max) return std::unexpected(invalid_value(v, name));
    return n;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast: -1 cast to unsigned is 2^64 - 1, which would pass when
    // `max` is the full 64-bit range.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::unexpected(invalid_value(v, name));
    return static_cast<std::uint64_t>(n);
  }
  return std::unexpected(invalid_type(v, name));
}

// `max` must not be negative, since it is cast to unsigned below, and `min` must not be above
// zero, since the unsigned branch does not look at it. An input of 2^63 arrives as unsigned and is
// refused there, before a cast could make it negative.
std::expected<std::int64_t, JsonError> read_signed(const Json& v, std::int64_t min, std::int64_t max,
                                                   std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(v, name));
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < min || n > max) return std::unexpected(invalid_value(v, name));
    return n;
  }
  return std::unexpected(invalid_type(v, name));
}

// The range was checked by the reader; only the type changes.
template <class To, class From>
std::expected<To, JsonError> narrowed(std::expected<From, JsonError> r) {
  // The cast keeps the value only while the limits given to the reader are those of `To`; change
  // the two together.
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<To>(*r);
}

// Gives "1 element" but "0 elements" and "3 elements". The prefix carries its own trailing space,
// and is empty when the count opens the text.
std::string element_count_text(std::string_view prefix, std::size_t n) {
  return std::string(prefix) + std::to_string(n) + (n == 1 ? " element" : " elements");
}

}  // namespace

// --- failure texts ---

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + full_decimal_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(*value.get_ptr<const std::string*>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
  }
  // Reached only if the type is none of the enumerators above; the switch has no default.
  return "null";
}

JsonError invalid_type(const Json& found, std::string_view expected) {
  return {"invalid type: " + describe_found(found) + ", expected " + std::string(expected)};
}

// For a value of an acceptable kind that is out of range or has the wrong shape, such as 300 for
// "u8" or an object with two keys for a named choice; `invalid_type` covers the wrong kind.
JsonError invalid_value(const Json& found, std::string_view expected) {
  return {"invalid value: " + describe_found(found) + ", expected " + std::string(expected)};
}

JsonError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

JsonError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

JsonError invalid_length(std::size_t length, std::string_view expected) {
  return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

JsonError unknown_variant(std::string_view found, std::span<const std::string> expected) {
  std::string text = "unknown variant `" + std::string(found) + "`, expected ";
  // With nothing to list, the opening built above is replaced whole, since its ", expected " would
  // have no ending.
  if (expected.empty()) {
    text = "unknown variant `" + std::string(found) + "`, there are no variants";
  } else if (expected.size() == 1) {
    text += "`" + expected[0] + "`";
  } else if (expected.size() == 2) {
    text += "`" + expected[0] + "` or `" + expected[1] + "`";
  } else {
    text += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) text += ", ";
      text += "`" + expected[i] + "`";
    }
  }
  return {std::move(text)};
}

// --- value readers ---

std::expected<std::string, JsonError> read_string(const Json& v, const ReadContext&) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  // `get_ptr` gives a null pointer for a value of another type, so the dereference relies on the
  // check above it.
  return *v.get_ptr<const std::string*>();
}

std::expected<bool, JsonError> read_bool(const Json& v, const ReadContext&) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Integers are accepted too and converted, so 3 reads as 3.0; beyond 2^53 an integer may be
// rounded to the nearest double.
std::expected<double, JsonError> read_f64(const Json& v, const ReadContext&) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

std::expected<float, JsonError> read_f32(const Json& v, const ReadContext&) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  const double d = v.get<double>();
  const auto f = static_cast<float>(d);
  // Only an overflow caused by the narrowing is refused: 1e39 is finite as a double but infinite
  // as a float. Lost precision is accepted.
  if (std::isinf(f) && !std::isinf(d)) return std::unexpected(invalid_value(v, "f32"));
  return f;
}

std::expected<std::uint8_t, JsonError> read_u8(const Json& v, const ReadContext&) {
  return narrowed<std::uint8_t>(read_unsigned(v, std::numeric_limits<std::uint8_t>::max(), "u8"));
}

std::expected<std::uint16_t, JsonError> read_u16(const Json& v, const ReadContext&) {
  return narrowed<std::uint16_t>(read_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16"));
}

std::expected<std::uint32_t, JsonError> read_u32(const Json& v, const ReadContext&) {
  return narrowed<std::uint32_t>(read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::expected<std::uint64_t, JsonError> read_u64(const Json& v, const ReadContext&) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

std::expected<std::uint64_t, JsonError> read_usize(const Json& v, const ReadContext&) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
}

// The limit and the number written in the text are the same figure, 2^63 - 1, and have to be
// changed together.
std::expected<std::uint64_t, JsonError> read_row_count(const Json& v, const ReadContext&) {
  return read_unsigned(v, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                       "a count up to 9223372036854775807");
}

std::expected<std::int32_t, JsonError> read_i32(const Json& v, const ReadContext&) {
  return narrowed<std::int32_t>(
      read_signed(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32"));
}

std::expected<std::int64_t, JsonError> read_i64(const Json& v, const ReadContext&) {
  return read_signed(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

// Returns a deep copy, so the result does not depend on the lifetime of `v`, at a cost that grows
// with its size.
std::expected<Json, JsonError> read_any(const Json& v, const ReadContext&) { return v; }

std::expected<std::monostate, JsonError> read_unit(const Json& v, const ReadContext&) {
  if (!v.is_null()) return std::unexpected(invalid_type(v, "unit"));
  return std::monostate{};
}

std::expected<std::string, JsonError> read_field_identifier(const Json& v, const ReadContext&) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, kFieldIdentifier));
  return *v.get_ptr<const std::string*>();
}

namespace json_detail {

// The templates in the header ask about a value's form through these functions, so they need not
// call methods of Json themselves.
bool is_null(const Json& value) { return value.is_null(); }
bool is_object(const Json& value) { return value.is_object(); }
bool is_array(const Json& value) { return value.is_array(); }

// No error means every element was accepted, which includes the empty array. Elements before a
// failing one have already been handed to `each`, so the list readers drop their partly filled
// vector when an error comes back.
std::optional<JsonError> for_each_element(const Json& value,
                                          const std::function<std::optional<JsonError>(const Json&)>& each) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  for (const auto& item : value) {
    if (auto failed = each(item)) return failed;
  }
  return std::nullopt;
}

// --- records ---

std::string RecordCore::expected_with_length() const { return element_count_text(expected_ + " with ", fields.size()); }

// `out` must point to the record type whose member pointers the slots hold; nothing here can check
// it. After a failure the fields already read stay written, so the caller has to discard the
// record, as `RecordReader::read` does.
std::optional<JsonError> RecordCore::read(void* out, const Json& value, const ReadContext& ctx) const {
  if (value.is_object()) return read_object(out, value, ctx);
  if (value.is_array()) return read_elements(out, value, 0, false, ctx);
  return invalid_type(value, expected_);
}

void RecordCore::add_field(FieldSlot slot) {
  // The index the field will have once it is appended at the end of this method.
  const std::size_t index = fields.size();
  const auto at = std::lower_bound(by_key.begin(), by_key.end(), slot.key,
                                   [](const auto& entry, const std::string& k) { return entry.first < k; });
  // Inserting at the lower bound keeps `by_key` sorted, which `read_object` depends on. The key is
  // copied here, before the slot is moved away on the next line.
  by_key.insert(at, {slot.key, index});
  fields.push_back(std::move(slot));
}

// Needs a field to have been added already. The alias is entered under the same index as the main
// key, so meeting both in one object counts as meeting one field twice.
void RecordCore::add_alias(std::string_view key) {
  fields.back().alias = std::string(key);
  const auto at = std::lower_bound(by_key.begin(), by_key.end(), key,
                                   [](const auto& entry, std::string_view k) { return entry.first < k; });
  by_key.insert(at, {std::string(key), fields.size() - 1});
}

namespace {
// The byte order of two keys, as std::string::compare gives it.
int record_key_order(const std::string& a, const std::string& b) {
  // Both strings must be non-empty before `front` is called. The bytes are compared as unsigned
  // because a signed `char` would put bytes from 0x80 up before ASCII, against the order of the
  // object's keys.
  if (!a.empty() && !b.empty() && a.front() != b.front()) {
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front()) ? -1 : 1;
  }
  return a.compare(b);
}
}  // namespace

std::optional<JsonError> RecordCore::read_object(void* out, const Json& object, const ReadContext& ctx) const {
  // Which fields were met: bits of one word for the usual record, a list for a wide one.
  std::uint64_t seen_bits = 0;
  // Takes storage only for tables of more than 64 fields. It is then sized for all of them, so a
  // field from 64 on is found under its own index without an offset.
  std::vector<bool> seen_wide(fields.size() > 64 ? fields.size() : 0, false);
  // The bound on `i` also guards the shift, since shifting a 64-bit word by 64 or more is
  // undefined.
  const auto seen = [&](std::size_t i) { return i < 64 ? (seen_bits >> i & 1) != 0 : static_cast<bool>(seen_wide[i]); };
  const auto mark = [&](std::size_t i) {
    if (i < 64) seen_bits |= std::uint64_t{1} << i;
    else seen_wide[i] = true;
  };
  // Settled once for the object, so that one without repeats skips the lookup for each key.
  const bool refuse_repeats = !keep_last && ctx.repeated && !ctx.repeated->in(object).empty();
  // std::map keeps the keys in byte order, the order the failures are reported in, and the
  // order of `by_key`: the two are walked side by side.
  auto next = by_key.begin();
  // Take a table of `productId`, `copies`, `unitId` and an object with `copies`, `note`,
  // `productId`. `copies` matches index 1; for `note` the walk moves on to `productId`, which
  // sorts after it, so `note` is skipped; `productId` then matches index 0. `unitId` stays unseen
  // and is left to the loop at the end.
  for (const auto& [key, value] : *object.get_ptr<const Json::object_t*>()) {
    // One three-way comparison a step, settled by the first bytes where they differ (most keys of
    // a record do): every object of every record read walks here.
    int order = 1;
    while (next != by_key.end() && (order = record_key_order(next->first, key)) < 0) ++next;
    if (next == by_key.end()) break;  // every key left sorts after the record's last one
    // The table's key sorts after this one, so no field has this name. `next` stays where it is,
    // as a later key of the object may still match it.
    if (order != 0) continue;
    const std::size_t index = next->second;
    const FieldSlot& field = fields[index];
    // The map holds each key once, so a second hit on the same field means its key and its alias
    // are both present. `keep_last` is not consulted here.
    if (seen(index)) return duplicate_field(field.key);
    // The object holds just one value for a key repeated in the text, so the repeat is known only
    // from the context. It is tested before the value is read, so it is reported ahead of a bad
    // value.
    if (refuse_repeats && ctx.repeated->contains(object, key)) return duplicate_field(field.key);
    if (auto failed = field.read(out, value, ctx)) return failed;
    mark(index);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // With a whole default the record already held its default values before reading began, so an
    // unseen field needs nothing done.
    if (seen(i) || defaulted_whole) continue;
    if (!fields[i].fill_default) return missing_field(fields[i].key);
    fields[i].fill_default(out);
  }
  return std::nullopt;
}

std::optional<JsonError> RecordCore::read_elements(void* out, const Json& array, std::size_t first, bool in_sequence,
                                                   const ReadContext& ctx) const {
  // The elements left for fields after skipping `first`. The comparison keeps the unsigned
  // subtraction from wrapping when the array is shorter than `first`.
  const std::size_t given = array.size() > first ? array.size() - first : 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldSlot& field = fields[i];
    if (i < given) {
      if (auto failed = field.read(out, array[first + i], ctx)) return failed;
    } else if (defaulted_whole) {
      break;  // the rest keep the record's default
    } else if (field.fill_default && field.default_in_array) {
      field.fill_default(out);
    } else {
      // Reports the position of the field that could not be filled. That is more than the number
      // of elements given when defaulted fields before it were filled: one element, then a
      // defaulted field, then a required one reports 2.
      return invalid_length(i, expected_with_length());
    }
  }
  // Checked after the fields are read, so a bad element is reported before the excess length. A
  // tagged array of a kind and three values for a two-field record gives "invalid length 3,
  // expected 2 elements in sequence", the kind not being counted.
  if (given > fields.size()) {
    return invalid_length(given, in_sequence ? element_count_text("", fields.size()) + " in sequence"
                                             : std::string("fewer elements in array"));
  }
  return std::nullopt;
}

// --- tagged choices ---

std::expected<std::size_t, JsonError> choose_kind(const Json& value, std::string_view tag_key,
                                                  std::span<const std::string> kinds, std::string_view expected,
                                                  bool keep_last, const ReadContext& ctx) {
  // Points into `value`, so the tag is examined without copying it.
  const Json* tag = nullptr;
  if (value.is_object()) {
    const auto& members = *value.get_ptr<const Json::object_t*>();
    const auto it = members.find(tag_key);
    if (it == members.end()) return std::unexpected(missing_field(tag_key));
    // The tag's repeat is checked here because the chosen kind's record ignores keys its own table
    // does not name.
    if (!keep_last && ctx.repeated && ctx.repeated->contains(value, tag_key)) {
      return std::unexpected(duplicate_field(tag_key));
    }
    tag = &it->second;
  } else if (value.is_array()) {
    // `front` needs at least one element, so an empty array is reported as lacking its tag.
    if (value.empty()) return std::unexpected(missing_field(tag_key));
    tag = &value.front();
  } else {
    return std::unexpected(invalid_type(value, expected));
  }
  if (!tag->is_string()) return std::unexpected(invalid_type(*tag, kVariantIdentifier));
  const auto& name = *tag->get_ptr<const std::string*>();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // The index also selects the reader in `TaggedReader`, whose `kind` appends to its tags and
    // readers together. Of equal names the first wins.
    if (kinds[i] == name) return i;
  }
  return std::unexpected(unknown_variant(name, kinds));
}

// --- named choices ---

std::expected<std::size_t, JsonError> spelling_with_content(std::string_view name, const Json* content,
                                                            std::span<const std::string> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != name) continue;
    // The name is matched before the content is looked at, so an unknown name is reported as such
    // whatever value came with it.
    if (content && !content->is_null()) return std::unexpected(invalid_type(*content, "unit"));
    return i;
  }
  return std::unexpected(unknown_variant(name, names));
}

std::expected<std::size_t, JsonError> choose_spelling(const Json& value, std::span<const std::string> names) {
  if (value.is_string()) return spelling_with_content(*value.get_ptr<const std::string*>(), nullptr, names);
  if (value.is_object()) {
    // Must come before `begin` is dereferenced below, which an empty object would not allow.
    if (value.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
    const auto& [name, content] = *value.get_ptr<const Json::object_t*>()->begin();
    return spelling_with_content(name, &content, names);
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

// --- command arguments ---

const Json* argument_value(const Json& payload, std::string_view key) {
  // The pointer returned below refers into `payload` and is good only while that lives unchanged.
  // A null pointer means the key is absent; a key given as JSON null yields a pointer to that
  // null, which lets the callers tell the two apart.
  if (!payload.is_object()) return nullptr;
  const auto& members = *payload.get_ptr<const Json::object_t*>();
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// The reason is wrapped like any other refusal: for key `copies` of command `print` the text is
// "invalid args `copies` for command `print`: command print missing required key copies".
JsonError missing_argument(std::string_view command, std::string_view key) {
  return argument_error(command, key,
                        "command " + std::string(command) + " missing required key " + std::string(key));
}

}  // namespace json_detail

JsonError argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  return {"invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason)};
}

}  // namespace pos
