#pragma once
// Events to the front end and the two forwarders that turn the sync engine's channels into
// "sync:status" and "data:changed". Every sender ignores a failure to emit.
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/update/update_status.hpp"
#include "cloud/sync/sync_status.hpp"
#include "core/json/json.hpp"
#include "core/runtime/channels.hpp"

namespace pos {

class Shell;

using DataChange = std::vector<std::string>;  // the tables whose rows changed

bool emit_json(Shell& shell, std::string_view event, const OrderedJson& payload);
bool emit_json(Shell& shell, std::string_view event, const Json& payload);

bool emit_data_changed(Shell& shell, const DataChange& tables);
bool emit_local_shop_order(Shell& shell, const Json& payload);
bool emit_update_status(Shell& shell, const UpdateStatus& status);
bool emit_update_ready(Shell& shell, std::string_view version);
bool emit_sync_status(Shell& shell, const SyncStatus& status);

// Emits "sync:status" for every newer status until the channel closes or `stop` is requested.
void forward_sync_status(Shell& shell, Watch<SyncStatus>::Receiver rx, std::stop_token stop);

// Emits "data:changed" for every notice, in order; a notice naming "cloud_products" first asks
// for one product-photo caching pass through `photo_pass`.
void forward_data_changed(Shell& shell, Broadcast<DataChange>::Receiver rx, const std::function<void()>& photo_pass,
                          std::stop_token stop);

}  // namespace pos
