#pragma once
// The stored invoice the document paper tests print: three lines (2 kg of rice and a bag of sugar,
// both products, and a delivery line without one) at 8 % tax, 20 of its 64.80 paid.
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json.hpp"

namespace pos::test {

inline Json three_line_invoice(const std::string& id, const std::string& number, const std::string& date) {
  const auto line = [](const char* product, const char* name, double qty, const char* unit, double price) {
    Json l = {{"name", name}, {"quantity", qty}, {"unitPrice", price}, {"total", qty * price}, {"taxRate", 8},
              {"taxAmount", qty * price * 0.08}};
    if (product) l["productId"] = product;
    if (unit) l["unitName"] = unit;
    return l;
  };
  return {{"id", id},
          {"business_id", "b1"},
          {"type", "invoice"},
          {"status", "sent"},
          {"invoice_number", number},
          {"issue_date", date},
          {"customer_name", "Island Hardware"},
          {"currency", "MVR"},
          {"items", Json::array({line("rice", "Rice", 2, "kg", 20), line("sugar", "Sugar", 1, nullptr, 15),
                                 line(nullptr, "Delivery", 1, nullptr, 5)})},
          {"subtotal", 60},
          {"tax_amount", 4.8},
          {"total", 64.8},
          {"amount_paid", 20},
          {"balance_due", 44.8},
          {"tax_exclusive", true}};
}

}  // namespace pos::test
