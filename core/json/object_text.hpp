#pragma once
// A JSON object written straight to its text, for a document that is built once to be stored and
// sent: the text is the one `dump_json` writes for the same members in a `Json` object (keys in
// byte order, a key set twice keeps its last value), without building the tree and freeing it
// again. A sale row built as a tree cost a tenth of its commit in allocations and cold frees.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pos {

class ObjectText {
 public:
  ObjectText& text(std::string_view key, std::string_view value);
  ObjectText& text_or_null(std::string_view key, const std::optional<std::string>& value);
  // A double, as a `Json` double is written ("3.0"); null when not finite.
  ObjectText& number(std::string_view key, double value);
  ObjectText& integer(std::string_view key, std::int64_t value);
  ObjectText& boolean(std::string_view key, bool value);
  ObjectText& null(std::string_view key);
  ObjectText& json(std::string_view key, const Json& value);
  // A value whose JSON text is already written (an array of objects written by this class).
  ObjectText& raw(std::string_view key, std::string_view json_text);

  std::string finish() const;
  void append_to(std::string& out) const;

 private:
  // One member: its text `,"key":value` in `entries_`, and its key as given: inside that text
  // between the quotes, or in `keys_` for a key that had to be escaped.
  struct Member {
    bool key_apart;
    std::size_t key_from, key_size, entry_from, entry_size;
  };
  // Opens a member: its value is what is appended to the returned buffer until `close`.
  std::string& start(std::string_view key);
  ObjectText& close();
  std::string_view key_of(const Member& m) const {
    return std::string_view(m.key_apart ? keys_ : entries_).substr(m.key_from, m.key_size);
  }

  std::string keys_;
  std::string entries_;
  std::vector<Member> members_;
  // Whether every key came after the one before it: then the entries are the object's text as
  // they stand, which writers that set their members in key order get for one comparison each.
  bool in_order_ = true;
};

// A double's JSON text, as `number` writes it: for a figure a document holds under several keys.
std::string json_number_text(double value);

// A JSON array of already written values: "[a,b,...]".
std::string json_array_text(const std::vector<std::string>& values);

}  // namespace pos
