/*
 * Turns a Target into its JSON object and back. Reading goes through one table of kinds and
 * fields, writing through a visitor with an overload per kind; the two must agree on kind names
 * and keys for a written target to read back. A new kind fails to compile without an overload, but
 * the compiler does not notice it missing from the reader.
 */
#include "core/books/attachment_target.hpp"

#include <nlohmann/json.hpp>

namespace pos {

const std::string& Target::id() const {
  // The explicit return type keeps this a reference; without it the lambda would return a copy.
  // The result is valid while the target lives and keeps its kind.
  return std::visit([](const auto& k) -> const std::string& { return k.id; }, kind);
}

const TaggedReader<Target>& Target::json_reader() {
  using T = Target;
  // Field order matters too: the array form is read in the order of these calls.
  static const auto reader =
      TaggedReader<T>("Target")
          .kind("expense", RecordReader<T::Expense>::struct_variant("Target::Expense").required("id", &T::Expense::id))
          .kind("bill_inbox",
                RecordReader<T::BillInbox>::struct_variant("Target::BillInbox").required("id", &T::BillInbox::id))
          .kind("bill", RecordReader<T::Bill>::struct_variant("Target::Bill")
                            .required("id", &T::Bill::id)
                            .optional("paymentId", &T::Bill::payment_id))
          .kind("sale_payment", RecordReader<T::SalePayment>::struct_variant("Target::SalePayment")
                                    .required("id", &T::SalePayment::id)
                                    .with_default("paidAt", &T::SalePayment::paid_at, std::string())
                                    .optional("index", &T::SalePayment::index, read_usize))
          .kind("invoice_payment", RecordReader<T::InvoicePayment>::struct_variant("Target::InvoicePayment")
                                       .required("id", &T::InvoicePayment::id)
                                       .required("invoiceId", &T::InvoicePayment::invoice_id));
  return reader;
}

namespace {
struct AttachmentTargetWriter {
  Json operator()(const Target::Expense& t) const { return {{"kind", "expense"}, {"id", t.id}}; }
  Json operator()(const Target::BillInbox& t) const { return {{"kind", "bill_inbox"}, {"id", t.id}}; }
  Json operator()(const Target::Bill& t) const {
    return {{"kind", "bill"}, {"id", t.id}, {"paymentId", t.payment_id ? Json(*t.payment_id) : Json(nullptr)}};
  }
  // The test is for presence, not value: index 0 is written as 0, an absent one as null.
  Json operator()(const Target::SalePayment& t) const {
    return {{"kind", "sale_payment"},
            {"id", t.id},
            {"paidAt", t.paid_at},
            {"index", t.index ? Json(*t.index) : Json(nullptr)}};
  }
  Json operator()(const Target::InvoicePayment& t) const {
    return {{"kind", "invoice_payment"}, {"id", t.id}, {"invoiceId", t.invoice_id}};
  }
};
}  // namespace

Json write_target(const Target& target) { return std::visit(AttachmentTargetWriter{}, target.kind); }

std::expected<Target, JsonError> deserialize_target(const Json& document, const ReadContext& ctx) {
  return Target::json_reader().read(document, ctx);
}

}  // namespace pos
