#include "print/pdf/word_template.hpp"

#include <nlohmann/json.hpp>

#include "print/pdf/word_block_kinds.hpp"

#include <array>
#include <cstdint>

namespace pos::print {
namespace {

// A JSON array read element by element into a list that has room for all of them from the start:
// blocks, rows and cells are large, and a growing list moves those read so far each time.
template <class V, std::expected<V, JsonError> (*read)(const Json&, const ReadContext&)>
std::expected<std::vector<V>, JsonError> read_sized_list(const Json& value, const ReadContext& ctx) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<V> out;
  out.reserve(value.size());
  for (const Json& item : value) {
    auto read_item = read(item, ctx);
    if (!read_item) return std::unexpected(std::move(read_item.error()));
    out.push_back(std::move(*read_item));
  }
  return out;
}

template <class V>
std::expected<V, JsonError> read_record(const Json& value, const ReadContext& ctx) {
  return V::json_reader().read(value, ctx);
}

ValueReader<std::vector<WordBlock>> word_block_list() { return &read_sized_list<WordBlock, &read_word_block>; }

std::expected<WordBlock, JsonError> read_nested_word_block(const Json& value, const ReadContext& ctx);

// A cell's blocks: a nested block may name its kind by position as well as by text.
ValueReader<std::vector<WordBlock>> nested_word_block_list() {
  return &read_sized_list<WordBlock, &read_nested_word_block>;
}

// "images": an object of texts. A name given twice is refused like any repeated key.
std::expected<std::map<std::string, std::string>, JsonError> read_word_images(const Json& value,
                                                                              const ReadContext& ctx) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  if (ctx.repeated) {
    const auto repeated = ctx.repeated->in(value);
    if (!repeated.empty()) return std::unexpected(duplicate_field(repeated.front()));
  }
  std::map<std::string, std::string> out;
  for (const auto& [name, text] : value.items()) {
    auto read = read_string(text, ctx);
    if (!read) return std::unexpected(std::move(read.error()));
    out.emplace(name, std::move(*read));
  }
  return out;
}

// The fields of each kind, one table each: the tagged reader of a top-level block and the reader
// of a nested one read through the same tables.
const RecordReader<WordPara>& word_para_kind() {
  static const auto reader = RecordReader<WordPara>::struct_variant("Block::p")
                                 .optional("align", &WordPara::align)
                                 .with_default("before", &WordPara::before, 0.0)
                                 .with_default("after", &WordPara::after, 0.0)
                                 .with_default("indent", &WordPara::indent, 0.0)
                                 .optional("shade", &WordPara::shade)
                                 .optional("size", &WordPara::size)
                                 .with_default("runs", &WordPara::runs, {}, &read_sized_list<WordTemplateRun, &read_record<WordTemplateRun>>)
                                 .with_default("when", &WordPara::when, {})
                                 .optional("items", &WordPara::items);
  return reader;
}

const RecordReader<WordTable>& word_table_kind() {
  static const auto reader = RecordReader<WordTable>::struct_variant("Block::table")
                                 .with_default("widths", &WordTable::widths, {})
                                 .optional("borders", &WordTable::borders)
                                 .optional("align", &WordTable::align)
                                 .with_default("rows", &WordTable::rows, {}, &read_sized_list<WordRow, &read_record<WordRow>>)
                                 .with_default("when", &WordTable::when, {})
                                 .optional("items", &WordTable::items);
  return reader;
}

const RecordReader<WordPageBreak>& word_break_kind() {
  static const auto reader = RecordReader<WordPageBreak>::struct_variant("Block::break");
  return reader;
}

// Kinds in the order of BlockKind, whose texts the tagged reader matches.
const TaggedReader<WordBlock>& word_block_reader() {
  static const auto reader = TaggedReader<WordBlock>("Block", "type")
                                 .kind("p", word_para_kind())
                                 .kind("table", word_table_kind())
                                 .kind("break", word_break_kind());
  return reader;
}

template <class K>
std::expected<WordBlock, JsonError> as_word_block(std::expected<K, JsonError> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return WordBlock{std::move(*read)};
}

// A block inside a table cell, in two steps: its kind first, by text or by position, then that
// kind's fields from the same value.
std::expected<WordBlock, JsonError> read_nested_word_block(const Json& value, const ReadContext& ctx) {
  if (value.is_object()) {
    const auto& members = *value.get_ptr<const Json::object_t*>();
    const auto type = members.find("type");
    if (type == members.end()) return std::unexpected(missing_field("type"));
    if (ctx.repeated && ctx.repeated->contains(value, "type")) return std::unexpected(duplicate_field("type"));
    auto kind = read_buffered_block_kind(type->second);
    if (!kind) return std::unexpected(std::move(kind.error()));
    // "type" is no field of a kind's table, so the kind's reader passes over it.
    switch (*kind) {
      case BlockKind::paragraph: return as_word_block(word_para_kind().read(value, ctx));
      case BlockKind::table: return as_word_block(word_table_kind().read(value, ctx));
      case BlockKind::page_break: return as_word_block(word_break_kind().read(value, ctx));
    }
  }
  if (value.is_array() && !value.empty() && !value.front().is_string()) {
    auto kind = read_buffered_block_kind(value.front());
    if (!kind) return std::unexpected(std::move(kind.error()));
    // The array form with a kind by position, rare: a copy with the kind's text in its place is
    // read as a top-level block is, so its length rule stays the tagged reader's.
    Json named = value;
    named.front() = std::string(block_kind_text(*kind));
    return word_block_reader().read(named, ctx);
  }
  return word_block_reader().read(value, ctx);
}

}  // namespace

