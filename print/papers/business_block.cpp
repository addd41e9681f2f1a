#include "print/papers/business_block.hpp"

#include "core/util/text.hpp"

namespace pos {

namespace {

// "777 1234": the way this country's seven-digit numbers are written.
std::string grouped_local_number(std::string_view digits) {
  return std::string(digits.substr(0, 3)) + " " + std::string(digits.substr(3));
}

}  // namespace

std::string format_phone(std::string_view text) {
  const std::string_view trimmed = trim_ws(text);
  std::string digits;
  bool only_number_marks = true;
  for (char c : trimmed) {
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c != ' ' && c != '-' && c != '\t' && !(c == '+' && digits.empty())) {
      only_number_marks = false;
    }
  }
  const bool plus = !trimmed.empty() && trimmed.front() == '+';
  if (only_number_marks) {
    // Saved phones are "+960" and the digits; "+960" alone is a phone left empty.
    if (plus && digits == "960") return "";
    if (plus && digits.size() == 10 && digits.starts_with("960")) {
      return "+960 " + grouped_local_number(std::string_view(digits).substr(3));
    }
    if (!plus && digits.size() == 7) return grouped_local_number(digits);
  }
  // Any other number is printed as typed, its runs of blanks made one space.
  std::string out;
  bool blank = false;
  for (char c : trimmed) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

print::PartyContact business_block(const Json& business) {
  print::PartyContact block;
  block.name = json_string(business, "name").value_or("");
  block.address = json_str_owned(business, "address");
  if (const auto phone = json_str_owned(business, "phone")) {
    if (std::string printed = format_phone(*phone); !printed.empty()) block.phone = std::move(printed);
  }
  block.email = json_str_owned(business, "email");
  block.tin = json_str_owned(business, "tin_number");
  block.registration = json_str_owned(business, "registration_number");
  return block;
}

}  // namespace pos
