#pragma once
// What the business setup commands share: the setup gate, the reading of their record argument,
// and the one transaction of a change followed by the sync request.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "app/dispatch/dispatch.hpp"
#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/json/record.hpp"

namespace pos {

// The role gate of every setup change, then the open business's id.
inline Gate<GatedBusiness> setup_business_id(const App& app) { return permitted_business_id(app,
                                             PermissionArea::Settings); }

// The rows of `table` of the open business, switched-off ones left out unless `all` (a row
// without `is_active` counts as on), in the order of the JSON text at `order_path`, at most 100.
CommandResult business_list_rows(const App& app, std::string_view table, std::string_view order_path, bool all = false);

// The record under `key` (the dispatch has checked it is there), read by `reader`; a refusal is
// the one argument error text.
template <class T>
std::expected<T, std::string> setup_record(std::string_view command, const CommandArgs& args, std::size_t index,
                                           const RecordReader<T>& reader, std::string_view key = "input") {
  auto read = reader.read(args.at(index));
  if (!read) return std::unexpected(argument_error(command, key, read.error().message).message);
  return std::move(*read);
}

// Runs `work(connection, context)` in one transaction of a change of the open business; after the
// commit asks the sync loop for a round. A failure anywhere rolls the whole change back and gives
// the store's sentence, and no sync is asked for.
template <class Work>
auto setup_change(const App& app, std::string_view business_id, Work&& work)
    -> std::expected<typename decltype(work(std::declval<Tx&>(), std::declval<const ChangeContext&>()))::value_type,
                     std::string> {
  const ChangeContext ctx = make_change_context(current_user_id(app), std::string(business_id));
  auto done = in_store_transaction(app, [&](Tx& c) { return std::forward<Work>(work)(c, ctx); });
  if (!done) return std::unexpected(std::move(done.error().text));
  app_request_full_sync(app);
  return std::move(*done);
}

}  // namespace pos
