#pragma once
// Product labels for thermal label printers in ZPL or TSPL, the EAN-13 and Code 128 bar
// patterns, the A4 label sheet presets and the text helpers the label outputs share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos::print {

enum class LabelLanguage { Zpl, Tspl };

struct LabelItem {
  std::optional<double> price;
  std::string name;
  std::string currency;  // blank: "MVR"
  std::optional<std::string> unit;
  std::optional<std::string> sku;
  std::optional<std::string> barcode;
  std::optional<std::string> business_name;
  std::uint32_t copies = 1;
  // The code prints in Code 128 whatever its digits: a selling unit's SKU, which as an EAN-13
  // symbol could scan as another product's barcode.
  bool code128 = false;
};

struct BarcodeValue {
  enum class Kind { Ean13, Code128 } kind = Kind::Code128;
  std::string text;
  bool operator==(const BarcodeValue&) const = default;
};

struct LabelSheetPreset {
  std::uint32_t columns = 0, rows = 0;
  float label_width_mm = 0, label_height_mm = 0, margin_top_mm = 0, margin_left_mm = 0, gap_x_mm = 0, gap_y_mm = 0;
};

// "tspl" exactly selects TSPL; anything else ZPL.
LabelLanguage label_language(std::string_view setting);

std::string render_product_labels(const std::vector<LabelItem>& items, float width_mm, float height_mm, float gap_mm,
                                  LabelLanguage language, std::uint32_t dpi);

std::vector<std::string> fit_label_lines(std::string_view text, std::uint32_t max_chars, std::uint32_t max_lines);
// The barcode of a code: EAN-13 digits for 12 digits or a valid EAN-13, else Code 128 of the
// trimmed text; none for a blank code, or for one a Code 128 symbol cannot carry (a character
// outside printable ASCII), which is never drawn with stand-ins.
std::optional<BarcodeValue> ean13_value(const std::optional<std::string>& barcode);
// The barcode a label prints: ean13_value of its code, or Code 128 of it for `code128` labels.
std::optional<BarcodeValue> label_barcode(const LabelItem& item);
// The refusal of a label whose code no barcode can carry.
inline constexpr std::string_view kUncarriedCodeText =
    "This code has characters a barcode cannot carry: use letters A to Z, digits and common signs.";
// True when the label has no code, or one its barcode carries unchanged.
bool label_code_printable(const LabelItem& item);
std::optional<std::vector<std::uint8_t>> ean13_modules(std::string_view text);
std::vector<std::uint8_t> code128_pattern(std::string_view text);
// The Code 128 symbol values, start to check symbol, for the pattern above.
std::vector<unsigned> code128_symbols(std::string_view text);
// The A4 sheets this app knows, in the order they are listed.
inline constexpr std::string_view kLabelSheetPresetNames[] = {"3x8", "3x7", "4x10", "2x7", "5x13"};
// The sheet of that name: trimmed, any letter case, "×" or an inner space for the "x".
std::optional<LabelSheetPreset> label_sheet_preset_table(std::string_view name);
std::string trim_number(float value);
std::string zpl_field_text(std::string_view text);
std::string tspl_text(std::string_view text);

// Printer dots of `mm` at `dpi`, halves away from zero, never negative.
std::uint32_t label_dots(float mm, std::uint32_t dpi);

// One printer font as the label layouts measure it.
struct LabelFont {
  std::uint32_t h = 10;       // ZPL height, or the TSPL height
  std::uint32_t cw = 6;       // character width used to estimate text widths
  std::string tspl_name = "2";
  std::uint32_t tspl_scale = 1;
};
void zpl_text_command(std::string& out, std::uint32_t x, std::uint32_t y, const LabelFont& font, std::string_view text);
void tspl_text_command(std::string& out, std::uint32_t x, std::uint32_t y, const LabelFont& font, std::string_view text);

}  // namespace pos::print
