#pragma once
// A document kind's word-processor-like design: header, body and footer blocks of paragraphs,
// tables and page breaks, with placeholders filled from the document, blocks shown only when
// fields are present ("when") and blocks or rows repeated once per item ("items").
// Lengths are millimetres, sizes points, colours "#RRGGBB".
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pos::print {

struct WordBlock;

struct WordTemplateRun {
  std::optional<std::string> t;      // literal text; "\n" starts a line
  std::optional<std::string> field;  // a placeholder, used when there is no text
  std::optional<std::string> img;    // a picture; text and field are then unused
  double w = 0, h = 0;               // picture box
  bool b = false, i = false, u = false;
  std::optional<double> size;
  std::optional<std::string> color;
  static const RecordReader<WordTemplateRun>& json_reader();
};

struct WordPara {
  std::optional<std::string> align;  // "right", "center"; else left
  double before = 0, after = 0, indent = 0;
  std::optional<std::string> shade;
  std::optional<double> size;
  std::vector<WordTemplateRun> runs;
  std::vector<std::string> when;
  std::optional<std::uint32_t> items;
};

struct WordCell {
  std::uint64_t span = 0;  // 0 counts as 1
  std::optional<std::string> shade;
  std::optional<std::string> valign;  // "center", "bottom"; else top
  std::vector<WordBlock> blocks;
  static const RecordReader<WordCell>& json_reader();
};

struct WordRow {
  std::vector<WordCell> cells;
  std::vector<std::string> when;
  std::optional<std::uint32_t> items;
  double height = 0;
  bool header = false;
  static const RecordReader<WordRow>& json_reader();
};

struct WordTable {
  std::vector<double> widths;
  std::optional<std::string> borders;
  std::optional<std::string> align;
  std::vector<WordRow> rows;
  std::vector<std::string> when;
  std::optional<std::uint32_t> items;
};

struct WordPageBreak {};

// A tagged block: "type" "p", "table" or "break"; inside a table cell also 0, 1 or 2.
struct WordBlock {
  std::variant<WordPara, WordTable, WordPageBreak> value;
};

struct WordPageSetup {
  double top = 20, right = 15, bottom = 20, left = 15;
  double header = 10;  // from the top edge to the header blocks
  static const RecordReader<WordPageSetup>& json_reader();
};

struct WordTemplate {
  std::uint32_t version = 0;
  WordPageSetup page;
  std::vector<WordBlock> header, body, footer;
  std::map<std::string, std::string> images;  // name -> base64 or data URL
  static const RecordReader<WordTemplate>& json_reader();
};

// Reads a template; a wrong type, a duplicate key (when `ctx` knows them) or an unknown block type
// is an error of the whole template.
std::expected<WordTemplate, JsonError> read_word_template(const Json& value, const ReadContext& ctx = {});
std::expected<WordBlock, JsonError> read_word_block(const Json& value, const ReadContext& ctx = {});

// The bytes of a picture stored as base64 text, a data URL's prefix dropped, white space and "="
// ignored; none when any other character is not base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace pos::print
