#pragma once
// The kind of a document template's block and the counts read from a block taken whole into a
// buffered copy. A block names its kind by its "type" key, so it is read in two steps: the kind
// first, then that kind's fields from the same value. The parsed value is the buffered copy: the
// readers take it as it is and never change it.
//
// A block at the top of a template names its kind by text only; a block nested in a table cell
// may also give the kind's position (0 "p", 1 "table", 2 "break"), as older templates wrote it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/json/record.hpp"

namespace pos::print {

// In declaration order: the position is the number a nested block may give for its kind.
enum class BlockKind : std::uint8_t { paragraph, table, page_break };

// The "type" of a top-level block: the text "p", "table" or "break", matched byte for byte.
// Not a text: "invalid type: ..., expected variant identifier"; another text: "unknown variant
// `x`, expected one of `p`, `table`, `break`".
std::expected<BlockKind, JsonError> read_block_kind(const Json& value);
// The "type" of a block nested in a table cell: the texts as above, or the position 0, 1 or 2
// ("invalid value: integer `3`, expected variant index 0 <= i < 3" past it). A negative or
// fractional number and every other value: "invalid type: ..., expected variant identifier".
std::expected<BlockKind, JsonError> read_buffered_block_kind(const Json& value);
// The text a kind is named by: "p", "table" or "break".
std::string_view block_kind_text(BlockKind kind);

// A count from a buffered block: a whole number of 0 or more, written without fraction or
// exponent. Negative: "invalid value: integer `-1`, expected usize"; anything else (2.0
// included): "invalid type: ..., expected usize". read_buffered_count serves a table cell's
// "span"; read_shared_buffered_count the counts of a tracker entry, whose value is tried against
// its other forms after a refusal. One rule for both.
std::expected<std::uint64_t, JsonError> read_buffered_count(const Json& value, const ReadContext& ctx = {});
std::expected<std::uint64_t, JsonError> read_shared_buffered_count(const Json& value, const ReadContext& ctx = {});

}  // namespace pos::print
