#include "core/pickers/picture_pickers.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/images/picture_paths.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

// The line's product id, or none when the line names no product by text.
std::optional<std::string> picture_line_product_id(const Json& line) {
  auto it = line.find("productId");
  if (it == line.end()) it = line.find("product_id");
  if (it == line.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> product_picture_reference(const Json& product) {
  if (auto pending = product.find("image_pending"); pending != product.end() && pending->is_string()) {
    return "local/" + pending->get<std::string>();  // chosen here and not yet uploaded
  }
  if (auto image = product.find("image"); image != product.end() && image->is_string()) return image->get<std::string>();
  return std::nullopt;
}

}  // namespace

RowPicker<LineImage> line_product_images(Connection& c, const std::filesystem::path& data_dir,
                                         std::span<const Json> lines) {
  return RowPicker<LineImage>(lines, [&c, data_dir](const Json& line) -> std::optional<LineImage> {
    // Only object lines are items: the papers pair the results with those, in order.
    if (!line.is_object()) return std::nullopt;
    const auto id = picture_line_product_id(line);
    if (!id) return LineImage{};
    auto product = get_row(c, "cloud_products", *id);
    if (!product || !*product || !(*product)->is_object()) return LineImage{};
    const auto reference = product_picture_reference(**product);
    if (!reference) return LineImage{};
    return LineImage{resolve_upload_path(data_dir, *reference)};
  });
}

RowPicker<std::string> photos_to_cache(const std::filesystem::path& data_dir, std::span<const Json> product_rows) {
  return RowPicker<std::string>(product_rows, [data_dir](const Json& row) -> std::optional<std::string> {
    if (!row.is_object()) return std::nullopt;
    auto image = row.find("image");
    if (image == row.end() || !image->is_string()) return std::nullopt;
    const auto& address = image->get_ref<const std::string&>();
    if (!is_public_web_address(address)) return std::nullopt;
    std::error_code ec;
    // Metadata that cannot be read means no copy yet.
    if (std::filesystem::exists(image_cache_path(data_dir, address), ec)) return std::nullopt;
    return address;
  });
}

}  // namespace pos
