#pragma once
// Runs the whole process in a language that writes decimals with a comma (German), as the desktop
// toolkit's start does on such a machine, for the life of the object; "C" again after.
#include <string>

namespace pos::test {

class DecimalCommaLocale {
 public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  // Empty when the locale is set and reads "12,34"; else why it could not be set. A test fails
  // on it: the machine's C library always has the definitions (package `locales`), so a locale
  // the system has not generated is made for the test in a temporary folder.
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
};

}  // namespace pos::test
