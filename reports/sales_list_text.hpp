#pragma once
// The sales report's list of sales written as text straight from the rows' views (kept facts read
// in place), without a row of owned strings per sale: a year's list is hundreds of megabytes, and
// copying each sale into its own strings and vectors before writing it cost as much as the writing.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/json/short_decimal.hpp"
#include "core/kept/sale_rows.hpp"

namespace pos {

// Doubles written exactly as `append_json_number` writes them (null when not finite), each text
// kept in a small table by the value's bits: a year's list writes millions of amounts, many of
// them the same prices and quantities over again. One per writer; not shared between threads.
class RepeatedNumberText {
 public:
  RepeatedNumberText();
  // Writes the text at `at`, which has kNumberTextRoom bytes of room, and returns its end.
  char* write(char* at, double value);
  void append(std::string& out, double value);

 private:
  static constexpr std::size_t kSlots = 4096;
  struct Slot {
    std::uint64_t bits = 0;
    std::uint8_t size = 0;  // 0: empty (every text is at least "0.0")
    std::array<char, kNumberTextRoom> text{};
  };
  std::unique_ptr<Slot[]> slots_;
};

// Writes `"sales":[...]` into an object being written in `out`: each row as the item
// `put_sales_list_member` writes for the row `sale_row_of` copies from the view, byte for byte.
class SalesListWriter {
 public:
  // Opens the member (a comma first unless the object was just opened).
  explicit SalesListWriter(std::string& out);
  // Writes items of a list opened elsewhere, the first with its comma unless `first_item`: a
  // share of the list written apart and joined after the earlier ones.
  static SalesListWriter continuing(std::string& out, bool first_item);
  void add(const SaleRowView& row);
  // Closes the list.
  void finish();

 private:
  struct Continuing {};
  SalesListWriter(std::string& out, Continuing, bool first_item) : out_(out), first_(first_item) {}
  std::string& out_;
  RepeatedNumberText numbers_;
  std::string scratch_;  // a text needing escapes, as the library writes it
  bool first_ = true;
};

}  // namespace pos
