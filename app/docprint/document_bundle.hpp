#pragma once
// Everything a document paper needs besides the document: the business's document settings, its
// active bank accounts, logo, stamp and signature pictures, the chosen signatory, per-item
// category names or product pictures, and the identity the business had on the document's date.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"
#include "core/store/store.hpp"
#include "print/papers/document_paper.hpp"

namespace pos {

struct DocumentBundle {
  std::vector<Json> bank_accounts;                          // active, by their sort order
  std::vector<std::optional<std::string>> category_names;   // one per item, when grouped
  std::vector<std::optional<std::string>> product_images;   // one per object item, when asked for
  std::optional<std::string> verify_code;                   // set by the caller
  std::optional<std::string> signatory_id;                  // the document's, with signatories configured
  std::optional<std::string> logo, stamp, signature;        // encoded picture bytes
  Json settings_value;                                      // "document_settings"
  std::vector<Json> mobile_wallets;                         // only a till sale's invoice fills these
  Json payment_methods;
  Json credit_settings;
};

// Never fails: whatever cannot be read is left out (null settings, no accounts, no picture).
DocumentBundle document_settings_bundle(const App& app, const Json& business, const Json* document, bool grouped);

// The business record as it was on the day of `date` (its first ten characters): the owner of that
// day and, before the GST registration, no TIN. A record without an "id", or a history that cannot
// be read, comes back unchanged.
Json business_as_of(const App& app, Json business, std::optional<std::string_view> date);

// The picture file of one signatory, "logos/{business}.signatory-{id}"; none for an id the picture
// cache would not have written or a file that cannot be read.
std::optional<std::string> signatory_signature(const App& app, std::string_view business_id,
                                               std::string_view signatory_id);

// The "how to pay" block from the active bank accounts; the caller holds the store locked.
print::PaymentMethodsBlock payment_methods_for_documents(Connection& c, std::string_view business_id, const Json& source,
                                                         std::optional<std::string_view> text);

}  // namespace pos
