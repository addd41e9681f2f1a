/*
 * Turns label records into printer commands in ZPL or TSPL, and holds the text fitting, barcode
 * encoding and sheet presets that go with them. Rendering computes one set of dot measures for the
 * label size, then for each label cleans the texts, picks the barcode kind, tries layouts until
 * the bars are tall enough or nothing is left to drop, and writes the commands. Positions rest on
 * estimated character widths and on module counts from the Code 128 encoder, so fonts, fitting and
 * encoding have to stay in step. Lengths are whole dots, and subtractions that could fall below
 * zero stop there.
 */
#include "print/labels.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "core/catalog/scan_codes.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"

namespace pos::print {

namespace {

// Stops at zero. A plain unsigned subtraction would wrap on a very small label and give a position
// or height of some four billion dots.
std::uint32_t sub(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0; }

std::string trimmed(const std::optional<std::string>& s) { return s ? trim_unicode(*s) : std::string(); }

// Code set B of Code 128 carries the printable ASCII characters, space to tilde.
bool code128_carries(std::string_view text) {
  // Bytes of a multi-byte UTF-8 character fail this test whether `char` is signed or not. An empty
  // text passes, so callers test for that themselves.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c <= 126; });
}

// Works by code point, so one accented letter becomes one "?" and not one for each of its bytes.
std::string printable_ascii(std::string_view text) {
  std::string out;
  for (char32_t c : to_u32(text)) out.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '?');
  return out;
}

// Code 128 bar and space widths of symbols 0 to 105 (ISO/IEC 15417).
const char* const kCode128[] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232"};

// Seven modules for each digit in the left-hand odd form, 1 being a bar. The other two EAN forms
// are derived from these rows when drawing.
const char* const kEanL[] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                             "0110001", "0101111", "0111011", "0110111", "0001011"};
// The first of the 13 digits has no bars of its own; it selects which of the next six digits use
// the L form and which the G form.
const char* const kEanParity[] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                  "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

}  // namespace

// Any setting other than exactly "tspl" means ZPL, an empty one included.
LabelLanguage label_language(std::string_view setting) {
  return setting == "tspl" ? LabelLanguage::Tspl : LabelLanguage::Zpl;
}

