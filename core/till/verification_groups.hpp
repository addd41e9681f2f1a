#pragma once
// Where bank-transfer and wallet payments wait to be confirmed: one group per register session,
// and one per day for sales taken outside any session, each with its counts, the pending amount
// and the session's facts. Only reads.
#include <string_view>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

namespace pos {

// The groups in display order: open sessions and today's day first, then the rest, each part
// newest opening first. Also lists open sessions and today's verifiable activity that have
// nothing pending yet. Each group: {sessionId, day, today, registerName, status, openedAt,
// openedBy, closedAt, closedBy, cashiers, sales, pending, pendingAmount, firstAt, lastAt}.
// A session of another business is as good as missing: its facts stay null.
StoreResult<Json> verification_groups(Connection& c, std::string_view business_id);

}  // namespace pos
