/*
 * Sends the app's named events to the page through the shell. The typed emitters build a payload
 * and pass through emit_json, which checks the name and writes the text. Two loops feed them from
 * a watch and a broadcast until stopped.
 */
#include "app/events.hpp"

#include <algorithm>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/shell/shell.hpp"

namespace pos {

// A refused name returns false before the payload is written out, so false covers both a bad name
// and a failed emit.
bool emit_json(Shell& shell, std::string_view event, const OrderedJson& payload) {
  if (!valid_event_name(event)) return false;
  return shell.emit(event, dump_json(payload));
}

bool emit_json(Shell& shell, std::string_view event, const Json& payload) {
  if (!valid_event_name(event)) return false;
  return shell.emit(event, dump_json(payload));
}

bool emit_data_changed(Shell& shell, const DataChange& tables) { return emit_json(shell, "data:changed", Json(tables)); }

bool emit_local_shop_order(Shell& shell, const Json& payload) { return emit_json(shell, "local_shop:order", payload); }

bool emit_update_status(Shell& shell, const UpdateStatus& status) {
  return emit_json(shell, "update:status", write_update_status(status));
}

bool emit_update_ready(Shell& shell, std::string_view version) {
  return emit_json(shell, "update:ready", Json(std::string(version)));
}

bool emit_sync_status(Shell& shell, const SyncStatus& status) {
  return emit_json(shell, "sync:status", write_sync_status(status));
}

// The loop ends when changed gives an empty result; a failed emit is ignored and does not end it.
void forward_sync_status(Shell& shell, Watch<SyncStatus>::Receiver rx, std::stop_token stop) {
  while (auto status = rx.changed(stop)) (void)emit_sync_status(shell, *status);
}

void forward_data_changed(Shell& shell, Broadcast<DataChange>::Receiver rx, const std::function<void()>& photo_pass,
                          std::stop_token stop) {
  for (;;) {
    auto got = rx.recv(stop);
    if (std::holds_alternative<Broadcast<DataChange>::Closed>(got)) return;
    // Lagged carries no table list, so it must be passed over before std::get, which would throw
    // on it.
    if (std::holds_alternative<Broadcast<DataChange>::Lagged>(got)) continue;
    const auto& tables = std::get<DataChange>(got);
    // The callback may be empty, and calling an empty std::function throws. It runs on this thread
    // before the event is emitted, so a slow pass delays the event.
    if (photo_pass && std::find(tables.begin(), tables.end(), "cloud_products") != tables.end()) photo_pass();
    (void)emit_data_changed(shell, tables);
  }
}

}  // namespace pos
