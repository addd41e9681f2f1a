#pragma once
// The ESC/POS receipt of a till sale and the helpers every ESC/POS output shares. Output is one
// byte string per job: UTF-8 text, line feeds only, no code page, ending with a full cut.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print/print_services.hpp"

namespace pos::print {

struct ReceiptItem {
  std::string name = "Item";
  double quantity = 1;
  double price = 0;
  std::optional<std::string> note;
  std::optional<double> price_override;  // printed in place of `price` when set
};

struct ReceiptAmountLine {
  std::string label;
  double amount = 0;
};

struct ReceiptData {
  std::string transaction_number;
  std::string date_text;  // "%d/%m/%Y, %H:%M:%S" in the business time zone
  std::vector<ReceiptItem> items;
  std::vector<ReceiptAmountLine> fee_lines;
  std::string currency;
  std::vector<ReceiptAmountLine> payments;  // label = method
  std::optional<std::string> name, address, phone;
  std::optional<std::string> cashier_name, customer_name, coupon_code, receipt_footer;
  std::optional<std::string> logo;  // encoded image bytes
  std::optional<std::string> verification_code;
  double subtotal = 0, discount_amount = 0, coupon_discount = 0, delivery_fee = 0, tax_amount = 0, total = 0,
         change_given = 0;
  double extra_discount = 0;  // printed as part of the discount line
  // Of the fixed labels, a document language code (see `document_language`); the receipt's own,
  // never the one another paper set last. Empty: English.
  std::string language;
};

std::string render_receipt_escpos(const ReceiptData& receipt, std::string_view paper);

// 32 for exactly "58mm", 42 for anything else.
std::size_t paper_columns(std::string_view paper);
std::string separator_line(std::size_t width);
// Left text at the start, right text ending at `width`; the left text is cut when both do not fit.
std::string two_column_line(std::size_t width, std::string_view left, std::string_view right);
std::vector<std::string> wrap_to_width(std::string_view text, std::size_t width);
// Two decimals, halves (exact in decimal) away from zero, "-" only when not "0.00".
std::string receipt_amount(double amount);
// The label in `language` when that translation is plain ASCII, else English.
std::string printer_label(std::string_view language, std::string_view label);
// GS v 0 raster of the logo, fitted into 224 (58mm) or 344 dots by 160 and dithered.
std::string logo_raster(const RgbImage& image, std::string_view paper);
// ESC p 0 25 250: pulse on drawer pin 2.
std::string drawer_kick_bytes();

// Shared command bytes.
inline constexpr std::string_view kInit{"\x1b\x40", sizeof("\x1b\x40") - 1};
inline constexpr std::string_view kCenter{"\x1b\x61\x01", sizeof("\x1b\x61\x01") - 1};
inline constexpr std::string_view kLeft{"\x1b\x61\x00", sizeof("\x1b\x61\x00") - 1};
inline constexpr std::string_view kBoldOn{"\x1b\x45\x01", sizeof("\x1b\x45\x01") - 1};
inline constexpr std::string_view kBoldOff{"\x1b\x45\x00", sizeof("\x1b\x45\x00") - 1};
inline constexpr std::string_view kCut{"\x1d\x56\x41\x03", sizeof("\x1d\x56\x41\x03") - 1};

}  // namespace pos::print
