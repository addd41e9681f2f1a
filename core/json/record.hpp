#pragma once
// Strict readers for records that come from the front end (command arguments) or from stored
// text (settings, printer targets). Their failure texts are fixed: the front end and old stored
// records know them word for word ("missing field `copies`", "invalid type: null, expected
// a boolean", "invalid length 1, expected struct LabelRequest with 3 elements").
//
// Keys given twice. A record refuses a repeated field key by default: both a field's key and
// its alias present, or (when the value came from parse_json_doc and its RepeatedKeys are
// passed in the ReadContext) the same key twice in the text, fail with "duplicate field `x`"
// naming the field's first key. A record documented to keep the last value says so in its
// table (`keep_last_repeat()`); the alias clash is refused even then. An object key repeated
// in the text that no field names is ignored, like any unknown key.
//
// A record's table, one line per field:
//
//   const RecordReader<LabelRequest>& LabelRequest::json_reader() {
//     static const auto reader = RecordReader<LabelRequest>("LabelRequest")
//         .required("productId", &LabelRequest::product_id)
//         .required("copies", &LabelRequest::copies)
//         .optional("unitId", &LabelRequest::unit_id);
//     return reader;
//   }
//
// Object form: keys are visited in ascending byte order; a key naming a field is read at once
// (so of several bad fields the first key in byte order is reported), other keys are skipped
// whatever they hold; afterwards absent fields take their default or fail, in field order.
// Array form: elements fill the fields in table order; a short array leaves defaults to the
// fields after it, a long one is refused.
//
// Beside records: named choices (`EnumReader`, a text or a single-key object), choices told
// apart by their form alone (`UntaggedReader`), and choices told by a "kind" key
// (`TaggedReader`). Records can also be defaulted as a whole (`defaulted_as_whole`).
//
// Failures carry the bare reason, without a text position: the readers work on values, so a
// caller that read the value from stored text adds its own context if it wants one.
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

// What a reader may know beyond the value itself.
struct ReadContext {
  const RepeatedKeys* repeated = nullptr;  // keys the text gave twice; null: nothing known
};

// --- failure texts ---

// The found-value part of a type or value failure: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"abc\"", "sequence", "map".
std::string describe_found(const Json& value);

JsonError invalid_type(const Json& found, std::string_view expected);   // "invalid type: {found}, expected {expected}"
JsonError invalid_value(const Json& found, std::string_view expected);  // "invalid value: {found}, expected {expected}"
JsonError missing_field(std::string_view key);                          // "missing field `key`"
JsonError duplicate_field(std::string_view key);                        // "duplicate field `key`"
JsonError invalid_length(std::size_t length, std::string_view expected);  // "invalid length {n}, expected {expected}"
// "unknown variant `x`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
JsonError unknown_variant(std::string_view found, std::span<const std::string> expected);

// --- value readers ---

template <class V>
using ValueReader = std::function<std::expected<V, JsonError>(const Json&, const ReadContext&)>;

// No value is converted into another: text only from a JSON string, counts only from JSON
// integers without fraction or exponent ("invalid value" when outside the range).
std::expected<std::string, JsonError> read_string(const Json& value, const ReadContext& ctx = {});  // "a string"
std::expected<bool, JsonError> read_bool(const Json& value, const ReadContext& ctx = {});           // "a boolean"
std::expected<double, JsonError> read_f64(const Json& value, const ReadContext& ctx = {});          // any number; "f64"
// Any number that stays finite as a 32-bit float; a larger one is refused as an invalid value,
// so a stored record never holds an infinity it could not write back. "f32"
std::expected<float, JsonError> read_f32(const Json& value, const ReadContext& ctx = {});
std::expected<std::uint8_t, JsonError> read_u8(const Json& value, const ReadContext& ctx = {});    // "u8"
std::expected<std::uint16_t, JsonError> read_u16(const Json& value, const ReadContext& ctx = {});  // "u16"
std::expected<std::uint32_t, JsonError> read_u32(const Json& value, const ReadContext& ctx = {});  // "u32"
std::expected<std::uint64_t, JsonError> read_u64(const Json& value, const ReadContext& ctx = {});  // "u64"
// A 64-bit count of things (list sizes, limits, indexes); as read_u64 but worded "usize".
std::expected<std::uint64_t, JsonError> read_usize(const Json& value, const ReadContext& ctx = {});
// A count of rows the store reads as a LIMIT or OFFSET: 0 to 2^63 - 1, the range of its integers,
// worded "a count up to 9223372036854775807".
std::expected<std::uint64_t, JsonError> read_row_count(const Json& value, const ReadContext& ctx = {});
std::expected<std::int32_t, JsonError> read_i32(const Json& value, const ReadContext& ctx = {});  // "i32"
std::expected<std::int64_t, JsonError> read_i64(const Json& value, const ReadContext& ctx = {});  // "i64"
// Any JSON value, null included, as it came.
std::expected<Json, JsonError> read_any(const Json& value, const ReadContext& ctx = {});
// Null only, the content of a choice's spelling that carries nothing: "unit".
std::expected<std::monostate, JsonError> read_unit(const Json& value, const ReadContext& ctx = {});

