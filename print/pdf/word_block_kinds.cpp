/*
 * Turns the "type" of a block into a BlockKind, and back, through a single table of names. A text
 * is searched for in the table and its index cast to the enum, while the nested reader also
 * accepts a whole number as that index and passes all else to the text reader, so both refuse a
 * wrong text alike. The two count readers share one path to read_usize.
 */
#include "print/pdf/word_block_kinds.hpp"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace pos::print {
namespace {

// The order must match BlockKind's declaration: an index here is cast to the enum and a kind is
// cast back to an index.
const std::array<std::string, 3>& block_kind_names() {
  static const std::array<std::string, 3> names{"p", "table", "break"};
  return names;
}

std::expected<BlockKind, JsonError> block_kind_named(const std::string& name) {
  const auto& names = block_kind_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<BlockKind>(i);
  }
  return std::unexpected(unknown_variant(name, names));
}

}  // namespace

std::expected<BlockKind, JsonError> read_block_kind(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, kVariantIdentifier));
  return block_kind_named(*value.get_ptr<const std::string*>());
}

std::expected<BlockKind, JsonError> read_buffered_block_kind(const Json& value) {
  // A negative whole number is no index: it is refused by its type, as a fraction is.
  const bool index = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (index) {
    const auto n = value.get<std::uint64_t>();
    if (n >= block_kind_names().size()) return std::unexpected(invalid_value(value, "variant index 0 <= i < 3"));
    return static_cast<BlockKind>(n);
  }
  return read_block_kind(value);
}

std::string_view block_kind_text(BlockKind kind) { return block_kind_names()[static_cast<std::size_t>(kind)]; }

std::expected<std::uint64_t, JsonError> read_buffered_count(const Json& value, const ReadContext& ctx) {
  return read_usize(value, ctx);
}

std::expected<std::uint64_t, JsonError> read_shared_buffered_count(const Json& value, const ReadContext& ctx) {
  return read_buffered_count(value, ctx);
}

}  // namespace pos::print
