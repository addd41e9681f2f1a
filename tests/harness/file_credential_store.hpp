#pragma once
// A credential store kept in one JSON file, for the crash trials only: the program under trial
// must find its session again after it is killed, and a test data directory holds no real secret.
// Every write replaces the file whole (temporary file, sync, rename), so a kill leaves the old or
// the new entries, never a torn file.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/credentials/credential_store.hpp"

namespace pos::test {

class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path file) : file_(std::move(file)) {}

  std::expected<std::optional<std::string>, std::string> read(std::string_view user) override {
    std::lock_guard lock(mutex_);
    const nlohmann::json all = load();
    auto it = all.find(std::string(user));
    if (it == all.end() || !it->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
  }
  std::expected<void, std::string> write(std::string_view user, std::string_view value) override {
    std::lock_guard lock(mutex_);
    nlohmann::json all = load();
    all[std::string(user)] = std::string(value);
    return save(all);
  }
  std::expected<void, std::string> remove(std::string_view user) override {
    std::lock_guard lock(mutex_);
    nlohmann::json all = load();
    all.erase(std::string(user));
    return save(all);
  }

 private:
  nlohmann::json load() const {
    std::ifstream in(file_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
  }
  std::expected<void, std::string> save(const nlohmann::json& all) const {
    const auto tmp = file_.string() + ".tmp";
    const std::string text = all.dump();
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string("cannot write ") + tmp);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), file_.c_str()) != 0) return std::unexpected(std::string("cannot write ") + tmp);
    return {};
  }

  std::filesystem::path file_;
  std::mutex mutex_;
};

// The file of the trial program's session, inside its data directory.
inline std::filesystem::path trial_credentials_file(const std::filesystem::path& data_dir) {
  return data_dir / "trial-credentials.json";
}

}  // namespace pos::test
