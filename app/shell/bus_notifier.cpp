// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout) on the
// desktop's notification service, through GIO's D-Bus client.
#include "app/shell/bus_notifier.hpp"

#include <gio/gio.h>

#include <optional>

#include "cloud/client/cloud_error.hpp"

namespace pos {
namespace {

std::string gio_error_text(GError* error) {
  std::string text = "the notification could not be shown";
  if (error) {
    g_dbus_error_strip_remote_error(error);
    if (error->message) text = error->message;
    g_error_free(error);
  }
  return text;
}

// Calls Notify on `bus`; the answer's error text when the service refused or is absent.
std::expected<void, std::string> call_notify(GDBusConnection* bus, const std::string& title, const std::string& body) {
  // D-Bus strings must be UTF-8.
  const std::string summary = lossy_utf8(title), text = lossy_utf8(body);
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
      "Notify",
      g_variant_new("(susssasa{sv}i)", "RADIDEV POS", 0u, "", summary.c_str(), text.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return std::unexpected(gio_error_text(error));
  g_variant_unref(reply);
  return {};
}

class BusNotifier final : public Notifier {
 public:
  explicit BusNotifier(std::optional<std::string> address) : address_(std::move(address)) {}

  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
    GError* error = nullptr;
    if (!address_) {
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!bus) return std::unexpected(gio_error_text(error));
      auto shown = call_notify(bus, title, body);
      g_object_unref(bus);
      return shown;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) return std::unexpected(gio_error_text(error));
    auto shown = call_notify(bus, title, body);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return shown;
  }

 private:
  std::optional<std::string> address_;
};

}  // namespace

Notifier& session_bus_notifier() {
  static BusNotifier notifier{std::nullopt};
  return notifier;
}

std::unique_ptr<Notifier> bus_notifier_at(std::string address) {
  return std::make_unique<BusNotifier>(std::move(address));
}

}  // namespace pos