const RecordReader<WordTemplateRun>& WordTemplateRun::json_reader() {
  static const auto reader = RecordReader<WordTemplateRun>("Run")
                                 .optional("t", &WordTemplateRun::t)
                                 .optional("field", &WordTemplateRun::field)
                                 .optional("img", &WordTemplateRun::img)
                                 .with_default("w", &WordTemplateRun::w, 0.0)
                                 .with_default("h", &WordTemplateRun::h, 0.0)
                                 .with_default("b", &WordTemplateRun::b, false)
                                 .with_default("i", &WordTemplateRun::i, false)
                                 .with_default("u", &WordTemplateRun::u, false)
                                 .optional("size", &WordTemplateRun::size)
                                 .optional("color", &WordTemplateRun::color);
  return reader;
}

const RecordReader<WordCell>& WordCell::json_reader() {
  static const auto reader = RecordReader<WordCell>("TCell")
                                 .with_default("span", &WordCell::span, std::uint64_t{0}, &read_buffered_count)
                                 .optional("shade", &WordCell::shade)
                                 .optional("valign", &WordCell::valign)
                                 .with_default("blocks", &WordCell::blocks, {}, nested_word_block_list());
  return reader;
}

const RecordReader<WordRow>& WordRow::json_reader() {
  static const auto reader = RecordReader<WordRow>("TRow")
                                 .with_default("cells", &WordRow::cells, {}, &read_sized_list<WordCell, &read_record<WordCell>>)
                                 .with_default("when", &WordRow::when, {})
                                 .optional("items", &WordRow::items)
                                 .with_default("height", &WordRow::height, 0.0)
                                 .with_default("header", &WordRow::header, false);
  return reader;
}

const RecordReader<WordPageSetup>& WordPageSetup::json_reader() {
  static const auto reader = RecordReader<WordPageSetup>("PageSetup")
                                 .with_default("top", &WordPageSetup::top, 20.0)
                                 .with_default("right", &WordPageSetup::right, 15.0)
                                 .with_default("bottom", &WordPageSetup::bottom, 20.0)
                                 .with_default("left", &WordPageSetup::left, 15.0)
                                 .with_default("header", &WordPageSetup::header, 10.0);
  return reader;
}

const RecordReader<WordTemplate>& WordTemplate::json_reader() {
  static const auto reader = RecordReader<WordTemplate>("WordTemplate")
                                 .with_default("version", &WordTemplate::version, 0u)
                                 .with_default("page", &WordTemplate::page, {})
                                 .with_default("header", &WordTemplate::header, {}, word_block_list())
                                 .with_default("body", &WordTemplate::body, {}, word_block_list())
                                 .with_default("footer", &WordTemplate::footer, {}, word_block_list())
                                 .with_default("images", &WordTemplate::images, {}, &read_word_images);
  return reader;
}

std::expected<WordBlock, JsonError> read_word_block(const Json& value, const ReadContext& ctx) {
  return word_block_reader().read(value, ctx);
}

std::expected<WordTemplate, JsonError> read_word_template(const Json& value, const ReadContext& ctx) {
  return WordTemplate::json_reader().read(value, ctx);
}

namespace {

// Each byte's sextet; kBase64Skip for the white space and "=" that are passed over, kBase64Bad for
// anything else. A table rather than branches: pictures of several megabytes go through here.
constexpr std::int8_t kBase64Skip = -2;
constexpr std::int8_t kBase64Bad = -1;
constexpr std::array<std::int8_t, 256> base64_sextets() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = kBase64Bad;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<std::int8_t>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0' + 52);
  t['+'] = t['-'] = 62;
  t['/'] = t['_'] = 63;
  for (const unsigned char c : {' ', '\t', '\n', '\f', '\r', '='}) t[c] = kBase64Skip;
  return t;
}
constexpr auto kBase64Sextets = base64_sextets();

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (const auto comma = text.rfind(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* o = out.data();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint32_t group = 0;
  int held = 0;
  std::size_t i = 0;
  while (i < n) {
    // Four plain characters at a group's start make three bytes at once: the common case.
    if (held == 0 && i + 4 <= n) {
      const int a = kBase64Sextets[s[i]], b = kBase64Sextets[s[i + 1]], c = kBase64Sextets[s[i + 2]],
                d = kBase64Sextets[s[i + 3]];
      if ((a | b | c | d) >= 0) {
        const auto g = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        o[0] = static_cast<char>((g >> 16) & 0xFF);
        o[1] = static_cast<char>((g >> 8) & 0xFF);
        o[2] = static_cast<char>(g & 0xFF);
        o += 3;
        i += 4;
        continue;
      }
    }
    const int value = kBase64Sextets[s[i++]];
    if (value == kBase64Skip) continue;
    if (value < 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++held == 4) {
      o[0] = static_cast<char>((group >> 16) & 0xFF);
      o[1] = static_cast<char>((group >> 8) & 0xFF);
      o[2] = static_cast<char>(group & 0xFF);
      o += 3;
      group = 0;
      held = 0;
    }
  }
  // A final group of two or three characters carries one or two bytes; a lone one carries none.
  if (held == 2) {
    *o++ = static_cast<char>((group >> 4) & 0xFF);
  } else if (held == 3) {
    *o++ = static_cast<char>((group >> 10) & 0xFF);
    *o++ = static_cast<char>((group >> 2) & 0xFF);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace pos::print