// What the reader of an object key and the reader of a choice's tag are called in failure texts.
inline constexpr std::string_view kFieldIdentifier = "field identifier";
inline constexpr std::string_view kVariantIdentifier = "variant identifier";
// A field name given as a JSON value (a key arriving as data rather than as an object key): the
// text of a JSON string; anything else "invalid type: ..., expected field identifier".
std::expected<std::string, JsonError> read_field_identifier(const Json& value, const ReadContext& ctx = {});

template <class T>
class RecordReader;

// A record type offers its table through `static const RecordReader<T>& json_reader()`.
template <class T>
concept JsonRecord = requires {
  { T::json_reader() } -> std::same_as<const RecordReader<T>&>;
};

namespace json_detail {
bool is_null(const Json& value);
bool is_object(const Json& value);
// Calls `each` for every element of a JSON array; anything else fails with "a sequence".
std::optional<JsonError> for_each_element(const Json& value,
                                          const std::function<std::optional<JsonError>(const Json&)>& each);
}  // namespace json_detail

// The reader a value type gets when a table names none.
template <class V>
struct JsonRead;

#define POS_JSON_READ(type, fn)                                                                \
  template <>                                                                                  \
  struct JsonRead<type> {                                                                      \
    static std::expected<type, JsonError> read(const Json& v, const ReadContext& c) { return fn(v, c); } \
  };
POS_JSON_READ(std::string, read_string)
POS_JSON_READ(bool, read_bool)
POS_JSON_READ(double, read_f64)
POS_JSON_READ(float, read_f32)
POS_JSON_READ(std::uint8_t, read_u8)
POS_JSON_READ(std::uint16_t, read_u16)
POS_JSON_READ(std::uint32_t, read_u32)
POS_JSON_READ(std::uint64_t, read_u64)
POS_JSON_READ(std::int32_t, read_i32)
POS_JSON_READ(std::int64_t, read_i64)
POS_JSON_READ(Json, read_any)
#undef POS_JSON_READ

// Null gives none; anything else is read as V.
template <class V>
ValueReader<std::optional<V>> or_null(ValueReader<V> read) {
  return [read = std::move(read)](const Json& v, const ReadContext& c) -> std::expected<std::optional<V>, JsonError> {
    if (json_detail::is_null(v)) return std::optional<V>{};
    auto r = read(v, c);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<V>(std::move(*r));
  };
}

// A JSON array read element by element; the first bad element fails the list.
template <class V>
ValueReader<std::vector<V>> list_of(ValueReader<V> read) {
  return [read = std::move(read)](const Json& v, const ReadContext& c) -> std::expected<std::vector<V>, JsonError> {
    std::vector<V> out;
    auto failed = json_detail::for_each_element(v, [&](const Json& item) -> std::optional<JsonError> {
      auto r = read(item, c);
      if (!r) return std::move(r.error());
      out.push_back(std::move(*r));
      return std::nullopt;
    });
    if (failed) return std::unexpected(std::move(*failed));
    return out;
  };
}