std::uint32_t label_dots(float mm, std::uint32_t dpi) {
  // 2 mm at 203 dpi is 406 / 25.4 = 15.98, so 16 dots. The negated test below also turns NaN into
  // 0, and the cap keeps the cast within range, as converting a float too large for the target
  // type is undefined.
  float v = std::round(mm * static_cast<float>(dpi) / 25.4f);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::vector<std::string> fit_label_lines(std::string_view text, std::uint32_t max_chars, std::uint32_t max_lines) {
  // At least 4 characters a line, so that cutting to `limit` - 3 leaves one in front of the dots.
  // A narrower request therefore still gets lines of up to 4.
  const std::size_t limit = std::max<std::uint32_t>(max_chars, 4);
  std::vector<std::string> lines;
  std::u32string line;
  auto words = split_words(text);
  bool stopped = false;
  auto close_line = [&](bool more) {
    lines.push_back(to_utf8(line));
    line.clear();
    // Reached when more text follows but the last permitted line is full. "Red Cotton Shirt" at 10
    // characters and 1 line fills "Red Cotton", is cut to 7 characters and ends as "Red Cot...".
    // Spaces at the cut are dropped so the dots follow a character.
    if (more && lines.size() >= max_lines) {
      std::u32string last = to_u32(lines.back());
      if (last.size() > limit - 3) {
        last.resize(limit - 3);
        while (!last.empty() && is_unicode_space(last.back())) last.pop_back();
      }
      lines.back() = to_utf8(last) + "...";
      stopped = true;
    }
  };
  for (std::size_t wi = 0; wi < words.size() && !stopped; ++wi) {
    std::u32string word = to_u32(words[wi]);
    // Goes round again with the same word after a line is closed, so the word is tried at the
    // start of the next line.
    while (!stopped) {
      if (line.empty()) {
        // A word longer than a whole line is split. The strict comparison leaves at least one
        // character for the next round, so closing with `more` set is right.
        if (word.size() > limit) {
          line = word.substr(0, limit);
          word = word.substr(limit);
          close_line(true);
          continue;
        }
        line = word;
        break;
      }
      if (line.size() + 1 + word.size() <= limit) {
        line += U' ';
        line += word;
        break;
      }
      close_line(true);
    }
  }
  if (!stopped && !line.empty()) lines.push_back(to_utf8(line));
  // A limit of 0 still collects a line above, which is removed here.
  if (max_lines == 0) lines.clear();
  return lines;
}

std::optional<BarcodeValue> ean13_value(const std::optional<std::string>& barcode) {
  if (!barcode) return std::nullopt;
  std::string t = trim_unicode(*barcode);
  if (t.empty() || !code128_carries(t)) return std::nullopt;
  if (!all_ascii_digits(t)) return BarcodeValue{BarcodeValue::Kind::Code128, t};
  // Twelve digits can be read in two ways. "123456789012" ends in a valid UPC-A check digit and
  // becomes "0123456789012"; "123456789013" does not, so it is taken as 12 digits lacking their
  // check digit and becomes "1234567890135".
  if (t.size() == 12) {
    if (upca_check_digit(t) == t[11] - '0') return BarcodeValue{BarcodeValue::Kind::Ean13, "0" + t};
    return BarcodeValue{BarcodeValue::Kind::Ean13, t + static_cast<char>('0' + ean13_check_digit(t))};
  }
  // A 13-digit code with a wrong check digit, or digits of another length, still prints, but as
  // Code 128.
  if (t.size() == 13 && ean13_check_digit(t) == t[12] - '0') return BarcodeValue{BarcodeValue::Kind::Ean13, t};
  return BarcodeValue{BarcodeValue::Kind::Code128, t};
}

std::optional<BarcodeValue> label_barcode(const LabelItem& item) {
  auto value = ean13_value(item.barcode);
  if (!value || !item.code128) return value;
  // Uses the trimmed code itself, not `value->text`, which may have gained a leading zero or a
  // check digit. A value exists only when the barcode does, so the dereference holds.
  return BarcodeValue{BarcodeValue::Kind::Code128, trim_unicode(*item.barcode)};
}

// False only for a code that is there but cannot be carried by a symbol; an absent or blank code
// counts as printable because there is nothing to draw.
bool label_code_printable(const LabelItem& item) {
  return !item.barcode || is_blank_text(*item.barcode) || ean13_value(item.barcode).has_value();
}

std::optional<std::vector<std::uint8_t>> ean13_modules(std::string_view text) {
  std::string t = trim_unicode(text);
  if (!all_ascii_digits(t)) return std::nullopt;
  // Twelve digits simply get their check digit here; the UPC-A reading is not tried. Anything else
  // must be 13 digits with a matching one.
  if (t.size() == 12) t.push_back(static_cast<char>('0' + ean13_check_digit(t)));
  else if (t.size() != 13 || ean13_check_digit(t) != t[12] - '0') return std::nullopt;
  std::vector<std::uint8_t> m;
  // Digit 0 is 0001101 in the L form; inverted it gives the right-hand form 1110010, and inverted
  // and reversed the G form 0100111. The whole symbol is 3 + 42 + 5 + 42 + 3 = 95 modules, the
  // figure the renderer counts on.
  auto put = [&](std::string_view bits, bool invert, bool reverse) {
    std::string b(bits);
    if (reverse) std::reverse(b.begin(), b.end());
    for (char c : b) m.push_back(static_cast<std::uint8_t>((c == '1') != invert));
  };
  put("101", false, false);
  const char* parity = kEanParity[t[0] - '0'];
  for (int i = 1; i <= 6; ++i) {
    bool g = parity[i - 1] == 'G';
    put(kEanL[t[static_cast<std::size_t>(i)] - '0'], g, g);  // G = R reversed = L inverted and reversed
  }
  put("01010", false, false);
  for (int i = 7; i <= 12; ++i) put(kEanL[t[static_cast<std::size_t>(i)] - '0'], true, false);
  put("101", false, false);
  return m;
}

// Returns the start symbol, the data and the check symbol; the stop pattern is added by
// `code128_pattern`. Set C packs two digits into one symbol, so longer digit runs are moved into
// it. "12345" becomes 105, 12, 34, 100, 21 and check symbol 54.
std::vector<unsigned> code128_symbols(std::string_view text) {
  std::string t = printable_ascii(text);
  auto is_digit = [&](std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  auto run_at = [&](std::size_t i) {
    std::size_t j = i;
    while (is_digit(j)) ++j;
    return j - i;
  };
  std::vector<unsigned> sym;
  std::size_t i = 0;
  bool in_c = false;
  std::size_t lead = run_at(0);
  // Starting in set C is chosen for four or more leading digits, or when two digits are the whole
  // text. An odd last digit stays behind for set B, reached through symbol 100.
  if (lead >= 4 || (lead == 2 && t.size() == 2)) {
    sym.push_back(105);
    in_c = true;
    std::size_t pairs = lead / 2;
    for (std::size_t p = 0; p < pairs; ++p, i += 2) sym.push_back(static_cast<unsigned>((t[i] - '0') * 10 + (t[i + 1] - '0')));
    if (i < t.size()) {
      sym.push_back(100);
      in_c = false;
    }
  } else {
    sym.push_back(104);
  }
  while (i < t.size()) {
    std::size_t run = run_at(i);
    // Switching sets costs symbols, so a run within the text needs 6 digits and one at the end,
    // with no switch back, needs 4. An odd run gives its first digit to set B: "AB1234567" writes
    // 1 there, then 99 and the pairs 23, 45, 67.
    if (run >= 6 || (run >= 4 && i + run == t.size())) {
      if (run % 2 == 1) {
        sym.push_back(static_cast<unsigned>(t[i] - 32));
        ++i;
        --run;
      }
      sym.push_back(99);
      for (std::size_t p = 0; p < run / 2; ++p, i += 2)
        sym.push_back(static_cast<unsigned>((t[i] - '0') * 10 + (t[i + 1] - '0')));
      if (i < t.size()) sym.push_back(100);
      continue;
    }
    sym.push_back(static_cast<unsigned>(t[i] - 32));
    ++i;
  }
  (void)in_c;
  // The start symbol counts once and each later one by its position. For "12345": 105 + 12 + 68 +
  // 300 + 84 = 569, and 569 mod 103 is 54.
  unsigned sum = sym[0];
  for (std::size_t k = 1; k < sym.size(); ++k) sum += static_cast<unsigned>(k) * sym[k];
  sym.push_back(sum % 103);
  return sym;
}

// One entry for each module, 1 for a bar. Widths alternate from a bar, and every symbol starts
// with one. Symbols take 11 modules and the stop 13, so the six symbols of "12345" give 79.
std::vector<std::uint8_t> code128_pattern(std::string_view text) {
  std::vector<std::uint8_t> m;
  auto put_widths = [&](std::string_view widths) {
    for (std::size_t k = 0; k < widths.size(); ++k)
      m.insert(m.end(), static_cast<std::size_t>(widths[k] - '0'), static_cast<std::uint8_t>(k % 2 == 0));
  };
  for (unsigned s : code128_symbols(text)) put_widths(kCode128[s]);
  put_widths("2331112");
  return m;
}

std::optional<LabelSheetPreset> label_sheet_preset_table(std::string_view name) {
  // Trimmed, lower-cased, and every "×" or space left inside read as "x": "3 × 8" is no name,
  // but "3×8", "3X8" and "3 8" all find "3x8".
  const std::string n = trim_unicode(name);
  std::string norm;
  for (std::size_t i = 0; i < n.size(); ++i) {
    // The "×" sign is two bytes in UTF-8, so the second is skipped once the pair has matched.
    if (n.compare(i, 2, "\xc3\x97") == 0) {
      norm.push_back('x');
      ++i;
    } else if (n[i] == ' ') {
      norm.push_back('x');
    } else {
      const char c = n[i];
      norm.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    }
  }
  // The sheets' own measures, as their makers state them.
  if (norm == "3x8") return LabelSheetPreset{3, 8, 70, 37, 0.5f, 0, 0, 0};
  if (norm == "3x7") return LabelSheetPreset{3, 7, 70, 42.3f, 0.45f, 0, 0, 0};
  if (norm == "4x10") return LabelSheetPreset{4, 10, 48.5f, 25.4f, 21.5f, 8, 0, 0};
  if (norm == "2x7") return LabelSheetPreset{2, 7, 99.1f, 38.1f, 15.15f, 4.65f, 2.5f, 0};
  if (norm == "5x13") return LabelSheetPreset{5, 13, 38.1f, 21.2f, 10.7f, 4.75f, 2.5f, 0};
  return std::nullopt;
}

// 50 gives "50" and 2.5 gives "2.5". Zeros are stripped only back to the point, so 100 keeps its
// own.
std::string trim_number(float value) {
  std::string t = fmt::format("{:.2f}", value);
  while (!t.empty() && t.back() == '0') t.pop_back();
  while (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

std::string zpl_field_text(std::string_view text) {
  std::string out;
  // "^" and "~" introduce ZPL commands and "_" starts a hex escape under ^FH, so all three are
  // written as escapes: "A_1" becomes "A_5F1". The result belongs only in fields that carry ^FH.
  for (char c : printer_text(text)) {
    if (c == '^') out += "_5E";
    else if (c == '_') out += "_5F";
    else if (c == '~') out += "_7E";
    else out.push_back(c);
  }
  return out;
}

std::string tspl_text(std::string_view text) {
  std::string out;
  for (char32_t c : to_u32(printer_text(text))) {
    // A double quote would end the quoted TSPL argument early, so it becomes an apostrophe.
    if (c == U'"') out.push_back('\'');
    else out.push_back(c >= 32 && c <= 126 ? static_cast<char>(c) : '?');
  }
  return out;
}

void zpl_text_command(std::string& out, std::uint32_t x, std::uint32_t y, const LabelFont& f, std::string_view text) {
  out += fmt::format("^FO{},{}^A0N,{},{}^FH^FD{}^FS\n", x, y, f.h, f.h, zpl_field_text(text));
}

void tspl_text_command(std::string& out, std::uint32_t x, std::uint32_t y, const LabelFont& f, std::string_view text) {
  out += fmt::format("TEXT {},{},\"{}\",0,{},{},\"{}\"\r\n", x, y, f.tspl_name, f.tspl_scale, f.tspl_scale, tspl_text(text));
}

namespace {

// All measures are in dots: `m` is the side margin and `a` the width between the margins. Bars are
// meant to be between `shortest` and `tallest` high.
struct Metrics {
  std::uint32_t wd, hd, m, a, top, header_gap, line_spacing, bottom_reserve, shortest, tallest;
  LabelFont small, name, price;
};

Metrics product_metrics(float w, float h, LabelLanguage lang, std::uint32_t dpi) {
  // Fonts and gaps scale against a 50 by 30 mm label by the tighter side, within 0.6 to 2.5: 40 by
  // 30 mm gives 0.8. The margins themselves do not scale.
  float s = std::clamp(std::min(w / 50.0f, h / 30.0f), 0.6f, 2.5f);
  bool large = s >= 1.6f, hi = dpi >= 280;
  Metrics mt{};
  mt.wd = label_dots(w, dpi);
  mt.hd = label_dots(h, dpi);
  mt.m = label_dots(2, dpi);
  mt.a = sub(mt.wd, 2 * mt.m);
  mt.top = label_dots(1.5f, dpi);
  mt.header_gap = label_dots(0.8f * s, dpi);
  mt.line_spacing = label_dots(0.5f * s, dpi);
  mt.bottom_reserve = label_dots(2.8f * s, dpi) + label_dots(1.5f, dpi);
  mt.shortest = label_dots(4, dpi);
  mt.tallest = label_dots(18, dpi);
  // ZPL's font 0 scales freely but is proportional, so `cw` is an estimate of 0.6 of the height,
  // rounded up: 23 dots high counts as 14 wide.
  auto zfont = [&](float size) {
    LabelFont f;
    f.h = std::max<std::uint32_t>(label_dots(size * s, dpi), 10);
    f.cw = static_cast<std::uint32_t>(std::ceil(0.6 * f.h));
    return f;
  };
  if (lang == LabelLanguage::Zpl) {
    mt.small = zfont(2);
    mt.name = zfont(2.9f);
    mt.price = zfont(5);
  } else {
    // TSPL fonts come in fixed sizes, so a large label doubles the name and price instead of
    // scaling them. `h` and `cw` include that factor, as the layout measures with them.
    std::uint32_t k = large ? 2 : 1;
    mt.small = LabelFont{hi ? 28u : 20u, hi ? 16u : 12u, "2", 1};
    mt.name = LabelFont{(hi ? 32u : 24u) * k, (hi ? 24u : 16u) * k, "3", k};
    mt.price = LabelFont{(hi ? 48u : 32u) * k, (hi ? 32u : 24u) * k, "4", k};
  }
  return mt;
}

// The label with its texts as the printer gets them, before they are measured and fitted. The
// code is left as it is: one that no symbol carries prints no barcode.
LabelItem label_printer_texts(const LabelItem& in) {
  LabelItem item = in;
  to_printer_text(item.name);
  to_printer_text(item.currency);
  for (std::optional<std::string>* text : {&item.unit, &item.sku, &item.business_name}) to_printer_text(*text);
  return item;
}

}  // namespace

std::string render_product_labels(const std::vector<LabelItem>& labels, float width_mm, float height_mm, float gap_mm,
                                  LabelLanguage lang, std::uint32_t dpi) {
  if (dpi == 0) dpi = 203;
  const Metrics mt = product_metrics(width_mm, height_mm, lang, dpi);
  const bool zpl = lang == LabelLanguage::Zpl;
  std::string out;
  bool head_written = false;
  auto text_cmd = [&](std::uint32_t x, std::uint32_t y, const LabelFont& f, std::string_view t) {
    zpl ? zpl_text_command(out, x, y, f, t) : tspl_text_command(out, x, y, f, t);
  };
  for (const auto& label : labels) {
    // Skipped before the TSPL setup is written, so a list in which no label has copies yields an
    // empty string.
    if (label.copies == 0) continue;
    const LabelItem item = label_printer_texts(label);
    if (!zpl && !head_written) {
      out += fmt::format("SIZE {} mm,{} mm\r\nGAP {} mm,0\r\nDIRECTION 1\r\nREFERENCE 0,0\r\n", trim_number(width_mm),
                         trim_number(height_mm), trim_number(gap_mm));
      head_written = true;
    }
    const auto barcode = label_barcode(item);
    const std::string business = trimmed(item.business_name), sku = trimmed(item.sku);
    bool header = !business.empty() || !sku.empty();
    const std::uint32_t chars_per_line = mt.a / std::max<std::uint32_t>(1, mt.name.cw);
    std::uint32_t allowed = 2;
    std::vector<std::string> lines;
    std::uint32_t name_y = 0, price_y = 0, module_w = 1, modules = 0, bar_h = 0, bar_y = 0;
    // Repeats until the bars reach the least height, giving up the name's second line first and
    // then the header. Neither comes back, so the loop ends; after that the bars take whatever
    // height remains, even zero.
    for (;;) {
      name_y = header ? mt.top + mt.small.h + mt.header_gap : mt.top;
      lines = fit_label_lines(item.name, chars_per_line, allowed);
      price_y = name_y + static_cast<std::uint32_t>(lines.size()) * (mt.name.h + mt.line_spacing);
      if (!barcode) break;
      bool ean = barcode->kind == BarcodeValue::Kind::Ean13;
      modules = ean ? 95 : static_cast<std::uint32_t>(code128_pattern(barcode->text).size());
      std::uint32_t total = modules + (ean ? 18 : 20);
      // Whole dots for each module, at most 4, with extra modules in `total` to keep space beside
      // the bars. With 368 usable dots an EAN-13 needs 113 modules, so each is 3 dots wide. A code
      // too long to fit still gets 1.
      module_w = total > mt.a ? 1 : std::min<std::uint32_t>(mt.a / total, 4);
      std::uint32_t price_h = item.price ? mt.price.h + mt.header_gap : 0;
      // On a 50 by 30 mm ZPL label at 203 dpi with header, price and two name lines, `price_y` is
      // 88, the price takes 46 and the reserve 34, which leaves 240 - 168 = 72 dots for the bars,
      // starting at 134.
      bar_h = std::min(sub(mt.hd, price_y + price_h + mt.bottom_reserve), mt.tallest);
      bar_y = sub(sub(mt.hd, mt.bottom_reserve), bar_h);
      if (bar_h < mt.shortest) {
        if (allowed == 2 && lines.size() == 2) {
          allowed = 1;
          continue;
        }
        if (header) {
          header = false;
          continue;
        }
      }
      break;
    }
    const std::uint32_t bar_x = sub(mt.wd, module_w * modules) / 2;
    std::string price_text = item.price ? format_money(*item.price, is_blank_text(item.currency) ? "MVR" : item.currency) : "";

    if (zpl) {
      out += fmt::format("^XA\n^CI28\n^PW{}\n^LL{}\n^LH0,0\n", mt.wd, mt.hd);
      if (header) {
        if (!business.empty()) {
          // The name of the business is held to three fifths of the line because the SKU is
          // printed on the same line, aligned right by the printer over the full width.
          auto fitted = fit_label_lines(business, (mt.a / std::max<std::uint32_t>(1, mt.small.cw)) * 3 / 5, 1);
          if (!fitted.empty()) zpl_text_command(out, mt.m, mt.top, mt.small, fitted[0]);
        }
        if (!sku.empty())
          out += fmt::format("^FO{},{}^A0N,{},{}^FB{},1,0,R^FH^FD{}^FS\n", mt.m, mt.top, mt.small.h, mt.small.h, mt.a,
                             zpl_field_text(sku));
      }
      if (!lines.empty()) {
        std::string joined;
        // "\&" is the line break inside a ^FB block; the lines were fitted beforehand, and the
        // block is given exactly their number.
        for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\\&" : "") + zpl_field_text(lines[i]);
        out += fmt::format("^FO{},{}^A0N,{},{}^FB{},{},{},L^FH^FD{}^FS\n", mt.m, name_y, mt.name.h, mt.name.h, mt.a,
                           lines.size(), mt.line_spacing, joined);
      }
    } else {
      // Clears the image buffer, so that nothing of the label before shows through.
      out += "CLS\r\n";
      if (header) {
        std::string sku_fit;
        std::uint32_t sku_w = 0;
        // The SKU is placed from its left edge here, so its width is worked out from the character
        // count. It is fitted first, to at most about half the line, and the business name gets
        // the rest less one character.
        if (!sku.empty()) {
          auto f = fit_label_lines(sku, (mt.a / std::max<std::uint32_t>(1, mt.small.cw)) / 2, 1);
          if (!f.empty()) sku_fit = f[0];
          sku_w = static_cast<std::uint32_t>(char_count(sku_fit)) * mt.small.cw;
        }
        if (!business.empty()) {
          auto f = fit_label_lines(business, sub(mt.a, sku_w + mt.small.cw) / std::max<std::uint32_t>(1, mt.small.cw), 1);
          if (!f.empty()) tspl_text_command(out, mt.m, mt.top, mt.small, f[0]);
        }
        if (!sku_fit.empty()) tspl_text_command(out, sub(mt.wd, mt.m + sku_w), mt.top, mt.small, sku_fit);
      }
      for (std::size_t i = 0; i < lines.size(); ++i)
        tspl_text_command(out, mt.m, name_y + static_cast<std::uint32_t>(i) * (mt.name.h + mt.line_spacing), mt.name,
                          lines[i]);
    }
    if (item.price) {
      text_cmd(mt.m, price_y, mt.price, price_text);
      if (item.unit && !is_blank_text(*item.unit)) {
        // The unit starts one small character after the price, measured in characters, not bytes,
        // and its bottom edge is level with that of the price.
        std::uint32_t ux = mt.m + static_cast<std::uint32_t>(char_count(price_text)) * mt.price.cw + mt.small.cw;
        text_cmd(ux, sub(price_y + mt.price.h, mt.small.h), mt.small, *item.unit);
      }
    }
    if (barcode) {
      bool ean = barcode->kind == BarcodeValue::Kind::Ean13;
      if (zpl) {
        out += fmt::format("^BY{}\n", module_w);
        // EAN-13 is sent as 12 digits, since the printer works out and adds the check digit
        // itself; Code 128 is sent whole.
        if (ean) out += fmt::format("^FO{},{}^BEN,{},Y,N^FD{}^FS\n", bar_x, bar_y, bar_h, barcode->text.substr(0, 12));
        else out += fmt::format("^FO{},{}^BCN,{},Y,N,N,A^FH^FD{}^FS\n", bar_x, bar_y, bar_h, zpl_field_text(barcode->text));
      } else {
        out += fmt::format("BARCODE {},{},\"{}\",{},1,0,{},{},\"{}\"\r\n", bar_x, bar_y, ean ? "EAN13" : "128", bar_h,
                           module_w, module_w, ean ? barcode->text.substr(0, 12) : tspl_text(barcode->text));
      }
    }
    // The printer repeats the finished label, so the commands are written once however many copies
    // are asked for.
    if (zpl) out += fmt::format("^PQ{}\n^XZ\n", item.copies);
    else out += fmt::format("PRINT 1,{}\r\n", item.copies);
  }
  return out;
}

}  // namespace pos::print
