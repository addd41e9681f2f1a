/*
 * Turns typed till PINs into bcrypt hashes and compares them with the PINs on member rows, both
 * for one member and for a whole business's managers. The manager check passes through the shared
 * wrong-PIN lockout first, then collects candidates under the store lock, compares them without
 * it, and reports the result to the same counter. Hashing and checking both trim the PIN, so a PIN
 * stored with stray spaces still matches.
 */
#include "app/team/manager_pin.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/team/till_lock.hpp"
#include "core/books/role_permissions.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must be equal before
// it runs.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// crypt_rn on zeroed scratch space, which is wiped again afterwards: it held the PIN.
std::optional<std::string> bcrypt(const std::string& phrase, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // `out` can point into the scratch space, so the text is copied before the wipe below.
  std::optional<std::string> result;
  // A failure gives null or a text starting with "*" that never equals a stored hash.
  if (out && out[0] != '*') result = std::string(out);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return result;
}

}  // namespace

bool member_pin(const Json& row, std::string_view pin) {
  const std::string typed(trim_ws(pin));
  if (typed.empty()) return false;
  if (auto hash = json_str(row, "pos_pin_hash"); hash && !hash->empty()) {
    const std::string stored(*hash);
    // Any other text in the hash field ends the check here; it never falls through to the clear
    // `pos_pin`.
    if (!stored.starts_with("$2")) return false;
    // The stored hash doubles as the setting: bcrypt reads its version, cost and salt from the
    // front of it, so the same PIN yields the same text again.
    auto made = bcrypt(typed, stored);
    return made && same_secret(*made, stored);
  }
  if (auto clear = json_str(row, "pos_pin")) return same_secret(trim_ws(*clear), typed);
  return false;
}

std::expected<std::string, std::string> till_pin_hash(std::string_view pin) {
  unsigned char salt_bytes[16];
  if (RAND_bytes(salt_bytes, sizeof salt_bytes) != 1) return std::unexpected(std::string("no random bytes for a salt"));
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Cost 8 means 2^8 = 256 rounds of key setup, and 16 bytes is the full bcrypt salt. Both are
  // written into the hash, so a later change of cost would leave stored hashes checkable.
  if (!crypt_gensalt_rn("$2b$", 8, reinterpret_cast<const char*>(salt_bytes), sizeof salt_bytes, setting,
                        sizeof setting)) {
    return std::unexpected(std::string("no bcrypt salt"));
  }
  auto hash = bcrypt(std::string(trim_ws(pin)), setting);
  if (!hash) return std::unexpected(std::string("the PIN could not be hashed"));
  return std::move(*hash);
}

Gate<ManagerPinCheck> check_manager_pin(const App& app, std::string_view business_id, std::string_view pin) {
  // Trying every PIN here must meet the same waits as at the lock screen, and a right PIN during
  // a wait must answer as a wrong one does.
  if (auto refusal = pin_lockout_refusal(app)) return std::unexpected(std::move(*refusal));
  std::vector<Json> managers;
  {
    auto guard = lock_db(*app.store);
    auto permissions = load_role_permissions(*guard, business_id);
    if (!permissions) return std::unexpected(permissions.error().text);
    // `coalesce` turns a missing or null field into '', so a row qualifies only with a non-empty
    // PIN in at least one form.
    auto rows = select_rows(*guard, "business_members",
                            "business_id = ?1 AND (coalesce(json_extract(data, '$.pos_pin'), '') <> '' OR "
                            "coalesce(json_extract(data, '$.pos_pin_hash'), '') <> '')",
                            {std::string(business_id)}, "id", kEveryRow, 0);
    if (!rows) return std::unexpected(rows.error().text);
    for (Json& row : *rows) {
      const auto role = json_str(row, "role");
      if (!role) continue;
      if (*role == "owner" || *role == "admin" || role_permission_defaults(*role, "settings", *permissions)) {
        managers.push_back(std::move(row));
      }
    }
  }
  // Leaves before the attempt is recorded: with nobody to compare against, the entry is neither a
  // miss nor a reset.
  if (managers.empty()) return ManagerPinCheck(NoManagerPins{});
  // The hash checks run without the store lock: each costs a bcrypt round.
  const Json* match = nullptr;
  for (const Json& row : managers) {
    if (member_pin(row, pin)) {
      match = &row;
      break;
    }
  }
  // One entry counts once however many managers were tried: a wrong PIN compared with four rows
  // adds one miss, not four.
  record_pin_attempt(app, match != nullptr);
  if (match) {
    const Json& row = *match;
    const std::string user_id(json_str(row, "user_id").value_or(""));
    Approved approved;
    auto guard = lock_db(*app.store);
    // The name is optional: a failed read or a missing profile leaves it empty and the approval
    // stands.
    if (auto profile = get_row(*guard, "profiles", user_id); profile && *profile) {
      approved.name = profile_full_name(**profile);
    }
    return ManagerPinCheck(approved);
  }
  return ManagerPinCheck(NotAManager{});
}

}  // namespace pos
