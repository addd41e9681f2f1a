// The JSON reader: any bytes are read or refused, never more; what it reads is written back and
// read again to the same value, and the repeated-key reader agrees with the plain one.
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/json/json_doc.hpp"
#include "fuzz/fuzz_target.hpp"

void fuzz_prepare() {}

int fuzz_one(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = pos::parse_json(text);
  auto doc = pos::parse_json_doc(text);
  fuzz_require(value.has_value() == doc.has_value());
  if (!value) {
    fuzz_require(!value.error().message.empty());
    return 0;
  }
  fuzz_require(doc->value == *value);
  const std::string written = pos::dump_json(*value);
  auto again = pos::parse_json(written);
  fuzz_require(again.has_value() && *again == *value);
  fuzz_require(pos::dump_json(*again) == written);
  return 0;
}
