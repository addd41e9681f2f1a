/*
 * Gathers the settings, bank accounts and pictures that go on a document paper besides the
 * document's own data. document_settings_bundle does most of the work: it reads the business-wide
 * parts under one store guard, then walks the document's items for either category names or
 * product pictures. The item helpers go from item to product to category or picture file, and a
 * break anywhere in that chain gives an empty optional. Rows are looked up through
 * bundle_business_row, which holds them to the given business.
 */
#include "app/docprint/document_bundle.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_business.hpp"
#include "app/papers/paper_blocks.hpp"
#include "cloud/sync/images.hpp"
#include "core/books/business_settings.hpp"
#include "core/books/identity_on_date.hpp"
#include "core/images/picture_paths.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/files.hpp"

namespace pos {
namespace {

std::vector<Json> bundle_bank_accounts(Connection& c, std::string_view business_id) {
  // An account without an is_active value counts as active, and one without a sort_order sorts as
  // 0. The cast makes the order numeric, so a sort_order stored as text "10" comes after "9".
  auto rows = select_rows(c, "cloud_bank_accounts", "business_id = ?1 AND coalesce(json_extract(data, '$.is_active'), 1) = 1",
                          {std::string(business_id)}, "CAST(coalesce(json_extract(data, '$.sort_order'), 0) AS INTEGER)",
                          kEveryRow, 0);
  return rows ? std::move(*rows) : std::vector<Json>{};
}

std::optional<std::string> bundle_business_picture(const App& app, std::string_view business_id, std::string_view suffix) {
  const auto file = business_image_file(app.data_dir, business_id, suffix);
  if (!file) return std::nullopt;
  return read_file(*file);
}

// A row of the business by id; a row of another business on this computer counts as none, so its
// names and pictures never print under this letterhead.
std::optional<Json> bundle_business_row(Connection& c, std::string_view table, std::string_view id,
                                        std::string_view business_id) {
  // The result has two layers: the outer one is empty when the read failed, the inner one when
  // there is no such row. Both must be tested before the row is used.
  auto row = get_row(c, table, id);
  if (!row || !*row || json_str(**row, "business_id") != business_id) return std::nullopt;
  return std::move(**row);
}

// The product of one document item, when the item names one of the business's.
std::optional<Json> bundle_item_product(Connection& c, const Json& item, std::string_view business_id) {
  if (!item.is_object()) return std::nullopt;
  // Items may carry the product id under either spelling, so both are tried.
  const auto id = json_str_any(item, {"productId", "product_id"});
  if (!id || id->empty()) return std::nullopt;
  return bundle_business_row(c, "cloud_products", *id, business_id);
}

std::optional<std::string> bundle_item_category(Connection& c, const Json& item, std::string_view business_id) {
  const auto product = bundle_item_product(c, item, business_id);
  if (!product) return std::nullopt;
  const auto category_id = json_str(*product, "category_id");
  if (!category_id) return std::nullopt;
  const auto category = bundle_business_row(c, "cloud_categories", *category_id, business_id);
  if (!category) return std::nullopt;
  return json_string(*category, "name");
}

std::optional<std::string> bundle_item_picture(const App& app, Connection& c, const Json& item,
                                               std::string_view business_id) {
  const auto product = bundle_item_product(c, item, business_id);
  if (!product) return std::nullopt;
  const auto pending = owned_text(*product, "image_pending");
  // A pending picture wins over the stored reference: image_pending "a.jpg" is looked up as
  // "local/a.jpg", and image is then not consulted.
  const std::optional<std::string> reference =
      pending ? std::optional<std::string>("local/" + *pending) : owned_text(*product, "image");
  if (!reference) return std::nullopt;
  const auto file = resolve_upload_path(app.data_dir, *reference);
  if (!file) return std::nullopt;
  return read_file(*file);
}

}  // namespace

std::optional<std::string> signatory_signature(const App& app, std::string_view business_id,
                                               std::string_view signatory_id) {
  // An empty id would otherwise build the suffix ".signatory-", which names no signatory.
  if (signatory_id.empty()) return std::nullopt;
  return bundle_business_picture(app, business_id, ".signatory-" + std::string(signatory_id));
}

DocumentBundle document_settings_bundle(const App& app, const Json& business, const Json* document, bool grouped) {
  DocumentBundle bundle;
  bundle.settings_value = nullptr;
  bundle.payment_methods = nullptr;
  bundle.credit_settings = nullptr;
  const std::string business_id(json_str(business, "id").value_or(""));
  {
    // The guard lives only as long as this block, so it is released before the item loops below
    // take their own.
    auto guard = read_db(*app.store);
    if (auto settings = load_business_setting(*guard, business_id, "document_settings")) {
      bundle.settings_value = std::move(*settings);
    }
    bundle.bank_accounts = bundle_bank_accounts(*guard, business_id);
    bundle.logo = document_logo(app, business);
    bundle.stamp = bundle_business_picture(app, business_id, ".stamp");
    bundle.signature = bundle_business_picture(app, business_id, ".signature");
    // Once signatories are configured, the general signature loaded above no longer counts: it is
    // replaced by the chosen signatory's picture, or by none when nobody is chosen or that picture
    // is missing.
    if (const Json* list = settings_signatories(bundle.settings_value)) {
      (void)list;
      if (document) bundle.signatory_id = json_string(*document, "signatory_id");
      const auto chosen = document_signatories(bundle.settings_value, bundle.signatory_id);
      bundle.signature = chosen ? signatory_signature(app, business_id, chosen->id) : std::nullopt;
    }
    // Done after the signatories are read, as the last change to the settings before they are
    // returned.
    if (json_bool(business, "before_gst_registration")) strip_tax_title_overrides(bundle.settings_value);
  }
  if (!document) return bundle;
  const auto items = document->find("items");
  if (items == document->end() || !items->is_array()) return bundle;
  if (grouped) {
    auto guard = read_db(*app.store);
    // Every item adds an entry, even one that is no object or has no category, so
    // category_names[i] belongs to items[i].
    for (const Json& item : *items) bundle.category_names.push_back(bundle_item_category(*guard, item, business_id));
  } else if (json_bool(*document, "include_product_images")) {
    auto guard = read_db(*app.store);
    for (const Json& item : *items) {
      // Items that are no objects add nothing here, so pictures are counted over object items
      // only: for object, text, object there are two entries, and the second belongs to the third
      // item. An object without a picture still holds its place with an empty entry.
      if (item.is_object()) bundle.product_images.push_back(bundle_item_picture(app, *guard, item, business_id));
    }
  }
  return bundle;
}

Json business_as_of(const App& app, Json business, std::optional<std::string_view> date) {
  if (!json_str(business, "id")) return business;
  auto guard = read_db(*app.store);
  // The record is passed without being moved from, because it must still be whole to be returned
  // if the lookup fails.
  auto identity = identity_on_date(*guard, business, date);
  if (!identity) return business;
  return std::move(*identity);
}

print::PaymentMethodsBlock payment_methods_for_documents(Connection& c, std::string_view business_id, const Json& source,
                                                         std::optional<std::string_view> text) {
  // Uses the same account query as the bundle, so both list the same active accounts in the same
  // order.
  return payment_methods_block(bundle_bank_accounts(c, business_id), source, text);
}

}  // namespace pos
