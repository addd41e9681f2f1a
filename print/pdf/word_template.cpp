#include "print/pdf/word_template.hpp"

#include <nlohmann/json.hpp>

namespace pos::print {
namespace {

ValueReader<std::vector<WordBlock>> word_block_list() { return list_of<WordBlock>(&read_word_block); }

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

const TaggedReader<WordBlock>& word_block_reader() {
  static const auto reader =
      TaggedReader<WordBlock>("Block", "type")
          .kind("p", RecordReader<WordPara>::struct_variant("Block::p")
                         .optional("align", &WordPara::align)
                         .with_default("before", &WordPara::before, 0.0)
                         .with_default("after", &WordPara::after, 0.0)
                         .with_default("indent", &WordPara::indent, 0.0)
                         .optional("shade", &WordPara::shade)
                         .optional("size", &WordPara::size)
                         .with_default("runs", &WordPara::runs, {})
                         .with_default("when", &WordPara::when, {})
                         .optional("items", &WordPara::items))
          .kind("table", RecordReader<WordTable>::struct_variant("Block::table")
                             .with_default("widths", &WordTable::widths, {})
                             .optional("borders", &WordTable::borders)
                             .optional("align", &WordTable::align)
                             .with_default("rows", &WordTable::rows, {})
                             .with_default("when", &WordTable::when, {})
                             .optional("items", &WordTable::items))
          .kind("break", RecordReader<WordPageBreak>::struct_variant("Block::break"));
  return reader;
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
                                 .with_default("span", &WordCell::span, 0u)
                                 .optional("shade", &WordCell::shade)
                                 .optional("valign", &WordCell::valign)
                                 .with_default("blocks", &WordCell::blocks, {}, word_block_list());
  return reader;
}

const RecordReader<WordRow>& WordRow::json_reader() {
  static const auto reader = RecordReader<WordRow>("TRow")
                                 .with_default("cells", &WordRow::cells, {})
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

std::optional<std::string> decode_base64(std::string_view text) {
  if (const auto comma = text.rfind(','); comma != std::string_view::npos) text.remove_prefix(comma + 1);
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int held = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '=') continue;
    const int value = sextet(c);
    if (value < 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++held == 4) {
      out.push_back(static_cast<char>((group >> 16) & 0xFF));
      out.push_back(static_cast<char>((group >> 8) & 0xFF));
      out.push_back(static_cast<char>(group & 0xFF));
      group = 0;
      held = 0;
    }
  }
  // A final group of two or three characters carries one or two bytes; a lone one carries none.
  if (held == 2) {
    out.push_back(static_cast<char>((group >> 4) & 0xFF));
  } else if (held == 3) {
    out.push_back(static_cast<char>((group >> 10) & 0xFF));
    out.push_back(static_cast<char>((group >> 2) & 0xFF));
  }
  return out;
}

}  // namespace pos::print
