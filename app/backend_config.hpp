#pragma once
// Which cloud backend this run talks to: the environment, else "backend.json" in the data
// directory, else the built-in settings; and the start-up fetch that keeps "backend.json" current.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/json/json.hpp"

namespace pos {

struct BackendConfig {
  std::string url;  // trimmed, no trailing "/"
  std::string key;  // trimmed
  bool operator==(const BackendConfig&) const = default;
};
struct BackendConfigEmpty {};
struct NotBackendConfig {};
using BackendConfigRead = std::variant<BackendConfig, BackendConfigEmpty, NotBackendConfig>;

// Reads a backend configuration document by the rules of the kept file.
BackendConfigRead backend_config_keys(const Json& doc);

struct BuiltInBackend {
  std::string cloud_url;
  std::string anon_key;
  std::string config_url;  // where backend.json is fetched from
};
// The build's settings (empty unless given when the program was configured).
BuiltInBackend built_in_backend();

// (address, key) for this run, decided from the environment, the kept file and `built_in`. The
// setup hook asks once per run and keeps the answer in the App; later changes count at the next start.
std::pair<std::string, std::string> resolve_backend_config(const std::filesystem::path& data_dir,
                                                           const BuiltInBackend& built_in);

// Fetches the backend configuration document once, through a plain HTTP client of its own (15 s,
// no extra headers), and keeps it as "backend.json"; logs and returns on every failure. The
// address: RADIDEV_BACKEND_CONFIG_URL, else `built_in.config_url`.
void fetch_backend_config(const std::filesystem::path& data_dir, const BuiltInBackend& built_in);

}  // namespace pos
