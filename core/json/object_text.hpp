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
  struct Member {
    std::size_t key_from, key_size, value_from, value_size;
  };
  // A member's key; its value is what is appended to the returned buffer until `close`.
  std::string& start(std::string_view key);
  ObjectText& close();
  std::string_view key_of(const Member& m) const { return std::string_view(buffer_).substr(m.key_from, m.key_size); }

  // Keys and value texts, one after the other.
  std::string buffer_;
  std::vector<Member> members_;
};

// A JSON array of already written values: "[a,b,...]".
std::string json_array_text(const std::vector<std::string>& values);

}  // namespace pos