// Only the object form of a record: an array or any other JSON type is refused with the
// record's expected text, for records whose readers never take a positional form.
// `reader` must outlive the returned function (tables are function-local statics).
template <class T>
ValueReader<T> object_form_only(const RecordReader<T>& reader) {
  return [&reader](const Json& v, const ReadContext& c) -> std::expected<T, JsonError> {
    if (!json_detail::is_object(v)) return std::unexpected(invalid_type(v, reader.expected()));
    return reader.read(v, c);
  };
}

template <class V>
struct JsonRead<std::optional<V>> {
  static std::expected<std::optional<V>, JsonError> read(const Json& v, const ReadContext& c) {
    if (json_detail::is_null(v)) return std::optional<V>{};
    auto r = JsonRead<V>::read(v, c);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<V>(std::move(*r));
  }
};

template <class V>
struct JsonRead<std::vector<V>> {
  static std::expected<std::vector<V>, JsonError> read(const Json& v, const ReadContext& c) {
    std::vector<V> out;
    auto failed = json_detail::for_each_element(v, [&](const Json& item) -> std::optional<JsonError> {
      auto r = JsonRead<V>::read(item, c);
      if (!r) return std::move(r.error());
      out.push_back(std::move(*r));
      return std::nullopt;
    });
    if (failed) return std::unexpected(std::move(*failed));
    return out;
  }
};

template <JsonRecord T>
struct JsonRead<T> {
  static std::expected<T, JsonError> read(const Json& v, const ReadContext& c) { return T::json_reader().read(v, c); }
};

// --- records ---

namespace json_detail {

struct FieldSlot {
  std::string key;
  std::string alias;  // empty: none
  // Reads one value into the record at `out`, null handling included.
  std::function<std::optional<JsonError>(void* out, const Json& value, const ReadContext&)> read;
  // Gives an absent field its value; empty for a required field.
  std::function<void(void* out)> fill_default;
  bool default_in_array = true;  // a short array may leave this field off (when it has a default)
};

// The table walk shared by every record type.
class RecordCore {
 public:
  explicit RecordCore(std::string expected) : expected_(std::move(expected)) {}

  std::vector<FieldSlot> fields;
  // Every key and alias with its field's index, in byte order: an object's keys come in that
  // order too, so one walk through both finds each member's field.
  std::vector<std::pair<std::string, std::size_t>> by_key;
  bool keep_last = false;
  // Defaulted as a whole: a field the input leaves out keeps the record's default value, in the
  // object form and at the end of a short array alike, so nothing is ever missing.
  bool defaulted_whole = false;

  const std::string& expected() const { return expected_; }
  std::string expected_with_length() const;  // "struct Name with N elements"

  void add_field(FieldSlot slot);
  // A second key for the field added last.
  void add_alias(std::string_view key);

  std::optional<JsonError> read(void* out, const Json& value, const ReadContext& ctx) const;
  std::optional<JsonError> read_object(void* out, const Json& object, const ReadContext& ctx) const;
  // The array form from element `first` on. `in_sequence` words an over-long array as the
  // element count ("2 elements in sequence"), as a tagged choice's array form does.
  std::optional<JsonError> read_elements(void* out, const Json& array, std::size_t first, bool in_sequence,
                                         const ReadContext& ctx) const;

 private:
  std::string expected_;
};

}  // namespace json_detail

template <class T>
class RecordReader {
 public:
  // A plain record: "struct Name", "struct Name with N elements".
  explicit RecordReader(std::string_view name) : core_("struct " + std::string(name)) {}
  // One kind of a tagged choice: "struct variant Enum::Kind with N elements".
  static RecordReader struct_variant(std::string_view qualified_name) {
    RecordReader r{""};
    r.core_ = json_detail::RecordCore("struct variant " + std::string(qualified_name));
    return r;
  }

  // Must be present; null is read like any other value (refused unless V takes null).
  template <class V>
  RecordReader& required(std::string_view key, V T::*member,
                         std::type_identity_t<ValueReader<V>> read = &JsonRead<V>::read) {
    return add(key, member, std::move(read), {});
  }

