#pragma once
// The seam to the system's credential store: entries of one service addressed by a user name.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pos {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The value kept under `user`, no value when there is none, or the store's error text.
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view user) = 0;
  virtual std::expected<void, std::string> write(std::string_view user, std::string_view value) = 0;
  // Removing an entry that is not there succeeds.
  virtual std::expected<void, std::string> remove(std::string_view user) = 0;
};

inline constexpr std::string_view kCredentialService = "RADIDEV POS";

// The Secret Service (through libsecret) when one answers on the session bus; otherwise a store
// that keeps nothing, so the session lasts only while the program runs and is never written to a
// file in the clear.
std::shared_ptr<CredentialStore> make_credential_store(std::string service = std::string(kCredentialService));

// Keeps nothing: reads find nothing and writes fail with a short explanation.
std::shared_ptr<CredentialStore> make_unkept_credential_store();

}  // namespace pos
