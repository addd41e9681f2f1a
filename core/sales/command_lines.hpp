#pragma once
// Small line records that till and payment commands take inside their input: the lines of a
// return, the wanted lines of an edited web-shop order, the opening balance of each bank account
// of a register, the share of a customer payment per invoice, and the items of a kitchen ticket.
// Each list is a JSON array of records, each record an object by key or an array by position.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pos {

// One line of a sale that comes back: its position in the sale's stored items.
struct ReturnLine {
  std::uint64_t index = 0;
  double quantity = 0;
  bool operator==(const ReturnLine&) const = default;
  static const RecordReader<ReturnLine>& json_reader();
};

struct EditLine {
  std::string product_id;
  double quantity = 0;
  bool operator==(const EditLine&) const = default;
  static const RecordReader<EditLine>& json_reader();
};

struct BankOpening {
  std::string label;
  double amount = 0;
  bool operator==(const BankOpening&) const = default;
  static const RecordReader<BankOpening>& json_reader();
};

struct Allocation {
  std::string invoice_id;
  double amount = 0;
  bool operator==(const Allocation&) const = default;
  static const RecordReader<Allocation>& json_reader();
};

// A kitchen ticket item as the front end sends it; the ticket layout has its own print form.
struct KotItem {
  std::string name;
  double quantity = 0;
  std::optional<std::string> note;
  std::optional<std::string> tag;
  bool operator==(const KotItem&) const = default;
  static const RecordReader<KotItem>& json_reader();
};

std::expected<std::vector<ReturnLine>, JsonError> read_return_line(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<EditLine>, JsonError> read_edit_line(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<BankOpening>, JsonError> read_bank_opening(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<Allocation>, JsonError> read_allocation(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<KotItem>, JsonError> read_kot_item(const Json& value, const ReadContext& ctx = {});

}  // namespace pos
