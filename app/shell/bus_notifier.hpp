#pragma once
// Desktop notifications through org.freedesktop.Notifications on a D-Bus message bus.
#include <memory>
#include <string>

#include "app/shell/shell.hpp"

namespace pos {

// A notifier that calls the notification service on the bus at `address` (a D-Bus address text,
// as a private session bus gives it) instead of the user's session bus.
std::unique_ptr<Notifier> bus_notifier_at(std::string address);

}  // namespace pos
