#include "print/papers/business_block.hpp"

#include "core/util/text.hpp"

namespace pos {

std::string format_phone(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : trim_ws(text)) {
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
  if (const auto phone = json_str_owned(business, "phone")) block.phone = format_phone(*phone);
  block.email = json_str_owned(business, "email");
  block.tin = json_str_owned(business, "tin_number");
  block.registration = json_str_owned(business, "registration_number");
  return block;
}

}  // namespace pos
