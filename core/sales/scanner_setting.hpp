#pragma once
// How the till tells a keyboard-wedge barcode scanner from typing, and its default.
#include <cstdint>
#include <string>

namespace pos {

struct ScannerSetting {
  std::uint32_t max_key_ms = 40;  // longest gap between keystrokes of a scan
  std::uint32_t min_length = 4;   // shortest code that counts as a scan
  std::string suffix = "enter";   // the key that ends a code
  std::string strip_prefix;       // sent first by some scanners; removed from the code
  bool operator==(const ScannerSetting&) const = default;
};

// The setting a till's settings take when they have none: 40 ms, 4 characters, "enter", "".
ScannerSetting default_enter_key();

}  // namespace pos
