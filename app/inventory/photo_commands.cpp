/*
 * Handles product pictures and manuals by two routes. set_product_photo stages a picture on disk,
 * then records a pending mark and an upload job in the store, so the upload itself happens later;
 * remove_product_photo clears the mark and the product's image. upload_product_file instead sends
 * its file during the call and returns the public address without writing to the product. Files
 * cannot take part in a store transaction, so a new file is written before it and an old one
 * deleted only after it has succeeded.
 */
#include "app/inventory/photo_commands.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/img/picked_files.hpp"
#include "app/img/picture_paths.hpp"
#include "app/img/pictures.hpp"
#include "app/support/cloud_access.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "cloud/jobs/staged_files.hpp"
#include "cloud/uploads/public_uploads.hpp"
#include "core/catalog/product_rows.hpp"
#include "core/images/pending_photos.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/store/row_writes.hpp"
#include "core/util/files.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

// A product's name for labels.
std::string photo_product_label(const Json& product) {
  return std::string(json_str(product, "name").value_or("a product"));
}

// The file a product upload sends: a gallery picture converted to JPEG, or a PDF manual as it is.
struct ProductFile {
  std::string bytes;
  // These are views that own nothing. product_file_of_kind fills them from string literals, which
  // live as long as the program; a view of a text built there would dangle once the struct is
  // returned.
  std::string_view folder, extension, content_type;
};

Gate<ProductFile> product_file_of_kind(const std::string& kind, const std::string& path) {
  // The converted bytes are always JPEG, so the extension and content type are fixed here and not
  // taken from the picked file's name.
  if (kind == "gallery") {
    auto bytes = read_picked_picture(path);
    if (!bytes) return std::unexpected(bytes.error());
    auto jpeg = decode_picture(*bytes);
    if (!jpeg) return std::unexpected(jpeg.error());
    return ProductFile{std::move(*jpeg), "gallery", "jpg", "image/jpeg"};
  }
  if (kind == "manual") {
    // The name is checked before the file is opened, so a file of another type is turned down
    // without being read.
    if (!has_pdf_extension(path)) return std::unexpected(std::string("A manual is a PDF."));
    auto bytes = read_limited_pdf(path, kManualLargestBytes, "That PDF is over 25 MB. Make it smaller first.");
    if (!bytes) return std::unexpected(bytes.error());
    return ProductFile{std::move(*bytes), "manuals", "pdf", "application/pdf"};
  }
  return std::unexpected(fmt::format("A product has no {} files.", kind));
}

// The gates of a command that reads a picked file for a product, in their order: the file was
// picked here, the user may change products, a business is open. The open business's id.
Gate<std::string> picked_file_business(const App& app, const std::string& path) {
  if (auto picked = ensure_picked_file(path); !picked) return std::unexpected(picked.error());
  return permitted_business_id(app, PermissionArea::Products);
}

// Deletes the staged copy of a photo that no mark names any more (replaced or taken off before
// its upload ran); its job then finds the photo gone and sends nothing.
void drop_unmarked_photo(const App& app, const std::optional<std::string>& previous, const std::string& kept) {
  // The comparison with `kept` protects a file that is still in use: if the old mark and the new
  // one name the same file, deleting it would take away the photo about to be uploaded.
  if (!previous || previous->empty() || *previous == kept) return;
  auto staged = staged_file(app.data_dir, (app.data_dir / kStagingFolder / *previous).string());
  if (!staged) return;
  // With an error code, remove reports failure instead of throwing. The store change has already
  // succeeded by now, so a failed delete must not turn the command into an error.
  std::error_code ec;
  std::filesystem::remove(*staged, ec);  // a copy left behind costs only space
}

}  // namespace

CommandResult cmd_pick_photo(AppHandle& handle, const std::shared_ptr<App>&, const CommandArgs&) {
  // Only the choice is returned here. The picture is read when its path comes back through
  // set_product_photo or upload_product_file.
  auto picked =
      pick_one_file(handle.shell().dialogs(), FileFilter{"Photo", {"jpg", "jpeg", "png", "webp", "heic", "gif"}});
  if (!picked) return command_error(picked.error());
  return command_ok(*picked);
}

