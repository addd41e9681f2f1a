// The Secret Service behind CredentialStore, through libsecret's synchronous calls.
#include <libsecret/secret.h>

#include <cstdlib>

#include "cloud/credentials/credential_store.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

// The two attributes together address an entry, and the null name ends the list. The schema is
// static so that the returned pointer stays valid for every call.
const SecretSchema* session_schema() {
  static const SecretSchema schema = {
      "com.radidev.pos.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SecretSchemaAttributeType(0)},
      },
  };
  return &schema;
}

// Takes ownership of `error` and frees it, so the caller must not touch it afterwards. A null
// error, or one without a message, gives the general text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "the credential store failed";
  if (error) g_error_free(error);
  return text;
}

// Each call blocks its caller until the service answers, which may include the person unlocking
// the keyring.
class SecretCredentialStore final : public CredentialStore {
 public:
  explicit SecretCredentialStore(std::string service) : service_(std::move(service)) {}

  std::expected<std::optional<std::string>, std::string> read(std::string_view user) override {
    GError* error = nullptr;
    // A string_view need not end in a zero byte, which the C call relies on, hence the copy.
    const std::string u(user);
    gchar* value = secret_password_lookup_sync(session_schema(), nullptr, &error, "service", service_.c_str(), "user",
                                               u.c_str(), nullptr);
    // A null value alone means that no entry matched; a failure is told apart only by `error`, so
    // that is looked at first.
    if (error) return std::unexpected(take_error(error));
    if (!value) return std::optional<std::string>();
    std::string out(value);
    // The value belongs to libsecret's allocator and must go back through its own free function,
    // after the copy is made.
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
  }

  std::expected<void, std::string> write(std::string_view user, std::string_view value) override {
    GError* error = nullptr;
    // The label is only what a keyring program shows to people; lookups go by the attributes.
    // Storing again under the same attributes replaces the earlier value.
    const std::string u(user), v(value), label = service_ + " " + u;
    const gboolean ok = secret_password_store_sync(session_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                   v.c_str(), nullptr, &error, "service", service_.c_str(), "user",
                                                   u.c_str(), nullptr);
    // A refusal without an error object still counts as a failure, and take_error then supplies
    // the general text.
    if (error || !ok) return std::unexpected(take_error(error));
    return {};
  }

  std::expected<void, std::string> remove(std::string_view user) override {
    GError* error = nullptr;
    const std::string u(user);
    secret_password_clear_sync(session_schema(), nullptr, &error, "service", service_.c_str(), "user", u.c_str(),
                               nullptr);
    // The call's own result is ignored because it is also false when nothing matched, and removing
    // an absent entry has to succeed.
    if (error) return std::unexpected(take_error(error));
    return {};
  }

 private:
  std::string service_;
};

// Stands in when no service answers: loading a session finds none, and keeping one fails with this
// text, which keep_session logs.
class UnkeptCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view) override {
    return std::optional<std::string>();
  }
  std::expected<void, std::string> write(std::string_view, std::string_view) override {
    return std::unexpected(std::string("no credential store is available on this computer"));
  }
  std::expected<void, std::string> remove(std::string_view) override { return {}; }
};

}  // namespace

std::shared_ptr<CredentialStore> make_unkept_credential_store() { return std::make_shared<UnkeptCredentialStore>(); }

std::shared_ptr<CredentialStore> make_credential_store(std::string service) {
  // Without a session bus there is nothing to ask; asking would try to launch one.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) {
    log_info("pos_cloud::credentials", "no secret service; the session will not be kept");
    return make_unkept_credential_store();
  }
  GError* error = nullptr;
  // Connects once just to learn whether a service answers, so the choice of store is made here and
  // not at the first read.
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!svc) {
    log_info("pos_cloud::credentials", "no secret service ({}); the session will not be kept", take_error(error));
    return make_unkept_credential_store();
  }
  // Only the reference taken by this check is dropped; the password calls are given no service and
  // find it themselves.
  g_object_unref(svc);
  return std::make_shared<SecretCredentialStore>(std::move(service));
}

}  // namespace pos
