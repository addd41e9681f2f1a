#pragma once
// Pickers that find pictures on this computer: the product picture of each document line, and
// the product photos not yet kept in the picture cache. Files are reached only through
// `resolve_upload_path` and `image_cache_path`, so no row can name a file outside the uploads
// folder or the picture cache.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/pickers/picker.hpp"
#include "core/store/store.hpp"

namespace pos {

struct LineImage {
  std::optional<std::filesystem::path> file;  // none: the line shows no picture
};

// Exactly one result per object line, so the results stay in step with the document's items; a
// line that is not an object gives nothing. The product is the line's `productId` text, or its
// `product_id` text only when it has no `productId` key at all; its `cloud_products` row gives
// "local/" + `image_pending` when it has one, else `image`, and that reference resolves to a file
// or none. A product that is not here and a failed lookup give none. Requires: `c` locked by the
// caller for the whole walk.
RowPicker<LineImage> line_product_images(Connection& c, const std::filesystem::path& data_dir,
                                         std::span<const Json> lines);

// The `image` address of each product row that may be fetched (`is_public_web_address`) and has
// no cached copy yet; repeats stay.
RowPicker<std::string> photos_to_cache(const std::filesystem::path& data_dir, std::span<const Json> product_rows);

}  // namespace pos
