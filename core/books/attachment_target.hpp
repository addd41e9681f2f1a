#pragma once
// `Target`: the business record an attached file belongs to. One JSON form travels in the attach
// and detach commands, the waiting-attachment rows and the upload job's payload:
//   {"kind":"sale_payment","id":"s1","paidAt":"2025-01-02T10:00:00Z","index":0}
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json/record.hpp"

namespace pos {

struct Target {
  struct Expense {  // "expense"
    std::string id;
    bool operator==(const Expense&) const = default;
  };
  struct BillInbox {  // "bill_inbox"
    std::string id;
    bool operator==(const BillInbox&) const = default;
  };
  struct Bill {  // "bill": a supplier bill, or one payment of it
    std::string id;
    std::optional<std::string> payment_id;
    bool operator==(const Bill&) const = default;
  };
  struct SalePayment {  // "sale_payment": one payment of a till sale
    std::string id;
    std::string paid_at;  // empty when not given
    std::optional<std::uint64_t> index;
    bool operator==(const SalePayment&) const = default;
  };
  struct InvoicePayment {  // "invoice_payment"
    std::string id;
    std::string invoice_id;
    bool operator==(const InvoicePayment&) const = default;
  };

  std::variant<Expense, BillInbox, Bill, SalePayment, InvoicePayment> kind;

  Target() = default;
  Target(Expense k) : kind(std::move(k)) {}
  Target(BillInbox k) : kind(std::move(k)) {}
  Target(Bill k) : kind(std::move(k)) {}
  Target(SalePayment k) : kind(std::move(k)) {}
  Target(InvoicePayment k) : kind(std::move(k)) {}
  bool operator==(const Target&) const = default;

  // The record's own id field, whatever the kind.
  const std::string& id() const;

  static const TaggedReader<Target>& json_reader();
};

// The object with "kind" and every field of the kind; absent paymentId and index as null. A
// `Json` object, so its text lists the keys in byte order.
Json write_target(const Target& target);
// Reads the object form (or the array form: the kind, then the fields in order).
std::expected<Target, JsonError> deserialize_target(const Json& document, const ReadContext& ctx = {});

}  // namespace pos
