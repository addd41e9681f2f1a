#pragma once
// Recording an opening of the till's cash drawer in the local table `drawer_events`. The rows
// stay on this computer; the register session summary reads them back by session.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/books/ledger_rows.hpp"
#include "core/store/store.hpp"

namespace pos {

// Writes one event stamped with a new id, the time and this till's open register session of the
// business (none when no session is open). Opens no transaction of its own.
StoreResult<DrawerEvent> record_drawer_event(Connection& c, std::string_view business_id, std::string_view reason,
                                             std::optional<std::string> transaction_id,
                                             std::optional<std::string> by_name);

// The events of one register session, oldest first. Events written with no session open are
// never listed.
StoreResult<std::vector<DrawerEvent>> drawer_events_of(Connection& c, std::string_view session_id);

}  // namespace pos
