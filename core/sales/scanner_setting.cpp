/*
 * Gives the fallback scanner setting, its values in the struct's field order.
 */
#include "core/sales/scanner_setting.hpp"

namespace pos {

ScannerSetting default_enter_key() { return ScannerSetting{40, 4, "enter", ""}; }

}  // namespace pos
