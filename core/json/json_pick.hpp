#pragma once
// A few members of a stored document, read in place from its JSON text without building a tree.
// A report over a million documents wants a dozen keys of each: a parsed tree costs about fifty
// allocations per document and gigabytes in all, a pass over the text costs neither. The same
// picks work on a parsed value, so one reading of the members serves both.
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace pos {

// A document or a part of one: a parsed value, or the JSON text of a value.
class JsonSource {
 public:
  JsonSource() = default;
  explicit JsonSource(const Json& tree) : tree_(&tree) {}
  static JsonSource of_text(std::string_view text) {
    JsonSource s;
    s.text_ = text;
    return s;
  }

  const Json* tree() const { return tree_; }
  std::string_view text() const { return text_; }
  // True for an object (text: the first character past white space opens one).
  bool is_object() const;

 private:
  const Json* tree_ = nullptr;
  std::string_view text_;
};

// Decoded texts of strings that held escapes; a field's text may point here, so keep it while
// the fields are read. Empty, it holds no memory.
using JsonScratch = std::forward_list<std::string>;

// One member as the lenient readers see it.
struct JsonField {
  enum class Kind : std::uint8_t { absent, null, boolean, number, string, array, object };
  Kind kind = Kind::absent;
  bool boolean = false;
  double number = 0;      // a number, as the parsed value's get<double>() gives it
  std::string_view text;  // a string, decoded
  JsonSource value;       // an array or object, to be read further

  bool present() const { return kind != Kind::absent; }
  bool is_null() const { return kind == Kind::null; }
  bool is_string() const { return kind == Kind::string; }
  bool is_number() const { return kind == Kind::number; }
  // `json_number_value`'s reading: a number, or a string that reads as one once trimmed; else 0.
  double number_value() const;
  // The string trimmed of white space, when it is a string that is not blank.
  std::optional<std::string_view> trimmed_text() const;
};

// The field of a parsed value.
JsonField json_field_of(const Json& value);

// Fills `out[i]` with the member `keys[i]` of the object `source`; a member that is not there, or
// any member of a source that is not an object, is absent. A key stored twice reads as its last
// value, as the parser keeps it. Returns false, every field absent, when the text is not JSON
// that `parse_json` accepts. `out` has the size of `keys`.
bool pick_json_members(const JsonSource& source, std::span<const std::string_view> keys, std::span<JsonField> out,
                       JsonScratch& scratch);
// The same, and whether a wanted key stood more than once in the object (the text's: a parsed
// value holds each key once). A reader that takes a key's first value, as SQLite's JSON functions
// do, knows by it that the two readings may differ.
bool pick_json_members(const JsonSource& source, std::span<const std::string_view> keys, std::span<JsonField> out,
                       JsonScratch& scratch, bool& wanted_key_repeated);

// The elements of an array field one after another; none for a field of any other kind.
class JsonElements {
 public:
  explicit JsonElements(const JsonField& array);
  // The next element, or none at the end.
  std::optional<JsonSource> next();
  // The next element's members `keys` read into `out` in the same pass (all absent unless it is
  // an object, which `is_object` tells); false at the end.
  bool next_members(std::span<const std::string_view> keys, std::span<JsonField> out, JsonScratch& scratch,
                    bool& is_object);

 private:
  const Json* tree_ = nullptr;
  std::size_t index_ = 0;
  std::string_view rest_;  // the text after the elements read so far
};

}  // namespace pos