  // Absent or null gives none.
  template <class V>
  RecordReader& optional(std::string_view key, std::optional<V> T::*member,
                         std::type_identity_t<ValueReader<V>> read = &JsonRead<V>::read) {
    return add(key, member, or_null<V>(std::move(read)), [member](T& out) { (out.*member).reset(); });
  }

  // Absent gives `fallback`; null is refused unless V itself takes null.
  template <class V>
  RecordReader& with_default(std::string_view key, V T::*member, std::type_identity_t<V> fallback,
                             std::type_identity_t<ValueReader<V>> read = &JsonRead<V>::read) {
    return add(key, member, std::move(read),
               [member, fallback = std::move(fallback)](T& out) { out.*member = fallback; });
  }

  // A second key for the field declared last.
  RecordReader& alias(std::string_view key) {
    core_.add_alias(key);
    return *this;
  }
  // The field declared last may not be left off a short array, default or not.
  RecordReader& required_in_array() {
    core_.fields.back().default_in_array = false;
    return *this;
  }
  // A key repeated in the text keeps its last value instead of being refused.
  RecordReader& keep_last_repeat() {
    core_.keep_last = true;
    return *this;
  }
  // The record has one default value, `fallback`, and every field the input leaves out takes its
  // value from it; no field is required, and any prefix of the array form reads, the empty array
  // included. Declare the fields with `required` (their defaults come from `fallback`).
  RecordReader& defaulted_as_whole(T fallback = T{}) {
    core_.defaulted_whole = true;
    whole_default_ = std::make_shared<const T>(std::move(fallback));
    return *this;
  }

  std::expected<T, JsonError> read(const Json& value, const ReadContext& ctx = {}) const {
    T out = start();
    if (auto failed = core_.read(&out, value, ctx)) return std::unexpected(std::move(*failed));
    return out;
  }
  std::expected<T, JsonError> read(const Json& value, const RepeatedKeys& repeated) const {
    return read(value, ReadContext{&repeated});
  }

  const std::string& expected() const { return core_.expected(); }

 private:
  template <class>
  friend class TaggedReader;

  // The value reading starts from: the whole default, or T's own.
  T start() const { return whole_default_ ? *whole_default_ : T{}; }

  template <class V>
  RecordReader& add(std::string_view key, V T::*member, ValueReader<V> read, std::function<void(T&)> fill) {
    json_detail::FieldSlot slot;
    slot.key = std::string(key);
    slot.read = [member, read = std::move(read)](void* out, const Json& v, const ReadContext& c) -> std::optional<JsonError> {
      auto r = read(v, c);
      if (!r) return std::move(r.error());
      static_cast<T*>(out)->*member = std::move(*r);
      return std::nullopt;
    };
    if (fill) slot.fill_default = [fill = std::move(fill)](void* out) { fill(*static_cast<T*>(out)); };
    core_.add_field(std::move(slot));
    return *this;
  }

  json_detail::RecordCore core_;
  std::shared_ptr<const T> whole_default_;
};

// --- tagged choices ---

namespace json_detail {
// Finds the chosen kind of a tagged value: its index in `kinds`, or the failure.
std::expected<std::size_t, JsonError> choose_kind(const Json& value, std::string_view tag_key,
                                                  std::span<const std::string> kinds, std::string_view expected,
                                                  bool keep_last, const ReadContext& ctx);
bool is_array(const Json& value);
}  // namespace json_detail

// A record whose "kind" key names which of several records it is, e.g.
//   TaggedReader<Target>("Target")
//       .kind("expense", RecordReader<Expense>::struct_variant("Target::Expense").required("id", &Expense::id))
//       .kind("bill", ...);
// T must be constructible from each kind's record (a std::variant of them, say). The object
// form's other keys go to the kind's record; the array form takes the kind first, then that
// record's fields in order. Failures: "missing field `kind`", "invalid type: ..., expected
// variant identifier", "unknown variant `x`, expected one of ...", "invalid type: ..., expected
// internally tagged enum Name", and whatever the kind's record reports.
template <class T>
class TaggedReader {
 public:
  explicit TaggedReader(std::string_view enum_name, std::string_view tag_key = "kind")
      : expected_("internally tagged enum " + std::string(enum_name)), tag_key_(tag_key) {}

