/*
 * Serves the categories and stock locations of the open business. Lists go through business_rows,
 * stock views through place_lines and location writes through place_write, so the business id
 * comes from the app's state and not from the caller. Reads hold the database guard only while
 * querying. Writes check permission first, run in one transaction and ask for a sync after it
 * succeeds; saving a category may add a second transaction that carries its tax to the products.
 */
#include "app/inventory/place_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/catalog/categories.hpp"
#include "core/json/row_read.hpp"
#include "core/stock/batches.hpp"
#include "core/store/rows.hpp"

namespace pos {
namespace {

// Built once, on the first call, and shared afterwards, so the returned reference stays valid. A
// location sent without the two flags is active and not the default one.
const RecordReader<LocationInput>& location_input_reader() {
  static const auto reader = RecordReader<LocationInput>("LocationInput")
                                 .required("businessId", &LocationInput::business_id)
                                 .required("name", &LocationInput::name)
                                 .optional("id", &LocationInput::id)
                                 .optional("address", &LocationInput::address)
                                 .optional("phone", &LocationInput::phone)
                                 .optional("description", &LocationInput::description)
                                 .optional("latitude", &LocationInput::latitude)
                                 .optional("longitude", &LocationInput::longitude)
                                 .with_default("isDefault", &LocationInput::is_default, false)
                                 .with_default("isActive", &LocationInput::is_active, true)
                                 .optional("byUserId", &LocationInput::by_user_id);
  return reader;
}

// `table`, `condition` and `order` are pieces of SQL, so callers pass literals and never user
// text. Only the business id is a bound value, and each condition must name it as ?1.
CommandResult business_rows(const App& app, std::string_view table, std::string_view condition, std::string_view order,
                            std::uint64_t limit) {
  auto business = open_business_id(app);
  if (!business) return command_error(business.error());
  // The lambda limits the guard's life to the query: the database is released before the rows are
  // turned into an answer.
  auto rows = [&] {
    auto guard = read_db(*app.store);
    return select_rows(*guard, table, condition, {*business}, order, limit, 0);
  }();
  if (!rows) return command_error(rows.error().text);
  return command_ok(Json(std::move(*rows)));
}

// One transaction under the area's gate, then a sync round.
template <class Work>
CommandResult place_write(const App& app, PermissionArea area, Work work) {
  // `work` gets the open transaction, the change context and the permitted business id. It runs
  // before place_write returns, so callers may capture their locals by reference.
  auto business = permitted_business_id(app, area);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = make_change_context(signed_in_user_id(app), *business);
  auto done = in_store_transaction(app, [&](Tx& c) { return work(c, ctx, *business); });
  if (!done) return command_error(done.error().text);
  app_request_full_sync(app);
  // Work that yields no value has nothing to pass to command_ok, so its answer is null. The test
  // is made at compile time because `*done` as an argument would not compile for a void result.
  if constexpr (std::is_void_v<typename std::decay_t<decltype(done)>::value_type>) {
    return command_ok(Json(nullptr));
  } else {
    return command_ok(*done);
  }
}

template <class Line, class Write>
CommandResult place_lines(const App& app, const std::string& id, Write write, auto read) {
  auto business = open_business_id(app);
  if (!business) return command_error(business.error());
  // As in business_rows, the guard ends with the lambda, so the lines are written out as JSON
  // after the database is released.
  auto lines = [&] {
    auto guard = read_db(*app.store);
    return read(*guard, *business, id);
  }();
  if (!lines) return command_error(lines.error().text);
  // Starting from an array means that no lines give an empty list rather than null. The order of
  // the reader is kept.
  OrderedJson out = OrderedJson::array();
  for (const Line& line : *lines) out.push_back(write(line));
  return command_ok(out);
}

}  // namespace

std::expected<LocationInput, JsonError> read_location_input(const Json& value, const ReadContext& ctx) {
  return object_form_only(location_input_reader())(value, ctx);
}

CommandResult cmd_categories(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // A category without `is_active` counts as active: the missing value becomes 1 and passes, while
  // false is extracted as 0 and is left out. A missing `sort_order` counts as 0, and equal orders
  // fall back to the name.
  return business_rows(*app, "cloud_categories", "business_id = ?1 AND coalesce(json_extract(data, '$.is_active'), 1) = 1",
                       "coalesce(json_extract(data, '$.sort_order'), 0), json_extract(data, '$.name')", kEveryRow);
}

CommandResult cmd_all_categories(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // Inactive categories are included. NOCASE puts "apples" before "Bread"; the plain comparison in
  // cmd_categories puts capitals first and gives the opposite order.
  return business_rows(*app, "cloud_categories", "business_id = ?1",
                       "coalesce(json_extract(data, '$.sort_order'), 0), json_extract(data, '$.name') COLLATE NOCASE",
                       kEveryRow);
}

CommandResult cmd_save_category(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const Json& row = args.at(0);
  // What counts is whether the key is present, not its value: {"tax_id": null} still starts the
  // pass over the products, while a row without the key leaves their tax alone. It is taken from
  // the incoming row, as the saved one may hold a tax that this call did not send.
  const bool carries_tax = row.is_object() && row.contains("tax_id");
  auto business = permitted_business_id(*app, PermissionArea::Products);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = make_change_context(signed_in_user_id(*app), *business);
  auto saved = in_store_transaction(*app, [&](Tx& c) { return save_category_row(c, ctx, *business, row); });
  if (!saved) return command_error(saved.error().text);
  app_request_full_sync(*app);
  // The tax reaches the category's products in a transaction of its own: when that pass fails,
  // its error is the answer and the category stays saved.
  if (const auto id = json_string(*saved, "id"); carries_tax && id) {
    // A change group of its own: the save's may already be on its way to the cloud.
    const ChangeContext pass = make_change_context(signed_in_user_id(*app), *business);
    // Runs after the save has succeeded, and uses the id from the saved row, since a new category
    // may arrive without one.
    auto passed = in_store_transaction(*app, [&](Tx& c) { return apply_category_tax(c, pass, *id); });
    if (!passed) return command_error(passed.error().text);
    app_request_full_sync(*app);
  }
  // The answer is the row as the first transaction saved it, whether or not the tax pass ran.
  return command_ok(*saved);
}

CommandResult cmd_save_location(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The form is read before any permission check, so malformed input gets its own error first.
  auto input = read_location_input(args.at(0));
  if (!input) return command_error(argument_error("save_location", "input", input.error().message).message);
  return place_write(*app, PermissionArea::Inventory, [&](Tx& c, const ChangeContext& ctx, const std::string& b) {
    // Whatever business and user the form named are overwritten with the permitted business and
    // the signed-in user, so a caller cannot save into another business or under another name. The
    // reader still insists on a businessId being sent.
    input->business_id = b;
    input->by_user_id = ctx.user_id;
    return save_location_row(c, *input);
  });
}

CommandResult cmd_delete_location(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  return place_write(*app, PermissionArea::Inventory, [&](Tx& c, const ChangeContext& ctx, const std::string& b) {
    return delete_location_row(c, ctx, b, id);
  });
}

CommandResult cmd_locations(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  // The default location sorts first with 0. A row where `is_default` is false or missing falls to
  // ELSE and gets 1, and names settle the order within each group.
  return business_rows(*app, "cloud_inventory_locations", "business_id = ?1",
                       "CASE WHEN json_extract(data, '$.is_default') THEN 0 ELSE 1 END, json_extract(data, '$.name')",
                       kEveryRow);
}

CommandResult cmd_product_locations(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The id is a product's, and the lines tell where its stock lies. The line type is spelled out
  // because it appears in no parameter and so cannot be deduced.
  return place_lines<ProductLocationLine>(*app, text_arg_at(args, 0), &write_product_location_line,
                                          [](Connection& c, const std::string& b, const std::string& id) {
                                            return batches_by_location(c, b, id);
                                          });
}

CommandResult cmd_location_contents(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  // The reverse view: the id is a location's, and the lines are its stock by product.
  return place_lines<LocationContentsLine>(*app, text_arg_at(args, 0), &location_contents_json,
                                           [](Connection& c, const std::string& b, const std::string& id) {
                                             return stock_by_product(c, b, id);
                                           });
}

}  // namespace pos