CommandResult cmd_set_product_photo(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& product_id = text_arg_at(args, 0);
  const std::string& path = text_arg_at(args, 1);
  auto business = picked_file_business(*app, path);
  if (!business) return command_error(business.error());
  // Reading and saving the picture happen before the transaction opens, so slow file work does not
  // hold it up. The price is that a failed transaction has to be followed by deleting the new
  // file.
  auto bytes = read_picked_picture(path);
  if (!bytes) return command_error(bytes.error());
  auto file_name = save_upload_picture(app->data_dir, *bytes);
  if (!file_name) return command_error(file_name.error());
  // The job payload carries this full path, while the pending mark holds the bare file name;
  // drop_unmarked_photo rebuilds the path from that name.
  const std::string file = (app->data_dir / kStagingFolder / *file_name).string();

  // The pending mark and the upload job land together or not at all.
  std::optional<std::string> previous;
  auto answer = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    auto product = business_product_row(c, *business, product_id);
    if (!product) return product;
    auto waiting = meta_get(c, pending_photo_key(product_id));
    if (!waiting) return std::unexpected(waiting.error());
    // The old mark is only remembered here. Deleting its file inside the transaction would lose
    // the photo if a later step failed and the old mark came back.
    previous = *waiting;
    if (auto set = meta_set(c, pending_photo_key(product_id), *file_name); !set) return std::unexpected(set.error());
    Json payload = Json::object();
    payload["file"] = file;
    payload["productId"] = product_id;
    payload["businessId"] = *business;
    // The last text joins product and file, such as "photo:p1:a.jpg", so a second photo "b.jpg" of
    // the same product gets a different one.
    auto queued = enqueue_job(c, *business, "upload_product_photo", payload, {{"cloud_products", product_id}},
                              fmt::format("Upload the photo of {}", photo_product_label(*product)),
                              fmt::format("photo:{}:{}", product_id, *file_name));
    if (!queued) return std::unexpected(queued.error());
    // Runs after meta_set in the same transaction, so the new mark is already there to be read.
    return add_pending_photo(c, std::move(*product));
  });
  // The transaction failed, so neither mark nor job refers to the new file. The previous photo is
  // left alone, because its mark still stands.
  if (!answer) {
    std::error_code ec;
    std::filesystem::remove(file, ec);  // its mark was never written
    return command_error(answer.error().text);
  }
  drop_unmarked_photo(*app, previous, *file_name);
  app_request_full_sync(*app);
  return command_ok(*answer);
}

CommandResult cmd_remove_product_photo(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& product_id = text_arg_at(args, 0);
  auto business = permitted_business_id(*app, PermissionArea::Products);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = business_and_user(*app, *business);
  std::optional<std::string> previous;
  auto answer = in_store_transaction(*app, [&](Tx& c) -> StoreResult<Json> {
    auto product = business_product_row(c, *business, product_id);
    if (!product) return product;
    auto waiting = meta_get(c, pending_photo_key(product_id));
    if (!waiting) return std::unexpected(waiting.error());
    previous = *waiting;
    // Clearing the mark and setting `image` to null share one transaction, so the product cannot
    // lose its waiting photo yet keep the old image, or the reverse. The upload job is not
    // cancelled here.
    if (auto removed = meta_delete(c, pending_photo_key(product_id)); !removed) return std::unexpected(removed.error());
    const std::string label = fmt::format("Photo of {} taken off", photo_product_label(*product));
    return update_read_row(c, ctx, "cloud_products", std::move(*product), Json{{"image", nullptr}}, label);
  });
  if (!answer) return command_error(answer.error().text);
  drop_unmarked_photo(*app, previous, "");
  app_request_full_sync(*app);
  return command_ok(*answer);
}

CommandResult cmd_upload_product_file(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& kind = text_arg_at(args, 0);
  const std::string& path = text_arg_at(args, 1);
  auto business = picked_file_business(*app, path);
  if (!business) return command_error(business.error());
  // Permission and sign-in are settled before the file is read, so a refusal comes before any
  // picture is converted or a large PDF loaded.
  auto token = cloud_access_token(*app);
  if (!token) return command_error(token.error());
  auto file = product_file_of_kind(kind, path);
  if (!file) return command_error(file.error());
  // The new id names the stored object: for business "b1", kind "manual" and id "x" the path is
  // "product-images/b1/manuals/x.pdf".
  const std::string id = new_id_text();
  const std::string file_name = fmt::format("{}.{}", id, file->extension);
  const std::string object_path = fmt::format("product-images/{}/{}/{}", *business, file->folder, file_name);
  auto address = upload_public_file_once(*app, *token, file->bytes, "upload_product_file " + *business + " " + kind,
                                         StampedPlace{object_path, file_name}, file->content_type);
  if (!address) return command_error(address.error());
  return command_ok(Json(*address));
}

}  // namespace pos
