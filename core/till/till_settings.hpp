#pragma once
// The till's own settings record: its code, printers, register and location, drawer rule,
// scanner, customer display and front-end preferences. Kept as compact JSON under the meta key
// "settings" and exchanged with the front end in the same form. Only `till_code` and `theme`
// are required; every other key has a default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/store/store.hpp"
#include "core/till/device_settings.hpp"

namespace pos {

struct Settings {
  std::string till_code;  // part of local document numbers; empty loads as "T1"
  std::optional<PrinterSetting> receipt_printer;
  std::optional<PrinterSetting> document_printer;
  std::string theme;  // empty loads as "light"
  std::optional<std::string> register_id;
  std::optional<std::string> location_id;
  bool receipt_logo = true;
  std::optional<LabelPrinterSetting> label_printer;
  std::string label_sheet = "3x8";
  // "always": every committed sale opens the drawer; "cash": only a sale with a cash payment;
  // anything else (compared byte for byte): never.
  std::string drawer_rule = "cash";
  bool no_sale_needs_pin = true;
  ScannerSetting scanner;
  std::uint32_t idle_lock_minutes = 0;
  bool customer_display = false;
  std::uint32_t customer_display_monitor = 0;  // 0: the first monitor not showing the main window
  std::string currency_display;
  VoiceSetting voice;
  OrderAlertSetting order_alerts;

  bool operator==(const Settings&) const = default;
  // The positional form must hold at least the first six values and at most all eighteen.
  static const RecordReader<Settings>& json_reader();
};

std::string default_label_sheet();  // "3x8"
std::string default_drawer_rule();  // "cash"

// The record used when nothing is stored: empty code and theme, everything else at its default.
Settings default_settings();

// Reads one JSON text holding a settings record; white space may follow it, nothing else. A key
// given twice in the text is refused ("duplicate field `voice`").
std::expected<Settings, JsonError> read_till_settings(std::string_view text);

// The stored form: all 18 keys in field order, compact, null for what is not set.
OrderedJson settings_json(const Settings& s);
// The same as text: what is stored, and the answer of the commands that show the settings.
std::string write_settings(const Settings& s);

// This till's settings: the stored record, or the defaults when none was saved; then an empty
// code reads "T1" and an empty theme "light" (not written back). A stored text that does not
// read fails with its reader's message rather than falling back to the defaults.
StoreResult<Settings> load_till_settings(Connection& c);

// Stores the record as given (an empty code stays empty in the store).
StoreResult<void> write_till_settings(Connection& c, const Settings& s);

}  // namespace pos
