#pragma once
// JSON values of the whole program: rows and payloads with keys in byte order (`Json`),
// and front-end records whose keys keep the order they were written in (`OrderedJson`).
// The reader is our own so that its failure texts and positions are the ones stored records
// and the front end already know ("expected value at line 1 column 1").
#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pos {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A reading failure with its message. Text failures end in " at line L column C" (line from 1,
// column = bytes read on that line); record failures carry the bare reason.
struct JsonError {
  std::string message;
};

// Reads one JSON text (RFC 8259, nothing more: no comments, trailing commas or NaN); white
// space may surround the value. Integers without fraction or exponent become unsigned when
// they fit u64, signed when negative and they fit i64, else a double; "-0" is the double -0.0.
// Nesting deeper than 127 arrays/objects is refused. A key given twice in one object keeps its
// last value.
std::expected<Json, JsonError> parse_json(std::string_view text);

// Which keys stood more than once in which object of a document read by `parse_json_doc`.
// An object is known by the address of its storage, which stays put while the value is moved
// (also out of its JsonDoc) but not when it is copied: a copy, or an object rebuilt by a
// change, is unknown and reads as "nothing repeated". Keep the value unchanged while asking.
class RepeatedKeys {
 public:
  // The keys repeated in `object`, in byte order; empty when none repeated or it is unknown.
  std::span<const std::string> in(const Json& object) const;
  bool contains(const Json& object, std::string_view key) const;
  // True when no object of the document had a repeated key.
  bool empty() const { return by_object_.empty(); }

  // Used by the reader: notes `key` as repeated in the object stored at `object_storage`,
  // and forgets objects of a value that a repeat threw away.
  void add(const void* object_storage, std::string_view key);
  void forget(const Json& discarded);

 private:
  std::map<const void*, std::vector<std::string>> by_object_;
};

// Compact text. `Json` objects come out in byte order of their keys, `OrderedJson` objects in
// insertion order; non-finite numbers as null; whole doubles keep ".0"; invalid UTF-8 inside
// strings is replaced by U+FFFD rather than failing.
std::string dump_json(const Json& value);
std::string dump_json(const OrderedJson& value);

// The same text appended to `out`: a value, a string's literal, a double (null when not finite).
void append_json(std::string& out, const Json& value);
void append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, double value);

// `text` as one JSON string literal with its quotes, for SQL and text builders.
std::string json_string_literal(std::string_view text);

}  // namespace pos
