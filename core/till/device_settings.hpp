#pragma once
// The device records inside the till's settings: the receipt and document printers, the label
// printer, spoken announcements, the barcode scanner and the new-order alert. Each reads from its
// object form (keys exact, unknown keys skipped, a repeated key refused when the reader is given
// the text's repeated keys) or its positional form, and writes every field in its fixed order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/json/record_write.hpp"
#include "core/till/print_target.hpp"

namespace pos {

// A receipt or document printer. Where it is held, absent or null means "not set up".
struct PrinterSetting {
  PrintTarget target;
  std::string paper;  // "80mm" and "58mm" receipt rolls, "a4" for documents
  bool auto_print = false;
  bool open_drawer_on_cash = false;
  bool operator==(const PrinterSetting&) const = default;
  static const RecordReader<PrinterSetting>& json_reader();
};

struct LabelPrinterSetting {
  PrintTarget target;
  std::string language;  // "tspl"; anything else is treated as ZPL by the label printing
  std::uint32_t dpi = 0;
  float width_mm = 0;
  float height_mm = 0;
  float gap_mm = 0;
  bool operator==(const LabelPrinterSetting&) const = default;
  static const RecordReader<LabelPrinterSetting>& json_reader();
};

// Announcements at checkout. A settings record without this member has them on; an object
// without `enabled` is refused.
struct VoiceSetting {
  bool enabled = true;
  bool total = true;
  bool change = true;
  bool problems = true;
  std::string voice_name;
  float rate = 1.0f;
  bool operator==(const VoiceSetting&) const = default;
  static const RecordReader<VoiceSetting>& json_reader();
};

// How the front end tells a keyboard-wedge scanner from typing.
struct ScannerSetting {
  std::uint32_t max_key_ms = 40;  // longest gap between keystrokes of a scan
  std::uint32_t min_length = 4;   // shortest code that counts as a scan
  std::string suffix = "enter";   // the key that ends a code
  std::string strip_prefix;       // sent first by some scanners; removed from the code
  bool operator==(const ScannerSetting&) const = default;
  static const RecordReader<ScannerSetting>& json_reader();
};

struct OrderAlertSetting {
  bool sound = true;
  bool notify = true;
  bool operator==(const OrderAlertSetting&) const = default;
  static const RecordReader<OrderAlertSetting>& json_reader();
};

// The whole-record defaults a settings record takes when it has no member for them.
ScannerSetting default_scanner_setting();      // 40 ms, 4 characters, "enter", ""
VoiceSetting default_voice_setting();          // all on, no voice in particular, rate 1.0
OrderAlertSetting default_order_alert_setting();  // sound and notification on

// Readers of one value; the printer readers give none for null.
std::expected<std::optional<PrinterSetting>, JsonError> read_printer_setting(const Json& v, const ReadContext& c = {});
std::expected<std::optional<LabelPrinterSetting>, JsonError> read_label_printer_setting(const Json& v,
                                                                                        const ReadContext& c = {});
std::expected<VoiceSetting, JsonError> read_voice_setting(const Json& v, const ReadContext& c = {});
std::expected<ScannerSetting, JsonError> read_scanner_setting(const Json& v, const ReadContext& c = {});
std::expected<OrderAlertSetting, JsonError> read_order_alert_setting(const Json& v, const ReadContext& c = {});

// The record objects, fields in their fixed order; floats in their shortest 32-bit form.
OrderedJson printer_setting_json(const PrinterSetting& p);
OrderedJson label_printer_setting_json(const LabelPrinterSetting& p);
OrderedJson voice_setting_json(const VoiceSetting& v);
OrderedJson scanner_setting_json(const ScannerSetting& s);
OrderedJson order_alert_setting_json(const OrderAlertSetting& a);

// Append one member to the settings record under construction; an absent printer as null.
void write_printer_setting(RecordWriter& out, std::string_view key, const std::optional<PrinterSetting>& p);
void write_label_printer_setting(RecordWriter& out, const std::optional<LabelPrinterSetting>& p);  // "label_printer"
void write_voice_setting(RecordWriter& out, const VoiceSetting& v);                                // "voice"
void write_scanner_setting(RecordWriter& out, const ScannerSetting& s);                            // "scanner"
void write_order_alert_setting(RecordWriter& out, const OrderAlertSetting& a);                     // "order_alerts"

// A 32-bit float as the double whose shortest text is the float's shortest text (1.1f as 1.1,
// not 1.100000023841858); not finite stays not finite, so the writer stores null.
double f32_for_json(float value);

}  // namespace pos
