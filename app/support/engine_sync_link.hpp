#pragma once
// The sync engine as commands reach it: `SyncLink` over the engine's connectivity watch, its
// full-round request and its status channel.
#include <memory>

#include "app/support/sync_link.hpp"

namespace pos {

struct SyncEngine;

// Null engine: null link (commands then read offline and request nothing).
std::shared_ptr<SyncLink> engine_sync_link(std::shared_ptr<SyncEngine> engine);

}  // namespace pos
