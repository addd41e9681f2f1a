#pragma once
// The catalogue screens' lists: products page by page with their type and stock counts and the
// stock value (`products_page`), the catalogue card's figures (`catalogue_summary`), the product
// count of each category (`category_counts`) and the feature values in use
// (`product_field_values`).
#include <memory>

#include "app/dispatch/dispatch.hpp"

namespace pos {

CommandResult cmd_products_page(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_catalogue_summary(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_category_counts(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);
CommandResult cmd_product_field_values(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args);

}  // namespace pos