  template <class K>
  TaggedReader& kind(std::string_view tag, RecordReader<K> reader) {
    tags_.emplace_back(tag);
    readers_.push_back([reader = std::move(reader)](const Json& v, bool array, const ReadContext& c)
                           -> std::expected<T, JsonError> {
      K out = reader.start();
      auto failed = array ? reader.core_.read_elements(&out, v, 1, true, c) : reader.core_.read_object(&out, v, c);
      if (failed) return std::unexpected(std::move(*failed));
      return T(std::move(out));
    });
    return *this;
  }

  // A repeated tag key in the text keeps its last value instead of being refused.
  TaggedReader& keep_last_repeat() {
    keep_last_ = true;
    return *this;
  }

  std::expected<T, JsonError> read(const Json& value, const ReadContext& ctx = {}) const {
    auto chosen = json_detail::choose_kind(value, tag_key_, tags_, expected_, keep_last_, ctx);
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    return readers_[*chosen](value, json_detail::is_array(value), ctx);
  }

  // For a field holding the choice: `.required("target", &Printer::target, targets.as_value_reader())`.
  // The TaggedReader must outlive the table (a function-local static, as tables are).
  ValueReader<T> as_value_reader() const {
    return [this](const Json& v, const ReadContext& c) { return read(v, c); };
  }

 private:
  std::string expected_;
  std::string tag_key_;
  bool keep_last_ = false;
  std::vector<std::string> tags_;
  std::vector<std::function<std::expected<T, JsonError>(const Json&, bool, const ReadContext&)>> readers_;
};

// --- named choices ---

namespace json_detail {
// The spelling a named choice was given as: its index in `names`, or the failure. A text must
// equal a spelling; an object must hold exactly one key, a spelling, whose value is null.
std::expected<std::size_t, JsonError> choose_spelling(const Json& value, std::span<const std::string> names);
// The second step alone: `name` with the value that came under it (null pointer: a bare text).
std::expected<std::size_t, JsonError> spelling_with_content(std::string_view name, const Json* content,
                                                            std::span<const std::string> names);
}  // namespace json_detail

// A value that is one of a fixed set of spellings, none carrying anything:
//   static const EnumReader<Phase> phases({{"single", Phase::single}, {"three", Phase::three}});
// Accepts the text "three" or the object {"three": null}. Failures: "unknown variant `x`,
// expected `single` or `three`" (a text or single key that is no spelling), "invalid value: map,
// expected map with a single key" (an object with no key or several), "invalid type: {found},
// expected unit" (a spelling whose value is not null), "invalid type: {found}, expected string
// or map" (null and every other kind). Spellings are matched byte for byte, in declared order
// for the failure's list; each is written back as its text.
template <class E>
class EnumReader {
 public:
  EnumReader(std::initializer_list<std::pair<std::string_view, E>> spellings) {
    for (const auto& [name, value] : spellings) {
      names_.emplace_back(name);
      values_.push_back(value);
    }
  }

  std::expected<E, JsonError> read(const Json& value, const ReadContext& = {}) const {
    auto i = json_detail::choose_spelling(value, names_);
    if (!i) return std::unexpected(std::move(i.error()));
    return values_[*i];
  }
  // For readers that took the spelling apart themselves: `content` is the value under the single
  // key, or null pointer when the choice came as a bare text.
  std::expected<E, JsonError> read_variant(std::string_view name, const Json* content) const {
    auto i = json_detail::spelling_with_content(name, content, names_);
    if (!i) return std::unexpected(std::move(i.error()));
    return values_[*i];
  }
  // The text a value is written as.
  const std::string& spelling(E value) const {
    for (std::size_t i = 0; i < values_.size(); ++i) {
      if (values_[i] == value) return names_[i];
    }
    return names_.front();  // unreachable for a value of E the table lists
  }
  std::span<const std::string> names() const { return names_; }

