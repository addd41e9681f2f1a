/*
 * Paths that come out of a file dialog are turned into text and kept in one set for the whole
 * process, and a path named later passes only if its text is in that set. `pick_files` does the
 * filling, and both forms of `pick_one_file` go through it, so what they answer is already in the
 * set. One mutex guards the set, so remembering and checking may happen on different threads.
 */
#include "app/img/picked_files.hpp"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "app/img/picture_paths.hpp"

namespace pos {
namespace {

struct PickedFiles {
  std::mutex mutex;
  // `std::less<>` lets `contains` look up a `string_view` without building a string first.
  std::set<std::string, std::less<>> paths;
};

PickedFiles& picked_files() {
  static PickedFiles set;
  return set;
}

}  // namespace

void remember_picked_file(const std::filesystem::path& path) {
  std::string text = utf8_lossy(path.native());
  auto& set = picked_files();
  std::lock_guard lock(set.mutex);
  set.paths.insert(std::move(text));
}

std::expected<void, std::string> ensure_picked_file(std::string_view path) {
  auto& set = picked_files();
  std::lock_guard lock(set.mutex);
  if (set.paths.contains(path)) return {};
  return std::unexpected(std::string(kPickedFileText));
}

std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> pick_files(Dialogs& dialogs,
                                                                                         const OpenFileDialog& dialog) {
  auto picked = dialogs.open_files(dialog);
  // A failed dialog and a cancelled one both go back as they came; only past this line is there a
  // list to read.
  if (!picked || !*picked) return picked;
  std::vector<std::filesystem::path> local;
  for (auto& path : **picked) {
    // Anything else (an address, a relative name) names no file this program should open.
    if (path.empty() || !path.is_absolute()) continue;
    remember_picked_file(path);
    local.push_back(std::move(path));
  }
  return std::optional<std::vector<std::filesystem::path>>(std::move(local));
}

std::expected<std::optional<std::string>, std::string> pick_one_file(Dialogs& dialogs, const OpenFileDialog& dialog) {
  auto picked = pick_files(dialogs, dialog);
  if (!picked) return std::unexpected(std::move(picked.error()));
  if (!*picked || (*picked)->empty()) return std::optional<std::string>();
  // The same conversion as in `remember_picked_file`, so this text matches the set's entry byte
  // for byte.
  return std::optional<std::string>(utf8_lossy((*picked)->front().native()));
}

std::expected<Json, std::string> pick_one_file(Dialogs& dialogs, FileFilter filter) {
  OpenFileDialog dialog;
  dialog.filters.push_back(std::move(filter));
  auto picked = pick_one_file(dialogs, dialog);
  if (!picked) return std::unexpected(std::move(picked.error()));
  return *picked ? Json(std::move(**picked)) : Json(nullptr);
}

}  // namespace pos