  // The EnumReader must outlive the table that holds this reader (a function-local static).
  ValueReader<E> as_value_reader() const {
    return [this](const Json& v, const ReadContext& c) { return read(v, c); };
  }

 private:
  std::vector<std::string> names_;
  std::vector<E> values_;
};

// --- untagged choices ---

// A value that takes one of several forms with no name to tell them apart: the forms are tried
// in declared order on the same value and the first that reads wins. When none reads the failure
// is "data did not match any variant of untagged enum {Name}"; the forms' own reasons are not
// shown. T is built from each form's value (a std::variant of them, say).
template <class T>
class UntaggedReader {
 public:
  explicit UntaggedReader(std::string_view enum_name)
      : failure_("data did not match any variant of untagged enum " + std::string(enum_name)) {}

  template <class V>
  UntaggedReader& form(ValueReader<V> read) {
    forms_.push_back([read = std::move(read)](const Json& v, const ReadContext& c) -> std::optional<T> {
      auto r = read(v, c);
      if (!r) return std::nullopt;
      return T(std::move(*r));
    });
    return *this;
  }
  template <class V>
  UntaggedReader& form(std::expected<V, JsonError> (*read)(const Json&, const ReadContext&)) {
    return form(ValueReader<V>(read));
  }

  std::expected<T, JsonError> read(const Json& value, const ReadContext& ctx = {}) const {
    for (const auto& try_form : forms_) {
      if (auto out = try_form(value, ctx)) return std::move(*out);
    }
    return std::unexpected(JsonError{failure_});
  }
  // The UntaggedReader must outlive the table that holds this reader.
  ValueReader<T> as_value_reader() const {
    return [this](const Json& v, const ReadContext& c) { return read(v, c); };
  }

 private:
  std::string failure_;
  std::vector<std::function<std::optional<T>(const Json&, const ReadContext&)>> forms_;
};

// --- command arguments ---

// "invalid args `{key}` for command `{command}`: {reason}" -- the one text a refused argument
// reaches the front end with.
JsonError argument_error(std::string_view command, std::string_view key, std::string_view reason);

namespace json_detail {
// The argument's value in the payload; null when absent or when the payload is not an object.
const Json* argument_value(const Json& payload, std::string_view key);
JsonError missing_argument(std::string_view command, std::string_view key);
}  // namespace json_detail

// A required argument: absent (or a payload that is not an object) fails with "command
// {command} missing required key {key}"; null is read like any other value.
template <class V>
std::expected<V, JsonError> take_argument_with(std::string_view command, std::string_view key, const Json& payload,
                                               const ValueReader<V>& read, const ReadContext& ctx = {}) {
  const Json* value = json_detail::argument_value(payload, key);
  if (!value) return std::unexpected(json_detail::missing_argument(command, key));
  auto r = read(*value, ctx);
  if (!r) return std::unexpected(argument_error(command, key, r.error().message));
  return r;
}

// An optional argument: absent or null gives none.
template <class V>
std::expected<std::optional<V>, JsonError> take_optional_argument_with(std::string_view command, std::string_view key,
                                                                       const Json& payload, const ValueReader<V>& read,
                                                                       const ReadContext& ctx = {}) {
  const Json* value = json_detail::argument_value(payload, key);
  if (!value || json_detail::is_null(*value)) return std::optional<V>{};
  auto r = read(*value, ctx);
  if (!r) return std::unexpected(argument_error(command, key, r.error().message));
  return std::optional<V>(std::move(*r));
}

template <class V>
std::expected<V, JsonError> take_argument(std::string_view command, std::string_view key, const Json& payload,
                                          const ReadContext& ctx = {}) {
  return take_argument_with<V>(command, key, payload, &JsonRead<V>::read, ctx);
}

template <class V>
std::expected<std::optional<V>, JsonError> take_optional_argument(std::string_view command, std::string_view key,
                                                                  const Json& payload, const ReadContext& ctx = {}) {
  return take_optional_argument_with<V>(command, key, payload, &JsonRead<V>::read, ctx);
}

}  // namespace pos
